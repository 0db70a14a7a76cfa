// The scan sequence and the results list of the main window over the scripted engine.
#include "tests/support/main_window_fixture.h"

#include "app/texts.h"
#include "base/win/text.h"
#include "base/win/unique.h"
#include "scan/file_names.h"
#include "scan/uAbort.h"
#include "ui/application.h"

using testing_support::WriteBytes;

namespace {
// These tests drive the main window through scans against a scripted engine. Each test puts
// callbacks in engine.steps, keyed by the engine call they run inside; a callback may report
// detections, status objects or notes, or press buttons. The test then calls Scan() and checks the
// window's labels, lists and buttons, the message boxes recorded in boxes, and the LastScan
// configuration values. kQuickSteps is the call sequence a quick scan produces with the cookie box
// in its starting state. The last test calls CorrectFileNames directly, without the window.
const std::vector<std::wstring> kQuickSteps = {L"SetQuickMode(1)", L"ScanMemory", L"ScanCookies",
                                               L"ScanRegistry", L"ScanQuickLocations"};

class ScanTest : public MainWindowTest {
protected:
    // The base SetUp runs first so the window exists before StartShown. The call log is cleared
    // only after the start page is up, so the engine calls made at start never reach ScanCalls or
    // CountOf.
    void SetUp() override {
        MainWindowTest::SetUp();
        StartShown(); // the start messages (no scan at start)
        engine.calls.clear();
    }
    // The engine's scan calls, without the start-up ones.
    std::vector<std::wstring> ScanCalls() {
        std::vector<std::wstring> calls;
        // rfind(prefix, 0) == 0 is a prefix test. Only names beginning with Scan or SetQuickMode
        // are kept, so every other recorded engine call is left out of the comparison.
        for (const auto& call : engine.calls)
            if (call.rfind(L"Scan", 0) == 0 || call.rfind(L"SetQuickMode", 0) == 0) calls.push_back(call);
        return calls;
    }
    // Each call replaces the ScanQuickLocations step, so a later Detect overrides an earlier one.
    // The detections are captured by copy, so the lambda keeps them after the caller's vector is
    // gone. They are reported in the given order during the last quick step.
    void Detect(std::vector<std::pair<LONG, std::wstring>> detections) {
        engine.steps[L"ScanQuickLocations"] = [this, detections] {
            for (const auto& [id, location] : detections)
                engine.Detect(id, location);
        };
    }
    // Answers the abort dialog, opened by the Cancel button, with Abort or Resume.
    void PressCancel(bool abort) {
        // The click on the dialog is arranged before Cancel is pressed, because the dialog comes
        // up only while btnCancel->Click() runs.
        ClickWhenShown(*fAbort(), abort ? fAbort()->btnAbort : fAbort()->btnResume);
        Main().btnCancel->Click();
    }
    // The order is details, remove, remove all, allow. The expected vectors in the tests follow
    // this layout.
    std::vector<bool> Buttons() {
        TfrmMain& m = Main();
        return {m.btnDetails->Enabled(), m.btnRemove->Enabled(), m.btnRemoveAll->Enabled(),
                m.btnAllow->Enabled()};
    }
};
} // namespace

TEST_F(ScanTest, QuickStepsInOrderWithAndWithoutCookies) {
    // With the cookie box as SetUp leaves it, the cookie step is part of the quick scan
    // (kQuickSteps).
    Scan();
    EXPECT_EQ(ScanCalls(), kQuickSteps);

    // Unticking the box drops only ScanCookies; SetQuickMode(1) still comes first and the other
    // steps keep their order.
    Main().cbxCookieScan->Click();
    engine.calls.clear();
    Scan();
    EXPECT_EQ(ScanCalls(), (std::vector<std::wstring>{L"SetQuickMode(1)", L"ScanMemory", L"ScanRegistry",
                                                      L"ScanQuickLocations"}));
}

