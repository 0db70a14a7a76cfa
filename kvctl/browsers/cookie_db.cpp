// The browsers' cookie databases, read and changed only through SQLite: finding them, and reading their
// hosts from a snapshot.
#include "kvctl/browsers/cookie_db.h"
#include "kvctl/platform/words.h"

#include "kvctl/browsers/browser_db.h"
#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/browsers/cookie_sqlite.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace kvw {
using namespace cookiedb;

namespace {

bool FileExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(LongPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// --- The guarded file layer for live stores ----------------------------------------------------------------
//
// SQLite opens the files beside a store by name when it comes to them (the journal at the first write, the
// write-ahead log, the shared memory of a WAL store) and deletes the journal by name. Every such file is
// checked here first, from a handle to the file itself, and deleted only through that handle: a link put
// there never leads a write or a deletion elsewhere. SQLite keeps what it opened open without sharing
// deletion, so a checked name cannot be swapped while SQLite uses it.

thread_local std::wstring t_refusal;

constexpr const char* kGuardVfsName = "kvctl-guarded";

sqlite3_vfs* RealVfs(sqlite3_vfs* guard) {
    return static_cast<sqlite3_vfs*>(guard->pAppData);
}

struct GuardedFile {
    sqlite3_file base;
    sqlite3_file* real;
    const char* dbName; // the main database's name (SQLite keeps it while the file is open)
    bool shmChecked;
};

sqlite3_file* Real(sqlite3_file* f) {
    return reinterpret_cast<GuardedFile*>(f)->real;
}

// Opens a store file itself with the given access and checks it from the handle: Missing when nothing
// opens at that name, Refused (with the reason) when what is there is a link of any kind or no file.
StoreFile OpenStoreFile(const std::wstring& path, DWORD access, UniqueFile& f, std::wstring& why) {
    {
        UniqueFile probe(CreateFileW(LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr));
        if (!probe) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return StoreFile::Missing;
            why = Say("CannotOpen", {path, ErrorText(code)});
            return StoreFile::Refused;
        }
    }
    if (!OpenExact(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, why))
        return StoreFile::Refused;
    HandleFacts info;
    if (!ReadHandleFacts(f.Get(), info)) {
        why = Say("CannotReadAttributes", {path, ErrorText(GetLastError())});
        return StoreFile::Refused;
    }
    if (info.IsFolder()) {
        why = Say("IsFolder", {path});
        return StoreFile::Refused;
    }
    if (info.links != 1) {
        why = Say("IsHardLink", {path});
        return StoreFile::Refused;
    }
    return StoreFile::Fine;
}

// Checks the file at the name SQLite is about to open; where it may create it, a missing file is created
// here first (never through a link left dangling there), and checked as well.
bool GuardName(const char* name, bool create) {
    const std::wstring path = kv::Utf8ToWide(name);
    std::wstring why;
    UniqueFile f;
    switch (OpenStoreFile(path, FILE_READ_ATTRIBUTES, f, why)) {
    case StoreFile::Fine:
        return true;
    case StoreFile::Refused:
        t_refusal = why;
        return false;
    case StoreFile::Missing:
        break;
    }
    if (!create) return true; // SQLite finds nothing there either
    UniqueFile made(CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const DWORD code = made ? ERROR_SUCCESS : GetLastError();
    made.Reset();
    if (code != ERROR_SUCCESS && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
        return true; // SQLite meets the same failure and names it
    switch (OpenStoreFile(path, FILE_READ_ATTRIBUTES, f, why)) {
    case StoreFile::Fine:
        return true;
    case StoreFile::Refused:
        t_refusal = why;
        return false;
    case StoreFile::Missing: // a name that is taken but opens nothing: a link that leads nowhere
        t_refusal = Say("LinkLeadsNowhere", {path});
        return false;
    }
    return false;
}

int GClose(sqlite3_file* f) {
    return Real(f)->pMethods->xClose(Real(f));
}
int GRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
    return Real(f)->pMethods->xRead(Real(f), p, n, at);
}
int GWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    return Real(f)->pMethods->xWrite(Real(f), p, n, at);
}
int GTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int GSync(sqlite3_file* f, int flags) {
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int GFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int GLock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xLock(Real(f), level);
}
int GUnlock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xUnlock(Real(f), level);
}
int GCheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int GFileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int GSectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int GDeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int GShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    auto* g = reinterpret_cast<GuardedFile*>(f);
    // SQLite opens the shared memory file itself, beside the store, at the first mapping.
    if (!g->shmChecked && g->dbName) {
        if (!GuardName((std::string(g->dbName) + "-shm").c_str(), true)) return SQLITE_IOERR_SHMOPEN;
        g->shmChecked = true;
    }
    return g->real->pMethods->xShmMap(g->real, page, size, extend, out);
}
int GShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void GShmBarrier(sqlite3_file* f) {
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int GShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int GFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    return Real(f)->pMethods->xFetch(Real(f), at, n, out);
}
int GUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
    return Real(f)->pMethods->xUnfetch(Real(f), at, p);
}

