// A host's rows in a browser's live cookie store: taken out for the quarantine, deleted, and put back.
#include "kvctl/browsers/cookie_db.h"
#include "kvctl/platform/words.h"

#include "kvctl/browsers/cookie_schema.h"
#include "kvctl/browsers/cookie_sqlite.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace kvw {
using namespace cookiedb;

namespace {

// --- The live store, for removal and restore ---------------------------------------------------------------

// What went wrong with a statement: a file the guarded layer refused, else SQLite's words.
std::wstring Why(sqlite3* db, int rc) {
    std::wstring refused = TakeRefusal();
    return refused.empty() ? SqliteText(db, rc) : refused;
}

// Opens the store itself for a change: never through a link, and refused while a browser holds it.
bool OpenLive(const std::wstring& store, Db& db, CookieTable& table, std::wstring& error) {
    std::wstring plain;
    if (!kv::NormalizeDrivePath(store, plain)) {
        error = Say("NotFullPath", {store});
        return false;
    }
    {
        // A browser that keeps its store open without sharing it: SQLite would only say it cannot open.
        UniqueFile probe(CreateFileW(LongPath(plain).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!probe) {
            DWORD code = GetLastError();
            error = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                        ? Say("IsInUse", {StoreName(plain)})
                        : Say("CannotBeOpened", {StoreName(plain), ErrorText(code)});
            return false;
        }
    }
    // The store and every file SQLite may open beside it: none may be a link. The guarded layer checks
    // each again whenever SQLite comes to it.
    for (const wchar_t* suffix : {L"", L"-journal", L"-wal", L"-shm"}) {
        std::wstring why;
        const StoreFile f = CheckStoreFile(plain + suffix, why);
        if (f == StoreFile::Refused || (f == StoreFile::Missing && *suffix == 0)) {
            error = Say("CannotBeUsed", {StoreName(plain), why.empty() ? Say("ItIsGone") : why});
            return false;
        }
    }
    int rc;
    std::wstring refused;
    if (!OpenGuarded(plain, db, rc, refused)) {
        error = Say("CannotBeOpened", {StoreName(plain), refused.empty() ? Why(db.get(), rc) : refused});
        return false;
    }
    sqlite3* raw = db.get();
    sqlite3_busy_timeout(raw, kBusyWaitMs);
    std::wstring why;
    if (!FindCookieTable(raw, table, rc, why)) {
        const std::wstring refusedNow = TakeRefusal();
        error = IsBusy(rc) ? Say("IsInUse", {StoreName(plain)})
                           : Say("CannotBeUsed", {StoreName(plain), refusedNow.empty() ? why : refusedNow});
        return false;
    }
    return true;
}

// Starts the one write transaction of a change; a browser holding the store makes it busy.
bool BeginWrite(sqlite3* db, const std::wstring& store, std::wstring& error) {
    int rc;
    if (Exec(db, "BEGIN IMMEDIATE", rc)) return true;
    error = (IsBusy(rc) ? Say("IsInUse", {StoreName(store)})
                        : Say("CannotBeChanged", {StoreName(store), Why(db, rc)}));
    return false;
}

// Where a table has no index that leads with its host column (Firefox's moz_cookies: its unique key begins
// with the name), finding one host's rows reads the whole table, and removing a host reads it three times
// (capture, the check before the deletion, the deletion). The engine then keeps an index of its own: one
// pass over the table gives each row's rowid under a hash of its host, and every host's rows are read and
// deleted by rowid. The pass is made again whenever another connection (the browser) has committed since
// (PRAGMA data_version, read inside the transaction that uses the index), and after a restore inserted rows.
// Entries of rows this connection deleted stay: reading them by rowid finds nothing.
struct HostIndex {
    std::string rowid;      // the name that reaches the rowid: one no column of the table takes
    long long version = -1; // the data_version the pass was made at; -1: none made, or made stale
    std::vector<std::pair<std::size_t, sqlite3_int64>> rows; // (hash of the host, rowid), sorted
};

// A live store opened for changes, with the versions of it (PRAGMA data_version, which changes when another
// connection commits) at which its table was found and at which it last passed quick_check.
struct LiveStore {
    std::wstring plain;
    Db db;
    CookieTable table;
    bool byRowid = false; // a host's rows are found through `index`, not through the table's own index
    HostIndex index;
    long long tableVersion = -1;
    long long soundVersion = -1; // -1: not checked yet
    // The file's size and time of last writing after the last change through this connection: a file
    // written otherwise than through SQLite since then (which data_version may not tell) is opened anew.
    WIN32_FILE_ATTRIBUTE_DATA stamp{};
};

WIN32_FILE_ATTRIBUTE_DATA StampOf(const std::wstring& plain) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(LongPath(plain).c_str(), GetFileExInfoStandard, &d)) d = {};
    return d;
}

