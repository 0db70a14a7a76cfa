/*
 * Stands in for the engine's COM objects: the scripted classes read their answers from the shared
 * Engine and append what they were asked to Engine::calls, so a test scripts answers through
 * Engine's fields and then checks the recorded calls. Register makes one object per class id and
 * puts it in the running object table; Unregister revokes them. Object<I> supplies the reference
 * count and stub IDispatch methods, and the scanner, database, session, quarantine and updater
 * answer a second interface only while a matching Engine field is set. Engine's helper methods
 * drive the callbacks kept by SetCallback and, during a download, by DownloadUpdates.
 */
#include "tests/support/scripted_engine.h"

#include <oleauto.h>
#include <wrl/client.h>

#include "base/win/com.h"

#include <algorithm>

namespace scripted {
namespace {

// A new string for an output parameter; the caller frees it.
BSTR Copy(const std::wstring& text) {
    // By length rather than up to a terminator, so an empty text still yields a non-null empty
    // string.
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
std::wstring Text(BSTR text) {
    return base::win::FromBstr(text);
}
VARIANT_BOOL Bool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}
// A False answer's reason, left where the engine leaves it.
void LeaveReason(const std::wstring& reason) {
    // Sets the description on the thread's error object with SetErrorInfo, where a caller's
    // GetErrorInfo finds it after the False answer; if the object cannot be created nothing is
    // left.
    Microsoft::WRL::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.GetAddressOf()))) return;
    create->SetDescription(const_cast<LPOLESTR>(reason.c_str()));
    Microsoft::WRL::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.GetAddressOf()))))
        SetErrorInfo(0, info.Get());
}

// An empty queue answers Yes, so a call nobody scripted succeeds.
Answer NextAnswer(std::deque<Answer>& answers) {
    if (answers.empty()) return Answer::Yes;
    Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

// IUnknown and IDispatch of one object implementing interface I; the object frees itself.
template <class I> class Object : public I {
public:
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
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }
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
    // Starts at 1, for the creator's reference; interlocked, so any thread may add or release.
    LONG refs_ = 1;
};

// A placeholder slot; written as RESERVED(n); in the class.
#define RESERVED(n)                                                                                          \
    HRESULT STDMETHODCALLTYPE Reserved##n() override {                                                       \
        return E_NOTIMPL;                                                                                    \
    }

