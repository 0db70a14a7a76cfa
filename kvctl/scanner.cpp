// The scanner: quick steps (memory, cookies, registry, quick locations) and the full scan of a path.
//
// Before every object it asks ShouldScanContinue and stops the step at the first false answer; it reports
// StartingItem for every object it examines and PestDetected for every match whose pest is not allowed.
// File content is matched by SHA-256, and only files whose size some signature lists are ever opened.
// The walk is depth-first and holds only the entries of the folders on the current path, so memory does
// not grow with the size of the tree; reparse points (junctions, symbolic links) are never followed.
//
// Opening a file is what a full scan pays for (under Wine some 50 times a native open), so the walk hands
// the files of a listed size to a few worker threads as soon as their folder is listed; the workers open
// them relative to the folder's handle and hash them while the walk goes on. When the walk reaches a file
// a worker is still reading, it lists the next folders it will go into instead of waiting, so the workers
// always have files ahead of it. Everything a caller sees still happens on the scanning thread, in walk
// order: the continue question before each object, then StartingItem, then its detections once its
// content is known.
//
// Where it looks comes from the definitions alone (quick locations, cookie stores, registry paths), so
// tests point the scanner at their own trees and keys by compiling definitions of their own.
#include "kvctl/classes.h"
#include "kvctl/com_base.h"
#include "kvctl/cookie_db.h"
#include "kvctl/platform.h"
#include "kvctl/update_commit.h"

#include "kvctl/core/cookies.h"
#include "kvctl/core/text.h"

#include "base/win/error.h"

#include <tlhelp32.h>
#include <winternl.h>
#include <wrl/client.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <memory>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apcContext, PIO_STATUS_BLOCK io, PVOID info,
                                               ULONG length, FILE_INFORMATION_CLASS infoClass, BOOLEAN single,
                                               PUNICODE_STRING mask, BOOLEAN restart);

