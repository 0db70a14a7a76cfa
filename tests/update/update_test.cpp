// Definition updates of the main window over the scripted engine's updater: the check, the question,
// the free-space check, the download window with its progress and Abort, the outcome and its record.
#include "tests/support/main_window_fixture.h"

#include "app/program.h"
#include "app/settings.h"
#include "app/texts.h"
#include "ui/application.h"
#include "update/uApply.h"
#include "update/uChecking.h"
#include "update/uDownload.h"
#include "update/update_progress.h"

#include <algorithm>
#include <functional>

using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::SourceFolder;
using testing_support::WriteBytes;

namespace {
using Files = std::vector<std::pair<std::wstring, LONG>>;
// The sizes add up to 1024 + 512 = 1536, the total passed to UpdateBegin below.
const Files kTwoFiles = {{L"kvfile.dat", 1024}, {L"kvinfo.dat", 512}};
// These are the definition files a first update sets aside under an "_" prefix and puts back
// afterwards.
const wchar_t* const kDefinitions[] = {L"kvfile.dat", L"kvinfo.dat", L"kvloc.dat"};

class UpdateTest : public MainWindowTest {
protected:
    // The main window is started and shown before each test. ForgetStartUp runs before any check,
    // so Trace and the engine's calls start after start-up.
    void SetUp() override {
        MainWindowTest::SetUp();
        StartShown();
        ForgetStartUp();
    }

    // Runs the check as the posted message does, inside the dispatch boundary (an error that leaves it
    // goes to the general error display).
    void Check() {
        PostMessageW(Main().Handle(), WM_CHECKUPDATES, 0, 0);
        ui::Application::Instance().ProcessMessages();
    }
    void TearDown() override {
        // Stops any answer timer that is still pending, so it cannot click into the next test's
        // dialog.
        KillTimer(Main().Handle(), kAnswerTimer);
        MainWindowTest::TearDown();
    }
    // Removing cfg.ini leaves no LastUpdated record, so the next check runs as a first update.
    void FirstUpdate() { DeleteFileW(CfgIniPath().c_str()); }
    // Answers the apply question, once it is up, with this button (nullptr: its title-bar close).
    void AnswerApply(ui::Button* button) {
        // The answer is kept in a static because the timer callback is a plain function. The 10 ms
        // timer on the main window keeps firing inside the check's nested loops until the question
        // is up.
        answer = button;
        SetTimer(Main().Handle(), kAnswerTimer, 10, AnswerWhenAsked);
    }
    // This id differs from the 0x7A02 timer used in one test, so the two never cancel each other.
    static constexpr UINT_PTR kAnswerTimer = 0x7A01;
    static inline ui::Button* answer = nullptr;
    static void CALLBACK AnswerWhenAsked(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        // Does nothing until the apply window is modal. The timer is killed before the answer, so
        // the nested loop the click may start cannot answer a second time. With nullptr, Close
        // acts like the title-bar close.
        if (!fApply()->IsModal()) return;
        KillTimer(hwnd, id);
        if (answer)
            answer->Click();
        else
            fApply()->Close();
    }

