#include "app/browser.h"

#include "base/win/error.h"
#include "base/win/unique.h"
#include "engine/com_util.h"

#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cwchar>
#include <initializer_list>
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
        throw kvclient::MakeEngineError(hr, std::wstring(L"Browser member \"") + name + L"\" not found");
    return id;
}

// One late-bound call; a failure carries the browser's own exception text when it gives one.
void Invoke(IDispatch* object, const wchar_t* name, WORD flags, DISPPARAMS& params, VARIANT* result) {
    const DISPID id = MemberId(object, name);
    base::win::ExcepInfo exception;
    UINT argError = 0;
    const HRESULT hr =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
    if (hr == DISP_E_EXCEPTION) {
        if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
        const std::wstring description = base::win::FromBstr(exception.bstrDescription);
        const HRESULT code = exception.scode ? exception.scode : hr;
        throw kvclient::MakeEngineError(code, description);
    }
    if (FAILED(hr)) throw kvclient::MakeEngineError(hr);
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

// Closes a browser window that was made but could not be brought to the address: the default browser
// takes over, and an empty bare window would only be in the way. Whatever the browser answers is ignored.
void QuitQuietly(IDispatch* browser) noexcept {
    try {
        DISPPARAMS params{nullptr, nullptr, 0, 0};
        Invoke(browser, L"Quit", DISPATCH_METHOD, params, nullptr);
    } catch (...) {
    }
}

// The browser's automation object, driven by late-bound calls.
void OpenInBrowserWindow(const std::wstring& address) {
    CLSID classId{};
    HRESULT hr = CLSIDFromProgID(kBrowserProgId, &classId);
    if (FAILED(hr)) throw kvclient::MakeEngineError(hr, L"The web browser is not available");
    ComPtr<IDispatch> browser;
    hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                          IID_PPV_ARGS(&browser));
    if (FAILED(hr)) throw kvclient::MakeEngineError(hr);

    try {
        // The bars go and the window comes to the front before it is shown, so it never shows its bars.
        PutBool(browser.Get(), L"MenuBar", false);
        PutBool(browser.Get(), L"AddressBar", false);
        PutBool(browser.Get(), L"ToolBar", false);
        if (HWND window = GetWindowHandle(browser.Get())) SetForegroundWindow(window);
        PutBool(browser.Get(), L"visible", true);

        const base::win::Bstr url(address);
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_BSTR;
        arg.bstrVal = url.Get();
        DISPPARAMS params{&arg, nullptr, 1, 0};
        Invoke(browser.Get(), L"navigate", DISPATCH_METHOD, params, nullptr);
    } catch (const kvclient::EngineError&) {
        QuitQuietly(browser.Get());
        throw;
    }
}

std::wstring ShellFailureText(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return L"The program set up to open web addresses was not found";
    case ERROR_NO_ASSOCIATION:
        return L"No program is set up to open web addresses";
    case ERROR_ACCESS_DENIED:
        return L"The program set up to open web addresses may not be started";
    default:
        break;
    }
    std::wstring text = base::win::SystemErrorText(error);
    return text.empty() ? L"The program set up to open web addresses could not be started" : text;
}

// The user's default browser, through the shell's association of the address's scheme.
void OpenInDefaultBrowser(const std::wstring& address) {
    if (address.empty())
        throw kvclient::MakeEngineError(E_INVALIDARG, L"No web address is set for this link");
    const std::wstring url = WebAddressForShell(address);
    if (url.empty())
        throw kvclient::MakeEngineError(E_INVALIDARG,
                                        L"\"" + address + L"\" is not a web address (http:// or https://)");
    // The browser may take the foreground: the user asked for it.
    AllowSetForegroundWindow(ASFW_ANY);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = url.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return;
    DWORD error = GetLastError();
    // Where no last error is set, the old-style result says what went wrong (2, 3, 5 and 8 are the same
    // numbers as the system's errors).
    const auto result = static_cast<DWORD>(reinterpret_cast<INT_PTR>(info.hInstApp));
    if (error == ERROR_SUCCESS) error = result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : result;
    if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
    throw kvclient::MakeEngineError(HRESULT_FROM_WIN32(error), ShellFailureText(error));
}

} // namespace

std::wstring WebAddressForShell(const std::wstring& address) {
    size_t scheme = 0;
    for (const wchar_t* web : {L"http://", L"https://"})
        if (_wcsnicmp(address.c_str(), web, wcslen(web)) == 0) scheme = wcslen(web);
    if (scheme == 0) return L"";
    size_t end = scheme;
    while (end < address.size() && address[end] > L' ' && address[end] != L'"' && address[end] != 0x7F)
        ++end;
    // A scheme with nothing after it names no page.
    return end > scheme ? address.substr(0, end) : L"";
}

void OpenBrowser(const std::wstring& address) {
    std::wstring windowFailure;
    try {
        OpenInBrowserWindow(address);
        return;
    } catch (const kvclient::EngineError& e) {
        windowFailure = e.Message();
    }
    try {
        OpenInDefaultBrowser(address);
    } catch (const kvclient::EngineError& e) {
        throw kvclient::EngineError(e.Code(), L"The web page could not be opened.\r\nBrowser window: " +
                                                  windowFailure + L"\r\nDefault browser: " + e.Message());
    }
}
