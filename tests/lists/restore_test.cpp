// The quarantine sessions window and the session details window over the scripted engine.
#include "tests/support/main_window_fixture.h"

#include "base/win/unique.h"

#include "app/texts.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "remedy/uWait.h"
#include "ui/application.h"

#include <oleauto.h>

#include <string>
#include <thread>
#include <vector>

using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

class RestoreTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        StartShown();
        boxes.clear();
    }
    TfrmRestore& Restore() { return *frmRestore(); }
    TfrmSessInfo& SessInfo() { return *frmSessInfo(); }

    // A session file whose last change is the given local time.
    std::wstring SessionFile(const wchar_t* name, WORD year, WORD month, WORD day, WORD hour, WORD minute,
                             WORD second) {
        const std::wstring path = folder.Path() + name;
        WriteBytes(path, "session");
        SYSTEMTIME st{year, month, 0, day, hour, minute, second, 0};
        FILETIME local{}, utc{};
        SystemTimeToFileTime(&st, &local);
        LocalFileTimeToFileTime(&local, &utc);
        const base::win::UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                                     nullptr, OPEN_EXISTING, 0, nullptr));
        SetFileTime(file.Get(), nullptr, nullptr, &utc);
        return path;
    }
    // Two sessions with files: 1 older, 2 newer.
    void TwoSessions() {
        engine.sessionList = {{1, SessionFile(L"one.ses", 2021, 1, 1, 9, 0, 0)},
                              {2, SessionFile(L"two.ses", 2022, 1, 1, 9, 0, 0)}};
    }
    // Shows the window (not modally, so that the test can act in it).
    void Open() {
        Restore().Hide();
        Restore().Show();
    }
    std::vector<LPARAM> Ids() {
        std::vector<LPARAM> ids;
        for (int row = 0; row < Restore().lvSessions->Count(); ++row)
            ids.push_back(Restore().lvSessions->ItemData(row));
        return ids;
    }
    void SelectSession(LPARAM id) {
        for (int row = 0; row < Restore().lvSessions->Count(); ++row)
            Restore().lvSessions->SetSelected(row, Restore().lvSessions->ItemData(row) == id);
    }
    std::vector<bool> Buttons() {
        return {Restore().btnRestore->Enabled(), Restore().btnDelete->Enabled(),
                Restore().btnDetails->Enabled()};
    }
    static SYSTEMTIME TimeOf(const std::wstring& text) {
        double time = 0;
        EXPECT_TRUE(TfrmRestore::ReadSessionTime(text, time)) << text;
        SYSTEMTIME st{};
        VariantTimeToSystemTime(time, &st);
        return st;
    }
};

} // namespace

TEST_F(RestoreTest, ListsTheSessionsWithAFileOldestFirstAndSortsByHeader) {
    Open();
    EXPECT_EQ(Restore().lvSessions->Count(), 0);
    EXPECT_EQ(Restore().lblItems->Text(), L"0");
    EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false}));

    engine.sessionList = {
        {7, SessionFile(L"a.ses", 2021, 3, 4, 10, 20, 31)},
        {8, folder.Path() + L"gone.ses"},
        {9, SessionFile(L"B.ses", 2020, 1, 2, 0, 0, 0)},
        {10, SessionFile(L"c.ses", 2022, 12, 31, 23, 59, 58)},
        {11, folder.Path()}, // a folder is no session file
    };
    Open();
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{9, 7, 10}));
    EXPECT_EQ(Restore().lblItems->Text(), L"3");
    EXPECT_EQ(Restore().lvSessions->ItemText(1, 1), folder.Path() + L"a.ses");
    // Midnight shows the date alone; other times at the two seconds of a file-system stamp.
    EXPECT_EQ(Restore().lvSessions->ItemText(0, 0).find(L':'), std::wstring::npos);
    const SYSTEMTIME odd = TimeOf(Restore().lvSessions->ItemText(1, 0));
    EXPECT_EQ(std::vector<int>({odd.wYear, odd.wMonth, odd.wDay, odd.wHour, odd.wMinute, odd.wSecond}),
              std::vector<int>({2021, 3, 4, 10, 20, 30}));

    // The first click on the time header puts the newest first; a click on the file header flips the
    // direction again and sorts by name without regard to the case of A-Z.
    Restore().lvSessions->ClickColumn(0);
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{10, 7, 9}));
    Restore().lvSessions->ClickColumn(1);
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{7, 9, 10}));
    Restore().lvSessions->ClickColumn(1);
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{10, 9, 7}));
    // The sort lasts to the next opening.
    Open();
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{10, 9, 7}));
    EXPECT_TRUE(boxes.empty());
}