const sqlite3_io_methods kGuardedMethods = {
    3,
    GClose,
    GRead,
    GWrite,
    GTruncate,
    GSync,
    GFileSize,
    GLock,
    GUnlock,
    GCheckReservedLock,
    GFileControl,
    GSectorSize,
    GDeviceCharacteristics,
    GShmMap,
    GShmLock,
    GShmBarrier,
    GShmUnmap,
    GFetch,
    GUnfetch,
};

int GOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* g = reinterpret_cast<GuardedFile*>(f);
    g->base.pMethods = nullptr;
    g->real = reinterpret_cast<sqlite3_file*>(g + 1);
    g->dbName = (flags & SQLITE_OPEN_MAIN_DB) ? name : nullptr;
    g->shmChecked = false;
    // Files without a name are SQLite's own temporaries, deleted when closed.
    if (name && !GuardName(name, (flags & SQLITE_OPEN_CREATE) != 0)) return SQLITE_CANTOPEN;
    int rc = RealVfs(vfs)->xOpen(RealVfs(vfs), name, g->real, flags, outFlags);
    if (g->real->pMethods) g->base.pMethods = &kGuardedMethods;
    return rc;
}

int GDelete(sqlite3_vfs*, const char* name, int) {
    std::wstring why;
    UniqueFile f;
    switch (OpenStoreFile(kv::Utf8ToWide(name), DELETE | FILE_READ_ATTRIBUTES, f, why)) {
    case StoreFile::Missing:
        return SQLITE_IOERR_DELETE_NOENT;
    case StoreFile::Refused:
        t_refusal = why;
        return SQLITE_IOERR_DELETE;
    case StoreFile::Fine:
        break;
    }
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(f.Get(), FileDispositionInfo, &dispose, sizeof dispose)
               ? SQLITE_OK
               : SQLITE_IOERR_DELETE;
}

sqlite3_vfs* GuardedVfs() {
    static sqlite3_vfs vfs = [] {
        sqlite3_initialize();
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        sqlite3_vfs v = *real;
        v.iVersion = std::min(real->iVersion, 2); // no xNextSystemCall chain of its own
        v.szOsFile = static_cast<int>(sizeof(GuardedFile)) + real->szOsFile;
        v.zName = kGuardVfsName;
        v.pAppData = real;
        v.xOpen = GOpen;
        v.xDelete = GDelete;
        v.pNext = nullptr;
        return v;
    }();
    static const int registered = sqlite3_vfs_register(&vfs, 0);
    (void)registered;
    return &vfs;
}

} // namespace

