/*
 * Quarantines files, folders and registry objects into session files in a "Quarantine" folder
 * beside the program, and restores them from those files. Capture builds a pre-order list of
 * CapturedObject (a folder or key before what it holds). AppendEntry copies that list into a
 * session as one entry, reads it back from disk, and only then advances the header's committed
 * length. DeleteCaptured removes the live objects in reverse order, leaving in place any that
 * changed since capture. RestoreSessionFile writes each object back, sending files through
 * temporaries named by marker files, and then deletes or trims the session. Sessions start as
 * drafts made by CreateSessionDraft and get their numbered name from PublishSession.
 */
#include "kvctl/quarantine_store.h"

#include "kvctl/platform.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace kvw {
namespace {

// One read or write is at most 1 MiB, because ReadFile and WriteFile take a DWORD count; the copy
// buffers of AppendEntry, SameFileContent and PutFile also have this size.
constexpr std::size_t kChunk = 1 << 20;

// Joins the two 32-bit halves of a FILETIME (100 ns ticks) into one number so times can be stored,
// compared and subtracted; ToFt splits it back, low half first.
std::uint64_t ToU64(const FILETIME& ft) {
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
FILETIME ToFt(std::uint64_t v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Writes in chunks so that sizes above 4 GiB still fit DWORD counts; a short write (done below n)
// counts as failure and is not retried.
bool WriteAll(HANDLE f, const void* data, std::size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = static_cast<DWORD>(std::min(size, kChunk)), done = 0;
        if (!WriteFile(f, p, n, &done, nullptr) || done != n) return false;
        p += n;
        size -= n;
    }
    return true;
}

// Seeks, then reads until size bytes have arrived, with partial reads moving on; a read of zero
// bytes means the end of the file came first, which fails rather than returning a short buffer. It
// moves the handle's file pointer, so sequential reads or writes afterwards continue from where it
// stopped.
bool ReadAt(HANDLE f, std::uint64_t offset, void* buffer, std::size_t size) {
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(f, pos, nullptr, FILE_BEGIN)) return false;
    auto p = static_cast<char*>(buffer);
    while (size > 0) {
        DWORD n = static_cast<DWORD>(std::min(size, kChunk)), got = 0;
        if (!ReadFile(f, p, n, &got, nullptr) || got == 0) return false;
        p += got;
        size -= got;
    }
    return true;
}

// Places the file pointer for the next WriteAll, or for SetEndOfFile, which cuts the file at that
// point.
bool SeekTo(HANDLE f, std::uint64_t offset) {
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(f, pos, nullptr, FILE_BEGIN) != 0;
}

// Lets the session parser read a session through an open handle; it does not own the handle, so
// the caller's UniqueFile must outlive it.
class FileSource : public kv::SessionSource {
public:
    explicit FileSource(HANDLE f) : f_(f) {}
    // A failed size query reports 0, so the parser sees an empty file.
    std::uint64_t Size() override {
        LARGE_INTEGER s;
        return GetFileSizeEx(f_, &s) ? static_cast<std::uint64_t>(s.QuadPart) : 0;
    }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        return kvw::ReadAt(f_, offset, buffer, size);
    }

private:
    HANDLE f_;
};

// The registry functions return their status; the file functions leave it in GetLastError: callers pass
// the code they have.
std::wstring Describe(const wchar_t* what, const std::wstring& path, DWORD code = GetLastError()) {
    // The default code is read when Describe is called, so a caller relying on it must call
    // Describe before any other system call changes the last error.
    return std::wstring(what) + L" \"" + path + L"\" (" + ErrorText(code) + L")";
}

// SplitRegPath resolves the root and sub key; a path it cannot split gives ERROR_INVALID_NAME.
// With create, RegCreateKeyExW opens an existing key or makes it along with any missing keys above
// it.
LONG OpenKey(const std::wstring& full, REGSAM access, UniqueKey& key, bool create = false) {
    HKEY root;
    std::wstring sub, rootName;
    if (!SplitRegPath(full, root, sub, rootName)) return ERROR_INVALID_NAME;
    if (create) return RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, access, nullptr, key.Put(), nullptr);
    return RegOpenKeyExW(root, sub.c_str(), 0, access, key.Put());
}

// First asks for the size, then reads into a buffer of that size; if the value grew in between,
// the read returns ERROR_MORE_DATA and the pair is tried again, up to four times, after which
// ERROR_MORE_DATA is returned. The read may report fewer bytes than asked for, so data is trimmed
// to that count.
LONG ReadValue(HKEY key, const std::wstring& name, DWORD& type, std::string& data) {
    LONG r = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 4 && r == ERROR_MORE_DATA; ++attempt) {
        DWORD size = 0;
        r = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (r != ERROR_SUCCESS) return r;
        data.assign(size, '\0');
        r = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (r == ERROR_SUCCESS) data.resize(size);
    }
    return r;
}

// Pre-order capture of a registry key: the key, its values, then its sub keys.
bool CaptureKey(const std::wstring& full, std::vector<CapturedObject>& out, std::wstring& error,
                int depth = 0) {
    UniqueKey key;
    // Depth counts the levels below the first key captured; past 64 the capture fails instead of
    // recursing further.
    if (depth > 64) {
        error = L"The registry key \"" + full + L"\" is nested too deeply";
        return false;
    }
    if (LONG r = OpenKey(full, KEY_READ, key); r != ERROR_SUCCESS) {
        error = Describe(L"Cannot open the registry key", full, static_cast<DWORD>(r));
        return false;
    }
    // The key's own record comes first and carries no data, so DeleteCaptured, walking backwards,
    // reaches it only after its values and sub keys.
    CapturedObject k;
    k.meta.type = kv::ObjectType::RegKey;
    k.meta.path = full;
    out.push_back(std::move(k));
    for (DWORD i = 0;; ++i) {
        // 16384 characters hold the longest registry value name plus its terminator; len is reset
        // each round because the call overwrites it with the length of the name, terminator
        // excluded.
        std::wstring name(16384, L'\0');
        DWORD len = static_cast<DWORD>(name.size());
        LONG r = RegEnumValueW(key.Get(), i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) {
            error = Describe(L"Cannot list the values of", full, static_cast<DWORD>(r));
            return false;
        }
        name.resize(len);
        CapturedObject v;
        v.meta.type = kv::ObjectType::RegValue;
        v.meta.path = full;
        v.meta.valueName = name;
        DWORD type = 0;
        if (LONG rv = ReadValue(key.Get(), name, type, v.data); rv != ERROR_SUCCESS) {
            error = Describe(L"Cannot read a value of", full, static_cast<DWORD>(rv));
            return false;
        }
        v.meta.regType = type;
        out.push_back(std::move(v));
    }
    // Every sub key name is listed before any recursion starts; a sub key name has at most 255
    // characters, which the 256-character buffer holds along with its terminator.
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        LONG r = RegEnumKeyExW(key.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) {
            error = Describe(L"Cannot list the sub keys of", full, static_cast<DWORD>(r));
            return false;
        }
        subkeys.emplace_back(name, len);
    }
    for (auto& s : subkeys)
        if (!CaptureKey(full + L"\\" + s, out, error, depth + 1)) return false;
    return true;
}

