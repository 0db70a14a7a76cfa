// A scan of a chosen file or folder: the request as the command line and a later start hand it over, and
// the scan sequence with ScanPath in place of the quick steps, over the scripted engine.
#include "tests/support/main_window_fixture.h"

#include "app/program.h"
#include "app/scan_request.h"
#include "app/settings.h"
#include "app/texts.h"
#include "ui/application.h"

#include <algorithm>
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
    EXPECT_EQ(m.lblFullScan->Text(), ReadResString("PathScan"));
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
