// Win32 side of the engine: handle types, paths, files, registry paths, error info.
#pragma once

#include "kvctl/core/definitions.h"
#include "kvctl/core/locations.h"

#include "base/win/unique.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// A new BSTR for an output parameter (nullptr only when memory runs out).
inline BSTR ToBstr(const std::wstring& s) {
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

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
// A definition file opened for reads where it lies (null when it cannot be opened).
std::unique_ptr<kv::DatSource> OpenDatSource(const std::wstring& path);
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

// orBackups: a definition file missing under its own name is read from its first-update backup name
// ("_kvfile.dat"), where the program left it.
bool LoadDefinitionsFrom(const std::wstring& folder, kv::Definitions& defs, std::string& error,
                         bool orBackups = true);
// The sizes and times of the five definition files (each as the loader finds it: under its own name, else
// under its first-update backup name) and of the increment where there is one, to tell whether they changed since they were loaded (empty when
// one is missing). Loading them all takes a while with tens of thousands of pests.
std::wstring DefinitionsStamp(const std::wstring& folder);
// The definitions of a program folder, held once for every engine object of the process: a set whose files
// have the same stamp as when it was loaded is handed out again instead of being read and parsed anew (the
// program's scanner, pest database, exterminator and updater, and KVClean, all load the same files). Null,
// with the reason, when the files cannot be loaded; never a half-replaced set.
using SharedDefinitions = std::shared_ptr<const kv::Definitions>;
SharedDefinitions LoadSharedDefinitions(const std::wstring& folder, std::string& error);
// An empty set, for objects not yet initialised.
const SharedDefinitions& NoDefinitions();

// Location texts: kind word, a blank, the path in double quotes.
std::wstring MakeLocation(const wchar_t* kind, const std::wstring& path);
// The same into a buffer the caller keeps, so that a walk takes its memory once rather than per object.
void MakeLocation(const wchar_t* kind, const std::wstring& path, std::wstring& out);
using kv::ParseLocation;

// "HKEY_CURRENT_USER\Software\X" (or HKCU\...) -> root handle, sub key and the canonical root name.
bool SplitRegPath(const std::wstring& full, HKEY& root, std::wstring& subKey, std::wstring& rootName);

// The allow list file of the program folder, and the pest ids it allows.
constexpr const wchar_t* kAllowListFile = L"kvallow.lst";
std::vector<std::int32_t> ReadAllowedPestIds(const std::wstring& folder);
using kv::ParsePestId;

// Sets the thread's error info (the caller's description of a failure) and returns hr.
HRESULT Fail(HRESULT hr, const std::wstring& description);
// The reason behind a False answer of a method that succeeded: set as the thread's error info, where the
// caller reads it with GetErrorInfo. An empty reason clears it, so a True answer leaves no stale reason.
void SetReason(const std::wstring& reason);

// A system error code in words, always with its number (a system text can be empty under Wine).
std::wstring ErrorText(DWORD code);

// The path the system resolves an opened handle to, in plain drive form ("C:\x", no "\\?\"); empty
// when it cannot tell.
std::wstring FinalPathOf(HANDLE h);
// Opens the object at path itself, never what a link there points to, and checks from the handle that it
// is exactly that object: no reparse point, and the handle resolves to path itself (under Wine a link to a
// file looks like a plain file; only the resolved path shows it, for a link at any level of the path).
// False with the reason otherwise. Opened with FILE_FLAG_BACKUP_SEMANTICS, so folders open too.
bool OpenExact(const std::wstring& path, DWORD access, DWORD share, UniqueFile& out, std::wstring& error);

} // namespace kvw