bool SameStamp(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
    return a.nFileSizeLow == b.nFileSizeLow && a.nFileSizeHigh == b.nFileSizeHigh &&
           a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime &&
           (a.ftLastWriteTime.dwLowDateTime | a.ftLastWriteTime.dwHighDateTime) != 0;
}

std::mutex g_liveLock; // changes of stores go one at a time; guards the two below
int g_batches = 0;
LiveStore g_held; // the store a batch keeps open, if any

long long DataVersion(sqlite3* db) {
    int rc;
    Stmt s = Prepare(db, "PRAGMA data_version", rc);
    return rc == SQLITE_OK && sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : -1;
}

// The live store for one change: the one a batch holds when it is this store and nobody else has changed it
// since it was opened; otherwise opened and checked anew (and, in a batch, held for the next change).
LiveStore* UseLive(const std::wstring& store, LiveStore& own, std::wstring& error) {
    std::wstring plain;
    if (!kv::NormalizeDrivePath(store, plain)) plain.clear();
    if (g_batches > 0 && g_held.db && !plain.empty() && plain == g_held.plain &&
        SameStamp(StampOf(plain), g_held.stamp)) {
        const long long v = DataVersion(g_held.db.get());
        if (v >= 0 && v == g_held.tableVersion) return &g_held;
    }
    LiveStore& live = g_batches > 0 ? g_held : own;
    live = LiveStore();
    if (!OpenLive(store, live.db, live.table, error)) {
        live = LiveStore();
        return nullptr;
    }
    live.plain = plain;
    live.tableVersion = DataVersion(live.db.get());
    live.byRowid = NeedsOwnIndex(live.db.get(), live.table, live.index.rowid);
    return &live;
}

// Closes a batch's store when the change through it did not end as it should: the next change opens and
// checks the store from the start. Declared before any statement of the change, so it acts after them.
struct CloseUnlessDone {
    LiveStore* live;
    bool done = false;
    ~CloseUnlessDone() {
        if (live != &g_held) return;
        if (done)
            g_held.stamp = StampOf(g_held.plain);
        else
            g_held = LiveStore();
    }
};

// Runs quick_check inside the change's write transaction, unless the store passed it at the version it has.
bool SoundNow(LiveStore& live, const std::wstring& store, std::wstring& error);

using RowValues = std::vector<std::vector<kv::SqlValue>>;

// Keeps the values of a row; false, with rc SQLITE_TOOBIG, once the rows taken pass budget.
bool TakeRow(sqlite3_stmt* s, int first, std::size_t count, RowValues& rows, std::uint64_t& taken,
             std::uint64_t budget, int& rc) {
    std::vector<kv::SqlValue> row;
    for (std::size_t i = 0; i < count; ++i) {
        row.push_back(ColumnValue(s, first + static_cast<int>(i)));
        taken += row.back().bytes.size() + 1; // at most what its encoding takes: the exact check follows
    }
    rows.push_back(std::move(row));
    if (taken <= budget) return true;
    rc = SQLITE_TOOBIG; // more than the caller can keep: read no further
    return false;
}

std::size_t HostHash(std::string_view host) {
    return std::hash<std::string_view>()(host);
}

// The engine's index of the table's hosts, made anew when the store changed since it was made. Called
// inside the change's transaction, so that the index and what is read through it are of one snapshot.
bool FreshIndex(LiveStore& live, int& rc) {
    sqlite3* db = live.db.get();
    const long long version = DataVersion(db);
    if (version >= 0 && version == live.index.version) return true;
    live.index.version = -1;
    live.index.rows.clear();
    Stmt s = Prepare(db,
                     "SELECT " + live.index.rowid + ", " + Quoted(live.table.hostColumn) + " FROM " +
                         Quoted(live.table.table),
                     rc);
    if (rc != SQLITE_OK) return false;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        // Only a host stored as text equals the host asked for, bound as text.
        if (sqlite3_column_type(s.get(), 1) != SQLITE_TEXT) continue;
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
        const std::string_view host(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 1)));
        live.index.rows.emplace_back(HostHash(host), sqlite3_column_int64(s.get(), 0));
    }
    if (rc != SQLITE_DONE) return false;
    rc = SQLITE_OK;
    std::sort(live.index.rows.begin(), live.index.rows.end());
    live.index.version = version;
    return true;
}

