/*
 * Writes the SQLite databases the benchmarks read: Chromium and Firefox cookie stores in four
 * layouts, and Chromium and Firefox histories drawn from a fixed random seed. CookieStoreWriter
 * and Filler follow one path: remove any old file and its sidecars, create the parent folder, run
 * the schema, open one transaction, insert through prepared statements, then commit. A failure at
 * any step sets the ok flag false, later inserts are skipped and the final result is false. Cookie
 * names and history ids are numbered, so no two rows share a name or id.
 */
#include "bench/cookie_store.h"
#include "tests/support/browser_schemas.h"

#include <sqlite3.h>

#include <random>

namespace bench {

const char* const kCookieSchema = testing_support::kChromiumCookies;

namespace {

// Used only by CookieStoreWriter's Firefox layouts; MakeFirefoxCookieStore uses the
// testing_support schema instead. Each row gets its own name, which keeps it within the UNIQUE
// constraint.
const char* const kFirefoxSchema =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, "
    "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, "
    "isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, "
    "rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, isPartitionedAttributeSet INTEGER DEFAULT "
    "0, "
    "CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes));";

// Maps each layout to the wide name that LayoutFromName accepts and the narrow name that
// LayoutName prints.
constexpr struct {
    StoreLayout layout;
    const wchar_t* name;
    const char* shortName;
} kLayouts[] = {
    {StoreLayout::Chromium, L"chromium", "chromium"},
    {StoreLayout::ChromiumNoIndex, L"chromium-noindex", "chromium-noindex"},
    {StoreLayout::Firefox, L"firefox", "firefox"},
    {StoreLayout::FirefoxWal, L"firefox-wal", "firefox-wal"},
};

bool IsFirefox(StoreLayout layout) {
    return layout == StoreLayout::Firefox || layout == StoreLayout::FirefoxWal;
}

} // namespace

const char* LayoutName(StoreLayout layout) {
    for (auto& l : kLayouts)
        if (l.layout == layout) return l.shortName;
    // A layout not in the table prints as "?".
    return "?";
}

bool LayoutFromName(const std::wstring& name, StoreLayout& layout) {
    for (auto& l : kLayouts)
        if (name == l.name) {
            layout = l.layout;
            return true;
        }
    // When no name matches, layout is left as it was.
    return false;
}

const char* CookieTable(StoreLayout layout) {
    return IsFirefox(layout) ? "moz_cookies" : "cookies";
}

const char* HostColumn(StoreLayout layout) {
    return IsFirefox(layout) ? "host" : "host_key";
}

CookieStoreWriter::CookieStoreWriter(const std::filesystem::path& file, StoreLayout layout) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Removes any journal, WAL or shared-memory sidecar along with the file, so nothing from an
    // earlier database is applied to the new one. Errors are held in ec rather than thrown.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(file.string() + suffix, ec);
    std::string schema;
    const char* insert = nullptr;
    if (IsFirefox(layout)) {
        schema =
            std::string(layout == StoreLayout::FirefoxWal ? "PRAGMA journal_mode=WAL;" : "") + kFirefoxSchema;
        insert =
            "INSERT INTO moz_cookies (originAttributes,name,value,host,path,expiry,lastAccessed,creationTime,"
            "isSecure,isHttpOnly,sameSite,rawSameSite,schemeMap) VALUES('',?3,hex(randomblob(20)),?2,'/',"
            "1900000000,?1,?1,1,1,0,0,2)";
    } else {
        schema = kCookieSchema;
        // The statement is appended to the schema text, and "BEGIN" is appended after the whole
        // schema, so the schema's last statement must end with a semicolon.
        if (layout == StoreLayout::ChromiumNoIndex) schema += "DROP INDEX cookies_unique_index;";
        // ?1 is the per-cookie time used in several columns, ?2 is the host and ?3 is the name;
        // the other values are the same for every row.
        insert = "INSERT INTO cookies VALUES(?1,?2,'',?3,'',randomblob(40),'/',"
                 "13400000000000000,1,1,?1,1,1,1,0,2,443,?1,0,0)";
    }
    // Each step runs only if the one before it succeeded. BEGIN ends the batch, so every Add lands
    // in the one transaction that Close commits.
    ok_ = sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
              SQLITE_OK &&
          sqlite3_exec(db_, (schema + "BEGIN").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, insert, -1, &insert_, nullptr) == SQLITE_OK;
}

CookieStoreWriter::~CookieStoreWriter() {
    Close();
}

