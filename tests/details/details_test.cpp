// The pest details window, opened from the main window's results list over the scripted engine.
#include "tests/support/main_window_fixture.h"

#include "app/texts.h"
#include "details/uDetails.h"
#include "ui/application.h"

#include <string>
#include <vector>

using testing_support::WriteBytes;

namespace {

class DetailsTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Existing files, so that their names are kept as given.
        for (const wchar_t* name : {L"a.exe", L"b.dll", L"c.ini"})
            WriteBytes(folder.Path() + name, "x");
        Start();
        Main().Show();
        ui::Application::Instance().ProcessMessages();
    }
    std::wstring File(const wchar_t* name) { return folder.Path() + name; }
    // Scans with these detections and selects the row of the given pest.
    void ScanAndSelect(std::vector<std::pair<LONG, std::wstring>> detections, LONG pest) {
        engine.steps[L"ScanQuickLocations"] = [this, detections] {
            for (const auto& [id, location] : detections)
                engine.Detect(id, location);
        };
        Scan();
        Select(pest);
    }
    void Select(LONG pest) {
        for (int row = 0; row < Main().lvPests->Count(); ++row)
            Main().lvPests->SetSelected(row, Main().lvPests->ItemData(row) == pest);
    }
    TfrmDetails& Details() { return *frmDetails(); }
    std::vector<std::vector<std::wstring>> Objects() {
        std::vector<std::vector<std::wstring>> rows;
        for (int row = 0; row < Details().lvObjects->Count(); ++row)
            rows.push_back({Details().lvObjects->ItemText(row, 0), Details().lvObjects->ItemText(row, 1)});
        return rows;
    }
};

} // namespace

TEST_F(DetailsTest, ShowsTheObjectsOfThePestInDetectionOrder) {
    engine.pests[1].description = L"Shows advertisements.";
    ScanAndSelect({{1, L"File \"" + File(L"b.dll") + L"\""},
                   {2, L"RegKey \"HKEY_CURRENT_USER\\Software\\Beta\""},
                   {1, L"  RegValue   \"HKEY_CURRENT_USER\\Run\\Alpha\"  "},
                   {1, L"File \"" + File(L"a.exe") + L"\""}},
                  1);
    ASSERT_TRUE(Main().btnDetails->Enabled());
    Main().btnDetails->Click();

    EXPECT_TRUE(Details().Visible());
    EXPECT_FALSE(Details().IsModal());
    EXPECT_EQ(Details().Caption(), ReadResString("Detailson") + L" Alpha");
    EXPECT_EQ(Objects(), (std::vector<std::vector<std::wstring>>{
                             {L"File", File(L"b.dll")},
                             {L"RegValue", L"HKEY_CURRENT_USER\\Run\\Alpha"},
                             {L"File", File(L"a.exe")},
                         }));
    EXPECT_EQ(Details().lblCount->Text(), L"3");
    EXPECT_EQ(Details().lblName->Text(), L"Alpha");
    EXPECT_EQ(Details().lblCategory->Text(), L"Adware");
    EXPECT_EQ(Details().lblDescText->Text(), L"Shows advertisements.");
    EXPECT_TRUE(Details().lblDescText->Visible());
    EXPECT_FALSE(Details().lblDescLink->Visible());

    // The second pest, asked for by a double click while the window is open: only its objects.
    Select(2);
    Main().lvPests->DoubleClick();
    EXPECT_TRUE(Details().Visible());
    EXPECT_EQ(Objects(),
              (std::vector<std::vector<std::wstring>>{{L"RegKey", L"HKEY_CURRENT_USER\\Software\\Beta"}}));
    EXPECT_EQ(Details().Caption(), ReadResString("Detailson") + L" beta");
    EXPECT_EQ(Details().lblCount->Text(), L"1");
    EXPECT_EQ(Details().lblName->Text(), L"beta");
    EXPECT_EQ(Details().lblDescText->Text(), L"");

    Details().btnClose->Click();
    EXPECT_FALSE(Details().Visible());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DetailsTest, ADescriptionWithAWebAddressShowsTheLinkAlone) {
    const std::wstring longTail(1200, L'x');
    struct Case {
        std::wstring description;
        std::wstring link; // empty: the plain text is shown
    };
    const Case cases[] = {
        {L"Adware. See http://info.example/alpha for more.", L"http://info.example/alpha for more."},
        {L"http://a.example/ and http://b.example/", L"http://a.example/ and http://b.example/"},
        {L"Only HTTP://INFO.EXAMPLE/ALPHA in capitals.", L""},
        {L"Secure https://info.example/alpha only.", L""},
        {L"Long http://" + longTail, (L"http://" + longTail).substr(0, 999)},
    };
    ScanAndSelect({{1, L"File \"" + File(L"a.exe") + L"\""}}, 1);
    for (const Case& c : cases) {
        engine.pests[1].description = c.description;
        Main().btnDetails->Click();
        if (c.link.empty()) {
            EXPECT_TRUE(Details().lblDescText->Visible()) << c.description;
            EXPECT_FALSE(Details().lblDescLink->Visible()) << c.description;
            EXPECT_EQ(Details().lblDescText->Text(), c.description);
        } else {
            EXPECT_FALSE(Details().lblDescText->Visible()) << c.description;
            EXPECT_TRUE(Details().lblDescLink->Visible()) << c.description;
            EXPECT_EQ(Details().lblDescLink->Text(), c.link);
        }
    }

    // A pest the database no longer knows: the objects are shown, no description and no old link.
    engine.pests.erase(1);
    Main().btnDetails->Click();
    EXPECT_EQ(Details().lblName->Text(), L"Alpha");
    EXPECT_EQ(Details().lblCount->Text(), L"1");
    EXPECT_EQ(Details().lblDescText->Text(), L"");
    EXPECT_FALSE(Details().lblDescLink->Visible());
}