// The rows of the host with the given columns, as stored, and, through the engine's index, their rowids.
bool ReadRows(LiveStore& live, const std::string& table, const std::string& hostColumn,
              const std::vector<std::string>& columns, const std::string& host, RowValues& rows, int& rc,
              std::uint64_t budget = UINT64_MAX, std::vector<sqlite3_int64>* rowids = nullptr) {
    sqlite3* db = live.db.get();
    rows.clear();
    if (rowids) rowids->clear();
    std::uint64_t taken = 0;
    if (!live.byRowid || table != live.table.table || hostColumn != live.table.hostColumn) {
        Stmt s = Prepare(db,
                         "SELECT " + SelectColumns(columns) + " FROM " + Quoted(table) + " WHERE " +
                             Quoted(hostColumn) + " = ?1",
                         rc);
        if (rc != SQLITE_OK) return false;
        sqlite3_bind_text64(s.get(), 1, host.data(), host.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            if (!TakeRow(s.get(), 0, columns.size(), rows, taken, budget, rc)) return false;
        if (rc != SQLITE_DONE) return false;
        rc = SQLITE_OK;
        return true;
    }
    if (!FreshIndex(live, rc)) return false;
    Stmt s = Prepare(db,
                     "SELECT " + Quoted(hostColumn) + ", " + SelectColumns(columns) + " FROM " +
                         Quoted(table) + " WHERE " + live.index.rowid + " = ?1",
                     rc);
    if (rc != SQLITE_OK) return false;
    const auto hash = HostHash(host);
    auto at = std::lower_bound(live.index.rows.begin(), live.index.rows.end(),
                               std::make_pair(hash, std::numeric_limits<sqlite3_int64>::min()));
    for (; at != live.index.rows.end() && at->first == hash; ++at) {
        sqlite3_bind_int64(s.get(), 1, at->second);
        rc = sqlite3_step(s.get());
        // A row this connection deleted is not found, and another host of the same hash is passed over.
        if (rc == SQLITE_ROW) {
            if (sqlite3_column_type(s.get(), 0) == SQLITE_TEXT &&
                static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)) == host.size() &&
                std::memcmp(sqlite3_column_text(s.get(), 0), host.data(), host.size()) == 0) {
                if (!TakeRow(s.get(), 1, columns.size(), rows, taken, budget, rc)) return false;
                if (rowids) rowids->push_back(at->second);
            }
            rc = SQLITE_DONE; // a rowid is one row
        }
        if (rc != SQLITE_DONE) return false;
        sqlite3_reset(s.get());
    }
    rc = SQLITE_OK;
    return true;
}

bool SameRows(std::vector<std::vector<kv::SqlValue>> a, const std::vector<std::vector<kv::SqlValue>>& b) {
    if (a.size() != b.size()) return false;
    for (auto& row : b) {
        auto it = std::find(a.begin(), a.end(), row);
        if (it == a.end()) return false;
        a.erase(it);
    }
    return true;
}

// Checks the store before a change (inside its write transaction): a damaged store is never written.
bool Sound(sqlite3* db, const std::wstring& store, std::wstring& error) {
    int rc;
    Stmt check = Prepare(db, "PRAGMA quick_check(1)", rc);
    std::string found;
    if (rc == SQLITE_OK && (rc = sqlite3_step(check.get())) == SQLITE_ROW) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        found = p ? p : "";
        if (found == "ok") return true;
    }
    const int primary = rc & 0xFF;
    if (IsBusy(rc))
        error = Say("IsInUse", {StoreName(store)});
    else if (!found.empty() || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        error = Say("StoreDamaged",
                    {StoreName(store), kv::Utf8ToWide(found.empty() ? sqlite3_errmsg(db) : found.c_str())});
    else
        error = Say("CannotBeChecked", {StoreName(store), Why(db, rc)});
    return false;
}

bool SoundNow(LiveStore& live, const std::wstring& store, std::wstring& error) {
    const long long v = DataVersion(live.db.get());
    if (v >= 0 && v == live.soundVersion) return true;
    if (!Sound(live.db.get(), store, error)) return false;
    live.soundVersion = v;
    return true;
}

} // namespace

std::wstring TooLarge(const std::wstring& store, const std::wstring& host) {
    return Say("HostCookiesTooBig", {host, store, std::to_wstring(kv::kMaxCookieRowsSize >> 20)});
}

CookieBatch::CookieBatch() {
    std::lock_guard<std::mutex> lock(g_liveLock);
    ++g_batches;
}

CookieBatch::~CookieBatch() {
    std::lock_guard<std::mutex> lock(g_liveLock);
    if (--g_batches == 0) g_held = LiveStore();
}

