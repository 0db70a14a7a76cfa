// Every help button and web link of the windows opens its address: in the bare browser window while the
// browser's automation object works, in the default browser when it does not. Both are recording
// stand-ins registered in the test prefix (browser_stand_ins.h, resource lock "browser_progid").
#include "tests/engine/browser_stand_ins.h"
#include "tests/support/test_support.h"
#include "tests/support/main_window_fixture.h"

#include "app/texts.h"
#include "details/uDetails.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "ui/application.h"
#include "ui/controls.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The window a mouse click at this screen point reaches inside `root`, found as the system finds it:
// the topmost visible child under the point at each level, passing over those that call themselves
// transparent to the mouse.
HWND WindowUnder(HWND root, POINT screen) {
    HWND found = root;
    for (;;) {
        HWND next = nullptr;
        for (HWND child = GetWindow(found, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT rect{};
            GetWindowRect(child, &rect);
            if (!IsWindowVisible(child) || !PtInRect(&rect, screen)) continue;
            if (SendMessageW(child, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)) == HTTRANSPARENT)
                continue;
            next = child;
            break;
        }
        if (!next) return found;
        found = next;
    }
}

// Clicks the middle of a control with the mouse: the window under that point gets the button messages
// (and is returned), whatever control that is.
HWND MouseClick(const ui::Control& control) {
    RECT rect{};
    GetWindowRect(control.Handle(), &rect);
    const POINT screen{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    HWND target = WindowUnder(GetAncestor(control.Handle(), GA_ROOT), screen);
    POINT client = screen;
    ScreenToClient(target, &client);
    SendMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(client.x, client.y));
    SendMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
    ui::Application::Instance().ProcessMessages();
    return target;
}

// The cursor the window under the middle of a control shows.
HCURSOR CursorOver(const ui::Control& control) {
    RECT rect{};
    GetWindowRect(control.Handle(), &rect);
    const POINT screen{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    HWND target = WindowUnder(GetAncestor(control.Handle(), GA_ROOT), screen);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
}

class BrowserLinksTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        standIns_ = std::make_unique<browser_tests::BrowserStandIns>(browser_tests::StandInsFolder(),
                                                                     folder.Path() + L"browser.log");
        // The addresses are read only where the logo can be loaded.
        testing_support::WriteBytes(
            folder.Path() + L"logo.bmp",
            testing_support::ReadBytes(testing_support::SourceFolder() + L"res\\logo.bmp"));
        StartShown();
    }
    void TearDown() override {
        standIns_.reset();
        MainWindowTest::TearDown();
    }
    browser_tests::BrowserStandIns& StandIns() { return *standIns_; }

    // The main window's links, clicked with the mouse on both pages.
    void ClickEveryMainWindowLink() {
        MouseClick(*Main().btnHelpMain);
        Scan();
        ASSERT_TRUE(Main().pnlRun->Visible());
        MouseClick(*Main().btnHelpScan);
        for (const ui::Control* link :
             std::initializer_list<const ui::Control*>{Main().lblLearnMore, Main().lblPowered, Main().Image1})
            EXPECT_EQ(MouseClick(*link), link->Handle()) << "the click reaches the link itself";
    }
    const std::vector<std::string> kMainWindowAddresses = {
        "http://www.tervobrisko.example/scoutra/help/main.html",
        "http://www.tervobrisko.example/scoutra/help/scan.html", "http://www.tervobrisko.example/korvane/",
        "http://www.tervobrisko.example/korvane/", "http://www.tervobrisko.example/korvane/"};

private:
    std::unique_ptr<browser_tests::BrowserStandIns> standIns_;
};

} // namespace