// One file or folder object, described by its attributes and times.
// What is decided about an object is read from a handle to the object itself (a listing's attributes do
// not show a link to a file here): a link is never captured, or its removal would delete what it points
// to and its restore would write a copy in its place.
bool CaptureOne(const std::wstring& path, std::vector<CapturedObject>& out, std::wstring& error) {
    // Opened for attributes only and with every kind of sharing, so files that other programs hold
    // open can still be captured.
    UniqueFile f;
    if (!OpenExact(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f,
                   error))
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f.Get(), &info)) {
        error = Describe(L"Cannot read the attributes of", path);
        return false;
    }
    bool isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CapturedObject o;
    o.meta.type = isDir ? kv::ObjectType::Directory : kv::ObjectType::File;
    o.meta.path = path;
    o.meta.attributes = info.dwFileAttributes;
    o.meta.created = ToU64(info.ftCreationTime);
    o.meta.accessed = ToU64(info.ftLastAccessTime);
    o.meta.written = ToU64(info.ftLastWriteTime);
    // Folders keep the default contentSize; a file's size here is what AppendEntry must copy
    // exactly and what DeleteExact compares later.
    if (!isDir) o.meta.contentSize = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.push_back(std::move(o));
    return true;
}

// A file, or a folder with everything in it in pre-order (a folder before its contents). Iterative, so
// that no depth of folders can exhaust the stack.
bool CaptureFileSystem(const std::wstring& path, bool folder, std::vector<CapturedObject>& out,
                       std::wstring& error) {
    // Paths still to visit; popping from the back walks depth first and records each folder before
    // its contents.
    std::vector<std::wstring> pending{path};
    while (!pending.empty()) {
        std::wstring current = std::move(pending.back());
        pending.pop_back();
        if (!CaptureOne(current, out, error)) {
            // A failure below the starting folder is prefixed with that folder's path, because
            // nothing of it is removed then.
            if (current != path) error = L"The folder \"" + path + L"\" is left in place: " + error;
            return false;
        }
        // Only the starting path is checked against the kind asked for: Folder expects a folder,
        // and File, Cookie and Process expect a file.
        if (current == path && (out.back().meta.type == kv::ObjectType::Directory) != folder) {
            error = L"\"" + path + L"\" is " + (folder ? L"a file, not a folder" : L"a folder, not a file");
            return false;
        }
        if (out.back().meta.type != kv::ObjectType::Directory) continue;
        std::vector<std::wstring> children;
        WIN32_FIND_DATAW d;
        UniqueFind find(FindFirstFileExW(LongPath(current + L"\\*").c_str(), FindExInfoBasic, &d,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) {
            error = Describe(L"Cannot list the folder", current);
            return false;
        }
        do {
            // "." and ".." are skipped so the walk never revisits a folder or climbs to its
            // parent.
            if (wcscmp(d.cFileName, L".") != 0 && wcscmp(d.cFileName, L"..") != 0)
                children.push_back(current + L"\\" + d.cFileName);
        } while (FindNextFileW(find.Get(), &d));
        // Reversed onto the stack, so that the children come out in listing order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return true;
}

// Refuses drive roots and a fixed set of system and user folders. Trailing backslashes are trimmed
// down to three characters, so "C:\\\" becomes "C:\" and counts as a root. Each folder is compared
// whole and without regard to case, so only the folder itself matches, not paths inside it.
bool IsProtectedPath(const std::wstring& path) {
    std::wstring p = path;
    while (p.size() > 3 && p.back() == L'\\')
        p.pop_back();
    if (p.size() <= 3) return true; // a drive root
    for (const wchar_t* v :
         {L"%WINDIR%", L"%WINDIR%\\System32", L"%ProgramFiles%", L"%USERPROFILE%", L"%APPDATA%",
          L"%LOCALAPPDATA%", L"%ProgramFiles(x86)%", L"%SystemDrive%\\Users"}) {
        std::wstring e = ExpandEnv(v);
        // An expansion that still holds a '%' had no value and is skipped, so it cannot match
        // anything.
        if (e.find(L'%') == std::wstring::npos && kv::EqualNoCase(e, p)) return true;
    }
    return false;
}

} // namespace

std::wstring QuarantineFolderOf(const std::wstring& programFolder) {
    // Always ends in a backslash, so callers append file names directly.
    return WithBackslash(programFolder) + L"Quarantine\\";
}

bool EnsureQuarantineFolder(const std::wstring& programFolder) {
    if (programFolder.empty()) return false;
    std::wstring q = QuarantineFolderOf(programFolder);
    // Its result is not tested because an existing folder is fine; the attribute check that
    // follows decides, and it fails when a file has that name.
    CreateDirectoryW(LongPath(q).c_str(), nullptr);
    DWORD a = GetFileAttributesW(LongPath(q).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SessionIdFromPath(const std::wstring& path, std::int32_t& id) {
    return kv::ParseSessionFileName(FileNameOf(path), id);
}

// Matches "session-*.kvq" and keeps only plain files whose names parse to a number, sorted by id
// in ascending order; a missing folder gives an empty list.
std::vector<SessionFile> ListSessions(const std::wstring& programFolder) {
    std::vector<SessionFile> out;
    std::wstring q = QuarantineFolderOf(programFolder);
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(q + L"session-*.kvq").c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return out;
    do {
        SessionFile s;
        s.path = q + d.cFileName;
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && SessionIdFromPath(s.path, s.id))
            out.push_back(s);
    } while (FindNextFileW(find.Get(), &d));
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return out;
}

// Makes a uniquely named draft that holds only a header stamped with the current time. The name
// joins the process id, the tick count and a per-process counter; CREATE_NEW fails with
// ERROR_FILE_EXISTS on a clash, which is retried with the next counter value up to 100 times, and
// any other error ends at once.
bool CreateSessionDraft(const std::wstring& programFolder, std::wstring& path) {
    if (!EnsureQuarantineFolder(programFolder)) return false;
    static std::atomic<unsigned long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        swprintf(name, 64, L"~draft-%08lX-%08lX-%lu.kvq-new",
                 static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount()), ++counter);
        path = QuarantineFolderOf(programFolder) + name;
        UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        kv::SessionHeader h;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        h.created = ToU64(now);
        std::string bytes = kv::EncodeSessionHeader(h);
        bool ok = WriteAll(f.Get(), bytes.data(), bytes.size()) && FlushFileBuffers(f.Get());
        if (!ok) {
            // The handle was opened without sharing, so it is closed first or the delete would
            // fail; no draft is left without its header.
            f.Reset();
            DeleteFileW(LongPath(path).c_str());
        }
        return ok;
    }
    return false;
}

