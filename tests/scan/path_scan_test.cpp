// A scan of a chosen file or folder: the request as the command line and a later start hand it over, and
// the scan sequence with ScanPath in place of the quick steps, over the scripted engine.
#include "tests/support/main_window_fixture.h"

#include "app/program.h"
#include "app/scan_request.h"
#include "app/settings.h"
#include "app/texts.h"
#include "kvctl/shared/history_store.h"
#include "ui/application.h"

#include "scan/uAbort.h"
#include "lists/uAllow.h"

#include <algorithm>
#include <set>
#include <utility>

using testing_support::WriteBytes;

namespace {

std::wstring CurrentFolder() {
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    std::wstring path = folder;
    if (path.back() != L'\\') path += L'\\';
    return path;
}

TEST(ScanRequestTest, TheCommandLineNamesThePathToScanAsAFullPath) {
    struct Case {
        const wchar_t* commandLine;
        std::optional<std::wstring> path;
    } cases[] = {
        {LR"("C:\Program Files\Tervo Brisko Scoutra\Scoutra.exe" /scan "C:\Some Folder\a file.txt")",
         LR"(C:\Some Folder\a file.txt)"},
        {LR"(Scoutra.exe /SCAN C:\x)", LR"(C:\x)"},
        // Explorer quotes a drive root as "C:\", which reaches the program as C:"
        {LR"(Scoutra.exe /scan "C:\")", LR"(C:\)"},
        {LR"(Scoutra.exe /scan sub\folder)", CurrentFolder() + LR"(sub\folder)"},
        {LR"(Scoutra.exe)", std::nullopt},
        {LR"(Scoutra.exe /scan)", std::nullopt},
        {LR"(Scoutra.exe /scan "")", std::nullopt},
        {LR"(Scoutra.exe C:\x)", std::nullopt},
        {LR"(Scoutra.exe -scan C:\x)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScanRequestFromCommandLine(c.commandLine), c.path) << base::win::ToUtf8(c.commandLine);
}

TEST(ScanRequestTest, OnlyAWellFormedRequestOfAFullPathIsTaken) {
    struct Case {
        const char* name;
        ULONG_PTR id;
        std::wstring bytes; // sent with its terminating null unless `cut`
        int cut;            // characters taken off the end of what is sent
        bool taken;
    } cases[] = {
        {"a folder", 0x4B565350, LR"(C:\tmp\folder)", 0, true},
        {"another application's data", 0x1234, LR"(C:\tmp\folder)", 0, false},
        {"no terminating null", 0x4B565350, LR"(C:\tmp\folder)", 1, false},
        {"a null inside", 0x4B565350, std::wstring(L"C:\\tmp\0\\x", 9), 0, false},
        {"a relative path", 0x4B565350, L"folder\\sub", 0, false},
        {"empty", 0x4B565350, L"", 0, false},
        {"longer than any path", 0x4B565350, L"C:\\" + std::wstring(40000, L'a'), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        COPYDATASTRUCT data{};
        data.dwData = c.id;
        data.lpData = const_cast<wchar_t*>(c.bytes.c_str());
        data.cbData = static_cast<DWORD>((c.bytes.size() + 1 - c.cut) * sizeof(wchar_t));
        const std::optional<std::wstring> path = ScanRequestFromCopyData(data);
        EXPECT_EQ(path.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(*path, c.bytes);
        }
    }
    COPYDATASTRUCT odd{};
    odd.dwData = 0x4B565350;
    odd.lpData = const_cast<wchar_t*>(L"C:\\x");
    odd.cbData = 7;
    EXPECT_FALSE(ScanRequestFromCopyData(odd).has_value()) << "half a character";
}

class PathScanTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        StartShown();
        ForgetStartUp();
        chosen = folder.Path() + L"chosen";
        CreateDirectoryW(chosen.c_str(), nullptr);
    }
    std::vector<std::wstring> ScanCalls() {
        std::vector<std::wstring> calls;
        for (const auto& call : engine.calls)
            if (call.rfind(L"Scan", 0) == 0 || call.rfind(L"SetQuickMode", 0) == 0) calls.push_back(call);
        return calls;
    }
    // Hands the path over as a later start of the program does, to the application window.
    bool HandOver(const std::wstring& path) {
        const bool taken = ForwardScanRequest(ui::Application::Instance().Handle(), path);
        ui::Application::Instance().ProcessMessages();
        return taken;
    }
    std::wstring chosen;
};

} // namespace

TEST_F(PathScanTest, AHandedOverPathIsScannedInPlaceOfTheQuickStepsAndHandledAsAnyScan) {
    engine.steps[L"ScanPath"] = [this] {
        engine.Detect(1, L"File \"" + chosen + L"\\a.exe\"");
        engine.Detect(1, L"File \"" + chosen + L"\\b.exe\"");
    };
    ASSERT_TRUE(HandOver(chosen));
    TfrmMain& m = Main();
    EXPECT_EQ(ScanCalls(), (std::vector<std::wstring>{L"ScanPath(" + chosen + L")"}));
    EXPECT_TRUE(m.pnlRun->Visible());
    EXPECT_EQ(m.lblFullScan->Text(), L"Chosen file or folder: " + chosen);
    EXPECT_TRUE(m.lblScanCompleted->Visible());
    EXPECT_EQ(m.lblScanCompleted->Text().rfind(L"Scan completed in ", 0), 0u);
    ASSERT_EQ(m.lvPests->Count(), 1);
    EXPECT_EQ(m.lvPests->ItemText(0, 1), L"2");
    EXPECT_EQ(Cfg(L"LastScan", L"Items"), L"1");
    EXPECT_EQ(Cfg(L"LastScan", L"Objects"), L"2");
    EXPECT_NE(TraceText().find("Scan requested: " + base::win::ToAnsi(chosen)), std::string::npos);

    // Removal as after any scan.
    CreateDirectoryW((folder.Path() + L"Quarantine").c_str(), nullptr);
    answers = {IDYES};
    m.btnRemoveAll->Click();
    EXPECT_EQ(
        std::count_if(engine.calls.begin(), engine.calls.end(),
                      [](const std::wstring& call) { return call.rfind(L"RemovePest(1|File", 0) == 0; }),
        2);
    EXPECT_EQ(m.lvPests->Count(), 0);
}

TEST_F(PathScanTest, RequestsThatComeWhileBusyAreAllScannedInOrderEachPathOnce) {
    std::vector<std::wstring> paths;
    for (const wchar_t* name : {L"first", L"second", L"third", L"fourth"}) {
        paths.push_back(folder.Path() + name);
        CreateDirectoryW(paths.back().c_str(), nullptr);
    }
    // Three come during a quick scan, one of them twice (in another case); they wait for its end.
    engine.steps[L"ScanMemory"] = [&] {
        EXPECT_TRUE(HandOver(paths[0]));
        EXPECT_TRUE(HandOver(paths[1]));
        EXPECT_TRUE(HandOver(base::win::AsciiLower(paths[0])));
        EXPECT_TRUE(HandOver(paths[2]));
        EXPECT_FALSE(engine.Called(L"ScanPath(" + paths[0] + L")")) << "not inside the running scan";
    };
    // Two more come while the chosen paths are scanned: one new, one of a path already scanned.
    bool once = false;
    engine.steps[L"ScanPath"] = [&] {
        if (std::exchange(once, true)) return;
        EXPECT_TRUE(HandOver(paths[3]));
        EXPECT_TRUE(HandOver(paths[0]));
    };
    Scan();
    engine.steps.erase(L"ScanMemory");
    ui::Application::Instance().ProcessMessages();
    std::vector<std::wstring> scanned;
    for (const auto& call : ScanCalls())
        if (call.rfind(L"ScanPath(", 0) == 0) scanned.push_back(call);
    EXPECT_EQ(scanned,
              (std::vector<std::wstring>{L"ScanPath(" + paths[0] + L")", L"ScanPath(" + paths[1] + L")",
                                         L"ScanPath(" + paths[2] + L")", L"ScanPath(" + paths[3] + L")"}));
    EXPECT_TRUE(Main().lblScanCompleted->Visible());
}

TEST_F(PathScanTest, OnlyARunningMainWindowTakesARequest) {
    DestroyForms();
    EXPECT_FALSE(ForwardScanRequest(ui::Application::Instance().Handle(), chosen))
        << "without its main window the application window refuses it";
    EXPECT_FALSE(ForwardScanRequest(nullptr, chosen));
}

// The box comes while the user is elsewhere (the path was handed over by a later start): the main window
// comes to the front, restored when it was minimised, and owns the box, which names the path.
TEST_F(PathScanTest, APathThatCannotBeSeenIsReportedInWordsAndNothingIsScanned) {
    const std::wstring missing = folder.Path() + L"no such folder";
    ShowWindow(Main().Handle(), SW_MINIMIZE);
    bool ownerShown = false;
    ui::SetMessageBoxResponder([&](const ui::MessageBoxCall& call) {
        boxes.push_back(call);
        ownerShown = IsWindowVisible(call.owner) && !IsIconic(call.owner);
        return IDOK;
    });
    ASSERT_TRUE(HandOver(missing));
    ASSERT_EQ(boxes.size(), 1u);
    const std::wstring& text = boxes[0].text;
    EXPECT_EQ(text.rfind(ReadResString("CannotScanPath") + L"\r\n\r\n" + missing + L"\r\n", 0), 0u)
        << base::win::ToUtf8(text);
    EXPECT_NE(text.find(L"(0x00000002)"), std::wstring::npos) << base::win::ToUtf8(text);
    EXPECT_EQ(boxes[0].owner, Main().Handle());
    EXPECT_TRUE(ownerShown) << "the box's owner is on the screen, not minimised";
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR | MB_OK | MB_SETFOREGROUND));
    EXPECT_EQ(boxes[0].caption, Main().AppName());
    EXPECT_TRUE(ScanCalls().empty());
    EXPECT_TRUE(Main().pnlStart->Visible());
}