void CookieStoreWriter::Add(const std::string& host, int i) {
    // After a failed insert, every later Add does nothing and Close reports false.
    if (!ok_) return;
    std::string name(1, 'c'); // appended, not added: GCC 12 warns wrongly of the sum's copy
    name.append(std::to_string(i));
    // For i = 7 the name is "c7" and the time is 7 above the base, so each row has its own name
    // and time.
    sqlite3_bind_int64(insert_, 1, 13300000000000000LL + i);
    sqlite3_bind_text(insert_, 2, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    ok_ = sqlite3_step(insert_) == SQLITE_DONE;
    // Reset keeps the bindings, but each Add rebinds all three anyway.
    sqlite3_reset(insert_);
}

bool CookieStoreWriter::Close() {
    // Once closed, db_ is null and Close only returns the stored result, so the destructor's call
    // after an explicit Close does nothing more.
    if (!db_) return ok_;
    // The statement is finalized first because sqlite3_close will not close a connection that
    // still has unfinalized statements.
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    // COMMIT is tried only while ok_ holds. Otherwise the connection closes with the transaction
    // still open, and SQLite rolls it back.
    ok_ = ok_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db_);
    db_ = nullptr;
    return ok_;
}

bool MakeCookieStore(const std::filesystem::path& file, const std::vector<std::string>& hosts, int ordinary,
                     StoreLayout layout) {
    CookieStoreWriter store(file, layout);
    // Numbering runs on across both loops. With ordinary = 2 and hosts {".a"}, rows c0 and c1 get
    // .site0.example and .site1.example, and c2 to c4 get .a.
    int i = 0;
    for (int k = 0; k < ordinary; ++k) {
        std::string host(".site");
        host.append(std::to_string(k)).append(".example");
        store.Add(host, i++);
    }
    for (const std::string& host : hosts)
        for (int k = 0; k < 3; ++k)
            store.Add(host, i++);
    return store.Close();
}

namespace {

// A database made anew at file with a schema, filled in one transaction through prepared statements.
class Filler {
public:
    Filler(const std::filesystem::path& file, const char* schema) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            std::filesystem::remove(file.string() + suffix, ec);
        // Schema and BEGIN run as separate calls, each only if the one before succeeded.
        ok_ = sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr) == SQLITE_OK &&
              sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Filler() {
        // Statements are finalized before the connection closes. A Filler destroyed without Commit
        // closes with its transaction open, and SQLite rolls it back.
        for (sqlite3_stmt* s : statements_)
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        // After any failure nothing more is prepared, and a null statement is returned and stored;
        // finalizing null does nothing.
        ok_ = ok_ && sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK;
        statements_.push_back(s);
        return s;
    }
    // Steps a bound statement and resets it.
    void Run(sqlite3_stmt* s) {
        ok_ = ok_ && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    }
    // The row id of the last insert on this connection; MakeFirefoxPlaces uses it to link a
    // redirect to its visit.
    long long LastId() const { return sqlite3_last_insert_rowid(db_); }
    bool Commit() { return ok_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
    bool ok_ = false;
};

// One visit of a drawn history: its address, its age and what kind of visit it is (0 stayed on, 1 a sub
// frame or an embedded page, 2 a bounce: a redirect sent the browser on).
struct DrawnVisit {
    int address;
    long long ageMicroseconds;
    int kind;
};

std::vector<DrawnVisit> DrawVisits(const HistoryShape& shape) {
    // The fixed seed makes every call with the same shape draw the same visits, so the Chromium
    // and Firefox histories of one shape match visit for visit.
    std::mt19937_64 random(20260301);
    std::uniform_int_distribution<int> address(0, shape.addresses - 1), percent(0, 99);
    // Ages run from 0 to shape.days whole days in microseconds, both ends included.
    std::uniform_int_distribution<long long> age(0, shape.days * 86400LL * 1000000);
    std::vector<DrawnVisit> visits(static_cast<std::size_t>(shape.visits));
    for (auto& v : visits) {
        const int p = percent(random);
        // A percent below 10 gives kind 1 (one visit in ten), 10 to 14 gives kind 2 (one in
        // twenty), and the rest give kind 0.
        v = {address(random), age(random), p < 10 ? 1 : p < 15 ? 2 : 0};
    }
    return visits;
}

std::string Address(const HistoryShape& shape, int n) {
    // Hosts repeat across addresses. With 5,000 hosts, n = 5003 gives hosts[3] with "/page5003".
    // shape.hosts must not be empty.
    return "https://" + shape.hosts[static_cast<std::size_t>(n) % shape.hosts.size()] + "/page" +
           std::to_string(n);
}

} // namespace

