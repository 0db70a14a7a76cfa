#include "bench/cookie_store.h"

#include <sqlite3.h>

namespace bench {

const char* const kCookieSchema =
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
    "INSERT INTO meta VALUES('version','24');"
    "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,"
    "top_frame_site_key TEXT NOT NULL,name TEXT NOT NULL,value TEXT NOT NULL,encrypted_value BLOB "
    "NOT NULL,path TEXT NOT NULL,expires_utc INTEGER NOT NULL,is_secure INTEGER NOT NULL,"
    "is_httponly INTEGER NOT NULL,last_access_utc INTEGER NOT NULL,has_expires INTEGER NOT NULL,"
    "is_persistent INTEGER NOT NULL,priority INTEGER NOT NULL,samesite INTEGER NOT NULL,"
    "source_scheme INTEGER NOT NULL,source_port INTEGER NOT NULL,last_update_utc INTEGER NOT NULL,"
    "source_type INTEGER NOT NULL,has_cross_site_ancestor INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key, "
    "has_cross_site_ancestor, name, path, source_scheme, source_port);";

namespace {

const char* const kFirefoxSchema =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, "
    "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, "
    "isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, "
    "rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, isPartitionedAttributeSet INTEGER DEFAULT "
    "0, "
    "CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes));";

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
    return "?";
}

bool LayoutFromName(const std::wstring& name, StoreLayout& layout) {
    for (auto& l : kLayouts)
        if (name == l.name) {
            layout = l.layout;
            return true;
        }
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
        if (layout == StoreLayout::ChromiumNoIndex) schema += "DROP INDEX cookies_unique_index;";
        insert = "INSERT INTO cookies VALUES(?1,?2,'',?3,'',randomblob(40),'/',"
                 "13400000000000000,1,1,?1,1,1,1,0,2,443,?1,0,0)";
    }
    ok_ = sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
              SQLITE_OK &&
          sqlite3_exec(db_, (schema + "BEGIN").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, insert, -1, &insert_, nullptr) == SQLITE_OK;
}

CookieStoreWriter::~CookieStoreWriter() {
    Close();
}

void CookieStoreWriter::Add(const std::string& host, int i) {
    if (!ok_) return;
    std::string name(1, 'c'); // appended, not added: GCC 12 warns wrongly of the sum's copy
    name.append(std::to_string(i));
    sqlite3_bind_int64(insert_, 1, 13300000000000000LL + i);
    sqlite3_bind_text(insert_, 2, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    ok_ = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
}

bool CookieStoreWriter::Close() {
    if (!db_) return ok_;
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    ok_ = ok_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db_);
    db_ = nullptr;
    return ok_;
}

bool MakeCookieStore(const std::filesystem::path& file, const std::vector<std::string>& hosts, int ordinary,
                     StoreLayout layout) {
    CookieStoreWriter store(file, layout);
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

} // namespace bench