// A session says what it holds and when its removal happened, as the engine tells; the details still
// open the session's file.
TEST_F(RestoreTest, SessionsShowWhatTheyHoldAndWhenTheyWereMade) {
    SYSTEMTIME removal{2023, 5, 0, 6, 7, 8, 10, 0}, local{};
    double utc = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&removal, &utc));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &removal, &local));
    const std::wstring file = SessionFile(L"named.ses", 2024, 1, 1, 9, 0, 0);
    const std::wstring cookie = L"Cookie \"C:\\users\\u\\AppData\\Local\\Google\\Chrome\\User "
                                L"Data\\Default\\Network\\Cookies\" (.hotjar.com)";
    engine.sessionList = {{5, file, {{301, cookie}}, true, L"3 objects: Foo, bar.com, \u2026", utc}};
    Open();
    ASSERT_EQ(Ids(), (std::vector<LPARAM>{5}));
    EXPECT_EQ(Restore().lvSessions->ItemText(0, 1), L"3 objects: Foo, bar.com, \u2026");
    const SYSTEMTIME shown = TimeOf(Restore().lvSessions->ItemText(0, 0));
    EXPECT_EQ(
        std::vector<int>({shown.wYear, shown.wMonth, shown.wDay, shown.wHour, shown.wMinute, shown.wSecond}),
        std::vector<int>({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond}));
    SelectSession(5);
    engine.calls.clear();
    ClickWhenShown(SessInfo(), SessInfo().btnClose);
    Restore().btnDetails->Click();
    EXPECT_TRUE(engine.Called(L"OpenSession(" + file + L")"));
    ASSERT_EQ(SessInfo().lvObjects->Count(), 1);
    // Its cookie reads by browser, profile and host.
    EXPECT_EQ(SessInfo().lvObjects->ItemText(0, 1), L"Google Chrome (Default): .hotjar.com");
}

// A session is named in the user's words from what it recorded when it was written (a pest's name that
// describes it in the user's words too; the engine's own words only where the engine cannot tell), and says
// whether it can be restored: one that cannot is listed with its time and what it holds, and says why in its
// row, and in the box of a refused restore and of its details.
TEST_F(RestoreTest, SessionsAreNamedInTheUsersWordsAndSayWhyTheyCannotBeRestored) {
    SYSTEMTIME removal{2023, 5, 0, 6, 7, 8, 10, 0};
    double utc = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&removal, &utc));
    const std::wstring restorable = SessionFile(L"ok.ses", 2024, 1, 1, 9, 0, 0),
                       keyless = SessionFile(L"keyless.ses", 2024, 1, 2, 9, 0, 0),
                       older = SessionFile(L"older.ses", 2024, 1, 3, 9, 0, 0);
    engine.sessionList = {
        {1,
         restorable,
         {{1, L"File \"C:\\a.exe\""}},
         true,
         L"4 objects: engine words",
         utc,
         true,
         4,
         {L"Spy \u2605 Toolbar", L"bar.com", L"Hijacked browser setting", L"Fourth"}},
        {2,
         keyless,
         {{1, L"File \"C:\\b.exe\""}},
         false,
         L"1 object: engine words",
         utc + 1.0 / 24,
         true,
         1,
         {L"Spy"},
         kvSessionKeyMissing,
         L"the quarantine's seal key is missing (engine words)"},
        {3, older, {}, true, L"2 objects: an older engine's own words", 0},
    };
    const struct {
        const wchar_t* languageFile;
        std::wstring four, one, restorableText, keyMissingText;
    } cases[] = {
        {L"res.ini", L"4 objects: Spy \u2605 Toolbar, bar.com, Hijacked browser setting, \u2026",
         L"1 object: Spy", L"Can be restored", L"Seal key missing"},
        {L"res.de.ini", L"4 Objekte: Spy \u2605 Toolbar, bar.com, Gekaperte Browsereinstellung, \u2026",
         L"1 Objekt: Spy", L"Wiederherstellbar", L"Schl\u00fcssel fehlt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing_support::Utf8(c.languageFile));
        WriteBytes(folder.Path() + L"res.ini",
                   ReadBytes(testing_support::SourceFolder() + L"res\\" + c.languageFile));
        engine.restoreAnswer = false;
        Open();
        ASSERT_EQ(Ids(), (std::vector<LPARAM>{1, 2, 3}));
        EXPECT_EQ(Restore().lvSessions->ItemText(0, 1), c.four);
        EXPECT_EQ(Restore().lvSessions->ItemText(0, 2), c.restorableText);
        EXPECT_EQ(Restore().lvSessions->ItemText(1, 1), c.one);
        EXPECT_EQ(Restore().lvSessions->ItemText(1, 2), c.keyMissingText);
        EXPECT_FALSE(Restore().lvSessions->ItemText(1, 0).empty()) << "its time";
        EXPECT_EQ(Restore().lvSessions->ItemText(2, 1), L"2 objects: an older engine's own words");
        EXPECT_EQ(Restore().lvSessions->ItemText(2, 2), L"");

        // A refused restore of it says why, in the user's words; so do its details.
        SelectSession(2);
        boxes.clear();
        answers = {IDYES};
        Restore().btnRestore->Click();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text,
                  L"Cannot restore this session\r\n\r\n" + ReadResString("SessionKeyMissingWhy"));
        SelectSession(2);
        boxes.clear();
        Restore().btnDetails->Click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, ReadResString("CannotInitializeTheQuarantine") + L"\r\n\r\n" +
                                     ReadResString("SessionKeyMissingWhy"));
        // A restorable session refused for another reason gets no such sentence.
        SelectSession(1);
        boxes.clear();
        answers = {IDYES};
        Restore().btnRestore->Click();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, L"Cannot restore this session");
    }
    // Sorted by their state, as by any column of words: descending, then ascending.
    Restore().lvSessions->ClickColumn(2);
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{1, 2, 3}));
    Restore().lvSessions->ClickColumn(2);
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{3, 2, 1}));
}