bool CaptureCookieRows(const std::wstring& store, const std::wstring& host, kv::CookieRows& rows,
                       std::wstring& error) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    LiveStore own;
    LiveStore* live = UseLive(store, own, error);
    if (!live) return false;
    CloseUnlessDone closer{live};
    sqlite3* db = live->db.get();
    const CookieTable& t = live->table;
    int rc;
    if (!Exec(db, "BEGIN", rc) || !ReadRows(*live, t.table, t.hostColumn, t.columns, kv::WideToUtf8(host),
                                            rows.rows, rc, kv::kMaxCookieRowsSize)) {
        if (rc == SQLITE_TOOBIG)
            error = TooLarge(store, host);
        else
            error = (IsBusy(rc) ? Say("IsInUse", {StoreName(store)})
                                : Say("CannotBeRead", {StoreName(store), Why(db, rc)}));
        return false;
    }
    // A read transaction left open would keep the browser from writing: the store is closed then.
    closer.done = Exec(db, "COMMIT", rc);
    if (rows.rows.empty()) {
        error = Say("NoCookiesOfHost", {StoreName(store), host});
        return false;
    }
    rows.table = t.table;
    rows.hostColumn = t.hostColumn;
    rows.columns = t.columns;
    return true;
}

bool DeleteCookieRows(const std::wstring& store, const std::wstring& host, const kv::CookieRows& rows,
                      std::wstring& error) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    LiveStore own;
    LiveStore* live = UseLive(store, own, error);
    if (!live) return false;
    CloseUnlessDone closer{live};
    const Db& db = live->db;
    const CookieTable& t = live->table;
    if (t.table != rows.table) {
        error = Say("TableGone", {StoreName(store), kv::Utf8ToWide(rows.table)});
        return false;
    }
    if (!BeginWrite(db.get(), store, error)) return false;
    if (!SoundNow(*live, store, error)) {
        int ignored;
        Exec(db.get(), "ROLLBACK", ignored);
        return false;
    }
    const std::string h = kv::WideToUtf8(host);
    std::vector<std::vector<kv::SqlValue>> now;
    int rc;
    auto fail = [&](const std::wstring& why) {
        Exec(db.get(), "ROLLBACK", rc);
        error = why;
        return false;
    };
    std::vector<sqlite3_int64> rowids;
    if (!ReadRows(*live, rows.table, rows.hostColumn, rows.columns, h, now, rc, UINT64_MAX, &rowids))
        return fail(Say("CannotBeRead", {StoreName(store), Why(db.get(), rc)}));
    // The session holds the rows as they were: changed ones are left with the browser.
    if (!SameRows(now, rows.rows)) return fail(Say("HostCookiesChanged", {host, store}));
    // Exactly the rows just compared: by the rowids they were read by, or by their host.
    const bool byRowid = !rowids.empty();
    Stmt del = Prepare(db.get(),
                       "DELETE FROM " + Quoted(rows.table) + " WHERE " +
                           (byRowid ? live->index.rowid : Quoted(rows.hostColumn)) + " = ?1",
                       rc);
    if (rc != SQLITE_OK) return fail(Say("CannotBeChanged", {StoreName(store), Why(db.get(), rc)}));
    int deleted = 0;
    for (std::size_t i = 0; i < (byRowid ? rowids.size() : 1); ++i) {
        if (byRowid)
            sqlite3_bind_int64(del.get(), 1, rowids[i]);
        else
            sqlite3_bind_text64(del.get(), 1, h.data(), h.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc = sqlite3_step(del.get());
        if (rc != SQLITE_DONE) return fail(Say("CannotBeChanged", {StoreName(store), Why(db.get(), rc)}));
        deleted += sqlite3_changes(db.get());
        sqlite3_reset(del.get());
    }
    if (deleted != static_cast<int>(rows.rows.size()))
        return fail(Say("CannotBeChanged", {StoreName(store), Why(db.get(), rc)}));
    del.reset();
    if (!Exec(db.get(), "COMMIT", rc))
        return fail((IsBusy(rc) ? Say("IsInUse", {StoreName(store)})
                                : Say("CannotBeChanged", {StoreName(store), Why(db.get(), rc)})));
    closer.done = true;
    return true;
}

