// Helpers shared by the units of the quarantine store (sessions, capture, the entry transaction, restore
// and delete): whole reads and writes of a session file, and registry access by full path. Internal to
// the store.
#pragma once

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/registry.h"
#include "kvctl/platform/words.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kvw {

constexpr std::size_t kChunk = 1 << 20;

// A buffer for streaming content of size bytes: the whole of it (and room to see its end) where it is
// smaller than a chunk. A chunk's worth of zeroed memory for every small file was a good part of what
// removing or restoring one cost.
inline std::size_t BufferFor(std::uint64_t size) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, 4096, kChunk));
}

inline std::uint64_t ToU64(const FILETIME& ft) {
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME ToFt(std::uint64_t v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

inline bool WriteAll(HANDLE f, const void* data, std::size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = static_cast<DWORD>(std::min(size, kChunk)), done = 0;
        if (!WriteFile(f, p, n, &done, nullptr)) return false;
        // A short write without an error is a full disk (Wine reports it so); the caller names the code.
        if (done != n) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

inline bool ReadAt(HANDLE f, std::uint64_t offset, void* buffer, std::size_t size) {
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

inline bool SeekTo(HANDLE f, std::uint64_t offset) {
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

// A session file read a window at a time, for reading sessions that nobody writes meanwhile (listing them,
// looking through them): the small reads of a record's head, meta and hash mostly come from one window,
// where each was a system call of its own. Content is skipped, not read, unless it lies in the window.
class WindowedFileSource : public kv::SessionSource {
public:
    explicit WindowedFileSource(HANDLE f) : f_(f) {}
    std::uint64_t Size() override {
        if (!sized_) {
            LARGE_INTEGER s;
            size_ = GetFileSizeEx(f_, &s) ? static_cast<std::uint64_t>(s.QuadPart) : 0;
            sized_ = true;
        }
        return size_;
    }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        if (size > kWindow) return kvw::ReadAt(f_, offset, buffer, size);
        if (offset < start_ || offset + size > start_ + window_.size()) {
            const std::uint64_t total = Size();
            if (offset > total || total - offset < size) return false;
            window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, total - offset)));
            if (!kvw::ReadAt(f_, offset, window_.data(), window_.size())) {
                window_.clear();
                return false;
            }
            start_ = offset;
        }
        std::copy_n(window_.data() + (offset - start_), size, static_cast<char*>(buffer));
        return true;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;
    HANDLE f_;
    std::vector<char> window_;
    std::uint64_t start_ = 0, size_ = 0;
    bool sized_ = false;
};

// An object's content as the session holds it, decoded and checked against its hash; false when it cannot
// be read or is damaged (or larger than any object's content a removal keeps).
inline bool ContentOf(HANDLE session, const kv::QuarantinedObject& o, std::string& data) {
    if (o.contentSize > (64u << 20)) return false;
    data.assign(static_cast<std::size_t>(o.contentSize), '\0');
    if (!data.empty() && !ReadAt(session, o.contentOffset, data.data(), data.size())) return false;
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), 0);
    return kv::Sha256::Of(data.data(), data.size()) == o.contentSha;
}

// The registry functions return their status; the file functions leave it in GetLastError: callers pass
// the code they have.
// In the installed language where its file has the words ("Refusal" and the letters of what:
// "RefusalCannotdelete"); the few phrases said inside another reason (small first letter) stay as they are.
inline std::wstring Describe(const wchar_t* what, const std::wstring& path, DWORD code = GetLastError()) {
    const std::wstring error = ErrorText(code);
    std::string key = "Refusal";
    for (const wchar_t* c = what; *c; ++c)
        if (iswalnum(*c) && *c < 0x80)
            key += static_cast<char>(key.size() == 7 ? towupper(*c) : towlower(*c));
    if (iswupper(*what) && LanguageHas(key.c_str())) return Say(key.c_str(), {path, error});
    return std::wstring(what) + L" \"" + path + L"\" (" + error + L")";
}

// A registry link is a key whose "SymbolicLinkValue" (of type REG_LINK) sends every open through it to
// another key. Removal and restore never follow one: what they read, delete or write is exactly the key
// named, or nothing. The links the system itself keeps on the way to ordinary places are the exception.
inline bool IsRegistryLink(HKEY key) {
    DWORD type = 0, size = 0;
    return RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
           type == REG_LINK;
}

