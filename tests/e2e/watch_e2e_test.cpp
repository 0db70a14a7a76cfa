// The watch as the user starts it (Scoutra.exe /watch): once per user, beside the main window; a find in
// the Startup folder told in a notice and removed from there into the quarantine, with its records.
#include "kvctl/shared/history_store.h"
#include "tests/e2e/program_fixture.h"
#include "watch/logon.h"
#include "watch/uWatch.h"

#include <gtest/gtest.h>

#include <shlobj.h>

using namespace std::chrono_literals;

namespace {

// Asks the shell for the current user's Startup folder, creating it if it is missing. If the call
// fails, the EXPECT fails the test and an empty text comes back. The shell allocates the returned
// text, so it is freed with CoTaskMemFree whether or not the call succeeded.
std::wstring StartupFolder() {
    PWSTR path = nullptr;
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Startup, KF_FLAG_CREATE, nullptr, &path), S_OK);
    std::wstring folder = path ? path : L"";
    CoTaskMemFree(path);
    return folder;
}

class WatchProgramTest : public e2e::QuietProgramTest {
protected:
    // Polls for a top-level window of process `p` that has the watch's title. Callers treat a
    // nullptr result as the watch never having shown its window.
    HWND WaitForWatch(const e2e::Process& p) {
        return e2e::WaitForWindow(
            [&] { return e2e::FindTopLevel(p.Id(), nullptr, watch::kWatchWindowTitle); });
    }
    // "Stop watching", as the menu sends it, and the watch's end.
    static void StopWatch(const e2e::Process& p, HWND window) {
        // The message is posted rather than sent, so the test does not block on the watch's
        // thread. `code` starts at 1, so an exit that never fills it in also fails the check for
        // 0.
        PostMessageW(window, WM_APP + 3, watch::cmdStop, 0);
        DWORD code = 1;
        EXPECT_TRUE(p.WaitForExit(20s, &code));
        EXPECT_EQ(code, 0u);
    }
};

// Only one watch runs per user: a second /watch must end with code 0 and show no top-level window,
// while a normal start still opens the main window beside the first watch.
TEST_F(WatchProgramTest, ASecondWatchDoesNothingAndANormalStartOpensTheMainWindow) {
    e2e::Process watch;
    ASSERT_TRUE(watch.Start(exe, folder.Path(), L"/watch"));
    const HWND window = WaitForWatch(watch);
    ASSERT_NE(window, nullptr) << watch.State();

    e2e::Process second;
    ASSERT_TRUE(second.Start(exe, folder.Path(), L"/watch"));
    DWORD code = 1;
    // `code` starts at 1 so that a wait which never fills it in also fails the next check.
    ASSERT_TRUE(second.WaitForExit(20s, &code)) << "the second watch ends by itself";
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(e2e::TopLevelWindows(second.Id()).empty());

    e2e::Process main;
    ASSERT_TRUE(main.Start(exe, folder.Path()));
    EXPECT_NE(WaitForMainWindow(main), nullptr) << "the main window opens beside the watch";
    main.Kill();
    StopWatch(watch, window);
}

TEST_F(WatchProgramTest, AFindIsToldInANoticeAndRemovedIntoTheQuarantine) {
    e2e::Process watch;
    ASSERT_TRUE(watch.Start(exe, folder.Path(), L"/watch"));
    const HWND window = WaitForWatch(watch);
    ASSERT_NE(window, nullptr) << watch.State();
    // The watch is armed once its window is there; the sample is the file the shipped definitions name.
    const std::wstring sample = StartupFolder() + L"\\kvwatch-sample.txt";
    testing_support::WriteBytes(
        sample, testing_support::ReadBytes(e2e::SourceFolder() + L"kvctl\\defs\\kvsample.txt"));
    const HWND notice = e2e::WaitForWindow(
        [&] { return e2e::FindTopLevel(watch.Id(), nullptr, L"Tervo Brisko Scoutra found something"); }, 30s);
    ASSERT_NE(notice, nullptr) << watch.State();
    // The notice's window is there before its controls are.
    const HWND remove = e2e::WaitForWindow([&] { return e2e::FindChild(notice, L"Button", L"&Remove"); }, 10s);
    ASSERT_NE(remove, nullptr);
    std::wstring told;
    // The find's name and the file's name may sit in different labels, so the text of every Static
    // child is joined before searching.
    for (HWND child : e2e::Children(notice))
        if (e2e::ClassName(child) == L"Static") told += e2e::Text(child);
    EXPECT_NE(told.find(L"KvSample.TestFile"), std::wstring::npos) << testing_support::Utf8(told);
    EXPECT_NE(told.find(L"kvwatch-sample.txt"), std::wstring::npos) << testing_support::Utf8(told);

    // The click is posted, so the removal runs in the watch. The lambda returns the notice handle
    // once the sample is gone and nullptr while it exists, so a non-null result means the file
    // left within 20 s.
    e2e::PostClick(remove);
    EXPECT_NE(e2e::WaitForWindow([&] { return testing_support::Exists(sample) ? nullptr : notice; }, 20s),
              nullptr)
        << "the sample left the Startup folder";
    // The watch is stopped before the history is read, and the sample is deleted in case the
    // removal did not take it.
    StopWatch(watch, window);
    DeleteFileW(sample.c_str());

    // Two records in order: first the watch's find, then the removal, whose object location is
    // written as File "<path>".
    const kvw::HistoryContents history = kvw::ReadHistory(folder.Path());
    ASSERT_EQ(history.records.size(), 2u);
    EXPECT_EQ(history.records[0].kind, kv::HistoryKind::Watch);
    EXPECT_EQ(history.records[0].Count(kv::HistoryRole::Found), 1u);
    EXPECT_EQ(history.records[1].kind, kv::HistoryKind::Removal);
    EXPECT_EQ(history.records[1].Count(kv::HistoryRole::Removed), 1u);
    EXPECT_EQ(history.records[1].objects.at(0).location, L"File \"" + sample + L"\"");
}

std::wstring LogonValue() {
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, watch::kLogonRunKey, watch::kLogonValueName, RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

// Ticking the option writes the quoted program path followed by /watch, and unticking it deletes
// the value. A JSON scan run between the two must finish, print a summary, and never mention
// "Scoutra watch".
TEST_F(WatchProgramTest, TheOptionSetsTheLogonValueWhichNoScanReports) {
    e2e::Process main;
    ASSERT_TRUE(main.Start(exe, folder.Path()));
    const HWND window = WaitForMainWindow(main);
    ASSERT_NE(window, nullptr) << main.State();
    const HWND option = e2e::FindChild(window, L"Button", L"Start the watch when I l&og on");
    ASSERT_NE(option, nullptr);
    e2e::Click(option);
    EXPECT_EQ(LogonValue(), L"\"" + exe + L"\" /watch");

    // The program's own value in the Run key is nothing the scan reports.
    const testing_support::ProgramRun scan =
        testing_support::RunAndWait(L"\"" + folder.Path() + L"KVClean.exe\" --json");
    ASSERT_TRUE(scan.Ended()) << scan;
    EXPECT_NE(scan.output.find("\"summary\""), std::string::npos) << scan;
    EXPECT_EQ(scan.output.find("Scoutra watch"), std::string::npos) << scan;

    e2e::Click(option);
    EXPECT_EQ(LogonValue(), L"<none>");
    main.Kill();
}

} // namespace
