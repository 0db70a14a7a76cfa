// The quarantine store: restore temporaries and the files changed beside their places. A temporary is named
// in a marker in the quarantine folder before it is made, so that what a restore or removal killed midway
// leaves beside the user's files is found and deleted by the next restore or initialisation; a file
// replaced by new bytes is written to a temporary beside it and renamed over it (one commit point).
// Deletion and restore both stand on this unit; it calls neither.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <vector>

namespace kvw {
namespace {

constexpr const wchar_t* kMarkerPattern = L"~restore-*.pending";

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A restore temporary gets the object's attributes before its rename, so one left by a killed restore may
// be read-only: being ours, it is deleted as it is, or plain.
bool DeleteTemporary(HANDLE f) {
    if (DeleteIgnoringReadOnly(f) || DeleteByHandle(f)) return true;
    FILE_BASIC_INFO plain{};
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(f, FileBasicInfo, &plain, sizeof plain) && DeleteByHandle(f);
}

// Deletes a restore temporary a marker names, through a handle to it, never through a link. False while
// a restore of another process still holds it (open without sharing).
bool DiscardTemporary(const std::wstring& temp) {
    UniqueFile f;
    std::wstring why;
    bool gone = OpenExact(temp, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, why) &&
                DeleteTemporary(f.Get());
    if (!gone && !why.empty() && IsLinkRefusal(GetLastError()))
        gone = true; // a link there is not ours to delete; forget it
    return gone;
}

// Whether the process that wrote a marker still runs (its id opens the marker's name): what it marked is
// then still being written or renamed, not left over. A marker of a process that has ended, or whose name
// does not say, is taken as left over. (Where the system has given a dead writer's id to another process
// since, its leftovers wait until that one ends.)
bool WriterRuns(const std::wstring& markerName) {
    const std::wstring lead = L"~restore-";
    if (markerName.size() < lead.size() + 8 || markerName.compare(0, lead.size(), lead) != 0) return false;
    wchar_t* end = nullptr;
    const std::wstring digits = markerName.substr(lead.size(), 8);
    const unsigned long pid = wcstoul(digits.c_str(), &end, 16);
    if (end != digits.c_str() + digits.size() || pid == 0) return false;
    if (pid == GetCurrentProcessId()) return true;
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    return process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// The file's attributes and times as they were, where a restore gives back every byte; its attributes
// alone where the times are zero (a time of zero leaves the new file's own).
bool SetTimes(HANDLE f, const kv::QuarantinedObject* times) {
    if (!times || (times->written == 0 && times->attributes == 0)) return true;
    FILE_BASIC_INFO basic{};
    basic.CreationTime.QuadPart = static_cast<LONGLONG>(times->created);
    basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(times->accessed);
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(times->written);
    const DWORD attributes = times->attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(f, FileBasicInfo, &basic, sizeof basic) != 0;
}

} // namespace

bool DeleteByHandle(HANDLE f) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(f, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// Deletes through the handle without touching a read-only attribute (Windows 10 1809 and later; the
// build targets older systems, so the names are spelled out).
bool DeleteIgnoringReadOnly(HANDLE f) {
    constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    constexpr DWORD kDelete = 0x1, kIgnoreReadOnly = 0x10;
    DWORD flags = kDelete | kIgnoreReadOnly;
    return SetFileInformationByHandle(f, kFileDispositionInfoEx, &flags, sizeof flags) != 0;
}

// The folder an object lies in; for an object directly under a drive root, the root itself ("C:\").
std::wstring FolderOf(const std::wstring& path) {
    std::wstring parent = ParentOf(path);
    if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
    return parent;
}

// The path of a new file in folder, which may be a drive root.
std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
    return WithBackslash(folder) + name;
}

// A name no other marker or restore of this or another process has: the process, the time and a count.
std::wstring UniqueTag() {
    static std::atomic<unsigned long> counter{0};
    wchar_t tag[48];
    swprintf(tag, 48, L"%08lX-%08lX-%lu", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(GetTickCount()), ++counter);
    return tag;
}

// A marker names one restore temporary, or, ending in "*", every temporary of one restore in one folder.
bool WriteMarker(const std::wstring& quarantine, const std::wstring& temp, std::wstring& marker) {
    marker = WithBackslash(quarantine) + L"~restore-" + UniqueTag() + L".pending";
    UniqueFile f(CreateFileW(LongPath(marker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes = kv::WideToUtf8(temp);
    return f && WriteAll(f.Get(), bytes.data(), bytes.size()) && FlushFileBuffers(f.Get());
}

// A new name for a restore temporary in folder.
std::wstring TempName(const std::wstring& folder) {
    static std::atomic<unsigned long> counter{0};
    wchar_t suffix[48];
    swprintf(suffix, 48, L"%08lX-%lu.tmp", static_cast<unsigned long>(GetTickCount() ^ GetCurrentProcessId()),
             ++counter);
    return InFolder(folder, kTempPrefix + std::wstring(suffix));
}

// Deletes a restore's own folder of temporaries and the temporaries in it, through handles, never through a
// link. False while something stays: a temporary another process still holds, or anything in it that is
// not a temporary of the restore's (never deleted).
bool DiscardOwnFolder(const std::wstring& dir) {
    UniqueFile self;
    std::wstring why;
    if (!OpenExact(dir, DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, self, why)) {
        const DWORD code = GetLastError();
        // Gone already, or a link there, which is not ours to delete: either is forgotten.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || IsLinkRefusal(code);
    }
    std::vector<std::wstring> temps;
    ForEachName(self.Get(), [&](std::wstring_view name, DWORD attributes) {
        const bool ours = name.size() > 4 && name.find_first_not_of(L"0123456789") == name.size() - 4 &&
                          kv::EqualNoCase(name.substr(name.size() - 4), L".tmp");
        if (ours && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) temps.emplace_back(name);
    });
    for (const std::wstring& name : temps)
        DiscardTemporary(dir + L"\\" + name);
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(self.Get(), FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

void DiscardRestoreLeftovers(const std::wstring& quarantineFolder) {
    const std::wstring folder = WithBackslash(quarantineFolder);
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(folder + kMarkerPattern).c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // A restore or removal still at work (of this process or another) keeps its markers: a marker
        // names every temporary of a restore in a folder, and stays while that restore writes them.
        if (WriterRuns(d.cFileName)) continue;
        const std::wstring marker = folder + d.cFileName;
        std::string bytes;
        if (!ReadWholeFile(marker, bytes, 1 << 16)) continue;
        const std::wstring named = kv::Utf8ToWide(bytes);
        bool gone = true;
        if (!named.empty() && named.back() == L'*') {
            // Every temporary of one restore in one folder: the names there that begin with its prefix.
            const std::wstring prefix = FileNameOf(named.substr(0, named.size() - 1));
            const std::wstring place = FolderOf(named);
            if (prefix.size() > wcslen(kTempPrefix) && prefix.rfind(kTempPrefix, 0) == 0 &&
                prefix.find_first_of(L"*?") == std::wstring::npos) {
                WIN32_FIND_DATAW t;
                UniqueFind temps(FindFirstFileExW(LongPath(InFolder(place, prefix + L"*")).c_str(),
                                                  FindExInfoBasic, &t, FindExSearchNameMatch, nullptr, 0));
                if (temps) {
                    do {
                        const std::wstring name = t.cFileName;
                        if (name.size() <= prefix.size() ||
                            !kv::EqualNoCase(name.substr(0, prefix.size()), prefix))
                            continue;
                        const bool discarded = (t.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                                                   ? DiscardOwnFolder(InFolder(place, name))
                                                   : DiscardTemporary(InFolder(place, name));
                        if (!discarded) gone = false;
                    } while (FindNextFileW(temps.Get(), &t));
                }
            }
        } else if (FileNameOf(named).rfind(kTempPrefix, 0) == 0 && Exists(named)) {
            gone = DiscardTemporary(named);
        }
        if (gone) DeleteFileW(LongPath(marker).c_str());
    } while (FindNextFileW(find.Get(), &d));
}

bool ReplaceFileBeside(const std::wstring& path, const std::string& bytes, const std::wstring& quarantine,
                       std::wstring& error, const kv::QuarantinedObject* times, const std::wstring& inUse,
                       DWORD* code) {
    // The temporary is named in a marker first, so that what a process killed before the rename leaves
    // beside the file is deleted by the next restore or initialisation.
    const std::wstring temp = TempName(FolderOf(path));
    std::wstring marker;
    DWORD failed = ERROR_SUCCESS;
    if (!WriteMarker(quarantine, temp, marker)) {
        error = Describe(L"Cannot write a marker in", quarantine);
        DeleteFileW(LongPath(marker).c_str());
        if (code) *code = ERROR_WRITE_FAULT;
        return false;
    }
    {
        AtomicFile file(path, temp);
        if (!file.Opened())
            error = (failed = file.Error()) == ERROR_CANT_ACCESS_FILE
                        ? Say("LeadsThroughALink", {path})
                        : Describe(L"Cannot write beside", path, file.Error());
        else if (!file.Append(bytes))
            error = Describe(L"Cannot write beside", path, failed = file.Error());
        else if (!SetTimes(file.Handle(), times))
            error = Describe(L"Cannot set the attributes and times of", file.Temporary(),
                             failed = GetLastError());
        else if (!file.Commit())
            error = (failed = file.Error()) == ERROR_SHARING_VIOLATION
                        ? inUse
                        : Describe(L"Cannot replace", path, failed);
    }
    DeleteFileW(LongPath(marker).c_str());
    if (code) *code = failed;
    return failed == ERROR_SUCCESS;
}

} // namespace kvw