// Deletes "~draft-*.kvq-new" files whose last write is more than ageMs milliseconds old; the seal
// key's drafts ("~draft-key-...") match the same pattern.
void DiscardStaleDrafts(const std::wstring& programFolder, ULONGLONG ageMs) {
    const std::wstring folder = QuarantineFolderOf(programFolder);
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(folder + L"~draft-*.kvq-new").c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    do {
        // FILETIME ticks are 100 ns, so dividing by 10000 gives milliseconds: a draft written 5
        // minutes ago is 3,000,000,000 ticks, 300,000 ms. A write time later than now would wrap
        // the subtraction, so the comparison that follows skips such files.
        const ULONGLONG ageTicks = ToU64(now) - ToU64(d.ftLastWriteTime); // 100 ns units
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && ToU64(now) > ToU64(d.ftLastWriteTime) &&
            ageTicks / 10000 > ageMs)
            DeleteFileW(LongPath(folder + d.cFileName).c_str()); // fails, harmlessly, while one is open
    } while (FindNextFileW(find.Get(), &d));
}

// Collects every listed session number into used, asks NextSessionId for the next one and renames
// the draft to it; a zero from NextSessionId ends in failure. When the name is already taken, that
// number joins used and another is tried, up to 100 times; any other rename error fails at once
// and leaves the draft in place.
bool PublishSession(const std::wstring& programFolder, const std::wstring& draft, std::wstring& path) {
    std::vector<std::int32_t> used;
    for (auto& s : ListSessions(programFolder))
        used.push_back(s.id);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::int32_t next = kv::NextSessionId(used);
        if (next == 0) return false;
        path = QuarantineFolderOf(programFolder) + kv::SessionFileName(next);
        // Never replaces: another process may have taken the number meanwhile.
        if (MoveFileExW(LongPath(draft).c_str(), LongPath(path).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        DWORD e = GetLastError();
        if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return false;
        used.push_back(next);
    }
    return false;
}

bool ReadSession(const std::wstring& path, std::vector<kv::QuarantinedEntry>& entries, std::wstring& error) {
    // Shares reading and writing and parses the whole session into entries; no seal is checked
    // here, since CheckSessionSeal does that.
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) {
        error = Describe(L"Cannot open the session", path);
        return false;
    }
    FileSource src(f.Get());
    kv::SessionHeader h;
    std::string why;
    if (!kv::ParseSession(src, h, entries, why)) {
        error = L"The session \"" + path + L"\" is damaged: " + kv::Utf8ToWide(why);
        return false;
    }
    return true;
}

bool CaptureObjects(const std::wstring& kind, const std::wstring& path, std::vector<CapturedObject>& objects,
                    std::wstring& error) {
    // The kind decides the capture: File, Cookie, Process and Folder come from the file system,
    // RegKey as a whole key tree and RegValue as a single value; any other kind fails.
    objects.clear();
    if (kind == L"File" || kind == L"Cookie" || kind == L"Process" || kind == L"Folder") {
        // Locations of long paths come in "\\?\" form; the objects are kept in plain drive form.
        std::wstring plain;
        // A location that NormalizeDrivePath cannot turn into drive form, or that IsProtectedPath
        // refuses, is never captured.
        if (!kv::NormalizeDrivePath(path, plain) || IsProtectedPath(plain)) {
            error = L"\"" + path + L"\" is not a place the engine removes objects from";
            return false;
        }
        return CaptureFileSystem(plain, kind == L"Folder", objects, error);
    }
    if (kind == L"RegKey") {
        HKEY root;
        std::wstring sub, rootName;
        // A key directly under a root has no backslash in its sub path and is refused, so a whole
        // top-level key is never captured.
        if (!SplitRegPath(path, root, sub, rootName) || sub.find(L'\\') == std::wstring::npos) {
            error = L"\"" + path + L"\" is not a registry key the engine removes";
            return false;
        }
        return CaptureKey(rootName + L"\\" + sub, objects, error);
    }
    if (kind == L"RegValue") {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(path, root, sub, rootName)) {
            error = L"\"" + path + L"\" is not a registry value";
            return false;
        }
        // The value name is what follows the last backslash that leaves an existing key before it.
        for (auto cut = sub.rfind(L'\\'); cut != std::wstring::npos && cut > 0;
             cut = sub.rfind(L'\\', cut - 1)) {
            // Value names may contain backslashes, so cuts are tried from the last backslash
            // leftward: for "HKCU\A\B\x\y", key "HKCU\A\B\x" with value "y" is tried first, then
            // key "HKCU\A\B" with value "x\y" if that key cannot be opened or has no such value.
            std::wstring keyPath = rootName + L"\\" + sub.substr(0, cut);
            UniqueKey key;
            if (OpenKey(keyPath, KEY_READ, key) != ERROR_SUCCESS) continue;
            CapturedObject v;
            v.meta.type = kv::ObjectType::RegValue;
            v.meta.path = keyPath;
            v.meta.valueName = sub.substr(cut + 1);
            DWORD type = 0;
            if (ReadValue(key.Get(), v.meta.valueName, type, v.data) != ERROR_SUCCESS) continue;
            v.meta.regType = type;
            objects.push_back(std::move(v));
            return true;
        }
        error = L"The registry value \"" + path + L"\" does not exist";
        return false;
    }
    error = L"Unknown kind of object: " + kind;
    return false;
}

