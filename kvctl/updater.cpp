// The updater: initialises with the program folder and the update index address and reports readiness.
// Checking, downloading and applying definition updates are not part of this engine version: the three
// methods fail with a description that GetErrorMessage also returns.
#include "kvctl/classes.h"
#include "kvctl/com_base.h"
#include "kvctl/platform.h"

namespace kvw {
namespace {

// Initialize fills the state and the other methods read it: ready_ answers IsInitialized,
// lastError_ answers GetErrorMessage, and defs_ supplies the text that NotAvailable reports.
class Updater final : public ComObject<IUpdater> {
public:
    KV_RESERVED(10)
    KV_RESERVED(12)
    KV_RESERVED(13)
    KV_RESERVED(15)
    KV_RESERVED(17)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(20)
    KV_RESERVED(21)
    KV_RESERVED(22)
    KV_RESERVED(23)
    KV_RESERVED(24)

    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, BSTR indexAddress, LONG,
                                         VARIANT_BOOL* result) override {
        KV_TRY
        folder_ = WithBackslash(FromBstr(folder));
        index_ = FromBstr(indexAddress);
        std::string error;
        kv::Definitions defs;
        // An empty folder fails without reading anything. The loaded definitions replace defs_
        // only on success, so a failed call keeps the earlier ones while ready_ turns false.
        ready_ = !folder_.empty() && LoadDefinitionsFrom(folder_, defs, error);
        if (ready_)
            defs_ = std::move(defs);
        else
            lastError_ = L"The definition files cannot be read: " + std::wstring(error.begin(), error.end());
        // Readiness goes out through result, which may be null. The call still returns S_OK when
        // loading failed.
        if (result) *result = ToVb(ready_);
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        if (!result) return E_POINTER;
        *result = ToVb(ready_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetErrorMessage(BSTR* message) override {
        if (!message) return E_POINTER;
        *message = ToBstr(lastError_);
        // A null BSTR from ToBstr is taken as an allocation failure.
        return *message ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE CheckForUpdates(LONG* count, LONG* second) override {
        // The counts are zeroed before failing, so a caller that ignores the HRESULT reads 0.
        if (count) *count = 0;
        if (second) *second = 0;
        return NotAvailable();
    }
    HRESULT STDMETHODCALLTYPE DownloadUpdates(LONG, IUpdaterCallback*, LONG* result) override {
        if (result) *result = 0;
        return NotAvailable();
    }
    HRESULT STDMETHODCALLTYPE ApplyUpdates(LONG, LONG* result) override {
        if (result) *result = 0;
        return NotAvailable();
    }

private:
    // The message is looked up under UpdaterNotAvailable, with the English sentence passed
    // alongside. It is kept in lastError_ so GetErrorMessage returns it too, and it is passed to
    // Fail with E_NOTIMPL.
    HRESULT NotAvailable() {
        KV_TRY
        lastError_ = defs_.Text("UpdaterNotAvailable",
                                L"Definition updates are not available in this version of the engine.");
        return Fail(E_NOTIMPL, lastError_);
        KV_CATCH
    }
    std::wstring folder_, index_, lastError_;
    bool ready_ = false;
    kv::Definitions defs_;
};

} // namespace

HRESULT CreateUpdater(REFIID riid, void** ppv) {
    return CreateInstance<Updater>(riid, ppv);
}

} // namespace kvw