    // The messages of the trace lines written since the set-up.
    std::vector<std::string> Trace() {
        std::vector<std::string> messages;
        const std::string text = TraceText();
        // Unlike a plain CRLF split, a final line without CRLF is still kept. Only the first ": "
        // is cut, so "t: DownloadProgress 1: kvfile.dat" keeps "DownloadProgress 1: kvfile.dat".
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const size_t colon = line.find(": ");
            messages.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
            start = end + 2;
        }
        return messages;
    }
    // The outcome lines: the trace without the per-file lines of the download.
    std::vector<std::string> Outcome() {
        // Drops the per-file lines, keeping only the lines that describe how the update ended.
        std::vector<std::string> lines;
        for (const auto& line : Trace())
            if (line.rfind("DownloadProgress", 0) != 0 && line.rfind("Begin downloading", 0) != 0 &&
                line.rfind("End downloading", 0) != 0)
                lines.push_back(line);
        return lines;
    }
    bool DefinitionsInPlace() {
        // A file counts as in place when it exists under its own name and no "_" copy remains.
        // BackedUp checks the exact opposite for every file.
        for (const wchar_t* name : kDefinitions)
            if (!Exists(folder.Path() + name) || Exists(folder.Path() + L"_" + name)) return false;
        return true;
    }
    bool DefinitionsBackedUp() {
        for (const wchar_t* name : kDefinitions)
            if (Exists(folder.Path() + name) || !Exists(folder.Path() + L"_" + name)) return false;
        return true;
    }
    // Nothing of an update is left behind: no checking or download window, no hourglass, no flag.
    void ExpectNothingLeft() {
        EXPECT_FALSE(fChecking()->Visible());
        EXPECT_EQ(Main().Updates().DownloadWindow(), nullptr);
        EXPECT_FALSE(Main().Updates().Updating());
        EXPECT_FALSE(Main().Updates().CheckInProgress());
        // The hourglass must not stay set after an update, whatever its outcome.
        EXPECT_NE(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
    }
};
} // namespace

TEST(DownloadPercentTest, WorkedExampleRoundingAndDegenerateCounts) {
    // The percent is (done + received/size) / files × 100, rounded half to even. For example, (1 +
    // 512/1024) / 4 = 37.5 gives 38, and (0 + 1/2) / 20 = 2.5 gives 2. A size of 0 counts as 0
    // received, and 0 files gives 0.
    struct Case {
        LONG received, size;
        int done, files, percent;
    } progress[] = {
        {512, 1024, 1, 4, 38},  // 37.5: half to even
        {1024, 1024, 1, 3, 67}, // a progress event at the end of the second of three files
        {0, 1024, 0, 1, 0},     // first event of the first file
        {1, 2, 0, 20, 2},       // 2.5: half to even, downwards
        {3, 4, 0, 40, 2},       // 1.875
        {0, 0, 1, 4, 25},       // a file of size 0 counts as not begun
        {100, 0, 2, 4, 50},     {512, 1024, 0, 0, 0}, // no files counted
    };
    for (const auto& c : progress)
        EXPECT_EQ(DownloadPercent(c.received, c.size, c.done, c.files), c.percent)
            << c.received << "/" << c.size << " after " << c.done << " of " << c.files;
    // The finished percent is done / files × 100, truncated and not capped. For example, 2 of 3
    // gives 66 and 5 of 4 gives 125. With 0 files it gives 100 when something is done, and 0
    // otherwise.
    struct Finished {
        int done, files, percent;
    } finished[] = {{3, 4, 75}, {2, 3, 66}, {5, 4, 125}, {1, 0, 100}, {0, 0, 0}};
    for (const auto& c : finished)
        EXPECT_EQ(FinishedPercent(c.done, c.files), c.percent) << c.done << " of " << c.files;
}

TEST_F(UpdateTest, NoUpdateShowsItsNoteForASecondAndPutsAFirstUpdatesBackupsBack) {
    // These are statics because the capture-free timer lambda below must convert to a plain timer
    // callback.
    static bool noteShown;
    for (bool first : {false, true}) {
        SCOPED_TRACE(first ? "first update" : "update on record");
        if (first) FirstUpdate();
        // A first update asks with 0 and an update on record with -1. Neither leads to a download.
        engine.updateCount = first ? 0 : -1;
        bool backedUp = false, checkingShown = false;
        // Runs when the engine is asked to check. At that point the checking window shows its
        // checking text, and for a first update the definitions are set aside.
        engine.steps[L"CheckForUpdates"] = [&] {
            backedUp = DefinitionsBackedUp();
            checkingShown = fChecking()->Visible() && fChecking()->lblChecking->Visible();
        };
        // Looks at the checking window from inside the check, while it waits with its note.
        noteShown = false;
        // Samples the checking window every 20 ms while the note is held. It must once show the
        // no-updates note alone.
        SetTimer(Main().Handle(), 0x7A02, 20, [](HWND, UINT, UINT_PTR, DWORD) {
            TfChecking* checking = fChecking();
            noteShown = noteShown || (checking->Visible() && checking->lblNoUpdates->Visible() &&
                                      !checking->lblChecking->Visible());
        });
        const DWORD start = GetTickCount();
        Check();
        KillTimer(Main().Handle(), 0x7A02);
        // The note stays up for at least 1000 ms before the check returns.
        EXPECT_GE(GetTickCount() - start, 1000u);
        EXPECT_TRUE(noteShown);
        EXPECT_TRUE(checkingShown);
        EXPECT_EQ(backedUp, first) << "the definition files are set aside for a first update's check";
        EXPECT_FALSE(fChecking()->Visible());
        EXPECT_TRUE(DefinitionsInPlace());
        EXPECT_FALSE(engine.Called(L"DownloadUpdates"));
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(TraceText().empty()) << "the check writes no trace line";
        ExpectNothingLeft();
    }
}

