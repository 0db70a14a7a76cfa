#include "app/browser.h"

#include "engine/com_util.h"

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;

// Holds a VARIANT for its lifetime.
struct Variant {
    VARIANT value;
    Variant() { VariantInit(&value); }
    ~Variant() { VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

DISPID MemberId(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        throw kv::MakeEngineError(hr, std::wstring(L"Browser member \"") + name + L"\" not found");
    return id;
}

// One late-bound call; a failure carries the browser's own exception text when it gives one.
void Invoke(IDispatch* object, const wchar_t* name, WORD flags, DISPPARAMS& params, VARIANT* result) {
    const DISPID id = MemberId(object, name);
    EXCEPINFO exception{};
    UINT argError = 0;
    const HRESULT hr =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
    if (hr == DISP_E_EXCEPTION) {
        if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
        const std::wstring description = kv::FromBstr(exception.bstrDescription);
        const HRESULT code = exception.scode ? exception.scode : hr;
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        throw kv::MakeEngineError(code, description);
    }
    if (FAILED(hr)) throw kv::MakeEngineError(hr);
}

void PutBool(IDispatch* object, const wchar_t* name, bool value) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BOOL;
    arg.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    Invoke(object, name, DISPATCH_PROPERTYPUT, params, nullptr);
}

HWND GetWindowHandle(IDispatch* object) {
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    Variant result;
    Invoke(object, L"HWND", DISPATCH_PROPERTYGET, params, &result.value);
    Variant handle;
    if (FAILED(VariantChangeType(&handle.value, &result.value, 0, VT_I8))) return nullptr;
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(handle.value.llVal));
}

} // namespace

void OpenBrowser(const std::wstring& address) {
    CLSID classId{};
    HRESULT hr = CLSIDFromProgID(kBrowserProgId, &classId);
    if (FAILED(hr)) throw kv::MakeEngineError(hr, L"The web browser is not available");
    ComPtr<IDispatch> browser;
    hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                          IID_PPV_ARGS(&browser));
    if (FAILED(hr)) throw kv::MakeEngineError(hr);

    // The bars go and the window comes to the front before it is shown, so it never shows its bars.
    PutBool(browser.Get(), L"MenuBar", false);
    PutBool(browser.Get(), L"AddressBar", false);
    PutBool(browser.Get(), L"ToolBar", false);
    if (HWND window = GetWindowHandle(browser.Get())) SetForegroundWindow(window);
    PutBool(browser.Get(), L"visible", true);

    const kv::BStr url(address);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = url.Get();
    DISPPARAMS params{&arg, nullptr, 1, 0};
    Invoke(browser.Get(), L"navigate", DISPATCH_METHOD, params, nullptr);
}
