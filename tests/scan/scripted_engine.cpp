/*
 * Builds a scriptable COM engine for tests. Six objects (scanner, pest database, excluder,
 * quarantine, exterminator and updater) are created over one shared Engine, and Register puts them
 * in the running object table, so code that looks them up by CLSID gets these objects. Each object
 * reads its readiness flags, statuses and data from the Engine and appends the names of the calls
 * it receives to Engine::calls, which tests query with Called and CountOf. Scan methods go through
 * Scanner::Step, which runs any action a test put in Engine::steps, such as one that drives the
 * callback stored by SetCallback through Starting, Detect or Continue, and then returns any
 * scripted failure. The objects hold the Engine by reference, so it must outlive their
 * registrations.
 */
#include "tests/scan/scripted_engine.h"

#include <oleauto.h>

#include <algorithm>

namespace scripted {
namespace {

// Allocates a BSTR with the exact length of text, so embedded nulls are kept. The caller owns it
// and must free it with SysFreeString, as Starting and Detect do, or hand it out through an out
// parameter.
BSTR Copy(const std::wstring& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
// A null BSTR reads as the empty string. The length comes from SysStringLen, not from a search for
// a terminator.
std::wstring Text(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}
VARIANT_BOOL Bool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// IUnknown and IDispatch of one object implementing interface I; the object frees itself.
template <class I> class Object : public I {
public:
    // Each object keeps a reference to the shared Engine, not a copy. Changes a test scripts after
    // Register are therefore seen by later calls.
    explicit Object(Engine& engine) : engine_(engine) {}
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != __uuidof(I)) return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    // Interlocked counting keeps the count consistent even if references are added and released
    // from several threads.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    // Deletes the object when the count reaches zero. The value returned was taken before the
    // delete, so no member is read afterwards.
    ULONG STDMETHODCALLTYPE Release() override {
        LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }
    // The IDispatch methods all report E_NOTIMPL, so callers must use the vtable methods of I.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

protected:
    Engine& engine_;

private:
    // Starts at one for the creator's reference. Register hands that reference to the running
    // object table and then releases it.
    LONG refs_ = 1;
};

// A placeholder slot; written as RESERVED(n); in the class.
#define RESERVED(n)                                                                                          \
    HRESULT STDMETHODCALLTYPE Reserved##n() override {                                                       \
        return E_NOTIMPL;                                                                                    \
    }

// Holds its own Pest, copied from Engine::pests when GetPestInfo creates it. Later changes to the
// Engine's pests do not reach an object already handed out.
class PestInfo final : public Object<IPestInfo> {
public:
    PestInfo(Engine& engine, Pest pest) : Object(engine), pest_(std::move(pest)) {}
    // Each RESERVED line overrides one otherwise unused method of the interface with a body
    // returning E_NOTIMPL. The number must match a ReservedN name declared by the interface, or
    // the override fails to compile.
    RESERVED(7);
    RESERVED(8);
    RESERVED(9);
    RESERVED(10);
    RESERVED(12);
    RESERVED(13);
    RESERVED(14);
    RESERVED(16);
    RESERVED(18);
    RESERVED(19);
    RESERVED(20);
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override { return *name = Copy(pest_.name), S_OK; }
    // The description is always an empty, non-null BSTR.
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return *text = Copy(L""), S_OK; }
    HRESULT STDMETHODCALLTYPE GetCategory(BSTR* text) override { return *text = Copy(pest_.category), S_OK; }

private:
    Pest pest_;
};

