#pragma once
// The callback sinks through which the engine reports scans and downloads. Each callback method
// forwards its arguments unchanged to the assigned handler (with the sink as Sender) and returns the
// handler's status; without a handler it answers S_OK and leaves every output alone. The owner decides
// a sink's lifetime: reference counting is switched off, so the engine's reference never frees it.
#include "kvapi/kvctl_intf.h"

#include <exception>
#include <functional>

class TkvctlEventsBaseSink : public IDispatch {
public:
    virtual ~TkvctlEventsBaseSink() = default;
    TkvctlEventsBaseSink(const TkvctlEventsBaseSink&) = delete;
    TkvctlEventsBaseSink& operator=(const TkvctlEventsBaseSink&) = delete;

    // IUnknown: answers IUnknown, IDispatch and the sink interface; AddRef always 2, Release always 1.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IDispatch: no type information and no names; Invoke delivers no event. A method call gets
    // DISP_E_MEMBERNOTFOUND; a property get or put is refused with "<class> only supports sinking of
    // method calls!" as a DISP_E_EXCEPTION (and the thread's error object).
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    const IID& SinkIID() const { return FSinkIID; }
    const wchar_t* ClassName() const { return FClassName; }

    // Told of an exception that a handler let out, after it was turned into a failure status for the
    // engine (the status of a kvclient::EngineError, else E_UNEXPECTED). Optional; itself must not throw.
    std::function<void(std::exception_ptr)> OnHandlerException;

protected:
    TkvctlEventsBaseSink(const IID& sinkIid, const wchar_t* className)
        : FSinkIID(sinkIid), FClassName(className) {}
    // The sink interface of the derived class.
    virtual IUnknown* SinkInterface() = 0;

    // Runs a handler so that nothing is thrown back into the engine.
    template <class F> HRESULT Guard(F&& handler) noexcept {
        try {
            return handler();
        } catch (...) {
            return HandlerFailed(std::current_exception());
        }
    }

private:
    HRESULT HandlerFailed(std::exception_ptr error) noexcept;

    IID FSinkIID;
    const wchar_t* FClassName;
};

class TkvctlIScannerCallback;
using TIScannerCallbackScanCompleteEvent = std::function<HRESULT(TkvctlIScannerCallback* Sender)>;
using TIScannerCallbackScanAbortedEvent =
    std::function<HRESULT(TkvctlIScannerCallback* Sender, BSTR bsReason)>;
using TIScannerCallbackFinishedItemEvent =
    std::function<HRESULT(TkvctlIScannerCallback* Sender, BSTR bsLocation)>;
using TIScannerCallbackStartingItemEvent =
    std::function<HRESULT(TkvctlIScannerCallback* Sender, BSTR bsLocation)>;
using TIScannerCallbackPestDetectedEvent =
    std::function<HRESULT(TkvctlIScannerCallback* Sender, LONG nPestId, BSTR bsLocation)>;
using TIScannerCallbackShouldScanContinueEvent =
    std::function<HRESULT(TkvctlIScannerCallback* Sender, VARIANT_BOOL* pvbContinue)>;
using TIScannerCallbackVerboseInformationEvent =
    std::function<HRESULT(TkvctlIScannerCallback* Sender, BSTR bsVerboseMsg)>;
using TISparedNotesObjectSparedEvent =
    std::function<HRESULT(TkvctlIScannerCallback* Sender, LONG nPestId, BSTR bsLocation, BSTR bsSite,
                          LONG nReason, LONGLONG visitedUtc)>;
using TIScanNotesObjectNotExaminedEvent =
    std::function<HRESULT(TkvctlIScannerCallback* Sender, BSTR bsLocation, BSTR bsReason)>;

// Also the engine's own ISparedNotes (what a scan found and left on purpose) and IScanNotes (every object a
// scan could not examine, with its reason).
class TkvctlIScannerCallback final : public TkvctlEventsBaseSink,
                                     public IScannerCallback,
                                     public ISparedNotes,
                                     public IScanNotes {
public:
    TkvctlIScannerCallback() : TkvctlEventsBaseSink(IID_IScannerCallback, L"TkvctlIScannerCallback") {}

    // The event handler slots, in slot order.
    TIScannerCallbackScanCompleteEvent OnScanComplete;
    TIScannerCallbackScanAbortedEvent OnScanAborted;
    TIScannerCallbackFinishedItemEvent OnFinishedItem;
    TIScannerCallbackStartingItemEvent OnStartingItem;
    TIScannerCallbackPestDetectedEvent OnPestDetected;
    TIScannerCallbackShouldScanContinueEvent OnShouldScanContinue;
    TIScannerCallbackVerboseInformationEvent OnVerboseInformation;
    TISparedNotesObjectSparedEvent OnObjectSpared;
    TIScanNotesObjectNotExaminedEvent OnObjectNotExamined;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object && iid == IID_ISparedNotes) {
            *object = static_cast<ISparedNotes*>(this);
            return S_OK;
        }
        if (object && iid == IID_IScanNotes) {
            *object = static_cast<IScanNotes*>(this);
            return S_OK;
        }
        return TkvctlEventsBaseSink::QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE ScanComplete() override;
    HRESULT STDMETHODCALLTYPE ScanAborted(BSTR bsReason) override;
    HRESULT STDMETHODCALLTYPE FinishedItem(BSTR bsLocation) override;
    HRESULT STDMETHODCALLTYPE StartingItem(BSTR bsLocation) override;
    HRESULT STDMETHODCALLTYPE PestDetected(LONG nPestId, BSTR bsLocation) override;
    HRESULT STDMETHODCALLTYPE ShouldScanContinue(VARIANT_BOOL* pvbContinue) override;
    HRESULT STDMETHODCALLTYPE VerboseInformation(BSTR bsVerboseMsg) override;
    HRESULT STDMETHODCALLTYPE ObjectSpared(LONG nPestId, BSTR bsLocation, BSTR bsSite, LONG nReason,
                                           LONGLONG visitedUtc) override;
    HRESULT STDMETHODCALLTYPE ObjectNotExamined(BSTR bsLocation, BSTR bsReason) override;

