// Start-up of the main window with the engine: readiness failures, the start state and start actions.
#include "tests/support/main_window_fixture.h"

#include "app/settings.h"
#include "app/texts.h"
#include "app/trace.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "ui/application.h"

#include <functional>

using testing_support::WriteBytes;

namespace {
// The caption that every error box shows, and the title that the application and main window must
// carry once start-up runs to its end.
const std::wstring kAppName = L"Tervo Brisko Scoutra";

// One row of the start-up failure table. key names both the expected resource string and the text
// looked for in the trace log.
struct StartupFailure {
    const char* key;
    // Applied after registration and before Start, to make one part of start-up fail.
    std::function<void(scripted::Engine&)> script;
    // Whether the key must appear in the trace log; rows with false require it to be absent.
    bool traced;
    // Initialize calls that must and must not have happened.
    std::vector<const wchar_t*> initialized;
    std::vector<const wchar_t*> notInitialized;
    bool titleSet; // the creation step ran to its end
};
} // namespace

TEST_F(MainWindowTest, EachEngineObjectThatIsNotReadyIsReportedAndTheApplicationEnds) {
    // Rows follow the start-up order shown in FirstStartWithAReadyEngine, and the lists show how
    // far start-up got. For example, a refused scanner sink still reaches Updater.Initialize and
    // Excluder.Initialize and sets the title, while a not-ready scanner stops before SetCallback.
    const StartupFailure cases[] = {
        {"CannotInitializeTheScanner",
         [](scripted::Engine& e) { e.scannerReady = false; },
         true,
         {},
         {L"SetCallback", L"Updater.Initialize"},
         false},
        {"CannotInitializeTheScannerCallback",
         [](scripted::Engine&) { TestMain::refuseScannerSink = true; },
         true,
         {L"Updater.Initialize", L"Excluder.Initialize"},
         {},
         true},
        {"CannotInitializeTheUpdater",
         [](scripted::Engine& e) { e.updaterReady = false; },
         false,
         {L"Updater.Initialize"},
         {L"PestDatabase.Initialize"},
         false},
        {"CannotInitializeTheUpdaterCallback",
         [](scripted::Engine&) { TestMain::refuseUpdaterSink = true; },
         false,
         {L"Updater.Initialize"},
         {L"PestDatabase.Initialize"},
         false},
        {"CannotInitializeTheDatabase",
         [](scripted::Engine& e) { e.databaseReady = false; },
         false,
         {L"Exterminator.Initialize", L"Quarantine.Initialize", L"Excluder.Initialize"},
         {},
         true},
        {"CannotInitializeTheExterminator",
         [](scripted::Engine& e) { e.exterminatorReady = false; },
         false,
         {L"Quarantine.Initialize", L"Excluder.Initialize"},
         {},
         true},
        {"CannotInitializeTheQuarantine",
         [](scripted::Engine& e) { e.quarantineReady = false; },
         false,
         {L"Excluder.Initialize"},
         {},
         true},
        {"CannotInitializeTheExcluder",
         [](scripted::Engine& e) { e.excluderReady = false; },
         false,
         {L"Excluder.Initialize"},
         {},
         true},
        {"KorvaneSDKisnotavailable",
         [](scripted::Engine& e) { e.scannerInitializeStatus = REGDB_E_CLASSNOTREG; },
         false,
         {L"Scanner.Initialize"},
         {L"SetCallback", L"Updater.Initialize"},
         false},
    };
    auto& app = ui::Application::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Unregister must run before the assignment, because assigning a fresh Engine clears
        // cookies_ and would leave the old registrations in the table with no way to revoke them.
        engine.Unregister();
        engine = scripted::Engine{};
        engine.Register();
        // The sink refusal flags are static and outlive a row, so they are reset before the row's
        // script may set one.
        TestMain::refuseScannerSink = TestMain::refuseUpdaterSink = false;
        c.script(engine);
        boxes.clear();
        // Empties trace.log so the trace check sees only this row's start-up.
        WriteBytes(folder.Path() + L"trace.log", "");
        // Termination and title carry over between rows, so both are reset to let titleSet be
        // judged afresh.
        app.ClearTerminated();
        app.SetTitle(L"");

        Start();

        // Exactly one box is expected: an error icon, owned by the application window, with the
        // row's resource text.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, ReadResString(c.key));
        EXPECT_EQ(boxes[0].caption, kAppName);
        EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(boxes[0].owner, app.Handle());
        EXPECT_TRUE(app.Terminated());
        EXPECT_FALSE(Main().Visible());
        EXPECT_EQ(TraceText().find(c.key) != std::string::npos, c.traced);
        for (const wchar_t* call : c.initialized)
            EXPECT_TRUE(engine.Called(call)) << std::string(call, call + wcslen(call));
        for (const wchar_t* call : c.notInitialized)
            EXPECT_FALSE(engine.Called(call)) << std::string(call, call + wcslen(call));
        EXPECT_EQ(app.Title() == kAppName, c.titleSet);
        EXPECT_EQ(Main().Caption() == kAppName, c.titleSet);
        // Destroying the forms and revoking the objects lets the next row start from nothing.
        DestroyForms();
        engine.Unregister();
    }
}

