// The application's windows used from the keyboard: access keys of every shipped language file, Escape
// on every dialog and on the scan page.
#include "tests/support/main_window_fixture.h"

#include "base/win/window_text.h"

#include "app/texts.h"
#include "details/uDetails.h"
#include "history/uHistory.h"
#include "history/uSchedule.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "remedy/uWait.h"
#include "scan/uAbort.h"
#include "tests/ui/shipped_texts.h"
#include "ui/application.h"
#include "update/uApply.h"
#include "update/uChecking.h"
#include "update/uDownload.h"

#include <functional>
#include <map>
#include <memory>

using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

// The access keys of a text: each "&" before a character other than "&" ("&&" shows one "&").
std::vector<wchar_t> AccessKeys(const std::wstring& text) {
    std::vector<wchar_t> keys;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != L'&') continue;
        if (text[i + 1] != L'&') {
            // As the system compares keys: without regard to case, for any letter (Ä and ä alike).
            wchar_t key = text[i + 1];
            CharLowerBuffW(&key, 1);
            keys.push_back(key);
        }
        ++i;
    }
    return keys;
}

// One set of controls on screen together (a form, or a page of the main window), checked as the dialog
// manager reads access keys: from buttons, check boxes, group boxes and labels that show "&" as a mark.
// Every push button and check box must have exactly one; no two controls may share one.
void ExpectUniqueAccessKeys(const std::string& view, HWND root) {
    SCOPED_TRACE(view);
    std::map<wchar_t, std::wstring> owners;
    for (HWND child : testing_support::ChildWindows(root)) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        const std::wstring kind = testing_support::WindowClass(child);
        bool required = false;
        if (_wcsicmp(kind.c_str(), L"Button") == 0)
            required = (style & BS_TYPEMASK) != BS_GROUPBOX;
        else if (_wcsicmp(kind.c_str(), L"Static") != 0 || (style & SS_NOPREFIX))
            continue;
        const std::wstring text = base::win::WindowText(child);
        const std::vector<wchar_t> keys = AccessKeys(text);
        const std::string shown(text.begin(), text.end());
        if (required) {
            EXPECT_EQ(keys.size(), 1u) << "one access key on \"" << shown << "\"";
        } else {
            EXPECT_LE(keys.size(), 1u) << "one access key at most on \"" << shown << "\"";
        }
        for (wchar_t key : keys) {
            auto [owner, added] = owners.emplace(key, text);
            EXPECT_TRUE(added) << "\"" << shown << "\" and \""
                               << std::string(owner->second.begin(), owner->second.end())
                               << "\" share an access key";
        }
    }
}

class KeyboardTest : public MainWindowTest {};

TEST_F(KeyboardTest, AccessKeysAreUniquePerWindowInEveryShippedLanguage) {
    const std::vector<std::wstring> files = testing_support::ShippedTextFiles();
    ASSERT_FALSE(files.empty());
    for (const std::wstring& file : files) {
        SCOPED_TRACE(std::string(file.begin(), file.end()));
        WriteBytes(folder.Path() + L"res.ini", ReadBytes(file));
        Start();
        TfrmMain& m = Main();
        ExpectUniqueAccessKeys("start page", m.pnlStart->Handle());
        ExpectUniqueAccessKeys("scan page", m.pnlRun->Handle());
        // The scan page's Cancel button reads Done once a scan has ended.
        m.btnCancel->SetText(ReadResString("_Done"));
        ExpectUniqueAccessKeys("scan page after a scan", m.pnlRun->Handle());
        auto download = ui::Form::Create<TfDownload>();
        const std::pair<const char*, ui::Form*> forms[] = {
            {"details", frmDetails()},    {"session details", frmSessInfo()},
            {"quarantine", frmRestore()}, {"allow list", frmAllow()},
            {"abort", fAbort()},          {"apply", fApply()},
            {"checking", fChecking()},    {"please wait", frmWait()},
            {"download", download.get()}, {"history", frmHistory()},
            {"scheduled scan", frmSchedule()},
        };
        for (const auto& [name, form] : forms)
            ExpectUniqueAccessKeys(name, form->Handle());
        download->Destroy();
        DestroyForms();
    }
}

