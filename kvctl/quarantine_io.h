// Helpers shared by the units of the quarantine store (sessions, capture, the entry transaction, restore
// and delete): whole reads and writes of a session file, and registry access by full path. Internal to
// the store.
#pragma once

#include "kvctl/core/session.h"
#include "kvctl/platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace kvw {

// Each single ReadFile or WriteFile call moves at most 1 MiB, so its length always fits a DWORD
// whatever the total size.
constexpr std::size_t kChunk = 1 << 20;

// The high half goes in the upper 32 bits: high 1 and low 2 give 0x100000002. ToFt splits such a
// value back the same way.
inline std::uint64_t ToU64(const FILETIME& ft) {
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME ToFt(std::uint64_t v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// A short write (done below n) counts as a failure and is not retried.
inline bool WriteAll(HANDLE f, const void* data, std::size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = static_cast<DWORD>(std::min(size, kChunk)), done = 0;
        if (!WriteFile(f, p, n, &done, nullptr) || done != n) return false;
        p += n;
        size -= n;
    }
    return true;
}

// Partial reads continue from where they stopped. A read that returns 0 bytes means the file ended
// before size was filled, which is a failure.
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
    // A failed size query reports 0, the same as an empty file.
    std::uint64_t Size() override {
        LARGE_INTEGER s;
        return GetFileSizeEx(f_, &s) ? static_cast<std::uint64_t>(s.QuadPart) : 0;
    }
    // The read moves the handle's file pointer, so a caller that writes after a read must seek
    // again first.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        return kvw::ReadAt(f_, offset, buffer, size);
    }

private:
    HANDLE f_;
};

// The registry functions return their status; the file functions leave it in GetLastError: callers pass
// the code they have.
inline std::wstring Describe(const wchar_t* what, const std::wstring& path, DWORD code = GetLastError()) {
    // The default code is read when the call is made, so it must come before any other call that
    // could reset the last error.
    return std::wstring(what) + L" \"" + path + L"\" (" + ErrorText(code) + L")";
}

inline LONG OpenKey(const std::wstring& full, REGSAM access, UniqueKey& key, bool create = false) {
    HKEY root;
    std::wstring sub, rootName;
    // A path that does not split gives ERROR_INVALID_NAME without touching the registry.
    if (!SplitRegPath(full, root, sub, rootName)) return ERROR_INVALID_NAME;
    if (create) return RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, access, nullptr, key.Put(), nullptr);
    return RegOpenKeyExW(root, sub.c_str(), 0, access, key.Put());
}

inline LONG ReadValue(HKEY key, const std::wstring& name, DWORD& type, std::string& data) {
    LONG r = ERROR_MORE_DATA;
    // The value can grow between the size query and the read, which gives ERROR_MORE_DATA. Four
    // attempts are made, then that code is returned.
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

} // namespace kvw