TEST_F(MainWindowTest, FirstStartWithAReadyEngine) {
    // Deleting the UpdateCheck value makes this a first start, so the test checks both the default
    // and its written-back value.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, options.Path().c_str(), L"UpdateCheck");
    Start();
    auto& app = ui::Application::Instance();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(app.Terminated());
    EXPECT_EQ(app.Title(), kAppName);
    EXPECT_EQ(Main().Caption(), kAppName);
    // The sink is registered before the updater is created; every object is initialised once.
    const std::vector<std::wstring> expected = {L"Scanner.Initialize",      L"SetCallback",
                                                L"Updater.Initialize",      L"PestDatabase.Initialize",
                                                L"Exterminator.Initialize", L"Quarantine.Initialize",
                                                L"Excluder.Initialize"};
    // Comparing the whole sequence also rules out extra or repeated calls.
    EXPECT_EQ(engine.calls, expected);
    // Options: defaults, the ones that read as on written back.
    EXPECT_TRUE(Main().cbxCookieScan->Checked());
    EXPECT_TRUE(Main().cbxUpdateCheck->Checked());
    EXPECT_FALSE(Main().cbxLaunchScan->Checked());
    EXPECT_TRUE(ReadRegBool(HKEY_CURRENT_USER, options.Path(), L"CookieScan", false));
    EXPECT_TRUE(ReadRegBool(HKEY_CURRENT_USER, options.Path(), L"UpdateCheck", false));
}

TEST_F(MainWindowTest, ShowingCountsAllowedPestsAndSessions) {
    engine.allowedPestIds = {L"5", L"5", L"7", L"5", L"x"};
    engine.sessions = 4;
    engine.sessionFailsAt = 2; // the count ends with the number reached
    Start();
    Main().Show();
    EXPECT_EQ(Main().txtAllowObjects->Text(), L"4"); // 5, 7, 5 and the non-number as 0
    // Two, not four: the count stops with the sessions yielded before E_FAIL at index 2.
    EXPECT_EQ(Main().txtQuaranSessions->Text(), L"2");
    const std::wstring version = Main().txtVersion->Text();
    // The version line must start with "2.11 [" and end with "]"; the text between is not fixed.
    EXPECT_EQ(version.rfind(L"2.11 [", 0), 0u);
    EXPECT_EQ(version.back(), L']');
    EXPECT_EQ(Main().txtDefinitions->Text(), ReadResString("DefinitionsUnknown"))
        << "an engine that does not tell";

    // Without the non-number the count is three. Only the adjacent repeat of 5 is merged, and the
    // later 5 still counts.
    engine.allowedPestIds = {L"5", L"5", L"7", L"5"};
    Main().UpdateAllowCount();
    EXPECT_EQ(Main().txtAllowObjects->Text(), L"3");
}

// The definitions' version beside the version line, with the date of the set where the number reads as one.
TEST_F(MainWindowTest, TheInformationBoxShowsTheDefinitionsVersionAndDate) {
    // The number's first eight digits read as year, month and day, giving 12 December 2026 beside
    // the number.
    engine.definitionsVersion = 2026121201;
    Start();
    Main().Show();
    SYSTEMTIME date{};
    date.wYear = 2026;
    date.wMonth = 12;
    date.wDay = 12;
    EXPECT_EQ(Main().txtDefinitions->Text(), L"2026121201 of " + DateText(date));
    EXPECT_EQ(Main().lblDefinitions->Text(), L"Definitions:");
    // Checks DefinitionsVersionText on its own: leading digits that are not a real date give the
    // bare number, 0 gives the unknown text, and the largest unsigned 32-bit value still formats.
    const std::pair<unsigned long, std::wstring> numbers[] = {
        {2026023101, L"2026023101"}, // no 31 February
        {1, L"1"},
        {4294967295ul, L"4294967295"},
        {0, L"not known"},
    };
    for (const auto& [number, text] : numbers)
        EXPECT_EQ(DefinitionsVersionText(number), text);
}

