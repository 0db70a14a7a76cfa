// Remove, Remove All and Allow on the results of a scan over the scripted engine.
#include "tests/support/main_window_fixture.h"

#include "app/texts.h"
#include "kvctl/shared/history_store.h"
#include "remedy/results_after.h"
#include "remedy/uWait.h"
#include "ui/application.h"

#include <algorithm>
#include <filesystem>
#include <random>

using remedy::DetectionIndex;
using scripted::Answer;
using testing_support::Exists;
using testing_support::ReadBytes;

namespace {

// Alpha (pest 1) with three objects, beta (pest 2) with one: rows Alpha, beta.
const std::wstring kA1 = L"File \"C:\\kv\\a1.exe\"", kA2 = L"RegKey \"HKEY_CURRENT_USER\\Software\\A2\"",
                   kA3 = L"Folder \"C:\\kv\\a3\"", kB1 = L"Cookie \"user@b1.test\"";

class RemedyTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        std::filesystem::create_directory(Quarantine());
        Start();
        Main().Show();
        ui::Application::Instance().ProcessMessages();
        engine.steps[L"ScanQuickLocations"] = [this] {
            engine.Detect(1, kA1);
            engine.Detect(2, kB1);
            engine.Detect(1, kA2);
            engine.Detect(1, kA3);
        };
        Scan();
        ASSERT_EQ(Main().lvPests->Count(), 2);
        ASSERT_EQ(Main().lvPests->ItemText(0, 0), L"Alpha");
        engine.calls.clear();
        boxes.clear();
    }
    std::wstring Quarantine() { return folder.Path() + L"Quarantine\\"; }
    void Select(std::initializer_list<int> rows) {
        for (int row : rows)
            Main().lvPests->SetSelected(row, true);
    }
    // The engine's removal and allow calls, in order.
    std::vector<std::wstring> Handed() {
        std::vector<std::wstring> calls;
        for (const auto& call : engine.calls)
            if (call.rfind(L"RemovePest(", 0) == 0 || call.rfind(L"AddItem(", 0) == 0) calls.push_back(call);
        return calls;
    }
    std::vector<std::wstring> Rows() {
        std::vector<std::wstring> rows;
        for (int row = 0; row < Main().lvPests->Count(); ++row)
            rows.push_back(Main().lvPests->ItemText(row, 0) + L" " + Main().lvPests->ItemText(row, 1));
        return rows;
    }
    std::vector<std::wstring> Locations() {
        std::vector<std::wstring> locations;
        for (const auto& record : Main().Results().Detections())
            locations.push_back(record->Location);
        return locations;
    }
    std::pair<std::wstring, std::wstring> Totals() {
        return {Main().lblItemCnt->Text(), Main().lblObjCnt->Text()};
    }
    static std::wstring Removal(LONG id, const std::wstring& location) {
        return L"RemovePest(" + std::to_wstring(id) + L"|" + location + L"|0)";
    }
    static bool Enabled(ui::Form& form) { return IsWindowEnabled(form.Handle()) != FALSE; }
    bool QuarantineIsEmpty() { return std::filesystem::is_empty(Quarantine()); }
};

