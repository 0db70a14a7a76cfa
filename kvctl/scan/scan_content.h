// The content workers of the full scan: files of a listed size read and hashed by a few threads while
// the walk goes on, opened relative to their folder's handle.
#pragma once

#include "kvctl/platform/files.h"

#include "kvctl/core/sha256.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kvw::scan {

inline constexpr std::size_t kReadChunk = 1 << 20;
// Opens are mostly waiting (for the disk, or under Wine for its server), so a few threads overlap them with
// the walk even on two cores.
inline constexpr unsigned kContentWorkers = 2;

// What reading a file of a listed size found out.
struct Content {
    enum Outcome { Hashed, Gone, Unreadable } outcome = Unreadable;
    std::uint64_t size = 0; // the bytes actually read (the file may have changed since it was listed)
    kv::Digest digest{};
    DWORD error = 0;
};

// Hashes an opened file. A file that is no longer of its listed size is followed to its real end, as far
// as the largest listed size, so a file that grew or shrank since the listing is judged by what it holds
// now. A small file takes one read: asking for one byte more than its size shows the end at once.
Content HashOpened(HANDLE f, std::uint64_t listed, std::uint64_t largest, std::vector<unsigned char>& buffer);

bool IsGone(DWORD error);

// A folder handle that the files of a listed size in it are opened relative to, so that the system
// resolves one name per file instead of the whole path.
struct FolderRef {
    std::wstring path;
    UniqueFile handle; // invalid when the folder could not be opened: then files go by their full path
};

Content ReadContent(const FolderRef& folder, const std::wstring& name, std::uint64_t listed,
                    std::uint64_t largest, std::vector<unsigned char>& buffer);

// A file of a listed size, read by a worker while the walk goes on.
struct ContentJob {
    std::shared_ptr<FolderRef> folder;
    std::wstring name;
    std::uint64_t listed = 0;
    enum State { Queued, Running, Done } state = Queued; // guarded by the pool's lock
    Content result;
};

// The worker threads. Jobs are taken in the order they came, which is the order the walk lists them; the
// scanning thread waits for a job only when the walk reaches its file, and does the job itself when no
// worker has started it yet. The lock and condition variables are the system's slim ones: under Wine
// they wait in the kernel without a round trip to the server, which event-based locks pay on every wait.
class ContentPool {
public:
    explicit ContentPool(std::uint64_t largest) : largest_(largest) {}
    ContentPool(const ContentPool&) = delete;
    ContentPool& operator=(const ContentPool&) = delete;
    ~ContentPool();

    void Submit(ContentJob* job);
    void Start();

    // The job's result. A job no worker has started yet is done here; while a worker is on it, the
    // scanning thread does `meanwhile` (listing folders ahead, so the workers have files to open) for as
    // long as that finds something to do, and only then sleeps; it does it once more when the workers
    // are running out of files.
    template <class Meanwhile>
    Content Take(ContentJob* job, std::vector<unsigned char>& buffer, Meanwhile&& meanwhile) {
        for (;;) {
            AcquireSRWLockExclusive(&lock_);
            if (job->state == ContentJob::Queued) {
                queue_.erase(std::find(queue_.begin(), queue_.end(), job));
                ReleaseSRWLockExclusive(&lock_);
                return Run(*job, buffer);
            }
            if (job->state == ContentJob::Done) {
                // Workers about to run out of files are given the next folder's before they idle.
                const bool dry = queue_.size() < kContentWorkers;
                ReleaseSRWLockExclusive(&lock_);
                if (dry) meanwhile();
                return job->result;
            }
            ReleaseSRWLockExclusive(&lock_);
            if (!meanwhile()) break;
        }
        AcquireSRWLockExclusive(&lock_);
        ++waiting_;
        while (job->state != ContentJob::Done)
            SleepConditionVariableSRW(&done_, &lock_, INFINITE, 0);
        --waiting_;
        ReleaseSRWLockExclusive(&lock_);
        return job->result;
    }

    void Cancel();

private:
    Content Run(ContentJob& job, std::vector<unsigned char>& buffer);
    void Work();

    const std::uint64_t largest_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE work_ = CONDITION_VARIABLE_INIT, done_ = CONDITION_VARIABLE_INIT;
    std::deque<ContentJob*> queue_;
    int running_ = 0;
    int waiting_ = 0; // the scanning thread waits for a job or for the running ones
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kvw::scan