bool MakeFirefoxCookieStore(const std::filesystem::path& file, const std::vector<std::string>& hosts) {
    Filler f(file, testing_support::kFirefoxCookies);
    // Only the listed columns are set and the schema's defaults fill the rest. Each host is
    // written once, in order, as c0, c1 and so on.
    sqlite3_stmt* cookie = f.Prepare("INSERT INTO moz_cookies(name,value,host,path,expiry,lastAccessed,"
                                     "creationTime,isSecure,isHttpOnly) VALUES(?1,'v',?2,'/',1900000000,"
                                     "1700000000000000,1700000000000000,1,0)");
    int n = 0;
    for (const std::string& host : hosts) {
        std::string name(1, 'c'); // appended, not added: GCC 12 warns wrongly of the sum's copy
        name.append(std::to_string(n++));
        sqlite3_bind_text(cookie, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(cookie, 2, host.c_str(), -1, SQLITE_TRANSIENT);
        f.Run(cookie);
    }
    return f.Commit();
}

bool MakeChromiumHistory(const std::filesystem::path& file, const HistoryShape& shape) {
    Filler f(file, testing_support::kChromiumHistory);
    sqlite3_stmt* url =
        f.Prepare("INSERT INTO urls(id,url,title,visit_count,last_visit_time) VALUES(?1,?2,'',0,0)");
    sqlite3_stmt* visit = f.Prepare("INSERT INTO visits(url,visit_time,transition) VALUES(?1,?2,?3)");
    sqlite3_stmt* last = f.Prepare("UPDATE urls SET visit_count = visit_count + 1, last_visit_time = "
                                   "max(last_visit_time, ?2) WHERE id = ?1");
    // urls ids start at 1, so the DrawnVisit address n becomes id n + 1 below.
    for (int n = 0; n < shape.addresses; ++n) {
        sqlite3_bind_int(url, 1, n + 1);
        sqlite3_bind_text(url, 2, Address(shape, n).c_str(), -1, SQLITE_TRANSIENT);
        f.Run(url);
    }
    // shape.now is taken as 100-nanosecond ticks since 1601. Dividing by 10 gives microseconds
    // since 1601, the time base of Chromium's history.
    const long long now = static_cast<long long>(shape.now / 10);
    constexpr long long kStayed = 0x30000000, kSubframe = 3 | kStayed, kBounce = 0x10000000;
    for (const DrawnVisit& v : DrawVisits(shape)) {
        const long long when = now - v.ageMicroseconds;
        sqlite3_bind_int(visit, 1, v.address + 1);
        sqlite3_bind_int64(visit, 2, when);
        // Kind 1 is recorded as a subframe transition, kind 2 as a bounce, and the rest as a
        // stayed visit.
        sqlite3_bind_int64(visit, 3, v.kind == 1 ? kSubframe : v.kind == 2 ? kBounce : kStayed);
        f.Run(visit);
        sqlite3_bind_int(last, 1, v.address + 1);
        sqlite3_bind_int64(last, 2, when);
        // Visits come in random age order, so last_visit_time keeps the maximum, and visit_count
        // ends equal to the number of visits to the address.
        f.Run(last);
    }
    return f.Commit();
}

bool MakeFirefoxPlaces(const std::filesystem::path& file, const HistoryShape& shape) {
    Filler f(file, testing_support::kFirefoxPlaces);
    sqlite3_stmt* place = f.Prepare("INSERT INTO moz_places(id,url,rev_host,guid) VALUES(?1,?2,?3,?4)");
    sqlite3_stmt* visit =
        f.Prepare("INSERT INTO moz_historyvisits(from_visit,place_id,visit_date,visit_type,session) "
                  "VALUES(?1,?2,?3,?4,0)");
    for (int n = 0; n < shape.addresses; ++n) {
        const std::string& host = shape.hosts[static_cast<std::size_t>(n) % shape.hosts.size()];
        const std::string reversed = std::string(host.rbegin(), host.rend()) + ".";
        sqlite3_bind_int(place, 1, n + 1);
        sqlite3_bind_text(place, 2, Address(shape, n).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(place, 3, reversed.c_str(), -1, SQLITE_TRANSIENT);
        std::string guid(1, 'g');
        guid.append(std::to_string(n));
        sqlite3_bind_text(place, 4, guid.c_str(), -1, SQLITE_TRANSIENT);
        f.Run(place);
    }
    // The same instant moved to microseconds since 1970, Firefox's time base; 11644473600 seconds
    // separate 1601 from 1970.
    const long long now = static_cast<long long>(shape.now / 10) - 11644473600000000LL;
    // Every visit rebinds from_visit to 0, because reset keeps the binding left by the previous
    // bounce.
    for (const DrawnVisit& v : DrawVisits(shape)) {
        // A bounce: the visit, then the redirect's target coming from it.
        sqlite3_bind_int(visit, 1, 0);
        sqlite3_bind_int(visit, 2, v.address + 1);
        sqlite3_bind_int64(visit, 3, now - v.ageMicroseconds);
        // Kind 1 gets visit type 4 and every other first visit gets type 1; a bounce's second
        // visit below gets type 6.
        sqlite3_bind_int(visit, 4, v.kind == 1 ? 4 : 1);
        f.Run(visit);
        if (v.kind != 2) continue;
        // LastId is the row id of the visit just inserted, so from_visit links the second visit to
        // it.
        sqlite3_bind_int64(visit, 1, f.LastId());
        // The redirect's target is the next address, wrapping to the first. With 25,000 addresses,
        // address 24,999 (place 25,000) leads to place 1, one microsecond later.
        sqlite3_bind_int(visit, 2, (v.address + 1) % shape.addresses + 1);
        sqlite3_bind_int64(visit, 3, now - v.ageMicroseconds + 1);
        sqlite3_bind_int(visit, 4, 6);
        f.Run(visit);
    }
    return f.Commit();
}

} // namespace bench