TEST_F(RemedyTest, RemoveHandsEveryObjectOfTheSelectedRowsFromTheLastWhileThePleaseWaitWindowRuns) {
    TfrmWait& wait = *frmWait();
    EXPECT_EQ(wait.Caption(), Main().AppName());
    std::vector<std::wstring> seen;
    engine.steps[L"RemovePest"] = [&] {
        EXPECT_TRUE(wait.Visible());
        EXPECT_TRUE(Enabled(wait));
        EXPECT_FALSE(Enabled(Main()));
        EXPECT_EQ(wait.Caption(), ReadResString("PleaseWait_"));
        EXPECT_EQ(wait.lblCaption->Text(), ReadResString("Removing_"));
        seen.push_back(wait.lblPest->Text());
    };
    Select({0});
    answers = {IDYES};
    Main().btnRemove->Click();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, ReadResString("AreYouSureRemove"));
    EXPECT_EQ(boxes[0].caption, Main().AppName());
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONWARNING | MB_YESNO));
    EXPECT_EQ(Handed(), (std::vector<std::wstring>{Removal(1, kA3), Removal(1, kA2), Removal(1, kA1)}));
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Alpha (1 of 3)", L"Alpha (2 of 3)", L"Alpha (3 of 3)"}));
    EXPECT_EQ(Rows(), std::vector<std::wstring>{L"beta 1"});
    EXPECT_EQ(Locations(), std::vector<std::wstring>{kB1});
    EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"1"), std::wstring(L"1")));
    // The windows are given back; the probe left nothing behind.
    EXPECT_FALSE(wait.Visible());
    EXPECT_TRUE(Enabled(Main()));
    EXPECT_TRUE(QuarantineIsEmpty());
    EXPECT_FALSE(Main().btnRemove->Enabled());
    EXPECT_TRUE(Main().btnRemoveAll->Enabled());
    // What was done is said once it is done.
    EXPECT_TRUE(Main().lblScanCompleted->Visible());
    EXPECT_EQ(Main().lblScanCompleted->Text(), L"3 objects moved to the quarantine.");

    // Remove All takes the rest.
    answers = {IDYES};
    Main().btnRemoveAll->Click();
    EXPECT_EQ(Main().lblScanCompleted->Text(), L"1 object moved to the quarantine.");
    EXPECT_EQ(boxes.back().text, ReadResString("AreYouSureRemoveAll"));
    EXPECT_EQ(Handed().back(), Removal(2, kB1));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"0"), std::wstring(L"0")));
    EXPECT_FALSE(Main().btnRemoveAll->Enabled());
}

// What was not removed is named once the removal is over, in one box: the object, the engine's reason
// and, in the user's words, what to do. The object stays in its row, counted, so that the user can try
// again; the totals always add up to the rows.
TEST_F(RemedyTest, ARefusedObjectIsNamedWithItsReasonAndStaysInItsRow) {
    engine.refusalReason = L"Edge's cookie store is in use by the browser; close it and try again";
    engine.removeAnswers = {Answer::Yes, Answer::No, Answer::Yes}; // kA3 goes, kA2 is refused, kA1 goes
    Select({0});
    answers = {IDYES};
    Main().btnRemove->Click();

    ASSERT_EQ(boxes.size(), 2u);
    const std::wstring& text = boxes[1].text;
    EXPECT_EQ(text.rfind(ReadResString("NotRemovedOne") +
                             L"\r\n\r\nAlpha: HKEY_CURRENT_USER\\Software\\A2\r\n" + engine.refusalReason,
                         0),
              0u)
        << base::win::ToUtf8(text);
    EXPECT_NE(text.find(ReadResString("InUseByBrowser")), std::wstring::npos) << base::win::ToUtf8(text);
    EXPECT_EQ(text.find(ReadResString("DiskFull")), std::wstring::npos);
    EXPECT_EQ(boxes[1].caption, Main().AppName());
    EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_EQ(Handed().size(), 3u);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Alpha 1", L"beta 1"}));
    EXPECT_EQ(Locations(), (std::vector<std::wstring>{kB1, kA2}));
    EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"2"), std::wstring(L"2")));
    EXPECT_TRUE(Main().btnRemoveAll->Enabled());
    EXPECT_EQ(Main().lblScanCompleted->Text(),
              L"2 objects moved to the quarantine.\r\n1 object left in place: " + engine.refusalReason);
    // The trace log keeps the object and the engine's reason as well.
    EXPECT_NE(ReadBytes(folder.Path() + L"trace.log")
                  .find(": Not removed: " + base::win::ToAnsi(kA2) + ": " +
                        base::win::ToAnsi(engine.refusalReason) + "\r\n"),
              std::string::npos);

    // Tried again on a full disk: both objects are refused, said once, with the disk named.
    engine.refusalReason = L"The quarantine cannot be written: The disk is full (0x00000070)";
    engine.removeAnswers = {Answer::No, Answer::No};
    boxes.clear();
    answers = {IDYES};
    Main().btnRemoveAll->Click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text.rfind(DecodeUtf8(ReplaceToken(ReadResStringRaw("NotRemovedMany"), "%d", "2")), 0),
              0u)
        << base::win::ToUtf8(boxes[1].text);
    EXPECT_NE(boxes[1].text.find(ReadResString("DiskFull")), std::wstring::npos);
    // One reason given twice is said once, with how often.
    EXPECT_EQ(Main().lblScanCompleted->Text(),
              L"0 objects moved to the quarantine.\r\n2 objects left in place: " + engine.refusalReason +
                  L" (2)");
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Alpha 1", L"beta 1"}));
    EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"2"), std::wstring(L"2")));

    // Once the cause is gone, they go.
    answers = {IDYES};
    Main().btnRemoveAll->Click();
    EXPECT_EQ(Handed().back(), Removal(1, kA2));
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(Locations().empty());
    EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"0"), std::wstring(L"0")));
}

