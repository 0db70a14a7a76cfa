// The staged program with the real engine: first start, a scan that finds the planted samples, a second
// start during a scan, and an engine server that cannot be loaded.
#include "app/registration.h"
#include "app/settings.h"
#include "base/win/text.h"
#include "base/win/unique.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/samples.h"
#include "tests/e2e/update_source.h"
#include "tests/support/test_support.h"
#include "ui/application.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

namespace {
using e2e::kRunKey;
using e2e::kToolbarKey;
using e2e::PlantedSamples;
const std::wstring kTitle = L"Tervo Brisko Scoutra";

DWORD Option(const wchar_t* name) {
    DWORD value = 99, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kProductKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return 99;
    return value;
}

class ScanProgram : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::CopyProgram(folder.Path());
        exe = folder.Path() + L"Scoutra.exe";
        // The user's options as a first start finds them: none.
        RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, kProductKey);
        // An update is on record; the check that a first start runs finds an older definition set, so
        // nothing to update.
        WritePrivateProfileStringW(L"LastUpdated", L"Time", L"12/12/2026 10:00",
                                   (folder.Path() + L"cfg.ini").c_str());
        e2e::PublishDefinitions(updates.Path(), "", e2e::ShippedDefinitionsVersion() - 1);
        e2e::SetUpdateIndex(folder.Path(), e2e::FileAddress(updates.Path() + L"kvupdate.idx"));
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, kProductKey);
    }

    HWND WaitForMainWindow(const e2e::Process& p) { return e2e::WaitForMainWindow(p, kTitle); }
    std::wstring Cfg(const wchar_t* key) {
        std::wstring value(64, L'\0');
        value.resize(GetPrivateProfileStringW(L"LastScan", key, L"", value.data(), 64,
                                              (folder.Path() + L"cfg.ini").c_str()));
        return value;
    }

    TempFolder folder, updates;
    std::wstring exe;
};
// The rows of the results page's list of objects not examined (kind, place, reason): the visible list view
// after the results list.
std::vector<std::vector<std::wstring>> NotExaminedRows(HWND main) {
    HWND results = e2e::FindChild(main, L"SysListView32", L"");
    for (HWND child : e2e::Children(main))
        if (child != results && e2e::ClassName(child) == L"SysListView32" && IsWindowVisible(child))
            return e2e::ListRows(child, 3);
    return {};
}

} // namespace