TEST_F(RestoreTest, RestoreAndDeleteAskFirstAndRebuildTheListWhateverTheOutcome) {
    struct Case {
        bool restore;
        int answer;
        bool engineAnswer;
        std::vector<LPARAM> rowsAfter;
    };
    const Case cases[] = {
        {true, IDNO, true, {1, 2}},  {true, IDYES, true, {1}},  {true, IDYES, false, {1, 2}},
        {false, IDNO, true, {1, 2}}, {false, IDYES, true, {1}}, {false, IDYES, false, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.restore ? "restore " : "delete ") + (c.answer == IDYES ? "yes " : "no ") +
                     (c.engineAnswer ? "done" : "refused"));
        TwoSessions();
        engine.sessionList[1].items = {
            {5, L"File \"C:\\a.exe\""}, {5, L"File \"C:\\b.exe\""}, {6, L"File \"C:\\c.exe\""}};
        engine.restoreAnswer = engine.deleteAnswer = c.engineAnswer;
        Open();
        SelectSession(2);
        ASSERT_EQ(Buttons(), (std::vector<bool>{true, true, true}));
        engine.calls.clear();
        boxes.clear();
        answers = {c.answer};
        (c.restore ? Restore().btnRestore : Restore().btnDelete)->Click();

        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].text, ReadResString(c.restore ? "AreYouSureQuarRestore" : "AreYouSureQuarDelete"));
        EXPECT_EQ(boxes[0].caption, Main().AppName());
        // Both questions exactly as every state-changing action asks: warning icon, Yes and No.
        EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONWARNING | MB_YESNO));
        EXPECT_EQ(Ids(), c.rowsAfter);
        EXPECT_EQ(Restore().lblItems->Text(), std::to_wstring(c.rowsAfter.size()));
        const std::wstring call = c.restore ? L"RestoreSession(2)" : L"DeleteSession(2)";
        if (c.answer == IDNO) {
            EXPECT_FALSE(engine.Called(call));
            EXPECT_EQ(boxes.size(), 1u);
            EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, true})); // the selection stays
            continue;
        }
        EXPECT_EQ(engine.CountOf(call), 1);
        EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false}));
        // What a restore did is said in the window once it is over; a delete says nothing there.
        EXPECT_EQ(Restore().lblOutcome->Text(),
                  !c.restore ? L""
                  : c.engineAnswer
                      ? L"3 objects put back in their places."
                      : L"0 objects put back, 3 left in the quarantine: the object is in use (scripted)");
        if (c.engineAnswer) {
            EXPECT_EQ(boxes.size(), 1u);
        } else {
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text,
                      c.restore ? L"Cannot restore this session" : L"Cannot delete this session");
            EXPECT_EQ(boxes[1].flags & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
            EXPECT_EQ(boxes[1].caption, L"Error");
            // The trace log keeps the engine's reason.
            const std::string line = std::string(c.restore ? "Cannot restore" : "Cannot delete") +
                                     " this session: the object is in use (scripted)\r\n";
            EXPECT_NE(ReadBytes(folder.Path() + L"trace.log").find(line), std::string::npos);
        }
    }
}

