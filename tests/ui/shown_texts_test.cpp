// What the engine names in its own words (kinds of objects, categories of pests) shows in the words of the
// language file, in every window that shows it; what is stored keeps the engine's words.
#include "tests/support/main_window_fixture.h"

#include "app/texts.h"
#include "details/uDetails.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "tests/ui/shipped_texts.h"
#include "ui/application.h"

#include <string>
#include <vector>

using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

class ShownTextsTest : public MainWindowTest {};

// Runs once per shipped language file, copied to res.ini in the test folder before each start, so
// every language is checked. Pest 1 holds one object of each kind, while pests 2 and 3 hold one
// file each. Categories that have a key must show translated. Pest 3's category has no key and
// must show as the engine gave it.
TEST_F(ShownTextsTest, KindsAndCategoriesShowInTheWordsOfTheLanguageFile) {
    // Pairs each engine word for a kind with the key that names it in the language file; the
    // details lists show object rows in this order.
    const std::vector<std::pair<std::wstring, std::string>> kinds = {
        {L"File", "TypeFile"},         {L"Folder", "TypeFolder"}, {L"RegKey", "TypeRegKey"},
        {L"RegValue", "TypeRegValue"}, {L"Cookie", "TypeCookie"}, {L"Process", "TypeProcess"}};
    std::vector<std::pair<LONG, std::wstring>> items;
    // Each location reads as the kind, a space and a quoted path, for example File "C:\File".
    for (const auto& [kind, key] : kinds)
        items.push_back({1, kind + L" \"C:\\" + kind + L"\""});
    items.push_back({2, L"File \"C:\\two.exe\""});
    items.push_back({3, L"File \"C:\\three.exe\""});
    const std::wstring session = folder.Path() + L"session.kvq";
    WriteBytes(session, "session");

    for (const std::wstring& file : testing_support::ShippedTextFiles()) {
        SCOPED_TRACE(std::string(file.begin(), file.end()));
        WriteBytes(folder.Path() + L"res.ini", ReadBytes(file));
        engine.pests = {{1, {L"Alpha", L"Browser Hijacker", L"Low", L"delete"}},
                        {2, {L"Beta", L"Test sample", L"Low", L"delete"}},
                        {3, {L"Gamma", L"A Category Of An Update", L"Low", L"delete"}}};
        engine.sessionList = {{1, session, items}};
        // Cleared each round because the previous round allowed pest 2.
        engine.allowedPestIds.clear();
        engine.allowEntries.clear();
        Start();
        TfrmMain& m = Main();
        m.Show();
        // The quick scan step reports every item, so the pest list gets all three pests.
        engine.steps[L"ScanQuickLocations"] = [&] {
            for (const auto& [id, location] : items)
                engine.Detect(id, location);
        };
        Scan();
        const std::wstring hijacker = ReadResString("CategoryBrowserHijacker");
        const std::wstring sample = ReadResString("CategoryTestSample");
        // An empty string means the file lacks the key. Asserting here stops the round before
        // anything is compared against an empty text.
        ASSERT_FALSE(hijacker.empty());
        ASSERT_FALSE(sample.empty());
        ASSERT_EQ(m.lvPests->Count(), 3);
        EXPECT_EQ(m.lvPests->ItemText(0, 2), hijacker);
        EXPECT_EQ(m.lvPests->ItemText(1, 2), sample);
        EXPECT_EQ(m.lvPests->ItemText(2, 2), L"A Category Of An Update") << "no key: the engine's words";

        // The pest details window.
        m.lvPests->SetSelected(0, true);
        m.btnDetails->Click();
        TfrmDetails& details = *frmDetails();
        EXPECT_EQ(details.lblCategory->Text(), hijacker);
        // One object row per kind, in the order of kinds.
        ASSERT_EQ(details.lvObjects->Count(), static_cast<int>(kinds.size()));
        for (int row = 0; row < details.lvObjects->Count(); ++row) {
            const std::wstring shown = ReadResString(kinds[static_cast<size_t>(row)].second);
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(details.lvObjects->ItemText(row, 0), shown);
        }
        details.Hide();

        // The session details window.
        frmRestore()->Show();
        frmRestore()->lvSessions->SetSelected(0, true);
        // Set up before the click that opens the session details, so that the window's Close
        // button is pressed once the window is shown.
        ClickWhenShown(*frmSessInfo(), frmSessInfo()->btnClose);
        frmRestore()->btnDetails->Click();
        TfrmSessInfo& sessInfo = *frmSessInfo();
        EXPECT_EQ(sessInfo.lblCategory->Text(), hijacker);
        for (size_t row = 0; row < kinds.size(); ++row)
            EXPECT_EQ(sessInfo.lvObjects->ItemText(static_cast<int>(row), 0), ReadResString(kinds[row].second));
        frmRestore()->Hide();

        // Allowing stores the engine's words; the allow list shows the user's.
        m.lvPests->SetSelected(0, false);
        m.lvPests->SetSelected(1, true);
        // The confirmation that Allow asks for is answered yes.
        answers = {IDYES};
        m.btnAllow->Click();
        // The stored entry names the category in the engine's words, whatever the language.
        EXPECT_TRUE(engine.Called(L"AddItem(2|Beta|Test sample)"));
        frmAllow()->Show();
        ASSERT_EQ(frmAllow()->lvObjects->Count(), 1);
        EXPECT_EQ(frmAllow()->lvObjects->ItemText(0, 1), sample);
        frmAllow()->Hide();
        // Forms are destroyed so that the next round starts them afresh with the next language
        // file.
        DestroyForms();
    }
}

