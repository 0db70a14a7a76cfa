#include "kvctl/quarantine_store.h"

#include "kvctl/platform.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace kvw {
namespace {

constexpr std::size_t kChunk = 1 << 20;

std::uint64_t ToU64(const FILETIME& ft) {
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
FILETIME ToFt(std::uint64_t v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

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

bool SeekTo(HANDLE f, std::uint64_t offset) {
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(f, pos, nullptr, FILE_BEGIN) != 0;
}

class FileSource : public kv::SessionSource {
public:
    explicit FileSource(HANDLE f) : f_(f) {}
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

std::wstring Describe(const wchar_t* what, const std::wstring& path) {
    wchar_t code[16];
    swprintf(code, 16, L"0x%08X", static_cast<unsigned>(GetLastError()));
    return std::wstring(what) + L" \"" + path + L"\" (" + code + L")";
}

bool OpenKey(const std::wstring& full, REGSAM access, UniqueKey& key, bool create = false) {
    HKEY root;
    std::wstring sub, rootName;
    if (!SplitRegPath(full, root, sub, rootName)) return false;
    if (create)
        return RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, access, nullptr, key.Put(), nullptr) ==
               ERROR_SUCCESS;
    return RegOpenKeyExW(root, sub.c_str(), 0, access, key.Put()) == ERROR_SUCCESS;
}

bool ReadValue(HKEY key, const std::wstring& name, DWORD& type, std::string& data) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        data.assign(size, '\0');
        LONG r =
            RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (r == ERROR_SUCCESS) {
            data.resize(size);
            return true;
        }
        if (r != ERROR_MORE_DATA) return false;
    }
    return false;
}

// Pre-order capture of a registry key: the key, its values, then its sub keys.
bool CaptureKey(const std::wstring& full, std::vector<CapturedObject>& out, std::wstring& error,
                int depth = 0) {
    UniqueKey key;
    if (depth > 64 || !OpenKey(full, KEY_READ, key)) {
        error = Describe(L"Cannot open the registry key", full);
        return false;
    }
    CapturedObject k;
    k.meta.type = kv::ObjectType::RegKey;
    k.meta.path = full;
    out.push_back(std::move(k));
    for (DWORD i = 0;; ++i) {
        std::wstring name(16384, L'\0');
        DWORD len = static_cast<DWORD>(name.size());
        LONG r = RegEnumValueW(key.Get(), i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) {
            error = Describe(L"Cannot list the values of", full);
            return false;
        }
        name.resize(len);
        CapturedObject v;
        v.meta.type = kv::ObjectType::RegValue;
        v.meta.path = full;
        v.meta.valueName = name;
        DWORD type = 0;
        if (!ReadValue(key.Get(), name, type, v.data)) {
            error = Describe(L"Cannot read a value of", full);
            return false;
        }
        v.meta.regType = type;
        out.push_back(std::move(v));
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        LONG r = RegEnumKeyExW(key.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) {
            error = Describe(L"Cannot list the sub keys of", full);
            return false;
        }
        subkeys.emplace_back(name, len);
    }
    for (auto& s : subkeys)
        if (!CaptureKey(full + L"\\" + s, out, error, depth + 1)) return false;
    return true;
}

// One file or folder object, described by its attributes and times.
bool CaptureOne(const std::wstring& path, std::vector<CapturedObject>& out, std::wstring& error) {
    WIN32_FILE_ATTRIBUTE_DATA fad;
    if (!GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &fad)) {
        error = Describe(L"Cannot read", path);
        return false;
    }
    // A link would be restored as a copy of what it points to: such objects are left alone.
    if (fad.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = L"\"" + path + L"\" is or holds a link; it is not quarantined";
        return false;
    }
    bool isDir = (fad.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CapturedObject o;
    o.meta.type = isDir ? kv::ObjectType::Directory : kv::ObjectType::File;
    o.meta.path = path;
    o.meta.attributes = fad.dwFileAttributes;
    o.meta.created = ToU64(fad.ftCreationTime);
    o.meta.accessed = ToU64(fad.ftLastAccessTime);
    o.meta.written = ToU64(fad.ftLastWriteTime);
    if (!isDir) o.meta.contentSize = (std::uint64_t(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow;
    out.push_back(std::move(o));
    return true;
}

// A file, or a folder with everything in it in pre-order (a folder before its contents). Iterative, so
// that no depth of folders can exhaust the stack.
bool CaptureFileSystem(const std::wstring& path, bool folder, std::vector<CapturedObject>& out,
                       std::wstring& error) {
    DWORD attrs = GetFileAttributesW(LongPath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        error = Describe(L"Cannot find", path);
        return false;
    }
    bool isDir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir != folder) {
        error = L"\"" + path + L"\" is " + (isDir ? L"a folder" : L"a file");
        return false;
    }
    std::vector<std::wstring> pending{path};
    while (!pending.empty()) {
        std::wstring current = std::move(pending.back());
        pending.pop_back();
        if (!CaptureOne(current, out, error)) return false;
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
            if (wcscmp(d.cFileName, L".") != 0 && wcscmp(d.cFileName, L"..") != 0)
                children.push_back(current + L"\\" + d.cFileName);
        } while (FindNextFileW(find.Get(), &d));
        // Reversed onto the stack, so that the children come out in listing order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return true;
}

bool IsProtectedPath(const std::wstring& path) {
    std::wstring p = path;
    while (p.size() > 3 && p.back() == L'\\')
        p.pop_back();
    if (p.size() <= 3) return true; // a drive root
    for (const wchar_t* v :
         {L"%WINDIR%", L"%WINDIR%\\System32", L"%ProgramFiles%", L"%USERPROFILE%", L"%APPDATA%",
          L"%LOCALAPPDATA%", L"%ProgramFiles(x86)%", L"%SystemDrive%\\Users"}) {
        std::wstring e = ExpandEnv(v);
        if (e.find(L'%') == std::wstring::npos && kv::EqualNoCase(e, p)) return true;
    }
    return false;
}

} // namespace

std::wstring QuarantineFolderOf(const std::wstring& programFolder) {
    return WithBackslash(programFolder) + L"Quarantine\\";
}

bool EnsureQuarantineFolder(const std::wstring& programFolder) {
    if (programFolder.empty()) return false;
    std::wstring q = QuarantineFolderOf(programFolder);
    CreateDirectoryW(LongPath(q).c_str(), nullptr);
    DWORD a = GetFileAttributesW(LongPath(q).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SessionIdFromPath(const std::wstring& path, std::int32_t& id) {
    std::wstring name = kv::FoldCase(FileNameOf(path));
    if (name.size() != 20 || name.rfind(L"session-", 0) != 0 || name.substr(16) != L".kvq") return false;
    return ParsePestId(name.substr(8, 8), id);
}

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
            f.Reset();
            DeleteFileW(LongPath(path).c_str());
        }
        return ok;
    }
    return false;
}