TEST_F(KeyboardTest, EscapeClicksTheCloseOrCancelButtonOfEveryDialog) {
    Start();
    struct Case {
        const char* dialog;
        ui::Form* form;
        std::function<bool()> escaped; // what the button that Escape stands for does
    };
    const Case cases[] = {
        {"details", frmDetails(), [] { return !frmDetails()->Visible(); }},
        {"session details", frmSessInfo(), [] { return !frmSessInfo()->Visible(); }},
        {"quarantine", frmRestore(), [] { return !frmRestore()->Visible(); }},
        {"allow list", frmAllow(), [] { return !frmAllow()->Visible(); }},
        // The question whether to stop the scan: Escape answers Resume, which changes nothing.
        {"abort", fAbort(), [] { return fAbort()->GetModalResult() == ui::mrIgnore; }},
        {"apply", fApply(), [] { return fApply()->GetModalResult() == ui::mrCancel; }},
        {"history", frmHistory(), [] { return !frmHistory()->Visible(); }},
        {"scheduled scan", frmSchedule(), [] { return frmSchedule()->GetModalResult() == ui::mrCancel; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        c.form->SetModalResult(ui::mrNone);
        c.form->Show();
        HWND focus = GetFocus();
        ASSERT_TRUE(focus && IsChild(c.form->Handle(), focus)) << "the shown dialog has the keyboard";
        PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
        ui::Application::Instance().ProcessMessages();
        EXPECT_TRUE(c.escaped());
        c.form->Hide();
    }
}

TEST_F(KeyboardTest, EscapeOnTheScanPageCancelsAScanAndNeverDiscardsItsResults) {
    StartShown();
    // During the scan Escape asks whether to stop; the answer here is Abort.
    engine.steps[L"ScanMemory"] = [this] {
        PostMessageW(Main().btnCancel->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        ClickWhenShown(*fAbort(), fAbort()->btnAbort);
    };
    Scan();
    TfrmMain& m = Main();
    EXPECT_EQ(m.lblScanCompleted->Text(), ReadResString("ScanAborted"));
    // After the scan the button is Done, and Escape does not stand for it: the findings stay.
    engine.steps.clear();
    engine.steps[L"ScanRegistry"] = [this] { engine.Detect(1, L"RegKey \"HKEY_CURRENT_USER\\Software\\A\""); };
    Scan();
    ASSERT_TRUE(m.pnlRun->Visible());
    ASSERT_EQ(m.lvPests->Count(), 1);
    for (ui::Control* focused : std::initializer_list<ui::Control*>{m.lvPests, m.btnCancel, m.btnHelpScan}) {
        focused->SetFocus();
        PostMessageW(focused->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        ui::Application::Instance().ProcessMessages();
        EXPECT_TRUE(m.pnlRun->Visible());
        EXPECT_FALSE(m.pnlStart->Visible());
        EXPECT_EQ(m.lvPests->Count(), 1);
    }
    // Done itself still goes back, and the next scan's Escape is Cancel again.
    m.btnCancel->Click();
    EXPECT_TRUE(m.pnlStart->Visible());
    engine.steps[L"ScanMemory"] = [this] {
        PostMessageW(Main().btnCancel->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        ClickWhenShown(*fAbort(), fAbort()->btnAbort);
    };
    Scan();
    EXPECT_EQ(m.lblScanCompleted->Text(), ReadResString("ScanAborted"));
}

TEST_F(KeyboardTest, TheKeyboardFollowsThePageThatShows) {
    StartShown();
    TfrmMain& m = Main();
    auto enter = [] {
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
        ui::Application::Instance().ProcessMessages();
    };
    auto focusOn = [&](ui::Panel* page) {
        HWND focus = GetFocus();
        return focus && IsChild(page->Handle(), focus) && IsWindowVisible(focus);
    };
    m.btnScan->SetFocus();
    enter(); // Begin Scan: the whole scan runs
    ASSERT_TRUE(m.pnlRun->Visible());
    EXPECT_EQ(engine.CountOf(L"ScanMemory"), 1);
    EXPECT_TRUE(focusOn(m.pnlRun)) << "the hidden Begin Scan button would take the next Enter";
    enter(); // Done, not a second scan
    EXPECT_EQ(engine.CountOf(L"ScanMemory"), 1);
    EXPECT_TRUE(m.pnlStart->Visible());
    EXPECT_TRUE(focusOn(m.pnlStart));
}

} // namespace
