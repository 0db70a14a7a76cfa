// OpenBrowser against the two recording stand-ins (browser_stand_ins.h): the automation object behind
// "InternetExplorer.Application" and the opener of web addresses, registered in the test prefix for the
// duration of each test (resource lock "browser_progid").
#include "app/browser.h"
#include "base/win/com.h"
#include "engine/com_util.h"
#include "tests/engine/browser_stand_ins.h"
#include "tests/support/test_support.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/msgbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Members are built in declaration order: `ole_`, then `temp_`, whose folder SetUp needs for the
// log path.
class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        standIns_ = std::make_unique<browser_tests::BrowserStandIns>(browser_tests::StandInsFolder(),
                                                                     temp_.Path() + L"browser.log");
    }
    // Resetting here restores the registry keys and environment variables before `temp_` and
    // `ole_` go away.
    void TearDown() override { standIns_.reset(); }

    browser_tests::BrowserStandIns& StandIns() { return *standIns_; }
    std::vector<std::string> Recorded() const { return standIns_->Lines(); }
    // The lines of one automation object, without its number; and the object numbers in order.
    static std::vector<std::string> Of(const std::vector<std::string>& lines, const std::string& object) {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.rfind(object + " ", 0) == 0) out.push_back(line.substr(object.size() + 1));
        return out;
    }
    static std::vector<std::string> Objects(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            const std::string object = line.substr(0, line.find(' '));
            // Consecutive lines of one object give one entry, and "shell" lines are skipped.
            if (object != "shell" && (out.empty() || out.back() != object)) out.push_back(object);
        }
        return out;
    }
    // The error OpenBrowser raises, or an empty text when it raises none.
    static std::wstring ErrorOf(const std::wstring& address) {
        // Only kvclient::EngineError is turned into text; any other exception escapes and fails
        // the test.
        try {
            OpenBrowser(address);
        } catch (const kvclient::EngineError& e) {
            return e.Message();
        }
        return L"";
    }

    base::win::ComApartment ole_{base::win::ComApartment::Kind::Ole};
    testing_support::TempFolder temp_;
    std::unique_ptr<browser_tests::BrowserStandIns> standIns_;
};

TEST_F(Browser, BarsOffInFrontVisibleThenNavigateAndNoReferenceKept) {
    // The é must reach the log as its UTF-8 bytes C3 A9, as the expected navigate line holds them.
    OpenBrowser(L"http://help.example.test/main?x=1&y=\x00e9");
    const std::vector<std::string> lines = Recorded();
    const std::vector<std::string> objects = Objects(lines);
    ASSERT_EQ(objects.size(), 1u);
    const std::vector<std::string> expected = {
        "put MenuBar=false", "put AddressBar=false",
        "put ToolBar=false", "get HWND",
        "put visible=true",  "call navigate(\"http://help.example.test/main?x=1&y=\xC3\xA9\")",
        "released"};
    // "released" coming last shows that OpenBrowser keeps no reference once it returns.
    EXPECT_EQ(Of(lines, objects[0]), expected);
    EXPECT_TRUE(Of(lines, "shell").empty()) << "the default browser is not asked when the window opens";
}

TEST_F(Browser, EveryCallMakesItsOwnBrowserAndAnEmptyAddressStillOpens) {
    OpenBrowser(L"http://a.test/");
    OpenBrowser(L"");
    const std::vector<std::string> lines = Recorded();
    const std::vector<std::string> objects = Objects(lines);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_NE(objects[0], objects[1]);
    // In the seven-line sequence, index 5 is the navigate call (0–2 bars, 3 HWND, 4 visible, 6
    // released).
    EXPECT_EQ(Of(lines, objects[0])[5], "call navigate(\"http://a.test/\")");
    EXPECT_EQ(Of(lines, objects[1])[5], "call navigate(\"\")");
    EXPECT_EQ(Of(lines, objects[1]).size(), 7u);
}

TEST_F(Browser, ARefusedCallClosesTheHalfMadeWindowAndTheDefaultBrowserOpensTheAddress) {
    struct Case {
        const wchar_t* member;
        size_t calls; // recorded calls up to and including the refused one
    };
    // `calls` is the position of the refused member among the recorded lines, counting the HWND
    // get. For ToolBar, the three puts are followed by "call Quit()" and "released": 3 + 2 = 5
    // lines.
    const Case cases[] = {{L"MenuBar", 1}, {L"ToolBar", 3}, {L"visible", 5}, {L"navigate", 6}};
    size_t opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // Deleting the log does not renumber objects, so each case reads its object's number from
        // the log rather than assuming one.
        StandIns().Clear();
        StandIns().FailBrowserCall(c.member);
        EXPECT_EQ(ErrorOf(L"http://a.test/page?q=1"), L"");
        ASSERT_EQ(StandIns().Opened(1), std::vector<std::string>{"http://a.test/page?q=1"});
        ++opened;
        std::vector<std::string> lines = Of(Recorded(), Objects(Recorded()).at(0));
        ASSERT_EQ(lines.size(), c.calls + 2);
        EXPECT_EQ(lines[c.calls], "call Quit()") << "no empty bare window stays behind";
        EXPECT_EQ(lines.back(), "released");
    }
    EXPECT_EQ(opened, std::size(cases));
}