// A high-risk find in a chosen folder offers the full scan; accepted, it examines the computer as the full
// scan from Begin Scan does (the quick steps with the cookies, whatever the option says, then the drive),
// and the chosen folder and the full scan are one scan for the engine, which reports each object once.
// An engine that reports an object again (as one without these bounds took the drive as a scan of its
// own) gets it listed once: Remove takes it once and reports no refusal for it.
TEST_F(PathScanTest, APathScanAndTheFullScanItLeadsToAreOneScanThatListsEachObjectOnce) {
    std::wstring windows(MAX_PATH, L'\0');
    windows.resize(GetWindowsDirectoryW(windows.data(), MAX_PATH));
    const std::wstring root = windows.substr(0, 3);
    const std::wstring high = L"File \"" + chosen + L"\\agent.exe\"",
                       low = L"File \"" + chosen + L"\\note.txt\"";
    engine.steps[L"ScanPath"] = [&] {
        const bool drive = engine.calls.back() == L"ScanPath(" + root + L")";
        engine.Detect(3, high);
        engine.Detect(1, low);
        if (drive) engine.Detect(1, L"File \"C:\\elsewhere.exe\"");
    };
    // As the real engine answers: what a removal took is no longer there to be taken.
    std::set<std::wstring> removed;
    engine.steps[L"RemovePest"] = [&] {
        if (!removed.insert(engine.calls.back()).second)
            engine.removeAnswers.push_front(scripted::Answer::No);
    };
    CreateDirectoryW((folder.Path() + L"Quarantine").c_str(), nullptr);
    const struct {
        const char* what;
        bool cookies, scope;
    } cases[] = {{"cookie option ticked", true, true},
                 {"cookie option unticked", false, true},
                 {"an engine without the bounds of a scan", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine.scanScope = c.scope;
        if (Main().cbxCookieScan->Checked() != c.cookies) Main().cbxCookieScan->Click();
        engine.calls.clear();
        boxes.clear();
        removed.clear();
        answers = {IDYES};
        std::wstring kindDuringFullScan;
        engine.steps[L"ScanMemory"] = [&] { kindDuringFullScan = Main().lblFullScan->Text(); };
        ASSERT_TRUE(HandOver(chosen));
        TfrmMain& m = Main();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, ReadResString("DoYouWantFullScan"));
        std::vector<std::wstring> sequence;
        for (const auto& call : engine.calls)
            if (call != L"PestDetected") sequence.push_back(call);
        std::vector<std::wstring> expected = {L"ScanPath(" + chosen + L")",
                                              L"SetQuickMode(1)",
                                              L"ScanMemory",
                                              L"ScanCookies",
                                              L"ScanRegistry",
                                              L"ScanQuickLocations",
                                              L"SetQuickMode(0)",
                                              L"ScanPath(" + root + L")"};
        if (c.scope) {
            expected.insert(expected.begin(), L"BeginScan");
            expected.push_back(L"EndScan");
        }
        EXPECT_EQ(sequence, expected);
        EXPECT_EQ(kindDuringFullScan, L"Full scan, after the scan of " + chosen);
        ASSERT_EQ(m.lvPests->Count(), 2);
        EXPECT_EQ(Row(0), (std::vector<std::wstring>{L"Gamma", L"1", L"Trojan", L"Remove or ignore"}));
        EXPECT_EQ(m.lvPests->ItemText(1, 1), L"2");
        EXPECT_EQ(m.lblObjCnt->Text(), L"3");
        EXPECT_EQ(Cfg(L"LastScan", L"Objects"), L"3");

        answers = {IDYES};
        m.btnRemoveAll->Click();
        EXPECT_EQ(removed.size(), 3u);
        EXPECT_EQ(boxes.size(), 2u) << "the question, and no refusal after it";
        EXPECT_EQ(m.lvPests->Count(), 0);
    }
}