TEST_F(UpdateTest, DeferOrClosingTheQuestionChangesNothing) {
    // engine.calls is not cleared between the two rounds, so a count of 2 in the closed round
    // means one check per round.
    engine.updateCount = 2;
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "Defer");
        // Both answers leave the last-update time, the definitions, the trace and the boxes as
        // they were.
        AnswerApply(close ? nullptr : fApply()->btnDefer);
        const std::wstring before = Cfg(L"LastUpdated", L"Time");
        Check();
        EXPECT_EQ(engine.CountOf(L"CheckForUpdates"), close ? 2 : 1);
        EXPECT_FALSE(engine.Called(L"DownloadUpdates"));
        EXPECT_FALSE(fApply()->Visible());
        EXPECT_TRUE(DefinitionsInPlace());
        EXPECT_EQ(Cfg(L"LastUpdated", L"Time"), before);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(TraceText().empty());
        ExpectNothingLeft();
    }
}

TEST_F(UpdateTest, AFirstUpdateIsNotAskedAndPutsTheDefinitionFilesBack) {
    FirstUpdate();
    engine.updateCount = 2;
    bool backedUp = false, noteShown = false;
    // Records, during the download itself, that the definitions are set aside and the first-update
    // note shows.
    engine.download = [&] {
        backedUp = DefinitionsBackedUp();
        noteShown =
            Main().Updates().DownloadWindow() && Main().Updates().DownloadWindow()->lblFirstUpdate->Visible();
        return engine.DownloadFiles(kTwoFiles);
    };
    // Should the question come anyway, Defer answers it and the download never happens.
    AnswerApply(fApply()->btnDefer);
    Check();
    // A first update never asks, so the answer timer is still pending and is stopped here.
    KillTimer(Main().Handle(), kAnswerTimer);
    EXPECT_TRUE(engine.Called(L"DownloadUpdates"));
    EXPECT_TRUE(backedUp) << "the engine checks and downloads without the definition files";
    EXPECT_TRUE(noteShown);
    EXPECT_TRUE(DefinitionsInPlace());
    // A successful first update leaves a record, so the program no longer counts as never updated.
    EXPECT_FALSE(IsNeverUpdated());
    EXPECT_TRUE(boxes.empty());
    ExpectNothingLeft();
}

TEST_F(UpdateTest, TooLittleFreeSpaceStopsBeforeTheDownload) {
    struct Case {
        std::optional<ULONGLONG> free;
        bool proceeds;
    } cases[] = {{50'000'000, true}, {49'999'999, false}, {std::nullopt, false}};
    engine.updateCount = 1;
    engine.download = [&] { return engine.DownloadFiles({{L"kvloc.dat", 10}}); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free ? std::to_string(*c.free) : "query fails");
        TestMain::freeBytes = c.free;
        // Calls, boxes and the trace log are reset each round, so each case stands alone.
        engine.calls.clear();
        boxes.clear();
        WriteBytes(folder.Path() + L"trace.log", "");
        AnswerApply(fApply()->btnApply);
        Check();
        EXPECT_EQ(engine.Called(L"DownloadUpdates"), c.proceeds);
        if (c.proceeds) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            // A stop shows one error box with the InsufficientSpace text and writes no trace line.
            EXPECT_EQ(boxes[0].text, ReadResString("InsufficientSpace"));
            EXPECT_EQ(boxes[0].caption, Main().AppName());
            EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
            EXPECT_TRUE(TraceText().empty());
        }
        ExpectNothingLeft();
    }
}