TEST_F(ScanTest, CompletedScanWithoutFindsShowsTheNoItemsRow) {
    std::wstring scanningLabel;
    // The checks inside this step run in the middle of the scan, so they see the run page while it
    // is scanning rather than after it.
    engine.steps[L"ScanRegistry"] = [&] {
        TfrmMain& m = Main();
        EXPECT_TRUE(m.pnlRun->Visible());
        EXPECT_FALSE(m.pnlStart->Visible());
        EXPECT_FALSE(m.lblScanCompleted->Visible());
        EXPECT_TRUE(m.lblScanCnt->Visible());
        EXPECT_EQ(m.btnCancel->Text(), ReadResString("Cancel"));
        EXPECT_EQ(m.lblScanResults->Text(), ReadResString("ScanInProgress"));
        EXPECT_EQ(m.lblFullScan->Text(), ReadResString("QuickScan"));
        // The label is captured here because the completed page hides lblLocation (checked below).
        scanningLabel = m.lblLocation->Text();
        // The status line shows the first object at once; the next one within 200 ms only counts.
        engine.Starting(L"File \"C:\\a.txt\"");
        engine.Starting(L"File \"C:\\b.txt\"");
        EXPECT_EQ(m.lblLocation->Text(), L"File \"C:\\a.txt\"");
        // The visible counter is refreshed together with the status line, so it still shows 1
        // while the internal count is already 2.
        EXPECT_EQ(m.lblScanCnt->Text(), L"1");
        EXPECT_EQ(m.Scanning().ScannedCount(), 2);
        // Continue answers true while no abort has been asked for.
        EXPECT_TRUE(engine.Continue());
    };
    Scan();
    TfrmMain& m = Main();
    EXPECT_EQ(scanningLabel, ReadResString("Registry"));
    // Under a second shows 1, the seconds put into the product's own text whatever their count.
    EXPECT_EQ(m.lblScanCompleted->Text(), L"Scan completed in 1 seconds.");
    EXPECT_TRUE(m.lblScanCompleted->Visible());
    EXPECT_FALSE(m.lblLocation->Visible());
    EXPECT_FALSE(m.lblScanCnt->Visible());
    EXPECT_EQ(m.btnCancel->Text(), ReadResString("_Done"));
    EXPECT_EQ(m.lblScanResults->Text(), ReadResString("ScanResults"));
    EXPECT_FALSE(m.Scanning().Scanning());
    // A scan with no finds still fills one row: the NoItemsFound text in a disabled List-style
    // view.
    ASSERT_EQ(m.lvPests->Count(), 1);
    EXPECT_EQ(m.lvPests->ItemText(0, 0), ReadResString("NoItemsFound"));
    EXPECT_EQ(m.lvPests->ViewStyle(), ui::ListView::Style::List);
    EXPECT_FALSE(m.lvPests->Enabled());
    // Even with that row selected and the buttons recomputed, all four stay disabled, so the
    // placeholder row cannot be removed or allowed.
    m.lvPests->SetSelected(0, true);
    m.UpdateResultButtons();
    EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false, false}));
    // A completed scan writes zero counts to the LastScan section, and the start page's
    // last-scanned text is filled.
    EXPECT_EQ(Cfg(L"LastScan", L"Items"), L"0");
    EXPECT_EQ(Cfg(L"LastScan", L"Objects"), L"0");
    EXPECT_NE(m.txtLastScanned->Text(), L"");

    // The next scan switches back to a usable report list; Done returns to the start page.
    engine.steps.clear();
    // steps was cleared just above, so the ScanRegistry checks do not run again; only the one
    // detection is scripted.
    Detect({{1, L"File \"C:\\x\""}});
    Scan();
    EXPECT_EQ(m.lvPests->ViewStyle(), ui::ListView::Style::Report);
    EXPECT_TRUE(m.lvPests->Enabled());
    EXPECT_EQ(m.lvPests->Count(), 1);
    // The allowed list is changed just before Done. The start page then shows one allowed object,
    // so the figure is read again on the way back.
    engine.allowedPestIds = {L"9"};
    m.btnCancel->Click();
    EXPECT_TRUE(m.pnlStart->Visible());
    EXPECT_FALSE(m.pnlRun->Visible());
    EXPECT_EQ(m.txtAllowObjects->Text(), L"1");
    EXPECT_EQ(m.lvPests->Count(), 1) << "the list stays until the next scan";
}

TEST_F(ScanTest, CancelDuringTheQuickStepsNeverOffersTheFullScan) {
    bool continued = true;
    engine.steps[L"ScanMemory"] = [&] {
        // Per the comment, id 3 is high risk. A completed scan would ask about the full scan (next
        // test), so the empty boxes check below shows that the abort suppresses the question.
        engine.Detect(3, L"RegKey \"HKEY_CURRENT_USER\\Software\\Gamma\""); // high risk
        PressCancel(false);                                                 // Resume changes nothing
        EXPECT_TRUE(engine.Continue());
        PressCancel(true);
        // After Abort, Continue answers false. The scan still walks the remaining quick steps, but
        // it keeps the find, reports ScanAborted and records one item in LastScan.
        continued = engine.Continue();
    };
    Scan();
    EXPECT_FALSE(continued);
    EXPECT_TRUE(boxes.empty()) << "no full-scan question";
    EXPECT_EQ(ScanCalls(), kQuickSteps) << "the remaining quick steps are still called";
    TfrmMain& m = Main();
    EXPECT_EQ(m.lblScanCompleted->Text(), ReadResString("ScanAborted"));
    EXPECT_EQ(m.lvPests->Count(), 1);
    EXPECT_EQ(Cfg(L"LastScan", L"Items"), L"1");

    // A cancelled scan without finds leaves the list empty.
    engine.steps.clear();
    // Unlike a completed scan without finds, an aborted one shows no NoItemsFound row, and zero
    // items are recorded.
    engine.steps[L"ScanMemory"] = [&] { PressCancel(true); };
    Scan();
    EXPECT_EQ(m.lvPests->Count(), 0);
    EXPECT_EQ(Cfg(L"LastScan", L"Items"), L"0");
}