inline bool SystemRegistryLink(const std::wstring& path) {
    if (kv::EqualNoCase(path, L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet") ||
        kv::EqualNoCase(path, L"HKEY_CURRENT_USER\\Software\\Classes"))
        return true;
    // HKEY_USERS\<user>\Software\Classes
    const std::wstring users = L"HKEY_USERS\\", classes = L"\\Software\\Classes";
    return path.size() > users.size() + classes.size() &&
           kv::EqualNoCase(path.substr(0, users.size()), users) &&
           kv::EqualNoCase(path.substr(path.size() - classes.size()), classes) &&
           path.find(L'\\', users.size()) == path.size() - classes.size();
}

// Opens (or, with create, creates) the key at a full path one level at a time, each level opened as
// itself rather than through a link. A link on the way (other than the system's own) is refused: the
// result is ERROR_ACCESS_DENIED and `refused` says why in words; callers report that rather than the code.
inline LONG OpenKey(const std::wstring& full, REGSAM access, UniqueKey& key, bool create,
                    std::wstring& refused) {
    refused.clear();
    HKEY root;
    std::wstring sub, path;
    if (!SplitRegPath(full, root, sub, path)) return ERROR_INVALID_NAME;
    std::vector<std::wstring> parts;
    for (std::size_t at = 0; at <= sub.size();) {
        std::size_t end = std::min(sub.find(L'\\', at), sub.size());
        if (end > at) parts.push_back(sub.substr(at, end - at));
        at = end + 1;
    }
    if (parts.empty()) return ERROR_INVALID_NAME; // a root itself is never acted on
    UniqueKey current;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const HKEY parent = i == 0 ? root : current.Get();
        // Every level is asked for its values (to see a link); the levels above the last also for making
        // a sub key when one may have to be created.
        const REGSAM want =
            last ? access | KEY_QUERY_VALUE
                 : KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | (create ? KEY_CREATE_SUB_KEY : 0);
        path += L"\\" + parts[i];
        UniqueKey next;
        LONG r = RegOpenKeyExW(parent, parts[i].c_str(), REG_OPTION_OPEN_LINK, want, next.Put());
        if (r == ERROR_ACCESS_DENIED && !last && create)
            r = RegOpenKeyExW(parent, parts[i].c_str(), REG_OPTION_OPEN_LINK,
                              KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, next.Put());
        if (r == ERROR_FILE_NOT_FOUND && create) {
            DWORD disposition = 0;
            r = RegCreateKeyExW(parent, parts[i].c_str(), 0, nullptr, 0, want, nullptr, next.Put(),
                                &disposition);
            // Made meanwhile by someone else: it is looked at as itself, like any existing key.
            if (r == ERROR_SUCCESS && disposition == REG_OPENED_EXISTING_KEY)
                r = RegOpenKeyExW(parent, parts[i].c_str(), REG_OPTION_OPEN_LINK, want, next.Put());
        }
        if (r != ERROR_SUCCESS) return r;
        if (IsRegistryLink(next.Get())) {
            if (last || !SystemRegistryLink(path)) {
                refused = L"\"" + path + L"\" is a registry link; links are never followed";
                return ERROR_ACCESS_DENIED;
            }
            // The system's own link is gone through to what it stands for.
            r = RegOpenKeyExW(parent, parts[i].c_str(), 0, want, next.Put());
            if (r != ERROR_SUCCESS) return r;
        }
        current = std::move(next);
    }
    key = std::move(current);
    return ERROR_SUCCESS;
}

// The reason an OpenKey failed, in words.
inline std::wstring KeyFailure(const wchar_t* what, const std::wstring& path, LONG code,
                               const std::wstring& refused) {
    return refused.empty() ? Describe(what, path, static_cast<DWORD>(code)) : refused;
}

inline LONG ReadValue(HKEY key, const std::wstring& name, DWORD& type, std::string& data) {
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

// Places and restore temporaries, shared by deletion and restore (quarantine_temporaries.cpp).
// Every restore temporary's name begins so; a marker in the quarantine folder names it before it is made.
inline constexpr const wchar_t* kTempPrefix = L"~kvrestore-";
// The folder an object lies in; for an object directly under a drive root, the root itself ("C:\").
std::wstring FolderOf(const std::wstring& path);
// The path of a new file in folder, which may be a drive root.
std::wstring InFolder(const std::wstring& folder, const std::wstring& name);
// A name no other marker or restore of this or another process has: the process, the time and a count.
std::wstring UniqueTag();
// A new name for a restore temporary in folder.
std::wstring TempName(const std::wstring& folder);
// Writes the marker in the quarantine folder that names the restore temporary temp (or, ending in "*",
// every temporary of one restore in one folder).
bool WriteMarker(const std::wstring& quarantine, const std::wstring& temp, std::wstring& marker);
// Renames the object open as f to path, never replacing what is there.
inline bool RenameByHandle(HANDLE f, const std::wstring& path) {
    return RenameByHandle(f, path, false);
}
// Deletes the object open as f (once the last handle to it closes).
bool DeleteByHandle(HANDLE f);
// Deletes the object open as f without touching a read-only attribute.
bool DeleteIgnoringReadOnly(HANDLE f);
// Deletes a restore's own folder of temporaries and the temporaries in it, through handles, never through a
// link. False while something stays.
bool DiscardOwnFolder(const std::wstring& dir);

// Calls f with each name in the folder open as dir, listed through that handle (never through a link);
// false when the listing fails.
template <class F> bool ForEachName(HANDLE dir, F f) {
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto kind = FileFullDirectoryRestartInfo;; kind = FileFullDirectoryInfo) {
        if (!GetFileInformationByHandleEx(dir, kind, buffer.data(), static_cast<DWORD>(buffer.size())))
            return GetLastError() == ERROR_NO_MORE_FILES;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
            f(std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(wchar_t)),
              entry->FileAttributes);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

// A browser's profile files (quarantine_profiles.cpp). The words for a profile the browser holds.
std::wstring InUse(const std::wstring& profile);
// A running browser holds its profile's lock open: Chromium's "lockfile" (in the user-data folder, or in
// the profile where that is the same folder, as Opera has it) and Firefox's "parent.lock". Asked for
// without sharing, a held lock answers with a sharing violation; a lock left by a browser that ended opens.
bool ProfileInUse(const std::wstring& profile);
// A file of the profile read whole from a handle to it (never through a link), which allows no writer
// meanwhile: a browser writing it is reported as in use (a file of no profile, with profile empty: as the
// system says). With times, its attributes and times.
bool ReadProfileFile(const std::wstring& profile, const std::wstring& path, std::string& bytes,
                     std::wstring& error, kv::QuarantinedObject* times = nullptr);

} // namespace kvw
