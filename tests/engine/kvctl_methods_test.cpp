// The wrappers against the real engine (kvctl.dll from the staged program folder, registered in the
// test prefix). Each engine method is recognised by an answer only it gives; a wrong vtable slot would
// either reach a reserved slot (E_NOTIMPL, an error here) or answer something else.
#include "app/registration.h"
#include "base/win/com.h"
#include "engine/kvctlEvents.h"
#include "engine/kvctlMethods.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using testing_support::FileExists;
using testing_support::ReadBytes;
using testing_support::SourceFolder;
using testing_support::TempFolder;
using testing_support::WriteBytes;

namespace {

// SetUp copies these definition files from the stage folder into each test's own program folder.
const wchar_t* const kDefinitionFiles[] = {L"kvfile.dat", L"kvinfo.dat", L"kvloc.dat", L"kvsrindex.dat",
                                           L"langv5.dat"};
// The expected detection id for the sample file. ScanForSample looks for this id among detections.
constexpr int kSamplePest = 1001; // the test file sample: detected by its content

// Builds the location text in the form the scanner reports, for example C:\t\a.txt becomes File
// "C:\t\a.txt".
std::wstring FileLocation(const std::wstring& path) {
    return L"File \"" + path + L"\"";
}

// rfind with position 0 can only match at the very start of the text. For example, "RegKey X"
// starts with "RegKey ", but "X RegKey " does not.
bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Collects what the engine reports during scans; answers the continue question from `keepGoing`.
struct ScanLog {
    // The scanner is given this sink, and its handlers write into the fields below through `this`.
    // A ScanLog therefore must not be moved or copied once the handlers are set.
    TkvctlIScannerCallback sink;
    std::vector<std::wstring> started;
    std::vector<std::pair<LONG, std::wstring>> detected;
    int questions = 0;
    int allowItems = -1; // answer False once this many items were started (-1: never)

    ScanLog() {
        sink.OnStartingItem = [this](TkvctlIScannerCallback*, BSTR location) {
            started.push_back(base::win::FromBstr(location));
            return S_OK;
        };
        sink.OnPestDetected = [this](TkvctlIScannerCallback*, LONG id, BSTR location) {
            detected.emplace_back(id, base::win::FromBstr(location));
            return S_OK;
        };
        sink.OnShouldScanContinue = [this](TkvctlIScannerCallback*, VARIANT_BOOL* go) {
            ++questions;
            *go = allowItems >= 0 && static_cast<int>(started.size()) >= allowItems ? VARIANT_FALSE
                                                                                    : VARIANT_TRUE;
            return S_OK;
        };
    }
    // Clears the logs between scans. allowItems is kept, so a limit set earlier still applies to
    // the next scan.
    void Clear() {
        started.clear();
        detected.clear();
        questions = 0;
    }
    IScannerCallback* Callback() { return &sink; }
};

// A program folder of its own (definitions copied from the staged one, so that the engine's quarantine
// and allow list stay here) and a small tree holding the test sample.
class Wrappers : public ::testing::Test {
protected:
    // The apartment is shared by every test in the suite. If creating the scanner class fails, the
    // staged engine is registered once, and a registration that does not end with exit code 0 is
    // reported as a failure.
    static void SetUpTestSuite() {
        ole_ = std::make_unique<base::win::ComApartment>(base::win::ComApartment::Kind::Ole);
        // The engine's classes must be registered; register the staged engine when they are not.
        ComPtr<IUnknown> probe;
        if (FAILED(CoCreateInstance(CLSID_Scanner, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &probe)))
            if (const auto regsvr = testing_support::RegisterStagedEngine(); !regsvr.EndedWith(0))
                ADD_FAILURE() << regsvr;
    }
    // The apartment is released only after all the suite's tests have finished.
    static void TearDownTestSuite() { ole_.reset(); }
    inline static std::unique_ptr<base::win::ComApartment> ole_;