TEST_F(ScanTest, CancelDuringALongRunOfObjectsIsAnsweredBeforeTheNextStatusRefresh) {
    // No detections pump in between: only the object events can let the click through, and the user must
    // not wait for the status line's next refresh (a fifth of a second) to see the question.
    std::wstring statusWhenStopped;
    int objects = 0;
    bool stopped = false;
    engine.steps[L"ScanRegistry"] = [&] {
        TfrmMain& m = Main();
        // The first object is shown at once, as in the test above, which gives a known status text
        // to compare against at the end.
        engine.Starting(L"File \"C:\\first\"");
        ASSERT_EQ(m.lblLocation->Text(), L"File \"C:\\first\"");
        // Both clicks are arranged before the loop. Only the object events inside the loop give
        // them a chance to be handled.
        ClickWhenShown(m, m.btnCancel);
        ClickWhenShown(*fAbort(), fAbort()->btnAbort);
        const DWORD start = GetTickCount();
        // The 5 s cap ends the loop if the click is never handled. The unsigned subtraction of
        // tick counts stays correct across a GetTickCount wrap.
        while (!stopped && GetTickCount() - start < 5000) {
            engine.Starting(L"File \"C:\\" + std::to_wstring(++objects) + L"\"");
            stopped = !engine.Continue();
        }
        // If the abort was handled before the next status refresh, the label still holds the first
        // object.
        statusWhenStopped = m.lblLocation->Text();
    };
    Scan();
    ASSERT_TRUE(stopped) << "the click was never handled";
    EXPECT_EQ(statusWhenStopped, L"File \"C:\\first\"") << "stopped after " << objects << " objects";
    // The first object plus one per loop turn, including the turn whose Continue answered false.
    EXPECT_EQ(Main().Scanning().ScannedCount(), objects + 1);
    EXPECT_EQ(Main().lblScanCompleted->Text(), ReadResString("ScanAborted"));
}

TEST_F(ScanTest, AHighRiskFindOffersTheFullScanOfTheWindowsDrive) {
    std::wstring windows(MAX_PATH, L'\0');
    windows.resize(GetWindowsDirectoryW(windows.data(), MAX_PATH));
    const std::wstring scanPath = L"ScanPath(" + windows.substr(0, 3) + L")";
    struct Case {
        int answer;
        bool cookies;
        // In order, the quick steps, then SetQuickMode(0), then ScanPath on the Windows drive when
        // the answer is Yes. When it is No, nothing follows the quick steps.
        std::vector<std::wstring> after; // scan calls after the quick steps
    } cases[] = {
        {IDYES, true, {L"SetQuickMode(0)", scanPath}},
        // Unticked, the cookie step runs only once the full scan is accepted; ticked, never twice.
        {IDYES, false, {L"ScanCookies", L"SetQuickMode(0)", scanPath}},
        {IDNO, false, {}},
        {IDNO, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer << c.cookies);
        // The checkbox state carries over between cases, so it is clicked only when it differs
        // from the wanted state.
        if (Main().cbxCookieScan->Checked() != c.cookies) Main().cbxCookieScan->Click();
        engine.calls.clear();
        boxes.clear();
        // answers holds the replies given to the message boxes that come up, here to the single
        // full-scan question.
        answers = {c.answer};
        std::wstring kindDuringFullScan;
        engine.steps[L"ScanPath"] = [&] { kindDuringFullScan = Main().lblFullScan->Text(); };
        // Two high-risk (id 3) finds still bring up a single question, checked below.
        Detect({{1, L"File \"C:\\low\""}, {3, L"File \"C:\\high\""}, {3, L"File \"C:\\high2\""}});
        Scan();

        ASSERT_EQ(boxes.size(), 1u) << "asked once";
        EXPECT_EQ(boxes[0].text, ReadResString("DoYouWantFullScan"));
        EXPECT_EQ(boxes[0].caption, L"Tervo Brisko Scoutra");
        // A Yes/No box with a warning icon, owned by the main window.
        EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONWARNING));
        EXPECT_EQ(boxes[0].owner, Main().Handle());
        std::vector<std::wstring> expected = {L"SetQuickMode(1)", L"ScanMemory"};
        // The cookie step comes among the quick steps only when ticked. When unticked it appears
        // in c.after, and only for a Yes.
        if (c.cookies) expected.push_back(L"ScanCookies");
        expected.insert(expected.end(), {L"ScanRegistry", L"ScanQuickLocations"});
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(ScanCalls(), expected);
        if (c.answer == IDYES) {
            // The kind label switches from the quick-scan text to FullScan while the drive is
            // scanned.
            EXPECT_EQ(kindDuringFullScan, ReadResString("FullScan"));
        }
        EXPECT_EQ(Main().lblScanCompleted->Text(), L"Scan completed in 1 seconds.");
    }
}

