#include "kvctl/com/classes.h"

#include "kvctl/platform/com_object.h"

#include <atomic>

namespace kvw {

HRESULT CreateScanner(REFIID, void**, void (*stepBegun)());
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

std::atomic<unsigned long> scanSteps{0};

// Every scanner says when a step begins: only this table, which makes both, joins the scanner to the
// exterminator.
HRESULT CreateScannerOfProcess(REFIID riid, void** ppv) {
    return CreateScanner(riid, ppv, [] { ++scanSteps; });
}

} // namespace

std::span<const EngineClass> EngineClasses() {
    static const EngineClass table[] = {
        {&CLSID_KvctlEngine, L"kvctl scanning engine", CreateEngine},
        {&CLSID_Scanner, L"kvctl Scanner", CreateScannerOfProcess},
        {&CLSID_PestDatabase, L"kvctl PestDatabase", CreatePestDatabase},
        {&CLSID_Excluder, L"kvctl Excluder", CreateExcluder},
        {&CLSID_ExcludedItem, L"kvctl ExcludedItem", CreateExcludedItem},
        {&CLSID_Quarantine, L"kvctl Quarantine", CreateQuarantine},
        {&CLSID_QuarantineSession, L"kvctl QuarantineSession", CreateQuarantineSession},
        {&CLSID_QuarantinedItem, L"kvctl QuarantinedItem", CreateQuarantinedItem},
        {&CLSID_Exterminator, L"kvctl Exterminator", CreateExterminator},
        {&CLSID_Updater, L"kvctl Updater", CreateUpdater}};
    return table;
}

unsigned long ScanStepsBegun() {
    return scanSteps.load();
}

HRESULT CreateEngineObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (auto& c : EngineClasses())
        if (*c.clsid == clsid) return c.create(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace kvw