    void SetUp() override {
        // FALSE as the last argument lets the copy overwrite an existing file. An assertion
        // failure here ends SetUp before the sample files are written.
        for (const wchar_t* name : kDefinitionFiles)
            ASSERT_TRUE(CopyFileW((testing_support::StageFolder() + name).c_str(),
                                  (program_.Path() + name).c_str(), FALSE))
                << "not staged: " << base::win::ToUtf8(name);
        sample_ = tree_.Path() + L"kvsample.txt";
        other_ = tree_.Path() + L"other.txt";
        // The sample is copied from the source tree byte for byte, because the engine recognises
        // it by its content. other.txt gives every scan a second file that is not detected.
        WriteBytes(sample_, ReadBytes(SourceFolder() + L"kvctl\\defs\\kvsample.txt"));
        WriteBytes(other_, "harmless");
    }

    // The sample's location as the scanner reports it.
    std::wstring ScanForSample(TCScanner& scanner, ScanLog& log) {
        // A full, non-quick scan of the tree, recursing into subfolders. The result is empty when
        // id kSamplePest was not among the detections.
        log.Clear();
        scanner.SetQuickMode(false);
        scanner.ScanPath(tree_.Path(), true);
        for (const auto& [id, location] : log.detected)
            if (id == kSamplePest) return location;
        return {};
    }

