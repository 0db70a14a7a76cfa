// The one commit point of a definition update, and the repair of an update cut off at any step.
//
// An apply writes a journal (Update\kvapply.jnl, flushed and renamed into place) before the first
// definition file moves. While the journal exists the update counts as made: whoever starts next moves
// the remaining staged files in ("roll forward"). Without a journal nothing was committed, and files set
// aside by an apply of an older engine go back ("roll back"). The journal goes last, once every old file
// is gone.
//
// Whatever loads definitions first repairs: the engine's objects when they are initialised, KVClean, and
// the program's required-files check, which runs before any engine object exists (so this unit is linked
// into the program as well). Every step that changes the staging folder or the definition files holds
// the update lock, so two processes never move the same files at once.
#pragma once

#include "base/win/unique.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvw {

// A lock file at path: opened without sharing and deleted when its handle closes, so a killed holder frees
// it with its process. Tried for up to waitMs; an empty handle with the error otherwise
// (ERROR_SHARING_VIOLATION while another holds it).
base::win::UniqueFile TakeLockFile(const std::wstring& path, DWORD waitMs, DWORD& error);

// Held by a download, an apply and a repair of one program folder: a file opened without sharing and
// deleted when its handle closes, so a killed holder frees it with its process.
class UpdateLock {
public:
    // Tries for up to waitMs; Held() tells whether it was taken.
    UpdateLock(const std::wstring& folder, DWORD waitMs);
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    bool Held() const { return static_cast<bool>(handle_); }
    // Why it was not taken: ERROR_SHARING_VIOLATION while another holds it, else what the system said.
    DWORD Error() const { return error_; }

private:
    base::win::UniqueFile handle_; // closing it deletes the file
    DWORD error_ = ERROR_SUCCESS;
};

// The staging folder of a program folder (with a trailing backslash).
std::wstring UpdateStagingFolder(const std::wstring& folder);

// Moves the staged files (names: definition file names, all verified by the caller) into the program
// folder, and takes the files named in removals out of it (set aside and deleted like replaced ones: a
// whole set takes the increment of the one before away), with the commit point described above. The
// caller holds the update lock. On a failure that leaves the process running, every old file is put back
// and the staged set kept; false with the reason in words (the system's code kept in code).
bool CommitStagedFiles(const std::wstring& folder, const std::vector<std::wstring>& names,
                       const std::vector<std::wstring>& removals, std::wstring& error, DWORD& code);

// The version of the definitions installed in the folder (of kvinc.dat where an update added one), read
// from the files' headers; 0 when none can be read.
std::uint32_t InstalledDefinitionsVersion(const std::wstring& folder);

// How long an engine object's initialisation waits for another process's download or apply to finish.
constexpr DWORD kRepairWaitMs = 1000;

// Finishes or undoes an update cut off by the end of a process, and deletes what a cut-off download left.
// Cheap when there is nothing to do (no staging folder). Waits up to waitMs for the update lock and does
// nothing when another process holds it (that process is updating, so the files are its to move).
void RepairInterruptedUpdate(const std::wstring& folder, DWORD waitMs);
// The same under a lock the caller holds.
void RepairInterruptedUpdate(const std::wstring& folder, const UpdateLock& held);

} // namespace kvw
