#include "kvctl/shared/update_commit.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"
#include "kvctl/platform/files.h"

#include <algorithm>
#include <cstring>

namespace kvw {
namespace {

constexpr const wchar_t* kJournal = L"kvapply.jnl";
constexpr const wchar_t* kStagedIndex = L"kvupdate.idx";
constexpr const wchar_t* kLockFile = L"~kvupdate.lock";
constexpr const char* kJournalHeader = "kvapply 1\n";
constexpr const char* kJournalEnd = "end\n";

bool IsFile(const std::wstring& path) {
    DWORD a = GetFileAttributesW(LongPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Move(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// The five files and the increment.
std::vector<std::wstring> DefinitionNames() {
    std::vector<std::wstring> names;
    for (auto& n : kv::DefinitionSetFileNames())
        names.push_back(kv::Utf8ToWide(n));
    return names;
}

bool IsDefinitionName(const std::wstring& name) {
    auto names = DefinitionNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// One file the apply brings (whether the program folder had a file of that name to set aside), or one it
// takes away (removes: set aside, nothing comes in its place).
struct JournalEntry {
    std::wstring name;
    bool replaces = false;
    bool removes = false;
};

std::string JournalText(const std::vector<JournalEntry>& entries) {
    std::string text = kJournalHeader;
    for (auto& e : entries)
        text += (e.removes ? "remove " : e.replaces ? "replace " : "add ") + kv::WideToUtf8(e.name) + "\n";
    return text + kJournalEnd;
}

// The journal as written, or false when it is missing or not one this engine wrote whole (it is renamed
// into place complete, so anything else is not a commit).
bool ReadJournal(const std::wstring& path, std::vector<JournalEntry>& entries) {
    std::string text;
    if (!ReadWholeFile(path, text, 4096)) return false;
    if (text.rfind(kJournalHeader, 0) != 0 || text.size() < std::strlen(kJournalEnd) ||
        text.compare(text.size() - std::strlen(kJournalEnd), std::string::npos, kJournalEnd) != 0)
        return false;
    std::size_t pos = std::strlen(kJournalHeader), end = text.size() - std::strlen(kJournalEnd);
    while (pos < end) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos || nl > end) return false;
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        JournalEntry e;
        auto blank = line.find(' ');
        if (blank == std::string::npos) return false;
        std::string verb = line.substr(0, blank);
        if (verb != "replace" && verb != "add" && verb != "remove") return false;
        e.removes = verb == "remove";
        e.replaces = verb != "add";
        e.name = kv::Utf8ToWide(line.substr(blank + 1));
        if (!IsDefinitionName(e.name)) return false;
        entries.push_back(std::move(e));
    }
    return true;
}

// Moves every staged file still waiting into place; each step can be repeated after a kill.
bool RollForward(const std::wstring& folder, const std::vector<JournalEntry>& entries, std::wstring& failed,
                 DWORD& code) {
    const std::wstring staging = UpdateStagingFolder(folder);
    for (auto& e : entries) {
        const std::wstring staged = staging + e.name, old = staged + L".old", target = folder + e.name;
        if (e.removes) {
            if (IsFile(target) && !IsFile(old) && !Move(target, old)) {
                code = GetLastError();
                failed = e.name;
                return false;
            }
            continue;
        }
        if (!IsFile(staged)) continue;
        if (IsFile(target) && !IsFile(old) && !Move(target, old)) {
            code = GetLastError();
            failed = e.name;
            return false;
        }
        if (!Move(staged, target)) {
            code = GetLastError();
            failed = e.name;
            return false;
        }
    }
    return true;
}

// Puts every old file back and the new ones into the staging folder again, so that the staged update
// can still be applied.
bool RollBack(const std::wstring& folder, const std::vector<JournalEntry>& entries) {
    const std::wstring staging = UpdateStagingFolder(folder);
    bool ok = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const std::wstring staged = staging + it->name, old = staged + L".old", target = folder + it->name;
        bool placed = !it->removes && IsFile(target) && !IsFile(staged) && (IsFile(old) || !it->replaces);
        if (placed && !Move(target, staged)) ok = false;
        if (IsFile(old) && !Move(old, target)) ok = false;
    }
    return ok;
}

// After a roll forward: the old files go, then the staged index, then the journal. A file that cannot
// be deleted keeps the journal, so that the next start tries again.
void FinishCommit(const std::wstring& folder, const std::vector<JournalEntry>& entries) {
    const std::wstring staging = UpdateStagingFolder(folder);
    bool clean = true;
    for (auto& e : entries) {
        const std::wstring old = staging + e.name + L".old";
        if (IsFile(old) && !DeleteFileW(LongPath(old).c_str())) clean = false;
    }
    DeleteFileW(LongPath(staging + kStagedIndex).c_str());
    if (clean) DeleteFileW(LongPath(staging + kJournal).c_str());
    RemoveDirectoryW(LongPath(staging).c_str());
}

// Old files set aside without a journal: an apply of an earlier engine. While new files still wait in the
// staging folder it was cut off before all of them were in place, and the old set goes back; otherwise
// every new file was in place and only the old ones remained to be deleted.
void RepairWithoutJournal(const std::wstring& folder) {
    const std::wstring staging = UpdateStagingFolder(folder);
    std::vector<JournalEntry> aside;
    bool waiting = false;
    for (auto& n : DefinitionNames()) {
        if (IsFile(staging + n + L".old")) aside.push_back({n, true});
        if (IsFile(staging + n)) waiting = true;
    }
    if (aside.empty()) return;
    if (waiting) {
        for (auto& e : aside) {
            if (IsFile(folder + e.name) && !IsFile(staging + e.name)) Move(folder + e.name, staging + e.name);
            if (!IsFile(folder + e.name)) Move(staging + e.name + L".old", folder + e.name);
        }
        return;
    }
    for (auto& e : aside)
        DeleteFileW(LongPath(staging + e.name + L".old").c_str());
}

// What a download cut off by the end of its process left: temporaries, and files of a set that never got
// its staged index (only a complete, verified download writes it).
void DeleteDownloadLeftovers(const std::wstring& folder) {
    const std::wstring staging = UpdateStagingFolder(folder);
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW(LongPath(staging + L"*.tmp").c_str(), &found));
    if (find) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(LongPath(staging + found.cFileName).c_str());
        } while (FindNextFileW(find.Get(), &found));
    }
    if (!IsFile(staging + kStagedIndex))
        for (auto& n : DefinitionNames())
            DeleteFileW(LongPath(staging + n).c_str());
    RemoveDirectoryW(LongPath(staging).c_str());
}

} // namespace

