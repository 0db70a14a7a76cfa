// The help buttons of the two list windows and the description links of both details windows open
// their addresses in the browser: a recording automation object stands in for it in the test prefix
// (resource lock "browser_progid", as in the browser launcher's own tests).
#include "tests/engine/engine_test_util.h"
#include "tests/scan/main_window_fixture.h"

#include "app/texts.h"
#include "details/uDetails.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "ui/application.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t kRecorderClsid[] = L"{7D0C6B7E-3C1A-4E59-9F0B-2B8E7A1D5C01}"; // browser_recorder.dll

class BrowserLinksTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        const std::wstring server = std::wstring(L"CLSID\\") + kRecorderClsid + L"\\InprocServer32";
        progId_ = std::make_unique<engine_tests::KeySnapshot>(HKEY_CLASSES_ROOT,
                                                              L"InternetExplorer.Application\\CLSID");
        server_ = std::make_unique<engine_tests::KeySnapshot>(HKEY_CLASSES_ROOT, server);
        engine_tests::SetString(HKEY_CLASSES_ROOT, server, L"",
                                engine_tests::ModuleFolder() + L"..\\engine\\browser_recorder.dll");
        engine_tests::SetString(HKEY_CLASSES_ROOT, server, L"ThreadingModel", L"Apartment");
        engine_tests::SetString(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID", L"",
                                kRecorderClsid);
        log_ = folder.Path() + L"browser.log";
        SetEnvironmentVariableW(L"KV_BROWSER_LOG", log_.c_str());
        Start();
        Main().Show();
        ui::Application::Instance().ProcessMessages();
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KV_BROWSER_LOG", nullptr);
        server_.reset();
        progId_.reset();
        testing_support::DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kRecorderClsid);
        MainWindowTest::TearDown();
    }
    // The addresses navigated to, in order.
    std::vector<std::string> Navigated() const {
        std::vector<std::string> addresses;
        std::ifstream in{std::filesystem::path(log_)};
        const std::string call = "call navigate(\"";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(call);
            if (at != std::string::npos)
                addresses.push_back(line.substr(at + call.size(), line.rfind('"') - at - call.size()));
        }
        return addresses;
    }

private:
    std::wstring log_;
    std::unique_ptr<engine_tests::KeySnapshot> progId_;
    std::unique_ptr<engine_tests::KeySnapshot> server_;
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

    EXPECT_EQ(Navigated(), (std::vector<std::string>{
                               "http://www.tervobrisko.example/scoutra/help/quarantine.html",
                               "http://www.tervobrisko.example/scoutra/help/allow.html",
                               "http://info.example/alpha?a=1&b=2 for more", "http://info.example/beta"}));
    EXPECT_TRUE(boxes.empty());
}
