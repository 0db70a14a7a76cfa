/*
 * Follows watched folders, files and registry keys on a thread of its own and scans what changed
 * through the engine. Start creates a completion port and a manual-reset event, then starts Run.
 * Run lists the places, arms the Notifier on the port, signals the event and loops on
 * GetQueuedCompletionStatus. Notifier completions go through Sink into queue_, and control keys
 * come from Stop, SetPaused and ScanNow. When objects settle, each is stamped (file attributes,
 * profile files and extension trees, or a SHA-256 of registry values and hosts files) and skipped
 * when its stamp equals the one recorded at its last scan. The engine's scanner is made once on
 * the thread, and the scope guard releases it before the COM apartment ends.
 */
#include "watch/watch_service.h"

#include "base/win/com.h"
#include "base/win/error.h"
#include "base/win/scope_guard.h"
#include "base/win/unique.h"
#include "kvapi/kvctl_intf.h"
#include "kvctl/core/sha256.h"
#include "watch/notifier.h"

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>

namespace watch {
namespace {

using Microsoft::WRL::ComPtr;

// Control keys posted to the same port as the notifier's completions; Run tells them apart by key
// alone, and any other key goes to Notifier::Complete.
constexpr ULONG_PTR kStopKey = 1;
constexpr ULONG_PTR kPauseKey = 2;
constexpr ULONG_PTR kScanNowKey = 3;
// Stamp key for the registry object, and the text recorded in scanned and in each find's object
// for the registry step.
const wchar_t kRegistryName[] = L"registry";

// Owns one BSTR sized from the string's length, so embedded nulls are kept; copying is deleted so
// the string is freed exactly once.
class Bstr {
public:
    explicit Bstr(const std::wstring& text)
        : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR Get() const { return b_; }

private:
    BSTR b_;
};

// A null BSTR gives an empty string; the length comes from SysStringLen rather than the first
// null.
std::wstring Text(BSTR b) {
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// Appends attributes, size and last-write time as hex fields ended by '|'. For example, a 300-byte
// file gives "…|0|12c|…". A missing or unreadable file appends "-|", which no present file's
// fields match.
void AddFileStamp(std::string& out, const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        out += "-|";
        return;
    }
    // Five 32-bit values in hex take at most 45 characters, well inside 96.
    char line[96];
    snprintf(line, sizeof line, "%lx|%lx|%lx|%lx|%lx|", data.dwFileAttributes, data.nFileSizeHigh,
             data.nFileSizeLow, data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    out += line;
}

// The names, sizes and write times below a folder, a few levels deep (a browser's extensions).
void AddTreeStamp(std::string& out, const std::wstring& folder, int depth) {
    WIN32_FIND_DATAW data;
    base::win::UniqueFind find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                                FindExSearchNameMatch, nullptr, 0));
    // A folder that cannot be listed appends nothing, so it stamps the same as an empty one.
    if (!find) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        // The name's raw UTF-16 bytes go in, so the stamp is binary and is only ever compared for
        // equality.
        out.append(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t));
        char line[96];
        snprintf(line, sizeof line, "|%lx|%lx|%lx|%lx\n", data.nFileSizeHigh, data.nFileSizeLow,
                 data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
        out += line;
        // Recursion skips reparse points, so links and junctions are neither followed nor looped
        // through. With depth 3, entries down to four levels below the folder are listed.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && depth > 0)
            AddTreeStamp(out, folder + L"\\" + name, depth - 1);
    } while (FindNextFileW(find.Get(), &data));
}