// While the full-scan question waits for the user, the page beside it shows the figures the quick steps
// ended with: every listed row and object counted, and the object examined last.
TEST_F(ScanTest, TheFullScanQuestionStandsBesideTheCurrentFigures) {
    // Pests 4 and 5 are added so that five distinct pests are found.
    engine.pests[4] = {L"Delta", L"Adware", L"Low", L"delete"};
    engine.pests[5] = {L"Epsilon", L"Adware", L"Low", L"delete"};
    auto location = [](int i) { return L"File \"C:\\kv\\" + std::to_wstring(i) + L".exe\""; };
    engine.steps[L"ScanQuickLocations"] = [&] {
        int i = 0;
        // The ids 1 to 5 and then 1 again make six objects in five rows. The id 3 find is what
        // brings up the question.
        for (LONG id : {1, 2, 3, 4, 5, 1}) {
            engine.Starting(location(i));
            // Starting and Detect use the same location, and i is raised only after Detect. The
            // last object is therefore location(5).
            engine.Detect(id, location(i++));
        }
    };
    std::vector<std::wstring> shown;
    // The responder reads the figures at the moment the box appears and then declines the full
    // scan with No.
    ui::SetMessageBoxResponder([&](const ui::MessageBoxCall&) {
        TfrmMain& m = Main();
        shown = {m.lblItemCnt->Text(), m.lblObjCnt->Text(), m.lblScanCnt->Text(), m.lblLocation->Text()};
        return IDNO;
    });
    Scan();
    // Six objects were started in quick succession, yet the status shows the last one and the scan
    // count is 6. The 200 ms status rule from the earlier test would have kept the first, so the
    // figures are brought up to date before the question.
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"5", L"6", L"6", location(5)}));
}

// The engine tells through VerboseInformation what it could not examine (a browser holding its cookie
// store): the outcome says so in the user's language, above the engine's words, and makes no all-clear of
// an empty list; no box is shown for it.
TEST_F(ScanTest, WhatTheEngineCouldNotExamineIsShownAndTheScanIsNotCalledComplete) {
    const std::wstring note =
        L"1 object could not be examined: Cookie \"C:\\Edge\\Cookies\": Edge's cookie store is "
        L"in use by the browser; close it and try again";
    // The note is sent while the cookie step runs. A scan with no finds then gets neither the
    // plain completed text nor the NoItemsFound row.
    engine.steps[L"ScanCookies"] = [&] { engine.Verbose(note); };
    Scan();
    TfrmMain& m = Main();
    // The translated outcome comes first, then a line break, then the engine's note word for word.
    EXPECT_EQ(m.lblScanCompleted->Text(), ReadResString("ScanNotAllExaminedOneSecond") + L"\r\n" + note);
    ASSERT_EQ(m.lvPests->Count(), 1);
    EXPECT_EQ(m.lvPests->ItemText(0, 0), ReadResString("NoItemsFoundInExamined"));
    EXPECT_TRUE(boxes.empty());

    // The next scan looked at everything, and says so.
    engine.steps.clear();
    // steps was cleared, so no note is sent this time, and both texts return to those of a
    // complete scan.
    Scan();
    EXPECT_EQ(m.lblScanCompleted->Text(), L"Scan completed in 1 seconds.");
    EXPECT_EQ(m.lvPests->ItemText(0, 0), ReadResString("NoItemsFound"));
}

// An engine that tells each object not examined through IScanNotes: every one is listed on the page, with
// its kind and place in the user's words and the engine's reason; the outcome counts them. The next scan
// that examined everything gives the results list its room back.
TEST_F(ScanTest, EveryObjectNotExaminedIsListedWithItsReason) {
    const std::wstring edge = L"Cookie \"C:\\Edge\\User Data\\Default\\Network\\Cookies\"",
                       file = L"File \"C:\\locked\\one.dll\"";
    const std::wstring inUse = L"Edge's cookie store is in use by the browser; close it and try again",
                       denied = L"Access is denied (0x00000005)";
    // NotExamined answers true each time. The two objects are listed in the order they were
    // reported: the cookie, then the file.
    engine.steps[L"ScanCookies"] = [&] { EXPECT_TRUE(engine.NotExamined(edge, inUse)); };
    engine.steps[L"ScanQuickLocations"] = [&] { EXPECT_TRUE(engine.NotExamined(file, denied)); };
    TfrmMain& m = Main();
    // The height before any scan is the one the list must get back once nothing is left
    // unexamined.
    const ui::Bounds full = m.lvPests->GetBounds();
    Scan();
    ASSERT_TRUE(m.lvNotExamined->Visible());
    ASSERT_EQ(m.lvNotExamined->Count(), 2);
    // The columns are the kind in the user's words, the path without the kind and quotes, and the
    // engine's reason.
    EXPECT_EQ((std::vector<std::wstring>{m.lvNotExamined->ItemText(0, 0), m.lvNotExamined->ItemText(0, 1),
                                         m.lvNotExamined->ItemText(0, 2)}),
              (std::vector<std::wstring>{KindText(L"Cookie"),
                                         L"C:\\Edge\\User Data\\Default\\Network\\Cookies", inUse}));
    EXPECT_EQ((std::vector<std::wstring>{m.lvNotExamined->ItemText(1, 0), m.lvNotExamined->ItemText(1, 1),
                                         m.lvNotExamined->ItemText(1, 2)}),
              (std::vector<std::wstring>{KindText(L"File"), L"C:\\locked\\one.dll", denied}));
    EXPECT_EQ(m.lblNotExamined->Text(), CountedText("NotExaminedHeading", 2));
    EXPECT_TRUE(m.lblNotExamined->Visible());
    // Here the count of listed objects follows after a space, whereas the VerboseInformation note
    // above followed after a line break.
    EXPECT_EQ(m.lblScanCompleted->Text(),
              ReadResString("ScanNotAllExaminedOneSecond") + L" " + CountedText("NotExaminedListed", 2));
    EXPECT_EQ(m.lvPests->ItemText(0, 0), ReadResString("NoItemsFoundInExamined"));
    // Both lists in view, one above the other.
    const ui::Bounds shorter = m.lvPests->GetBounds();
    // The results list now ends above the heading of the not-examined list and is shorter than it
    // was.
    EXPECT_LE(shorter.y + shorter.height, m.lblNotExamined->GetBounds().y);
    EXPECT_LT(shorter.height, full.height);

    engine.steps.clear();
    Scan();
    EXPECT_FALSE(m.lvNotExamined->Visible());
    EXPECT_FALSE(m.lblNotExamined->Visible());
    EXPECT_EQ(m.lvNotExamined->Count(), 0);
    EXPECT_EQ(m.lvPests->GetBounds().height, full.height);
    EXPECT_EQ(m.lblScanCompleted->Text(), L"Scan completed in 1 seconds.");
}