    TempFolder program_;
    TempFolder tree_;
    std::wstring sample_;
    std::wstring other_;
};

TEST_F(Wrappers, FirstCallConnectsAndLaterCallsReuseTheObject) {
    TCScanner scanner;
    EXPECT_FALSE(scanner.IsConnected());
    // This query must connect by itself. The check just below sees the connection even though
    // nothing called Connect.
    EXPECT_FALSE(scanner.IsInitialized());
    ASSERT_TRUE(scanner.IsConnected());
    const ComPtr<IScanner> first = scanner.GetDefaultInterface();
    scanner.Initialize(program_.Path());
    EXPECT_TRUE(scanner.IsInitialized());
    // Initialize and later calls reuse the object created by the first connect.
    EXPECT_EQ(scanner.GetDefaultInterface().Get(), first.Get());

    // Another wrapper gets an engine object of its own; after Disconnect a new one is made.
    TCScanner second;
    // Each wrapper gets a distinct engine object.
    EXPECT_NE(second.GetDefaultInterface().Get(), first.Get());
    scanner.Disconnect();
    EXPECT_FALSE(scanner.IsConnected());
    EXPECT_FALSE(scanner.IsInitialized());
    // After Disconnect, the next access makes a new object, so its pointer differs from `first`.
    EXPECT_NE(scanner.GetDefaultInterface().Get(), first.Get());
}

// An object placed in the running object table is expected to be the one the wrapper picks up. Its
// identity is compared through IUnknown.
TEST_F(Wrappers, AnInstanceRegisteredAsRunningIsUsed) {
    ComPtr<IUnknown> running;
    ASSERT_EQ(CoCreateInstance(CLSID_PestDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &running),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(RegisterActiveObject(running.Get(), CLSID_PestDatabase, ACTIVEOBJECT_STRONG, &cookie), S_OK);
    TCPestDatabase database;
    ComPtr<IUnknown> identity;
    database.GetDefaultInterface().As(&identity);
    // The object is revoked right after the wrapper has connected. The identity check afterwards
    // does not depend on the table entry.
    RevokeActiveObject(cookie, nullptr);
    EXPECT_EQ(identity.Get(), running.Get());
}

// A class factory that claims success without giving an object.
class EmptyFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory lives on the stack, so reference counts are fixed values and nothing is ever
    // deleted.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Reports success while returning no object. This is the case where connecting "succeeds" but
    // leaves no interface.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
        if (out) *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST_F(Wrappers, NoInterfaceAfterConnectingIsTheNotConnectedError) {
    EmptyFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_Updater, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    TCUpdater updater;
    try {
        // Any call that needs the engine object connects first, so the empty factory's null result
        // surfaces here as an exception.
        updater.IsInitialized();
        ADD_FAILURE() << "no error";
    } catch (const kvclient::EngineError& e) {
        EXPECT_EQ(e.Message(),
                  L"DefaultInterface is NULL. Component is not connected to Server. You must call "
                  L"'Connect' or 'ConnectTo' before this operation");
        EXPECT_STREQ(e.what(),
                     "DefaultInterface is NULL. Component is not connected to Server. You must call "
                     "'Connect' or 'ConnectTo' before this operation");
    }
    CoRevokeClassObject(cookie);
    // The failed connect leaves the wrapper disconnected, even after the factory is revoked.
    EXPECT_FALSE(updater.IsConnected());
}

// A scanner wrapper whose class is not registered anywhere.
class TCUnregistered : public TCScanner {
public:
    // Set in the constructor body, after TCScanner's constructor has run. Later connects use kData
    // instead of the scanner's own server data, and the test below expects REGDB_E_CLASSNOTREG.
    TCUnregistered() { FServerData = &kData; }
    static constexpr TServerData kData = {
        {0x0badc0de, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}}, IID_IScanner, {}};
};

TEST_F(Wrappers, AnEngineObjectThatCannotBeCreatedIsAnError) {
    TCUnregistered scanner;
    try {
        scanner.Initialize(program_.Path());
        ADD_FAILURE() << "no error";
    } catch (const kvclient::EngineError& e) {
        EXPECT_EQ(e.Code(), REGDB_E_CLASSNOTREG);
        const std::wstring& text = e.Message();
        // The message must end with the status in the form " (0x%08X)": four characters, eight hex
        // digits and a ")" make 13 characters.
        EXPECT_TRUE(text.size() > 13 && text.compare(text.size() - 13, 13, L" (0x80040154)") == 0)
            << base::win::ToUtf8(text);
    }
    EXPECT_FALSE(scanner.IsConnected());
}

TEST_F(Wrappers, AFailingMethodRaisesTheEnginesOwnDescription) {
    // Objects used before their initialisation: the engine fails and says why.
    TCScanner scanner;
    TCExcluder excluder;
    TCExcludedItem item;
    // An item takes properties without any Initialize call, so this line is expected to succeed
    // and only the cases below fail.
    item.SetProperty(L"PestID", L"1");
    struct Case {
        const char* name;
        std::function<void()> call;
        std::wstring message;
    };
    // Each message is the engine's own description followed by the status code in the WithCode
    // format.
    const Case cases[] = {
        {"ScanPath", [&] { scanner.ScanPath(tree_.Path(), true); },
         L"The scanner is not initialised. (0x80004005)"},
        {"AddItem", [&] { excluder.AddItem(item.GetDefaultInterface().Get()); },
         L"The excluder is not initialised. (0x80004005)"},
        {"SetProperty", [&] { item.SetProperty(L"", L"x"); }, L"A property needs a name. (0x80070057)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const kvclient::EngineError& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_TRUE(FAILED(e.Code()));
        }
    }
    // A description left on the thread by something else is not taken for the engine's.
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(L"stale"));
    ComPtr<IErrorInfo> stale;
    create.As(&stale);
    // This puts an unrelated error object on the thread. The next failure comes from object
    // creation, not from an engine method, and must not adopt that description.
    SetErrorInfo(0, stale.Get());
    TCUnregistered unregistered;
    try {
        unregistered.IsInitialized();
        ADD_FAILURE() << "no error";
    } catch (const kvclient::EngineError& e) {
        EXPECT_EQ(e.Message().find(L"stale"), std::wstring::npos);
    }
}

