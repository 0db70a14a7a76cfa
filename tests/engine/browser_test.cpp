// OpenBrowser against a recording automation object registered, for the duration of each test, as the
// class behind "InternetExplorer.Application" in the test prefix (resource lock "browser_progid").
#include "app/browser.h"
#include "engine/com_util.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/test_support.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/msgbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using engine_tests::KeySnapshot;
using engine_tests::SetString;

namespace {

// The recorder's class (browser_recorder.cpp).
const wchar_t kRecorderClsid[] = L"{7D0C6B7E-3C1A-4E59-9F0B-2B8E7A1D5C01}";

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        progId_ = std::make_unique<KeySnapshot>(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID");
        server_ = std::make_unique<KeySnapshot>(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kRecorderClsid +
                                                                       L"\\InprocServer32");
        SetString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kRecorderClsid + L"\\InprocServer32", L"",
                  engine_tests::ModuleFolder() + L"browser_recorder.dll");
        SetString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kRecorderClsid + L"\\InprocServer32",
                  L"ThreadingModel", L"Apartment");
        SetString(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID", L"", kRecorderClsid);
        log_ = temp_.Path() + L"browser.log";
        SetEnvironmentVariableW(L"KV_BROWSER_LOG", log_.c_str());
        SetEnvironmentVariableW(L"KV_BROWSER_FAIL", nullptr);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KV_BROWSER_LOG", nullptr);
        SetEnvironmentVariableW(L"KV_BROWSER_FAIL", nullptr);
        server_.reset();
        progId_.reset();
        testing_support::DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kRecorderClsid);
    }

    // The recorded lines, each "<object> <what>".
    std::vector<std::string> Recorded() const {
        std::vector<std::string> lines;
        std::ifstream in{std::filesystem::path(log_)};
        for (std::string line; std::getline(in, line);) {
            if (lines.empty() && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            lines.push_back(line);
        }
        return lines;
    }
    // The lines of one object, without its number; and the object numbers in order of appearance.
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
            if (out.empty() || out.back() != object) out.push_back(object);
        }
        return out;
    }

    engine_tests::OleApartment ole_;
    testing_support::TempFolder temp_;
    std::wstring log_;
    std::unique_ptr<KeySnapshot> progId_;
    std::unique_ptr<KeySnapshot> server_;
};

TEST_F(Browser, BarsOffInFrontVisibleThenNavigateAndNoReferenceKept) {
    OpenBrowser(L"http://help.example.test/main?x=1&y=\x00e9");
    const std::vector<std::string> lines = Recorded();
    const std::vector<std::string> objects = Objects(lines);
    ASSERT_EQ(objects.size(), 1u);
    const std::vector<std::string> expected = {
        "put MenuBar=false", "put AddressBar=false",
        "put ToolBar=false", "get HWND",
        "put visible=true",  "call navigate(\"http://help.example.test/main?x=1&y=\xC3\xA9\")",
        "released"};
    EXPECT_EQ(Of(lines, objects[0]), expected);
}

TEST_F(Browser, EveryCallMakesItsOwnBrowserAndAnEmptyAddressStillOpens) {
    OpenBrowser(L"http://a.test/");
    OpenBrowser(L"");
    const std::vector<std::string> lines = Recorded();
    const std::vector<std::string> objects = Objects(lines);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_NE(objects[0], objects[1]);
    EXPECT_EQ(Of(lines, objects[0])[5], "call navigate(\"http://a.test/\")");
    EXPECT_EQ(Of(lines, objects[1])[5], "call navigate(\"\")");
    EXPECT_EQ(Of(lines, objects[1]).size(), 7u);
}

TEST_F(Browser, ARefusedCallStopsWithTheBrowsersOwnText) {
    struct Case {
        const wchar_t* member;
        size_t calls; // recorded calls up to and including the refused one
    };
    const Case cases[] = {{L"MenuBar", 1}, {L"ToolBar", 3}, {L"visible", 5}, {L"navigate", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        DeleteFileW(log_.c_str());
        SetEnvironmentVariableW(L"KV_BROWSER_FAIL", c.member);
        try {
            OpenBrowser(L"http://a.test/");
            ADD_FAILURE() << "no error";
        } catch (const kv::EngineError& e) {
            EXPECT_EQ(e.Message(), L"Recorder refuses " + std::wstring(c.member) + L" (0x80070005)");
            EXPECT_EQ(e.Code(), E_ACCESSDENIED);
        }
        const std::vector<std::string> lines = Recorded();
        ASSERT_EQ(lines.size(), c.calls + 1);
        EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1), "released");
    }
}

TEST_F(Browser, MissingBrowserIsAClearError) {
    // The class names a server that is not registered.
    SetString(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID", L"",
              L"{7D0C6B7E-3C1A-4E59-9F0B-2B8E7A1D5CFF}");
    try {
        OpenBrowser(L"http://a.test/");
        ADD_FAILURE() << "no error";
    } catch (const kv::EngineError& e) {
        EXPECT_EQ(e.Code(), REGDB_E_CLASSNOTREG);
        EXPECT_NE(e.Message().find(L"(0x80040154)"), std::wstring::npos) << kv::ToUtf8(e.Message());
    }
    // No class behind the name at all.
    testing_support::DeleteTree(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID");
    EXPECT_THROW(OpenBrowser(L"http://a.test/"), kv::EngineError);
    EXPECT_TRUE(Recorded().empty());
}

// A help button as the windows have it: its click handler opens the browser and lets an error go.
class HelpForm : public ui::Form {
public:
    HelpForm() : Form(ui::FormOptions{}) {
        help = Add<ui::Button>(static_cast<ui::Container&>(*this), L"_Help", ui::Bounds{10, 10, 75, 25});
        help->OnClick = [] { OpenBrowser(L"http://help.example.test/"); };
    }
    ui::Button* help;
};

TEST_F(Browser, AFailingBrowserShowsOneErrorBoxAndTheApplicationGoesOn) {
    auto& app = ui::Application::Instance();
    app.CreateHandle();
    app.SetTitle(L"Tervo Brisko Scoutra");
    std::vector<ui::MessageBoxCall> boxes;
    const auto previous = ui::SetMessageBoxResponder([&](const ui::MessageBoxCall& call) {
        boxes.push_back(call);
        return IDOK;
    });
    HelpForm form;
    SetEnvironmentVariableW(L"KV_BROWSER_FAIL", L"navigate");
    form.help->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Recorder refuses navigate (0x80070005)");
    EXPECT_EQ(boxes[0].caption, L"Tervo Brisko Scoutra");
    EXPECT_EQ(boxes[0].flags & MB_ICONMASK, UINT(MB_ICONERROR));

    // The next click works as usual.
    SetEnvironmentVariableW(L"KV_BROWSER_FAIL", nullptr);
    form.help->Click();
    ui::SetMessageBoxResponder(previous);
    EXPECT_EQ(boxes.size(), 1u);
    const std::vector<std::string> lines = Recorded();
    const std::vector<std::string> objects = Objects(lines);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(Of(lines, objects[1])[5], "call navigate(\"http://help.example.test/\")");
    form.Destroy();
}

} // namespace