TEST_F(ScanTest, DetectionsOfOnePestShareARow) {
    // Id 1 comes three times (two files and a folder) and id 2 twice. Id 3 is a cookie with stray
    // spaces and trailing text, and id 99 is an unknown pest.
    Detect({{1, L"File \"C:\\one\""},
            {2, L"RegKey \"HKEY_CURRENT_USER\\Software\\Beta\""},
            {1, L"File \"C:\\two\""},
            {99, L"File \"C:\\unknown pest\""},
            {1, L"Folder \"C:\\three\""},
            {3, L"Cookie  \"  C:\\cookies\\user@gamma.txt \" trailing"},
            {2, L"no quote at all"}});
    // Id 3 is high risk, so the full-scan question is declined.
    answers = {IDNO};
    Scan();
    TfrmMain& m = Main();
    // Three rows for seven reports. The id 99 report is left out entirely, which is why six
    // objects are counted and recorded.
    ASSERT_EQ(m.lvPests->Count(), 3);
    EXPECT_EQ(Row(0), (std::vector<std::wstring>{L"Alpha", L"3", L"Adware", L"Remove"}));
    // The pest's name is shown as given, in lower case, and the row data holds the pest id
    // (ItemData(1) is 2).
    EXPECT_EQ(Row(1), (std::vector<std::wstring>{L"beta", L"2", L"Spyware", L"Ignore"}));
    EXPECT_EQ(Row(2), (std::vector<std::wstring>{L"Gamma", L"1", L"Trojan", L"Remove or ignore"}));
    EXPECT_EQ(m.lvPests->ItemData(1), 2);
    EXPECT_EQ(m.lblItemCnt->Text(), L"3");
    EXPECT_EQ(m.lblObjCnt->Text(), L"6");
    ASSERT_EQ(m.Results().Detections().size(), 6u);
    // With the unknown one dropped, index 4 is the cookie. Index 0 is one, 1 the key, 2 two, 3 the
    // folder.
    const TPestObj& cookie = *m.Results().Detections()[4];
    EXPECT_EQ(cookie.Kind, L"Cookie");
    // The kind is what comes before the first quote, with the spaces trimmed. The path is what
    // lies inside the quotes, trimmed, and trailing text is ignored. Location keeps the engine's
    // text unchanged.
    EXPECT_EQ(cookie.Path, L"C:\\cookies\\user@gamma.txt");
    EXPECT_EQ(cookie.Location, L"Cookie  \"  C:\\cookies\\user@gamma.txt \" trailing");
    EXPECT_EQ(cookie.Name, L"Gamma");
    EXPECT_EQ(cookie.Category, L"Trojan");
    const TPestObj& noQuote = *m.Results().Detections()[5];
    // A location without quotes yields an empty kind and path. It still counts toward beta's 2
    // objects.
    EXPECT_EQ(noQuote.Kind, L"");
    EXPECT_EQ(noQuote.Path, L"");
    EXPECT_FALSE(noQuote.HasRow);
    EXPECT_TRUE(m.Results().Detections()[0]->HasRow);
    EXPECT_EQ(Cfg(L"LastScan", L"Items"), L"3");
    EXPECT_EQ(Cfg(L"LastScan", L"Objects"), L"6");
}