// What the scan could not examine is no less true after a removal: the status line says what the removal
// did and still what the scan left out, told object by object or summed up by the engine.
TEST_F(RemedyTest, AfterARemovalTheStatusLineStillSaysWhatTheScanCouldNotExamine) {
    const std::wstring store = L"Cookie \"C:\\Edge\\Cookies\"", reason = L"in use by the browser";
    const std::wstring summary = L"1 object could not be examined: " + store + L": " + reason;
    const struct {
        bool oneByOne;
        std::wstring note;
    } cases[] = {
        {true, ReadResString("ScanLeftUnexamined") + L" " + CountedText("NotExaminedListed", 1)},
        {false, ReadResString("ScanLeftUnexamined") + L"\r\n" + summary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oneByOne);
        engine.steps[L"ScanCookies"] = [&] {
            if (c.oneByOne)
                engine.NotExamined(store, reason);
            else
                engine.Verbose(summary);
        };
        Scan();
        answers = {IDYES};
        Main().btnRemoveAll->Click();
        EXPECT_EQ(Main().lblScanCompleted->Text(), L"4 objects moved to the quarantine.\r\n" + c.note);
        EXPECT_EQ(Main().lvNotExamined->Count(), c.oneByOne ? 1 : 0);
        EXPECT_EQ(Main().lvNotExamined->Visible(), c.oneByOne);
    }
}

// The please-wait window lets pending messages run before each object. A scan started by one of them
// replaces the records: the new ones sit where the confirmed ones were and carry the same pest, but the
// user never confirmed them, so none is handed to the engine and none leaves the list.
TEST_F(RemedyTest, RecordsReplacedWhileMessagesRanAreNotRemoved) {
    Select({0});
    answers = {IDYES};
    PostMessageW(Main().Handle(), WM_STARTSCAN, 0, 0);
    Main().btnRemove->Click();

    EXPECT_EQ(engine.CountOf(L"ScanQuickLocations"), 1) << "the posted scan ran inside the removal";
    EXPECT_TRUE(Handed().empty());
    EXPECT_EQ(Locations(), (std::vector<std::wstring>{kA1, kB1, kA2, kA3}));
}

TEST_F(RemedyTest, AQuarantineFolderThatCannotBeWrittenStopsTheRemovalBeforeAnything) {
    std::filesystem::remove(Quarantine());
    bool waitShown = false;
    engine.steps[L"RemovePest"] = [&] { waitShown = true; };
    answers = {IDYES};
    Main().btnRemoveAll->Click();

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, ReadResString("CannotQuarantine"));
    EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_TRUE(Handed().empty());
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Alpha 3", L"beta 1"}));
    EXPECT_EQ(Main().Results().Detections().size(), 4u);
    EXPECT_FALSE(Exists(Quarantine())) << "the folder is only probed, never made";
    EXPECT_TRUE(Enabled(Main()));
}