TEST_F(MainWindowTest, StartMessagesFollowTheOptionsAndTheUpdateRecord) {
    // The last two fields are the expected outcome. startScan follows launchScan alone, and
    // checkUpdates is expected when updateCheck is on or when no update has been recorded.
    struct Case {
        bool launchScan, updateCheck, updateRecorded;
        bool startScan, checkUpdates;
    } cases[] = {
        {true, false, true, true, false},   {false, true, true, false, true},
        {false, false, true, false, false}, {false, false, false, false, true},
        {true, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.launchScan << c.updateCheck << c.updateRecorded);
        WriteRegBool(HKEY_CURRENT_USER, options.Path(), L"LaunchScan", c.launchScan);
        WriteRegBool(HKEY_CURRENT_USER, options.Path(), L"UpdateCheck", c.updateCheck);
        // Deleting the ini file first ensures that a row without a record inherits none from the
        // previous row.
        DeleteFileW(CfgIniPath().c_str());
        if (c.updateRecorded)
            WritePrivateProfileStringW(L"LastUpdated", L"Time", L"12/12/2026 10:00", CfgIniPath().c_str());
        Start();
        Main().Show();
        std::vector<UINT> posted;
        MSG msg;
        // Drains only the start messages posted to the main window, removing them so processing
        // cannot consume them before they are compared.
        while (PeekMessageW(&msg, Main().Handle(), WM_STARTSCAN, WM_CHECKUPDATES, PM_REMOVE))
            posted.push_back(msg.message);
        std::vector<UINT> expected;
        if (c.startScan) expected.push_back(WM_STARTSCAN);
        if (c.checkUpdates) expected.push_back(WM_CHECKUPDATES);
        EXPECT_EQ(posted, expected);
        DestroyForms();
    }
}

TEST_F(MainWindowTest, TheStartScanMessageRunsAScan) {
    // With the update check off and an update recorded, WM_STARTSCAN is the only start message, so
    // processing messages runs just the scan.
    WriteRegBool(HKEY_CURRENT_USER, options.Path(), L"LaunchScan", true);
    WritePrivateProfileStringW(L"LastUpdated", L"Time", L"12/12/2026 10:00", CfgIniPath().c_str());
    WriteRegBool(HKEY_CURRENT_USER, options.Path(), L"UpdateCheck", false);
    Start();
    Main().Show();
    ui::Application::Instance().ProcessMessages();
    EXPECT_TRUE(engine.Called(L"ScanQuickLocations"));
    EXPECT_TRUE(Main().pnlRun->Visible());
}

TEST_F(MainWindowTest, ClosingTheWindowDuringAScanStopsIt) {
    Start();
    Main().Show();
    bool continued = true;
    // The step runs inside the memory phase. Closing there must make the next ShouldScanContinue
    // answer false.
    engine.steps[L"ScanMemory"] = [&] {
        Main().Close();
        continued = engine.Continue();
    };
    Scan();
    EXPECT_FALSE(continued);
    EXPECT_TRUE(ui::Application::Instance().Terminated());
    EXPECT_EQ(Main().lblScanCompleted->Text(), ReadResString("ScanAborted"));
}

TEST_F(MainWindowTest, ClosingIsRefusedDuringAnUpdateButStopsIt) {
    Start();
    // Updating is set directly. The first close query refuses and clears it, so the second query
    // is allowed.
    Main().Updates().Updating() = true;
    EXPECT_FALSE(Main().FormCloseQuery());
    EXPECT_FALSE(Main().Updates().Updating());
    EXPECT_TRUE(Main().FormCloseQuery());
}

// The quarantine counter goes on with the sessions counted before the engine failed; the trace log keeps
// the engine's words, and no box interrupts the return to the start page.
TEST_F(MainWindowTest, AFailingQuarantineCountShowsTheSessionsReachedAndTracesWhy) {
    Start();
    engine.sessions = 3;
    engine.sessionFailsAt = 2;
    boxes.clear();
    Main().UpdateQuarantineCount();
    EXPECT_EQ(Main().txtQuaranSessions->Text(), L"2");
    EXPECT_TRUE(boxes.empty());
    const std::string trace = TraceText();
    const size_t line = trace.find("Error counting quarantine sessions: ");
    ASSERT_NE(line, std::string::npos) << trace;
    // 0x80004005 is E_FAIL, the status GetNextSession returns at sessionFailsAt.
    EXPECT_NE(trace.find("0x80004005", line), std::string::npos) << trace;
}

TEST_F(MainWindowTest, TheListButtonsShowTheirWindowThenRecount) {
    Start();
    Main().Show();
    engine.allowedPestIds = {L"1", L"2"};
    engine.sessions = 3;
    // Each window is shown modally (closing it gives the cancel result), then the count is redone.
    PostMessageW(frmAllow()->Handle(), WM_CLOSE, 0, 0);
    Main().btnAllowList->Click();
    EXPECT_EQ(frmAllow()->GetModalResult(), ui::mrCancel);
    PostMessageW(frmRestore()->Handle(), WM_CLOSE, 0, 0);
    Main().btnQuarList->Click();
    EXPECT_EQ(frmRestore()->GetModalResult(), ui::mrCancel);
    EXPECT_EQ(Main().txtAllowObjects->Text(), L"2");
    EXPECT_EQ(Main().txtQuaranSessions->Text(), L"3");
    EXPECT_TRUE(boxes.empty());

    // A missing engine file: its message, and nothing else.
    DeleteFileW((folder.Path() + L"kvloc.dat").c_str());
    engine.sessions = 5;
    Main().btnQuarList->Click();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Main().txtQuaranSessions->Text(), L"3");
}