TEST_F(ScanTest, APestsFactsAreAskedOnceAScanHoweverManyObjectsItHas) {
    std::vector<std::pair<LONG, std::wstring>> detections;
    // Ten pests with 500 objects each: object i belongs to pest 10 + i % 10.
    for (LONG id = 10; id < 20; ++id)
        engine.pests[id] = {L"Pest " + std::to_wstring(id), L"Adware", L"low", L"Delete"};
    for (int i = 0; i < 5000; ++i)
        detections.emplace_back(10 + i % 10, L"File \"C:\\many\\" + std::to_wstring(i) + L"\"");
    Detect(detections);
    for (int scan = 1; scan <= 2; ++scan) {
        Scan();
        TfrmMain& m = Main();
        // Rows follow first detection, so row 3 is pest 13. The last object, 4999, is pest 19.
        ASSERT_EQ(m.lvPests->Count(), 10);
        EXPECT_EQ(m.lblObjCnt->Text(), L"5000");
        EXPECT_EQ(Row(3), (std::vector<std::wstring>{L"Pest 13", L"500", L"Adware", L"Remove"}));
        EXPECT_EQ(m.Results().Detections()[4999]->Name, L"Pest 19");
        // The pest information, its name and category, its risk level and recommendation: each once a
        // pest and scan, for the first of its 500 objects (a new scan asks again: an update may have come).
        for (LONG id = 10; id < 20; ++id)
            EXPECT_EQ(engine.pestQuestions[id], 5 * scan) << "pest " << id;
    }
}

TEST_F(ScanTest, RecommendationsAndRiskLevelsAreReadWithoutRegardToCase) {
    // Mixed-case and lower-case values, none of them high risk.
    engine.pests[4] = {L"Delta", L"Hijacker", L"medium", L"DELETE"};
    engine.pests[5] = {L"Epsilon", L"Other", L"low", L"Quarantine LATER"};
    Detect({{4, L"File \"C:\\d\""}, {5, L"File \"C:\\e\""}});
    Scan();
    EXPECT_TRUE(boxes.empty()) << "no high risk, no question";
    EXPECT_EQ(Main().lvPests->ItemText(0, 3), L"Remove");
    // An unknown recommendation is shown in lower case, while "DELETE" is read as the known
    // Remove.
    EXPECT_EQ(Main().lvPests->ItemText(1, 3), L"quarantine later");

    // "  HIGH risk " counts as high.
    answers = {IDNO};
    // Detect replaces the step, so this scan reports only the id 3 find. boxes was not cleared, so
    // a size of 1 also means the first scan asked nothing.
    Detect({{3, L"File \"C:\\g\""}});
    Scan();
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(ScanTest, AFileIsShownWithItsNameAsStored) {
    // The file is stored in mixed case and reported in lower case, the form the engine gives.
    WriteBytes(folder.Path() + L"MixedCase.Sample.TXT", "x");
    const std::wstring lower = folder.Path() + L"mixedcase.sample.txt";
    Detect({{1, L"File \"" + lower + L"\""},
            {1, L"File \"" + folder.Path() + L"mixed*.txt\""},
            {1, L"Folder \"" + lower + L"\""}});
    Scan();
    auto& records = Main().Results().Detections();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->Path, folder.Path() + L"MixedCase.Sample.TXT");
    // Only Path is corrected to the stored name; the engine's text stays in Location.
    EXPECT_EQ(records[0]->Location, L"File \"" + lower + L"\"") << "the engine's text is kept for removal";
    // A name with a wildcard is left as reported.
    EXPECT_EQ(records[1]->Path, folder.Path() + L"mixed*.txt");
    EXPECT_EQ(records[2]->Path, lower) << "only files are corrected";
}

TEST_F(ScanTest, HeaderClicksSortWithOneSharedDirection) {
    // Object counts 10, 9 and 2: as text, "10" < "2" < "9".
    std::vector<std::pair<LONG, std::wstring>> detections;
    // Ten objects for Alpha, nine for beta and two for Gamma.
    for (int i = 0; i < 10; ++i)
        detections.push_back({1, L"File \"C:\\a" + std::to_wstring(i) + L"\""});
    for (int i = 0; i < 9; ++i)
        detections.push_back({2, L"File \"C:\\b" + std::to_wstring(i) + L"\""});
    detections.push_back({3, L"File \"C:\\c1\""});
    detections.push_back({3, L"File \"C:\\c2\""});
    engine.steps[L"ScanQuickLocations"] = [&] {
        for (const auto& [id, location] : detections)
            engine.Detect(id, location);
    };
    // Gamma (id 3) is high risk, so the question is declined.
    answers = {IDNO};
    Scan();
    TfrmMain& m = Main();
    auto column = [&](int c) {
        std::vector<std::wstring> texts;
        for (int row = 0; row < m.lvPests->Count(); ++row)
            texts.push_back(m.lvPests->ItemText(row, c));
        return texts;
    };
    using Arrow = ui::ListView::SortArrow;
    auto arrows = [&] {
        std::vector<Arrow> shown;
        for (int c = 0; c < 4; ++c)
            shown.push_back(m.lvPests->GetSortArrow(c));
        return shown;
    };
    // Rows arrive in detection order, so no column shows an arrow before the first click.
    EXPECT_EQ(arrows(), std::vector<Arrow>(4, Arrow::None));
    m.lvPests->ClickColumn(1); // first click: descending
    EXPECT_EQ(column(1), (std::vector<std::wstring>{L"9", L"2", L"10"}));
    EXPECT_EQ(arrows(), (std::vector<Arrow>{Arrow::None, Arrow::Down, Arrow::None, Arrow::None}));
    m.lvPests->ClickColumn(0); // the direction flips whichever column is clicked
    // Ascending by name puts the lower-case beta between Alpha and Gamma, so the text comparison
    // ignores case.
    EXPECT_EQ(column(0), (std::vector<std::wstring>{L"Alpha", L"beta", L"Gamma"}));
    EXPECT_EQ(arrows(), (std::vector<Arrow>{Arrow::Up, Arrow::None, Arrow::None, Arrow::None}));
    m.lvPests->ClickColumn(0);
    EXPECT_EQ(column(0), (std::vector<std::wstring>{L"Gamma", L"beta", L"Alpha"}));
    // Id 3 is Gamma's pest id.
    EXPECT_EQ(m.lvPests->ItemData(0), 3) << "row data moves with its row";
    // The direction flips again (it was descending), so this click sorts ascending.
    m.lvPests->ClickColumn(2); // ascending by category
    EXPECT_EQ(column(2), (std::vector<std::wstring>{L"Adware", L"Spyware", L"Trojan"}));

    // The next scan's rows come in the engine's order: no column claims to be sorted.
    Scan();
    // A new scan clears every arrow.
    EXPECT_EQ(arrows(), std::vector<Arrow>(4, Arrow::None));
}