TEST_F(RemedyTest, IsFolderWritableProbesWithANewFileEachTime) {
    // A leftover probe never stands in the way: every probe has a fresh name.
    EXPECT_TRUE(TfrmMain::IsFolderWritable(Quarantine()));
    EXPECT_TRUE(TfrmMain::IsFolderWritable(Quarantine()));
    EXPECT_TRUE(QuarantineIsEmpty());
    EXPECT_FALSE(TfrmMain::IsFolderWritable(Quarantine() + L"missing\\"));
    EXPECT_FALSE(TfrmMain::IsFolderWritable(folder.Path() + L"res.ini\\"));
}

TEST_F(RemedyTest, NoAnswerOrAMissingFileChangesNothing) {
    struct Case {
        const char* what;
        ui::Button* TfrmMain::*button;
        bool removeFile;
    };
    const Case cases[] = {
        {"Remove, No", &TfrmMain::btnRemove, false},
        {"Remove All, No", &TfrmMain::btnRemoveAll, false},
        {"Allow, No", &TfrmMain::btnAllow, false},
        {"Remove, missing file", &TfrmMain::btnRemove, true},
        {"Remove All, missing file", &TfrmMain::btnRemoveAll, true},
        {"Allow, missing file", &TfrmMain::btnAllow, true},
    };
    Select({0, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.removeFile) DeleteFileW((folder.Path() + L"kvfile.dat").c_str());
        boxes.clear();
        answers = {IDNO};
        (Main().*c.button)->Click();
        ASSERT_EQ(boxes.size(), 1u);
        if (c.removeFile)
            EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_SYSTEMMODAL | MB_ICONERROR));
        else
            EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONWARNING | MB_YESNO));
        EXPECT_TRUE(Handed().empty());
        EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Alpha 3", L"beta 1"}));
        EXPECT_EQ(Main().Results().Detections().size(), 4u);
        testing_support::WriteBytes(folder.Path() + L"kvfile.dat", "x");
    }
}

TEST_F(RemedyTest, WithNoRowSelectedOnlyTheTotalsAreWrittenAgain) {
    for (ui::Button* button : {Main().btnRemove, Main().btnAllow}) {
        Main().lblItemCnt->SetText(L"?");
        Main().lblObjCnt->SetText(L"?");
        answers = {IDYES};
        button->Click();
        EXPECT_TRUE(Handed().empty());
        EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Alpha 3", L"beta 1"}));
        EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"2"), std::wstring(L"4")));
    }
    EXPECT_FALSE(frmWait()->Visible());
    EXPECT_TRUE(Enabled(Main()));
}

// The please-wait window gives back exactly what it took: a window disabled before stays disabled, a
// hidden one is left alone.
TEST_F(RemedyTest, ThePleaseWaitWindowDisablesOnlyVisibleEnabledWindowsAndGivesThemBack) {
    ui::Form enabled(ui::FormOptions{}), disabled(ui::FormOptions{}), hidden(ui::FormOptions{});
    ShowWindow(enabled.Handle(), SW_SHOWNOACTIVATE);
    ShowWindow(disabled.Handle(), SW_SHOWNOACTIVATE);
    EnableWindow(disabled.Handle(), FALSE);
    TfrmWait& wait = *frmWait();

    wait.BeginWait();
    EXPECT_TRUE(wait.Visible());
    EXPECT_FALSE(Enabled(enabled));
    EXPECT_FALSE(Enabled(Main()));
    EXPECT_TRUE(Enabled(hidden));
    wait.EndWait();

    EXPECT_FALSE(wait.Visible());
    EXPECT_TRUE(Enabled(enabled));
    EXPECT_TRUE(Enabled(Main()));
    EXPECT_FALSE(Enabled(disabled));
    EXPECT_TRUE(Enabled(hidden));
}

