// The exterminator: removes a detected object into the quarantine.
//
// Order of work for every object: write it whole into the session, flush, read it back and verify, commit
// the session, and only then delete it from its place. Killed at any moment, the object is in place or in
// the session. Removals are grouped: a new session starts with the first removal after a scan.
// The flag of RemovePest has no meaning for this engine. Consecutive removals of cookies keep their store
// open between calls (a CookieBatch); the batch ends once no removal has come for a moment, so the store is
// never held after the removals end.
#include "kvctl/scan/scan_generation.h"
#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/platform/com_object.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/hosts_files.h"
#include "kvctl/platform/locations.h"
#include "kvctl/platform/com_error.h"
#include "kvctl/quarantine/quarantine_store.h"
#include "kvctl/shared/update_commit.h"

#include "kvctl/core/cookies.h"
#include "kvctl/core/certificates.h"
#include "kvctl/core/extensions.h"
#include "kvctl/core/hosts.h"
#include "kvctl/core/policies.h"
#include "kvctl/core/proxies.h"
#include "kvctl/core/text.h"
#include "kvctl/platform/words.h"

#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kvw {
namespace {

// Stops every process whose image is the file; true when none of them is left running.
bool StopProcesses(const std::wstring& image, std::wstring& error) {
    UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) {
        error = Say("CannotListProcesses");
        return false;
    }
    bool all = true;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap.Get(), &pe); ok; ok = Process32NextW(snap.Get(), &pe)) {
        if (pe.th32ProcessID == GetCurrentProcessId()) continue;
        UniqueHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                      FALSE, pe.th32ProcessID));
        if (!proc) continue;
        std::wstring buf(32768, L'\0');
        DWORD len = static_cast<DWORD>(buf.size());
        if (!QueryFullProcessImageNameW(proc.Get(), 0, buf.data(), &len)) continue;
        if (!kv::EqualNoCase(std::wstring(buf.data(), len), image)) continue;
        if (!TerminateProcess(proc.Get(), 1) || WaitForSingleObject(proc.Get(), 10000) != WAIT_OBJECT_0) {
            error = Say("CannotStopProcess", {image});
            all = false;
        }
    }
    return all;
}

// How long a batch of cookie removals waits for the next removal before it closes its store.
constexpr DWORD kBatchIdleMs = 500;

class Exterminator final : public ComObject<IExterminator> {
public:
    ~Exterminator() override {
        if (idle_) {
            {
                // A callback running now arms the timer no more.
                std::lock_guard<std::mutex> lock(batchLock_);
                closing_ = true;
            }
            SetThreadpoolTimer(idle_, nullptr, 0, 0);
            WaitForThreadpoolTimerCallbacks(idle_, TRUE);
            CloseThreadpoolTimer(idle_);
        }
    }
    KV_RESERVED(8)
    KV_RESERVED(9)
    KV_RESERVED(10)
    KV_RESERVED(11)
    KV_RESERVED(12)
    KV_RESERVED(13)
    KV_RESERVED(14)
    KV_RESERVED(15)
    KV_RESERVED(17)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(20)
    KV_RESERVED(21)
    KV_RESERVED(22)
    KV_RESERVED(23)
    KV_RESERVED(24)
    KV_RESERVED(26)
    KV_RESERVED(27)
    KV_RESERVED(28)

    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder1, BSTR, BSTR, BSTR, VARIANT_BOOL* result) override {
        KV_TRY
        folder_ = WithBackslash(FromBstr(folder1));
        UseLanguageOf(folder_);
        if (!folder_.empty()) RepairInterruptedUpdate(folder_, kRepairWaitMs);
        std::string error;
        SharedDefinitions defs =
            EnsureQuarantineFolder(folder_) ? LoadSharedDefinitions(folder_, error) : nullptr;
        ready_ = defs != nullptr;
        if (ready_) {
            defs_ = std::move(defs);
            DiscardStaleDrafts(folder_);
            DiscardRestoreLeftovers(QuarantineFolderOf(folder_));
        }
        if (result) *result = ToVb(ready_);
        return S_OK;
        KV_CATCH
    }
    KV_IS_INITIALIZED
    HRESULT STDMETHODCALLTYPE RemovePest(LONG pestId, BSTR location, VARIANT_BOOL,
                                         VARIANT_BOOL* result) override {
        KV_TRY
        if (result) *result = VARIANT_FALSE;
        if (!ready_) return Fail(E_FAIL, Say("ExterminatorNotReady"));
        std::wstring error;
        bool ok;
        {
            std::lock_guard<std::mutex> lock(batchLock_);
            ok = Remove(pestId, FromBstr(location), error);
            KeepBatchAWhile();
        }
        if (!ok && error.empty()) error = Say("ObjectNotRemoved");
        // A False answer carries its reason in the thread's error info (GetErrorInfo right after the call).
        SetReason(ok ? std::wstring() : error);
        if (result) *result = ToVb(ok);
        return S_OK;
        KV_CATCH
    }