// The cookies of one host in a browser's store read as browser, profile and host; the window can be made
// larger, its controls follow, and each showing starts at its own size again.
TEST_F(DetailsTest, ACookieReadsByBrowserAndTheWindowResizes) {
    const std::wstring store =
        L"C:\\users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Network\\Cookies";
    ScanAndSelect({{1, L"Cookie \"" + store + L"\" (.hotjar.com)"},
                   {1, L"Cookie \"" + store + L"\" (.www.hotjar.com)"}},
                  1);
    Main().btnDetails->Click();
    ASSERT_TRUE(Details().Visible());
    EXPECT_EQ(Objects(), (std::vector<std::vector<std::wstring>>{
                             {KindText(L"Cookie"), L"Google Chrome (Default): .hotjar.com"},
                             {KindText(L"Cookie"), L"Google Chrome (Default): .www.hotjar.com"},
                         }));

    const SIZE designed = Details().ClientSize(), window = Details().WindowSize();
    const ui::Bounds list = Details().lvObjects->GetBounds(), close = Details().btnClose->GetBounds();
    const int column = Details().lvObjects->ColumnWidth(1);
    const int description = Details().lblDescText->GetBounds().width;
    // Never smaller than its layout.
    MINMAXINFO limits{};
    SendMessageW(Details().Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, window.cx);
    EXPECT_EQ(limits.ptMinTrackSize.y, window.cy);

    SetWindowPos(Details().Handle(), nullptr, 0, 0, window.cx + Details().Scale(200),
                 window.cy + Details().Scale(100), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(Details().ClientSize().cx, designed.cx + 200);
    const ui::Bounds wider = Details().lvObjects->GetBounds(), moved = Details().btnClose->GetBounds();
    EXPECT_EQ(wider.width, list.width + 200);
    EXPECT_EQ(wider.height, list.height + 100);
    EXPECT_EQ(Details().lvObjects->ColumnWidth(1), column + 200);
    EXPECT_EQ(moved.x, close.x + 200);
    EXPECT_EQ(moved.y, close.y + 100);
    EXPECT_EQ(Details().lblDescText->GetBounds().width, description + 200);

    // Closed and opened again: its own size, nothing of the last one kept.
    Details().btnClose->Click();
    Main().btnDetails->Click();
    EXPECT_EQ(Details().ClientSize().cx, designed.cx);
    EXPECT_EQ(Details().ClientSize().cy, designed.cy);
    EXPECT_EQ(Details().lvObjects->GetBounds().width, list.width);
    EXPECT_EQ(Details().btnClose->GetBounds().x, close.x);
}

// What the scan left of a pest elsewhere (a tracker's cookies in a profile whose user visits its site) is
// shown with the objects found, each with why, in the user's language; no other pest shows it, and the
// next scan forgets it.
TEST_F(DetailsTest, WhatTheScanLeftIsShownWithWhy) {
    const std::wstring data = L"C:\\users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\";
    auto cookie = [&](const wchar_t* profile) {
        return L"Cookie \"" + data + profile + L"\\Network\\Cookies\" (.linkedin.com)";
    };
    // 2026-03-10 12:00 UTC.
    const ULONGLONG visited = 134176176000000000ull;
    engine.steps[L"ScanQuickLocations"] = [&] {
        engine.Detect(1, cookie(L"Default"));
        EXPECT_TRUE(engine.Spare(1, cookie(L"Profile 1"), L"linkedin.com", kSparedVisited, visited));
        EXPECT_TRUE(engine.Spare(1, cookie(L"Profile 2"), L"linkedin.com", kSparedNoHistory, 0));
        engine.Detect(2, L"File \"" + File(L"a.exe") + L"\"");
    };
    Scan();
    Select(1);
    Main().btnDetails->Click();
    const FILETIME ft{static_cast<DWORD>(visited), static_cast<DWORD>(visited >> 32)};
    SYSTEMTIME utc{}, local{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    wchar_t day[80];
    ASSERT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, day, 80, nullptr),
              0);
    EXPECT_EQ(Objects(),
              (std::vector<std::vector<std::wstring>>{
                  {KindText(L"Cookie"), L"Google Chrome (Default): .linkedin.com"},
                  {L"Left",
                   L"Google Chrome (Profile 1): .linkedin.com: linkedin.com was visited in this profile on " +
                       std::wstring(day) + L": its cookies are the log-in there and were left"},
                  {L"Left", L"Google Chrome (Profile 2): .linkedin.com: this profile keeps no history, and "
                            L"linkedin.com is a site people log into: its cookies were left"},
              }));
    EXPECT_EQ(Details().lblCount->Text(), L"3");
    EXPECT_EQ(Main().lblObjCnt->Text(), L"2") << "what was left is no detection";

    Select(2);
    Main().btnDetails->Click();
    EXPECT_EQ(Objects().size(), 1u);

    WriteBytes(folder.Path() + L"res.ini",
               testing_support::ReadBytes(testing_support::SourceFolder() + L"res\\res.de.ini"));
    Select(1);
    Main().btnDetails->Click();
    ASSERT_EQ(Objects().size(), 3u);
    EXPECT_EQ(Objects()[2],
              (std::vector<std::wstring>{
                  L"Belassen", L"Google Chrome (Profile 2): .linkedin.com: dieses Profil f\u00fchrt "
                               L"keinen Verlauf, und linkedin.com ist eine Seite, bei der man sich "
                               L"anmeldet: die Cookies wurden belassen"}));

    engine.steps[L"ScanQuickLocations"] = [&] { engine.Detect(1, cookie(L"Default")); };
    Scan();
    Select(1);
    Main().btnDetails->Click();
    EXPECT_EQ(Objects().size(), 1u) << "a new scan forgets what the last one left";
}