TEST_F(RemedyTest, AllowAddsOneEntryPerObjectFromTheBottomRowUp) {
    Select({0, 1});
    answers = {IDYES};
    Main().btnAllow->Click();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, ReadResString("AreYouSureAllow"));
    EXPECT_EQ(boxes[0].caption, Main().AppName());
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONWARNING | MB_YESNO));
    const std::wstring alpha = L"AddItem(1|Alpha|Adware)";
    EXPECT_EQ(Handed(), (std::vector<std::wstring>{L"AddItem(2|beta|Spyware)", alpha, alpha, alpha}));
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(Main().Results().Detections().empty());
    EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"0"), std::wstring(L"0")));
    EXPECT_FALSE(Main().btnAllow->Enabled());
    EXPECT_FALSE(Main().btnRemoveAll->Enabled());
    EXPECT_EQ(engine.allowEntries.size(), 4u);
}

// The refusal in the installed language, its caption too.
TEST_F(RemedyTest, ARefusedEntryIsReportedWithThePestNameAndKeptInItsRow) {
    engine.addItemAnswers = {Answer::Yes, Answer::No};
    Select({0});
    answers = {IDYES};
    Main().btnAllow->Click();

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, L"Cannot exclude Alpha");
    EXPECT_EQ(boxes[1].caption, L"Error");
    EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_EQ(Handed().size(), 3u);
    // The kept object stays in its row, so the totals add up to the rows.
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Alpha 1", L"beta 1"}));
    EXPECT_EQ(Locations(), (std::vector<std::wstring>{kB1, kA2}));
    EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"2"), std::wstring(L"2")));
}

// The scan, each removal and each allow go into the history of the program folder as they ended: what was
// found, removed, refused (with the engine's reason) and allowed, and an engine failure as a failure.
TEST_F(RemedyTest, TheScanRemovalsAndAllowsAreInTheHistory) {
    engine.refusalReason = L"in use";
    engine.removeAnswers = {Answer::Yes, Answer::No, Answer::Yes}; // kA3 goes, kA2 is refused, kA1 goes
    Select({0});
    answers = {IDYES};
    Main().btnRemove->Click();
    engine.addItemAnswers = {Answer::Yes, Answer::Fail};
    Main().lvPests->SetSelected(0, true);
    Main().lvPests->SetSelected(1, true);
    answers = {IDYES};
    Main().btnAllow->Click();

    const kvw::HistoryContents history = kvw::ReadHistory(folder.Path());
    ASSERT_EQ(history.records.size(), 3u);
    const kv::HistoryRecord &scan = history.records[0], &removal = history.records[1], &allow = history.records[2];
    EXPECT_EQ(scan.kind, kv::HistoryKind::Quick);
    EXPECT_EQ(scan.outcome, kv::HistoryOutcome::Completed);
    EXPECT_EQ(scan.Count(kv::HistoryRole::Found), 4u);
    EXPECT_EQ(scan.origin, L"Scoutra");
    EXPECT_EQ(removal.kind, kv::HistoryKind::Removal);
    EXPECT_EQ(removal.outcome, kv::HistoryOutcome::Incomplete);
    EXPECT_EQ(removal.Count(kv::HistoryRole::Removed), 2u);
    ASSERT_EQ(removal.objects.size(), 3u);
    EXPECT_EQ(removal.objects[1], (kv::HistoryObject{kv::HistoryRole::NotRemoved, 1, L"Alpha", kA2, L"in use"}));
    EXPECT_EQ(allow.kind, kv::HistoryKind::Allow);
    EXPECT_EQ(allow.outcome, kv::HistoryOutcome::Failed);
    EXPECT_EQ(allow.Count(kv::HistoryRole::Allowed), 1u);
    EXPECT_NE(allow.message.find(L"0x80004005"), std::wstring::npos);
    // Nothing done, nothing recorded.
    answers = {IDNO};
    Main().btnRemoveAll->Click();
    EXPECT_EQ(kvw::ReadHistory(folder.Path()).records.size(), 3u);
}