// Adds one entry, an item record followed by one record per object, after the committed length. It
// reads the entry back from disk before the header is moved past it, so until that last write an
// interrupted append leaves the session as it was, and the next append cuts the leftover records
// off.
bool AppendEntry(const std::wstring& sessionPath, std::int32_t pestId, const std::wstring& location,
                 const std::vector<CapturedObject>& objects, std::wstring& error) {
    // Reading and writing while others may only read, so no other writer changes the session while
    // the entry is added.
    UniqueFile f(CreateFileW(LongPath(sessionPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        error = Describe(L"Cannot open the session", sessionPath);
        return false;
    }
    char hb[kv::kSessionHeaderSize];
    kv::SessionHeader header;
    if (!ReadAt(f.Get(), 0, hb, sizeof hb) || !kv::DecodeSessionHeader(hb, sizeof hb, header)) {
        error = L"The session \"" + sessionPath + L"\" is damaged";
        return false;
    }
    // Anything past the committed length is the tail of an interrupted removal: it is overwritten.
    if (!SeekTo(f.Get(), header.committed) || !SetEndOfFile(f.Get())) {
        error = Describe(L"Cannot write the session", sessionPath);
        return false;
    }
    std::vector<kv::Digest> hashes;
    // One 1 MiB buffer serves both the file copy and the read-back.
    std::vector<unsigned char> buffer(kChunk);
    // Writes the record prefix, lets produce write the content while it hashes it, then writes the
    // hash. produce reports how many content bytes it wrote, and any count other than the size
    // announced in the prefix fails the record. Each record's hash is kept in hashes.
    auto writeRecord = [&](std::uint32_t tag, const std::string& meta, std::uint64_t size, auto&& produce) {
        std::string prefix = kv::RecordPrefix(tag, meta, size);
        if (!WriteAll(f.Get(), prefix.data(), prefix.size())) return false;
        kv::Sha256 h;
        std::uint64_t done = 0;
        if (!produce(h, done)) return false;
        if (done != size) return false;
        kv::Digest d = h.Final();
        hashes.push_back(d);
        return WriteAll(f.Get(), d.data(), d.size());
    };
    auto noContent = [](kv::Sha256&, std::uint64_t&) { return true; };
    // The item record has no content, so its hash is that of nothing.
    bool ok = writeRecord(kv::kTagItem,
                          kv::EncodeItemMeta(pestId, location, static_cast<std::uint32_t>(objects.size())), 0,
                          noContent);
    // Drops the item record's hash so that hashes[i] belongs to objects[i], which the read-back
    // compares.
    hashes.clear();
    for (std::size_t i = 0; ok && i < objects.size(); ++i) {
        const CapturedObject& o = objects[i];
        if (o.meta.type == kv::ObjectType::File) {
            UniqueFile src;
            // OpenExact refuses a link put in the file's place since capture; on any failure the
            // session is cut back to its committed length.
            if (!OpenExact(o.meta.path, GENERIC_READ, FILE_SHARE_READ, src, error)) {
                SeekTo(f.Get(), header.committed);
                SetEndOfFile(f.Get());
                return false;
            }
            ok = writeRecord(kv::kTagObject, kv::EncodeObjectMeta(o.meta), o.meta.contentSize,
                             [&](kv::Sha256& h, std::uint64_t& done) {
                                 for (;;) {
                                     DWORD got = 0;
                                     if (!ReadFile(src.Get(), buffer.data(),
                                                   static_cast<DWORD>(buffer.size()), &got, nullptr))
                                         return false;
                                     if (got == 0) return true;
                                     // The hash is of the original bytes, taken before CodeContent
                                     // changes them in place for storage; done, the offset within
                                     // the content, is passed so the coding follows each byte's
                                     // position. Reading past the captured size fails at once, and
                                     // a file that shrank leaves done short, which writeRecord
                                     // refuses.
                                     h.Update(buffer.data(), got);
                                     kv::CodeContent(buffer.data(), got, done);
                                     done += got;
                                     if (done > o.meta.contentSize || !WriteAll(f.Get(), buffer.data(), got))
                                         return false;
                                 }
                             });
            if (!ok) error = L"\"" + o.meta.path + L"\" changed or could not be copied into the session";
        } else {
            ok = writeRecord(kv::kTagObject, kv::EncodeObjectMeta(o.meta), o.data.size(),
                             [&](kv::Sha256& h, std::uint64_t& done) {
                                 // Coded in a copy, so o.data keeps the plain bytes.
                                 std::string coded = o.data;
                                 h.Update(coded.data(), coded.size());
                                 kv::CodeContent(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size(),
                                                 0);
                                 done = coded.size();
                                 return WriteAll(f.Get(), coded.data(), coded.size());
                             });
            if (!ok) error = Describe(L"Cannot write the session", sessionPath);
        }
    }
    // error may already hold the object's own message, so the generic one is set only when it is
    // empty; the session is then cut back to its committed length.
    if (!ok || !FlushFileBuffers(f.Get())) {
        if (error.empty()) error = Describe(L"Cannot write the session", sessionPath);
        SeekTo(f.Get(), header.committed);
        SetEndOfFile(f.Get());
        return false;
    }
    LARGE_INTEGER end;
    // end is the session's length including the new records, and it is passed to ParseSession for
    // the read-back.
    GetFileSizeEx(f.Get(), &end);

    // Verify from the disk: the records parse, and every content decodes to the hash of the original.
    auto verify = [&] {
        FileSource src(f.Get());
        kv::SessionHeader h2;
        std::vector<kv::QuarantinedEntry> entries;
        std::string why;
        if (!kv::ParseSession(src, h2, entries, why, static_cast<std::uint64_t>(end.QuadPart)) ||
            entries.empty())
            return false;
        // The new entry is the last one parsed; its pest id, location and object count must match
        // what was written.
        const auto& e = entries.back();
        if (e.pestId != pestId || e.location != location || e.objects.size() != objects.size()) return false;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const auto& o = e.objects[i];
            // The parsed hash must equal the one written, and the stored bytes, read back and
            // decoded chunk by chunk at their offsets, must hash to it again.
            if (o.contentSha != hashes[i]) return false;
            kv::Sha256 h;
            for (std::uint64_t done = 0; done < o.contentSize;) {
                std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), o.contentSize - done));
                if (!ReadAt(f.Get(), o.contentOffset + done, buffer.data(), n)) return false;
                kv::CodeContent(buffer.data(), n, done);
                h.Update(buffer.data(), n);
                done += n;
            }
            if (h.Final() != o.contentSha) return false;
        }
        return true;
    };
    if (!verify()) {
        error = L"The session \"" + sessionPath + L"\" did not read back as written";
        SeekTo(f.Get(), header.committed);
        SetEndOfFile(f.Get());
        return false;
    }
    // The entry is committed only here: the header is rewritten with the new length and flushed.
    // If this write fails, the records stay past the committed length and the next append cuts
    // them off.
    header.committed = static_cast<std::uint64_t>(end.QuadPart);
    std::string hbytes = kv::EncodeSessionHeader(header);
    if (!SeekTo(f.Get(), 0) || !WriteAll(f.Get(), hbytes.data(), hbytes.size()) ||
        !FlushFileBuffers(f.Get())) {
        error = Describe(L"Cannot commit the session", sessionPath);
        return false;
    }
    return true;
}