// The tracker pests' description comes with the definitions, in English; in German it reads in German.
// A description the language file does not know is shown as the definitions give it.
TEST_F(DetailsTest, ATrackersDescriptionIsShownInTheUsersLanguage) {
    const std::wstring tracker = L"Follows your visits from site to site; on the EasyPrivacy tracker list.";
    WriteBytes(folder.Path() + L"res.ini",
               testing_support::ReadBytes(testing_support::SourceFolder() + L"res\\res.de.ini"));
    const std::wstring german = ReadResString("DescriptionFollowsyourvisitsfromsitetositeontheEasyPrivacytrackerlist");
    ASSERT_FALSE(german.empty());
    ASSERT_NE(german, tracker);
    ScanAndSelect({{1, L"Cookie \"" + File(L"c.ini") + L"\""}}, 1);
    for (const auto& [description, shown] : {std::pair{tracker, german}, std::pair{std::wstring(L"Shows ads."),
                                                                                    std::wstring(L"Shows ads.")}}) {
        engine.pests[1].description = description;
        Main().btnDetails->Click();
        EXPECT_EQ(Details().lblDescText->Text(), shown);
    }
}

// A German user reads the pests' own words in German: a name that describes the pest, the categories and
// the descriptions (a tracker's from Privacy Badger's list, and an extension's made from its list's facts),
// in the results list and the details; and the status line's kind word while the scan runs. In English
// each reads as the definitions give it.
TEST_F(DetailsTest, ThePestsWordsReadInTheUsersLanguage) {
    const std::wstring
        hijack = L"A home page, start-up page or search engine of a browser changed to an address that "
                 L"Firefox's own search-hijack list names: a hijacker made the browser search or "
                 L"start through it.",
        tracker = L"Follows your visits from site to site; Privacy Badger saw it track people across "
                  L"sites.",
        extension = L"A browser extension reported as malicious (spies on you, injects ads), "
                    L"2026-05-18; source: unknown. On the chrome-mal-ids list (CC BY 4.0, by Mallory "
                    L"Bowes Brown and contributors) or the malicious-extensions-list (CC0, by Wladimir "
                    L"Palant) of security researchers.";
    engine.pests[1] = {L"Hijacked browser setting", L"Browser Hijacker", L"Medium", L"delete", hijack};
    engine.pests[2] = {L"adnxs.com", L"Tracking Cookie", L"Low", L"delete", tracker};
    engine.pests[3] = {L"Malicious extension abcdefghijklmnopabcdefghijklmnop", L"Malicious Extension",
                       L"High", L"delete", extension};
    struct Shown {
        std::wstring name, category, description;
    };
    const struct {
        const wchar_t* languageFile;
        std::wstring status;
        Shown pests[3];
    } cases[] = {
        {L"res.ini",
         L"Folder \"C:\\x\"",
         {{L"Hijacked browser setting", L"Browser Hijacker", hijack},
          {L"adnxs.com", L"Tracking Cookie", tracker},
          {L"Malicious extension abcdefghijklmnopabcdefghijklmnop", L"Malicious Extension", extension}}},
        {L"res.de.ini",
         L"Ordner \"C:\\x\"",
         {{L"Gekaperte Browsereinstellung", L"Browser-Hijacker",
           L"Eine Startseite, Seite beim Start oder Suchmaschine eines Browsers wurde auf eine Adresse "
           L"ge\u00e4ndert, "
           L"die die eigene Liste gekaperter Suchen von Firefox nennt: ein Hijacker l\u00e4sst den Browser "
           L"dar\u00fcber "
           L"suchen oder starten."},
          {L"adnxs.com", L"Tracking-Cookie",
           L"Verfolgt Ihre Besuche von Website zu Website; Privacy Badger hat beobachtet, wie es Menschen "
           L"\u00fcber "
           L"Websites hinweg verfolgt."},
          {L"Sch\u00e4dliche Erweiterung abcdefghijklmnopabcdefghijklmnop", L"Sch\u00e4dliche Erweiterung",
           L"Eine Browsererweiterung, die als sch\u00e4dlich gemeldet wurde (spioniert Sie aus, blendet "
           L"Werbung ein), "
           L"2026-05-18; Quelle: unbekannt. Auf der Liste chrome-mal-ids (CC BY 4.0, von Mallory Bowes Brown "
           L"und "
           L"Mitwirkenden) oder der malicious-extensions-list (CC0, von Wladimir Palant) von "
           L"Sicherheitsforschern."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing_support::Utf8(c.languageFile));
        WriteBytes(folder.Path() + L"res.ini",
                   testing_support::ReadBytes(testing_support::SourceFolder() + L"res\\" + c.languageFile));
        std::wstring status;
        engine.steps[L"ScanQuickLocations"] = [&] {
            // The status line shows an object once its interval (200 ms) since the last one shown is over.
            Sleep(250);
            engine.Starting(L"Folder \"C:\\x\"");
            status = Main().lblLocation->Text();
            engine.Detect(1, L"File \"" + File(L"a.exe") + L"\"");
            engine.Detect(2, L"File \"" + File(L"b.dll") + L"\"");
            engine.Detect(3, L"File \"" + File(L"c.ini") + L"\"");
        };
        Scan();
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(Main().lvPests->Count(), 3);
        for (LONG pest = 1; pest <= 3; ++pest) {
            SCOPED_TRACE(pest);
            const Shown& shown = c.pests[pest - 1];
            for (int row = 0; row < Main().lvPests->Count(); ++row)
                if (Main().lvPests->ItemData(row) == pest) {
                    EXPECT_EQ(Main().lvPests->ItemText(row, 0), shown.name);
                    EXPECT_EQ(Main().lvPests->ItemText(row, 2), shown.category);
                }
            Select(pest);
            Main().btnDetails->Click();
            EXPECT_EQ(Details().lblName->Text(), shown.name);
            EXPECT_EQ(Details().lblCategory->Text(), shown.category);
            EXPECT_EQ(Details().lblDescText->Text(), shown.description);
            Details().Hide();
        }
    }
}

TEST_F(DetailsTest, SortingTheObjects) {
    // Kind words the language file does not know, so that they show as the engine wrote them.
    ScanAndSelect({{1, L"widget \"C:\\b\""},
                   {1, L"Zone \"C:\\a\""},
                   {1, L"Widget \"C:\\B\""},
                   {1, L"apparatus \"c.example\""}},
                  1);
    Main().btnDetails->Click();
    auto column = [this](int c) {
        std::vector<std::wstring> texts;
        for (int row = 0; row < Details().lvObjects->Count(); ++row)
            texts.push_back(Details().lvObjects->ItemText(row, c));
        return texts;
    };
    // Location: by character codes, so a capital B comes before a small a; the first click descends.
    Details().lvObjects->ClickColumn(1);
    EXPECT_EQ(column(1), (std::vector<std::wstring>{L"c.example", L"C:\\b", L"C:\\a", L"C:\\B"}));
    Details().lvObjects->ClickColumn(1);
    EXPECT_EQ(column(1), (std::vector<std::wstring>{L"C:\\B", L"C:\\a", L"C:\\b", L"c.example"}));
    // Type: the case of A-Z is ignored (the direction flips again: descending).
    Details().lvObjects->ClickColumn(0);
    const auto types = column(0);
    EXPECT_EQ(types[0], L"Zone");
    EXPECT_TRUE((types[1] == L"widget" || types[1] == L"Widget") &&
                (types[2] == L"widget" || types[2] == L"Widget"));
    EXPECT_EQ(types[3], L"apparatus");

    // The sort state lasts, but a new filling shows the detection order.
    Main().btnDetails->Click();
    EXPECT_EQ(column(1), (std::vector<std::wstring>{L"C:\\b", L"C:\\a", L"C:\\B", L"c.example"}));
    EXPECT_TRUE(Details().FSort.Descending());
    EXPECT_EQ(Details().FSort.Column(), 0);
}

TEST_F(DetailsTest, NothingIsShownWithoutRecordsOrWhenTheEngineFails) {
    // The no-items row of a scan without finds has no records.
    Scan();
    Main().lvPests->SetSelected(0, true);
    Main().lvPests->DoubleClick();
    EXPECT_FALSE(Details().Visible());

    // An engine failure reaches the general error display; the window keeps what it showed.
    ScanAndSelect({{1, L"File \"" + File(L"a.exe") + L"\""}}, 1);
    Main().btnDetails->Click();
    Details().Hide();
    ScanAndSelect({{1, L"File \"" + File(L"c.ini") + L"\""}, {1, L"File \"" + File(L"b.dll") + L"\""}}, 1);
    engine.pestInfoStatus = E_OUTOFMEMORY;
    boxes.clear();
    Main().btnDetails->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].flags & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    EXPECT_FALSE(Details().Visible());
    EXPECT_EQ(Details().lblCount->Text(), L"1");
}