// An engine call that fails instead of answering ends the action where it is: the row being handled
// keeps its remaining objects, the error is shown, and no window stays disabled.
class EngineFailureTest : public RemedyTest {
protected:
    void FailMidway(std::deque<Answer>& engineAnswers, ui::Button* button) {
        // beta goes; Alpha's last object goes; the next one fails.
        engineAnswers = {Answer::Yes, Answer::Yes, Answer::Fail};
        Select({0, 1});
        answers = {IDYES};
        button->Click();

        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].caption, Main().AppName());
        EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
        EXPECT_NE(boxes[1].text.find(L"0x80004005"), std::wstring::npos) << boxes[1].text;
        EXPECT_EQ(Handed().size(), 3u);
        EXPECT_EQ(Rows(), std::vector<std::wstring>{L"Alpha 2"});
        EXPECT_EQ(Locations(), (std::vector<std::wstring>{kA1, kA2}));
        EXPECT_EQ(Totals(), std::make_pair(std::wstring(L"1"), std::wstring(L"2")));
        EXPECT_FALSE(frmWait()->Visible());
        EXPECT_TRUE(Enabled(Main()));
        EXPECT_TRUE(Main().btnRemoveAll->Enabled());
    }
};

TEST_F(EngineFailureTest, InRemoveAll) {
    FailMidway(engine.removeAnswers, Main().btnRemoveAll);
}

TEST_F(EngineFailureTest, InAllow) {
    FailMidway(engine.addItemAnswers, Main().btnAllow);
}

// The walk's index answers as a search of the whole list does: for records taken out through it in any
// order, and for records changed by something else (a scan that ran meanwhile, a record added or taken out
// behind its back).
TEST(DetectionIndexTest, FindsWhatASearchOfTheListFinds) {
    TDetections detections;
    auto add = [&](std::ptrdiff_t at) {
        auto record = std::make_unique<TPestObj>();
        const std::uint64_t serial = record->Serial;
        detections.insert(detections.begin() + at, std::move(record));
        return serial;
    };
    std::vector<std::uint64_t> serials;
    for (int i = 0; i < 64; ++i)
        serials.push_back(add(i));
    DetectionIndex index(detections);
    auto agrees = [&](const char* when) {
        SCOPED_TRACE(when);
        for (std::uint64_t serial : serials)
            ASSERT_EQ(index.Find(serial), FindDetection(detections, serial)) << serial;
    };

    std::vector<std::uint64_t> order = serials;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (std::size_t i = 0; i < 40; ++i) {
        index.Erase(index.Find(order[i]));
        agrees("taken out through the index");
    }
    ASSERT_EQ(detections.size(), 24u);
    EXPECT_EQ(index.Builds(), 1u) << "a record taken out through the index needs no new index";

    serials.push_back(add(3));
    agrees("one added behind its back");
    detections.erase(detections.begin() + 10);
    agrees("one taken out behind its back");
    index.Erase(index.Find(serials.back()));
    agrees("the added one taken out through it");
    EXPECT_GT(index.Builds(), 1u);

    // A new scan: as many records again, none of them the ones the index was built on.
    const std::size_t left = detections.size();
    const std::vector<std::uint64_t> old(serials.begin(), serials.end());
    detections.clear();
    serials.clear();
    for (std::size_t i = 0; i < left; ++i)
        serials.push_back(add(static_cast<std::ptrdiff_t>(i)));
    for (std::uint64_t serial : old)
        EXPECT_EQ(index.Find(serial), -1);
    agrees("after a new scan");
    index.Erase(index.Find(serials[0]));
    agrees("taken out after a new scan");
}

} // namespace
