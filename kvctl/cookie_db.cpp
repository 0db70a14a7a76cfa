// The browsers' cookie databases, read and changed only through SQLite: finding them, and reading their
// hosts from a private copy.
#include "kvctl/cookie_db.h"

#include "kvctl/browser_extensions.h"
#include "kvctl/cookie_sqlite.h"
#include "kvctl/platform.h"

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

namespace kvw {
using namespace cookiedb;

namespace {

// --- Private copies for scanning -------------------------------------------------------------------------

// Copies a file that may be open in a browser: shared access for every kind, read through.
enum class CopyResult { Copied, Missing, InUse, Failed };
// Sorts each failure for the caller. At the source, a missing file or path is Missing, and a
// sharing or lock violation is InUse. Any other error, and any failure at the destination, is
// Failed. The destination is made with CREATE_NEW and no sharing, so a file already at that path
// fails the copy instead of being overwritten. `error` is set only on results other than Copied.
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
    // Reads 1 << 20 = 1,048,576 bytes at a time until ReadFile returns zero bytes. A lock
    // violation in the middle of the read is still reported as InUse, and a short write (put !=
    // got) is Failed.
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

// GetTempPathW returns the size it needs when the buffer is too small, so n >= size means the path
// was cut short. Both that and an error give an empty string, which every caller here treats as
// having no temporary folder. Callers append a name directly to the result.
std::wstring TempFolder() {
    std::wstring temp(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (n == 0 || n >= temp.size()) return {};
    temp.resize(n);
    return WithBackslash(temp);
}

// Shared by PrivateFolder's names and DiscardStaleCookieCopies' search pattern. The latter reads
// the process id that follows it, so both must agree on this text.
constexpr const wchar_t* kCopyPrefix = L"kvctl-cookies-";

// Deletes a private folder's files (only files: the copies and what SQLite made beside them) and the
// folder. Never goes through a link: a folder that is one is left alone.
void DeleteCopyFolder(const std::wstring& dir) {
    // If OpenExact refuses the folder, nothing is deleted. The handle and the search are both
    // closed before RemoveDirectoryW, so no handle of this process still refers to the folder at
    // removal.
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
            // Subfolders, reparse points, "." and ".." are skipped. If anything but plain files is
            // inside, RemoveDirectoryW fails and the folder stays.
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
    // The name is the prefix, the process id and a per-process counter, such as
    // "kvctl-cookies-4312-7". The atomic counter keeps concurrent scans in one process apart, and
    // the pid lets a later run tell whether the owner is still alive. On any failure path_ stays
    // empty.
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
    // Copying is deleted so that only one object ever deletes the folder in its destructor.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        if (!path_.empty()) DeleteCopyFolder(path_);
    }
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// A directory at the path counts as absent, and so does any error from GetFileAttributesW.
bool FileExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(LongPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
} // namespace

// Pure ASCII is passed through unchanged. Otherwise the UTF-8 host is converted with IdnToAscii
// and no flags. For ".bücher.example", the dot is set aside, "bücher.example" is converted, and
// the dot is prepended again. Returns false when the conversion fails or does not fit in 256 wide
// characters.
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

// Chromium profiles are tried at both Network\Cookies and the profile's own Cookies, and other
// families at cookies.sqlite. Only existing files are kept. Paths are de-duplicated by case-folded
// text, so a file reached through two stores is listed once, under the first browser.
std::vector<CookieDatabase> FindCookieDatabases(const std::vector<kv::BrowserStore>& stores) {
    std::vector<CookieDatabase> found;
    std::set<std::wstring> seen;
    auto add = [&](const std::wstring& browser, const std::wstring& path) {
        if (FileExists(path) && seen.insert(kv::FoldCase(path)).second) found.push_back({browser, path});
    };
    // The browsers' profile folders, as the extension step finds them.
    for (auto& p : BrowserProfileFolders(stores)) {
        if (p.family == kv::BrowserStore::Chromium) {
            add(p.browser, p.path + L"\\Network\\Cookies");
            add(p.browser, p.path + L"\\Cookies");
        } else {
            add(p.browser, p.path + L"\\cookies.sqlite");
        }
    }
    return found;
}

// Removes private folders left by runs that ended before their destructors ran. A folder is kept
// only while the process named in it is still running. A pid of 0, a process that cannot be
// opened, or one that has exited all send the folder to deletion.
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
        // A zero-length wait returning WAIT_TIMEOUT means the process object is not signalled, so
        // that process still runs.
        if (pid != 0 && process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT) continue;
        stale.push_back(temp + d.cFileName);
    } while (FindNextFileW(find.Get(), &d));
    // The search handle is closed before any folder found by it is deleted.
    find.Reset();
    for (auto& dir : stale)
        DeleteCopyFolder(dir);
}

// Copies the store and its -wal and -journal files under one name in a fresh private folder. It
// then opens the copy, finds the cookie table and passes each non-NULL host to onHost as raw UTF-8
// bytes. Locals are destroyed in reverse order (s, then handle, then folder), so SQLite has closed
// the copy before the folder is deleted. On a step error, onHost may already have seen some hosts
// before false is returned.
bool ReadCookieHosts(const CookieDatabase& db, const std::function<void(std::string_view)>& onHost,
                     std::wstring& reason) {
    const std::wstring who = db.browser + L"'s cookie store";
    PrivateFolder folder;
    if (folder.Path().empty()) {
        reason = L"no temporary folder for a private copy of " + who + L": " + ErrorText(GetLastError());
        return false;
    }
    const std::wstring copy = folder.Path() + L"\\cookies.db";
    // A missing -wal or -journal is normal and skipped; only a missing main file ends the read.
    // The empty suffix comes first, so a vanished store is reported before its companions are
    // looked at.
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
    // The handle is owned even when the open fails, since it still has to be closed; raw also
    // supplies the message for SqliteText.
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
        // The length comes from sqlite3_column_bytes, so a host containing NUL bytes is passed
        // whole.
        if (p) onHost(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0))));
    }
    if (rc != SQLITE_DONE) {
        reason = who + L" cannot be read: " + SqliteText(raw, rc);
        return false;
    }
    return true;
}

} // namespace kvw