// Records the calls that a scan makes and lets tests script each scan phase. Its readiness comes
// from scannerReady and scannerInitializeStatus.
class Scanner final : public Object<IScanner> {
public:
    using Object::Object;
    RESERVED(7);
    RESERVED(10);
    RESERVED(11);
    RESERVED(16);
    RESERVED(17);
    RESERVED(18);
    RESERVED(19);
    RESERVED(22);
    RESERVED(23);
    RESERVED(24);
    RESERVED(25);
    RESERVED(26);
    RESERVED(27);
    RESERVED(28);
    RESERVED(29);
    RESERVED(31);
    RESERVED(32);
    RESERVED(33);
    RESERVED(34);
    RESERVED(35);
    RESERVED(36);
    RESERVED(37);
    RESERVED(38);
    RESERVED(39);
    RESERVED(40);
    RESERVED(41);
    RESERVED(42);
    RESERVED(43);
    RESERVED(44);
    RESERVED(45);
    RESERVED(46);
    RESERVED(47);
    RESERVED(48);
    RESERVED(49);
    RESERVED(50);
    // Stores the raw callback pointer without an AddRef. Starting, Detect and Continue call
    // through it, so it must be set before a scripted step uses them.
    HRESULT STDMETHODCALLTYPE SetCallback(IScannerCallback* callback) override {
        engine_.calls.push_back(L"SetCallback");
        engine_.callback = callback;
        return S_OK;
    }
    // Logs its own entry with the path, such as ScanPath(C:\x); that is why Step does not log this
    // name a second time.
    HRESULT STDMETHODCALLTYPE ScanPath(BSTR path, VARIANT_BOOL flag, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"ScanPath(" + Text(path) + L")");
        return Step(L"ScanPath", result);
    }
    HRESULT STDMETHODCALLTYPE ScanMemory(VARIANT_BOOL* result) override {
        return Step(L"ScanMemory", result);
    }
    HRESULT STDMETHODCALLTYPE ScanRegistry(VARIANT_BOOL* result) override {
        return Step(L"ScanRegistry", result);
    }
    HRESULT STDMETHODCALLTYPE ScanCookies(VARIANT_BOOL* result) override {
        return Step(L"ScanCookies", result);
    }
    HRESULT STDMETHODCALLTYPE ScanQuickLocations(VARIANT_BOOL* result) override {
        return Step(L"ScanQuickLocations", result);
    }
    // A failing scannerInitializeStatus, such as REGDB_E_CLASSNOTREG, is returned before *result
    // is written. Otherwise the call succeeds and reports scannerReady, so "not ready" and
    // "failed" are two distinct outcomes for the caller.
    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"Scanner.Initialize");
        if (FAILED(engine_.scannerInitializeStatus)) return engine_.scannerInitializeStatus;
        *result = Bool(engine_.scannerReady);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.scannerReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetQuickMode(VARIANT_BOOL on) override {
        engine_.calls.push_back(on != VARIANT_FALSE ? L"SetQuickMode(1)" : L"SetQuickMode(0)");
        return S_OK;
    }

private:
    // The order matters. First the call is logged, then the scripted action runs (it may call back
    // into the application or close windows), then a scripted failure status is returned with
    // *result left untouched. With no failure, *result becomes true when a pointer is given, and a
    // step holding an empty function is skipped.
    HRESULT Step(const std::wstring& name, VARIANT_BOOL* result) {
        if (name != L"ScanPath") engine_.calls.push_back(name);
        auto step = engine_.steps.find(name);
        if (step != engine_.steps.end() && step->second) step->second();
        auto failure = engine_.failingSteps.find(name);
        if (failure != engine_.failingSteps.end()) return failure->second;
        if (result) *result = VARIANT_TRUE;
        return S_OK;
    }
};

// Answers from Engine::pests and databaseReady. Only GetRiskLevel can be scripted to fail.
class PestDatabase final : public Object<IPestDatabase> {
public:
    using Object::Object;
    RESERVED(8);
    RESERVED(9);
    RESERVED(10);
    RESERVED(11);
    RESERVED(14);
    RESERVED(15);
    RESERVED(18);
    RESERVED(19);
    RESERVED(20);
    RESERVED(21);
    RESERVED(22);
    RESERVED(23);
    RESERVED(24);
    RESERVED(25);
    RESERVED(26);
    RESERVED(27);
    RESERVED(28);
    RESERVED(29);
    RESERVED(30);
    RESERVED(31);
    RESERVED(32);
    RESERVED(33);
    RESERVED(34);
    // Returns a new PestInfo whose one reference belongs to the caller, or null with S_OK for an
    // unknown id. Callers must therefore check the pointer, not the status.
    HRESULT STDMETHODCALLTYPE GetPestInfo(LONG pestId, IPestInfo** pest) override {
        auto found = engine_.pests.find(pestId);
        *pest = found == engine_.pests.end() ? nullptr : new PestInfo(engine_, found->second);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.databaseReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"PestDatabase.Initialize");
        return *result = Bool(engine_.databaseReady), S_OK;
    }
    // A failing riskLevelStatus is returned first. Otherwise operator[] does the lookup, so an
    // unknown id adds an empty Pest to Engine::pests and yields an empty string.
    HRESULT STDMETHODCALLTYPE GetRiskLevel(LONG pestId, BSTR* level) override {
        if (FAILED(engine_.riskLevelStatus)) return engine_.riskLevelStatus;
        return *level = Copy(engine_.pests[pestId].risk), S_OK;
    }
    // Uses the same lookup as GetRiskLevel, including the insertion of an empty entry for an
    // unknown id, but has no scripted failure.
    HRESULT STDMETHODCALLTYPE GetRecommendation(LONG pestId, BSTR* text) override {
        return *text = Copy(engine_.pests[pestId].recommendation), S_OK;
    }
};