TEST_F(Browser, NoBrowserWindowAtAllLeavesTheAddressToTheDefaultBrowser) {
    // The class names a server that is not registered; then no class behind the name at all.
    StandIns().BreakBrowserWindow();
    OpenBrowser(L"https://a.test/x");
    ASSERT_EQ(StandIns().Opened(1).size(), 1u); // the openers are processes: one at a time, for the order
    testing_support::DeleteTree(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID");
    // A description's link runs on with the description's words: only the address goes to the browser.
    OpenBrowser(L"http://info.example/alpha?a=1&b=2 for more");
    EXPECT_EQ(StandIns().Opened(2),
              (std::vector<std::string>{"https://a.test/x", "http://info.example/alpha?a=1&b=2"}));
    // With the class broken or missing, no recorder was ever created.
    EXPECT_TRUE(Objects(Recorded()).empty());
}

TEST_F(Browser, OnlyWebAddressesGoToTheShell) {
    const struct {
        const wchar_t* address;
        const wchar_t* shell; // what the default browser gets; empty: nothing
    } cases[] = {
        {L"http://a.test/", L"http://a.test/"},
        {L"HTTPS://A.test/x?y=\"z\"", L"HTTPS://A.test/x?y="},
        {L"http://a.test/x\ty", L"http://a.test/x"},
        {L"http://", L""},
        {L"https:// page", L""},
        {L"", L""},
        {L"file:///C:/windows/notepad.exe", L""},
        {L"C:\\windows\\notepad.exe", L""},
        {L"mailto:someone@example.test", L""},
        {L" http://a.test/", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebAddressForShell(c.address), c.shell) << base::win::ToUtf8(c.address);
}

TEST_F(Browser, WhenBothFailTheErrorSaysWhyInWords) {
    StandIns().BreakBrowserWindow();
    StandIns().BreakDefaultBrowser();
    const std::wstring both = ErrorOf(L"http://a.test/");
    // The text has a fixed first line, then one "\r\n"-separated line per way tried, each ending
    // with its code in parentheses.
    EXPECT_EQ(both.substr(0, both.find(L"\r\n")), L"The web page could not be opened.");
    EXPECT_NE(both.find(L"\r\nBrowser window: "), std::wstring::npos) << base::win::ToUtf8(both);
    EXPECT_NE(both.find(L"(0x80040154)"), std::wstring::npos) << base::win::ToUtf8(both);
    EXPECT_NE(
        both.find(L"\r\nDefault browser: The program set up to open web addresses was not found (0x8007"),
        std::wstring::npos)
        << base::win::ToUtf8(both);

    // A link that is no web address is not handed to the shell, which would run it.
    StandIns().FailBrowserCall(L"navigate");
    // Putting the recorder back with navigate refused makes the window line carry the recorder's
    // description and E_ACCESSDENIED.
    testing_support::SetString(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID", L"",
                               browser_tests::kRecorderClsid);
    const std::wstring program = ErrorOf(L"C:\\windows\\notepad.exe");
    EXPECT_NE(program.find(L"\r\nBrowser window: Recorder refuses navigate (0x80070005)\r\nDefault browser: "
                           L"\"C:\\windows\\notepad.exe\" is not a web address"),
              std::wstring::npos)
        << base::win::ToUtf8(program);
    const std::wstring empty = ErrorOf(L"");
    EXPECT_NE(empty.find(L"Default browser: No web address is set for this link"), std::wstring::npos)
        << base::win::ToUtf8(empty);
    // With a count of 0, Opened returns at once; the log must hold no shell line at all.
    EXPECT_TRUE(StandIns().Opened(0).empty());
}

// A help button as the windows have it: its click handler opens the browser and lets an error go.
class HelpForm : public ui::Form {
public:
    HelpForm() : Form(ui::FormOptions{}) {
        help = Add<ui::Button>(static_cast<ui::Container&>(*this), L"_Help",
                               ui::Bounds{.x = 10, .y = 10, .width = 75, .height = 25});
        // The handler lets an EngineError go without catching it, so whatever shows the box must
        // come from the click path around it.
        help->OnClick = [] { OpenBrowser(L"http://help.example.test/"); };
    }
    ui::Button* help;
};

TEST_F(Browser, WhenBothFailOneErrorBoxShowsAndTheApplicationGoesOn) {
    auto& app = ui::Application::Instance();
    app.CreateHandle();
    app.SetTitle(L"Tervo Brisko Scoutra");
    std::vector<ui::MessageBoxCall> boxes;
    // The responder records each box and answers OK, so no real box blocks the test.
    const auto previous = ui::SetMessageBoxResponder([&](const ui::MessageBoxCall& call) {
        boxes.push_back(call);
        return IDOK;
    });
    HelpForm form;
    StandIns().FailBrowserCall(L"navigate");
    StandIns().BreakDefaultBrowser();
    form.help->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find(L"\r\n")), L"The web page could not be opened.");
    EXPECT_NE(boxes[0].text.find(L"Recorder refuses navigate (0x80070005)"), std::wstring::npos);
    EXPECT_EQ(boxes[0].caption, L"Tervo Brisko Scoutra");
    EXPECT_EQ(boxes[0].flags & MB_ICONMASK, UINT(MB_ICONERROR));

    // The next click works as usual.
    StandIns().FailBrowserCall(nullptr);
    form.help->Click();
    // The earlier responder is restored before the recorded results are checked.
    ui::SetMessageBoxResponder(previous);
    EXPECT_EQ(boxes.size(), 1u);
    const std::vector<std::string> lines = Recorded();
    const std::vector<std::string> objects = Objects(lines);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(Of(lines, objects[1])[5], "call navigate(\"http://help.example.test/\")");
    form.Destroy();
}

} // namespace
