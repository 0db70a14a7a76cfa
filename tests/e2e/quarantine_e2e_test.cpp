// The staged program with the real engine: a sample that KVClean.exe moved into the quarantine is
// listed in the quarantine window, its session shows the object, and restoring puts it back.
#include "app/settings.h"

#include "base/win/unique.h"
#include "tests/e2e/program_fixture.h"
#include "ui/application.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;
using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

namespace {
using e2e::kTitle;
using e2e::SourceFolder;

// Nothing but what the test asks for happens: no scan and no update check at start.
class QuarantineProgram : public e2e::QuietProgramTest {
protected:
    // A visible top-level window of the program, captioned with the application name, that is none of
    // `known` and holds a list view.
    static HWND WaitForForm(const e2e::Process& p, const std::vector<HWND>& known) {
        return e2e::WaitForWindow([&]() -> HWND {
            for (HWND w : e2e::TopLevelWindows(p.Id()))
                if (IsWindowVisible(w) && e2e::Text(w) == kTitle && e2e::ClassName(w) != L"#32770" &&
                    std::find(known.begin(), known.end(), w) == known.end() &&
                    e2e::FindChild(w, L"SysListView32", L""))
                    return w;
            return nullptr;
        });
    }
    static bool HasLabel(HWND form, const std::wstring& text) {
        for (HWND child : e2e::Children(form))
            if (e2e::ClassName(child) == L"Static" && IsWindowVisible(child) && e2e::Text(child) == text)
                return true;
        return false;
    }
};
} // namespace

TEST_F(QuarantineProgram, ARemovedSampleIsListedShownAndRestored) {
    // The sample, taken into a quarantine session by the command-line cleaner of the same program folder.
    const std::wstring sample = folder.Path() + L"tree\\kvsample.txt";
    std::filesystem::create_directories(folder.Path() + L"tree");
    const std::string content = ReadBytes(SourceFolder() + L"kvctl\\defs\\kvsample.txt");
    WriteBytes(sample, content);
    const auto removal = testing_support::RunAndWait(L"\"" + folder.Path() + L"KVClean.exe\" --remove \"" +
                                                         folder.Path() + L"tree\"",
                                                     60000, folder.Path());
    ASSERT_TRUE(removal.EndedWith(1)) << removal;
    ASSERT_FALSE(Exists(sample));

    e2e::Process p;
    ASSERT_TRUE(p.Start(exe, folder.Path()));
    HWND app =
        e2e::WaitForWindow([&] { return e2e::FindTopLevel(p.Id(), ui::kApplicationClassName, kTitle); });
    ASSERT_NE(app, nullptr) << p.State();
    HWND main = WaitForForm(p, {app});
    ASSERT_NE(main, nullptr) << p.State();
    HWND openList = e2e::FindChild(main, L"Button", L"Open quarantine list");
    ASSERT_NE(openList, nullptr);
    e2e::PostClick(openList);

    // The quarantine sessions window: the one session, named by what it holds.
    HWND sessions = WaitForForm(p, {app, main});
    ASSERT_NE(sessions, nullptr) << p.State();
    HWND list = e2e::FindChild(sessions, L"SysListView32", L"");
    ASSERT_EQ(e2e::ListCount(list), 1);
    const auto rows = e2e::ListRows(list, 2);
    EXPECT_FALSE(rows[0][0].empty());
    EXPECT_EQ(rows[0][1], L"1 object: KvSample.TestFile");
    HWND details = e2e::FindChild(sessions, L"Button", L"&View Details");
    HWND restore = e2e::FindChild(sessions, L"Button", L"&Restore");
    ASSERT_NE(details, nullptr);
    ASSERT_NE(restore, nullptr);
    EXPECT_FALSE(IsWindowEnabled(restore));
    ASSERT_TRUE(e2e::SelectRow(list, 0));
    EXPECT_TRUE(IsWindowEnabled(details));
    EXPECT_TRUE(IsWindowEnabled(restore));

    // Its details: the file with its place, and what the pest database says of its pest.
    e2e::PostClick(details);
    HWND info = WaitForForm(p, {app, main, sessions});
    ASSERT_NE(info, nullptr) << p.State();
    HWND objects = e2e::FindChild(info, L"SysListView32", L"");
    EXPECT_EQ(e2e::ListRows(objects, 2), (std::vector<std::vector<std::wstring>>{{L"File", sample}}));
    EXPECT_TRUE(HasLabel(info, L"KvSample.TestFile"));
    EXPECT_TRUE(HasLabel(info, L"http://kvsample.test/about.html"));
    EXPECT_TRUE(HasLabel(info, L"1"));
    e2e::PostClick(e2e::FindChild(info, L"Button", L"&Close"));
    ASSERT_TRUE(e2e::WaitForWindow([&]() -> HWND { return IsWindowVisible(info) ? nullptr : info; }));

    // Restore, after the question: the file is back as it was, the session gone.
    e2e::PostClick(restore);
    e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id());
    ASSERT_NE(question.window, nullptr);
    EXPECT_EQ(question.caption, kTitle);
    EXPECT_EQ(question.text, L"Are you sure you want to restore this session?");
    e2e::Answer(question, IDYES);
    ASSERT_TRUE(e2e::WaitForWindow([&]() -> HWND { return e2e::ListCount(list) == 0 ? list : nullptr; }));
    EXPECT_TRUE(Exists(sample));
    EXPECT_EQ(ReadBytes(sample), content);
    EXPECT_FALSE(IsWindowEnabled(restore));

    e2e::PostClick(e2e::FindChild(sessions, L"Button", L"&Close"));
    ASSERT_TRUE(e2e::WaitForWindow([&]() -> HWND { return IsWindowVisible(sessions) ? nullptr : sessions; }));
    PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}
