/*
 * Sets up each main-window test: a temporary program folder with the shipped texts and stub
 * required files, a per-test options key, the scripted engine registered, and message boxes
 * recorded and answered from a queue. TestMain's static switches outlive a test, so every SetUp
 * resets them. Start creates the forms through TestMain, and TearDown destroys them before
 * unregistering the engine and leaving the OLE apartment.
 */
#include "tests/support/main_window_fixture.h"
#include "base/win/com.h"

#include "app/program.h"
#include "app/settings.h"
#include "ui/application.h"

#include <cstdlib>

using testing_support::ReadBytes;
using testing_support::SourceFolder;
using testing_support::WriteBytes;

// Statics shared by every TestMain; SetUp puts each back to its default before a test runs.
bool TestMain::refuseScannerSink = false;
bool TestMain::refuseUpdaterSink = false;
std::optional<ULONGLONG> TestMain::freeBytes;
int TestMain::repairs = 0;
std::optional<bool> TestMain::engineAnswer;

// With engineAnswer unset the real step runs; otherwise no engine objects are made here, and a
// false answer also terminates the application before being returned.
bool TestMain::CreateEngineObjects() {
    if (!engineAnswer) return TfrmMain::CreateEngineObjects();
    if (!*engineAnswer) ui::Application::Instance().Terminate();
    return *engineAnswer;
}

void TestMain::InitWorkingFolder() {
    FWorkingFolder = ProgramFolder();
}

// A refused sink answers null for that one callback interface; every other interface goes to the
// real lookup.
IUnknown* TestMain::SinkInterface(TkvctlEventsBaseSink& sink, const IID& iid) {
    if ((iid == IID_IScannerCallback && refuseScannerSink) ||
        (iid == IID_IUpdaterCallback && refuseUpdaterSink))
        return nullptr;
    return TfrmMain::SinkInterface(sink, iid);
}

void MainWindowTest::SetUp() {
    ole_.emplace(base::win::ComApartment::Kind::Ole);
    SetProgramFolder(folder.Path());
    // The shipped texts, an existing trace log, and the files the required-files check looks for.
    WriteBytes(folder.Path() + L"res.ini", ReadBytes(SourceFolder() + L"res\\res.ini"));
    WriteBytes(folder.Path() + L"trace.log", "");
    for (const wchar_t* name : {L"kvctl.dll", L"KVClean.exe", L"langv5.dat", L"kvfile.dat", L"kvinfo.dat",
                                L"kvloc.dat", L"kvsrindex.dat"})
        WriteBytes(folder.Path() + name, "x");
    TfrmMain::SetOptionsKey(options.Path());
    // No update check at start unless a test asks for one: the option is off and an update is on record.
    WriteRegBool(HKEY_CURRENT_USER, options.Path(), L"UpdateCheck", false);
    WritePrivateProfileStringW(L"LastUpdated", L"Time", L"12/12/2026 10:00", CfgIniPath().c_str());
    TestMain::refuseScannerSink = false;
    TestMain::refuseUpdaterSink = false;
    TestMain::freeBytes = 1ULL << 40; // plenty, whatever the disk holds
    TestMain::repairs = 0;
    TestMain::engineAnswer.reset();
    // Three pests with ids 1 to 3; the third's risk text carries spaces and capitals.
    engine.pests = {
        {1, {L"Alpha", L"Adware", L"Low", L"delete"}},
        {2, {L"beta", L"Spyware", L"Medium", L"ignore"}},
        {3, {L"Gamma", L"Trojan", L"  HIGH risk ", L"Delete or Ignore"}},
    };
    engine.Register();

    auto& app = ui::Application::Instance();
    app.CreateHandle();
    app.ClearTerminated();
    app.SetTitle(L"");
    // Every box is recorded and takes the next queued answer, or IDOK once the queue is empty, so
    // no box waits for a user.
    ui::SetMessageBoxResponder([this](const ui::MessageBoxCall& call) {
        boxes.push_back(call);
        if (answers.empty()) return IDOK;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    });
}

// Forms go before the engine is unregistered; leftover messages are run and the terminated flag
// cleared so the next test's application starts unterminated, and the apartment is left last.
void MainWindowTest::TearDown() {
    DestroyForms();
    engine.Unregister();
    ui::SetMessageBoxResponder({});
    auto& app = ui::Application::Instance();
    app.ProcessMessages();
    app.ClearTerminated();
    ole_.reset();
}

void MainWindowTest::Start() {
    CreateForms([] { return ui::Form::Create<TestMain>(); });
    // A restore's thread gets the scripted quarantine, which answers on any thread, as the engine's own
    // thread gets an object of its own.
    if (TfrmMain* main = frmMain())
        main->Engine().NewQuarantine = [this] {
            auto quarantine = std::make_unique<TCQuarantine>();
            quarantine->ConnectTo(engine.QuarantineObject());
            quarantine->Initialize(folder.Path());
            return quarantine;
        };
}

void MainWindowTest::StartShown() {
    Start();
    Main().Show();
    ui::Application::Instance().ProcessMessages();
}

void MainWindowTest::ForgetStartUp() {
    engine.calls.clear();
    WriteBytes(folder.Path() + L"trace.log", "");
}

// PostMessage queues the BN_CLICKED notification, so it is handled by the form's message loop
// later rather than now.
void MainWindowTest::ClickWhenShown(ui::Form& form, ui::Button* button) {
    PostMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(button->Id(), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button->Handle()));
}

std::wstring MainWindowTest::Cfg(const wchar_t* section, const wchar_t* key) {
    std::wstring value(256, L'\0');
    value.resize(GetPrivateProfileStringW(section, key, L"<none>", value.data(),
                                          static_cast<DWORD>(value.size()), CfgIniPath().c_str()));
    return value;
}

std::string MainWindowTest::TraceText() {
    return ReadBytes(folder.Path() + L"trace.log");
}

std::vector<std::wstring> MainWindowTest::Row(int row) {
    std::vector<std::wstring> texts;
    // Four columns per row.
    for (int column = 0; column < 4; ++column)
        texts.push_back(Main().lvPests->ItemText(row, column));
    return texts;
}