namespace {

// Deletes a file or an empty folder through a handle to the object itself, after checking from that
// handle that it is still exactly what was captured; a link put in its place is never followed.
bool DeleteExact(const kv::QuarantinedObject& m, std::wstring& error) {
    UniqueFile f;
    // Opened with DELETE access and every kind of sharing, so a file other programs hold open with
    // delete sharing can still be removed.
    if (!OpenExact(m.path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, error))
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f.Get(), &info)) {
        error = Describe(L"Cannot read the attributes of", m.path);
        return false;
    }
    const bool isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir != (m.type == kv::ObjectType::Directory)) {
        error = L"\"" + m.path + L"\" was replaced by a different kind of object; it is left in place";
        return false;
    }
    // A file changed since it was copied is left in place: the session holds the older content.
    if (!isDir && (((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow) != m.contentSize ||
                   ToU64(info.ftLastWriteTime) != m.written)) {
        error = L"\"" + m.path + L"\" changed after it was quarantined; it is left in place";
        return false;
    }
    auto setAttributes = [&](DWORD attributes) {
        FILE_BASIC_INFO basic{}; // zero times: unchanged
        basic.FileAttributes = attributes;
        return SetFileInformationByHandle(f.Get(), FileBasicInfo, &basic, sizeof basic) != 0;
    };
    // Read-only is cleared first because the system refuses to delete a read-only object; if the
    // delete fails, the original attributes are put back.
    const DWORD kept = info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    if (kept & FILE_ATTRIBUTE_READONLY)
        setAttributes(isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    // Marks the object for deletion, which happens when the handle closes on return; a folder
    // still holding anything cannot be marked, so only an emptied folder goes.
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(f.Get(), FileDispositionInfo, &dispose, sizeof dispose)) {
        error = Describe(L"Cannot delete", m.path);
        if (kept & FILE_ATTRIBUTE_READONLY) setAttributes(info.dwFileAttributes);
        return false;
    }
    return true;
}

} // namespace

// Deletes every object it can, walking the list backwards and going on after failures; the first
// failure's message stays in error, and any failure makes the result false.
bool DeleteCaptured(const std::vector<CapturedObject>& objects, std::wstring& error) {
    bool all = true;
    // Reverse pre-order: contents before their folder, values and sub keys before their key.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        const auto& m = it->meta;
        std::wstring why;
        switch (m.type) {
        case kv::ObjectType::File:
        case kv::ObjectType::Directory:
            // DeleteExact's result is not tested; its message in why is what marks a failure.
            DeleteExact(m, why);
            break;
        case kv::ObjectType::RegValue: {
            UniqueKey key;
            LONG r = OpenKey(m.path, KEY_SET_VALUE, key);
            if (r == ERROR_SUCCESS) r = RegDeleteValueW(key.Get(), m.valueName.c_str());
            if (r != ERROR_SUCCESS)
                why = Describe(L"Cannot delete the registry value", m.path + L"\\" + m.valueName,
                               static_cast<DWORD>(r));
            break;
        }
        case kv::ObjectType::RegKey: {
            HKEY root;
            std::wstring sub, rootName;
            // Deleting a key deletes its values too: only a key emptied of what was captured goes.
            UniqueKey key;
            // Both counts start nonzero so that they read as not empty unless the query fills
            // them.
            DWORD subkeys = 1, values = 1;
            LONG r = OpenKey(m.path, KEY_READ, key);
            if (r == ERROR_SUCCESS)
                r = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                     &values, nullptr, nullptr, nullptr, nullptr);
            // The handle is closed before the delete so that none of ours stays open on the key.
            key.Reset();
            // Checks run in order (open or query failed, key not empty, path not splittable,
            // delete failed), and the first that applies sets why.
            if (r != ERROR_SUCCESS) {
                why = Describe(L"Cannot open the registry key", m.path, static_cast<DWORD>(r));
            } else if (subkeys != 0 || values != 0) {
                why = L"The registry key \"" + m.path +
                      L"\" gained values or sub keys meanwhile; it is left in place";
            } else if (!SplitRegPath(m.path, root, sub, rootName)) {
                why = L"\"" + m.path + L"\" is not a registry key";
            } else if ((r = RegDeleteKeyW(root, sub.c_str())) != ERROR_SUCCESS) {
                why = Describe(L"Cannot delete the registry key", m.path, static_cast<DWORD>(r));
            }
            break;
        }
        }
        if (!why.empty()) {
            if (all) error = why;
            all = false;
        }
    }
    return all;
}

namespace {

// AlreadyThere means an identical object was found in place and counts as done; Conflict means
// something different, or a link, is in the way; Failed covers any other error. RestoreSessionFile
// treats Conflict and Failed alike.
enum class PutResult { Restored, AlreadyThere, Conflict, Failed };

// Reads a registry value's stored bytes into memory, refusing more than 64 MiB, decodes them from
// offset 0 and accepts them only if they hash to the stored digest; empty content skips the read
// and is checked against the hash of nothing.
bool ContentOf(HANDLE session, const kv::QuarantinedObject& o, std::string& data) {
    if (o.contentSize > (64u << 20)) return false;
    data.assign(static_cast<std::size_t>(o.contentSize), '\0');
    if (!data.empty() && !ReadAt(session, o.contentOffset, data.data(), data.size())) return false;
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), 0);
    return kv::Sha256::Of(data.data(), data.size()) == o.contentSha;
}