TEST_F(ScanProgram, AScanFindsEveryPlantedSample) {
    PlantedSamples samples;
    e2e::Process p;
    ASSERT_TRUE(p.Start(exe, folder.Path()));
    HWND main = WaitForMainWindow(p);
    ASSERT_NE(main, nullptr);
    // The first start created the options with their defaults.
    EXPECT_EQ(Option(L"CookieScan"), 1u);
    EXPECT_EQ(Option(L"UpdateCheck"), 1u);

    HWND scan = e2e::FindChild(main, L"Button", L"&Begin Scan");
    ASSERT_NE(scan, nullptr);
    e2e::PostClick(scan);

    // The toolbar sample is high risk: the full scan is offered. A second start meanwhile only raises
    // this one.
    e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id(), 120s);
    ASSERT_NE(question.window, nullptr);
    EXPECT_EQ(question.caption, kTitle);
    EXPECT_EQ(question.text,
              L"A high-risk item was found.\rDo you want to run a full scan of your computer now?");
    {
        e2e::Process second;
        ASSERT_TRUE(second.Start(exe, folder.Path()));
        DWORD code = 1;
        ASSERT_TRUE(second.WaitForExit(20s, &code));
        EXPECT_EQ(code, 0u);
        // The activation reaches the running copy through its own message queue: wait for it.
        HWND front = e2e::WaitForWindow(
            [&]() -> HWND {
                HWND window = GetForegroundWindow();
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                return owner == p.Id() ? window : nullptr;
            },
            5s);
        EXPECT_NE(front, nullptr) << "the running copy was brought to the front";
    }
    e2e::Answer(question, IDNO);

    ASSERT_NE(e2e::WaitForLabel(main, L"Scan completed in "), nullptr);
    HWND list = e2e::WaitForWindow([&] { return e2e::FindChild(main, L"SysListView32", L""); });
    ASSERT_NE(list, nullptr);
    auto rows = e2e::ListRows(list, 4);
    std::sort(rows.begin(), rows.end());
    const std::vector<std::vector<std::wstring>> expected = {
        {L"KvSample.TestFile", L"1", L"Test sample", L"Remove"},
        {L"KvSample.Toolbar", L"4", L"Adware", L"Remove"}, // folder, key, start-up value, cookie
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(Cfg(L"Items"), L"2");
    EXPECT_EQ(Cfg(L"Objects"), L"5");

    PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

// "/scan PATH" from the command line starts the program on a scan of that folder alone (the planted samples
// elsewhere are not looked at), named on the page; a later start with another path hands it to the running
// copy and ends, and the copy adds what it finds there to the finds nobody has acted on.
TEST_F(ScanProgram, AChosenPathIsScannedFromTheCommandLineAndFromALaterStart) {
    const std::string sample = ReadBytes(e2e::SourceFolder() + L"kvctl\\defs\\kvsample.txt");
    ASSERT_FALSE(sample.empty());
    TempFolder chosen, other;
    WriteBytes(chosen.Path() + L"notes.txt", sample);
    ASSERT_TRUE(CreateDirectoryW((chosen.Path() + L"sub folder").c_str(), nullptr));
    WriteBytes(chosen.Path() + L"sub folder\\copy.txt", sample);
    WriteBytes(other.Path() + L"one file.txt", sample);

    e2e::Process p;
    // The folder quoted with its closing backslash, as Explorer quotes a folder.
    ASSERT_TRUE(p.Start(exe, folder.Path(), L"/scan \"" + chosen.Path() + L"\""));
    HWND main = WaitForMainWindow(p);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(e2e::WaitForLabel(main, L"Scan completed in "), nullptr);
    EXPECT_NE(e2e::FindChild(main, L"Static", L"Chosen file or folder: " + chosen.Path()), nullptr);
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(e2e::ListRows(list, 4), (std::vector<std::vector<std::wstring>>{
                                          {L"KvSample.TestFile", L"2", L"Test sample", L"Remove"}}));
    EXPECT_EQ(Cfg(L"Items"), L"1");
    EXPECT_EQ(Cfg(L"Objects"), L"2");

    e2e::Process second;
    ASSERT_TRUE(second.Start(exe, folder.Path(), L"/scan \"" + other.Path() + L"one file.txt\""));
    DWORD code = 1;
    ASSERT_TRUE(second.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_NE(e2e::WaitForWindow([&]() -> HWND { return Cfg(L"Objects") == L"3" ? main : nullptr; }, 60s),
              nullptr)
        << "the running copy scanned the file handed over";
    EXPECT_EQ(e2e::ListRows(list, 4), (std::vector<std::vector<std::wstring>>{
                                          {L"KvSample.TestFile", L"3", L"Test sample", L"Remove"}}));
    EXPECT_NE(e2e::FindChild(main, L"Static", L"Chosen file or folder: " + other.Path() + L"one file.txt"),
              nullptr);
    EXPECT_NE(e2e::WaitForLabel(main, L"Scan completed in "), nullptr);
    EXPECT_NE(e2e::Text(e2e::WaitForLabel(main, L"Scan completed in "))
                  .find(L"The items found earlier and not yet removed or allowed are still listed."),
              std::wstring::npos);

    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

// Every scan of a chosen folder reports what is in it, however often it is scanned and whatever scans ran
// before it in the same run of the program (a quick scan, an earlier scan of the folder), and lists each
// object once.
TEST_F(ScanProgram, AChosenFolderScannedAgainReportsWhatIsInItEveryTime) {
    const std::string sample = ReadBytes(e2e::SourceFolder() + L"kvctl\\defs\\kvsample.txt");
    ASSERT_FALSE(sample.empty());
    TempFolder chosen;
    WriteBytes(chosen.Path() + L"notes.txt", sample);
    const std::wstring cfg = folder.Path() + L"cfg.ini";
    // The objects of the scan that ends next (the record is written at the end of every scan).
    auto objectsOfNextScan = [&](const std::function<void()>& start) {
        WritePrivateProfileStringW(L"LastScan", L"Objects", nullptr, cfg.c_str());
        start();
        e2e::WaitForWindow([&]() -> HWND { return Cfg(L"Objects").empty() ? nullptr : GetDesktopWindow(); },
                           120s);
        return Cfg(L"Objects");
    };

    e2e::Process p;
    HWND main = nullptr;
    EXPECT_EQ(objectsOfNextScan([&] {
                  ASSERT_TRUE(p.Start(exe, folder.Path(), L"/scan \"" + chosen.Path() + L"\""));
                  main = WaitForMainWindow(p);
              }),
              L"1");
    ASSERT_NE(main, nullptr);
    auto handOver = [&] {
        e2e::Process second;
        ASSERT_TRUE(second.Start(exe, folder.Path(), L"/scan \"" + chosen.Path() + L"\""));
        ASSERT_TRUE(second.WaitForExit(20s));
    };
    EXPECT_EQ(objectsOfNextScan(handOver), L"1") << "the same folder again";
    // A quick scan (Done, then Begin Scan), then the folder twice more.
    HWND done = e2e::FindChild(main, L"Button", L"&Done");
    ASSERT_NE(done, nullptr);
    e2e::Click(done);
    HWND scan = e2e::FindChild(main, L"Button", L"&Begin Scan");
    ASSERT_NE(scan, nullptr);
    objectsOfNextScan([&] { e2e::PostClick(scan); });
    EXPECT_EQ(objectsOfNextScan(handOver), L"1") << "after a quick scan";
    EXPECT_EQ(objectsOfNextScan(handOver), L"1") << "after a quick scan and a scan of the folder";
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    EXPECT_EQ(e2e::ListRows(list, 2), (std::vector<std::vector<std::wstring>>{{L"KvSample.TestFile", L"1"}}));

    PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

// A chosen folder with a high-risk find offers the full scan; accepted, the folder and the full scan are one
// scan: every object is listed once (the folder found in the chosen path and again on the drive, the
// toolbar's key, start-up value and cookie that the full scan's quick steps find), and Remove All takes
// them all without a refusal.
TEST_F(ScanProgram, AChosenFolderAndTheFullScanItLeadsToListEachObjectOnce) {
    PlantedSamples samples;
    e2e::QuietStart(folder.Path());
    const std::wstring programFiles = e2e::Env(L"ProgramFiles");
    e2e::Process p;
    ASSERT_TRUE(p.Start(exe, folder.Path(), L"/scan \"" + programFiles + L"\""));
    HWND main = WaitForMainWindow(p);
    ASSERT_NE(main, nullptr);
    e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id(), 120s);
    ASSERT_NE(question.window, nullptr);
    EXPECT_EQ(question.text,
              L"A high-risk item was found.\rDo you want to run a full scan of your computer now?");
    e2e::Answer(question, IDYES);

    ASSERT_NE(e2e::WaitForLabel(main, L"Scan completed in ", 300s), nullptr);
    EXPECT_NE(e2e::FindChild(main, L"Static", L"Full scan, after the scan of " + programFiles), nullptr);
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    ASSERT_NE(list, nullptr);
    auto rows = e2e::ListRows(list, 2);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{{L"KvSample.TestFile", L"1"},
                                                            {L"KvSample.Toolbar", L"4"}}));
    EXPECT_EQ(Cfg(L"Objects"), L"5");

    HWND removeAll = e2e::FindChild(main, L"Button", L"Remove &All");
    ASSERT_NE(removeAll, nullptr);
    e2e::PostClick(removeAll);
    const e2e::MessageBoxInfo sure = e2e::WaitForMessageBox(p.Id(), 60s);
    ASSERT_NE(sure.window, nullptr);
    e2e::Answer(sure, IDYES);
    ASSERT_NE(e2e::WaitForWindow([&]() -> HWND { return e2e::ListCount(list) == 0 ? main : nullptr; }, 120s),
              nullptr)
        << "every row went";
    const e2e::MessageBoxInfo after = e2e::WaitForMessageBox(p.Id(), 2s);
    EXPECT_EQ(after.window, nullptr) << "no refusal: " << base::win::ToUtf8(after.text);
    EXPECT_FALSE(Exists(samples.toolbarFolder));
    EXPECT_FALSE(Exists(samples.sampleFile));
    EXPECT_FALSE(Exists(samples.cookie));

    PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

// A chosen browser profile has its cookie store examined as the quick scan examines a browser's own: the
// tracker's cookie in it is listed, and while its browser holds the store the scan is not called complete
// and makes no all-clear of what it could not read.
TEST_F(ScanProgram, AChosenProfilesCookieStoreIsExaminedOrSaidNotToBe) {
    TempFolder chosen;
    const std::wstring profile = chosen.Path() + L"Default", store = profile + L"\\Network\\Cookies";
    std::filesystem::create_directories(profile + L"\\Network");
    WriteBytes(profile + L"\\Preferences", "{}");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(base::win::ToUtf8(store).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(
            sqlite3_exec(db,
                         "CREATE TABLE cookies(creation_utc INTEGER, host_key TEXT, name TEXT, value TEXT);"
                         "INSERT INTO cookies VALUES(1, '.hotjar.com', '_hjid', 'x');"
                         "INSERT INTO cookies VALUES(2, 'news.example', 'id', 'y');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    e2e::Process p;
    HWND main = nullptr;
    {
        const base::win::UniqueFile held(
            CreateFileW(store.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        ASSERT_TRUE(p.Start(exe, folder.Path(), L"/scan \"" + chosen.Path() + L"\""));
        main = WaitForMainWindow(p);
        ASSERT_NE(main, nullptr);
        HWND outcome = e2e::WaitForLabel(main, L"The scan ended after ");
        ASSERT_NE(outcome, nullptr) << "not called complete";
        EXPECT_NE(e2e::Text(outcome).find(L"1 object, listed above"), std::wstring::npos)
            << base::win::ToUtf8(e2e::Text(outcome));
        const auto notExamined = NotExaminedRows(main);
        ASSERT_EQ(notExamined.size(), 1u);
        EXPECT_EQ(notExamined[0][1], store);
        EXPECT_EQ(notExamined[0][2].rfind(L"The cookie store is in use by the browser", 0), 0u)
            << base::win::ToUtf8(notExamined[0][2]);
        HWND list = e2e::FindChild(main, L"SysListView32", L"");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(e2e::ListRows(list, 1), (std::vector<std::vector<std::wstring>>{
                                              {L"No unwanted items were found in what could be examined."}}));
    }

    // Free again, handed over by a later start: the tracker's cookie is listed.
    WritePrivateProfileStringW(L"LastScan", L"Objects", nullptr, (folder.Path() + L"cfg.ini").c_str());
    {
        e2e::Process second;
        ASSERT_TRUE(second.Start(exe, folder.Path(), L"/scan \"" + chosen.Path() + L"\""));
        ASSERT_TRUE(second.WaitForExit(20s));
    }
    ASSERT_NE(e2e::WaitForWindow([&]() -> HWND { return Cfg(L"Objects") == L"1" ? main : nullptr; }, 60s),
              nullptr);
    ASSERT_NE(e2e::WaitForLabel(main, L"Scan completed in "), nullptr);
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    EXPECT_EQ(e2e::ListRows(list, 3),
              (std::vector<std::vector<std::wstring>>{{L"hotjar.com", L"1", L"Tracking Cookie"}}));

    PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

// A file the engine cannot read (held without sharing, as a running program holds its files) is named under
// the results, and the scan is not called complete; while it is held its removal is refused and named in
// words, its row stays, and once it is free Remove takes it.
TEST_F(ScanProgram, WhatCannotBeExaminedOrRemovedIsNamedAndItsRowStays) {
    const std::string sample = ReadBytes(e2e::SourceFolder() + L"kvctl\\defs\\kvsample.txt");
    ASSERT_FALSE(sample.empty());
    TempFolder chosen;
    const std::wstring file = chosen.Path() + L"notes.txt";
    WriteBytes(file, sample);
    auto hold = [&] {
        return base::win::UniqueFile(
            CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    };
    // The message box of the process that is not `other`.
    auto nextBox = [&](DWORD process, HWND other) {
        e2e::MessageBoxInfo box;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            box = e2e::WaitForMessageBox(process, 1s);
            if (box.window && box.window != other && IsWindow(box.window)) return box;
            std::this_thread::sleep_for(50ms);
        }
        return e2e::MessageBoxInfo{};
    };

    e2e::Process p;
    HWND main = nullptr;
    {
        const base::win::UniqueFile held = hold();
        ASSERT_TRUE(held);
        ASSERT_TRUE(p.Start(exe, folder.Path(), L"/scan \"" + chosen.Path() + L"\""));
        main = WaitForMainWindow(p);
        ASSERT_NE(main, nullptr);
        HWND outcome = e2e::WaitForLabel(main, L"The scan ended after ");
        ASSERT_NE(outcome, nullptr) << "not called complete";
        const std::wstring text = e2e::Text(outcome);
        EXPECT_NE(text.find(L"1 object, listed above"), std::wstring::npos) << base::win::ToUtf8(text);
        const auto notExamined = NotExaminedRows(main);
        ASSERT_EQ(notExamined.size(), 1u);
        EXPECT_EQ(notExamined[0][0], L"File");
        EXPECT_EQ(notExamined[0][1], file);
        EXPECT_FALSE(notExamined[0][2].empty());
        HWND list = e2e::FindChild(main, L"SysListView32", L"");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(e2e::ListRows(list, 1), (std::vector<std::vector<std::wstring>>{
                                              {L"No unwanted items were found in what could be examined."}}));
    }

    // Free again, the folder handed over by a later start: the sample is found.
    WritePrivateProfileStringW(L"LastScan", L"Objects", nullptr, (folder.Path() + L"cfg.ini").c_str());
    {
        e2e::Process second;
        ASSERT_TRUE(second.Start(exe, folder.Path(), L"/scan \"" + chosen.Path() + L"\""));
        ASSERT_TRUE(second.WaitForExit(20s));
    }
    ASSERT_NE(e2e::WaitForWindow([&]() -> HWND { return Cfg(L"Objects") == L"1" ? main : nullptr; }, 60s),
              nullptr);
    ASSERT_NE(e2e::WaitForLabel(main, L"Scan completed in "), nullptr);
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    HWND removeAll = e2e::FindChild(main, L"Button", L"Remove &All");
    ASSERT_NE(removeAll, nullptr);
    const std::vector<std::vector<std::wstring>> found = {{L"KvSample.TestFile", L"1"}};
    ASSERT_EQ(e2e::ListRows(list, 2), found);

    {
        const base::win::UniqueFile held = hold();
        ASSERT_TRUE(held);
        e2e::PostClick(removeAll);
        const e2e::MessageBoxInfo question = nextBox(p.Id(), nullptr);
        ASSERT_NE(question.window, nullptr);
        e2e::Answer(question, IDYES);
        const e2e::MessageBoxInfo refused = nextBox(p.Id(), question.window);
        ASSERT_NE(refused.window, nullptr);
        EXPECT_EQ(
            refused.text.rfind(L"This object was not moved to the quarantine and is still in its place:", 0),
            0u)
            << base::win::ToUtf8(refused.text);
        EXPECT_NE(refused.text.find(L"KvSample.TestFile: " + file), std::wstring::npos)
            << base::win::ToUtf8(refused.text);
        e2e::Answer(refused, IDOK);
        ASSERT_NE(e2e::WaitForWindow([&]() -> HWND { return IsWindow(refused.window) ? nullptr : main; }),
                  nullptr);
        EXPECT_EQ(e2e::ListRows(list, 2), found) << "the row stays for another try";
        EXPECT_TRUE(Exists(file));
    }

    // Once free, it goes.
    e2e::PostClick(removeAll);
    const e2e::MessageBoxInfo question = nextBox(p.Id(), nullptr);
    ASSERT_NE(question.window, nullptr);
    e2e::Answer(question, IDYES);
    EXPECT_NE(e2e::WaitForWindow([&]() -> HWND { return e2e::ListCount(list) == 0 ? main : nullptr; }, 60s),
              nullptr);
    EXPECT_FALSE(Exists(file));

    PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

// Explorer starts one copy per selected item: eight copies started together hand their paths to the one
// that runs, and every path is scanned once (a path asked twice: tests/scan/path_scan_test.cpp).
TEST_F(ScanProgram, CopiesStartedTogetherHaveEveryPathScannedOnce) {
    WriteBytes(folder.Path() + L"trace.log", "");
    TempFolder chosen;
    std::vector<std::wstring> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(chosen.Path() + L"file " + std::to_wstring(i) + L".txt");
        WriteBytes(paths.back(), "nothing to find");
    }
    std::vector<std::unique_ptr<e2e::Process>> copies;
    for (int i = 0; i < 8; ++i) {
        copies.push_back(std::make_unique<e2e::Process>());
        ASSERT_TRUE(copies.back()->Start(exe, folder.Path(), L"/scan \"" + paths[i] + L"\""));
    }
    auto requested = [&](const std::wstring& path) {
        const std::string trace = ReadBytes(folder.Path() + L"trace.log");
        const std::string line = "Scan requested: " + base::win::ToAnsi(path) + "\r\n";
        int count = 0;
        for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1))
            ++count;
        return count;
    };
    // Every path asked for; the copies that handed theirs over end, one runs on.
    e2e::WaitForWindow(
        [&]() -> HWND {
            for (auto& p : paths)
                if (requested(p) == 0) return nullptr;
            return GetDesktopWindow();
        },
        120s);
    const e2e::Process* runs = nullptr;
    int running = 0;
    for (auto& c : copies) {
        DWORD code = 1;
        if (!c->WaitForExit(20s, &code)) {
            ++running;
            runs = c.get();
        } else {
            EXPECT_EQ(code, 0u);
        }
    }
    EXPECT_EQ(running, 1) << "the others handed their paths over and ended";
    ASSERT_NE(runs, nullptr);
    // Its main window (the other windows carry the same title: the update check's, say).
    HWND main = WaitForMainWindow(*runs);
    ASSERT_NE(main, nullptr);
    for (auto& p : paths)
        EXPECT_EQ(requested(p), 1) << base::win::ToUtf8(p);
    // What the window shows when the run does not end as completed (a box of a copy, a scan still going).
    auto shown = [&] {
        std::string texts;
        for (HWND child : e2e::Children(main))
            if (IsWindowVisible(child) && !e2e::Text(child).empty())
                texts += base::win::ToUtf8(e2e::Text(child)) + " | ";
        for (auto& c : copies)
            texts += "\n" + c->State();
        return texts;
    };
    ASSERT_NE(e2e::WaitForLabel(main, L"Scan completed in "), nullptr) << shown();
    PostMessageW(main, WM_CLOSE, 0, 0);
}

// The engine's registration and the working folder's copy of the server are shared by the prefix: both
// are put back as they were.
class EngineRegistration {
public:
    EngineRegistration()
        : server_(ReadEngineRegistration()), workingCopy_(GetWorkingFolder() + L"kvctl.dll"),
          hadWorkingCopy_(testing_support::Exists(workingCopy_)) {
        if (hadWorkingCopy_) savedWorkingCopy_ = ReadBytes(workingCopy_);
    }
    ~EngineRegistration() {
        const std::wstring now = ReadEngineRegistration();
        if (!now.empty()) RunProgramAndWait(L"regsvr32.exe", L"/u /s \"" + now + L"\"");
        if (hadWorkingCopy_) {
            if (ReadBytes(workingCopy_) != savedWorkingCopy_) WriteBytes(workingCopy_, savedWorkingCopy_);
        } else {
            DeleteFileW(workingCopy_.c_str());
        }
        if (!server_.empty()) RunProgramAndWait(L"regsvr32.exe", L"/s \"" + server_ + L"\"");
    }
    EngineRegistration(const EngineRegistration&) = delete;
    EngineRegistration& operator=(const EngineRegistration&) = delete;
    const std::wstring& Server() const { return server_; }

private:
    std::wstring server_;
    std::wstring workingCopy_;
    bool hadWorkingCopy_;
    std::string savedWorkingCopy_;
};

TEST_F(ScanProgram, AnEngineServerThatCannotBeLoadedEndsTheStart) {
    EngineRegistration registration;
    if (!registration.Server().empty())
        RunProgramAndWait(L"regsvr32.exe", L"/u /s \"" + registration.Server() + L"\"");
    ASSERT_EQ(ReadEngineRegistration(), L"");
    WriteBytes(folder.Path() + L"kvctl.dll", "MZ this is not a loadable server");

    e2e::Process p;
    ASSERT_TRUE(p.Start(exe, folder.Path()));
    e2e::MessageBoxInfo box = e2e::WaitForMessageBox(p.Id(), 60s);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.text, L"The scanning engine is not available.\rPlease reinstall the product.");
    e2e::Answer(box, IDOK);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}