// A restore that puts back part of a session says how much, and what it left and why.
TEST_F(RestoreTest, APartialRestoreSaysWhatItPutBackAndWhatItLeft) {
    TwoSessions();
    engine.sessionList[1].items = {
        {5, L"File \"C:\\a.exe\""}, {5, L"File \"C:\\b.exe\""}, {6, L"File \"C:\\c.exe\""}};
    engine.restoreAnswer = false;
    engine.steps[L"RestoreSession"] = [&] { engine.sessionList[1].items.resize(1); };
    Open();
    SelectSession(2);
    answers = {IDYES};
    Restore().btnRestore->Click();
    EXPECT_EQ(Restore().lblOutcome->Text(),
              L"2 objects put back, 1 left in the quarantine: the object is in use (scripted)");
}

TEST_F(RestoreTest, MissingFilesStopARestoreButNotADelete) {
    TwoSessions();
    Open();
    SelectSession(1);
    DeleteFileW((folder.Path() + L"kvinfo.dat").c_str());
    answers = {IDYES};
    Restore().btnRestore->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_SYSTEMMODAL | MB_ICONERROR));
    EXPECT_FALSE(engine.Called(L"RestoreSession(1)"));

    answers = {IDYES};
    Restore().btnDelete->Click();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(engine.CountOf(L"DeleteSession(1)"), 1);
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{2}));
}

// A session restored or deleted elsewhere (KVClean, another window) while the list shows it: whatever
// the user does with it is answered with that, and the list shows what the quarantine holds now.
TEST_F(RestoreTest, ASessionGoneElsewhereIsSaidToBeGoneAndTheListIsRebuilt) {
    struct Case {
        const char* action;
        ui::Button* TfrmRestore::*button;
        std::deque<int> answers; // the question of Restore and Delete
    } cases[] = {
        {"Restore", &TfrmRestore::btnRestore, {IDYES}},
        {"Delete", &TfrmRestore::btnDelete, {IDYES}},
        {"View Details", &TfrmRestore::btnDetails, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        TwoSessions();
        Open();
        SelectSession(1);
        engine.sessionList.erase(engine.sessionList.begin());
        boxes.clear();
        engine.calls.clear();
        answers = c.answers;
        (Restore().*c.button)->Click();
        ASSERT_EQ(boxes.size(), c.answers.size() + 1);
        EXPECT_EQ(boxes.back().text, ReadResString("SessionGone"));
        EXPECT_EQ(boxes.back().owner, Restore().Handle());
        EXPECT_FALSE(engine.Called(L"RestoreSession(1)"));
        EXPECT_FALSE(engine.Called(L"DeleteSession(1)"));
        EXPECT_EQ(engine.CountOf(L"OpenSession(" + folder.Path() + L"one.ses)"), 0);
        EXPECT_EQ(Ids(), (std::vector<LPARAM>{2}));
        EXPECT_EQ(Restore().lblItems->Text(), L"1");
        EXPECT_FALSE(SessInfo().Visible());
    }
}

TEST_F(RestoreTest, AFailingSessionWalkShowsWhatItGaveAndTheError) {
    TwoSessions();
    engine.sessionFailsAt = 1;
    Open();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].flags & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{1}));
    EXPECT_EQ(Restore().lblItems->Text(), L"1");
}