private:
    // The batch of cookie removals lives on until no removal has come for kBatchIdleMs.
    void KeepBatchAWhile() {
        lastRemoval_ = GetTickCount64();
        if (!batch_) return;
        if (!idle_) idle_ = CreateThreadpoolTimer(&EndBatch, this, nullptr);
        if (!idle_) {
            batch_.reset();
            return;
        }
        ArmIdle(kBatchIdleMs);
    }
    void ArmIdle(ULONGLONG ms) {
        FILETIME due;
        ULARGE_INTEGER relative;
        relative.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(ms) * 10000);
        due.dwLowDateTime = relative.LowPart;
        due.dwHighDateTime = relative.HighPart;
        SetThreadpoolTimer(idle_, &due, 0, 0);
    }
    static void CALLBACK EndBatch(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER) {
        auto* me = static_cast<Exterminator*>(self);
        std::lock_guard<std::mutex> lock(me->batchLock_);
        // Due before the wait has passed since the last removal: a removal that took longer than the wait
        // held the lock (and armed the timer again), or the timer and the tick count disagree by a tick. The
        // timer is armed for the rest of the wait, so the batch always ends once removals stop.
        const ULONGLONG since = GetTickCount64() - me->lastRemoval_;
        if (since < kBatchIdleMs) {
            if (me->batch_ && !me->closing_) me->ArmIdle(kBatchIdleMs - since + 1);
            return;
        }
        me->batch_.reset();
    }

    bool Remove(std::int32_t pestId, const std::wstring& location, std::wstring& error) {
        std::wstring kind, path, store, host, profile, id, setting, url, hostsFile, name, certStore,
            thumbprint, subject;
        const bool cookieRows = kv::ParseCookieRowsLocation(location, store, host);
        const bool extension = !cookieRows && kv::ParseExtensionLocation(location, profile, id);
        const bool hijack =
            !cookieRows && !extension && kv::ParseSettingLocation(location, profile, setting, url);
        const bool hosts = kv::ParseHostsLocation(location, hostsFile, name);
        const bool certificate = kv::ParseCertificateLocation(location, certStore, thumbprint, subject);
        std::wstring object, entry, value, program;
        const bool other = cookieRows || extension || hijack || hosts || certificate;
        const bool policy = !other && kv::ParsePolicyLocation(location, object, entry);
        const bool proxy =
            !other && !policy && kv::ParseProxyLocation(location, object, name, value, program);
        if (!other && !policy && !proxy && !ParseLocation(location, kind, path)) {
            error = Say("NotALocation", {location});
            return false;
        }
        // The set in use now: an update applied since the last removal brings pests this object has not
        // seen (files unchanged since they were loaded are not read again; a set that does not load
        // whole leaves the one held).
        std::string ignored;
        if (SharedDefinitions fresh = LoadSharedDefinitions(folder_, ignored)) defs_ = std::move(fresh);
        const std::optional<kv::PestInfo> pest = defs_->FindPest(pestId);
        if (!pest) {
            error = Say("UnknownPest", {std::to_wstring(pestId)});
            return false;
        }
        // The quarantine's seal key before anything is done: a process is not stopped, nor an object
        // captured, for a removal the quarantine cannot take (its key is missing while sessions need it).
        // The first removal of a session looks at both copies of the key again.
        {
            std::string key;
            const bool newSession = session_.empty() || g_scanGeneration.load() != generation_;
            if (!SealKey(QuarantineFolderOf(folder_), true, key, error, newSession)) return false;
        }
        if (kind == L"Process" && !StopProcesses(path, error)) return false;
        if (cookieRows && !batch_) batch_ = std::make_unique<CookieBatch>();
        std::vector<CapturedObject> objects;
        const bool onDisk = !cookieRows && !extension && !hijack && !hosts && !certificate && !policy &&
                            !proxy; // a file, folder or process image
        if (cookieRows    ? !CaptureCookieRowsObject(store, host, objects, error)
            : extension   ? !CaptureExtensionObjects(profile, id, QuarantineFolderOf(folder_), objects, error)
            : hijack      ? !CaptureSettingObjects(profile, setting, url, HijackMarks(*defs_), objects, error)
            : hosts       ? !CaptureHostsObject(defs_->hosts, HostsRulesOf(*defs_, folder_), hostsFile, name,
                                                objects, error)
            : certificate ? !CaptureCertificateObjects(defs_->roots, certStore, thumbprint, objects, error)
            : policy      ? !CapturePolicyObjects(object, entry, objects, error)
            : proxy       ? !CaptureProxyObjects(object, name, value, objects, error)
                          : !CaptureObjects(kind, path, objects, error)) {
            if (!TakenInThisSession(pestId, location, onDisk ? path : std::wstring())) return false;
            error.clear();
            return true;
        }
        // An entry that changes nothing is never committed, so "Removed" is never said for it (unless this
        // session took the object already).
        if (objects.empty()) {
            if (TakenInThisSession(pestId, location, onDisk ? path : std::wstring())) return true;
            error = Say("NothingToChange", {location});
            return false;
        }
        // A session file that was restored or deleted meanwhile, or one left by a scan ago, is not reused.
        unsigned long generation = g_scanGeneration.load();
        std::uint64_t before = 0;
        if (session_.empty() || generation != generation_ ||
            GetFileAttributesW(LongPath(session_).c_str()) == INVALID_FILE_ATTRIBUTES) {
            std::wstring draft, published;
            if (!CreateSessionDraft(folder_, draft)) {
                error = Say("CannotCreateSession", {QuarantineFolderOf(folder_), ErrorText(GetLastError())});
                return false;
            }
            if (!AppendEntry(draft, pestId, location, pest->name, objects, error, &before)) {
                DeleteFileW(LongPath(draft).c_str());
                return false;
            }
            if (!PublishSession(folder_, draft, published)) {
                DeleteFileW(LongPath(draft).c_str()); // the object has not been touched yet
                error = Say("CannotNameSession", {QuarantineFolderOf(folder_)});
                return false;
            }
            session_ = published;
            generation_ = generation;
            taken_.clear();
            takenPaths_.clear();
        } else if (!AppendEntry(session_, pestId, location, pest->name, objects, error, &before)) {
            return false;
        }
        bool anyDeleted = false;
        if (DeleteCaptured(objects, QuarantineFolderOf(folder_), error, &anyDeleted)) {
            taken_.emplace(pestId, kv::FoldCase(location));
            if (onDisk) takenPaths_.emplace_back(kv::FoldCase(path), kind == L"Folder");
            return true;
        }
        // Refused with every object still in place: the entry goes again, and with it a session it
        // alone made. Killed before that, the entry stays, and a restore finds its objects in place.
        if (!anyDeleted && WithdrawEntry(session_, before) && before == kv::kSessionHeaderSize)
            session_.clear();
        return false;
    }

    // An object this session took already, asked for again under another pest (a file that two pests'
    // signatures match, a setting with two hijack marks) or as a part of a folder it took. It is in the
    // quarantine, not refused: the caller is not told of a refusal for an object it has just removed. Only
    // while that session is the current one and nothing has come back to the object's place; the same pest
    // asked for twice at one location is refused as ever (nothing of it is left to remove).
    bool TakenInThisSession(std::int32_t pestId, const std::wstring& location,
                            const std::wstring& path) const {
        if (session_.empty() || g_scanGeneration.load() != generation_ ||
            GetFileAttributesW(LongPath(session_).c_str()) == INVALID_FILE_ATTRIBUTES)
            return false;
        const std::wstring folded = kv::FoldCase(location);
        if (taken_.count({pestId, folded})) return false;
        if (path.empty())
            return std::any_of(taken_.begin(), taken_.end(),
                               [&](const auto& t) { return t.second == folded; });
        const std::wstring place = kv::FoldCase(path);
        bool taken = false;
        for (const auto& [was, folder] : takenPaths_)
            taken = taken || place == was ||
                    (folder && place.size() > was.size() && place.compare(0, was.size(), was) == 0 &&
                     place[was.size()] == L'\\');
        return taken && GetFileAttributesW(LongPath(path).c_str()) == INVALID_FILE_ATTRIBUTES;
    }

    std::mutex batchLock_; // one removal at a time; guards batch_
    std::unique_ptr<CookieBatch> batch_;
    ULONGLONG lastRemoval_ = 0; // when the last removal ended
    PTP_TIMER idle_ = nullptr;
    bool closing_ = false; // the object is going: the timer is not armed again (guarded by batchLock_)
    std::wstring folder_, session_;
    unsigned long generation_ = 0;
    std::set<std::pair<std::int32_t, std::wstring>> taken_; // what this session took: pest, folded location
    std::vector<std::pair<std::wstring, bool>> takenPaths_; // and their places on disk (folded; a folder?)
    bool ready_ = false;
    SharedDefinitions defs_ = NoDefinitions();
};

} // namespace

HRESULT CreateExterminator(REFIID riid, void** ppv) {
    return CreateInstance<Exterminator>(riid, ppv);
}

} // namespace kvw
