// Paths and files as the engine handles them: long paths, whole-file reads and hashes, files replaced
// atomically, and objects opened exactly where they lie (never through a link). The system's error codes
// in words.
#pragma once

#include "kvctl/core/sha256.h"

#include "base/win/unique.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kvw {

// The owners are the base layer's; the engine names them in its own namespace.
using base::win::Bstr;
using base::win::FileTraits;
using base::win::FindTraits;
using base::win::FromBstr;
using base::win::HandleTraits;
using base::win::KeyTraits;
using base::win::Unique;
using base::win::UniqueFile;
using base::win::UniqueFind;
using base::win::UniqueHandle;
using base::win::UniqueKey;

// "\\?\" form of an absolute path, so that paths beyond MAX_PATH work with every file function.
std::wstring LongPath(const std::wstring& path);
std::wstring WithBackslash(std::wstring folder);
std::wstring ParentOf(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);

// Expands %NAME% from the process environment; unknown names stay as written.
std::wstring ExpandEnv(const std::wstring& s);

bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::uint64_t maxSize = 256u << 20);
// The size and SHA-256 of a file, read a megabyte at a time (a definition file may be hundreds of
// megabytes); false when it cannot be read or is larger than maxSize.
bool HashWholeFile(const std::wstring& path, std::uint64_t maxSize, std::uint64_t& size, kv::Digest& digest);
// A file written beside its place (PATH.tmp), flushed and renamed over it once complete: readers see the
// old or the new file, never half. One not committed is deleted with the object.
// With a temporary of the caller's naming, the temporary is created new (never opened where something of
// that name lies, so never through a link there), must resolve to itself, and is renamed over the path
// through its own handle.
class AtomicFile {
public:
    explicit AtomicFile(std::wstring path);
    AtomicFile(std::wstring path, std::wstring temporary);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // False when the temporary could not be made (Error() says why).
    bool Opened() const { return static_cast<bool>(file_); }
    // False with Error(); a short write without an error is a full disk.
    bool Append(std::string_view data);
    // Flushes, closes and renames the temporary over the path; false with Error().
    bool Commit();
    DWORD Error() const { return error_; }
    const std::wstring& Temporary() const { return temporary_; }
    // The temporary's handle, to give it attributes and times before Commit.
    HANDLE Handle() const { return file_.Get(); }

private:
    std::wstring path_, temporary_;
    UniqueFile file_;
    DWORD error_ = ERROR_SUCCESS;
    bool opened_ = false, committed_ = false, exclusive_ = false;
};
// The whole of bytes, through an AtomicFile.
bool WriteFileAtomic(const std::wstring& path, const std::string& bytes);

// A system error code in words, always with its number (a system text can be empty under Wine).
std::wstring ErrorText(DWORD code);

// Renames the object open as f (opened with DELETE access) to path, through its handle; replacing what is
// there only when replace is set. False with the system's last error.
bool RenameByHandle(HANDLE f, const std::wstring& path, bool replace);

// The path the system resolves an opened handle to, in plain drive form ("C:\x", no "\\?\"); empty
// when it cannot tell.
std::wstring FinalPathOf(HANDLE h);
// Opens the object at path itself, never what a link there points to, and checks from the handle that it
// is exactly that object: no reparse point, and the handle resolves to path itself (under Wine a link to a
// file looks like a plain file; only the resolved path shows it, for a link at any level of the path).
// False with the reason otherwise, its system code left in GetLastError (ERROR_CANT_RESOLVE_FILENAME for a
// link, ERROR_FILENAME_EXCED_RANGE for a path the system does not resolve). Opened with
// FILE_FLAG_BACKUP_SEMANTICS, so folders open too.
bool OpenExact(const std::wstring& path, DWORD access, DWORD share, UniqueFile& out, std::wstring& error);
// Whether a refusal's code (of OpenExact, IsExactly, or a reader built on them) is for a link on the way:
// what callers decide on, since the words are the installed language's.
inline bool IsLinkRefusal(DWORD code) {
    return code == ERROR_CANT_RESOLVE_FILENAME;
}
// The check of OpenExact on a handle opened otherwise (with FILE_FLAG_OPEN_REPARSE_POINT): false with the
// reason when it is a reparse point or resolves to anything but path itself.
bool IsExactly(HANDLE f, const std::wstring& path, std::wstring& error);

// What removal and restore decide on, read from an open handle: attributes, times (as FILETIME values)
// and size. Cheaper than GetFileInformationByHandle, which also asks for the volume's serial number (under
// Wine a round trip to the system's mount manager, the dearest step of a small file's removal).
struct HandleFacts {
    DWORD attributes = 0;
    std::uint64_t created = 0, accessed = 0, written = 0, size = 0;
    DWORD links = 0; // the names the file has (hard links)
    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};
bool ReadHandleFacts(HANDLE f, HandleFacts& facts);

} // namespace kvw