TEST_F(RestoreTest, SessionDetailsListTheObjectsAndDescribeTheSelectedOne) {
    engine.pests[1].description = L"Shows ads. Read http://info.example/alpha first";
    engine.pests[2].description = L"Collects data, see HTTP://INFO.EXAMPLE/BETA";
    const std::wstring file = SessionFile(L"s.ses", 2021, 5, 5, 12, 0, 0);
    engine.sessionList = {{4,
                           file,
                           {{1, L"File \"C:\\x\\a.exe\""},
                            {99, L"RegKey \"HKEY_CURRENT_USER\\Software\\Unknown\""},
                            {2, L"no quotes here"},
                            {2, L"  Folder \"  C:\\dir  \" trailing"}}}};
    Open();
    SelectSession(4);
    ClickWhenShown(SessInfo(), SessInfo().btnClose);
    Restore().btnDetails->Click();
    EXPECT_EQ(engine.CountOf(L"OpenSession(" + file + L")"), 1);
    EXPECT_FALSE(SessInfo().Visible());

    TfrmSessInfo& s = SessInfo();
    const std::vector<std::vector<std::wstring>> expected = {
        {L"File", L"C:\\x\\a.exe"},
        {L"RegKey", L"HKEY_CURRENT_USER\\Software\\Unknown"},
        {L"", L""},
        {L"Folder", L"C:\\dir"},
    };
    std::vector<std::vector<std::wstring>> rows;
    for (int row = 0; row < s.lvObjects->Count(); ++row)
        rows.push_back({s.lvObjects->ItemText(row, 0), s.lvObjects->ItemText(row, 1)});
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(s.lblCount->Text(), L"4");
    // The first object is selected and described; its description's address shows as the link alone.
    EXPECT_EQ(s.lvObjects->SelectedIndex(), 0);
    EXPECT_EQ(s.lblName->Text(), L"Alpha");
    EXPECT_EQ(s.lblCategory->Text(), L"Adware");
    EXPECT_TRUE(s.lblDescLink->Visible());
    EXPECT_FALSE(s.lblDescText->Visible());
    EXPECT_EQ(s.lblDescLink->Text(), L"http://info.example/alpha first");

    // An address in capitals is no link; a pest the database does not know reads "not available".
    s.lvObjects->SetSelected(2, true);
    EXPECT_EQ(s.lblName->Text(), L"beta");
    EXPECT_TRUE(s.lblDescText->Visible());
    EXPECT_FALSE(s.lblDescLink->Visible());
    EXPECT_EQ(s.lblDescText->Text(), L"Collects data, see HTTP://INFO.EXAMPLE/BETA");
    s.lvObjects->SetSelected(1, true);
    const std::wstring na = ReadResString("NA");
    EXPECT_EQ(std::vector<std::wstring>({s.lblName->Text(), s.lblCategory->Text(), s.lblDescText->Text()}),
              std::vector<std::wstring>({na, na, na}));
    EXPECT_FALSE(s.lblDescLink->Visible());

    // A double click on the session row opens it again, afresh and in the engine's order.
    s.lvObjects->ClickColumn(1);
    ClickWhenShown(SessInfo(), SessInfo().btnClose);
    Restore().lvSessions->DoubleClick();
    EXPECT_EQ(engine.CountOf(L"OpenSession(" + file + L")"), 2);
    EXPECT_EQ(s.lvObjects->ItemText(0, 1), L"C:\\x\\a.exe");
    EXPECT_TRUE(boxes.empty());
}

// A pest the definitions no longer know (an update took it away) is named as the session recorded it when
// it was written; what only the definitions tell stays "not available".
TEST_F(RestoreTest, SessionDetailsNameAPestTheDefinitionsNoLongerKnowAsRecorded) {
    scripted::QuarantineSession session{6,
                                        SessionFile(L"r.ses", 2021, 5, 5, 12, 0, 0),
                                        {{99, L"RegKey \"HKEY_CURRENT_USER\\Software\\Gone\""}}};
    session.contents = true;
    session.objects = 1;
    session.pests = {L"Gone Toolbar"};
    session.recorded = {{99, L"Gone Toolbar"}};
    engine.sessionList = {session};
    Open();
    SelectSession(6);
    ClickWhenShown(SessInfo(), SessInfo().btnClose);
    Restore().btnDetails->Click();
    ASSERT_EQ(SessInfo().lvObjects->Count(), 1);
    EXPECT_EQ(SessInfo().lblName->Text(), L"Gone Toolbar");
    EXPECT_EQ(SessInfo().lblCategory->Text(), ReadResString("NA"));
    EXPECT_EQ(SessInfo().lblDescText->Text(), ReadResString("NA"));
}

