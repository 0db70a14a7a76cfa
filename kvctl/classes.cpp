/*
 * Maps each engine class id to the function that creates its object, and defines the process-wide
 * atomic counters. CreateEngineObject walks a fixed table in order and hands the caller's
 * interface id and out pointer to the first creator whose class id matches.
 */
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
// answers IUnknown and IDispatch (and ISupportErrorInfo, like every engine object).
class EngineObject final : public ComObject<IDispatch> {};

HRESULT CreateEngine(REFIID riid, void** ppv) {
    return CreateInstance<EngineObject>(riid, ppv);
}

} // namespace

// Clears *ppv before the lookup, so an unknown class leaves the caller holding null; a null ppv
// gives E_POINTER before anything else.
HRESULT CreateEngineObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Built once, on the first call; a class id listed twice would only ever reach its first
    // entry.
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
    // COM's result for a class id this table does not list.
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace kvw