// Each getter counts one question for its id in pestQuestions, as the database's lookups do, so a
// test can see how often a pest was asked about.
class PestInfo final : public Object<IPestInfo> {
public:
    PestInfo(Engine& engine, LONG id, Pest pest) : Object(engine), id_(id), pest_(std::move(pest)) {}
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
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
        ++engine_.pestQuestions[id_];
        // Comma operator: the copy is stored, then S_OK returned.
        return *name = Copy(pest_.name), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override {
        ++engine_.pestQuestions[id_];
        return *text = Copy(pest_.description), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCategory(BSTR* text) override {
        ++engine_.pestQuestions[id_];
        return *text = Copy(pest_.category), S_OK;
    }

private:
    LONG id_;
    Pest pest_;
};

// IScanScope is answered only while engine_.scanScope is set; otherwise the base answers, which
// refuses it.
class Scanner final : public Object<IScanner>, public IScanScope {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out || iid != __uuidof(IScanScope) || !engine_.scanScope)
            return Object::QueryInterface(iid, out);
        *out = static_cast<IScanScope*>(this);
        AddRef();
        return S_OK;
    }
    // Both bases declare AddRef and Release; these send both to one count, so either interface
    // keeps the whole object alive.
    ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
    HRESULT STDMETHODCALLTYPE BeginScan() override {
        engine_.calls.push_back(L"BeginScan");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndScan() override {
        engine_.calls.push_back(L"EndScan");
        return S_OK;
    }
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
    // Keeps the callback as a raw pointer without AddRef; the Engine's scan helpers call through
    // it.
    HRESULT STDMETHODCALLTYPE SetCallback(IScannerCallback* callback) override {
        engine_.calls.push_back(L"SetCallback");
        engine_.callback = callback;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ScanPath(BSTR path, VARIANT_BOOL flag, VARIANT_BOOL* result) override {
        // Recorded with its path; Step therefore skips recording ScanPath a second time.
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
    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"Scanner.Initialize");
        // A failing scannerInitializeStatus is returned as it is, before result is written.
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
    // Records the call, runs any scripted step action (a null one is skipped), then answers the
    // step's failing HRESULT if one is set, leaving result unwritten; otherwise True. With
    // failingSteps[L"ScanRegistry"] = E_FAIL, a registry scan is recorded, runs its action and
    // returns E_FAIL.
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

// IDefinitionsVersion is answered only when definitionsVersion is non-zero, so version 0 also
// makes the interface absent.
class PestDatabase final : public Object<IPestDatabase>, public IDefinitionsVersion {
public:
    using Object::Object;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out || iid != __uuidof(IDefinitionsVersion) || !engine_.definitionsVersion)
            return Object::QueryInterface(iid, out);
        *out = static_cast<IDefinitionsVersion*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
    HRESULT STDMETHODCALLTYPE GetDefinitionsVersion(ULONG* version) override {
        return *version = engine_.definitionsVersion, S_OK;
    }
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
    // Counted even when pestInfoStatus fails; an id not in pests gives a null pest with S_OK, and
    // a found pest is copied into the new PestInfo.
    HRESULT STDMETHODCALLTYPE GetPestInfo(LONG pestId, IPestInfo** pest) override {
        ++engine_.pestQuestions[pestId];
        if (FAILED(engine_.pestInfoStatus)) return engine_.pestInfoStatus;
        auto found = engine_.pests.find(pestId);
        *pest = found == engine_.pests.end() ? nullptr : new PestInfo(engine_, pestId, found->second);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.databaseReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"PestDatabase.Initialize");
        return *result = Bool(engine_.databaseReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRiskLevel(LONG pestId, BSTR* level) override {
        ++engine_.pestQuestions[pestId];
        if (FAILED(engine_.riskLevelStatus)) return engine_.riskLevelStatus;
        // operator[] answers an empty risk for an unknown id and adds that id to pests.
        return *level = Copy(engine_.pests[pestId].risk), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRecommendation(LONG pestId, BSTR* text) override {
        ++engine_.pestQuestions[pestId];
        return *text = Copy(engine_.pests[pestId].recommendation), S_OK;
    }
};

// Property names match without regard to case, as the engine's do.
std::wstring PropertyKey(BSTR name) {
    std::wstring key = Text(name);
    for (auto& c : key)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return key;
}

// An enumerated allow-list entry, or the application's own item (registered as running).
class ExcludedItem final : public Object<IExcludedItem> {
public:
    // The three keys are preset, empty for the default entry, so reading one before it is set
    // gives an empty string.
    explicit ExcludedItem(Engine& engine, const AllowEntry& entry = {}) : Object(engine) {
        properties_[L"pestid"] = entry.pestId;
        properties_[L"pestname"] = entry.name;
        properties_[L"cat"] = entry.category;
    }
    RESERVED(7);
    RESERVED(10);
    RESERVED(11);
    HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, BSTR* value) override {
        // An unknown name adds an empty entry and answers an empty string.
        return *value = Copy(properties_[PropertyKey(name)]), S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, BSTR value) override {
        properties_[PropertyKey(name)] = Text(value);
        return S_OK;
    }

private:
    std::map<std::wstring, std::wstring> properties_;
};

// Reads through the item's GetProperty, so any IExcludedItem is read the same way, scripted or
// not.
std::wstring Property(IExcludedItem* item, const wchar_t* name) {
    const base::win::Bstr key(name);
    base::win::Bstr value;
    item->GetProperty(key.Get(), value.Put());
    return value.Str();
}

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
    // The answer comes from addItemAnswers: Fail returns E_FAIL with result unwritten, No answers
    // False and stores nothing, Yes stores the entry and answers True. With an empty queue an item
    // 5|Name|Cat is recorded as AddItem(5|Name|Cat) and kept.
    HRESULT STDMETHODCALLTYPE AddItem(IExcludedItem* item, VARIANT_BOOL* result) override {
        AllowEntry entry{Property(item, L"PestID"), Property(item, L"PestName"), Property(item, L"Cat")};
        engine_.calls.push_back(L"AddItem(" + entry.pestId + L"|" + entry.name + L"|" + entry.category +
                                L")");
        const Answer answer = NextAnswer(engine_.addItemAnswers);
        if (answer == Answer::Fail) return E_FAIL;
        if (answer == Answer::Yes) engine_.allowEntries.push_back(entry);
        return *result = Bool(answer == Answer::Yes), S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveItem(IExcludedItem* item, VARIANT_BOOL* result) override {
        const std::wstring id = Property(item, L"PestID");
        engine_.calls.push_back(L"RemoveItem(" + id + L"|" + Property(item, L"PestName") + L"|" +
                                Property(item, L"Cat") + L")");
        // With removeItemAnswer true the id leaves both allowedPestIds and allowEntries; false
        // leaves both unchanged.
        if (engine_.removeItemAnswer) {
            std::erase(engine_.allowedPestIds, id);
            std::erase_if(engine_.allowEntries, [&](const AllowEntry& e) { return e.pestId == id; });
        }
        return *result = Bool(engine_.removeItemAnswer), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFirstItem(IExcludedItem** item) override {
        next_ = 0;
        return GetNextItem(item);
    }
    // Enumerates allowedPestIds first, as entries with only an id, then allowEntries. With 2 ids
    // and 1 entry, next_ 0 and 1 give the ids, 2 gives allowEntries[0], 3 gives null with S_OK;
    // next_ moves only when an item is given.
    HRESULT STDMETHODCALLTYPE GetNextItem(IExcludedItem** item) override {
        const size_t ids = engine_.allowedPestIds.size();
        *item = nullptr;
        if (next_ < ids)
            *item = new ExcludedItem(engine_, AllowEntry{engine_.allowedPestIds[next_]});
        else if (next_ - ids < engine_.allowEntries.size())
            *item = new ExcludedItem(engine_, engine_.allowEntries[next_ - ids]);
        if (*item) ++next_;
        return S_OK;
    }

private:
    size_t next_ = 0;
};

class QuarantinedItem final : public Object<IQuarantinedItem> {
public:
    QuarantinedItem(Engine& engine, LONG pestId, std::wstring location)
        : Object(engine), pestId_(pestId), location_(std::move(location)) {}
    RESERVED(8);
    RESERVED(9);
    RESERVED(10);
    RESERVED(12);
    RESERVED(13);
    RESERVED(14);
    RESERVED(15);
    RESERVED(16);
    HRESULT STDMETHODCALLTYPE GetLocation(BSTR* location) override {
        return *location = Copy(location_), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPestId(LONG* pestId) override { return *pestId = pestId_, S_OK; }

private:
    LONG pestId_;
    std::wstring location_;
};

// An enumerated session, or (registered as running) the object that opens a session by its file.
class Session final : public Object<IQuarantineSession>, public ISessionContents {
public:
    explicit Session(Engine& engine, QuarantineSession data = {}) : Object(engine), data_(std::move(data)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out || iid != __uuidof(ISessionContents) || !data_.contents)
            return Object::QueryInterface(iid, out);
        *out = static_cast<ISessionContents*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
    HRESULT STDMETHODCALLTYPE GetObjectCount(LONG* objects) override {
        return *objects = data_.objects, S_OK;
    }
    // Out of range answers S_FALSE with a null name.
    HRESULT STDMETHODCALLTYPE GetPestName(LONG index, BSTR* name) override {
        *name = nullptr;
        if (index < 0 || static_cast<size_t>(index) >= data_.pests.size()) return S_FALSE;
        return *name = Copy(data_.pests[static_cast<size_t>(index)]), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(LONG* state, BSTR* reason) override {
        *state = data_.state;
        return *reason = Copy(data_.reason), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRecordedName(LONG pestId, BSTR* name) override {
        const auto it = data_.recorded.find(pestId);
        *name = it == data_.recorded.end() ? nullptr : Copy(it->second);
        // S_FALSE and null for an id not recorded.
        return *name ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override {
        return *text = Copy(data_.description), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTime(DATE* time) override { return *time = data_.time, S_OK; }
    // Looks through the whole sessionList; when several readable sessions share the file, the last
    // one is kept. With none, open_ is false but data_ keeps what it held.
    HRESULT STDMETHODCALLTYPE Open(BSTR file, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"OpenSession(" + Text(file) + L")");
        open_ = false;
        for (const auto& session : engine_.sessionList)
            if (session.file == Text(file) && session.readable) {
                data_ = session;
                open_ = true;
            }
        return *result = Bool(open_), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFileName(BSTR* file) override { return *file = Copy(data_.file), S_OK; }
    HRESULT STDMETHODCALLTYPE IsOpen(VARIANT_BOOL* result) override { return *result = Bool(open_), S_OK; }
    HRESULT STDMETHODCALLTYPE GetFirstItem(IQuarantinedItem** item) override {
        next_ = 0;
        return GetNextItem(item);
    }
    HRESULT STDMETHODCALLTYPE GetNextItem(IQuarantinedItem** item) override {
        *item = nullptr;
        // Nothing until Open succeeds on this object: sessions made by GetNextSession start
        // closed, so their items come only after Open.
        if (open_ && next_ < data_.items.size()) {
            *item = new QuarantinedItem(engine_, data_.items[next_].first, data_.items[next_].second);
            ++next_;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LONG* id) override { return *id = data_.id, S_OK; }

private:
    QuarantineSession data_;
    bool open_ = false;
    size_t next_ = 0;
};

// Answers 0 when GetId writes nothing.
LONG SessionId(IQuarantineSession* session) {
    LONG id = 0;
    session->GetId(&id);
    return id;
}

class Quarantine final : public Object<IQuarantine>, public IRestoreProgress {
public:
    using Object::Object;
    // IRestoreProgress is answered only while restoreProgress is set.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out || iid != __uuidof(IRestoreProgress) || !engine_.restoreProgress)
            return Object::QueryInterface(iid, out);
        *out = static_cast<IRestoreProgress*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
    // The window and message are kept for Engine::RestoreProgress to post to.
    HRESULT STDMETHODCALLTYPE SetProgressWindow(HWND window, UINT message) override {
        engine_.calls.push_back(L"SetProgressWindow");
        engine_.progressWindow = window;
        engine_.progressMessage = message;
        return S_OK;
    }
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
    HRESULT STDMETHODCALLTYPE GetFirstSession(IQuarantineSession** session) override {
        next_ = 0;
        return GetNextSession(session);
    }
    // sessionFailsAt is checked before the count, so enumeration fails with E_FAIL at that index.
    // With sessionList empty, sessions gives the count and each session is made from the bare
    // number next_ + 1: with sessions 2 that is 1, then 2, then null. Otherwise the list's entries
    // are copied in order.
    HRESULT STDMETHODCALLTYPE GetNextSession(IQuarantineSession** session) override {
        *session = nullptr;
        if (next_ == engine_.sessionFailsAt) return E_FAIL;
        const auto& list = engine_.sessionList;
        const int count = list.empty() ? engine_.sessions : static_cast<int>(list.size());
        if (next_ < count) {
            *session = new Session(engine_, list.empty() ? QuarantineSession{next_ + 1} : list[next_]);
            ++next_;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RestoreSession(IQuarantineSession* session, VARIANT_BOOL* result) override {
        // Any scripted RestoreSession action runs before the answer is recorded and applied.
        if (const auto step = engine_.steps.find(L"RestoreSession"); step != engine_.steps.end())
            step->second();
        return Finish(L"RestoreSession", session, engine_.restoreAnswer, result);
    }
    HRESULT STDMETHODCALLTYPE DeleteSession(IQuarantineSession* session, VARIANT_BOOL* result) override {
        return Finish(L"DeleteSession", session, engine_.deleteAnswer, result);
    }

private:
    // Records the name with the session's id, then applies the scripted answer: True removes every
    // listed session with that id, False leaves refusalReason as error info. A DeleteSession on id
    // 3 with deleteAnswer false records DeleteSession(3), keeps the list and answers False.
    HRESULT Finish(const wchar_t* name, IQuarantineSession* session, bool answer, VARIANT_BOOL* result) {
        const LONG id = SessionId(session);
        engine_.calls.push_back(name + (L"(" + std::to_wstring(id) + L")"));
        if (answer)
            std::erase_if(engine_.sessionList, [id](const QuarantineSession& s) { return s.id == id; });
        else
            LeaveReason(engine_.refusalReason);
        return *result = Bool(answer), S_OK;
    }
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
    HRESULT STDMETHODCALLTYPE RemovePest(LONG pestId, BSTR location, VARIANT_BOOL flag,
                                         VARIANT_BOOL* result) override {
        // Id 7 with the flag set is recorded as RemovePest(7|location|1). Then any scripted action
        // runs and the next removeAnswers entry decides: Fail is E_FAIL, No leaves refusalReason
        // and answers False.
        engine_.calls.push_back(L"RemovePest(" + std::to_wstring(pestId) + L"|" + Text(location) + L"|" +
                                (flag != VARIANT_FALSE ? L"1" : L"0") + L")");
        auto step = engine_.steps.find(L"RemovePest");
        if (step != engine_.steps.end() && step->second) step->second();
        const Answer answer = NextAnswer(engine_.removeAnswers);
        if (answer == Answer::Fail) return E_FAIL;
        if (answer == Answer::No) LeaveReason(engine_.refusalReason);
        return *result = Bool(answer == Answer::Yes), S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.exterminatorReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"Exterminator.Initialize");
        return *result = Bool(engine_.exterminatorReady), S_OK;
    }
};

class Updater final : public Object<IUpdater>, public IUpdateFamilies {
public:
    using Object::Object;
    // IUpdateFamilies is answered only while updateFamilies is set.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out || iid != __uuidof(IUpdateFamilies) || !engine_.updateFamilies)
            return Object::QueryInterface(iid, out);
        *out = static_cast<IUpdateFamilies*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
    HRESULT STDMETHODCALLTYPE GetRefusedFamilies(BSTR* keys) override {
        engine_.calls.push_back(L"GetRefusedFamilies");
        return *keys = Copy(engine_.refusedFamilies), S_OK;
    }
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
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, BSTR, LONG, VARIANT_BOOL* result) override {
        engine_.calls.push_back(L"Updater.Initialize");
        return *result = Bool(engine_.updaterReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        return *result = Bool(engine_.updaterReady), S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetErrorMessage(BSTR* message) override {
        engine_.calls.push_back(L"GetErrorMessage");
        return *message = Copy(engine_.updateError), S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckForUpdates(LONG* count, LONG* second) override {
        engine_.calls.push_back(L"CheckForUpdates");
        *count = 0;
        *second = 0;
        auto step = engine_.steps.find(L"CheckForUpdates");
        if (step != engine_.steps.end() && step->second) step->second();
        // Comma operator: the error text is left, then checkStatus returned.
        if (FAILED(engine_.checkStatus)) return LeaveReason(engine_.updateError), engine_.checkStatus;
        *count = engine_.updateCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DownloadUpdates(LONG, IUpdaterCallback* callback, LONG* result) override {
        engine_.calls.push_back(callback ? L"DownloadUpdates" : L"DownloadUpdates(no callback)");
        // updaterCallback is set only while the scripted download function runs, so the Engine's
        // update helpers work inside it and not after; with no function the result is 0. A failing
        // downloadStatus also leaves updateError.
        engine_.updaterCallback = callback;
        *result = engine_.download ? engine_.download() : 0;
        engine_.updaterCallback = nullptr;
        if (FAILED(engine_.downloadStatus)) LeaveReason(engine_.updateError);
        return engine_.downloadStatus;
    }
    HRESULT STDMETHODCALLTYPE ApplyUpdates(LONG, LONG* result) override {
        engine_.calls.push_back(L"ApplyUpdates");
        *result = 0;
        if (FAILED(engine_.applyStatus)) return LeaveReason(engine_.updateError), engine_.applyStatus;
        *result = engine_.appliedCount < 0 ? engine_.updateCount : engine_.appliedCount;
        return S_OK;
    }
};

#undef RESERVED

} // namespace

// Valid only inside the scripted download function, while DownloadUpdates holds the callback.
void Engine::UpdateBegin(LONG files, LONG bytes) {
    updaterCallback->UpdateBegin(files, bytes);
}

void Engine::DownloadStarting(const std::wstring& file, LONG size) {
    const base::win::Bstr name(file);
    updaterCallback->DownloadStarting(name.Get(), size);
}

bool Engine::DownloadProgress(const std::wstring& file, LONG received, LONG size) {
    const base::win::Bstr name(file);
    // go starts True, so a callback that leaves it alone counts as going on.
    VARIANT_BOOL go = VARIANT_TRUE;
    updaterCallback->DownloadProgress(name.Get(), received, size, &go);
    return go != VARIANT_FALSE;
}

void Engine::DownloadFinished(const std::wstring& file, LONG size) {
    const base::win::Bstr name(file);
    updaterCallback->DownloadFinished(name.Get(), size);
}

bool Engine::UpdateProgress(LONG done, LONG files) {
    VARIANT_BOOL go = VARIANT_TRUE;
    updaterCallback->UpdateProgress(done, files, 0, 0, &go);
    return go != VARIANT_FALSE;
}

bool Engine::UpdateError(const std::wstring& file, const std::wstring& message) {
    const base::win::Bstr name(file), text(message);
    VARIANT_BOOL go = VARIANT_TRUE;
    updaterCallback->UpdateError(E_FAIL, name.Get(), text.Get(), &go);
    return go != VARIANT_FALSE;
}

// Announces the total, then for each file reports progress at 0, half and the full size. A False
// from DownloadProgress stops with the files finished so far; a False from UpdateProgress stops
// only if files remain. For files a of 100 and b of 50: UpdateBegin(2, 150), progress 0, 50, 100
// for a, then 0, 25, 50 for b, returning 2; if UpdateProgress answers False after a, it returns 1.
LONG Engine::DownloadFiles(const std::vector<std::pair<std::wstring, LONG>>& files) {
    LONG bytes = 0;
    for (const auto& file : files)
        bytes += file.second;
    UpdateBegin(static_cast<LONG>(files.size()), bytes);
    LONG done = 0;
    for (const auto& [name, size] : files) {
        DownloadStarting(name, size);
        for (LONG received : {LONG(0), size / 2, size})
            if (!DownloadProgress(name, received, size)) return done;
        DownloadFinished(name, size);
        ++done;
        if (!UpdateProgress(done, static_cast<LONG>(files.size())) && done < static_cast<LONG>(files.size()))
            return done;
    }
    return done;
}

// The scan helpers call the callback kept by Scanner::SetCallback.
void Engine::Starting(const std::wstring& location) {
    const base::win::Bstr text(location);
    callback->StartingItem(text.Get());
}

void Engine::Detect(LONG pestId, const std::wstring& location) {
    const base::win::Bstr text(location);
    HRESULT status = callback->PestDetected(pestId, text.Get());
    // Whether PestDetected succeeded is recorded as a call too.
    calls.push_back(SUCCEEDED(status) ? L"PestDetected" : L"PestDetected failed");
}

// False when the callback lacks ISparedNotes or its answer fails; visited is passed as a signed
// 64-bit value.
bool Engine::Spare(LONG pestId, const std::wstring& location, const std::wstring& site, LONG reason,
                   ULONGLONG visited) {
    Microsoft::WRL::ComPtr<ISparedNotes> notes;
    if (FAILED(callback->QueryInterface(IID_ISparedNotes, reinterpret_cast<void**>(notes.GetAddressOf()))))
        return false;
    const base::win::Bstr where(location), name(site);
    return SUCCEEDED(
        notes->ObjectSpared(pestId, where.Get(), name.Get(), reason, static_cast<LONGLONG>(visited)));
}

void Engine::RestoreProgress(std::size_t done, std::size_t total) {
    // Posted rather than sent, so it can be called from a restore's thread; done goes as WPARAM,
    // total as LPARAM.
    PostMessageW(progressWindow, progressMessage, done, static_cast<LPARAM>(total));
}

// False when the callback lacks IScanNotes or the note fails.
bool Engine::NotExamined(const std::wstring& location, const std::wstring& reason) {
    Microsoft::WRL::ComPtr<IScanNotes> notes;
    if (FAILED(callback->QueryInterface(IID_IScanNotes, reinterpret_cast<void**>(notes.GetAddressOf()))))
        return false;
    const base::win::Bstr where(location), why(reason);
    return SUCCEEDED(notes->ObjectNotExamined(where.Get(), why.Get()));
}

void Engine::Verbose(const std::wstring& message) {
    const base::win::Bstr text(message);
    callback->VerboseInformation(text.Get());
}

bool Engine::Continue() {
    // go starts True, so an unwritten answer means carry on.
    VARIANT_BOOL go = VARIANT_TRUE;
    callback->ShouldScanContinue(&go);
    return go != VARIANT_FALSE;
}

bool Engine::Called(const std::wstring& call) const {
    return CountOf(call) > 0;
}

// Whole-string matches only: ScanPath(C:\) is not counted by ScanPath.
int Engine::CountOf(const std::wstring& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Keeps an existing turn_. Each object starts with one reference, adopted by a ComPtr; registering
// it strongly gives the running object table a reference of its own, so when the ComPtr goes at
// the end of each turn the table keeps it alive. An object whose registration fails is freed then,
// with no cookie kept, unless quarantine_ holds it.
void Engine::Register() {
    if (!turn_) turn_ = std::make_shared<EngineTurn>();
    // The scanner, the quarantine, the session and the updater answer two interfaces each, each an IUnknown
    // of its own: handed over as the one they are.
    IQuarantine* const quarantine = new Quarantine(*this);
    IQuarantineSession* const session = new Session(*this);
    IUpdater* const updater = new Updater(*this);
    IScanner* const scanner = new Scanner(*this);
    IPestDatabase* const database = new PestDatabase(*this);
    const std::pair<const CLSID*, IUnknown*> objects[] = {
        {&CLSID_Scanner, scanner},
        {&CLSID_PestDatabase, database},
        {&CLSID_Excluder, new Excluder(*this)},
        {&CLSID_Quarantine, quarantine},
        {&CLSID_Exterminator, new Exterminator(*this)},
        {&CLSID_Updater, updater},
        {&CLSID_ExcludedItem, new ExcludedItem(*this)},
        {&CLSID_QuarantineSession, session},
    };
    for (const auto& [clsid, made] : objects) {
        // Given up at the end of the round: the running object table holds it then.
        const auto object = base::win::AdoptNew(made);
        // quarantine_ takes its own IQuarantine reference, so the quarantine stays reachable from
        // Engine after the loop until Unregister.
        if (*clsid == CLSID_Quarantine)
            object->QueryInterface(IID_IQuarantine,
                                   reinterpret_cast<void**>(quarantine_.ReleaseAndGetAddressOf()));
        DWORD cookie = 0;
        if (SUCCEEDED(RegisterActiveObject(object.Get(), *clsid, ACTIVEOBJECT_STRONG, &cookie)))
            cookies_.push_back(cookie);
    }
}

// Revoking each cookie makes the table release its reference; resetting quarantine_ drops the
// Engine's own, so the objects are freed once nothing else holds them.
void Engine::Unregister() {
    for (DWORD cookie : cookies_)
        RevokeActiveObject(cookie, nullptr);
    cookies_.clear();
    quarantine_.Reset();
    turn_.reset();
}

} // namespace scripted