namespace kvw {
namespace {

constexpr int kQuickDepth = 1;  // quick locations: their files and those one folder below
constexpr int kCookieDepth = 3; // cookie stores keep files in a few sub folders
constexpr std::size_t kCookieRead = 64 * 1024;
constexpr std::size_t kReadChunk = 1 << 20;
// How far the walk may list ahead of itself: folders, and their entries in all (what it holds beyond the
// folders on its path; one folder larger than that may still be listed ahead on its own).
constexpr std::size_t kAheadFolders = 64;
constexpr std::size_t kAheadEntries = 8192;
// Opens are mostly waiting (for the disk, or under Wine for its server), so a few threads overlap them with
// the walk even on two cores.
constexpr unsigned kContentWorkers = 2;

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

// A folder handle that the files of a listed size in it are opened relative to, so that the system
// resolves one name per file instead of the whole path.
struct FolderRef {
    std::wstring path;
    UniqueFile handle; // invalid when the folder could not be opened: then files go by their full path
};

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
    ~ContentPool() {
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
    void Submit(ContentJob* job) {
        AcquireSRWLockExclusive(&lock_);
        queue_.push_back(job);
        ReleaseSRWLockExclusive(&lock_);
    }

    void Start() {
        // Threads start with the first file that needs them: most folders of most trees need none.
        // Without threads (the system refusing one) the scanning thread does every job itself in Take.
        try {
            while (threads_.size() < kContentWorkers)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
        }
        WakeAllConditionVariable(&work_);
    }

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

    // Drops the jobs not yet started and waits for the running ones, so that no worker touches a job
    // after the walk has let go of it.
    void Cancel() {
        AcquireSRWLockExclusive(&lock_);
        queue_.clear();
        ++waiting_;
        while (running_ > 0)
            SleepConditionVariableSRW(&done_, &lock_, INFINITE, 0);
        --waiting_;
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    Content Run(ContentJob& job, std::vector<unsigned char>& buffer) {
        Content c = ReadContent(*job.folder, job.name, job.listed, largest_, buffer);
        job.folder.reset(); // the folder handle closes with the last of its files
        return c;
    }

    void Work() {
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

    const std::uint64_t largest_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE work_ = CONDITION_VARIABLE_INIT, done_ = CONDITION_VARIABLE_INIT;
    std::deque<ContentJob*> queue_;
    int running_ = 0;
    int waiting_ = 0; // the scanning thread waits for a job or for the running ones
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

struct Listing;

// An entry of a listed folder: what the walk reaches, in order.
struct WalkEntry {
    std::wstring name; // the name the object is addressed by: the short name where the long one is unusable
    DWORD attributes = 0;
    std::uint64_t size = 0;
    std::unique_ptr<ContentJob> job;   // a file of a listed size: its content, read by the pool
    std::unique_ptr<Listing> ahead;    // a folder listed before the walk reached it
    enum Descent : unsigned char { Unknown, Descend, Pass } descent = Unknown; // decided once per folder
};

// A folder's entries, read once, when the walk reaches it or earlier. What could not be examined while
// listing is noted and reported when the walk reaches the folder, so the report keeps walk order.
struct Listing {
    std::wstring dir;
    bool listed = false;
    std::vector<WalkEntry> entries;
    std::size_t aheadFrom = 0; // the entries before it hold no folder left to list ahead
    std::vector<std::pair<std::wstring, std::wstring>> notExamined; // location, reason
};

// Characters a Windows path cannot hold, though a host file system's names may: such a name is listed
// but cannot be opened by the joined path.
bool NameUsable(const std::wstring& name) {
    for (wchar_t c : name)
        if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c)) return false;
    return true;
}

class Scanner final : public ComObject<IScanner> {
public:
    KV_RESERVED(7)
    KV_RESERVED(10)
    KV_RESERVED(11)
    KV_RESERVED(16)
    KV_RESERVED(17)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(22)
    KV_RESERVED(23)
    KV_RESERVED(24)
    KV_RESERVED(25)
    KV_RESERVED(26)
    KV_RESERVED(27)
    KV_RESERVED(28)
    KV_RESERVED(29)
    KV_RESERVED(31)
    KV_RESERVED(32)
    KV_RESERVED(33)
    KV_RESERVED(34)
    KV_RESERVED(35)
    KV_RESERVED(36)
    KV_RESERVED(37)
    KV_RESERVED(38)
    KV_RESERVED(39)
    KV_RESERVED(40)
    KV_RESERVED(41)
    KV_RESERVED(42)
    KV_RESERVED(43)
    KV_RESERVED(44)
    KV_RESERVED(45)
    KV_RESERVED(46)
    KV_RESERVED(47)
    KV_RESERVED(48)
    KV_RESERVED(49)
    KV_RESERVED(50)

    HRESULT STDMETHODCALLTYPE SetCallback(IScannerCallback* callback) override {
        KV_TRY
        callback_ = callback;
        return S_OK;
        KV_CATCH
    }

    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) override {
        KV_TRY
        folder_ = WithBackslash(FromBstr(folder));
        if (!folder_.empty()) RepairInterruptedUpdate(folder_, kRepairWaitMs);
        std::string error;
        SharedDefinitions defs = folder_.empty() ? nullptr : LoadSharedDefinitions(folder_, error);
        ready_ = defs != nullptr;
        if (ready_) defs_ = std::move(defs);
        if (result) *result = ToVb(ready_);
        return S_OK;
        KV_CATCH
    }

    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        if (!result) return E_POINTER;
        *result = ToVb(ready_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetQuickMode(VARIANT_BOOL on) override {
        quick_ = on != VARIANT_FALSE;
        // Quick mode on starts a scan: its steps, and the full scan that may follow, report each object
        // once, so that the full scan does not report again what the quick steps found.
        if (quick_) {
            reported_.clear();
            inScan_ = true;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ScanPath(BSTR path, VARIANT_BOOL flag, VARIANT_BOOL* result) override {
        return RunStep(result, [&] {
            std::wstring p = FromBstr(path);
            while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/'))
                p.pop_back();
            DWORD attrs = GetFileAttributesW(LongPath(p).c_str());
            if (attrs == INVALID_FILE_ATTRIBUTES) return;
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                WIN32_FILE_ATTRIBUTE_DATA fad;
                if (Continue() && GetFileAttributesExW(LongPath(p).c_str(), GetFileExInfoStandard, &fad))
                    CheckFile(p, (std::uint64_t(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow);
                return;
            }
            // The flag asks for the whole tree; without it only the folder's own files are examined.
            Walk(p, flag != VARIANT_FALSE ? INT_MAX : 0);
        });
    }

    HRESULT STDMETHODCALLTYPE ScanMemory(VARIANT_BOOL* result) override {
        return RunStep(result, [&] { ScanProcesses(); });
    }

    HRESULT STDMETHODCALLTYPE ScanRegistry(VARIANT_BOOL* result) override {
        return RunStep(result, [&] {
            for (auto& p : defs_->patterns) {
                if (stopped_) return;
                if (p.kind == kv::SigKind::RegKey)
                    CheckRegKey(p);
                else if (p.kind == kv::SigKind::RegValue)
                    CheckRegValue(p);
            }
        });
    }

    HRESULT STDMETHODCALLTYPE ScanCookies(VARIANT_BOOL* result) override {
        return RunStep(result, [&] {
            // The tracker domains are thousands: looked up by hash, and made only for this step.
            cookieDomains_.clear();
            trackers_.Clear();
            for (auto& p : defs_->patterns)
                if (p.kind == kv::SigKind::Cookie) {
                    cookieDomains_.push_back({p.pestId, kv::FoldCase(p.pattern)});
                    std::string ascii;
                    if (HostToAscii(kv::WideToUtf8(p.pattern), ascii)) trackers_.Add(ascii, p.pestId);
                }
            for (auto& store : defs_->cookieStores) {
                std::wstring dir = ExpandEnv(store);
                if (stopped_) return;
                if (dir.find(L'%') == std::wstring::npos) Walk(dir, kCookieDepth, WalkMode::Cookies);
            }
            DiscardStaleCookieCopies();
            for (auto& db : FindCookieDatabases(defs_->browserStores)) {
                if (!Continue()) return;
                CheckCookieDatabase(db);
            }
            cookieDomains_.clear();
            trackers_.Clear();
        });
    }

    HRESULT STDMETHODCALLTYPE ScanQuickLocations(VARIANT_BOOL* result) override {
        return RunStep(result, [&] {
            for (auto& loc : defs_->quickLocations) {
                std::wstring dir = ExpandEnv(loc);
                if (stopped_) return;
                if (dir.find(L'%') == std::wstring::npos) Walk(dir, kQuickDepth);
            }
            // Known file and folder places are looked at directly, wherever they are.
            for (auto& p : defs_->patterns) {
                if (stopped_) return;
                if (p.kind == kv::SigKind::File || p.kind == kv::SigKind::Folder) CheckKnownPath(p);
            }
        });
    }

private:
    enum class WalkMode { Files, Cookies };

    template <class Body> HRESULT RunStep(VARIANT_BOOL* result, Body body) {
        KV_TRY
        if (result) *result = VARIANT_FALSE;
        if (!ready_) return Fail(E_FAIL, L"The scanner is not initialised.");
        // The callback may run window messages; a scan started from inside one would pull the
        // definitions and patterns away from under the running step.
        if (busy_) return Fail(E_FAIL, L"A scan step is already running.");
        struct Busy {
            bool& flag;
            explicit Busy(bool& f) : flag(f) { flag = true; }
            ~Busy() { flag = false; }
        } busy(busy_);
        ++g_scanGeneration;
        BeginStep();
        body();
        if (callback_ && notExamined_ > 0) {
            Bstr note(std::to_wstring(notExamined_) +
                      (notExamined_ == 1 ? L" object could not be examined: "
                                         : L" objects could not be examined; the first: ") +
                      firstNotExamined_);
            callback_->VerboseInformation(note.Get());
        }
        if (callback_) {
            if (stopped_) {
                Bstr reason(std::wstring(L"Stopped"));
                callback_->ScanAborted(reason.Get());
            } else {
                callback_->ScanComplete();
            }
        }
        if (result) *result = ToVb(!stopped_);
        return S_OK;
        KV_CATCH
    }

    void BeginStep() {
        stopped_ = false;
        if (!inScan_) reported_.clear(); // a step called on its own is a scan of its own
        // New definitions (after an update) take effect from the next step; damaged ones are not taken.
        // Files unchanged since they were loaded are not read again.
        std::string error;
        if (SharedDefinitions fresh = LoadSharedDefinitions(folder_, error)) defs_ = std::move(fresh);
        auto ids = ReadAllowedPestIds(folder_);
        allowed_ = std::set<std::int32_t>(ids.begin(), ids.end());
        filePatterns_.clear();
        folderPatterns_.clear();
        processPatterns_.clear();
        for (auto& p : defs_->patterns) {
            if (p.kind == kv::SigKind::File)
                filePatterns_.push_back({p.pestId, ExpandEnv(p.pattern)});
            else if (p.kind == kv::SigKind::Folder)
                folderPatterns_.push_back({p.pestId, ExpandEnv(p.pattern)});
            else if (p.kind == kv::SigKind::Process)
                processPatterns_.push_back({p.pestId, ExpandEnv(p.pattern)});
        }
        cookieStoreDirs_.clear();
        for (auto& store : defs_->cookieStores) {
            std::wstring dir = ExpandEnv(store);
            while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/'))
                dir.pop_back();
            if (dir.find(L'%') == std::wstring::npos) cookieStoreDirs_.push_back(kv::FoldCase(dir));
        }
        cookieDatabases_.clear();
        for (auto& db : FindCookieDatabases(defs_->browserStores))
            cookieDatabases_.insert(kv::FoldCase(db.path));
        notExamined_ = 0;
        firstNotExamined_.clear();
    }

    bool Continue() {
        if (stopped_) return false;
        if (!callback_) return true;
        VARIANT_BOOL go = VARIANT_TRUE;
        callback_->ShouldScanContinue(&go);
        stopped_ = go == VARIANT_FALSE;
        return !stopped_;
    }

    void Starting(const std::wstring& location) {
        if (!callback_) return;
        // One BSTR serves every object: an [in] text stays the caller's, and taking a length it had room
        // for spares an allocation and a free per object.
        BSTR text = startingText_.Release();
        const bool taken = SysReAllocStringLen(&text, location.data(), static_cast<UINT>(location.size()));
        startingText_.Reset(text);
        if (!taken) throw std::bad_alloc();
        callback_->StartingItem(startingText_.Get());
    }

    void Detected(std::int32_t pestId, const std::wstring& location) {
        if (allowed_.count(pestId)) return;
        if (!reported_.insert({pestId, kv::FoldCase(location)}).second) return;
        if (!callback_) return;
        Bstr b(location);
        callback_->PestDetected(pestId, b.Get());
    }

    // Reads the file only when its size is listed; the hash decides.
    void MatchContent(const std::wstring& path, std::uint64_t size, const std::wstring& location) {
        if (!defs_->SizeListed(size)) return;
        FolderRef byPath{ParentOf(path), {}};
        Judge(ReadContent(byPath, FileNameOf(path), size, defs_->sizes.back(), buffer_), location);
    }

    void Judge(const Content& c, const std::wstring& location) {
        if (c.outcome == Content::Unreadable) NotExamined(location, c.error);
        // A file gone since the listing is no object any more; one that changed size is judged by the
        // size it has now.
        if (c.outcome != Content::Hashed || !defs_->SizeListed(c.size)) return;
        for (auto id : defs_->MatchHash(c.size, c.digest))
            Detected(id, location);
    }

    // Counts an object that was seen but could not be looked at; the step reports the count at its end.
    void NotExamined(const std::wstring& location, const std::wstring& reason) {
        if (notExamined_++ == 0) firstNotExamined_ = location + L": " + reason;
    }
    void NotExamined(const std::wstring& location, DWORD error) { NotExamined(location, ErrorText(error)); }

    static std::wstring ErrorText(DWORD error) {
        const std::wstring s = base::win::SystemErrorText(error);
        wchar_t code[32];
        swprintf(code, 32, L"error %lu", static_cast<unsigned long>(error));
        return s.empty() ? std::wstring(code) : s + L" (" + code + L")";
    }

    void CheckFile(const std::wstring& path, std::uint64_t size) {
        std::wstring location = MakeLocation(L"File", path);
        Starting(location);
        MatchFilePatterns(path, location);
        MatchContent(path, size, location);
    }

    void MatchFilePatterns(const std::wstring& path, const std::wstring& location) {
        for (auto& [id, pattern] : filePatterns_)
            if (kv::WildcardMatch(pattern, path)) Detected(id, location);
    }

    // A folder that some folder signature names is an object of its own: it is not gone into.
    void CheckFolder(const std::wstring& path) {
        std::wstring location = MakeLocation(L"Folder", path);
        Starting(location);
        for (auto& [id, pattern] : folderPatterns_)
            if (kv::WildcardMatch(pattern, path)) Detected(id, location);
    }

    bool FolderMatches(const std::wstring& path) const {
        for (auto& [id, pattern] : folderPatterns_)
            if (kv::WildcardMatch(pattern, path)) return true;
        return false;
    }

    void CheckCookie(const std::wstring& path) {
        std::wstring location = MakeLocation(L"Cookie", path);
        Starting(location);
        if (cookieDomains_.empty()) return;
        std::wstring name = kv::FoldCase(FileNameOf(path));
        std::string bytes;
        UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
        if (f) {
            bytes.resize(kCookieRead);
            DWORD got = 0;
            if (!ReadFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
            bytes.resize(got);
        }
        std::wstring text = kv::FoldCase(kv::Utf8ToWide(bytes));
        // Thousands of domains: the file's own hosts name the few candidates, which are then checked.
        std::set<std::int32_t> candidates;
        std::string ascii;
        for (auto& host : kv::CookieFileHosts(name, text))
            if (HostToAscii(kv::WideToUtf8(host), ascii))
                if (std::int32_t id = trackers_.Match(ascii)) candidates.insert(id);
        for (auto& [id, domain] : cookieDomains_)
            if (candidates.count(id) && kv::CookieFileMatches(name, text, domain)) Detected(id, location);
    }

    // A browser's cookie database: every cookie of a tracker in it is an object of its own, one per host
    // as the store keeps it. The store itself is what StartingItem names.
    void CheckCookieDatabase(const CookieDatabase& db) {
        std::wstring storeLocation = MakeLocation(L"Cookie", db.path);
        Starting(storeLocation);
        std::map<std::string, std::int32_t> found; // host as stored -> pest; only trackers' hosts are kept
        std::string last, ascii;
        std::int32_t lastId = 0;
        std::wstring reason;
        // Rows of one host mostly come together: the host is matched once per run of it.
        bool read = ReadCookieHosts(
            db,
            [&](std::string_view host) {
                if (host != last) {
                    last.assign(host);
                    lastId = HostToAscii(host, ascii) ? trackers_.Match(ascii) : 0;
                }
                if (lastId != 0) found.try_emplace(last, lastId);
            },
            reason);
        if (!read) {
            NotExamined(storeLocation, reason);
            return;
        }
        for (auto& [host, id] : found)
            Detected(id, kv::MakeCookieRowsLocation(db.path, kv::Utf8ToWide(host)));
    }

    // The cookie databases are the cookie step's alone; their names are looked at first, as that is cheap.
    // Their -wal, -journal and -shm files go with them.
    bool IsCookieDatabase(const std::wstring& name, const std::wstring& dir) const {
        if (cookieDatabases_.empty()) return false;
        std::wstring_view n(name);
        for (std::wstring_view suffix : {L"-wal", L"-journal", L"-shm"})
            if (n.size() > suffix.size() && kv::EqualNoCase(n.substr(n.size() - suffix.size()), suffix)) {
                n.remove_suffix(suffix.size());
                break;
            }
        if (!kv::EqualNoCase(n, L"Cookies") && !kv::EqualNoCase(n, L"cookies.sqlite")) return false;
        std::wstring path = dir;
        path.append(1, L'\\').append(n);
        return cookieDatabases_.count(kv::FoldCase(path)) != 0;
    }

    bool IsCookieStore(const std::wstring& path) const {
        std::wstring folded = kv::FoldCase(path);
        for (auto& store : cookieStoreDirs_)
            if (folded == store) return true;
        return false;
    }

    bool InCookieStore(const std::wstring& path) const {
        std::wstring folded = kv::FoldCase(path);
        for (auto& store : cookieStoreDirs_)
            if (folded == store ||
                (folded.size() > store.size() && folded.compare(0, store.size(), store) == 0 &&
                 folded[store.size()] == L'\\'))
                return true;
        return false;
    }

    // True when the walk goes down into this folder (a detected folder is an object of its own, and a
    // cookie store belongs to the cookie step).
    bool Descends(WalkEntry& e, const std::wstring& path, int depth, int maxDepth, WalkMode mode) {
        if (e.descent == WalkEntry::Unknown) {
            const bool reparse = (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            bool go = !reparse && depth < maxDepth;
            if (go && mode == WalkMode::Files) go = !FolderMatches(path) && !IsCookieStore(path);
            e.descent = go ? WalkEntry::Descend : WalkEntry::Pass;
        }
        return e.descent == WalkEntry::Descend;
    }

    // Lists a folder through a handle of its own, which its files of a listed size are then opened
    // relative to: one open per folder, as a search handle costs, and no second one. Those files are
    // handed to the pool at once.
    std::unique_ptr<Listing> List(const std::wstring& dir, ContentPool* pool) {
        auto out = std::make_unique<Listing>();
        out->dir = dir;
        auto folder = std::make_shared<FolderRef>();
        folder->path = dir;
        // "C:" alone is the current folder of that drive; its root is "C:\".
        const bool drive = dir.size() == 2 && dir[1] == L':';
        folder->handle.Reset(CreateFileW(LongPath(drive ? dir + L"\\" : dir).c_str(),
                                         FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // A folder that cannot be listed is passed over; one refused (rather than gone meanwhile) is
        // counted as not examined.
        if (!folder->handle) {
            DWORD error = GetLastError();
            if (!IsGone(error)) out->notExamined.push_back({MakeLocation(L"Folder", dir), ErrorText(error)});
            return out;
        }
        out->listed = true;
        bool unusable = false;
        if (listing_.empty()) listing_.resize(64 * 1024);
        for (bool first = true;; first = false) {
            IO_STATUS_BLOCK io{};
            NTSTATUS st = NtQueryDirectoryFile(folder->handle.Get(), nullptr, nullptr, nullptr, &io,
                                               listing_.data(), static_cast<ULONG>(listing_.size()),
                                               FileFullDirectoryInformation, FALSE, nullptr, first);
            if (st < 0) {
                // The end of the listing, or a folder whose listing is refused after it opened.
                if (first && st != static_cast<NTSTATUS>(0x80000006L) /* no more files */)
                    out->notExamined.push_back(
                        {MakeLocation(L"Folder", dir), ErrorText(RtlNtStatusToDosError(st))});
                break;
            }
            for (std::size_t at = 0;;) {
                auto* info = reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(listing_.data() + at);
                std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
                if (name != L"." && name != L"..") {
                    if (!NameUsable(name)) unusable = true;
                    WalkEntry e;
                    e.name = std::move(name);
                    e.attributes = info->FileAttributes;
                    e.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                    out->entries.push_back(std::move(e));
                }
                if (info->NextEntryOffset == 0) break;
                at += info->NextEntryOffset;
            }
        }
        if (unusable) UseShortNames(dir, out->entries, out->notExamined);
        if (pool) {
            for (auto& e : out->entries) {
                if (e.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
                if (e.name.empty() || !defs_->SizeListed(e.size) || IsCookieDatabase(e.name, dir)) continue;
                e.job = std::make_unique<ContentJob>();
                e.job->folder = folder;
                e.job->name = e.name;
                e.job->listed = e.size;
                pool->Submit(e.job.get());
            }
            if (folder.use_count() > 1) pool->Start();
        }
        return out;
    }

    void Walk(const std::wstring& rootIn, int maxDepth, WalkMode mode = WalkMode::Files) {
        std::wstring root = rootIn;
        while (!root.empty() && (root.back() == L'\\' || root.back() == L'/'))
            root.pop_back();
        // Cookie files are the cookie step's objects alone, so that its option governs them in every scan.
        if (mode == WalkMode::Files && InCookieStore(root)) return;
        // Each level's entries are read whole and its handle closed before going down: under Wine an open
        // search handle per level makes every listing below it several times slower. Memory is the
        // entries of the folders on the current path, and of the few folders listed ahead, only.
        struct Frame {
            std::wstring dir;
            std::vector<WalkEntry> entries;
            std::size_t next;
            int depth;
            std::size_t aheadFrom; // as in Listing
        };
        std::vector<Frame> stack;
        // Declared after the stack, so it is gone (its workers stopped) before the jobs it points into.
        ContentPool pool(defs_->sizes.empty() ? 0 : defs_->sizes.back());
        const bool hashing = mode == WalkMode::Files && !defs_->sizes.empty();
        std::size_t ahead = 0, aheadEntries = 0; // folders listed ahead and not yet reached, their entries
        auto enter = [&](const std::wstring& dir, int depth, std::unique_ptr<Listing> listing) {
            if (!listing) listing = List(dir, hashing ? &pool : nullptr);
            for (auto& [location, reason] : listing->notExamined)
                NotExamined(location, reason);
            if (listing->listed)
                stack.push_back({dir, std::move(listing->entries), 0, depth, listing->aheadFrom});
        };
        // While a worker is still reading the file the walk has reached, the walk lists the next folder it
        // will go into (in walk order, below folders already listed ahead), so the workers are never short
        // of files and the scanning thread does now what it would do later anyway.
        auto listAheadIn = [&](auto& self, std::vector<WalkEntry>& entries, std::size_t& from,
                               const std::wstring& dir, int depth) -> bool {
            // `from` moves past every entry whose whole tree is listed, so each entry is looked at about
            // once however often this runs.
            for (; from < entries.size(); ++from) {
                WalkEntry& e = entries[from];
                if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY) || e.name.empty()) continue;
                if (e.descent == WalkEntry::Pass) continue;
                if (e.ahead) {
                    if (self(self, e.ahead->entries, e.ahead->aheadFrom, e.ahead->dir, depth + 1)) return true;
                    continue;
                }
                std::wstring path = dir + L"\\" + e.name;
                if (!Descends(e, path, depth, maxDepth, mode)) continue;
                e.ahead = List(path, &pool);
                ++ahead;
                aheadEntries += e.ahead->entries.size();
                return true;
            }
            return false;
        };
        auto listAhead = [&]() -> bool {
            if (ahead >= kAheadFolders || aheadEntries >= kAheadEntries) return false;
            for (std::size_t k = stack.size(); k-- > 0;) {
                Frame& f = stack[k];
                f.aheadFrom = std::max(f.aheadFrom, f.next);
                if (listAheadIn(listAheadIn, f.entries, f.aheadFrom, f.dir, f.depth)) return true;
            }
            return false;
        };
        enter(root, 0, nullptr);
        while (!stack.empty() && !stopped_) {
            Frame& top = stack.back();
            if (top.next == top.entries.size()) {
                stack.pop_back();
                continue;
            }
            WalkEntry& e = top.entries[top.next++];
            const int depth = top.depth;
            const bool isDir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool reparse = (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (e.name.empty()) continue; // an unusable name without a short one: counted when listed
            // Built in buffers kept for the whole walk, so their memory is taken once, not per object.
            std::wstring& path = pathBuffer_;
            path.assign(top.dir).append(1, L'\\').append(e.name);
            // In a cookie store only the cookie files are objects; its folders are just gone through.
            if (isDir && mode == WalkMode::Cookies) {
                if (Descends(e, path, depth, maxDepth, mode)) enter(path, depth + 1, nullptr);
                continue;
            }
            if (!Continue()) break;
            if (isDir) {
                CheckFolder(path);
                if (Descends(e, path, depth, maxDepth, mode)) {
                    if (e.ahead) {
                        --ahead;
                        aheadEntries -= e.ahead->entries.size();
                    }
                    enter(path, depth + 1, std::move(e.ahead)); // may move the stack: top and e are not
                                                                // used after this
                }
            } else if (mode == WalkMode::Cookies) {
                if (!reparse) CheckCookie(path);
            } else if (IsCookieDatabase(e.name, top.dir)) {
                continue; // never given to the content workers (see List)
            } else {
                std::wstring& location = locationBuffer_;
                MakeLocation(L"File", path, location);
                Starting(location);
                MatchFilePatterns(path, location);
                if (e.job) {
                    std::unique_ptr<ContentJob> job = std::move(e.job);
                    Judge(pool.Take(job.get(), buffer_, listAhead), location);
                }
            }
        }
        pool.Cancel();
    }

    // A name with characters that Windows paths cannot hold may still open (the platform passes some
    // through); where it does not, the object is addressed by its short name, read by a second listing of
    // the folder (the fast one does not fetch short names). What opens neither way cannot be examined.
    void UseShortNames(const std::wstring& dir, std::vector<WalkEntry>& entries,
                       std::vector<std::pair<std::wstring, std::wstring>>& notExamined) {
        std::vector<std::pair<std::wstring, std::wstring>> shortNames;
        WIN32_FIND_DATAW d;
        UniqueFind find(FindFirstFileExW(LongPath(dir + L"\\*").c_str(), FindExInfoStandard, &d,
                                         FindExSearchNameMatch, nullptr, 0));
        if (find) {
            do {
                if (!NameUsable(d.cFileName)) shortNames.push_back({d.cFileName, d.cAlternateFileName});
            } while (FindNextFileW(find.Get(), &d));
        }
        auto opens = [&](const std::wstring& name) {
            UniqueFile f(CreateFileW(LongPath(dir + L"\\" + name).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
            return static_cast<bool>(f);
        };
        for (auto& e : entries) {
            if (NameUsable(e.name) || opens(e.name)) continue;
            std::wstring alt;
            for (auto& [longName, shortName] : shortNames)
                if (longName == e.name) alt = shortName;
            if (alt.empty() || !opens(alt)) {
                bool folder = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                notExamined.push_back(
                    {MakeLocation(folder ? L"Folder" : L"File", dir + L"\\" + e.name),
                     L"its name cannot be used in a Windows path and it has no usable short name"});
                alt.clear();
            }
            e.name = alt;
        }
    }

    void CheckKnownPath(const kv::PatternSignature& p) {
        std::wstring pattern = ExpandEnv(p.pattern);
        if (pattern.find(L'%') != std::wstring::npos) return;
        std::wstring dir = ParentOf(pattern);
        if (kv::HasWildcards(dir)) return; // wildcards only in the last part are looked up directly
        const wchar_t* kind = p.kind == kv::SigKind::Folder ? L"Folder" : L"File";
        WIN32_FIND_DATAW d;
        UniqueFind find(FindFirstFileExW(LongPath(pattern).c_str(), FindExInfoBasic, &d,
                                         FindExSearchNameMatch, nullptr, 0));
        if (!find) return;
        do {
            if (wcscmp(d.cFileName, L".") == 0 || wcscmp(d.cFileName, L"..") == 0) continue;
            bool isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (isDir != (p.kind == kv::SigKind::Folder)) continue;
            if (!Continue()) return;
            std::wstring path = dir + L"\\" + d.cFileName;
            std::wstring location = MakeLocation(kind, path);
            Starting(location);
            Detected(p.pestId, location);
        } while (FindNextFileW(find.Get(), &d));
    }

    void CheckRegKey(const kv::PatternSignature& p) {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(p.pattern, root, sub, rootName) || sub.empty()) return;
        std::wstring last = FileNameOf(sub), parent = ParentOf(sub);
        if (!kv::HasWildcards(last)) {
            if (!Continue()) return;
            std::wstring location = MakeLocation(L"RegKey", rootName + L"\\" + sub);
            Starting(location);
            UniqueKey k;
            if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, k.Put()) == ERROR_SUCCESS)
                Detected(p.pestId, location);
            return;
        }
        UniqueKey k;
        if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) return;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD len = 256;
            if (RegEnumKeyExW(k.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (!Continue()) return;
            std::wstring location = MakeLocation(L"RegKey", rootName + L"\\" + parent + L"\\" + name);
            Starting(location);
            if (kv::WildcardMatch(last, name)) Detected(p.pestId, location);
        }
    }

    void CheckRegValue(const kv::PatternSignature& p) {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(p.pattern, root, sub, rootName)) return;
        std::wstring name = FileNameOf(sub), keyPath = ParentOf(sub);
        std::wstring prefix = rootName + (keyPath.empty() ? L"" : L"\\" + keyPath) + L"\\";
        UniqueKey k;
        if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) {
            if (Continue()) Starting(MakeLocation(L"RegValue", prefix + name));
            return;
        }
        if (!kv::HasWildcards(name)) {
            if (!Continue()) return;
            std::wstring location = MakeLocation(L"RegValue", prefix + name);
            Starting(location);
            if (RegQueryValueExW(k.Get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                Detected(p.pestId, location);
            return;
        }
        for (DWORD i = 0;; ++i) {
            std::wstring value(16384, L'\0');
            DWORD len = static_cast<DWORD>(value.size());
            if (RegEnumValueW(k.Get(), i, value.data(), &len, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            value.resize(len);
            if (!Continue()) return;
            std::wstring location = MakeLocation(L"RegValue", prefix + value);
            Starting(location);
            if (kv::WildcardMatch(name, value)) Detected(p.pestId, location);
        }
    }

    void ScanProcesses() {
        UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snap) return;
        PROCESSENTRY32W pe{};
        pe.dwSize = sizeof pe;
        for (BOOL ok = Process32FirstW(snap.Get(), &pe); ok; ok = Process32NextW(snap.Get(), &pe)) {
            if (!Continue()) return;
            std::wstring image = pe.szExeFile;
            UniqueHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID));
            if (proc) {
                std::wstring buf(32768, L'\0');
                DWORD len = static_cast<DWORD>(buf.size());
                if (QueryFullProcessImageNameW(proc.Get(), 0, buf.data(), &len))
                    image.assign(buf.data(), len);
            }
            std::wstring location = MakeLocation(L"Process", image);
            Starting(location);
            std::wstring name = FileNameOf(image);
            for (auto& [id, pattern] : processPatterns_) {
                bool byPath = pattern.find(L'\\') != std::wstring::npos;
                if (kv::WildcardMatch(pattern, byPath ? image : name)) Detected(id, location);
            }
            WIN32_FILE_ATTRIBUTE_DATA fad;
            if (image.find(L'\\') != std::wstring::npos &&
                GetFileAttributesExW(LongPath(image).c_str(), GetFileExInfoStandard, &fad))
                MatchContent(image, (std::uint64_t(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow, location);
        }
    }

    std::wstring folder_;
    bool ready_ = false;
    bool quick_ = false;
    bool inScan_ = false; // steps since SetQuickMode(true) form one scan
    bool stopped_ = false;
    bool busy_ = false;
    SharedDefinitions defs_ = NoDefinitions();
    ComPtr<IScannerCallback> callback_;
    std::set<std::int32_t> allowed_;
    std::set<std::pair<std::int32_t, std::wstring>> reported_;
    std::vector<std::pair<std::int32_t, std::wstring>> filePatterns_, folderPatterns_, processPatterns_,
        cookieDomains_;
    std::vector<std::wstring> cookieStoreDirs_; // expanded and case-folded
    std::set<std::wstring> cookieDatabases_;    // case-folded paths
    kv::TrackerDomains trackers_;
    std::vector<unsigned char> buffer_;
    std::vector<unsigned char> listing_; // one folder listing call's worth of entries
    std::wstring pathBuffer_, locationBuffer_;
    Bstr startingText_;
    unsigned long notExamined_ = 0;
    std::wstring firstNotExamined_;
};

} // namespace

HRESULT CreateScanner(REFIID riid, void** ppv) {
    return CreateInstance<Scanner>(riid, ppv);
}

} // namespace kvw