class ExcludedItem final : public Object<IExcludedItem> {
public:
    // Keeps the id text exactly as given, including text that is not a number, so the reader
    // decides how to parse it.
    ExcludedItem(Engine& engine, std::wstring pestId) : Object(engine), pestId_(std::move(pestId)) {}
    RESERVED(7);
    RESERVED(10);
    RESERVED(11);
    // Only the property named PestID has a value; any other name gives an empty string.
    HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, BSTR* value) override {
        return *value = Copy(Text(name) == L"PestID" ? pestId_ : L""), S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(BSTR, BSTR) override { return E_NOTIMPL; }

private:
    std::wstring pestId_;
};

class Excluder final : public Object<IExcluder> {
public:
    using Object::Object;
    RESERVED(11);
    RESERVED(14);
    RESERVED(15);
    RESERVED(16);
    RESERVED(17);
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"Excluder.Initialize");
        return *result = Bool(engine_.excluderReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.excluderReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddItem(IExcludedItem*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveItem(IExcludedItem*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    // Restarts the walk at the first allowed id, creating a fresh item for each call.
    HRESULT STDMETHODCALLTYPE GetFirstItem(IExcludedItem** item) override {
        next_ = 0;
        return GetNextItem(item);
    }
    // Walks allowedPestIds by index and yields null with S_OK past the end. Duplicates come back
    // as they stand, so {5, 5, 7} gives three items. The size is read on each call, so changing
    // the list mid-walk changes what follows.
    HRESULT STDMETHODCALLTYPE GetNextItem(IExcludedItem** item) override {
        *item = next_ < engine_.allowedPestIds.size()
                    ? new ExcludedItem(engine_, engine_.allowedPestIds[next_++])
                    : nullptr;
        return S_OK;
    }

private:
    // This cursor is shared by GetFirstItem and GetNextItem, so each object supports one walk at a
    // time.
    size_t next_ = 0;
};

// Sessions are only counted. Every method they offer fails with E_NOTIMPL.
class Session final : public Object<IQuarantineSession> {
public:
    using Object::Object;
    RESERVED(12);
    RESERVED(14);
    HRESULT STDMETHODCALLTYPE Open(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFileName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsOpen(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFirstItem(IQuarantinedItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNextItem(IQuarantinedItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetId(LONG*) override { return E_NOTIMPL; }
};

class Quarantine final : public Object<IQuarantine> {
public:
    using Object::Object;
    RESERVED(7);
    RESERVED(8);
    RESERVED(9);
    RESERVED(10);
    RESERVED(11);
    RESERVED(12);
    RESERVED(13);
    RESERVED(16);
    RESERVED(17);
    RESERVED(18);
    RESERVED(19);
    RESERVED(20);
    RESERVED(21);
    RESERVED(22);
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"Quarantine.Initialize");
        return *result = Bool(engine_.quarantineReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.quarantineReady), S_OK;
    }
    // Resets the cursor so each count starts from the first session.
    HRESULT STDMETHODCALLTYPE GetFirstSession(IQuarantineSession** session) override {
        next_ = 0;
        return GetNextSession(session);
    }
    // *session is cleared first, so a failure or the end leaves it null. The failure test comes
    // before the count test. With sessions 3 and sessionFailsAt 2, the walk gives two sessions and
    // then E_FAIL; when the two are equal the last step fails instead of ending, and a larger
    // sessionFailsAt never fails.
    HRESULT STDMETHODCALLTYPE GetNextSession(IQuarantineSession** session) override {
        *session = nullptr;
        if (next_ == engine_.sessionFailsAt) return E_FAIL;
        if (next_ < engine_.sessions) {
            ++next_;
            *session = new Session(engine_);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RestoreSession(IQuarantineSession*, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteSession(IQuarantineSession*, VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    // An int cursor, compared directly with sessions and sessionFailsAt.
    int next_ = 0;
};

class Exterminator final : public Object<IExterminator> {
public:
    using Object::Object;
    RESERVED(8);
    RESERVED(9);
    RESERVED(10);
    RESERVED(11);
    RESERVED(12);
    RESERVED(13);
    RESERVED(14);
    RESERVED(15);
    RESERVED(17);
    RESERVED(18);
    RESERVED(19);
    RESERVED(20);
    RESERVED(21);
    RESERVED(22);
    RESERVED(23);
    RESERVED(24);
    RESERVED(26);
    RESERVED(27);
    RESERVED(28);
    HRESULT STDMETHODCALLTYPE RemovePest(LONG, BSTR, VARIANT_BOOL, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.exterminatorReady), S_OK;
    }
    // Logs the call and reports exterminatorReady; the four string arguments are ignored.
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"Exterminator.Initialize");
        return *result = Bool(engine_.exterminatorReady), S_OK;
    }
};

class Updater final : public Object<IUpdater> {
public:
    using Object::Object;
    RESERVED(10);
    RESERVED(12);
    RESERVED(13);
    RESERVED(15);
    RESERVED(17);
    RESERVED(18);
    RESERVED(19);
    RESERVED(20);
    RESERVED(21);
    RESERVED(22);
    RESERVED(23);
    RESERVED(24);
    // Logs the call and reports updaterReady, whatever arguments are passed.
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, BSTR, LONG, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"Updater.Initialize");
        return *result = Bool(engine_.updaterReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.updaterReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetErrorMessage(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckForUpdates(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DownloadUpdates(LONG, IUpdaterCallback*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApplyUpdates(LONG, LONG*) override { return E_NOTIMPL; }
};

#undef RESERVED

} // namespace

// Sends one StartingItem notification through the stored callback, keeping the BSTR alive only for
// that call.
void Engine::Starting(const std::wstring& location) {
    BSTR text = Copy(location);
    callback->StartingItem(text);
    SysFreeString(text);
}

// Logs whether the application accepted the detection, so tests can tell "PestDetected" from
// "PestDetected failed" in Engine::calls.
void Engine::Detect(LONG pestId, const std::wstring& location) {
    BSTR text = Copy(location);
    HRESULT status = callback->PestDetected(pestId, text);
    SysFreeString(text);
    calls.push_back(SUCCEEDED(status) ? L"PestDetected" : L"PestDetected failed");
}

// go starts as true. A callback that leaves it unwritten therefore means continue, and only
// VARIANT_FALSE stops the scan.
bool Engine::Continue() {
    VARIANT_BOOL go = VARIANT_TRUE;
    callback->ShouldScanContinue(&go);
    return go != VARIANT_FALSE;
}

// Matches whole entries only, so Called(L"ScanPath") does not match a logged ScanPath(...) entry.
bool Engine::Called(const std::wstring& call) const {
    return CountOf(call) > 0;
}

int Engine::CountOf(const std::wstring& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Creates one object per CLSID and registers each with a strong registration, so the table's
// reference keeps it alive.
void Engine::Register() {
    const std::pair<const CLSID*, IUnknown*> objects[] = {
        {&CLSID_Scanner, new Scanner(*this)},           {&CLSID_PestDatabase, new PestDatabase(*this)},
        {&CLSID_Excluder, new Excluder(*this)},         {&CLSID_Quarantine, new Quarantine(*this)},
        {&CLSID_Exterminator, new Exterminator(*this)}, {&CLSID_Updater, new Updater(*this)},
    };
    for (const auto& [clsid, object] : objects) {
        DWORD cookie = 0;
        // Only successful registrations keep a cookie, so Unregister revokes exactly those. After
        // a failed registration, the Release below frees that object.
        if (SUCCEEDED(RegisterActiveObject(object, *clsid, ACTIVEOBJECT_STRONG, &cookie)))
            cookies_.push_back(cookie);
        object->Release(); // the running object table holds it now
    }
}

// Revoking each kept registration drops the table's references. Clearing the cookies afterwards
// makes a second call do nothing.
void Engine::Unregister() {
    for (DWORD cookie : cookies_)
        RevokeActiveObject(cookie, nullptr);
    cookies_.clear();
}

} // namespace scripted