TEST_F(RestoreTest, ASessionTheEngineCannotReadIsReportedAndNotShown) {
    const std::wstring file = SessionFile(L"bad.ses", 2021, 5, 5, 12, 0, 0);
    engine.sessionList = {{5, file, {{1, L"File \"C:\\a.exe\""}}, false}};
    Open();
    SelectSession(5);
    SessInfo().SetModalResult(12345); // showing the window modally would reset it
    ClickWhenShown(SessInfo(), SessInfo().btnClose);
    Restore().btnDetails->Click();
    EXPECT_EQ(SessInfo().GetModalResult(), 12345);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, ReadResString("CannotInitializeTheQuarantine"));
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR));
    ui::Application::Instance().ProcessMessages();
    EXPECT_FALSE(SessInfo().Visible());
}

// After a delete the pressed button is disabled: the keyboard goes to the list, its mark on the session
// that took the deleted one's place (the last when the last went), nothing selected; an emptied list keeps
// the keyboard itself.
TEST_F(RestoreTest, AfterADeleteTheKeyboardIsOnTheNextSession) {
    engine.sessionList = {{1, SessionFile(L"one.ses", 2021, 1, 1, 9, 0, 0)},
                          {2, SessionFile(L"two.ses", 2022, 1, 1, 9, 0, 0)},
                          {3, SessionFile(L"three.ses", 2023, 1, 1, 9, 0, 0)}};
    Open();
    struct Step {
        LPARAM deleted;
        std::vector<LPARAM> left;
        int focusedRow; // -1: none
    } steps[] = {{2, {1, 3}, 1}, {3, {1}, 0}, {1, {}, -1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.deleted);
        SelectSession(step.deleted);
        Restore().btnDelete->SetFocus();
        ASSERT_EQ(GetFocus(), Restore().btnDelete->Handle());
        answers = {IDYES};
        Restore().btnDelete->Click();
        ASSERT_EQ(Ids(), step.left);
        EXPECT_EQ(GetFocus(), Restore().lvSessions->Handle());
        EXPECT_EQ(Restore().lvSessions->FocusedIndex(), step.focusedRow);
        EXPECT_EQ(Restore().lvSessions->SelectedCount(), 0);
        EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false}));
    }
}