bool cookiedb::Harden(sqlite3* db, int& rc) {
    int ignored = 0;
    for (auto [option, value] : {std::pair{SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                                 {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
                                 {SQLITE_DBCONFIG_ENABLE_FKEY, 0},
                                 {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                 {SQLITE_DBCONFIG_DEFENSIVE, 1}})
        if ((rc = sqlite3_db_config(db, option, value, &ignored)) != SQLITE_OK) return false;
    return true;
}

StoreFile cookiedb::CheckStoreFile(const std::wstring& path, std::wstring& why) {
    UniqueFile f;
    return OpenStoreFile(path, FILE_READ_ATTRIBUTES, f, why);
}

bool cookiedb::OpenGuarded(const std::wstring& path, Db& db, int& rc, std::wstring& refused) {
    t_refusal.clear();
    sqlite3* raw = nullptr;
    rc = sqlite3_open_v2(kv::WideToUtf8(path).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE,
                         GuardedVfs()->zName);
    db.reset(raw);
    if (rc == SQLITE_OK) Harden(raw, rc);
    refused = TakeRefusal();
    return rc == SQLITE_OK;
}

std::wstring cookiedb::TakeRefusal() {
    return std::exchange(t_refusal, std::wstring());
}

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
    ascii = kv::WideToUtf8(std::wstring_view(out, static_cast<std::size_t>(n)));
    if (dot) ascii.insert(ascii.begin(), '.');
    return true;
}

std::vector<CookieDatabase> FindCookieDatabases(const std::vector<kv::BrowserStore>& stores) {
    std::vector<CookieDatabase> found;
    std::set<std::wstring> seen;
    // The browsers' profile folders, as the extension step finds them.
    for (auto& p : BrowserProfileFolders(stores))
        for (auto& db : CookieDatabasesOf(p))
            if (seen.insert(kv::FoldCase(db.path)).second) found.push_back(std::move(db));
    return found;
}

std::vector<CookieDatabase> CookieDatabasesOf(const BrowserProfile& p) {
    std::vector<CookieDatabase> found;
    auto add = [&](const std::wstring& path) {
        if (FileExists(path)) found.push_back({p.browser, path, p.family, p.path});
    };
    if (p.family == kv::BrowserStore::Chromium) {
        add(p.path + L"\\Network\\Cookies");
        add(p.path + L"\\Cookies");
    } else if (!p.named || OwnOrdinaryObject(p.path + L"\\cookies.sqlite", false)) {
        // A profile that profiles.ini places elsewhere is the user's to name: its store is taken only when it
        // is an ordinary file of the user's.
        add(p.path + L"\\cookies.sqlite");
    }
    return found;
}

std::wstring CookieStoreWords(const CookieDatabase& db) {
    return db.browser.empty() ? Say("CookieStore") : Say("BrowserCookieStore", {db.browser});
}

bool ReadCookieHosts(const CookieDatabase& db, const std::function<void()>& begin,
                     const std::function<void(std::string_view, bool)>& onHost, std::wstring& reason) {
    const std::wstring who = CookieStoreWords(db);
    const DbRead read = ReadBrowserDatabase(
        db.path, who,
        [&](sqlite3* raw, std::wstring& why) {
            begin();
            int rc = SQLITE_OK;
            CookieTable table;
            if (!FindCookieTable(raw, table, rc, why)) return false;
            Stmt s = Prepare(raw, "SELECT " + Quoted(table.hostColumn) + " FROM " + Quoted(table.table), rc);
            if (rc != SQLITE_OK) {
                why = SqliteText(raw, rc);
                return false;
            }
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
                const int type = sqlite3_column_type(s.get(), 0);
                if (type == SQLITE_NULL) continue; // no host at all: no cookie of anyone's
                auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
                onHost(
                    std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0))),
                    type == SQLITE_TEXT);
            }
            if (rc == SQLITE_DONE) return true;
            why = SqliteText(raw, rc);
            return false;
        },
        reason);
    if (read == DbRead::Missing) reason = Say("IsGone", {who});
    return read == DbRead::Ok;
}

} // namespace kvw