TEST_F(ScanTest, ASortWhileTheScanRunsLeavesEachPestsCountOnItsOwnRow) {
    engine.pests[4] = {L"Delta", L"Hijacker", L"low", L"delete"};
    TfrmMain& m = Main();
    engine.steps[L"ScanQuickLocations"] = [&] {
        engine.Detect(1, L"File \"C:\\a1\"");
        engine.Detect(2, L"File \"C:\\b1\"");
        engine.Detect(3, L"File \"C:\\c1\"");
        // The first three finds gave Alpha, beta, Gamma; the descending click reverses them.
        m.lvPests->ClickColumn(0); // as a click while messages run: descending, the rows' order reversed
        // These finds only raise existing counts: Alpha to 3, Gamma to 2. They update the rows in
        // place and keep the arrow.
        for (const auto& [id, location] : std::vector<std::pair<LONG, std::wstring>>{
                 {1, L"File \"C:\\a2\""}, {3, L"File \"C:\\c2\""}, {1, L"File \"C:\\a3\""}})
            engine.Detect(id, location);
        EXPECT_EQ(m.lvPests->GetSortArrow(0), ui::ListView::SortArrow::Down) << "counting keeps the order";
        // A new pest is appended at the end, which breaks the sort, so the arrow is cleared.
        engine.Detect(4, L"File \"C:\\d1\"");
    };
    answers = {IDNO};
    Scan();
    ASSERT_EQ(m.lvPests->Count(), 4);
    EXPECT_EQ(Row(0), (std::vector<std::wstring>{L"Gamma", L"2", L"Trojan", L"Remove or ignore"}));
    EXPECT_EQ(Row(1), (std::vector<std::wstring>{L"beta", L"1", L"Spyware", L"Ignore"}));
    EXPECT_EQ(Row(2), (std::vector<std::wstring>{L"Alpha", L"3", L"Adware", L"Remove"}));
    EXPECT_EQ(Row(3), (std::vector<std::wstring>{L"Delta", L"1", L"Hijacker", L"Remove"}));
    EXPECT_EQ(m.lvPests->GetSortArrow(0), ui::ListView::SortArrow::None) << "a row added after the sort";
    // 3 Alpha + 1 beta + 2 Gamma + 1 Delta = 7 objects.
    EXPECT_EQ(m.lblObjCnt->Text(), L"7");
}

TEST_F(ScanTest, ResultButtonsFollowTheSelectionAndTheScanState) {
    std::vector<bool> duringScan;
    engine.steps[L"ScanQuickLocations"] = [&] {
        engine.Detect(1, L"File \"C:\\a\"");
        engine.Detect(2, L"File \"C:\\b\"");
        // Selecting a row while the scan runs enables only the details button.
        Main().lvPests->SetSelected(0, true);
        duringScan = Buttons();
    };
    Scan();
    TfrmMain& m = Main();
    EXPECT_EQ(duringScan, (std::vector<bool>{true, false, false, false})) << "details only while scanning";
    struct Case {
        std::vector<int> selected;
        std::vector<bool> enabled; // details, remove, remove all, allow
    } cases[] = {
        {{}, {false, false, true, false}},
        {{1}, {true, true, true, true}},
        {{0, 1}, {false, true, true, true}},
    };
    for (const auto& c : cases) {
        // The selection is cleared before each case. The buttons follow selection changes alone,
        // without UpdateResultButtons.
        for (int row = 0; row < m.lvPests->Count(); ++row)
            m.lvPests->SetSelected(row, false);
        for (int row : c.selected)
            m.lvPests->SetSelected(row, true);
        // Details needs exactly one selected row. Remove and allow need at least one, and remove
        // all is enabled even with none.
        EXPECT_EQ(Buttons(), c.enabled) << c.selected.size() << " selected"; // selection changes update them
    }
}