void DiscardStaleDrafts(const std::wstring& programFolder, ULONGLONG ageMs) {
    const std::wstring folder = QuarantineFolderOf(programFolder);
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(folder + L"~draft-*.kvq-new").c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    do {
        const ULONGLONG ageTicks = ToU64(now) - ToU64(d.ftLastWriteTime); // 100 ns units
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && ToU64(now) > ToU64(d.ftLastWriteTime) &&
            ageTicks / 10000 > ageMs)
            DeleteFileW(LongPath(folder + d.cFileName).c_str()); // fails, harmlessly, while one is open
    } while (FindNextFileW(find.Get(), &d));
}

bool PublishSession(const std::wstring& programFolder, const std::wstring& draft, std::wstring& path) {
    auto existing = ListSessions(programFolder);
    std::int32_t next = existing.empty() ? 1 : existing.back().id + 1;
    for (int attempt = 0; attempt < 100; ++attempt, ++next) {
        wchar_t name[32];
        swprintf(name, 32, L"session-%08d.kvq", next);
        path = QuarantineFolderOf(programFolder) + name;
        // Never replaces: another process may have taken the number meanwhile.
        if (MoveFileExW(LongPath(draft).c_str(), LongPath(path).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        DWORD e = GetLastError();
        if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

bool ReadSession(const std::wstring& path, std::vector<kv::QuarantinedEntry>& entries, std::wstring& error) {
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
    objects.clear();
    if (kind == L"File" || kind == L"Cookie" || kind == L"Process" || kind == L"Folder") {
        if (path.size() < 3 || path[1] != L':' || path[2] != L'\\' || IsProtectedPath(path)) {
            error = L"\"" + path + L"\" is not a place the engine removes objects from";
            return false;
        }
        return CaptureFileSystem(path, kind == L"Folder", objects, error);
    }
    if (kind == L"RegKey") {
        HKEY root;
        std::wstring sub, rootName;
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
            std::wstring keyPath = rootName + L"\\" + sub.substr(0, cut);
            UniqueKey key;
            if (!OpenKey(keyPath, KEY_READ, key)) continue;
            CapturedObject v;
            v.meta.type = kv::ObjectType::RegValue;
            v.meta.path = keyPath;
            v.meta.valueName = sub.substr(cut + 1);
            DWORD type = 0;
            if (!ReadValue(key.Get(), v.meta.valueName, type, v.data)) continue;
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

bool AppendEntry(const std::wstring& sessionPath, std::int32_t pestId, const std::wstring& location,
                 const std::vector<CapturedObject>& objects, std::wstring& error) {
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
    std::vector<unsigned char> buffer(kChunk);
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
    bool ok = writeRecord(kv::kTagItem,
                          kv::EncodeItemMeta(pestId, location, static_cast<std::uint32_t>(objects.size())), 0,
                          noContent);
    hashes.clear();
    for (std::size_t i = 0; ok && i < objects.size(); ++i) {
        const CapturedObject& o = objects[i];
        if (o.meta.type == kv::ObjectType::File) {
            UniqueFile src(CreateFileW(LongPath(o.meta.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            if (!src) {
                error = Describe(L"Cannot read", o.meta.path);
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
    if (!ok || !FlushFileBuffers(f.Get())) {
        if (error.empty()) error = Describe(L"Cannot write the session", sessionPath);
        SeekTo(f.Get(), header.committed);
        SetEndOfFile(f.Get());
        return false;
    }
    LARGE_INTEGER end;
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
        const auto& e = entries.back();
        if (e.pestId != pestId || e.location != location || e.objects.size() != objects.size()) return false;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const auto& o = e.objects[i];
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
    header.committed = static_cast<std::uint64_t>(end.QuadPart);
    std::string hbytes = kv::EncodeSessionHeader(header);
    if (!SeekTo(f.Get(), 0) || !WriteAll(f.Get(), hbytes.data(), hbytes.size()) ||
        !FlushFileBuffers(f.Get())) {
        error = Describe(L"Cannot commit the session", sessionPath);
        return false;
    }
    return true;
}

bool DeleteCaptured(const std::vector<CapturedObject>& objects, std::wstring& error) {
    bool all = true;
    // Reverse pre-order: contents before their folder, values and sub keys before their key.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        const auto& m = it->meta;
        bool ok = true;
        switch (m.type) {
        case kv::ObjectType::File: {
            // A file changed since it was copied is left in place: the session holds the older content.
            WIN32_FILE_ATTRIBUTE_DATA fad;
            ok = GetFileAttributesExW(LongPath(m.path).c_str(), GetFileExInfoStandard, &fad) &&
                 ((std::uint64_t(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow) == m.contentSize &&
                 ToU64(fad.ftLastWriteTime) == m.written;
            if (!ok) break;
            SetFileAttributesW(LongPath(m.path).c_str(), FILE_ATTRIBUTE_NORMAL);
            ok = DeleteFileW(LongPath(m.path).c_str()) != 0;
            if (!ok) SetFileAttributesW(LongPath(m.path).c_str(), m.attributes);
            break;
        }
        case kv::ObjectType::Directory:
            SetFileAttributesW(LongPath(m.path).c_str(), FILE_ATTRIBUTE_DIRECTORY);
            ok = RemoveDirectoryW(LongPath(m.path).c_str()) != 0;
            break;
        case kv::ObjectType::RegValue: {
            UniqueKey key;
            ok = OpenKey(m.path, KEY_SET_VALUE, key) &&
                 RegDeleteValueW(key.Get(), m.valueName.c_str()) == ERROR_SUCCESS;
            break;
        }
        case kv::ObjectType::RegKey: {
            HKEY root;
            std::wstring sub, rootName;
            // Deleting a key deletes its values too: only a key emptied of what was captured goes.
            UniqueKey key;
            DWORD subkeys = 1, values = 1;
            ok = OpenKey(m.path, KEY_READ, key) &&
                 RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                  nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                 subkeys == 0 && values == 0;
            key.Reset();
            ok = ok && SplitRegPath(m.path, root, sub, rootName) &&
                 RegDeleteKeyW(root, sub.c_str()) == ERROR_SUCCESS;
            break;
        }
        }
        if (!ok) {
            if (all)
                error =
                    Describe(L"Cannot delete", m.path + (m.valueName.empty() ? L"" : L"\\" + m.valueName));
            all = false;
        }
    }
    return all;
}

namespace {

enum class PutResult { Restored, AlreadyThere, Conflict, Failed };

bool ContentOf(HANDLE session, const kv::QuarantinedObject& o, std::string& data) {
    if (o.contentSize > (64u << 20)) return false;
    data.assign(static_cast<std::size_t>(o.contentSize), '\0');
    if (!data.empty() && !ReadAt(session, o.contentOffset, data.data(), data.size())) return false;
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), 0);
    return kv::Sha256::Of(data.data(), data.size()) == o.contentSha;
}

bool SameFileContent(const std::wstring& path, const kv::QuarantinedObject& o) {
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr));
    LARGE_INTEGER size;
    if (!f || !GetFileSizeEx(f.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) != o.contentSize)
        return false;
    std::vector<char> buf(kChunk);
    kv::Sha256 h;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.Get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return false;
        if (got == 0) break;
        h.Update(buf.data(), got);
    }
    return h.Final() == o.contentSha;
}

void CreateParents(const std::wstring& path) {
    std::vector<std::wstring> missing;
    for (std::wstring p = ParentOf(path);
         p.size() > 3 && GetFileAttributesW(LongPath(p).c_str()) == INVALID_FILE_ATTRIBUTES; p = ParentOf(p))
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        CreateDirectoryW(LongPath(*it).c_str(), nullptr);
}

PutResult PutFile(HANDLE session, const kv::QuarantinedObject& o) {
    DWORD existing = GetFileAttributesW(LongPath(o.path).c_str());
    if (existing != INVALID_FILE_ATTRIBUTES)
        return !(existing & FILE_ATTRIBUTE_DIRECTORY) && SameFileContent(o.path, o) ? PutResult::AlreadyThere
                                                                                    : PutResult::Conflict;
    CreateParents(o.path);
    // Written whole under a temporary name and verified, then renamed into place without replacing.
    static std::atomic<unsigned long> counter{0};
    wchar_t suffix[48];
    swprintf(suffix, 48, L"\\~kvrestore-%08lX-%lu.tmp",
             static_cast<unsigned long>(GetTickCount() ^ GetCurrentProcessId()), ++counter);
    std::wstring tmp = ParentOf(o.path) + suffix;
    {
        UniqueFile out(CreateFileW(LongPath(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) return PutResult::Failed;
        std::vector<unsigned char> buf(kChunk);
        kv::Sha256 h;
        bool ok = true;
        for (std::uint64_t done = 0; ok && done < o.contentSize;) {
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), o.contentSize - done));
            ok = ReadAt(session, o.contentOffset + done, buf.data(), n);
            if (!ok) break;
            kv::CodeContent(buf.data(), n, done);
            h.Update(buf.data(), n);
            ok = WriteAll(out.Get(), buf.data(), n);
            done += n;
        }
        FILETIME c = ToFt(o.created), a = ToFt(o.accessed), w = ToFt(o.written);
        ok = ok && h.Final() == o.contentSha && FlushFileBuffers(out.Get()) &&
             SetFileTime(out.Get(), &c, &a, &w);
        if (!ok) {
            out.Reset();
            DeleteFileW(LongPath(tmp).c_str());
            return PutResult::Failed;
        }
    }
    if (!MoveFileExW(LongPath(tmp).c_str(), LongPath(o.path).c_str(), MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(LongPath(tmp).c_str());
        return GetFileAttributesW(LongPath(o.path).c_str()) != INVALID_FILE_ATTRIBUTES ? PutResult::Conflict
                                                                                       : PutResult::Failed;
    }
    SetFileAttributesW(LongPath(o.path).c_str(), o.attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY));
    return PutResult::Restored;
}

PutResult PutObject(HANDLE session, const kv::QuarantinedObject& o) {
    switch (o.type) {
    case kv::ObjectType::File:
        return PutFile(session, o);
    case kv::ObjectType::Directory: {
        CreateParents(o.path);
        if (CreateDirectoryW(LongPath(o.path).c_str(), nullptr)) return PutResult::Restored;
        DWORD a = GetFileAttributesW(LongPath(o.path).c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return PutResult::Failed;
        return (a & FILE_ATTRIBUTE_DIRECTORY) ? PutResult::AlreadyThere : PutResult::Conflict;
    }
    case kv::ObjectType::RegKey: {
        UniqueKey key;
        return OpenKey(o.path, KEY_READ, key, true) ? PutResult::Restored : PutResult::Failed;
    }
    case kv::ObjectType::RegValue: {
        std::string data;
        if (!ContentOf(session, o, data)) return PutResult::Failed;
        UniqueKey key;
        if (!OpenKey(o.path, KEY_READ | KEY_SET_VALUE, key, true)) return PutResult::Failed;
        DWORD type = 0;
        std::string current;
        if (ReadValue(key.Get(), o.valueName, type, current))
            return type == o.regType && current == data ? PutResult::AlreadyThere : PutResult::Conflict;
        LONG r = RegSetValueExW(key.Get(), o.valueName.c_str(), 0, o.regType,
                                reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        return r == ERROR_SUCCESS ? PutResult::Restored : PutResult::Failed;
    }
    }
    return PutResult::Failed;
}

void SetFolderTimes(const kv::QuarantinedObject& o) {
    UniqueFile d(CreateFileW(LongPath(o.path).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (d) {
        FILETIME c = ToFt(o.created), a = ToFt(o.accessed), w = ToFt(o.written);
        SetFileTime(d.Get(), &c, &a, &w);
    }
    d.Reset();
    SetFileAttributesW(LongPath(o.path).c_str(), o.attributes);
}

} // namespace

bool RestoreSessionFile(const std::wstring& path, std::wstring& error) {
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
    for (auto& e : entries) {
        bool ok = true;
        for (auto& o : e.objects) {
            PutResult r = PutObject(f.Get(), o);
            if (r == PutResult::Conflict || r == PutResult::Failed) {
                if (error.empty())
                    error = (r == PutResult::Conflict ? L"A different object is in the way: \""
                                                      : L"Cannot restore \"") +
                            o.path + (o.valueName.empty() ? L"" : L"\\" + o.valueName) + L"\"";
                ok = false;
            }
        }
        // Folder times and attributes last, when nothing more is written inside them.
        for (auto it = e.objects.rbegin(); it != e.objects.rend(); ++it)
            if (it->type == kv::ObjectType::Directory) SetFolderTimes(*it);
        if (!ok) left.push_back(&e);
    }
    if (left.empty()) {
        f.Reset();
        if (!DeleteFileW(LongPath(path).c_str())) {
            error = Describe(L"Restored, but cannot delete the session", path);
            return false;
        }
        return true;
    }
    if (left.size() == entries.size()) return false;
    // Keep what was not restored: the session is rewritten with those entries only.
    std::string bytes;
    for (auto* e : left) {
        std::string part(static_cast<std::size_t>(e->recordEnd - e->recordStart), '\0');
        if (!ReadAt(f.Get(), e->recordStart, part.data(), part.size())) return false;
        bytes += part;
    }
    header.committed = kv::kSessionHeaderSize + bytes.size();
    f.Reset();
    WriteFileAtomic(path, kv::EncodeSessionHeader(header) + bytes);
    return false;
}

} // namespace kvw