TEST_F(BrowserLinksTest, HelpButtonsAndDescriptionLinksOpenTheirAddresses) {
    frmRestore()->btnHelpQuar->Click();
    frmAllow()->btnHelpAllow->Click();

    // The pest details window's link.
    engine.pests[1].description = L"Adware, see http://info.example/alpha?a=1&b=2 for more";
    engine.steps[L"ScanQuickLocations"] = [this] {
        engine.Detect(1, L"RegKey \"HKEY_CURRENT_USER\\Alpha\"");
    };
    Scan();
    Main().lvPests->SetSelected(0, true);
    Main().btnDetails->Click();
    ASSERT_TRUE(frmDetails()->lblDescLink->Visible());
    frmDetails()->lblDescLink->Click();

    // The session details window's link, for the object selected there.
    engine.pests[2].description = L"Spyware: http://info.example/beta";
    const std::wstring file = folder.Path() + L"s.ses";
    testing_support::WriteBytes(file, "session");
    engine.sessionList = {{3, file, {{2, L"File \"C:\\b.exe\""}}}};
    frmRestore()->Show();
    frmRestore()->lvSessions->SetSelected(0, true);
    ClickWhenShown(*frmSessInfo(), frmSessInfo()->btnClose);
    frmRestore()->btnDetails->Click();
    frmSessInfo()->lblDescLink->Click();

    EXPECT_EQ(
        StandIns().Navigated(),
        (std::vector<std::string>{"http://www.tervobrisko.example/scoutra/help/quarantine.html",
                                  "http://www.tervobrisko.example/scoutra/help/allow.html",
                                  "http://info.example/alpha?a=1&b=2 for more", "http://info.example/beta"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BrowserLinksTest, MainWindowLinksOpenTheBrowserWindowWhenClickedWithTheMouse) {
    ClickEveryMainWindowLink();
    EXPECT_EQ(StandIns().Navigated(), kMainWindowAddresses);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BrowserLinksTest, WithoutTheBrowserWindowEveryLinkOpensTheDefaultBrowser) {
    StandIns().BreakBrowserWindow();
    ClickEveryMainWindowLink();
    frmRestore()->btnHelpQuar->Click();
    frmAllow()->btnHelpAllow->Click();
    std::vector<std::string> expected = kMainWindowAddresses;
    expected.push_back("http://www.tervobrisko.example/scoutra/help/quarantine.html");
    expected.push_back("http://www.tervobrisko.example/scoutra/help/allow.html");
    // Each opener is a process of its own: they may write in any order.
    std::vector<std::string> opened = StandIns().Opened(expected.size());
    std::sort(opened.begin(), opened.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(StandIns().Navigated().empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BrowserLinksTest, LearnMoreLooksLikeALink) {
    Scan();
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(Main().lblLearnMore->Handle(), WM_GETFONT, 0, 0));
    LOGFONTW look{};
    ASSERT_TRUE(GetObjectW(font, sizeof look, &look));
    EXPECT_TRUE(look.lfUnderline);
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    EXPECT_EQ(CursorOver(*Main().lblLearnMore), hand);
    EXPECT_EQ(CursorOver(*Main().lblPowered), hand);
    EXPECT_EQ(CursorOver(*Main().btnHelpScan), LoadCursorW(nullptr, IDC_ARROW))
        << "not every control is a link";
}

// The link is a Tab stop of the results page, opened by Enter or Space like a click; on the details
// window the description's link too.
TEST_F(BrowserLinksTest, TheLinksAreReachedWithTabAndOpenedWithEnterOrSpace) {
    engine.pests[1].description = L"See http://info.example/alpha";
    engine.steps[L"ScanQuickLocations"] = [this] { engine.Detect(1, L"RegKey \"HKEY_CURRENT_USER\\Alpha\""); };
    Scan();
    TfrmMain& m = Main();
    auto tabTo = [](ui::Form& form, const ui::Control& target) {
        for (int presses = 0; presses < 20 && GetFocus() != target.Handle(); ++presses) {
            PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
            ui::Application::Instance().ProcessMessages();
        }
        return GetFocus() == target.Handle() && IsChild(form.Handle(), target.Handle());
    };
    auto press = [](const ui::Control& control, WPARAM key) {
        PostMessageW(control.Handle(), WM_KEYDOWN, key, 0);
        ui::Application::Instance().ProcessMessages();
    };
    m.btnCancel->SetFocus();
    ASSERT_TRUE(tabTo(m, *m.lblLearnMore)) << "Tab reaches Learn more";
    press(*m.lblLearnMore, VK_RETURN);
    press(*m.lblLearnMore, VK_SPACE);
    EXPECT_TRUE(m.pnlRun->Visible()) << "Enter on the link is the link's, not Done's";

    m.lvPests->SetSelected(0, true);
    m.btnDetails->Click();
    TfrmDetails& details = *frmDetails();
    ASSERT_TRUE(details.lblDescLink->Visible());
    details.btnClose->SetFocus();
    ASSERT_TRUE(tabTo(details, *details.lblDescLink)) << "Tab reaches the description's link";
    press(*details.lblDescLink, VK_RETURN);
    EXPECT_TRUE(details.Visible());

    EXPECT_EQ(StandIns().Navigated(),
              (std::vector<std::string>{"http://www.tervobrisko.example/korvane/",
                                        "http://www.tervobrisko.example/korvane/", "http://info.example/alpha"}));
    EXPECT_TRUE(boxes.empty());
}

// Links cover their words and no more, at every DPI: Learn more, and its background picture with it.
TEST_F(BrowserLinksTest, LearnMoreIsTheSizeOfItsTextAtEachDpi) {
    Scan();
    TfrmMain& m = Main();
    for (int dpi : {96, 144, 192, 96}) {
        SCOPED_TRACE(dpi);
        RECT place{0, 0, 100, 100};
        SendMessageW(m.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&place));
        // The glyphs may end short of the extent the font reports; the link ends with them.
        const SIZE text = m.lblLearnMore->TextExtent();
        const ui::Bounds link = m.lblLearnMore->PixelBounds();
        EXPECT_GE(link.width, text.cx * 3 / 4);
        EXPECT_LE(link.width, text.cx + 1) << "no underline or click beyond the words";
        EXPECT_GE(link.height, text.cy);
        const ui::Bounds background = m.imgLearnMore->PixelBounds();
        EXPECT_EQ(std::vector<int>({background.x, background.y, background.width, background.height}),
                  std::vector<int>({link.x, link.y, link.width, link.height}));
    }
}
