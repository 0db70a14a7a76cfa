// The staged program with the real engine: a scan finds the planted samples, Remove All takes every one
// of them from its place into one quarantine session.
#include "app/settings.h"

#include "base/win/text.h"
#include "base/win/unique.h"
#include "tests/e2e/program_fixture.h"
#include "tests/support/scripted_engine.h"
#include "ui/application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

namespace {
using e2e::kRunKey;
using e2e::kTitle;
using e2e::kToolbarKey;
using e2e::PlantedSamples;

// Any failure to open the key for reading, not only a missing key, counts as absent.
bool KeyExists(const std::wstring& key) {
    base::win::UniqueKey handle;
    return RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.Put()) == ERROR_SUCCESS;
}

// With null type, data and size pointers the call only asks whether the value exists, and
// RRF_RT_ANY accepts any type. A missing key also gives false.
bool ValueExists(const std::wstring& key, const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

using scripted::EngineTurn;

// Nothing but the scan asked for happens: no scan and no update check at start.
class RemoveProgram : public e2e::QuietProgramTest {
protected:
    // A message box the process shows, if any.
    static std::wstring ShownMessageBox(DWORD processId) {
        // "#32770" is the dialog class message boxes use. The first visible one found is returned
        // and no others are looked at.
        for (HWND w : e2e::TopLevelWindows(processId))
            if (e2e::ClassName(w) == L"#32770" && IsWindowVisible(w)) {
                std::wstring text;
                for (HWND child : e2e::Children(w))
                    if (e2e::ClassName(child) == L"Static") text += e2e::Text(child);
                // A box without static text still returns something non-empty, so the removal loop
                // stops on it.
                return text.empty() ? L"(a message box)" : text;
            }
        // Empty means no box is up, which the removal loop reads as "keep waiting".
        return L"";
    }
    // What the quarantine holds beside the key its sessions are sealed with.
    std::vector<std::wstring> Sessions() {
        std::vector<std::wstring> names;
        std::error_code ignored;
        // The error_code overload gives an empty list when there is no Quarantine folder yet,
        // which is how the check at start passes.
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path() + L"Quarantine", ignored))
            if (entry.path().filename() != L"kvseal.key") names.push_back(entry.path().filename().wstring());
        return names;
    }

    EngineTurn turn;
};
} // namespace

TEST_F(RemoveProgram, RemoveAllTakesThePlantedSamplesIntoOneQuarantineSession) {
    PlantedSamples samples;
    e2e::Process p;
    ASSERT_TRUE(p.Start(exe, folder.Path()));
    HWND main = WaitForMainWindow(p);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(Sessions().empty());

    HWND scan = e2e::FindChild(main, L"Button", L"&Begin Scan");
    ASSERT_NE(scan, nullptr);
    e2e::PostClick(scan);
    // Answering No to the full-scan offer lets the scan end with only the planted finds.
    e2e::MessageBoxInfo fullScan = e2e::WaitForMessageBox(p.Id(), 120s); // the toolbar is high risk
    ASSERT_NE(fullScan.window, nullptr);
    e2e::Answer(fullScan, IDNO);
    ASSERT_NE(e2e::WaitForLabel(main, L"Scan completed in "), nullptr);
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    ASSERT_NE(list, nullptr);
    // Two rows: the test file and the toolbar, whose objects share one row.
    ASSERT_EQ(e2e::ListCount(list), 2);

    HWND removeAll = e2e::FindChild(main, L"Button", L"Remove &All");
    ASSERT_NE(removeAll, nullptr);
    ASSERT_TRUE(IsWindowEnabled(removeAll));
    e2e::PostClick(removeAll);
    e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id());
    ASSERT_NE(question.window, nullptr);
    EXPECT_EQ(question.caption, kTitle);
    EXPECT_EQ(question.text,
              L"Are you sure you want to remove all items?\rThey will be kept in the quarantine.");
    e2e::Answer(question, IDYES);
    // Waits until the confirmation box is gone before the list is polled.
    ASSERT_NE(e2e::WaitForWindow([&]() -> HWND { return IsWindow(question.window) ? nullptr : main; }),
              nullptr);

    // Every row goes; an object that could not be quarantined would show its box instead.
    std::wstring box;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Stops on an empty list, on any box, or after 120 s. A box left in `box` makes the next
    // assertion fail and print its text.
    while (e2e::ListCount(list) > 0 && box.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        box = ShownMessageBox(p.Id());
    }
    ASSERT_EQ(box, L"");
    ASSERT_EQ(e2e::ListCount(list), 0);
    // The status line says what the removal did: every object went, none was left.
    const std::wstring done = L" objects moved to the quarantine.";
    // The label must be visible, end with the suffix and be longer than it, so a count has to come
    // before the words.
    const HWND outcome = e2e::WaitForWindow([&]() -> HWND {
        for (HWND child : e2e::Children(main)) {
            const std::wstring text = e2e::Text(child);
            if (e2e::ClassName(child) == L"Static" && IsWindowVisible(child) && text.size() > done.size() &&
                text.compare(text.size() - done.size(), done.size(), done) == 0)
                return child;
        }
        return nullptr;
    });
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(e2e::Text(outcome).find(L"left"), std::wstring::npos) << base::win::ToUtf8(e2e::Text(outcome));
    EXPECT_TRUE(IsWindowEnabled(main)) << "the please-wait window gave the main window back";
    // With no rows left, Remove All stays disabled.
    EXPECT_FALSE(IsWindowEnabled(removeAll));

    EXPECT_FALSE(Exists(samples.sampleFile));
    EXPECT_FALSE(Exists(samples.toolbarFolder));
    EXPECT_FALSE(Exists(samples.cookie));
    EXPECT_FALSE(KeyExists(kToolbarKey));
    EXPECT_FALSE(ValueExists(kRunKey, L"KvSampleAgent"));
    const auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].rfind(L"session-", 0), 0u);
    EXPECT_EQ(sessions[0].substr(sessions[0].size() - 4), L".kvq");

    PostMessageW(main, WM_CLOSE, 0, 0);
    // Starts at 1 so a call that never sets the exit code cannot pass as 0.
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}