TEST_F(Wrappers, ScannerMethodsReachTheirEngineMethods) {
    TCScanner scanner;
    ScanLog log;
    scanner.Initialize(program_.Path());
    ASSERT_TRUE(scanner.IsInitialized());
    // All scans in this test report through the same log.
    scanner.SetCallback(log.Callback());

    // ScanPath: every file of the tree is examined, the sample is detected as the engine reports it.
    const std::wstring location = ScanForSample(scanner, log);
    EXPECT_EQ(location, FileLocation(sample_));
    EXPECT_NE(std::find(log.started.begin(), log.started.end(), FileLocation(other_)), log.started.end());
    EXPECT_GT(log.questions, 0);
    // A False continue answer stops the scan before the next object.
    log.Clear();
    // With a limit of 0 the first continue question is answered False, so the scan stops before
    // starting any object.
    log.allowItems = 0;
    scanner.ScanPath(tree_.Path(), true);
    EXPECT_TRUE(log.started.empty());
    EXPECT_TRUE(log.detected.empty());

    // The quick steps, each stopped after a few objects: each examines only its own kind of object.
    struct Step {
        const char* name;
        // A pointer to a TCScanner member, called on `scanner` for each step.
        bool (TCScanner::*method)();
        std::vector<std::wstring> kinds;
        // When false, the step may legitimately start nothing, so only the upper bound of five is
        // checked.
        bool alwaysFinds; // there is always something of this kind in the prefix
    };
    const Step steps[] = {
        {"ScanMemory", &TCScanner::ScanMemory, {L"Process "}, true},
        {"ScanRegistry", &TCScanner::ScanRegistry, {L"RegKey ", L"RegValue "}, true},
        {"ScanCookies", &TCScanner::ScanCookies, {L"Cookie "}, false},
        {"ScanQuickLocations", &TCScanner::ScanQuickLocations, {L"File ", L"Folder "}, true}};
    // Quick mode stays on for all four steps.
    scanner.SetQuickMode(true);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        log.Clear();
        log.allowItems = 5;
        (scanner.*step.method)();
        if (step.alwaysFinds) {
            EXPECT_EQ(log.started.size(), 5u);
        }
        // The limit stops each step after at most five started objects, whichever kind the step
        // examines.
        EXPECT_LE(log.started.size(), 5u);
        // Every started location must begin with one of the step's own prefixes, for example
        // "Process " for ScanMemory.
        for (const std::wstring& item : log.started) {
            bool known = false;
            for (const std::wstring& kind : step.kinds)
                known = known || StartsWith(item, kind);
            EXPECT_TRUE(known) << base::win::ToUtf8(item);
        }
    }
}

TEST_F(Wrappers, PestDatabaseMethodsReachTheirEngineMethods) {
    TCPestDatabase database;
    database.Initialize(program_.Path());
    ASSERT_TRUE(database.IsInitialized());
    // The pest's name, category and description come from the copied definition files.
    const ComPtr<IPestInfo> pest = database.GetPestInfo(kSamplePest);
    ASSERT_NE(pest, nullptr);
    EXPECT_EQ(kvclient::GetPestName(pest.Get()), L"KvSample.TestFile");
    EXPECT_EQ(kvclient::GetPestCategory(pest.Get()), L"Test sample");
    EXPECT_NE(kvclient::GetPestDescription(pest.Get()).find(L"http://kvsample.test/about.html"),
              std::wstring::npos);
    // An unknown pest is an empty answer, not an error.
    EXPECT_EQ(database.GetPestInfo(424242), nullptr);
    // These ids and strings are the expected contents of the copied definitions.
    EXPECT_EQ(database.GetRiskLevel(1002), L"High");
    EXPECT_EQ(database.GetRecommendation(1002), L"delete");
    EXPECT_EQ(database.GetRiskLevel(2005), L"Severe");
    EXPECT_EQ(database.GetRecommendation(2005), L"Quarantine");
}