TEST_F(ScanTest, AnEngineFailureInsideTheDetectionStaysOutOfTheEngine) {
    // The engine fails its risk-level answer for every detection.
    engine.riskLevelStatus = E_FAIL;
    Detect({{1, L"File \"C:\\a\""}, {2, L"File \"C:\\b\""}});
    Scan();
    // The engine called the detection callback twice and was told success both times.
    EXPECT_EQ(engine.CountOf(L"PestDetected"), 2) << "the callback answered success";
    EXPECT_EQ(boxes.size(), 1u) << "the failure is shown once";
    // The two failures bring up a single box, nothing is recorded, and the scan still completes
    // normally.
    EXPECT_TRUE(Main().Results().Detections().empty());
    EXPECT_EQ(Main().lblScanCompleted->Text(), L"Scan completed in 1 seconds.");

    // With the engine answering again, both detections are recorded and no box appears.
    engine.riskLevelStatus = S_OK;
    boxes.clear();
    Scan();
    EXPECT_EQ(Main().Results().Detections().size(), 2u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ScanTest, AFailingScanStepIsShownAndTheScanCanStillBeLeft) {
    // E_FAIL, whose value 0x80004005 is checked in the box text below.
    engine.failingSteps[L"ScanRegistry"] = E_FAIL;
    Scan();
    TfrmMain& m = Main();
    ASSERT_EQ(boxes.size(), 1u) << "the general error display";
    // The engine's words come under a line in the user's language.
    EXPECT_EQ(boxes[0].text.rfind(ReadResString("ErrorHeading") + L"\r\n\r\n", 0), 0u) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find(L"0x80004005"), std::wstring::npos) << boxes[0].text;
    // The failed step ends the quick steps: the last one is never called. The scan still counts as
    // running and Cancel keeps its label.
    EXPECT_FALSE(engine.Called(L"ScanQuickLocations"));
    EXPECT_TRUE(m.Scanning().Scanning());
    EXPECT_EQ(m.btnCancel->Text(), ReadResString("Cancel"));

    // Aborting ends the scan but keeps the run page. A second click, now Done, returns to the
    // start page.
    PressCancel(true);
    EXPECT_FALSE(m.Scanning().Scanning());
    EXPECT_TRUE(m.pnlRun->Visible());
    m.btnCancel->Click();
    EXPECT_TRUE(m.pnlStart->Visible());
    EXPECT_FALSE(m.pnlRun->Visible());
}

// A folder with many detected files is listed once instead of searched for each file: the outcome must
// be that of the search, name by name (letter case, short names, folders, missing files, patterns).
TEST(FileNameCorrectionTest, AListedFolderGivesWhatTheSearchForEachFileGives) {
    testing_support::TempFolder folder;
    std::vector<std::wstring> asked;
    for (int i = 0; i < 40; ++i) {
        const std::wstring name = L"Tracker.Sample." + std::to_wstring(i) + L".TXT";
        WriteBytes(folder.Path() + name, "x");
        // Every odd file is asked for in lower case, so the search must put back the stored case.
        asked.push_back(folder.Path() + (i % 2 ? base::win::AsciiLower(name) : name));
    }
    CreateDirectoryW((folder.Path() + L"Sub.Folder").c_str(), nullptr);
    WriteBytes(folder.Path() + L"A Rather Long File Name.dat", "x");
    WIN32_FIND_DATAW found{};
    const base::win::UniqueFind search(
        FindFirstFileW((folder.Path() + L"A Rather Long File Name.dat").c_str(), &found));
    ASSERT_TRUE(search);
    // A short name exists only where the volume keeps one; otherwise nothing is added and index 40
    // is not checked.
    if (found.cAlternateFileName[0]) asked.push_back(folder.Path() + found.cAlternateFileName);
    // A folder, a missing file, a wildcard pattern and a path in a folder that does not exist each
    // end the list. These are the last four entries.
    asked.push_back(folder.Path() + L"sub.folder");
    asked.push_back(folder.Path() + L"missing.txt");
    asked.push_back(folder.Path() + L"tracker*.txt");
    asked.push_back(L"C:\\no such folder\\x.txt");

    TDetections records;
    for (const auto& path : asked) {
        auto record = std::make_unique<TPestObj>();
        record->Path = path;
        record->PathToCorrect = true;
        records.push_back(std::move(record));
    }
    // Every record is marked for correction, so all of them go through the folder listing.
    CorrectFileNames(records);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        // Each result must equal what StoredFileName gives for the same path on its own, and every
        // flag is cleared.
        EXPECT_EQ(records[i]->Path, StoredFileName(asked[i])) << base::win::ToUtf8(asked[i]);
        EXPECT_FALSE(records[i]->PathToCorrect);
    }
    // Index 1 was asked in lower case and comes back in its stored case.
    EXPECT_EQ(records[1]->Path, folder.Path() + L"Tracker.Sample.1.TXT");
    if (found.cAlternateFileName[0]) {
        EXPECT_EQ(records[40]->Path, folder.Path() + L"A Rather Long File Name.dat")
            << "the short name's file";
    }
    // asked.size() - 4 is the folder entry, left in the lower case it was asked in.
    EXPECT_EQ(records[asked.size() - 4]->Path, folder.Path() + L"sub.folder") << "a folder is not a file";
}
