// The browsers' cookie databases, read and changed only through SQLite.
#include "kvctl/cookie_db.h"

#include "kvctl/platform.h"

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

namespace kvw {
namespace {

constexpr const wchar_t* kInUse = L"in use by the browser; close it and try again";
constexpr int kBusyWaitMs = 250; // a browser's own transactions are short; holding the store is not

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

bool IsBusy(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

std::wstring SqliteText(sqlite3* db, int rc) {
    std::wstring what = db ? kv::Utf8ToWide(sqlite3_errmsg(db)) : kv::Utf8ToWide(sqlite3_errstr(rc));
    return what + L" (SQLite " + std::to_wstring(rc) + L")";
}

std::string Quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

Stmt Prepare(sqlite3* db, const std::string& sql, int& rc) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    return Stmt(s);
}

bool Exec(sqlite3* db, const char* sql, int& rc) {
    rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK;
}

// The columns of a table by name, in their order; empty when there is no such table.
std::vector<std::string> TableColumns(sqlite3* db, const std::string& table, int& rc) {
    std::vector<std::string> columns;
    Stmt s = Prepare(db, "PRAGMA table_info(" + Quoted(table) + ")", rc);
    if (rc != SQLITE_OK) return columns;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(s.get(), 1);
        columns.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    return columns;
}

// Which of the known cookie tables the store holds, with its host column and its columns. The schema
// differs between browser versions, so nothing but the host column is required.
struct CookieTable {
    std::string table, hostColumn;
    std::vector<std::string> columns;
};

bool FindCookieTable(sqlite3* db, CookieTable& t, int& rc, std::wstring& why) {
    for (const char* table : {"cookies", "moz_cookies"}) {
        auto columns = TableColumns(db, table, rc);
        if (rc != SQLITE_OK) {
            why = SqliteText(db, rc);
            return false;
        }
        if (columns.empty()) continue;
        t.table = table;
        t.hostColumn = kv::CookieHostColumn(table);
        t.columns = std::move(columns);
        for (auto& c : t.columns)
            if (c == t.hostColumn) return true;
        why = L"its table " + kv::Utf8ToWide(table) + L" has no column " + kv::Utf8ToWide(t.hostColumn);
        return false;
    }
    why = L"it holds no cookie table";
    return false;
}

std::wstring StoreName(const std::wstring& store) {
    return L"The cookie store \"" + store + L"\"";
}

// --- Private copies for scanning -------------------------------------------------------------------------

// Copies a file that may be open in a browser: shared access for every kind, read through.
enum class CopyResult { Copied, Missing, InUse, Failed };
CopyResult CopyOut(const std::wstring& from, const std::wstring& to, DWORD& error) {
    UniqueFile src(CreateFileW(LongPath(from).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!src) {
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return CopyResult::Missing;
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return CopyResult::InUse;
        return CopyResult::Failed;
    }
    UniqueFile dst(CreateFileW(LongPath(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!dst) {
        error = GetLastError();
        return CopyResult::Failed;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(src.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            error = GetLastError();
            return error == ERROR_LOCK_VIOLATION ? CopyResult::InUse : CopyResult::Failed;
        }
        if (got == 0) return CopyResult::Copied;
        DWORD put = 0;
        if (!WriteFile(dst.Get(), buffer.data(), got, &put, nullptr) || put != got) {
            error = GetLastError();
            return CopyResult::Failed;
        }
    }
}

std::wstring TempFolder() {
    std::wstring temp(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (n == 0 || n >= temp.size()) return {};
    temp.resize(n);
    return WithBackslash(temp);
}

constexpr const wchar_t* kCopyPrefix = L"kvctl-cookies-";

// Deletes a private folder's files (only files: the copies and what SQLite made beside them) and the
// folder. Never goes through a link: a folder that is one is left alone.
void DeleteCopyFolder(const std::wstring& dir) {
    UniqueFile self;
    std::wstring why;
    if (!OpenExact(dir, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, self,
                   why))
        return;
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(dir + L"\\*").c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (find) {
        do {
            if (!(d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                DeleteFileW(LongPath(dir + L"\\" + d.cFileName).c_str());
        } while (FindNextFileW(find.Get(), &d));
    }
    find.Reset();
    self.Reset();
    RemoveDirectoryW(LongPath(dir).c_str());
}

// A temporary folder of the engine's own, deleted with everything SQLite made in it.
class PrivateFolder {
public:
    PrivateFolder() {
        static std::atomic<unsigned long> counter{0};
        std::wstring temp = TempFolder();
        if (temp.empty()) return;
        wchar_t name[64];
        swprintf(name, 64, L"%ls%lu-%lu", kCopyPrefix, static_cast<unsigned long>(GetCurrentProcessId()),
                 ++counter);
        std::wstring dir = temp + name;
        if (CreateDirectoryW(LongPath(dir).c_str(), nullptr)) path_ = dir;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        if (!path_.empty()) DeleteCopyFolder(path_);
    }
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

bool FileExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(LongPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// --- The live store, for removal and restore ---------------------------------------------------------------

// Opens the store itself for a change: never through a link, and refused while a browser holds it.
bool OpenLive(const std::wstring& store, Db& db, CookieTable& table, std::wstring& error) {
    std::wstring plain;
    if (!kv::NormalizeDrivePath(store, plain)) {
        error = L"\"" + store + L"\" is not a full drive path";
        return false;
    }
    {
        // A browser that keeps its store open without sharing it: SQLite would only say it cannot open.
        UniqueFile probe(CreateFileW(LongPath(plain).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!probe) {
            DWORD code = GetLastError();
            error = StoreName(plain) + L" " +
                    (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                         ? std::wstring(L"is ") + kInUse
                         : L"cannot be opened: " + ErrorText(code));
            return false;
        }
    }
    UniqueFile exact;
    if (!OpenExact(plain, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, exact,
                   error))
        return false;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(kv::WideToUtf8(plain).c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    db.reset(raw);
    if (rc != SQLITE_OK) {
        error = StoreName(plain) + L" cannot be opened: " + SqliteText(raw, rc);
        return false;
    }
    sqlite3_busy_timeout(raw, kBusyWaitMs);
    std::wstring why;
    if (!FindCookieTable(raw, table, rc, why)) {
        error = StoreName(plain) + (IsBusy(rc) ? std::wstring(L" is ") + kInUse : L" cannot be used: " + why);
        return false;
    }
    return true;
}

// Starts the one write transaction of a change; a browser holding the store makes it busy.
bool BeginWrite(sqlite3* db, const std::wstring& store, std::wstring& error) {
    int rc;
    if (Exec(db, "BEGIN IMMEDIATE", rc)) return true;
    error = StoreName(store) +
            (IsBusy(rc) ? std::wstring(L" is ") + kInUse : L" cannot be changed: " + SqliteText(db, rc));
    return false;
}

std::string SelectColumns(const std::vector<std::string>& columns) {
    std::string list;
    for (auto& c : columns)
        list += (list.empty() ? "" : ", ") + Quoted(c);
    return list;
}

kv::SqlValue ColumnValue(sqlite3_stmt* s, int i) {
    kv::SqlValue v;
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
        v.type = kv::SqlValue::Integer;
        v.integer = sqlite3_column_int64(s, i);
        break;
    case SQLITE_FLOAT:
        v.type = kv::SqlValue::Real;
        v.real = sqlite3_column_double(s, i);
        break;
    case SQLITE_TEXT: {
        v.type = kv::SqlValue::Text;
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        v.bytes.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        break;
    }
    case SQLITE_BLOB: {
        v.type = kv::SqlValue::Blob;
        auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
        v.bytes.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        break;
    }
    default:
        break;
    }
    return v;
}

int Bind(sqlite3_stmt* s, int at, const kv::SqlValue& v) {
    switch (v.type) {
    case kv::SqlValue::Integer:
        return sqlite3_bind_int64(s, at, v.integer);
    case kv::SqlValue::Real:
        return sqlite3_bind_double(s, at, v.real);
    case kv::SqlValue::Text:
        return sqlite3_bind_text64(s, at, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case kv::SqlValue::Blob:
        return sqlite3_bind_blob64(s, at, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    case kv::SqlValue::Null:
        break;
    }
    return sqlite3_bind_null(s, at);
}

// The rows of the host with the given columns, as stored.
bool ReadRows(sqlite3* db, const std::string& table, const std::string& hostColumn,
              const std::vector<std::string>& columns, const std::string& host,
              std::vector<std::vector<kv::SqlValue>>& rows, int& rc) {
    rows.clear();
    Stmt s = Prepare(db,
                     "SELECT " + SelectColumns(columns) + " FROM " + Quoted(table) + " WHERE " +
                         Quoted(hostColumn) + " = ?1",
                     rc);
    if (rc != SQLITE_OK) return false;
    sqlite3_bind_text64(s.get(), 1, host.data(), host.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        std::vector<kv::SqlValue> row;
        for (int i = 0; i < static_cast<int>(columns.size()); ++i)
            row.push_back(ColumnValue(s.get(), i));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return false;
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

} // namespace

bool HostToAscii(std::string_view host, std::string& ascii) {
    bool plain = true;
    for (char c : host)
        if (static_cast<unsigned char>(c) >= 0x80) plain = false;
    if (plain) {
        ascii.assign(host);
        return true;
    }
    // A domain cookie's leading dot is no label of the name: converted without it, and put back.
    const bool dot = !host.empty() && host[0] == '.';
    std::wstring wide = kv::Utf8ToWide(host.substr(dot ? 1 : 0));
    wchar_t out[256];
    int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out, 256);
    if (n <= 0) return false;
    ascii = (dot ? "." : "") + kv::WideToUtf8(std::wstring_view(out, static_cast<std::size_t>(n)));
    return true;
}

std::vector<CookieDatabase> FindCookieDatabases(const std::vector<kv::BrowserStore>& stores) {
    std::vector<CookieDatabase> found;
    std::set<std::wstring> seen;
    auto add = [&](const std::wstring& browser, const std::wstring& path) {
        if (FileExists(path) && seen.insert(kv::FoldCase(path)).second) found.push_back({browser, path});
    };
    auto subFolders = [](const std::wstring& dir) {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW d;
        UniqueFind find(FindFirstFileExW(LongPath(dir + L"\\*").c_str(), FindExInfoBasic, &d,
                                         FindExSearchLimitToDirectories, nullptr, 0));
        if (!find) return out;
        do {
            if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || wcscmp(d.cFileName, L".") == 0 ||
                wcscmp(d.cFileName, L"..") == 0)
                continue;
            out.push_back(dir + L"\\" + d.cFileName);
        } while (FindNextFileW(find.Get(), &d));
        return out;
    };
    for (auto& store : stores) {
        std::wstring root = ExpandEnv(store.folder);
        while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/'))
            root.pop_back();
        if (root.find(L'%') != std::wstring::npos) continue;
        if (store.family == kv::BrowserStore::Chromium) {
            // Profiles are "Default", "Profile N", "Guest Profile" and others; a browser such as Opera
            // keeps its one profile in the folder itself.
            std::vector<std::wstring> profiles{root};
            for (auto& p : subFolders(root))
                profiles.push_back(p);
            for (auto& p : profiles) {
                add(store.browser, p + L"\\Network\\Cookies");
                add(store.browser, p + L"\\Cookies");
            }
        } else {
            std::string ini;
            if (ReadWholeFile(root + L"\\profiles.ini", ini, 1 << 20))
                for (auto& [path, relative] : kv::ParseProfilesIni(ini))
                    add(store.browser, (relative ? root + L"\\" + path : path) + L"\\cookies.sqlite");
            for (auto& p : subFolders(root + L"\\Profiles"))
                add(store.browser, p + L"\\cookies.sqlite");
        }
    }
    return found;
}

void DiscardStaleCookieCopies() {
    const std::wstring temp = TempFolder();
    if (temp.empty()) return;
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(temp + kCopyPrefix + L"*").c_str(), FindExInfoBasic, &d,
                                     FindExSearchLimitToDirectories, nullptr, 0));
    if (!find) return;
    std::vector<std::wstring> stale;
    do {
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        // Named after the process that made it: one whose process still runs is in use.
        unsigned long pid = wcstoul(d.cFileName + wcslen(kCopyPrefix), nullptr, 10);
        UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
        if (pid != 0 && process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT) continue;
        stale.push_back(temp + d.cFileName);
    } while (FindNextFileW(find.Get(), &d));
    find.Reset();
    for (auto& dir : stale)
        DeleteCopyFolder(dir);
}

bool ReadCookieHosts(const CookieDatabase& db, const std::function<void(std::string_view)>& onHost,
                     std::wstring& reason) {
    const std::wstring who = db.browser + L"'s cookie store";
    PrivateFolder folder;
    if (folder.Path().empty()) {
        reason = L"no temporary folder for a private copy of " + who + L": " + ErrorText(GetLastError());
        return false;
    }
    const std::wstring copy = folder.Path() + L"\\cookies.db";
    for (const wchar_t* suffix : {L"", L"-wal", L"-journal"}) {
        DWORD code = 0;
        switch (CopyOut(db.path + suffix, copy + suffix, code)) {
        case CopyResult::Copied:
            break;
        case CopyResult::Missing:
            if (*suffix == 0) {
                reason = who + L" is gone";
                return false;
            }
            break;
        case CopyResult::InUse:
            reason = who + L" is " + kInUse;
            return false;
        case CopyResult::Failed:
            reason = who + L" cannot be read: " + ErrorText(code);
            return false;
        }
    }
    sqlite3* raw = nullptr;
    // Read-write on the copy, so that SQLite can take in what its -wal or -journal holds.
    int rc = sqlite3_open_v2(kv::WideToUtf8(copy).c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    Db handle(raw);
    if (rc != SQLITE_OK) {
        reason = who + L" cannot be read: " + SqliteText(raw, rc);
        return false;
    }
    CookieTable table;
    std::wstring why;
    if (!FindCookieTable(raw, table, rc, why)) {
        reason = who + L" cannot be read: " + why;
        return false;
    }
    Stmt s = Prepare(raw, "SELECT " + Quoted(table.hostColumn) + " FROM " + Quoted(table.table), rc);
    if (rc != SQLITE_OK) {
        reason = who + L" cannot be read: " + SqliteText(raw, rc);
        return false;
    }
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
        if (p) onHost(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0))));
    }
    if (rc != SQLITE_DONE) {
        reason = who + L" cannot be read: " + SqliteText(raw, rc);
        return false;
    }
    return true;
}

bool CaptureCookieRows(const std::wstring& store, const std::wstring& host, kv::CookieRows& rows,
                       std::wstring& error) {
    Db db;
    CookieTable t;
    if (!OpenLive(store, db, t, error)) return false;
    int rc;
    if (!Exec(db.get(), "BEGIN", rc) ||
        !ReadRows(db.get(), t.table, t.hostColumn, t.columns, kv::WideToUtf8(host), rows.rows, rc)) {
        error = StoreName(store) + (IsBusy(rc) ? std::wstring(L" is ") + kInUse
                                               : L" cannot be read: " + SqliteText(db.get(), rc));
        return false;
    }
    Exec(db.get(), "COMMIT", rc);
    if (rows.rows.empty()) {
        error = StoreName(store) + L" holds no cookies of " + host + L" any more";
        return false;
    }
    rows.table = t.table;
    rows.hostColumn = t.hostColumn;
    rows.columns = t.columns;
    return true;
}

bool DeleteCookieRows(const std::wstring& store, const std::wstring& host, const kv::CookieRows& rows,
                      std::wstring& error) {
    Db db;
    CookieTable t;
    if (!OpenLive(store, db, t, error)) return false;
    if (t.table != rows.table) {
        error = StoreName(store) + L" no longer holds the table " + kv::Utf8ToWide(rows.table);
        return false;
    }
    if (!BeginWrite(db.get(), store, error)) return false;
    const std::string h = kv::WideToUtf8(host);
    std::vector<std::vector<kv::SqlValue>> now;
    int rc;
    auto fail = [&](const std::wstring& why) {
        Exec(db.get(), "ROLLBACK", rc);
        error = why;
        return false;
    };
    if (!ReadRows(db.get(), rows.table, rows.hostColumn, rows.columns, h, now, rc))
        return fail(StoreName(store) + L" cannot be read: " + SqliteText(db.get(), rc));
    // The session holds the rows as they were: changed ones are left with the browser.
    if (!SameRows(now, rows.rows))
        return fail(L"The cookies of " + host + L" in \"" + store +
                    L"\" changed after they were quarantined; they are left in place");
    Stmt del = Prepare(
        db.get(), "DELETE FROM " + Quoted(rows.table) + " WHERE " + Quoted(rows.hostColumn) + " = ?1", rc);
    if (rc != SQLITE_OK) return fail(StoreName(store) + L" cannot be changed: " + SqliteText(db.get(), rc));
    sqlite3_bind_text64(del.get(), 1, h.data(), h.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    rc = sqlite3_step(del.get());
    if (rc != SQLITE_DONE || sqlite3_changes(db.get()) != static_cast<int>(rows.rows.size()))
        return fail(StoreName(store) + L" cannot be changed: " + SqliteText(db.get(), rc));
    del.reset();
    if (!Exec(db.get(), "COMMIT", rc))
        return fail(StoreName(store) + (IsBusy(rc) ? std::wstring(L" is ") + kInUse
                                                   : L" cannot be changed: " + SqliteText(db.get(), rc)));
    return true;
}

RowsRestore RestoreCookieRows(const std::wstring& store, const std::wstring& host, const kv::CookieRows& rows,
                              std::wstring& error) {
    Db db;
    CookieTable t;
    if (!OpenLive(store, db, t, error)) return RowsRestore::Failed;
    // The rows go back only into the table they came from, with every column they had.
    if (t.table != rows.table) {
        error = StoreName(store) + L" holds no table " + kv::Utf8ToWide(rows.table) + L"; the cookies of " +
                host + L" stay in the quarantine";
        return RowsRestore::Failed;
    }
    for (auto& c : rows.columns)
        if (std::find(t.columns.begin(), t.columns.end(), c) == t.columns.end()) {
            error = StoreName(store) + L" no longer has the column " + kv::Utf8ToWide(c) +
                    L"; the cookies of " + host + L" stay in the quarantine";
            return RowsRestore::Failed;
        }
    if (!BeginWrite(db.get(), store, error)) return RowsRestore::Failed;
    int rc;
    std::string params, same;
    for (std::size_t i = 0; i < rows.columns.size(); ++i) {
        params += (i ? ", ?" : "?") + std::to_string(i + 1);
        same += (i ? " AND " : "") + Quoted(rows.columns[i]) + " IS ?" + std::to_string(i + 1);
    }
    Stmt insert = Prepare(db.get(),
                          "INSERT INTO " + Quoted(rows.table) + " (" + SelectColumns(rows.columns) +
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
        return give(RowsRestore::Failed,
                    StoreName(store) + L" cannot be changed: " + SqliteText(db.get(), rc));
    std::size_t inserted = 0;
    for (auto& row : rows.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            Bind(insert.get(), static_cast<int>(i + 1), row[i]);
            Bind(find.get(), static_cast<int>(i + 1), row[i]);
        }
        rc = sqlite3_step(insert.get());
        sqlite3_reset(insert.get());
        if (rc == SQLITE_DONE) {
            ++inserted;
            continue;
        }
        if ((rc & 0xFF) != SQLITE_CONSTRAINT)
            return give(RowsRestore::Failed,
                        StoreName(store) + L" cannot be changed: " + SqliteText(db.get(), rc));
        // Left by a removal killed after the session was written, or put back already: the same row is
        // there. Anything else holding its key is the browser's newer cookie, never overwritten.
        int found = sqlite3_step(find.get());
        sqlite3_reset(find.get());
        if (found != SQLITE_ROW)
            return give(RowsRestore::Conflict, L"A different cookie of " + host + L" is in the way in \"" +
                                                   store + L"\"; nothing of it is restored");
    }
    insert.reset();
    find.reset();
    if (!Exec(db.get(), "COMMIT", rc))
        return give(RowsRestore::Failed,
                    StoreName(store) + (IsBusy(rc) ? std::wstring(L" is ") + kInUse
                                                   : L" cannot be changed: " + SqliteText(db.get(), rc)));
    return inserted > 0 ? RowsRestore::Restored : RowsRestore::AlreadyThere;
}

} // namespace kvw
