#include "kvctl/classes.h"

#include "kvctl/com_base.h"

namespace kvw {

std::atomic<long> g_objectCount{0};
std::atomic<long> g_lockCount{0};
std::atomic<unsigned long> g_scanGeneration{0};

HRESULT CreateScanner(REFIID, void**);
HRESULT CreatePestDatabase(REFIID, void**);
HRESULT CreateExcluder(REFIID, void**);
HRESULT CreateExcludedItem(REFIID, void**);
HRESULT CreateQuarantine(REFIID, void**);
HRESULT CreateQuarantineSession(REFIID, void**);
HRESULT CreateQuarantinedItem(REFIID, void**);
HRESULT CreateExterminator(REFIID, void**);
HRESULT CreateUpdater(REFIID, void**);

namespace {

// The engine's own class: its registration tells where the server file is; the object itself only
// answers IUnknown and IDispatch.
class EngineObject final : public IDispatch {
public:
    EngineObject() { ++g_objectCount; }
    virtual ~EngineObject() { --g_objectCount; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (!n) return E_POINTER;
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
        if (t) *t = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

private:
    std::atomic<ULONG> refs_{1};
};

HRESULT CreateEngine(REFIID riid, void** ppv) {
    auto* o = new (std::nothrow) EngineObject();
    if (!o) return E_OUTOFMEMORY;
    HRESULT hr = o->QueryInterface(riid, ppv);
    o->Release();
    return hr;
}

} // namespace

HRESULT CreateEngineObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    static const struct {
        const CLSID* clsid;
        HRESULT (*create)(REFIID, void**);
    } table[] = {{&CLSID_KvctlEngine, CreateEngine},
                 {&CLSID_Scanner, CreateScanner},
                 {&CLSID_PestDatabase, CreatePestDatabase},
                 {&CLSID_Excluder, CreateExcluder},
                 {&CLSID_ExcludedItem, CreateExcludedItem},
                 {&CLSID_Quarantine, CreateQuarantine},
                 {&CLSID_QuarantineSession, CreateQuarantineSession},
                 {&CLSID_QuarantinedItem, CreateQuarantinedItem},
                 {&CLSID_Exterminator, CreateExterminator},
                 {&CLSID_Updater, CreateUpdater}};
    for (auto& t : table)
        if (*t.clsid == clsid) return t.create(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace kvw