// A key's values (name, type, data) and, for a subtree, its sub keys', in the registry's order.
void AddKeyStamp(kv::Sha256& hash, HKEY root, const std::wstring& sub, bool subtree, int depth) {
    base::win::UniqueKey key;
    // KEY_WOW64_64KEY reads the 64-bit view whatever the process's bitness; a key that cannot be
    // opened hashes "-", so a missing key differs from an empty one.
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Put()) != ERROR_SUCCESS) {
        hash.Update("-", 1);
        return;
    }
    // 16384 characters fits the registry's longest value name plus its terminator; the buffer is
    // reused for sub key names below.
    std::vector<wchar_t> name(16384);
    std::vector<BYTE> data(64 * 1024);
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size()), type = 0,
              dataSize = static_cast<DWORD>(data.size());
        LONG status =
            RegEnumValueW(key.Get(), i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        // On ERROR_MORE_DATA, dataSize holds the size needed. The buffer grows by that plus two
        // spare bytes and the same index is read once more, with nameSize reset because the first
        // call overwrote it.
        if (status == ERROR_MORE_DATA) {
            data.resize(dataSize + 2);
            nameSize = static_cast<DWORD>(name.size());
            dataSize = static_cast<DWORD>(data.size());
            status =
                RegEnumValueW(key.Get(), i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        }
        // ERROR_NO_MORE_ITEMS ends the enumeration; any other failure also stops it there.
        if (status != ERROR_SUCCESS) break;
        hash.Update(name.data(), nameSize * sizeof(wchar_t));
        hash.Update(&type, sizeof type);
        // Hashing the size before the bytes keeps one value's data from running into the next
        // value's name.
        hash.Update(&dataSize, sizeof dataSize);
        hash.Update(data.data(), dataSize);
    }
    // RegistryStamp passes depth 8, so sub keys are followed eight levels at most.
    if (!subtree || depth == 0) return;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key.Get(), i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const std::wstring child(name.data(), nameSize);
        // "[" and the child's name mark where each sub key's part begins in the hash.
        hash.Update("[", 1);
        hash.Update(child.data(), child.size() * sizeof(wchar_t));
        // Opened again from root by its full path, not relative to the key already open.
        AddKeyStamp(hash, root, sub + L"\\" + child, true, depth - 1);
    }
}

} // namespace

