// The exterminator's COM face: RemovePest hands one removal to the quarantine's removal job
// (kvctl/quarantine/quarantine_removal.h) and answers its outcome: True, or False with the reason in the
// thread's error info. The flag of RemovePest has no meaning for this engine. A new session starts with the
// first removal after a scan. Consecutive removals of cookies keep their store open between calls (the job's
// CookieBatch); the batch ends once no removal has come for a moment, so the store is never held after the
// removals end.
#include "kvctl/com/classes.h"
#include "kvctl/platform/com_object.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/com_error.h"
#include "kvctl/platform/words.h"
#include "kvctl/quarantine/quarantine_removal.h"
#include "kvctl/shared/update_commit.h"

#include <memory>
#include <mutex>

namespace kvw {
namespace {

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
        const std::wstring folder = WithBackslash(FromBstr(folder1));
        UseLanguageOf(folder);
        if (!folder.empty()) RepairInterruptedUpdate(folder, kRepairWaitMs);
        std::unique_ptr<RemovalJob> job = RemovalJob::Open(folder);
        ready_ = job != nullptr;
        if (ready_) {
            std::lock_guard<std::mutex> lock(batchLock_);
            job_ = std::move(job);
            scan_ = ScanStepsBegun();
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
        RemovalResult removal;
        {
            std::lock_guard<std::mutex> lock(batchLock_);
            // The first removal after a scan step of this process opens the job's next session.
            if (const unsigned long scan = ScanStepsBegun(); scan != scan_) {
                scan_ = scan;
                job_->NewScan();
            }
            removal = job_->Remove(pestId, FromBstr(location));
            KeepBatchAWhile();
        }
        // A False answer carries its reason in the thread's error info (GetErrorInfo right after the call).
        SetReason(removal.Removed() ? std::wstring() : removal.reason);
        if (result) *result = ToVb(removal.Removed());
        return S_OK;
        KV_CATCH
    }

private:
    // The batch of cookie removals lives on until no removal has come for kBatchIdleMs.
    void KeepBatchAWhile() {
        lastRemoval_ = GetTickCount64();
        if (!job_->InCookieBatch()) return;
        if (!idle_) idle_ = CreateThreadpoolTimer(&EndBatch, this, nullptr);
        if (!idle_) {
            job_->EndCookieBatch();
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
            if (me->job_->InCookieBatch() && !me->closing_) me->ArmIdle(kBatchIdleMs - since + 1);
            return;
        }
        me->job_->EndCookieBatch();
    }

    std::mutex batchLock_; // one removal at a time; guards job_ and its cookie batch
    std::unique_ptr<RemovalJob> job_;
    unsigned long scan_ = 0;    // the scan steps begun when the job last heard of one
    ULONGLONG lastRemoval_ = 0; // when the last removal ended
    PTP_TIMER idle_ = nullptr;
    bool closing_ = false; // the object is going: the timer is not armed again (guarded by batchLock_)
    bool ready_ = false;
};

} // namespace

HRESULT CreateExterminator(REFIID riid, void** ppv) {
    return CreateInstance<Exterminator>(riid, ppv);
}

} // namespace kvw