// A restore runs away from the window's thread: the quarantine window answers its messages while the
// engine restores, the please-wait window names the session with the objects restored so far as the
// engine posts them (or, from an engine that cannot tell, the seconds taken), and the outcome is that of
// any restore.
TEST_F(RestoreTest, TheWindowAnswersAndCountsWhileASessionIsRestored) {
    struct Case {
        bool engineAnswer;
        bool counts; // the quarantine answers IRestoreProgress
        std::wstring description;
    };
    const std::wstring words = L"2 objects: Alpha, beta",
                       wide = L"2 objects: Alpha Tracking Cookie of analytics.example.com, Beta Tracking "
                              L"Cookie of ads.example.net";
    // The engine without a count comes after one with: a restore never shows an earlier one's count.
    for (const Case& c : {Case{true, true, words}, Case{false, true, words}, Case{true, true, wide},
                          Case{true, false, words}}) {
        SCOPED_TRACE(std::string(c.engineAnswer ? "restored" : "refused") + (c.counts ? ", counted" : "") +
                     (c.description == wide ? ", wider than the window" : ""));
        TwoSessions();
        engine.sessionList[1].description = c.description;
        engine.restoreAnswer = c.engineAnswer;
        engine.restoreProgress = c.counts;
        engine.progressWindow = nullptr;
        Open();
        SelectSession(2);
        // The engine's restore holds on until the window has answered a message sent meanwhile and shown
        // what it was told (at most 10 s).
        const HWND window = Restore().Handle(), wait = Restore().FWait->Handle();
        const base::win::UniqueHandle restoring(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
            answered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        bool answeredDuringRestore = false;
        std::wstring shown;
        const auto labels = [wait] {
            std::wstring texts;
            wchar_t text[256] = {};
            for (HWND child = GetWindow(wait, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                InternalGetWindowText(child, text, 256);
                texts += std::wstring(text) + L"|";
            }
            return texts;
        };
        std::thread probe([&] {
            if (WaitForSingleObject(restoring.Get(), 10000) != WAIT_OBJECT_0) return;
            DWORD_PTR result = 0;
            answeredDuringRestore =
                SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0 &&
                WaitForSingleObject(answered.Get(), 0) == WAIT_TIMEOUT; // not answered only after the restore
            // The count is posted: it shows once the window's thread has taken it.
            const ULONGLONG deadline = GetTickCount64() + 10000;
            shown = labels();
            while (c.counts && shown.ends_with(L" s)|") && GetTickCount64() < deadline) {
                Sleep(10);
                shown = labels();
            }
            SetEvent(answered.Get());
        });
        engine.steps[L"RestoreSession"] = [&] {
            if (c.counts) engine.RestoreProgress(1, 2);
            SetEvent(restoring.Get());
            WaitForSingleObject(answered.Get(), 10000);
        };
        engine.calls.clear();
        boxes.clear();
        answers = {IDYES};
        Restore().btnRestore->Click();
        SetEvent(restoring.Get());
        probe.join();
        engine.steps.erase(L"RestoreSession");

        EXPECT_TRUE(answeredDuringRestore);
        EXPECT_EQ(engine.Called(L"SetProgressWindow"), c.counts);
        // "Restoring:", the session's row text and how far the restore has come.
        if (c.description == wide) {
            // The words cut short, the count whole.
            EXPECT_EQ(shown.rfind(ReadResString("Restoring_") + L"|2 objects: Alpha Tracking", 0), 0u)
                << shown;
            EXPECT_TRUE(shown.ends_with(L"\u2026 (1 of 2)|")) << shown;
        } else if (c.counts) {
            EXPECT_EQ(shown, ReadResString("Restoring_") + L"|2 objects: Alpha, beta (1 of 2)|");
        } else {
            EXPECT_EQ(shown.rfind(ReadResString("Restoring_") + L"|2 objects: Alpha, beta (", 0), 0u)
                << shown;
            EXPECT_EQ(shown.substr(shown.size() - 4), L" s)|") << shown;
        }
        EXPECT_FALSE(Restore().FWait->Visible());
        EXPECT_TRUE(IsWindowEnabled(window));
        EXPECT_EQ(engine.CountOf(L"RestoreSession(2)"), 1);
        EXPECT_EQ(Ids(), (c.engineAnswer ? std::vector<LPARAM>{1} : std::vector<LPARAM>{1, 2}));
        ASSERT_EQ(boxes.size(), c.engineAnswer ? 1u : 2u);
        if (!c.engineAnswer) {
            EXPECT_EQ(boxes[1].text, L"Cannot restore this session");
        }
    }
}

// A restore that ends with a failing status, or whose quarantine cannot start on its thread, is told with
// its reason; nothing is counted as restored and the list shows what the engine holds.
TEST_F(RestoreTest, ARestoreThatCannotRunIsReportedWithItsReason) {
    TwoSessions();
    Open();
    SelectSession(2);
    Main().Engine().NewQuarantine = []() -> std::unique_ptr<TCQuarantine> {
        throw kvclient::EngineError(E_FAIL, L"the quarantine is damaged (scripted)");
    };
    answers = {IDYES};
    Restore().btnRestore->Click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].text.find(L"the quarantine is damaged (scripted)"), std::wstring::npos);
    EXPECT_FALSE(engine.Called(L"RestoreSession(2)"));
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{1, 2}));
    EXPECT_FALSE(Restore().FWait->Visible());
}