protected:
    IUnknown* SinkInterface() override { return static_cast<IScannerCallback*>(this); }
};

class TkvctlIUpdaterCallback;
using TIUpdaterCallbackUpdateBeginEvent = std::function<HRESULT(
    TkvctlIUpdaterCallback* Sender, LONG nTotalFilesInUpdate, LONG nTotalBytesInUpdate)>;
using TIUpdaterCallbackDownloadStartingEvent =
    std::function<HRESULT(TkvctlIUpdaterCallback* Sender, BSTR bsFile, LONG nFilesize)>;
using TIUpdaterCallbackDownloadProgressEvent =
    std::function<HRESULT(TkvctlIUpdaterCallback* Sender, BSTR bsFile, LONG nBytesReceived, LONG nFilesize,
                          VARIANT_BOOL* pvbContinue)>;
using TIUpdaterCallbackDownloadFinishedEvent =
    std::function<HRESULT(TkvctlIUpdaterCallback* Sender, BSTR bsFile, LONG nFilesize)>;
using TIUpdaterCallbackUpdateCompleteEvent =
    std::function<HRESULT(TkvctlIUpdaterCallback* Sender, LONG nFilesDownloaded, LONG nBytesReceived)>;
using TIUpdaterCallbackUpdateProgressEvent =
    std::function<HRESULT(TkvctlIUpdaterCallback* Sender, LONG nFilesDownloaded, LONG nTotalFilesInUpdate,
                          LONG nBytesReceived, LONG nBytesInUpdate, VARIANT_BOOL* pvbContinue)>;
using TIUpdaterCallbackUpdateErrorEvent =
    std::function<HRESULT(TkvctlIUpdaterCallback* Sender, LONG lErrorCode, BSTR bsFile, BSTR bsErrorMessage,
                          VARIANT_BOOL* pvbContinueUpdate)>;

class TkvctlIUpdaterCallback final : public TkvctlEventsBaseSink, public IUpdaterCallback {
public:
    TkvctlIUpdaterCallback() : TkvctlEventsBaseSink(IID_IUpdaterCallback, L"TkvctlIUpdaterCallback") {}

    // The event handler slots, in slot order.
    TIUpdaterCallbackUpdateBeginEvent OnUpdateBegin;
    TIUpdaterCallbackDownloadStartingEvent OnDownloadStarting;
    TIUpdaterCallbackDownloadProgressEvent OnDownloadProgress;
    TIUpdaterCallbackDownloadFinishedEvent OnDownloadFinished;
    TIUpdaterCallbackUpdateCompleteEvent OnUpdateComplete;
    TIUpdaterCallbackUpdateProgressEvent OnUpdateProgress;
    TIUpdaterCallbackUpdateErrorEvent OnUpdateError;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return TkvctlEventsBaseSink::QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE UpdateBegin(LONG nTotalFilesInUpdate, LONG nTotalBytesInUpdate) override;
    HRESULT STDMETHODCALLTYPE DownloadStarting(BSTR bsFile, LONG nFilesize) override;
    HRESULT STDMETHODCALLTYPE DownloadProgress(BSTR bsFile, LONG nBytesReceived, LONG nFilesize,
                                               VARIANT_BOOL* pvbContinue) override;
    HRESULT STDMETHODCALLTYPE DownloadFinished(BSTR bsFile, LONG nFilesize) override;
    HRESULT STDMETHODCALLTYPE UpdateComplete(LONG nFilesDownloaded, LONG nBytesReceived) override;
    HRESULT STDMETHODCALLTYPE UpdateProgress(LONG nFilesDownloaded, LONG nTotalFilesInUpdate,
                                             LONG nBytesReceived, LONG nBytesInUpdate,
                                             VARIANT_BOOL* pvbContinue) override;
    HRESULT STDMETHODCALLTYPE UpdateError(LONG lErrorCode, BSTR bsFile, BSTR bsErrorMessage,
                                          VARIANT_BOOL* pvbContinueUpdate) override;

protected:
    IUnknown* SinkInterface() override { return static_cast<IUpdaterCallback*>(this); }
};