// The paths that wait when the user cancels the scan of chosen paths are dropped with it, and said so in
// the trace log; a later request of one of them is taken as new.
TEST_F(PathScanTest, CancellingAPathScanDropsThePathsStillWaiting) {
    WriteBytes(folder.Path() + L"trace.log", "");
    ForgetStartUp();
    std::vector<std::wstring> paths;
    for (const wchar_t* name : {L"first", L"second", L"third"}) {
        paths.push_back(folder.Path() + name);
        CreateDirectoryW(paths.back().c_str(), nullptr);
    }
    bool once = false;
    engine.steps[L"ScanPath"] = [&] {
        if (std::exchange(once, true)) return;
        EXPECT_TRUE(HandOver(paths[1]));
        EXPECT_TRUE(HandOver(paths[2]));
        ClickWhenShown(*fAbort(), fAbort()->btnAbort);
        Main().btnCancel->Click();
        EXPECT_FALSE(engine.Continue());
    };
    ASSERT_TRUE(HandOver(paths[0]));
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(ScanCalls(), (std::vector<std::wstring>{L"ScanPath(" + paths[0] + L")"}));
    EXPECT_EQ(Main().lblScanCompleted->Text(), ReadResString("ScanAborted"));
    EXPECT_FALSE(Main().Scanning().PathScanWaiting());
    const std::string trace = TraceText();
    for (int i : {1, 2})
        EXPECT_NE(trace.find("Scan request dropped with the cancelled scan: " + base::win::ToAnsi(paths[i])),
                  std::string::npos)
            << trace;

    engine.calls.clear();
    ASSERT_TRUE(HandOver(paths[1]));
    EXPECT_EQ(ScanCalls(), (std::vector<std::wstring>{L"ScanPath(" + paths[1] + L")"}));
}

