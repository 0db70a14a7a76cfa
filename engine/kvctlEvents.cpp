/*
 * Implements the engine's callback sinks. The base class answers IUnknown and IDispatch for both
 * sinks, and each scanner or updater callback method hands its arguments to the handler slot of
 * the same name through Guard. Guard runs the handler inside a try block, so an exception from a
 * handler does not unwind into the engine: HandlerFailed turns it into a failure status, and then
 * OnHandlerException hears of it. A missing handler is answered with S_OK.
 */
#include "engine/kvctlEvents.h"

#include "engine/com_util.h"

#include <wrl/client.h>

#include <new>
#include <string>

HRESULT STDMETHODCALLTYPE TkvctlEventsBaseSink::QueryInterface(REFIID iid, void** object) {
    // The out pointer is nulled before the lookup, so every refusal leaves the caller holding
    // null. A found interface is not counted up, because AddRef returns a constant here.
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown and IDispatch both resolve to the IDispatch base, so the two queries give the same
    // pointer, as COM identity needs for IUnknown. The sink's own interface comes from the derived
    // class.
    if (iid == IID_IUnknown || iid == IID_IDispatch)
        *object = static_cast<IDispatch*>(this);
    else if (iid == FSinkIID)
        *object = SinkInterface();
    else
        return E_NOINTERFACE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TkvctlEventsBaseSink::GetTypeInfoCount(UINT* count) {
    // The count is set to zero even though the call reports E_NOTIMPL, so a caller that reads it
    // anyway finds no type information.
    if (count) *count = 0;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TkvctlEventsBaseSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TkvctlEventsBaseSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID,
                                                              DISPID* ids) {
    // Every requested name is marked DISPID_UNKNOWN, one entry for each of the count names.
    if (ids)
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TkvctlEventsBaseSink::Invoke(DISPID, REFIID, LCID, WORD flags, DISPPARAMS*,
                                                       VARIANT*, EXCEPINFO* exception, UINT*) {
    // A method call through IDispatch is answered as an unknown member and sets no error object.
    // Events reach the sink only through its vtable methods.
    if (flags & DISPATCH_METHOD) return DISP_E_MEMBERNOTFOUND;
    // A property access is refused; the refusal travels back as a failure status with its text, never as
    // a C++ exception.
    try {
        // Building the text can throw bad_alloc, which the catch below turns into E_OUTOFMEMORY.
        const std::wstring message = std::wstring(FClassName) + L" only supports sinking of method calls!";
        Microsoft::WRL::ComPtr<ICreateErrorInfo> create;
        // The thread's error object is set first, so a caller that passes no EXCEPINFO can still
        // read the description through GetErrorInfo.
        if (SUCCEEDED(CreateErrorInfo(&create))) {
            create->SetDescription(const_cast<LPOLESTR>(message.c_str()));
            create->SetSource(const_cast<LPOLESTR>(FClassName));
            Microsoft::WRL::ComPtr<IErrorInfo> info;
            if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
        }
        // Without an EXCEPINFO the refusal is a plain E_NOTIMPL, and only the thread's error
        // object carries the text.
        if (!exception) return E_NOTIMPL;
        *exception = EXCEPINFO{};
        exception->scode = E_NOTIMPL;
        // The two BSTRs pass to the caller, which frees them as the owner of the EXCEPINFO.
        // DISP_E_EXCEPTION tells the caller to read that structure.
        exception->bstrSource = SysAllocString(FClassName);
        exception->bstrDescription = SysAllocString(message.c_str());
        return DISP_E_EXCEPTION;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT TkvctlEventsBaseSink::HandlerFailed(std::exception_ptr error) noexcept {
    // E_UNEXPECTED remains the answer for any exception that maps to no code, so the engine always
    // receives a failure status.
    HRESULT status = E_UNEXPECTED;
    try {
        std::rethrow_exception(error);
    } catch (const kvclient::EngineError& engineError) {
        // An EngineError that carries a success code such as S_FALSE would read as success to the
        // engine, so only a failing code replaces E_UNEXPECTED. E_ACCESSDENIED, for example,
        // passes through unchanged.
        if (FAILED(engineError.Code())) status = engineError.Code();
    } catch (const std::bad_alloc&) {
        status = E_OUTOFMEMORY;
    } catch (...) {
    }
    // The observer is told only after the status is fixed. Anything it throws is swallowed so that
    // the noexcept promise holds.
    if (OnHandlerException) {
        try {
            OnHandlerException(error);
        } catch (...) {
        }
    }
    return status;
}

// ---- TkvctlIScannerCallback ----

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::ScanComplete() {
    // The lambda captures by reference, so the handler receives the engine's own arguments and the
    // BSTRs are not copied.
    return Guard([&] { return OnScanComplete ? OnScanComplete(this) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::ScanAborted(BSTR bsReason) {
    return Guard([&] { return OnScanAborted ? OnScanAborted(this, bsReason) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::FinishedItem(BSTR bsLocation) {
    return Guard([&] { return OnFinishedItem ? OnFinishedItem(this, bsLocation) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::StartingItem(BSTR bsLocation) {
    return Guard([&] { return OnStartingItem ? OnStartingItem(this, bsLocation) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::PestDetected(LONG nPestId, BSTR bsLocation) {
    return Guard([&] { return OnPestDetected ? OnPestDetected(this, nPestId, bsLocation) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::ShouldScanContinue(VARIANT_BOOL* pvbContinue) {
    // With no handler, *pvbContinue keeps whatever the engine put there before the call, so the
    // engine's own value decides.
    return Guard([&] { return OnShouldScanContinue ? OnShouldScanContinue(this, pvbContinue) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::VerboseInformation(BSTR bsVerboseMsg) {
    return Guard([&] { return OnVerboseInformation ? OnVerboseInformation(this, bsVerboseMsg) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::ObjectSpared(LONG nPestId, BSTR bsLocation, BSTR bsSite,
                                                               LONG nReason, LONGLONG visitedUtc) {
    return Guard([&] {
        // The visit time arrives as a raw 64-bit value and is forwarded as is; reading it as a
        // date is up to the handler's side.
        return OnObjectSpared ? OnObjectSpared(this, nPestId, bsLocation, bsSite, nReason, visitedUtc) : S_OK;
    });
}

HRESULT STDMETHODCALLTYPE TkvctlIScannerCallback::ObjectNotExamined(BSTR bsLocation, BSTR bsReason) {
    return Guard(
        [&] { return OnObjectNotExamined ? OnObjectNotExamined(this, bsLocation, bsReason) : S_OK; });
}

// ---- TkvctlIUpdaterCallback ----

HRESULT STDMETHODCALLTYPE TkvctlIUpdaterCallback::UpdateBegin(LONG nTotalFilesInUpdate,
                                                              LONG nTotalBytesInUpdate) {
    return Guard(
        [&] { return OnUpdateBegin ? OnUpdateBegin(this, nTotalFilesInUpdate, nTotalBytesInUpdate) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIUpdaterCallback::DownloadStarting(BSTR bsFile, LONG nFilesize) {
    return Guard([&] { return OnDownloadStarting ? OnDownloadStarting(this, bsFile, nFilesize) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIUpdaterCallback::DownloadProgress(BSTR bsFile, LONG nBytesReceived,
                                                                   LONG nFilesize,
                                                                   VARIANT_BOOL* pvbContinue) {
    // pvbContinue is the handler's way to stop the download. It is left untouched when no handler
    // is set.
    return Guard([&] {
        return OnDownloadProgress ? OnDownloadProgress(this, bsFile, nBytesReceived, nFilesize, pvbContinue)
                                  : S_OK;
    });
}

HRESULT STDMETHODCALLTYPE TkvctlIUpdaterCallback::DownloadFinished(BSTR bsFile, LONG nFilesize) {
    return Guard([&] { return OnDownloadFinished ? OnDownloadFinished(this, bsFile, nFilesize) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIUpdaterCallback::UpdateComplete(LONG nFilesDownloaded, LONG nBytesReceived) {
    return Guard(
        [&] { return OnUpdateComplete ? OnUpdateComplete(this, nFilesDownloaded, nBytesReceived) : S_OK; });
}

HRESULT STDMETHODCALLTYPE TkvctlIUpdaterCallback::UpdateProgress(LONG nFilesDownloaded,
                                                                 LONG nTotalFilesInUpdate,
                                                                 LONG nBytesReceived, LONG nBytesInUpdate,
                                                                 VARIANT_BOOL* pvbContinue) {
    return Guard([&] {
        return OnUpdateProgress ? OnUpdateProgress(this, nFilesDownloaded, nTotalFilesInUpdate,
                                                   nBytesReceived, nBytesInUpdate, pvbContinue)
                                : S_OK;
    });
}

HRESULT STDMETHODCALLTYPE TkvctlIUpdaterCallback::UpdateError(LONG lErrorCode, BSTR bsFile,
                                                              BSTR bsErrorMessage,
                                                              VARIANT_BOOL* pvbContinueUpdate) {
    return Guard([&] {
        // The error code and message are handed on exactly as the engine gave them. Whether the
        // update goes on is decided only through pvbContinueUpdate.
        return OnUpdateError ? OnUpdateError(this, lErrorCode, bsFile, bsErrorMessage, pvbContinueUpdate)
                             : S_OK;
    });
}