// What the engine tells during a scan, gathered for the scan's report.
class WatchService::Callback final : public IScannerCallback, public IScanNotes {
public:
    // Holds references only: the scan and the stopping flag must outlive the engine's use of this
    // callback.
    Callback(WatchScan& scan, const std::atomic<bool>& stopping) : scan_(scan), stopping_(stopping) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IScannerCallback)
            *object = static_cast<IScannerCallback*>(this);
        else if (iid == IID_IScanNotes)
            *object = static_cast<IScanNotes*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Lives on the stack of the scan, longer than the engine holds it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ScanComplete() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ScanAborted(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishedItem(BSTR) override { return S_OK; }
    // Each item the engine starts counts toward examined.
    HRESULT STDMETHODCALLTYPE StartingItem(BSTR) override {
        ++scan_.examined;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PestDetected(LONG pestId, BSTR location) override {
        // Tags the find with whatever object the scan loop set last.
        scan_.finds.push_back({pestId, Text(location), object});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShouldScanContinue(VARIANT_BOOL* go) override {
        // Only ever writes false, and only when stopping; otherwise the engine's own value in *go
        // is left as it is.
        if (stopping_ && go) *go = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VerboseInformation(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ObjectNotExamined(BSTR location, BSTR reason) override {
        scan_.notExamined.emplace_back(Text(location), Text(reason));
        return S_OK;
    }

    // Set by ScanSettled and ScanEverything before each engine step, so finds are attributed to
    // the right path.
    std::wstring object; // the object being scanned now

private:
    WatchScan& scan_;
    const std::atomic<bool>& stopping_;
};

// The notifier's changes into the queue.
class WatchService::Sink final : public NotifierSink {
public:
    explicit Sink(WatchService& service) : s_(service) {}
    // For folder "C:\W" and path "C:\W\a\b.txt", the search starts after "C:\W\" and stops at the
    // next backslash, giving "C:\W\a"; a path with no further backslash is kept whole.
    void EntryChanged(const kvw::WatchFolder& folder, const std::wstring& path, bool added) override {
        // The entry of the watched folder that the change is in (a change below it is the entry's).
        Changed(folder, path.substr(0, path.find(L'\\', folder.path.size() + 1)), added);
    }
    // Passes an empty entry, which queues the whole folder.
    void FolderChanged(const kvw::WatchFolder& folder) override { Changed(folder, L"", true); }
    void KeyChanged(const kvw::WatchKey&) override { s_.queue_.AddRegistry(GetTickCount()); }

private:
    // entry empty: the whole folder.
    void Changed(const kvw::WatchFolder& folder, const std::wstring& entry, bool added) {
        // Run relists the places after handling this completion, before it takes anything from the
        // queue.
        if (folder.relist) s_.relist_ = true;
        // A hosts folder queues the registry object because RegistryStamp includes the hosts
        // files. Places and Key folders queue nothing, apart from the relist flag.
        switch (folder.kind) {
        case kvw::WatchKind::Profile:
            s_.queue_.AddProfile(folder.object, GetTickCount());
            break;
        case kvw::WatchKind::Hosts:
            s_.queue_.AddRegistry(GetTickCount());
            break;
        case kvw::WatchKind::Places:
        case kvw::WatchKind::Key:
            break;
        default:
            // The tick count drives settling; Now() is a wall-clock file time, on the same scale
            // as the write and creation times ScanSettled compares with since.
            if (entry.empty())
                s_.queue_.AddFolder(folder.path, GetTickCount(), s_.Now());
            else
                s_.queue_.AddEntry(folder.path, entry, added, GetTickCount(), s_.Now());
        }
    }

    WatchService& s_;
};

// queue_ is built from options_.timing, which works because options_ is declared before queue_.
WatchService::WatchService(WatchOptions options, std::function<void(const WatchScan&)> scanned)
    : options_(std::move(options)), scanned_(std::move(scanned)), queue_(options_.timing) {}

WatchService::~WatchService() {
    // Stop joins the thread first, so it no longer uses the port or the event when they are
    // closed.
    Stop();
    if (port_) CloseHandle(port_);
    if (armed_) CloseHandle(armed_);
}

bool WatchService::Start(std::wstring& error) {
    // A port with no file handle, used as a wake-up queue; concurrency 1 suits its single reader.
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (!port_) {
        error = base::win::ErrorText(L"CreateIoCompletionPort", GetLastError());
        return false;
    }
    // Manual-reset and initially unset, so it stays set once Run arms the watches.
    armed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!armed_) {
        error = base::win::ErrorText(L"CreateEvent", GetLastError());
        return false;
    }
    try {
        // Run uses port_ and armed_, so both must exist before the thread starts.
        thread_ = std::thread([this] { Run(); });
    } catch (const std::exception&) {
        error = L"The watch's thread could not be started.";
        return false;
    }
    // A change made once this returns is seen.
    WaitForSingleObject(armed_, 60000);
    // Returns true even if the 60-second wait ran out before Run set the event.
    return true;
}

void WatchService::Stop() {
    // A second call, or a call before Start, does nothing.
    if (!thread_.joinable()) return;
    // Set before the post, so a scan under way sees it at its next check even before the stop key
    // is read.
    stopping_ = true;
    PostQueuedCompletionStatus(port_, 0, kStopKey, nullptr);
    thread_.join();
}

void WatchService::SetPaused(bool paused) {
    // Posts only when the value really changes. While paused, Run waits with no timeout, so this
    // post is what wakes it to catch up.
    if (paused_.exchange(paused) != paused && port_) PostQueuedCompletionStatus(port_, 0, kPauseKey, nullptr);
}

void WatchService::ScanNow() {
    if (port_) PostQueuedCompletionStatus(port_, 0, kScanNowKey, nullptr);
}

std::uint64_t WatchService::Now() const {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME: 100-nanosecond intervals since 1601, joined into one 64-bit number.
    return (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void WatchService::Relist() {
    relist_ = false;
    places_ = options_.places();
    // New definitions judge everything anew: what was scanned unchanged is scanned again when it changes.
    stamps_.clear();
}

void WatchService::Run() {
    // COM stays initialised for the whole loop; the guard below is destroyed first, so the scanner
    // is released before the apartment ends.
    const base::win::ComApartment apartment;
    // The scanner goes before the apartment it was made in.
    const base::win::ScopeGuard release([this] { scanner_.Reset(); });
    Notifier notifier(port_);
    Sink sink(*this);
    Relist();
    notifier.Watch(places_);
    armedFolders_ = notifier.ArmedFolders();
    armedKeys_ = notifier.ArmedKeys();
    // Set only after the first Watch, so Start returns with the places armed.
    SetEvent(armed_);
    for (;;) {
        bool catchUp = false;
        // The queue is sampled before the wait, so Idle reads true only while nothing is pending.
        idle_ = queue_.Empty();
        // NextSettle gives the milliseconds until the earliest pending object settles; when
        // paused, only a posted key ends the wait.
        const DWORD wait = paused_ ? INFINITE : queue_.NextSettle(GetTickCount());
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL got = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, wait);
        const DWORD error = got ? ERROR_SUCCESS : GetLastError();
        // A timeout leaves got false, overlapped null and key 0, and falls through to take settled
        // objects. A failed I/O with an OVERLAPPED still reaches the notifier with its error.
        if (got || overlapped || key) {
            idle_ = false;
            if (key == kStopKey) break;
            if (key == kPauseKey)
                catchUp = !paused_; // the pause ended: what changed meanwhile is scanned now
            else if (key == kScanNowKey)
                ScanEverything();
            else
                notifier.Complete(key, bytes, error, sink);
        }
        // A change to a folder that holds places re-reads the list and re-arms the notifier before
        // the counts below are published.
        if (relist_) {
            Relist();
            notifier.Watch(places_);
        }
        armedFolders_ = notifier.ArmedFolders();
        armedKeys_ = notifier.ArmedKeys();
        // While paused, changes stay in the queue; nothing is taken out.
        if (paused_ || stopping_) continue;
        std::vector<WatchObject> settled = queue_.TakeSettled(GetTickCount(), catchUp);
        if (!settled.empty()) ScanSettled(std::move(settled));
    }
}

// On failure, the scan is reported as failed through scanned_ and counted, and scanner_ is reset,
// so the next call tries to create the engine again.
IScanner* WatchService::Scanner(WatchScan& scan, IScannerCallback& callback) {
    // Made once and kept: its definitions stay loaded between scans, and an update is taken up by the
    // engine at the next step (the files' stamp tells it).
    HRESULT hr = S_OK;
    if (!scanner_) {
        hr = CoCreateInstance(CLSID_Scanner, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&scanner_));
        VARIANT_BOOL ok = VARIANT_FALSE;
        if (SUCCEEDED(hr)) {
            Bstr folder(options_.programFolder);
            hr = scanner_->Initialize(folder.Get(), &ok);
            // Initialize can succeed yet report false; that case is turned into E_FAIL so it is
            // reported like any other failure.
            if (SUCCEEDED(hr) && ok == VARIANT_FALSE) hr = E_FAIL;
        }
    }
    // Set for every scan, because each scan's callback lives on that scan's stack.
    if (SUCCEEDED(hr)) hr = scanner_->SetCallback(&callback);
    if (SUCCEEDED(hr)) return scanner_.Get();
    scanner_.Reset();
    scan.failed = true;
    scan.error = base::win::ErrorText(L"The engine could not be started", static_cast<DWORD>(hr));
    ++scans_;
    scanned_(scan);
    return nullptr;
}

std::string WatchService::RegistryStamp() const {
    kv::Sha256 hash;
    for (auto& key : places_.keys) {
        // Each key's path goes in before its values, so identical values under two keys hash
        // differently.
        hash.Update(key.path.data(), key.path.size() * sizeof(wchar_t));
        AddKeyStamp(hash, key.root, key.subKey, key.subtree, 8);
    }
    std::string files;
    for (auto& folder : places_.folders)
        if (folder.kind == kvw::WatchKind::Hosts)
            for (auto& name : folder.names)
                AddFileStamp(files, folder.path + L"\\" + name);
    hash.Update(files.data(), files.size());
    const kv::Digest digest = hash.Final();
    // The raw digest bytes, compared only for equality in Unchanged.
    return std::string(digest.begin(), digest.end());
}

std::string WatchService::Stamp(const WatchObject& object) const {
    std::string stamp;
    switch (object.kind) {
    case ObjectKind::Entry:
        AddFileStamp(stamp, object.path);
        break;
    case ObjectKind::Profile:
        // The browsers' preference files; any that are missing add "-|".
        for (const wchar_t* name :
             {L"Preferences", L"Secure Preferences", L"extensions.json", L"prefs.js", L"user.js"})
            AddFileStamp(stamp, object.path + L"\\" + name);
        AddTreeStamp(stamp, object.path + L"\\Extensions", 3);
        AddTreeStamp(stamp, object.path + L"\\extensions", 3);
        break;
    case ObjectKind::Registry:
        stamp = RegistryStamp();
        break;
    case ObjectKind::Folder:
        // Unchanged never stamps a folder, so its stamp stays empty.
        break;
    }
    return stamp;
}

bool WatchService::Unchanged(const WatchObject& object) {
    // A folder pending whole is every entry it holds: scanned each time.
    if (object.kind == ObjectKind::Folder) return false;
    // Files and profiles are keyed by FoldPath of their path; all registry changes share one key.
    const std::wstring key = object.kind == ObjectKind::Registry ? kRegistryName : FoldPath(object.path);
    std::string stamp = Stamp(object);
    auto it = stamps_.find(key);
    if (it != stamps_.end() && it->second == stamp) return true;
    // Recorded before the scan runs; a first sighting stores its stamp and counts as changed.
    stamps_[key] = std::move(stamp);
    return false;
}

void WatchService::ScanSettled(std::vector<WatchObject> objects) {
    // Removes objects that need no scan before the engine is touched, so a batch that empties here
    // creates no scanner.
    std::erase_if(objects, [this](const WatchObject& o) {
        if (o.kind == ObjectKind::Entry) {
            const DWORD attributes = GetFileAttributesW(o.path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) return true; // gone: nothing left to find
            // A folder written to (an entry made or removed in it) is not itself new.
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !o.added) return true;
        }
        // Also records the object's current stamp.
        return Unchanged(o);
    });
    if (objects.empty()) return;

    WatchScan scan;
    Callback callback(scan, stopping_);
    IScanner* scanner = Scanner(scan, callback);
    if (!scanner) {
        // Not scanned: the objects are stamped anew the next time they change.
        stamps_.clear();
        return;
    }
    ComPtr<IScanScope> scope;
    // BeginScan and EndScan are used only when the engine offers IScanScope, and EndScan only
    // after BeginScan succeeded.
    const bool scoped = SUCCEEDED(scanner_.As(&scope)) && SUCCEEDED(scope->BeginScan());
    for (auto& o : objects) {
        // Checked between objects; the remaining ones are left unscanned and the scan is reported
        // as cancelled.
        if (stopping_) {
            scan.cancelled = true;
            break;
        }
        VARIANT_BOOL result = VARIANT_FALSE;
        switch (o.kind) {
        case ObjectKind::Entry:
        case ObjectKind::Profile: {
            Bstr path(o.path);
            callback.object = o.path;
            // The second argument is VARIANT_TRUE for entries and profiles, and VARIANT_FALSE
            // below for the folder itself.
            scanner->ScanPath(path.Get(), VARIANT_TRUE, &result);
            scan.scanned.push_back(o.path);
            break;
        }
        case ObjectKind::Registry:
            callback.object = kRegistryName;
            scanner->ScanRegistry(&result);
            scan.scanned.push_back(kRegistryName);
            break;
        case ObjectKind::Folder: {
            // The folder's own files, then the folders in it written since the burst began.
            Bstr path(o.path);
            callback.object = o.path;
            scanner->ScanPath(path.Get(), VARIANT_FALSE, &result);
            scan.scanned.push_back(o.path);
            WIN32_FIND_DATAW data;
            base::win::UniqueFind find(FindFirstFileExW((o.path + L"\\*").c_str(), FindExInfoBasic, &data,
                                                        FindExSearchNameMatch, nullptr, 0));
            if (!find) break;
            do {
                const std::wstring name = data.cFileName;
                // Both times are 64-bit file times like since. A sub folder is scanned when either
                // its creation or its last write is at or after since, so a folder made earlier
                // but written during the burst still counts.
                const std::uint64_t written = (std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                              data.ftLastWriteTime.dwLowDateTime;
                const std::uint64_t made = (std::uint64_t(data.ftCreationTime.dwHighDateTime) << 32) |
                                           data.ftCreationTime.dwLowDateTime;
                if (name == L"." || name == L".." || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                    (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                    std::max(written, made) < o.since)
                    continue;
                Bstr sub(o.path + L"\\" + name);
                callback.object = o.path + L"\\" + name;
                scanner->ScanPath(sub.Get(), VARIANT_TRUE, &result);
                scan.scanned.push_back(o.path + L"\\" + name);
            } while (!stopping_ && FindNextFileW(find.Get(), &data));
            break;
        }
        }
    }
    if (scoped) scope->EndScan();
    // Cleared because callback is destroyed when this method returns.
    scanner->SetCallback(nullptr);
    ++scans_;
    scanned_(scan);
}

// Runs memory, registry and quick locations. It does not consult or update stamps, and every find
// is attributed to the registry name.
void WatchService::ScanEverything() {
    WatchScan scan;
    scan.everything = true;
    Callback callback(scan, stopping_);
    IScanner* scanner = Scanner(scan, callback);
    if (!scanner) return;
    ComPtr<IScanScope> scope;
    const bool scoped = SUCCEEDED(scanner_.As(&scope)) && SUCCEEDED(scope->BeginScan());
    VARIANT_BOOL result = VARIANT_FALSE;
    callback.object = kRegistryName;
    scanner->SetQuickMode(VARIANT_TRUE);
    if (!stopping_) scanner->ScanMemory(&result);
    if (!stopping_) scanner->ScanRegistry(&result);
    if (!stopping_) scanner->ScanQuickLocations(&result);
    // Cancelled when stopping was set at any point before this line, even if every step had
    // already run.
    scan.cancelled = stopping_;
    scan.scanned.push_back(L"quick");
    if (scoped) scope->EndScan();
    scanner->SetCallback(nullptr);
    ++scans_;
    scanned_(scan);
}

} // namespace watch
