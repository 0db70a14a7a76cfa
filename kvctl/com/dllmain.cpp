// kvctl.dll: class factories, registration and unloading of the in-process COM server.
#include "kvctl/com/classes.h"
#include "kvctl/platform/com_object.h"

#include "base/win/com.h"
#include "base/win/unique.h"

#include <olectl.h>

#include <string>

namespace {

// The handle DllMain records at process attach; ModulePath passes it to GetModuleFileNameW so that
// registration writes the path of this module, not of the host process.
HMODULE g_module = nullptr;

// A factory bound to one class id; CreateInstance passes that id to CreateEngineObject, so this
// one type serves every engine class.
class ClassFactory final : public IClassFactory {
public:
    // Each factory counts as a live object, so DllCanUnloadNow answers S_FALSE while any factory
    // exists.
    explicit ClassFactory(const CLSID& clsid) : clsid_(clsid) { ++kvw::g_objectCount; }
    virtual ~ClassFactory() { --kvw::g_objectCount; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        // The factory deletes itself on its last Release, so n is returned rather than refs_.
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Aggregation is refused for every engine class.
        if (outer) return CLASS_E_NOAGGREGATION;
        // No exception may cross the COM boundary: any escaping one becomes E_UNEXPECTED.
        try {
            return kvw::CreateEngineObject(clsid_, riid, ppv);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ++kvw::g_lockCount;
        else
            --kvw::g_lockCount;
        return S_OK;
    }

private:
    CLSID clsid_;
    // Starts at 1: a new factory already holds one reference for whoever created it.
    std::atomic<ULONG> refs_{1};
};

std::wstring ClsidKey(const CLSID& clsid) {
    wchar_t text[64] = {};
    // StringFromGUID2 writes the braced 38-character form plus its null, well inside 64, giving
    // keys such as CLSID\{...}.
    StringFromGUID2(clsid, text, 64);
    return std::wstring(L"CLSID\\") + text;
}

bool SetString(HKEY root, const std::wstring& sub, const wchar_t* name, const std::wstring& value) {
    base::win::UniqueKey key;
    if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size is in bytes and counts the terminating null: a 10-character value gives (10 + 1) *
    // 2 = 22.
    return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring ModulePath() {
    std::wstring path(512, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A path that does not fit is cut and n equals the buffer size, so the buffer doubles
        // (512, 1024, 2048, ...) until n is smaller; n == 0 is a failure and gives an empty path.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    bool known = false;
    for (auto& c : kvw::EngineClasses())
        known |= *c.clsid == clsid;
    // Only ids that EngineClasses lists get a factory; any other id fails before anything is
    // allocated.
    if (!known) return CLASS_E_CLASSNOTAVAILABLE;
    const auto factory = base::win::AdoptNew(new (std::nothrow) ClassFactory(clsid));
    if (!factory) return E_OUTOFMEMORY;
    // An unsupported riid leaves *ppv null and returns E_NOINTERFACE.
    return factory->QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
    // Unloading is allowed only with no live objects or factories and no LockServer(TRUE) still
    // outstanding.
    return kvw::g_objectCount == 0 && kvw::g_lockCount == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    std::wstring path = ModulePath();
    // Without its own path the module cannot register any class.
    if (path.empty()) return SELFREG_E_CLASS;
    for (auto& c : kvw::EngineClasses()) {
        std::wstring key = ClsidKey(*c.clsid);
        // Each class gets its name as the default value, this module's path under InprocServer32
        // and the Apartment threading model; the first failed write ends registration.
        if (!SetString(HKEY_CLASSES_ROOT, key, nullptr, c.name) ||
            !SetString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, path) ||
            !SetString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"))
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

STDAPI DllUnregisterServer() {
    HRESULT hr = S_OK;
    for (auto& c : kvw::EngineClasses()) {
        LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClsidKey(*c.clsid).c_str());
        // A key that is already gone counts as removed, so unregistering twice succeeds; any other
        // failure is reported, but the loop still tries the remaining classes.
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) hr = SELFREG_E_CLASS;
    }
    return hr;
}