// The sizes must match first; then the file is hashed from the handle's current position, which
// for a freshly opened handle is its start.
bool SameFileContent(HANDLE f, const kv::QuarantinedObject& o) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size) || static_cast<std::uint64_t>(size.QuadPart) != o.contentSize) return false;
    std::vector<char> buf(kChunk);
    kv::Sha256 h;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return false;
        if (got == 0) break;
        h.Update(buf.data(), got);
    }
    return h.Final() == o.contentSha;
}

bool Exists(const std::wstring& path) {
    // Any attributes, file or folder, count as existing; every error, not only not-found, counts
    // as absent.
    return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A link anywhere on the way to path (the object's own place included) is a conflict: what exists of the
// path must resolve to itself. Nothing is written through a link.
bool PlaceIsClear(const std::wstring& path, std::wstring& error) {
    // Climbs to the nearest existing part of the path, stopping at three characters, the drive
    // root; for "C:\a\b\c.txt" with only "C:\a" present, "C:\a" is opened, and OpenExact refuses
    // it if it is a link.
    std::wstring p = path;
    while (p.size() > 3 && !Exists(p))
        p = ParentOf(p);
    UniqueFile f;
    if (!OpenExact(p, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f,
                   error)) {
        error = L"Not restored to \"" + path + L"\": " + error;
        return false;
    }
    return true;
}

bool CreateParents(const std::wstring& path, std::wstring& error) {
    std::vector<std::wstring> missing;
    // Collects the missing ancestors nearest first and creates them farthest first; a folder made
    // meanwhile by someone else (ERROR_ALREADY_EXISTS) is accepted.
    for (std::wstring p = ParentOf(path); p.size() > 3 && !Exists(p); p = ParentOf(p))
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!CreateDirectoryW(LongPath(*it).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = Describe(L"Cannot create the folder", *it);
            return false;
        }
    return true;
}

bool DeleteByHandle(HANDLE f) {
    // The file goes when the handle closes; the handle needs DELETE access.
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(f, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// Restore temporaries: a marker file in the quarantine folder names each one before it is created, so
// that what a killed restore left beside the user's files is found and deleted by the next restore or
// initialisation.
constexpr const wchar_t* kTempPrefix = L"~kvrestore-";
constexpr const wchar_t* kMarkerPattern = L"~restore-*.pending";

// The marker holds the temporary's full path in UTF-8 and is made with CREATE_NEW before the
// temporary exists, so a crash at any later point leaves a marker naming it; a marker that cannot
// be fully written makes the restore fail.
bool WriteMarker(const std::wstring& quarantine, const std::wstring& temp, std::wstring& marker) {
    static std::atomic<unsigned long> counter{0};
    wchar_t name[80];
    swprintf(name, 80, L"~restore-%08lX-%08lX-%lu.pending", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(GetTickCount()), ++counter);
    marker = WithBackslash(quarantine) + name;
    UniqueFile f(CreateFileW(LongPath(marker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes = kv::WideToUtf8(temp);
    return f && WriteAll(f.Get(), bytes.data(), bytes.size()) && FlushFileBuffers(f.Get());
}

// The file content is written from its first block on only at the end: until then the temporary holds
// zeros where a program's header would be, so an interrupted restore leaves nothing runnable or
// detectable behind; a restore killed after that is cleaned up through its marker.
PutResult PutFile(HANDLE session, const kv::QuarantinedObject& o, const std::wstring& quarantine,
                  std::wstring& error) {
    // The path must not lead through a link; then an object already at the target is either the
    // same content (AlreadyThere) or in the way (Conflict), and only a free place is written.
    if (!PlaceIsClear(o.path, error)) return PutResult::Conflict;
    if (Exists(o.path)) {
        UniqueFile existing;
        std::wstring why;
        if (OpenExact(o.path, GENERIC_READ, FILE_SHARE_READ, existing, why) &&
            !(GetFileAttributesW(LongPath(o.path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
            SameFileContent(existing.Get(), o))
            return PutResult::AlreadyThere;
        error = L"A different object is in the way: \"" + o.path + L"\"";
        return PutResult::Conflict;
    }
    if (!CreateParents(o.path, error)) return PutResult::Failed;
    static std::atomic<unsigned long> counter{0};
    wchar_t suffix[48];
    swprintf(suffix, 48, L"%08lX-%lu.tmp", static_cast<unsigned long>(GetTickCount() ^ GetCurrentProcessId()),
             ++counter);
    // The temporary sits in the target's own folder, so the final rename stays in one folder and
    // on one volume.
    const std::wstring tmp = ParentOf(o.path) + L"\\" + kTempPrefix + suffix;
    std::wstring marker;
    if (!WriteMarker(quarantine, tmp, marker)) {
        error = Describe(L"Cannot write a restore marker in", quarantine);
        DeleteFileW(LongPath(marker).c_str());
        return PutResult::Failed;
    }
    // From here on, every return deletes the marker; out is declared later and so destroyed first,
    // which means a temporary marked for deletion is gone before its marker.
    struct MarkerGuard {
        std::wstring path;
        ~MarkerGuard() { DeleteFileW(LongPath(path).c_str()); }
    } guard{marker};
    UniqueFile out(CreateFileW(LongPath(tmp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        error = Describe(L"Cannot create a file in", ParentOf(o.path));
        return PutResult::Failed;
    }
    // The folder may have been swapped for a link since it was checked: the file must be where meant.
    std::wstring final = FinalPathOf(out.Get()), resolved;
    // FinalPathOf gives the path the open handle really resolves to; any difference from the
    // intended name, ignoring case, means a link redirected it, and the temporary is deleted.
    if (!kv::NormalizeDrivePath(final, resolved) || !kv::EqualNoCase(resolved, tmp)) {
        DeleteByHandle(out.Get());
        error = L"Not restored to \"" + o.path + L"\": its folder leads through a link";
        return PutResult::Conflict;
    }
    auto fail = [&](const std::wstring& why) {
        error = why;
        DeleteByHandle(out.Get());
        return PutResult::Failed;
    };
    std::vector<unsigned char> buf(kChunk);
    // Example: a 10,000-byte file gets 4,096 zeros, then bytes 4,096 to 9,999 in one chunk at
    // their offset, and only after the hash checks out the real first 4,096 bytes at offset 0. An
    // empty file writes nothing and hashes nothing.
    const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(4096, o.contentSize));
    std::vector<unsigned char> head(headSize);
    kv::Sha256 h;
    if (headSize > 0 && !ReadAt(session, o.contentOffset, head.data(), headSize))
        return fail(L"Cannot read the session for \"" + o.path + L"\"");
    kv::CodeContent(head.data(), headSize, 0);
    h.Update(head.data(), headSize);
    std::vector<unsigned char> zeros(headSize, 0);
    if (!WriteAll(out.Get(), zeros.data(), zeros.size())) return fail(Describe(L"Cannot write", tmp));
    for (std::uint64_t done = headSize; done < o.contentSize;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), o.contentSize - done));
        if (!ReadAt(session, o.contentOffset + done, buf.data(), n))
            return fail(L"Cannot read the session for \"" + o.path + L"\"");
        kv::CodeContent(buf.data(), n, done);
        h.Update(buf.data(), n);
        if (!SeekTo(out.Get(), done) || !WriteAll(out.Get(), buf.data(), n))
            return fail(Describe(L"Cannot write", tmp));
        done += n;
    }
    // The whole content is checked before the real head is written, so damaged content never
    // reaches the disk with its header.
    if (h.Final() != o.contentSha) return fail(L"The stored content of \"" + o.path + L"\" is damaged");
    // The first flush makes the body durable before the head goes in; the second makes the
    // finished file durable before it is renamed.
    if (!FlushFileBuffers(out.Get()) || !SeekTo(out.Get(), 0) ||
        !WriteAll(out.Get(), head.data(), head.size()) || !FlushFileBuffers(out.Get()))
        return fail(Describe(L"Cannot write", tmp));
    FILETIME c = ToFt(o.created), a = ToFt(o.accessed), w = ToFt(o.written);
    if (!SetFileTime(out.Get(), &c, &a, &w)) return fail(Describe(L"Cannot set the times of", tmp));
    // Renamed through the open handle, without replacing, so nothing else can take the temporary's place.
    const std::wstring target = L"\\??\\" + o.path;
    std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* ri = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
    ri->ReplaceIfExists = FALSE;
    ri->RootDirectory = nullptr;
    ri->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), ri->FileName);
    if (!SetFileInformationByHandle(out.Get(), FileRenameInfo, ri, static_cast<DWORD>(rename.size()))) {
        DWORD code = GetLastError();
        DeleteByHandle(out.Get());
        // After a failed rename, an object now at the target is a conflict; otherwise the code
        // saved right after the failure is reported.
        if (Exists(o.path)) {
            error = L"A different object is in the way: \"" + o.path + L"\"";
            return PutResult::Conflict;
        }
        error = Describe(L"Cannot put back", o.path, code);
        return PutResult::Failed;
    }
    FILE_BASIC_INFO basic{};
    // Attributes are set after the rename, so a read-only attribute cannot stand in the way of the
    // writes. A zero would mean leave unchanged, so a file with no attributes gets
    // FILE_ATTRIBUTE_NORMAL; the result is not checked.
    basic.FileAttributes = o.attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(out.Get(), FileBasicInfo, &basic, sizeof basic);
    return PutResult::Restored;
}

PutResult PutObject(HANDLE session, const kv::QuarantinedObject& o, const std::wstring& quarantine,
                    std::wstring& error) {
    // The key path joined with the value name, used only in messages.
    const std::wstring name = o.path + (o.valueName.empty() ? L"" : L"\\" + o.valueName);
    switch (o.type) {
    case kv::ObjectType::File:
        return PutFile(session, o, quarantine, error);
    case kv::ObjectType::Directory: {
        if (!PlaceIsClear(o.path, error)) return PutResult::Conflict;
        if (!CreateParents(o.path, error)) return PutResult::Failed;
        // An existing folder is accepted as AlreadyThere once OpenExact confirms it is no link and
        // its attributes say folder.
        bool created = CreateDirectoryW(LongPath(o.path).c_str(), nullptr) != 0;
        if (!created && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = Describe(L"Cannot create the folder", o.path);
            return PutResult::Failed;
        }
        // A folder made, or found, must be a folder at exactly this place.
        UniqueFile d;
        std::wstring why;
        if (!OpenExact(o.path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       d, why) ||
            !(GetFileAttributesW(LongPath(o.path).c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
            error = L"A different object is in the way: \"" + o.path + L"\"" +
                    (why.empty() ? L"" : L" (" + why + L")");
            return PutResult::Conflict;
        }
        return created ? PutResult::Restored : PutResult::AlreadyThere;
    }
    case kv::ObjectType::RegKey: {
        UniqueKey key;
        // An existing key also counts as Restored, since opening and creating are one call here.
        LONG r = OpenKey(o.path, KEY_READ, key, true);
        if (r == ERROR_SUCCESS) return PutResult::Restored;
        error = Describe(L"Cannot create the registry key", o.path, static_cast<DWORD>(r));
        return PutResult::Failed;
    }
    case kv::ObjectType::RegValue: {
        std::string data;
        if (!ContentOf(session, o, data)) {
            error = L"The stored data of \"" + name + L"\" is damaged";
            return PutResult::Failed;
        }
        UniqueKey key;
        if (LONG r = OpenKey(o.path, KEY_READ | KEY_SET_VALUE, key, true); r != ERROR_SUCCESS) {
            error = Describe(L"Cannot create the registry key", o.path, static_cast<DWORD>(r));
            return PutResult::Failed;
        }
        DWORD type = 0;
        std::string current;
        // An existing value with the same type and bytes is AlreadyThere, and any other existing
        // value is a conflict that is not overwritten; a ReadValue failure of any kind is taken to
        // mean there is no value.
        if (ReadValue(key.Get(), o.valueName, type, current) == ERROR_SUCCESS) {
            if (type == o.regType && current == data) return PutResult::AlreadyThere;
            error = L"A different value is in the way: \"" + name + L"\"";
            return PutResult::Conflict;
        }
        LONG r = RegSetValueExW(key.Get(), o.valueName.c_str(), 0, o.regType,
                                reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        if (r == ERROR_SUCCESS) return PutResult::Restored;
        error = Describe(L"Cannot write the registry value", name, static_cast<DWORD>(r));
        return PutResult::Failed;
    }
    }
    error = L"Unknown kind of object \"" + name + L"\"";
    return PutResult::Failed;
}

// Best effort: the folder is opened without following a link, failures are ignored, and the
// directory flag stays in the attributes set.
void SetFolderTimes(const kv::QuarantinedObject& o) {
    UniqueFile d;
    std::wstring why;
    if (!OpenExact(o.path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, d,
                   why))
        return;
    FILE_BASIC_INFO basic{};
    basic.CreationTime.QuadPart = static_cast<LONGLONG>(o.created);
    basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(o.accessed);
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(o.written);
    basic.FileAttributes = o.attributes | FILE_ATTRIBUTE_DIRECTORY;
    SetFileInformationByHandle(d.Get(), FileBasicInfo, &basic, sizeof basic);
}

} // namespace

// For each marker, reads the temporary path it names (at most 64 KiB) and deletes that temporary
// if it still exists; the marker is deleted once its temporary is gone, and a marker that cannot
// be read is left for a later pass.
void DiscardRestoreLeftovers(const std::wstring& quarantineFolder) {
    const std::wstring folder = WithBackslash(quarantineFolder);
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(folder + kMarkerPattern).c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring marker = folder + d.cFileName;
        std::string bytes;
        if (!ReadWholeFile(marker, bytes, 1 << 16)) continue;
        std::wstring temp = kv::Utf8ToWide(bytes);
        // gone starts true, so a marker whose temporary no longer exists, or whose path does not
        // name a restore temporary, is simply removed.
        bool gone = true;
        // Only a restore temporary is ever deleted here, through a handle to it, never through a link.
        if (FileNameOf(temp).rfind(kTempPrefix, 0) == 0 && Exists(temp)) {
            UniqueFile f;
            std::wstring why;
            // Held open without sharing while a restore of another process still writes it.
            gone = OpenExact(temp, DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, why) &&
                   DeleteByHandle(f.Get());
            // A sharing violation, as while PutFile holds its temporary open without sharing,
            // keeps the marker for a later pass, and so does any other failure that does not
            // mention a link.
            if (!gone && GetLastError() != ERROR_SHARING_VIOLATION && !why.empty() &&
                why.find(L"link") != std::wstring::npos)
                gone = true; // a link there is not ours to delete; forget it
        }
        if (gone) DeleteFileW(LongPath(marker).c_str());
    } while (FindNextFileW(find.Get(), &d));
}

// Restores every object of every entry, then deletes the session if all of them are back, leaves
// it untouched if none are, and otherwise rewrites it with only the entries left.
bool RestoreSessionFile(const std::wstring& path, std::wstring& error) {
    const std::wstring quarantine = ParentOf(path);
    // Leftovers of a killed restore are cleared first so that their temporaries are not in the
    // way.
    DiscardRestoreLeftovers(quarantine);
    // Only readers may share the session while it is restored, so nothing else writes or deletes
    // it meanwhile.
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr));
    if (!f) {
        error = Describe(L"Cannot open the session", path);
        return false;
    }
    FileSource src(f.Get());
    kv::SessionHeader header;
    std::vector<kv::QuarantinedEntry> entries;
    std::string why;
    if (!kv::ParseSession(src, header, entries, why)) {
        error = L"The session \"" + path + L"\" is damaged: " + kv::Utf8ToWide(why);
        return false;
    }
    std::vector<const kv::QuarantinedEntry*> left;
    // Every object is tried even after one fails; an entry counts as restored only when each of
    // its objects is Restored or AlreadyThere, and the first failure's message stays in error.
    for (auto& e : entries) {
        bool ok = true;
        for (auto& o : e.objects) {
            std::wstring reason;
            PutResult r = PutObject(f.Get(), o, quarantine, reason);
            if (r == PutResult::Conflict || r == PutResult::Failed) {
                if (error.empty()) error = reason;
                ok = false;
            }
        }
        if (!ok) left.push_back(&e);
    }
    // Folder times and attributes last, when nothing more is written inside them: inner folders before
    // outer ones, and the earliest entry last, since a folder captured again after part of it was removed
    // carries a time that the removal itself changed.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        for (auto it = e->objects.rbegin(); it != e->objects.rend(); ++it)
            if (it->type == kv::ObjectType::Directory) SetFolderTimes(*it);
    if (left.empty()) {
        // The handle denies delete sharing, so it is closed first or DeleteFileW would fail.
        f.Reset();
        if (!DeleteFileW(LongPath(path).c_str())) {
            error = Describe(L"Restored, but cannot delete the session", path);
            return false;
        }
        return true;
    }
    // With more than one entry left, the first message is prefixed with the count left and the
    // total, for example 3 and 5.
    if (left.size() > 1)
        error = std::to_wstring(left.size()) + L" of " + std::to_wstring(entries.size()) +
                L" objects were not restored; the first: " + error;
    // When no entry was restored, the session file is left untouched.
    if (left.size() == entries.size()) return false;
    // Keep what was not restored: the session is rewritten with those entries only.
    std::string bytes;
    for (auto* e : left) {
        // Each entry left is copied as stored, from recordStart to recordEnd, hashes included; two
        // left entries of 300 and 500 bytes give a committed length of the header size plus 800.
        std::string part(static_cast<std::size_t>(e->recordEnd - e->recordStart), '\0');
        if (!ReadAt(f.Get(), e->recordStart, part.data(), part.size())) {
            error += L"; the session keeps every entry (" + Describe(L"cannot read", path) + L")";
            return false;
        }
        bytes += part;
    }
    header.committed = kv::kSessionHeaderSize + bytes.size();
    // Closed so that no handle of ours is open on the session while it is replaced.
    f.Reset();
    // Failing that, the whole session stays as it was: restoring it again finds the restored objects in
    // place.
    if (!WriteFileAtomic(path, kv::EncodeSessionHeader(header) + bytes))
        error += L"; the session keeps every entry (" + Describe(L"cannot rewrite", path) + L")";
    // false even after a successful rewrite, since some entries are still not restored.
    return false;
}

} // namespace kvw