// While the window is shown it follows the quarantine folder as KVClean changes it: a session restored or
// deleted there goes, one added appears, in the user's sort, and the selected session stays selected; when
// it is the one that went, nothing is. A folder made after the window opened is followed from then on.
TEST_F(RestoreTest, TheListFollowsTheQuarantineFolderKeepingSelectionAndSort) {
    const std::wstring quarantine = folder.Path() + L"Quarantine\\";
    // The list as it stands once the window has taken what it was told (at most 10 s).
    const auto idsWhenSettled = [&](const std::vector<LPARAM>& expected) {
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (Ids() != expected && GetTickCount64() < deadline) {
            ui::Application::Instance().ProcessMessages();
            Sleep(10);
        }
        return Ids();
    };
    // Newest first, the middle one selected.
    Open();
    Restore().lvSessions->ClickColumn(0);
    for (const bool folderFirst : {true, false}) {
        SCOPED_TRACE(folderFirst ? "the folder is there" : "the folder is made later");
        RemoveDirectoryW(quarantine.c_str());
        engine.sessionList.clear();
        if (folderFirst) {
            ASSERT_TRUE(CreateDirectoryW(quarantine.c_str(), nullptr));
            engine.sessionList = {{1, SessionFile(L"Quarantine\\one.ses", 2021, 1, 1, 9, 0, 0)},
                                  {2, SessionFile(L"Quarantine\\two.ses", 2022, 1, 1, 9, 0, 0)},
                                  {3, SessionFile(L"Quarantine\\three.ses", 2023, 1, 1, 9, 0, 0)}};
        }
        Open();
        if (!folderFirst) {
            ASSERT_EQ(Ids(), std::vector<LPARAM>{});
            ASSERT_TRUE(CreateDirectoryW(quarantine.c_str(), nullptr));
            engine.sessionList = {{1, SessionFile(L"Quarantine\\one.ses", 2021, 1, 1, 9, 0, 0)},
                                  {2, SessionFile(L"Quarantine\\two.ses", 2022, 1, 1, 9, 0, 0)},
                                  {3, SessionFile(L"Quarantine\\three.ses", 2023, 1, 1, 9, 0, 0)}};
            ASSERT_EQ(idsWhenSettled({3, 2, 1}), (std::vector<LPARAM>{3, 2, 1}));
        }
        ASSERT_EQ(Ids(), (std::vector<LPARAM>{3, 2, 1}));
        SelectSession(2);

        // KVClean restores the newest and adds a newer one, which goes first.
        engine.sessionList.erase(engine.sessionList.begin() + 2);
        engine.sessionList.push_back({4, SessionFile(L"Quarantine\\four.ses", 2024, 1, 1, 9, 0, 0)});
        ASSERT_TRUE(DeleteFileW((quarantine + L"three.ses").c_str()));
        EXPECT_EQ(idsWhenSettled({4, 2, 1}), (std::vector<LPARAM>{4, 2, 1}));
        EXPECT_EQ(Restore().lblItems->Text(), L"3");
        EXPECT_EQ(Restore().lvSessions->SelectedIndex(), 1);
        EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, true}));

        // KVClean deletes the selected one.
        engine.sessionList.erase(engine.sessionList.begin() + 1);
        ASSERT_TRUE(DeleteFileW((quarantine + L"two.ses").c_str()));
        EXPECT_EQ(idsWhenSettled({4, 1}), (std::vector<LPARAM>{4, 1}));
        EXPECT_EQ(Restore().lblItems->Text(), L"2");
        EXPECT_EQ(Restore().lvSessions->SelectedCount(), 0);
        EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false}));
        EXPECT_TRUE(boxes.empty());

        Restore().Hide();
        for (const wchar_t* name : {L"one.ses", L"four.ses"})
            DeleteFileW((quarantine + name).c_str());
    }
}

// A change of the folder while the window's own restore runs waits for it: the refusal is told of the
// session restored, not of the one a reload put in its row, and the list follows the change afterwards.
TEST_F(RestoreTest, AChangeDuringTheWindowsOwnRestoreWaitsForIt) {
    const std::wstring quarantine = folder.Path() + L"Quarantine\\";
    ASSERT_TRUE(CreateDirectoryW(quarantine.c_str(), nullptr));
    scripted::QuarantineSession keyless{3, SessionFile(L"Quarantine\\three.ses", 2023, 1, 1, 9, 0, 0)};
    keyless.contents = true;
    keyless.objects = 1;
    keyless.pests = {L"Spy"};
    keyless.state = kvSessionKeyMissing;
    engine.sessionList = {{1, SessionFile(L"Quarantine\\one.ses", 2021, 1, 1, 9, 0, 0)},
                          {2, SessionFile(L"Quarantine\\two.ses", 2022, 1, 1, 9, 0, 0)},
                          keyless};
    engine.restoreAnswer = false;
    // KVClean deletes the oldest session while the engine restores, and the window has time to hear of it.
    engine.steps[L"RestoreSession"] = [&] {
        DeleteFileW((quarantine + L"one.ses").c_str());
        Sleep(1000);
    };
    Open();
    ASSERT_EQ(Ids(), (std::vector<LPARAM>{1, 2, 3}));
    SelectSession(2);
    answers = {IDYES};
    Restore().btnRestore->Click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, L"Cannot restore this session");
    engine.steps.erase(L"RestoreSession");
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (Ids().size() != 2 && GetTickCount64() < deadline) {
        ui::Application::Instance().ProcessMessages();
        Sleep(10);
    }
    EXPECT_EQ(Ids(), (std::vector<LPARAM>{2, 3}));
}