TEST_F(Wrappers, ExcluderAndExcludedItemMethodsReachTheirEngineMethods) {
    TCExcludedItem item;
    // The property name is written here in lower case and read back below as "PestID", which
    // checks that lookups ignore case. "PestName" is read back as "pestname" later in the same
    // way.
    item.SetProperty(L"pestid", std::to_wstring(kSamplePest));
    item.SetProperty(L"PestName", L"KvSample.TestFile");
    item.SetProperty(L"Cat", L"Test sample");
    EXPECT_EQ(item.GetProperty(L"PestID"), std::to_wstring(kSamplePest));
    EXPECT_EQ(item.GetProperty(L"Cat"), L"Test sample");

    TCExcluder excluder;
    excluder.Initialize(program_.Path());
    ASSERT_TRUE(excluder.IsInitialized());
    // An empty list gives a null item rather than an exception.
    EXPECT_EQ(excluder.GetFirstItem(), nullptr); // an empty allow list is a normal answer
    EXPECT_TRUE(excluder.AddItem(item.GetDefaultInterface().Get()));
    const ComPtr<IExcludedItem> first = excluder.GetFirstItem();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(kvclient::GetItemProperty(first.Get(), L"PestID"), std::to_wstring(kSamplePest));
    EXPECT_EQ(kvclient::GetItemProperty(first.Get(), L"pestname"), L"KvSample.TestFile");
    // The list now holds exactly one item.
    EXPECT_EQ(excluder.GetNextItem(), nullptr);

    // An allowed pest is no longer reported.
    TCScanner scanner;
    ScanLog log;
    scanner.Initialize(program_.Path());
    scanner.SetCallback(log.Callback());
    // The sample is still examined, as the next check shows, but it is no longer reported as a
    // pest.
    EXPECT_EQ(ScanForSample(scanner, log), L"");
    EXPECT_NE(std::find(log.started.begin(), log.started.end(), FileLocation(sample_)), log.started.end());

    // Removing the allowed item empties the list again, and the next scan detects the sample once
    // more.
    excluder.RemoveItem(item.GetDefaultInterface().Get());
    EXPECT_EQ(excluder.GetFirstItem(), nullptr);
    EXPECT_EQ(ScanForSample(scanner, log), FileLocation(sample_));
}

TEST_F(Wrappers, ExterminatorAndQuarantineMethodsReachTheirEngineMethods) {
    TCScanner scanner;
    ScanLog log;
    scanner.Initialize(program_.Path());
    scanner.SetCallback(log.Callback());
    const std::string content = ReadBytes(sample_);

    TCExterminator exterminator;
    const std::wstring p = program_.Path();
    // All four folders point at the test's own program folder, so quarantine data stays inside it.
    exterminator.Initialize(p, p, p, p);
    ASSERT_TRUE(exterminator.IsInitialized());
    TCQuarantine quarantine;
    quarantine.Initialize(p);
    ASSERT_TRUE(quarantine.IsInitialized());
    // A fresh folder has no sessions, and the first session is asked for before anything has been
    // removed.
    EXPECT_EQ(quarantine.GetFirstSession(), nullptr);

    const std::wstring location = ScanForSample(scanner, log);
    ASSERT_EQ(location, FileLocation(sample_));
    // A location that does not exist makes RemovePest return false without throwing.
    EXPECT_FALSE(
        exterminator.RemovePest(kSamplePest, FileLocation(tree_.Path() + L"no-such-file.txt"), false));
    EXPECT_TRUE(exterminator.RemovePest(kSamplePest, location, false));
    EXPECT_FALSE(FileExists(sample_));

    // Removing the sample created exactly one quarantine session, and its file exists on disk.
    const ComPtr<IQuarantineSession> listed = quarantine.GetFirstSession();
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(quarantine.GetNextSession(), nullptr);
    const std::wstring file = kvclient::GetSessionFileName(listed.Get());
    EXPECT_TRUE(FileExists(file)) << base::win::ToUtf8(file);
    const int id = kvclient::GetSessionId(listed.Get());

    TCQuarantineSession session;
    // A second wrapper opens the same session by its file name. Its id and file name must match
    // the listed session.
    EXPECT_TRUE(session.Open(file));
    EXPECT_TRUE(session.IsOpen());
    EXPECT_EQ(session.GetFileName(), file);
    EXPECT_EQ(session.GetId(), id);
    const ComPtr<IQuarantinedItem> object = session.GetFirstItem();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(kvclient::GetItemLocation(object.Get()), location);
    EXPECT_EQ(kvclient::GetItemPestId(object.Get()), kSamplePest);
    TCQuarantinedItem held;
    // ConnectTo wraps an existing engine object instead of creating one, and the wrapper's getters
    // read from that object.
    held.ConnectTo(object.Get());
    EXPECT_EQ(held.GetLocation(), location);
    EXPECT_EQ(held.GetPestId(), kSamplePest);
    EXPECT_EQ(session.GetNextItem(), nullptr);

    // Restore puts the file back and the session goes.
    EXPECT_TRUE(quarantine.RestoreSession(listed.Get()));
    // The restored file is byte-identical to the original, and the restored session no longer
    // appears in the list.
    EXPECT_EQ(ReadBytes(sample_), content);
    EXPECT_EQ(quarantine.GetFirstSession(), nullptr);

    // Delete removes a session for good.
    ASSERT_TRUE(exterminator.RemovePest(kSamplePest, ScanForSample(scanner, log), false));
    // This is the session created by the second removal.
    const ComPtr<IQuarantineSession> second = quarantine.GetFirstSession();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(quarantine.DeleteSession(second.Get()));
    EXPECT_EQ(quarantine.GetFirstSession(), nullptr);
    // Deleting a session does not put the file back.
    EXPECT_FALSE(FileExists(sample_));
}

} // namespace

