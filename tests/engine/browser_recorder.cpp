// A recording automation object that stands in for the web browser in tests. Every property set,
// property read and method call is appended, in order, to the file named by KV_BROWSER_LOG, one line
// each, prefixed with the number of the object (1, 2, ... per process). KV_BROWSER_FAIL names a member
// whose call fails with an exception whose description is "Recorder refuses <member>".
#include <windows.h>
#include <oleauto.h>

#include "base/win/com.h"
#include "log_append.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// `g_objects` counts live recorders and `g_locks` the LockServer balance; DllCanUnloadNow reads
// both. `g_created` only grows and numbers the objects 1, 2, ... in this process.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
std::atomic<long> g_created{0};

// {7D0C6B7E-3C1A-4E59-9F0B-2B8E7A1D5C01}
const CLSID kRecorderClsid = {0x7d0c6b7e, 0x3c1a, 0x4e59, {0x9f, 0x0b, 0x2b, 0x8e, 0x7a, 0x1d, 0x5c, 0x01}};

// A member's DISPID is its index plus one (MenuBar 1 … Quit 7), so DISPID 0 is never handed out.
const wchar_t* const kMembers[] = {L"MenuBar", L"AddressBar", L"ToolBar", L"visible",
                                   L"HWND",    L"navigate",   L"Quit"};

// The first call returns the size including the terminator; the second returns the characters
// copied without it, so the resize drops the trailing null. For example, a 10-character value
// gives 11, then 10. An unset or empty variable yields an empty text.
std::wstring Env(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// The log path is read again for every line, so a test can set or change it after objects exist;
// when it is unset, nothing is written.
void Record(long object, const std::wstring& line) {
    const std::wstring path = Env(L"KV_BROWSER_LOG");
    if (path.empty()) return;
    browser_tests::AppendLogLine(path, std::to_wstring(object) + L" " + line);
}

// Booleans other than VARIANT_TRUE and VARIANT_FALSE show as "bool?". A BSTR keeps its full
// length, including any embedded nulls, and a null BSTR shows as an empty quoted text. Any other
// type shows as "vt" followed by its number, so a VT_I4 gives "vt3".
std::wstring Describe(const VARIANT& value) {
    switch (value.vt) {
    case VT_BOOL:
        return value.boolVal == VARIANT_TRUE ? L"true" : value.boolVal == VARIANT_FALSE ? L"false" : L"bool?";
    case VT_BSTR:
        return L"\"" + std::wstring(value.bstrVal ? value.bstrVal : L"", SysStringLen(value.bstrVal)) + L"\"";
    default:
        return L"vt" + std::to_wstring(value.vt);
    }
}

class Recorder final : public IDispatch {
public:
    // The pre-increment numbers the first object 1.
    Recorder() : number_(++g_created) { ++g_objects; }
    ~Recorder() { --g_objects; }

    // IUnknown and IDispatch share one pointer; each successful query adds a reference for the
    // caller.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // "released" is logged just before the delete, so the log shows when the last reference went.
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --refs_;
        if (left == 0) {
            Record(number_, L"released");
            delete this;
        }
        return left;
    }
    // No type information is offered, so clients must look names up through GetIDsOfNames.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    // Names match case-insensitively. An unknown name gets DISPID_UNKNOWN and makes the whole call
    // fail, while the known names still receive their IDs. For example, {"Visible","Foo"} gives
    // {4, DISPID_UNKNOWN} and DISP_E_UNKNOWNNAME.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (DISPID m = 0; m < DISPID(sizeof(kMembers) / sizeof(kMembers[0])); ++m)
                if (_wcsicmp(names[i], kMembers[m]) == 0) ids[i] = m + 1;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT*) override {
        if (id < 1 || id > DISPID(sizeof(kMembers) / sizeof(kMembers[0]))) return DISP_E_MEMBERNOTFOUND;
        const std::wstring name = kMembers[id - 1];
        std::wstring line;
        // A put needs exactly one argument, marked as the named DISPID_PROPERTYPUT; otherwise it
        // is refused before anything is logged. Because put is tested first and get second, a call
        // flagged as both method and property get is logged as a get.
        if (flags & DISPATCH_PROPERTYPUT) {
            if (!params || params->cArgs != 1 || params->cNamedArgs != 1 ||
                params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTOPTIONAL;
            line = L"put " + name + L"=" + Describe(params->rgvarg[0]);
        } else if (flags & DISPATCH_PROPERTYGET) {
            line = L"get " + name;
        } else {
            line = L"call " + name + L"(";
            // `rgvarg` holds the arguments last first, so counting down writes them in source
            // order. For example, rgvarg {true, "a"} gives call navigate("a",true).
            for (UINT i = params ? params->cArgs : 0; i > 0; --i)
                line += Describe(params->rgvarg[i - 1]) + (i > 1 ? L"," : L"");
            line += L")";
        }
        // The line is written before any refusal, so a refused member still appears in the log.
        Record(number_, line);
        // The comparison ignores case. An unset variable gives an empty text, which matches no
        // member name.
        if (_wcsicmp(Env(L"KV_BROWSER_FAIL").c_str(), name.c_str()) == 0) {
            if (exception) {
                *exception = EXCEPINFO{};
                // The caller receives E_ACCESSDENIED as the scode, together with the description
                // "Recorder refuses <member>" and the two allocated strings.
                exception->scode = E_ACCESSDENIED;
                exception->bstrSource = SysAllocString(L"Recorder");
                exception->bstrDescription = SysAllocString((L"Recorder refuses " + name).c_str());
            }
            return DISP_E_EXCEPTION;
        }
        // Every get answers a VT_I4 of 0, HWND included; puts and calls leave `result` untouched.
        if (result && (flags & DISPATCH_PROPERTYGET)) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = 0;
        }
        return S_OK;
    }

private:
    // The count starts at 1, which is the creator's reference.
    std::atomic<long> refs_{1};
    long number_;
};

// The factory is a static object: AddRef and Release return fixed numbers and never delete it, so
// QueryInterface hands out the pointer without counting.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // If the recorder refuses `iid`, QueryInterface leaves `*out` null and returns
        // E_NOINTERFACE.
        return base::win::AdoptNew(new Recorder())->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

Factory g_factory;

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the recorder's class is served; any other CLSID is refused before the factory is asked.
    if (clsid != kRecorderClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // The DLL may unload only when no recorder is alive and every LockServer(TRUE) has been
    // matched by a LockServer(FALSE).
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
