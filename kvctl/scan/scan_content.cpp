// The content workers: reading and hashing files of a listed size, on worker threads or on the
// scanning thread.
#include "kvctl/scan/scan_content.h"
#include "kvctl/platform/files.h"

#include <winternl.h>

#include <system_error>

namespace kvw::scan {

Content HashOpened(HANDLE f, std::uint64_t listed, std::uint64_t largest,
                   std::vector<unsigned char>& buffer) {
    Content c;
    kv::Sha256 h;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(listed + 1, kReadChunk));
    if (buffer.size() < want) buffer.resize(want);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, buffer.data(), static_cast<DWORD>(want), &got, nullptr)) {
            c.error = GetLastError();
            return c;
        }
        h.Update(buffer.data(), got);
        c.size += got;
        if (c.size > largest) {
            c.size = UINT64_MAX; // larger than any signature: cannot match, no need to read on
            break;
        }
        if (got < want) break; // the end of the file
        want = kReadChunk;
        if (buffer.size() < want) buffer.resize(want);
    }
    c.outcome = Content::Hashed;
    c.digest = h.Final();
    return c;
}

bool IsGone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

Content ReadContent(const FolderRef& folder, const std::wstring& name, std::uint64_t listed,
                    std::uint64_t largest, std::vector<unsigned char>& buffer) {
    HANDLE raw = INVALID_HANDLE_VALUE;
    if (folder.handle) {
        UNICODE_STRING us;
        us.Buffer = const_cast<PWSTR>(name.c_str());
        us.Length = us.MaximumLength = static_cast<USHORT>(std::min<std::size_t>(name.size() * 2, 0xFFFE));
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, folder.handle.Get(), nullptr);
        IO_STATUS_BLOCK io{};
        NTSTATUS st = NtCreateFile(
            &raw, FILE_GENERIC_READ, &oa, &io, nullptr, 0,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
            FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_SEQUENTIAL_ONLY, nullptr, 0);
        if (st < 0) {
            Content c;
            c.error = RtlNtStatusToDosError(st);
            if (IsGone(c.error)) c.outcome = Content::Gone;
            return c;
        }
    } else {
        raw = CreateFileW(LongPath(folder.path + L"\\" + name).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (raw == INVALID_HANDLE_VALUE) {
            Content c;
            c.error = GetLastError();
            if (IsGone(c.error)) c.outcome = Content::Gone;
            return c;
        }
    }
    UniqueFile f(raw);
    return HashOpened(f.Get(), listed, largest, buffer);
}

ContentPool::~ContentPool() {
    Cancel();
    AcquireSRWLockExclusive(&lock_);
    closing_ = true;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&work_);
    for (auto& t : threads_)
        t.join();
}

// Queues a job; Start sets the workers on the jobs queued so far (once per folder, not per file:
// every wake-up is a system call).
void ContentPool::Submit(ContentJob* job) {
    AcquireSRWLockExclusive(&lock_);
    queue_.push_back(job);
    ReleaseSRWLockExclusive(&lock_);
}

void ContentPool::Start() {
    // Threads start with the first file that needs them: most folders of most trees need none.
    // Without threads (the system refusing one) the scanning thread does every job itself in Take.
    try {
        while (threads_.size() < kContentWorkers)
            threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
    WakeAllConditionVariable(&work_);
}

// Drops the jobs not yet started and waits for the running ones, so that no worker touches a job
// after the walk has let go of it.
void ContentPool::Cancel() {
    AcquireSRWLockExclusive(&lock_);
    queue_.clear();
    ++waiting_;
    while (running_ > 0)
        SleepConditionVariableSRW(&done_, &lock_, INFINITE, 0);
    --waiting_;
    ReleaseSRWLockExclusive(&lock_);
}

Content ContentPool::Run(ContentJob& job, std::vector<unsigned char>& buffer) {
    Content c = ReadContent(*job.folder, job.name, job.listed, largest_, buffer);
    job.folder.reset(); // the folder handle closes with the last of its files
    return c;
}

void ContentPool::Work() {
    std::vector<unsigned char> buffer;
    AcquireSRWLockExclusive(&lock_);
    for (;;) {
        while (!closing_ && queue_.empty())
            SleepConditionVariableSRW(&work_, &lock_, INFINITE, 0);
        if (queue_.empty()) break;
        ContentJob* job = queue_.front();
        queue_.pop_front();
        job->state = ContentJob::Running;
        ++running_;
        ReleaseSRWLockExclusive(&lock_);
        Content c = Run(*job, buffer);
        AcquireSRWLockExclusive(&lock_);
        job->result = c;
        job->state = ContentJob::Done;
        --running_;
        if (waiting_ > 0) WakeAllConditionVariable(&done_);
    }
    ReleaseSRWLockExclusive(&lock_);
}

} // namespace kvw::scan