namespace {

// Formats a message in the same form the wrappers use. For example, text "x" with
// REGDB_E_CLASSNOTREG gives "x (0x80040154)". The cast to unsigned makes negative HRESULTs print
// as eight hex digits.
std::wstring WithCode(const std::wstring& text, HRESULT code) {
    wchar_t suffix[32];
    swprintf(suffix, 32, L" (0x%08X)", static_cast<unsigned>(code));
    return text + suffix;
}

TEST_F(Wrappers, UpdaterMethodsReachTheirEngineMethods) {
    // Without definitions the updater is not ready and tells why.
    TempFolder empty;
    TCUpdater broken;
    // An empty folder has no definition files. The wrapper does not throw here, and the failure
    // shows in IsInitialized and GetErrorMessage.
    broken.Initialize(empty.Path(), L"", 0);
    EXPECT_FALSE(broken.IsInitialized());
    EXPECT_EQ(broken.GetErrorMessage().rfind(L"The definition files cannot be read", 0), 0u)
        << base::win::ToUtf8(broken.GetErrorMessage());

    TCUpdater updater;
    // The index URL points at a file that does not exist, so every update step below has to fail
    // in the engine itself.
    updater.Initialize(program_.Path(), L"file:///Z:/no/such/index.txt", 0);
    ASSERT_TRUE(updater.IsInitialized());
    // A sink with no handlers is enough here, because DownloadUpdates is expected to fail before
    // any progress is reported.
    TkvctlIUpdaterCallback sink;
    // The update steps against an index that does not exist: a failure says the same as GetErrorMessage
    // (a reserved slot would fail without any description).
    struct Step {
        const char* name;
        std::function<void()> call;
    };
    // Both values start at -1, and CheckForUpdates writes them through references.
    int count = -1, second = -1;
    const Step steps[] = {{"CheckForUpdates", [&] { updater.CheckForUpdates(count, second); }},
                          {"DownloadUpdates", [&] { EXPECT_EQ(updater.DownloadUpdates(0, &sink), 0); }},
                          {"ApplyUpdates", [&] { EXPECT_EQ(updater.ApplyUpdates(0), 0); }}};
    // A step may either return a zero answer or throw. In both cases the engine must have set an
    // error message, which shows the call reached a real method.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        try {
            step.call();
            EXPECT_FALSE(updater.GetErrorMessage().empty());
        } catch (const kvclient::EngineError& e) {
            const std::wstring said = updater.GetErrorMessage();
            EXPECT_FALSE(said.empty());
            // A thrown error carries the engine's message followed by its status, which ties the
            // wrapper's exception to GetErrorMessage.
            EXPECT_EQ(e.Message(), WithCode(said, e.Code()));
        }
    }
}

} // namespace