TEST_F(UpdateTest, OutcomesOfTheDownloadAndApply) {
    enum class Abort { None, Button, TitleBarClose, MainWindowClose, Escape };
    struct Case {
        const char* name;
        LONG applied; // -1: as many as counted
        std::function<LONG(scripted::Engine&, TfrmMain&)> download;
        bool applyCalled;
        std::vector<std::string> outcome;
        bool errorBox, recorded;
    };
    // The last outcome line of the failure cases holds the scripted updater's error description
    // after "Error update: ".
    const std::string error = "Error update: The update index cannot be read: scripted";
    // Aborts while the first file is in progress: the click runs during the pause of a progress event,
    // so the engine's next question is answered false.
    auto abortBy = [](Abort how) {
        // Starts the first file, then triggers one kind of abort before the two progress events.
        // The window is still fetched first so its Abort button and handle can be used.
        return [how](scripted::Engine& e, TfrmMain& m) {
            e.UpdateBegin(2, 1536);
            e.DownloadStarting(L"kvfile.dat", 1024);
            TfDownload* window = m.Updates().DownloadWindow();
            if (how == Abort::Button) ClickWhenShown(*window, window->btnAbort);
            if (how == Abort::TitleBarClose) PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
            if (how == Abort::MainWindowClose) PostMessageW(m.Handle(), WM_CLOSE, 0, 0);
            if (how == Abort::Escape) PostMessageW(window->btnAbort->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
            const bool before = e.DownloadProgress(L"kvfile.dat", 0, 1024);
            const bool after = e.DownloadProgress(L"kvfile.dat", 512, 1024);
            EXPECT_TRUE(before);
            EXPECT_FALSE(after);
            EXPECT_TRUE(window->Visible()) << "the window stays until the download has ended";
            return LONG(0);
        };
    };
    const std::vector<std::string> cancelled = {"Start downloading updates...",
                                                "Finish downloading updates...", "Failed downloading updates",
                                                "Failed update", "Update cancelled"};
    // Each case gives the download script, whether ApplyUpdates runs, the outcome lines, whether
    // an error box appears, and whether the update is recorded.
    const Case cases[] = {
        {"success",
         -1,
         [](scripted::Engine& e, TfrmMain& m) { return e.DownloadFiles(kTwoFiles); },
         true,
         {"Start downloading updates...", "Finish downloading updates...", "Success downloading updates",
          "Successful update"},
         false,
         true},
        {"download short by one",
         -1,
         [](scripted::Engine& e, TfrmMain& m) { return e.DownloadFiles({kTwoFiles[0]}); },
         false,
         {"Start downloading updates...", "Finish downloading updates...", "Failed downloading updates",
          "Failed update", error},
         true,
         false},
        {"apply short by one",
         1,
         [](scripted::Engine& e, TfrmMain& m) { return e.DownloadFiles(kTwoFiles); },
         true,
         {"Start downloading updates...", "Finish downloading updates...", "Success downloading updates",
          "Failed update", error},
         true,
         false},
        {"abort by the button", -1, abortBy(Abort::Button), false, cancelled, false, false},
        {"abort by the title-bar close", -1, abortBy(Abort::TitleBarClose), false, cancelled, false, false},
        {"abort by Escape", -1, abortBy(Abort::Escape), false, cancelled, false, false},
        {"abort by closing the main window", -1, abortBy(Abort::MainWindowClose), false, cancelled, false,
         false},
        {"abort after the engine's last question",
         -1,
         [](scripted::Engine& e, TfrmMain& m) {
             // The Abort click comes after the engine's last question, so it cancels nothing and
             // the update succeeds.
             LONG done = e.DownloadFiles(kTwoFiles);
             m.Updates().DownloadWindow()->btnAbort->Click();
             return done;
         },
         true,
         {"Start downloading updates...", "Finish downloading updates...", "Success downloading updates",
          "Successful update"},
         false,
         true},
        {"update error",
         -1,
         [](scripted::Engine& e, TfrmMain& m) {
             e.UpdateBegin(2, 1536);
             e.DownloadStarting(L"kvfile.dat", 1024);
             // Reporting an error answers false, and the error's line appears in the trace before
             // the finish line.
             EXPECT_FALSE(e.UpdateError(L"kvfile.dat", L"The downloaded file is damaged"));
             return LONG(0);
         },
         false,
         {"Start downloading updates...", "UpdateError The downloaded file is damaged",
          "Finish downloading updates...", "Failed downloading updates", "Failed update", error},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring before = L"12/12/2026 10:00";
        // A fixed last-update time is written to cfg.ini and shown before each case. Comparing
        // against it later shows whether the case recorded a new time.
        WritePrivateProfileStringW(L"LastUpdated", L"Time", before.c_str(), CfgIniPath().c_str());
        Main().txtLastUpdated->SetText(before);
        WriteBytes(folder.Path() + L"trace.log", "");
        engine.calls.clear();
        boxes.clear();
        engine.updateCount = 2;
        // With -1 the engine applies as many files as were counted. With 1 it applies one file
        // short of the two counted.
        engine.appliedCount = c.applied;
        engine.download = [&] { return c.download(engine, Main()); };
        // The definitions the engine names pests from, whatever the update's outcome, shown once it ends.
        engine.definitionsVersion = 2026121301;
        Main().txtDefinitions->SetText(L"before");
        // Each case answers Apply. The download script then drives the progress and any abort.
        AnswerApply(fApply()->btnApply);
        Check();
        EXPECT_EQ(Main().txtDefinitions->Text(), DefinitionsVersionText(2026121301));

        // DownloadUpdates is called in every case, even those that are aborted or fail.
        EXPECT_TRUE(engine.Called(L"DownloadUpdates")) << "the sink is handed to every download";
        EXPECT_EQ(engine.Called(L"ApplyUpdates"), c.applyCalled);
        EXPECT_EQ(Outcome(), c.outcome);
        if (c.errorBox) {
            ASSERT_EQ(boxes.size(), 1u);
            // Update failures show the UpdateFailed text, a blank line and the engine's
            // description, with no icon.
            EXPECT_EQ(boxes[0].text, ReadResString("UpdateFailed") + L"\r\n\r\n" + engine.updateError);
            EXPECT_EQ(boxes[0].caption, Main().AppName());
            EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        if (c.recorded) {
            // A recorded update writes a new time, shows it, and resets the count of files to
            // fetch. Otherwise the old time stays and the count stays at the 2 the check found.
            EXPECT_NE(Cfg(L"LastUpdated", L"Time"), before);
            EXPECT_EQ(Main().txtLastUpdated->Text(), Cfg(L"LastUpdated", L"Time"));
            EXPECT_EQ(Main().Updates().UpdateFiles(), 0);
        } else {
            EXPECT_EQ(Cfg(L"LastUpdated", L"Time"), before);
            EXPECT_EQ(Main().txtLastUpdated->Text(), before);
            EXPECT_EQ(Main().Updates().UpdateFiles(), 2);
        }
        EXPECT_TRUE(Main().Visible()) << "closing the main window during an update is refused";
        ExpectNothingLeft();
    }
}

TEST_F(UpdateTest, TheTraceOfOneTwoFileUpdateAndItsPercentages) {
    engine.updateCount = 2;
    std::vector<std::wstring> shown;
    engine.download = [&] {
        // Checks inside the download that the window shows the name, hides the first-update note
        // and runs with the updating flag set.
        TfDownload& window = *Main().Updates().DownloadWindow();
        EXPECT_EQ(window.Caption(), Main().AppName());
        EXPECT_TRUE(window.Visible());
        EXPECT_FALSE(window.lblFirstUpdate->Visible());
        EXPECT_TRUE(Main().Updates().Updating());
        engine.UpdateBegin(2, 1536);
        for (const auto& [name, size] : kTwoFiles) {
            engine.DownloadStarting(name, size);
            // Each file reports 0, half and its full size. For the first file that is (0 + 0) / 2
            // = 0%, 25% and 50%. For the second it is 50%, (1 + 256/512) / 2 = 75% and 100%.
            for (LONG received : {LONG(0), size / 2, size}) {
                EXPECT_TRUE(engine.DownloadProgress(name, received, size));
                shown.push_back(window.lblPerc->Text());
            }
            // Once a file finishes, the finished percent is shown: 1 of 2 gives 50 and 2 of 2
            // gives 100. The progress bar's position matches that label.
            engine.DownloadFinished(name, size);
            shown.push_back(window.lblPerc->Text());
            EXPECT_EQ(window.PgsBar->Position(), std::stoi(shown.back()));
            // The count of finished files comes from the window's own tally, and the engine is
            // told 1 and then 2.
            EXPECT_TRUE(engine.UpdateProgress(Main().Updates().FilesDone(), 2));
        }
        return LONG(2);
    };
    AnswerApply(fApply()->btnApply);
    Check();
    EXPECT_EQ(shown,
              (std::vector<std::wstring>{L"0%", L"25%", L"50%", L"50%", L"50%", L"75%", L"100%", L"100%"}));
    // Each progress event writes two lines, the file's name and then received and size, between
    // that file's begin and end lines.
    const std::vector<std::string> expected = {
        "Start downloading updates...",   "Begin downloading kvfile.dat",
        "DownloadProgress 1: kvfile.dat", "DownloadProgress 2: 0 1024",
        "DownloadProgress 1: kvfile.dat", "DownloadProgress 2: 512 1024",
        "DownloadProgress 1: kvfile.dat", "DownloadProgress 2: 1024 1024",
        "End downloading kvfile.dat",     "Begin downloading kvinfo.dat",
        "DownloadProgress 1: kvinfo.dat", "DownloadProgress 2: 0 512",
        "DownloadProgress 1: kvinfo.dat", "DownloadProgress 2: 256 512",
        "DownloadProgress 1: kvinfo.dat", "DownloadProgress 2: 512 512",
        "End downloading kvinfo.dat",     "Finish downloading updates...",
        "Success downloading updates",    "Successful update",
    };
    EXPECT_EQ(Trace(), expected);
}

TEST_F(UpdateTest, EngineErrorsLeaveNoWindowCursorOrFlagBehind) {
    struct Case {
        const char* name;
        std::function<void(scripted::Engine&)> script;
        // Check failures use UpdateCheckFailed with a warning icon. Download and apply failures
        // use UpdateFailed without one.
        const char* key; // the first line of the box
        UINT flags;
        std::string trace; // the trace line that keeps the engine's description
    } cases[] = {
        {"check fails", [](scripted::Engine& e) { e.checkStatus = E_FAIL; }, "UpdateCheckFailed",
         MB_ICONWARNING | MB_OK, "Error update check: "},
        {"download fails",
         [](scripted::Engine& e) {
             e.downloadStatus = E_FAIL;
             // The failing download delivers only one of the two files.
             e.download = [&e] { return e.DownloadFiles({kTwoFiles[0]}); };
         },
         "UpdateFailed", MB_OK, "Error update: "},
        {"apply fails", [](scripted::Engine& e) { e.applyStatus = E_FAIL; }, "UpdateFailed", MB_OK,
         "Error update: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as a first update, so the set-aside definitions must also be put back
        // after an error.
        FirstUpdate();
        // Resets every status, because each case sets only one of them to fail.
        engine.checkStatus = engine.downloadStatus = engine.applyStatus = S_OK;
        engine.updateCount = 2;
        engine.download = [this] { return engine.DownloadFiles(kTwoFiles); };
        c.script(engine);
        boxes.clear();
        WriteBytes(folder.Path() + L"trace.log", "");
        Check();
        // The engine's description is followed by the HRESULT in hex; E_FAIL gives 0x80004005. The
        // trace line holds the same text converted to ANSI.
        const std::wstring description = engine.updateError + L" (0x80004005)";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, ReadResString(c.key) + L"\r\n\r\n" + description);
        EXPECT_EQ(boxes[0].flags, c.flags);
        const std::vector<std::string> trace = Trace();
        EXPECT_NE(std::find(trace.begin(), trace.end(), c.trace + ToAnsi(description)), trace.end());
        ExpectNothingLeft();
        EXPECT_TRUE(IsNeverUpdated());
        // The first update's backups are back at once, before the error is even seen (KVClean and a
        // new start need the files under their own names).
        EXPECT_TRUE(DefinitionsInPlace());
    }
}

// An unreachable update server, in each shipped language: the user's language says what happened and
// that the definitions in use stay; the engine's description follows, and the trace log keeps it.
TEST_F(UpdateTest, AnUnreachableServerIsReportedFirstInTheUsersLanguage) {
    const std::wstring description = L"The update index cannot be read: Cannot reach "
                                     L"http://127.0.0.1:9/kvupdate.idx (WinHTTP error 12029)";
    std::vector<std::wstring> firstLines;
    // The shipped language files are copied over res.ini. The forms are destroyed and started
    // again, so every text comes from the copied file.
    for (const wchar_t* file : {L"res.ini", L"res.de.ini"}) {
        SCOPED_TRACE(ToAnsi(file));
        DestroyForms();
        WriteBytes(folder.Path() + L"res.ini", ReadBytes(SourceFolder() + L"res\\" + file));
        Start();
        Main().Show();
        WriteBytes(folder.Path() + L"trace.log", "");
        boxes.clear();
        // HRESULT_FROM_WIN32 puts the code 12029, which is 0x2EFD, into 0x80070000, which gives
        // the 0x80072EFD the box and the trace show.
        engine.checkStatus = HRESULT_FROM_WIN32(12029);
        engine.updateError = description;
        Check();
        ASSERT_EQ(boxes.size(), 1u);
        const std::wstring& text = boxes[0].text;
        const size_t end = text.find(L"\r\n");
        ASSERT_NE(end, std::wstring::npos);
        firstLines.push_back(text.substr(0, end));
        EXPECT_EQ(firstLines.back(), ReadResString("UpdateCheckFailed"));
        EXPECT_FALSE(firstLines.back().empty());
        EXPECT_EQ(text.substr(end), L"\r\n\r\n" + description + L" (0x80072EFD)");
        EXPECT_EQ(boxes[0].caption, Main().AppName());
        // The check writes exactly one trace line, and it holds the description and the code.
        EXPECT_EQ(Trace(),
                  std::vector<std::string>{"Error update check: " + ToAnsi(description) + " (0x80072EFD)"});
        EXPECT_FALSE(engine.Called(L"DownloadUpdates"));
    }
    // Both languages give a non-empty first line, and the lines differ.
    EXPECT_NE(firstLines[0], firstLines[1]) << "each language says it in its own words";
}

// An update the engine refused for lacking whole families of definitions names them in the user's language
// (a family the language file does not know by the engine's key), then the engine's description; an engine
// without the families' interface, or one that names none, gets the usual failure box.
TEST_F(UpdateTest, AnUpdateRefusedForLackingFamiliesNamesThemInTheUsersLanguage) {
    const std::wstring description =
        L"The update is refused: it lacks definitions that the installed set holds";
    // The families arrive as newline-separated engine keys. A key the language file knows becomes
    // its phrase, and an unknown one is shown as given. An empty list, or an engine with answers
    // false, gives the usual failure text instead.
    const struct Case {
        const wchar_t* file;
        bool answers;
        std::wstring families, expected;
    } cases[] = {
        {L"res.ini", true, L"extensions\naddonblocklist\nbrowser Opera GX\nservices\n",
         L"The definition update was refused: it lacks definitions that your current set has (malicious "
         L"browser "
         L"extensions; Firefox's add-on blocklist; the browser Opera GX (its cookies, extensions and "
         L"settings); "
         L"services), and it does not say they were withdrawn on purpose. Your current definitions stay in "
         L"use."},
        {L"res.de.ini", true, L"extensions\nbrowser Opera GX\n",
         L"Die Aktualisierung der Definitionen wurde abgelehnt: Ihr fehlen Definitionen, die Ihr bisheriger "
         L"Satz "
         L"enth\u00e4lt (sch\u00e4dliche Browsererweiterungen; der Browser Opera GX (seine Cookies, "
         L"Erweiterungen und "
         L"Einstellungen)), und sie gibt nicht an, dass diese absichtlich entfernt wurden. Ihre bisherigen "
         L"Definitionen bleiben in Gebrauch."},
        {L"res.ini", true, L"", L"The definition update failed. Your current definitions stay in use."},
        {L"res.ini", false, L"extensions\n",
         L"The definition update failed. Your current definitions stay in use."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToAnsi(c.file) + " " + ToAnsi(c.families));
        DestroyForms();
        WriteBytes(folder.Path() + L"res.ini", ReadBytes(SourceFolder() + L"res\\" + c.file));
        Start();
        Main().Show();
        WriteBytes(folder.Path() + L"trace.log", "");
        boxes.clear();
        engine.updateCount = 2;
        // Applying 0 of the 2 counted files makes the update fail, so the refusal box is shown.
        engine.appliedCount = 0;
        engine.updateError = description;
        engine.updateFamilies = c.answers;
        engine.refusedFamilies = c.families;
        engine.download = [&] { return engine.DownloadFiles(kTwoFiles); };
        AnswerApply(fApply()->btnApply);
        Check();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.expected + L"\r\n\r\n" + description);
        // The last outcome line keeps the engine's description, whichever text the box showed.
        EXPECT_EQ(Outcome().back(), "Error update: " + ToAnsi(description));
        ExpectNothingLeft();
    }
}

TEST_F(UpdateTest, ACheckRequestedDuringAScanOrAnUpdateRunsAfterIt) {
    engine.updateCount = 0;
    int checksDuringScan = -1;
    // The check is requested mid-scan and the queue is pumped, as the scan's status updates do.
    // The check must not run inside the scan.
    engine.steps[L"ScanRegistry"] = [&] {
        PostMessageW(Main().Handle(), WM_CHECKUPDATES, 0, 0);
        ui::Application::Instance().ProcessMessages(); // as the scan's status updates do
        checksDuringScan = engine.CountOf(L"CheckForUpdates");
    };
    Scan();
    EXPECT_EQ(checksDuringScan, 0);
    EXPECT_TRUE(engine.Called(L"ScanQuickLocations"));
    // The deferred check runs at the next pump after the scan has ended.
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(engine.CountOf(L"CheckForUpdates"), 1) << "run once the scan has ended";

    // The button during a download: the second check waits for the first to end.
    engine.calls.clear();
    engine.updateCount = 1;
    engine.appliedCount = 1;
    int checksDuringDownload = -1;
    engine.download = [&] {
        // Clicking Update during the download does not start a second check. Setting updateCount
        // to 0 before returning means the deferred check finds nothing to fetch.
        Main().btnUpdate->Click();
        LONG done = engine.DownloadFiles({{L"kvloc.dat", 100}});
        checksDuringDownload = engine.CountOf(L"CheckForUpdates");
        EXPECT_EQ(Main().Updates().UpdateFiles(), 1);
        engine.updateCount = 0; // nothing more to fetch for the deferred check
        return done;
    };
    AnswerApply(fApply()->btnApply);
    Check();
    EXPECT_EQ(checksDuringDownload, 1);
    EXPECT_EQ(engine.CountOf(L"DownloadUpdates"), 1);
    ui::Application::Instance().ProcessMessages();
    // The deferred check runs once the first update has ended, and no second download follows.
    EXPECT_EQ(engine.CountOf(L"CheckForUpdates"), 2);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : base::win::ToUtf8(boxes[0].text));
}