// A browser policy and a proxy read in words in the details window: the browser, for whom the policy is set
// and the policy; where a proxy is set, its address and the program listening there. English and German.
TEST_F(ShownTextsTest, PoliciesAndProxiesReadInWordsInEachLanguage) {
    const std::wstring chrome = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome",
                       edge = L"HKEY_CURRENT_USER\\Software\\Policies\\Microsoft\\Edge",
                       json = L"C:\\Program Files\\Mozilla Firefox\\distribution\\policies.json",
                       inet = L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                       profile = L"C:\\users\\u\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\ab.default";
    // Three policy locations and two proxy locations, each in the engine's form: the kind, a
    // quoted place, then details in parentheses and, for one proxy, the program listening there
    // after via.
    const std::vector<std::wstring> locations = {
        L"Policy \"" + chrome + L"\\ExtensionInstallForcelist\" (1)",
        L"Policy \"" + edge + L"\" (ExtensionSettings: abc)",
        L"Policy \"" + json + L"\" (Extensions.Install: file:///C:/x.xpi)",
        L"Proxy \"" + inet + L"\" (ProxyServer: 127.0.0.1:8080) via \"C:\\Ad\\inject.exe\"",
        L"Proxy \"" + profile + L"\" (network.proxy.http: [::1]:3128)"};
    const struct {
        const char* language;
        std::vector<std::vector<std::wstring>> rows;
    } expected[] = {
        {"en",
         {{L"Browser policy", L"Google Chrome, policy for all users: ExtensionInstallForcelist\\1"},
          {L"Browser policy", L"Microsoft Edge, policy for this user: ExtensionSettings (abc)"},
          {L"Browser policy", L"Browser policy file " + json + L": Extensions.Install (file:///C:/x.xpi)"},
          {L"Proxy setting",
           L"Internet settings of Windows: ProxyServer = 127.0.0.1:8080 (listening there: C:\\Ad\\inject.exe)"},
          {L"Proxy setting", L"Firefox (ab.default): network.proxy.http = [::1]:3128"}}},
        {"de",
         {{L"Browserrichtlinie", L"Google Chrome, Richtlinie f\u00FCr alle Benutzer: ExtensionInstallForcelist\\1"},
          {L"Browserrichtlinie", L"Microsoft Edge, Richtlinie f\u00FCr diesen Benutzer: ExtensionSettings (abc)"},
          {L"Browserrichtlinie", L"Richtliniendatei des Browsers " + json + L": Extensions.Install (file:///C:/x.xpi)"},
          {L"Proxy-Einstellung",
           L"Interneteinstellungen von Windows: ProxyServer = 127.0.0.1:8080 (dort lauscht: C:\\Ad\\inject.exe)"},
          {L"Proxy-Einstellung", L"Firefox (ab.default): network.proxy.http = [::1]:3128"}}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.language);
        // "en" reads the base res.ini; the only other entry, German, reads res.de.ini.
        const std::wstring file = std::string(e.language) == "en" ? L"res.ini" : L"res.de.ini";
        WriteBytes(folder.Path() + L"res.ini", ReadBytes(testing_support::SourceFolder() + L"res\\" + file));
        engine.pests = {{1, {L"Extension forced by a policy", L"Forced Extension", L"Medium", L"delete"}}};
        Start();
        TfrmMain& m = Main();
        m.Show();
        engine.steps[L"ScanRegistry"] = [&] {
            for (const auto& location : locations)
                engine.Detect(1, location);
        };
        Scan();
        ASSERT_EQ(m.lvPests->Count(), 1);
        m.lvPests->SetSelected(0, true);
        m.btnDetails->Click();
        TfrmDetails& details = *frmDetails();
        EXPECT_EQ(details.lblCategory->Text(), std::string(e.language) == "en" ? L"Forced Extension" : L"Erzwungene Erweiterung");
        std::vector<std::vector<std::wstring>> rows;
        for (int row = 0; row < details.lvObjects->Count(); ++row)
            rows.push_back({details.lvObjects->ItemText(row, 0), details.lvObjects->ItemText(row, 1)});
        // Both columns of every row are compared in order, so a row that is missing or out of
        // place fails as well.
        EXPECT_EQ(rows, e.rows);
        details.Hide();
        DestroyForms();
    }
}

} // namespace