UniqueFile TakeLockFile(const std::wstring& path, DWORD waitMs, DWORD& error) {
    const std::wstring longPath = LongPath(path);
    DWORD start = GetTickCount();
    for (;;) {
        UniqueFile handle(CreateFileW(longPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (handle) return handle;
        error = GetLastError();
        // Access is denied, too, while the last holder's file is being deleted; without that file it is
        // the folder that cannot be written.
        if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(longPath.c_str()) != INVALID_FILE_ATTRIBUTES)
            error = ERROR_SHARING_VIOLATION;
        if (error != ERROR_SHARING_VIOLATION || GetTickCount() - start >= waitMs) return handle;
        Sleep(20);
    }
}

UpdateLock::UpdateLock(const std::wstring& folder, DWORD waitMs)
    : handle_(TakeLockFile(WithBackslash(folder) + kLockFile, waitMs, error_)) {}

std::wstring UpdateStagingFolder(const std::wstring& folder) {
    return WithBackslash(folder) + L"Update\\";
}

bool CommitStagedFiles(const std::wstring& folderIn, const std::vector<std::wstring>& names,
                       const std::vector<std::wstring>& removals, std::wstring& error, DWORD& code) {
    const std::wstring folder = WithBackslash(folderIn), staging = UpdateStagingFolder(folder);
    std::vector<JournalEntry> entries;
    for (auto& n : names)
        entries.push_back({n, IsFile(folder + n)});
    for (auto& n : removals)
        if (IsFile(folder + n)) entries.push_back({n, true, true});
    // Old files of an earlier apply never count as this one's.
    for (auto& e : entries) {
        const std::wstring old = staging + e.name + L".old";
        if (IsFile(old) && !DeleteFileW(LongPath(old).c_str())) {
            code = GetLastError();
            error = old + L" of an earlier update cannot be deleted (" + ErrorText(code) + L")";
            return false;
        }
    }
    if (!WriteFileAtomic(staging + kJournal, JournalText(entries))) {
        code = GetLastError();
        error = L"the update journal cannot be written (" + ErrorText(code) + L")";
        return false;
    }
    std::wstring failed;
    if (!RollForward(folder, entries, failed, code)) {
        error = failed + L" (" + ErrorText(code) + L")";
        if (RollBack(folder, entries)) DeleteFileW(LongPath(staging + kJournal).c_str());
        return false;
    }
    FinishCommit(folder, entries);
    return true;
}

void RepairInterruptedUpdate(const std::wstring& folderIn, DWORD waitMs) {
    const std::wstring folder = WithBackslash(folderIn), staging = UpdateStagingFolder(folder);
    DWORD a = GetFileAttributesW(LongPath(staging).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return;
    UpdateLock lock(folder, waitMs);
    if (lock.Held()) RepairInterruptedUpdate(folder, lock);
}

void RepairInterruptedUpdate(const std::wstring& folderIn, const UpdateLock&) {
    const std::wstring folder = WithBackslash(folderIn), staging = UpdateStagingFolder(folder);
    std::vector<JournalEntry> entries;
    if (ReadJournal(staging + kJournal, entries)) {
        std::wstring failed;
        DWORD code = 0;
        if (RollForward(folder, entries, failed, code))
            FinishCommit(folder, entries);
        else if (RollBack(folder, entries))
            DeleteFileW(LongPath(staging + kJournal).c_str());
        return;
    }
    // A journal this engine did not write whole is no commit.
    DeleteFileW(LongPath(staging + kJournal).c_str());
    RepairWithoutJournal(folder);
    DeleteDownloadLeftovers(folder);
}

std::uint32_t InstalledDefinitionsVersion(const std::wstring& folder) {
    std::uint32_t version = 0;
    for (const wchar_t* name : {L"kvinfo.dat", L"kvinc.dat"}) {
        UniqueFile file(CreateFileW(LongPath(WithBackslash(folder) + name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        std::string head(64, '\0');
        DWORD got = 0;
        if (!file || !ReadFile(file.Get(), head.data(), static_cast<DWORD>(head.size()), &got, nullptr)) continue;
        head.resize(got);
        kv::DatHeaderInfo info;
        std::string error;
        if (kv::ParseDatHeader(head, info, error)) version = std::max(version, info.definitionsVersion);
    }
    return version;
}

} // namespace kvw
