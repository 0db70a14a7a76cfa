// The staged program as a process: single instance and the missing-files box.
#include "tests/e2e/driver.h"
#include "base/win/unique.h"
#include "tests/support/test_support.h"
#include "ui/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using testing_support::TempFolder;

namespace {
const std::wstring kTitle = L"Tervo Brisko Scoutra"; // AppName of the shipped res.ini

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::CopyProgram(folder.Path());
        exe = folder.Path() + L"Scoutra.exe";
        // No update check at start (the shipped update address names no real server).
        DWORD off = 0;
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Tervo Brisko Scoutra", L"UpdateCheck", REG_DWORD, &off,
                        sizeof off);
        WritePrivateProfileStringW(L"LastUpdated", L"Time", L"12/12/2026 10:00",
                                   (folder.Path() + L"cfg.ini").c_str());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tervo Brisko Scoutra"); }
    // The main window of a started instance, once its application title is set.
    HWND WaitForMainWindow(const e2e::Process& p) { return e2e::WaitForMainWindow(p, kTitle); }
    TempFolder folder;
    std::wstring exe;
};
} // namespace

TEST_F(Program, SecondStartActivatesTheFirstAndEnds) {
    e2e::Process first;
    ASSERT_TRUE(first.Start(exe, folder.Path()));
    HWND main = WaitForMainWindow(first);
    ASSERT_NE(main, nullptr) << "the first instance shows its main window";

    // Something else comes to the front; the second start must bring the first back.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);

    e2e::Process second;
    ASSERT_TRUE(second.Start(exe, folder.Path()));
    DWORD code = 1;
    ASSERT_TRUE(second.WaitForExit(20s, &code)) << "the second instance ends by itself";
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(e2e::TopLevelWindows(second.Id()).empty());
    // The activation reaches the first instance through its own message queue: wait for it to take effect.
    EXPECT_EQ(e2e::WaitForWindow([&] { return GetForegroundWindow() == main ? main : nullptr; }, 5s), main)
        << "the first instance was brought to the front";
    DestroyWindow(other);

    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(first.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(Program, MissingResIniShowsTheFallbackTexts) {
    DeleteFileW((folder.Path() + L"res.ini").c_str());
    e2e::Process p;
    ASSERT_TRUE(p.Start(exe, folder.Path()));
    e2e::MessageBoxInfo box = e2e::WaitForMessageBox(p.Id());
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.text, L"There are missing files. Please reinstall the product!");
    EXPECT_TRUE(GetWindowLongW(box.window, GWL_EXSTYLE) & WS_EX_TOPMOST) << "system-modal";
    e2e::Answer(box, IDOK);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(Program, MissingEngineFileIsReportedWithTheProductTexts) {
    DeleteFileW((folder.Path() + L"kvsrindex.dat").c_str());
    e2e::Process p;
    ASSERT_TRUE(p.Start(exe, folder.Path()));
    e2e::MessageBoxInfo box = e2e::WaitForMessageBox(p.Id());
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.text, L"Some files of the program are missing.\rPlease reinstall the product!");
    e2e::Answer(box, IDOK);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(Program, ASecondStartWaitsForAFirstStillStartingAndRunsOnlyOnceItEnds) {
    // The first instance is held in its start-up by the missing-files box, its title not yet set. A second
    // start must not run beside it: it waits, and runs its own start-up only once the first has ended.
    DeleteFileW((folder.Path() + L"kvsrindex.dat").c_str());
    e2e::Process first, second;
    ASSERT_TRUE(first.Start(exe, folder.Path()));
    e2e::MessageBoxInfo firstBox = e2e::WaitForMessageBox(first.Id());
    ASSERT_NE(firstBox.window, nullptr);
    ASSERT_TRUE(second.Start(exe, folder.Path()));
    DWORD code = 1;
    EXPECT_FALSE(second.WaitForExit(2s, &code)) << "the second start waits for the first";
    EXPECT_EQ(e2e::WaitForMessageBox(second.Id(), 0s).window, nullptr) << "and shows nothing meanwhile";
    e2e::Answer(firstBox, IDOK);
    EXPECT_TRUE(first.WaitForExit(20s, &code));
    e2e::MessageBoxInfo secondBox = e2e::WaitForMessageBox(second.Id());
    ASSERT_NE(secondBox.window, nullptr) << "the first has ended: the second runs its own start-up";
    EXPECT_EQ(secondBox.caption, kTitle);
    e2e::Answer(secondBox, IDOK);
    EXPECT_TRUE(second.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(Program, CopiesStartedTogetherLeaveOneRunning) {
    std::vector<std::unique_ptr<e2e::Process>> copies;
    for (int i = 0; i < 4; ++i) {
        copies.push_back(std::make_unique<e2e::Process>());
        ASSERT_TRUE(copies.back()->Start(exe, folder.Path()));
    }
    HWND main = e2e::WaitForWindow(
        [&] {
            for (auto& c : copies)
                if (HWND w = e2e::FindTopLevel(c->Id(), nullptr, kTitle); w && IsWindowVisible(w)) return w;
            return HWND{};
        },
        60s);
    ASSERT_NE(main, nullptr);
    int running = 0;
    for (auto& c : copies) {
        DWORD code = 1;
        if (!c->WaitForExit(20s, &code)) ++running;
    }
    EXPECT_EQ(running, 1) << "the others brought the first to the front and ended";
    PostMessageW(main, WM_CLOSE, 0, 0);
}

TEST_F(Program, WithoutAnApplicationNameASecondStartRunsBesideTheFirst) {
    // The running copy's title is then "AppName" and the instance check looks for an empty one: there is
    // nothing to wait for, and the second copy starts as the first did.
    const std::wstring ini = folder.Path() + L"res.ini";
    std::string text = testing_support::ReadBytes(ini);
    const size_t at = text.find("AppName=");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) + 1 - at);
    testing_support::WriteBytes(ini, text);

    e2e::Process first, second;
    ASSERT_TRUE(first.Start(exe, folder.Path()));
    HWND firstMain = e2e::WaitForMainWindow(first, L"AppName");
    ASSERT_NE(firstMain, nullptr);
    ASSERT_TRUE(second.Start(exe, folder.Path()));
    HWND secondMain = e2e::WaitForMainWindow(second, L"AppName");
    EXPECT_NE(secondMain, nullptr) << "the second copy runs too";
    for (HWND main : {firstMain, secondMain})
        if (main) PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    EXPECT_TRUE(first.WaitForExit(20s, &code));
    EXPECT_TRUE(second.WaitForExit(20s, &code));
}

TEST_F(Program, TheExecutableCarriesTheShieldIconIn16To256Pixels) {
    // The executable's first icon, which the shell shows, holds the shield from 16 to 256 pixels.
    HMODULE image =
        LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    const base::win::UniqueModule owner(image);
    ASSERT_NE(image, nullptr);
    HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(image, group)));
    ASSERT_NE(bytes, nullptr);
    // An icon group: a 6-byte header (reserved, type, count), then 14 bytes per image, width first
    // (0 stands for 256).
    const WORD count = *reinterpret_cast<const WORD*>(bytes + 4);
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = bytes + 6 + 14 * i;
        sizes.push_back(entry[0] ? entry[0] : 256);
        EXPECT_EQ(entry[0], entry[1]) << "square";
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}