RowsRestore RestoreCookieRows(const std::wstring& store, const std::wstring& host, const kv::CookieRows& rows,
                              std::wstring& error) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    LiveStore own;
    LiveStore* live = UseLive(store, own, error);
    if (!live) return RowsRestore::Failed;
    CloseUnlessDone closer{live};
    const Db& db = live->db;
    const CookieTable& t = live->table;
    // The rows go back only into the table they came from, with every column they had.
    if (t.table != rows.table) {
        error = Say("NoTableStay", {StoreName(store), kv::Utf8ToWide(rows.table), host});
        return RowsRestore::Failed;
    }
    for (auto& c : rows.columns)
        if (std::find(t.columns.begin(), t.columns.end(), c) == t.columns.end()) {
            error = Say("NoColumnStay", {StoreName(store), kv::Utf8ToWide(c), host});
            return RowsRestore::Failed;
        }
    if (!BeginWrite(db.get(), store, error)) return RowsRestore::Failed;
    if (!SoundNow(*live, store, error)) {
        int ignored;
        Exec(db.get(), "ROLLBACK", ignored);
        return RowsRestore::Failed;
    }
    int rc;
    const int address = AddressColumn(db.get(), rows.table, rows.columns);
    std::string params, same;
    for (std::size_t i = 0; i < rows.columns.size(); ++i) {
        params += (i ? ", ?" : "?") + std::to_string(i + 1);
        if (static_cast<int>(i) == address) continue; // a row is the same wherever it lies
        same += (same.empty() ? "" : " AND ") + Quoted(rows.columns[i]) + " IS ?" + std::to_string(i + 1);
    }
    if (same.empty()) same = "1";
    // OR ABORT: a conflict clause of the store's schema (REPLACE) never deletes the browser's row.
    Stmt insert = Prepare(db.get(),
                          "INSERT OR ABORT INTO " + Quoted(rows.table) + " (" + SelectColumns(rows.columns) +
                              ") VALUES (" + params + ")",
                          rc);
    Stmt find = rc == SQLITE_OK
                    ? Prepare(db.get(), "SELECT 1 FROM " + Quoted(rows.table) + " WHERE " + same, rc)
                    : Stmt();
    auto give = [&](RowsRestore r, const std::wstring& why) {
        insert.reset();
        find.reset();
        int ignored;
        Exec(db.get(), "ROLLBACK", ignored);
        error = why;
        return r;
    };
    if (rc != SQLITE_OK)
        return give(RowsRestore::Failed, Say("CannotBeChanged", {StoreName(store), Why(db.get(), rc)}));
    std::size_t inserted = 0;
    for (auto& row : rows.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            Bind(insert.get(), static_cast<int>(i + 1), row[i]);
            Bind(find.get(), static_cast<int>(i + 1), row[i]);
        }
        std::string conflict;
        auto put = [&] {
            int r = sqlite3_step(insert.get());
            if ((r & 0xFF) == SQLITE_CONSTRAINT) conflict = sqlite3_errmsg(db.get());
            sqlite3_reset(insert.get());
            return r;
        };
        rc = put();
        if (rc == SQLITE_DONE) {
            ++inserted;
            continue;
        }
        if ((rc & 0xFF) != SQLITE_CONSTRAINT)
            return give(RowsRestore::Failed, Say("CannotBeChanged", {StoreName(store), Why(db.get(), rc)}));
        // Left by a removal killed after the session was written, or put back already: the same row is
        // there. Anything else holding its key is the browser's newer cookie, never overwritten.
        int found = sqlite3_step(find.get());
        sqlite3_reset(find.get());
        if (found == SQLITE_ROW) continue;
        // Only the row's address is taken (the browser gave it to a new cookie): the row takes a new one.
        if (rc == SQLITE_CONSTRAINT_PRIMARYKEY && address >= 0) {
            sqlite3_bind_null(insert.get(), address + 1);
            rc = put();
            if (rc == SQLITE_DONE) {
                ++inserted;
                continue;
            }
            if ((rc & 0xFF) != SQLITE_CONSTRAINT)
                return give(RowsRestore::Failed,
                            Say("CannotBeChanged", {StoreName(store), Why(db.get(), rc)}));
        }
        const std::wstring key = KeyColumns(conflict);
        return give(RowsRestore::Conflict, key.empty() ? Say("CookieInTheWay", {host, store})
                                                       : Say("CookieKeyInTheWay", {host, key, store}));
    }
    insert.reset();
    find.reset();
    if (!Exec(db.get(), "COMMIT", rc))
        return give(RowsRestore::Failed,
                    (IsBusy(rc) ? Say("IsInUse", {StoreName(store)})
                                : Say("CannotBeChanged", {StoreName(store), Why(db.get(), rc)})));
    // The rows inserted are not in the engine's index of the hosts: it is made anew when next used.
    if (inserted > 0) live->index.version = -1;
    closer.done = true;
    return inserted > 0 ? RowsRestore::Restored : RowsRestore::AlreadyThere;
}

} // namespace kvw