// A path handed over while a modal window is up (here the allow list) waits for it, and is scanned once it
// closes, without anything else asking.
TEST_F(PathScanTest, APathThatWaitsBehindAModalWindowIsScannedOnceTheWindowCloses) {
    static decltype(this) self;
    static bool scannedWhileUp;
    self = this;
    scannedWhileUp = true;
    SetTimer(Main().Handle(), 0x7A11, 20, [](HWND hwnd, UINT, UINT_PTR id, DWORD) {
        if (!frmAllow()->IsModal()) return;
        KillTimer(hwnd, id);
        EXPECT_TRUE(self->HandOver(self->chosen));
        scannedWhileUp = !self->ScanCalls().empty();
        frmAllow()->Close();
    });
    Main().btnAllowList->Click();
    KillTimer(Main().Handle(), 0x7A11);
    EXPECT_FALSE(scannedWhileUp) << "not scanned under the modal window";
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(ScanCalls(), (std::vector<std::wstring>{L"ScanPath(" + chosen + L")"}));
    EXPECT_TRUE(Main().lblScanCompleted->Visible());
}

// A scan that another program hands over never throws away finds nobody has acted on: it adds its own
// finds to them (an object already listed stays one row object), names its path, and says that the
// earlier finds are still listed. Finds the user removed, or a scan the user starts here, leave nothing.
TEST_F(PathScanTest, AQueuedScanAddsToTheFindsNobodyActedOnAndNamesItsPaths) {
    const std::wstring empty = folder.Path() + L"empty", other = folder.Path() + L"other";
    CreateDirectoryW(empty.c_str(), nullptr);
    CreateDirectoryW(other.c_str(), nullptr);
    const std::wstring found = L"File \"" + chosen + L"\\a.exe\"";
    bool handOverInside = false;
    engine.steps[L"ScanPath"] = [&] {
        const std::wstring call = engine.calls.back();
        if (std::exchange(handOverInside, false)) {
            EXPECT_TRUE(HandOver(empty));
        }
        if (call == L"ScanPath(" + chosen + L")") engine.Detect(1, found);
        // The listed object again.
        if (call == L"ScanPath(" + other + L")") engine.Detect(1, found);
    };
    TfrmMain& m = Main();
    ASSERT_TRUE(HandOver(chosen));
    ASSERT_EQ(m.lvPests->Count(), 1);

    const std::wstring kept = ReadResString("EarlierFindsKept");
    ASSERT_TRUE(HandOver(empty));
    EXPECT_EQ(m.lblFullScan->Text(), L"Chosen file or folder: " + empty);
    EXPECT_EQ(m.lblScanCompleted->Text(), L"Scan completed in 1 seconds.\r\n" + kept);
    ASSERT_EQ(m.lvPests->Count(), 1);
    EXPECT_EQ(Row(0), (std::vector<std::wstring>{L"Alpha", L"1", L"Adware", L"Remove"}));
    EXPECT_TRUE(m.lvPests->Enabled());
    EXPECT_TRUE(m.btnRemoveAll->Enabled());
    EXPECT_EQ(Cfg(L"LastScan", L"Objects"), L"1");
    // In the history each scan has its own finds: the kept one is not found again by the empty folder's.
    {
        const kvw::HistoryContents history = kvw::ReadHistory(folder.Path());
        ASSERT_EQ(history.records.size(), 2u);
        EXPECT_EQ(history.records[0].kind, kv::HistoryKind::Path);
        EXPECT_EQ(history.records[0].subject, chosen);
        EXPECT_EQ(history.records[0].Count(kv::HistoryRole::Found), 1u);
        EXPECT_EQ(history.records[1].subject, empty);
        EXPECT_EQ(history.records[1].Count(kv::HistoryRole::Found), 0u);
    }

    // The same folder again, and two paths in one run, one reporting the listed object again.
    ASSERT_TRUE(HandOver(chosen));
    handOverInside = true;
    ASSERT_TRUE(HandOver(other));
    EXPECT_EQ(m.lblFullScan->Text(), L"Chosen files and folders: " + other + L"; " + empty);
    EXPECT_EQ(m.lvPests->ItemText(0, 1), L"1");
    EXPECT_EQ(m.Results().Detections().size(), 1u);

    // Acted on: removed, nothing is left to keep, and the all-clear names what it covers.
    CreateDirectoryW((folder.Path() + L"Quarantine").c_str(), nullptr);
    answers = {IDYES};
    m.btnRemoveAll->Click();
    ASSERT_EQ(m.lvPests->Count(), 0);
    ASSERT_TRUE(HandOver(empty));
    EXPECT_EQ(m.lblScanCompleted->Text(), L"Scan completed in 1 seconds.");
    ASSERT_EQ(m.lvPests->Count(), 1);
    EXPECT_EQ(m.lvPests->ItemText(0, 0), ReadResString("NoItemsFound"));
    EXPECT_EQ(m.lblFullScan->Text(), L"Chosen file or folder: " + empty);

    // Begin Scan, the user's own, starts afresh.
    ASSERT_TRUE(HandOver(chosen));
    m.btnCancel->Click();
    Scan();
    EXPECT_EQ(m.lvPests->ItemText(0, 0), ReadResString("NoItemsFound"));
}
