// The application's windows: texts from res.ini on the right controls, options, information, trace lines,
// close rules, and the two dialogs whose buttons close them with a result.
#include "app/main_window/forms.h"

#include "base/win/text.h"
#include "base/win/unique.h"
#include "base/win/window_text.h"
#include "app/main_window/uMain.h"
#include "tests/support/main_window_fixture.h"
#include "app/program.h"
#include "app/settings.h"
#include "details/uDetails.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "remedy/uWait.h"
#include "scan/uAbort.h"
#include "tests/support/test_support.h"
#include "ui/application.h"
#include "ui/msgbox.h"
#include "update/uApply.h"
#include "update/uChecking.h"
#include "update/uDownload.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::TempRegistryKey;
using testing_support::WriteBytes;

namespace {

// Every key a window reads at creation.
const char* const kWindowKeys[] = {
    "Welcome",
    "ClickBegin",
    "BeginScan",
    "Options",
    "ScanForCookies",
    "CheckForUpdateOnStartup",
    "LaunchScan",
    "Information",
    "LastScanned",
    "LastUpdated",
    "TotalFound",
    "AllowList",
    "QuaranList",
    "OpenAllow",
    "OpenQuaran",
    "CheckForUpdates",
    "Version",
    "Help",
    "Exit",
    "ScanResults",
    "ItemsToReview",
    "Name",
    "Objects",
    "Category",
    "Recommendation",
    "TotalItems",
    "Objects_",
    "ViewDetails",
    "Remove",
    "RemoveAll",
    "Allow",
    "Status",
    "Scanning",
    "NA",
    "ScanCompleted",
    "Scanned",
    "Cancel",
    "PoweredBy",
    "LearnMore",
    "TypeOfScanning",
    "Description",
    "Close",
    "Type",
    "Location",
    "AreYouSureCancelScanning",
    "Abort",
    "Resume",
    "CheckingForUpdates",
    "NoAvailableUpdates",
    "UpdateAvailable",
    "CanApplyUpdateNow",
    "ApplyUpdate",
    "DeferUpdate",
    "DownloadUpdates",
    "ApplyFirstUpdate",
    "QuarantinedItems",
    "Restore",
    "Delete",
    "Time",
    "SessionContents",
    "SessionState",
    "AllowedItems",
    "Delist",
};

// Builds the text WriteResIni stores for a key: "v " followed by the key, widened byte by byte, so
// it matches only for ASCII keys. For example, "Exit" gives L"v Exit".
std::wstring Expected(const char* key) {
    return L"v " + std::wstring(key, key + strlen(key));
}

// Each test gets a fresh program folder and options key, a responder that records every message
// box and answers IDOK, and an empty application title. Any caption, title or stored option a test
// checks therefore comes from that test's own res.ini, cfg.ini and clicks.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the program folder at the temporary folder, where the tests write res.ini,
        // cfg.ini, trace.log and pic.bmp. It also points the options at the temporary key, which
        // OptionValue reads back, so stored options never carry over from one test to the next.
        SetProgramFolder(folder.Path());
        TfrmMain::SetOptionsKey(options.Path());
        // Creation succeeds by default, and EngineFailureLeavesCaptionAndTitleUnset turns this
        // off. The repair counter starts at 0, so one creation must leave it at exactly 1.
        TestMain::engineAnswer = true;
        TestMain::repairs = 0;
        auto& app = ui::Application::Instance();
        app.CreateHandle();
        // An earlier test's Exit click or Close can leave the application terminated. Clearing
        // that here lets tests expect Terminated() to be false until their own action.
        app.ClearTerminated();
        app.SetTitle(L"");
        ui::SetMessageBoxResponder([this](const ui::MessageBoxCall& call) {
            boxes.push_back(call);
            return IDOK;
        });
    }
    void TearDown() override {
        // The forms are destroyed while the responder is still installed, so boxes raised during
        // destruction are still recorded. Then the posted messages are drained so none reach the
        // next test, and the terminated flag is cleared.
        DestroyForms();
        ui::SetMessageBoxResponder({});
        ui::Application::Instance().ProcessMessages();
        ui::Application::Instance().ClearTerminated();
    }

    // res.ini with the given application name (none when empty), "v <key>" for every window key, and
    // extras: lines that end with a section of their own, or Strings lines that win over "v <key>".
    void WriteResIni(const std::string& appName, const std::string& extra = "", bool allKeys = true) {
        // The lines are CRLF-separated, like the files the program ships.
        std::ostringstream ini;
        ini << "[Strings]\r\n";
        if (!appName.empty()) ini << "AppName=" << appName << "\r\n";
        // Extras that do not start with "[" are Strings lines and go before the "v <key>" lines.
        // Extras with their own section go after all keys, so the Strings section is never split.
        // An empty extra counts as Strings lines and writes nothing. For example, "Abort=now\r\n"
        // is written as [Strings], AppName=..., Abort=now, ..., Abort=v Abort, and the abort
        // button then shows "now".
        const bool strings = extra.rfind('[', 0) != 0;
        if (strings) ini << extra;
        // With allKeys false, res.ini holds only the Strings header, the optional AppName and the
        // extras. This is how the tests produce missing keys.
        if (allKeys)
            for (const char* key : kWindowKeys)
                ini << key << "=v " << key << "\r\n";
        if (!strings) ini << extra;
        WriteBytes(folder.Path() + L"res.ini", ini.str());
    }

    void CreateAll() {
        // TestMain is the main form of every creation in these tests, so engineAnswer and repairs
        // steer it.
        CreateForms([] { return ui::Form::Create<TestMain>(); });
    }

    // Returns missing when the value is absent and also when it is not a DWORD, because
    // RRF_RT_REG_DWORD accepts no other type. A REG_SZ "1" therefore reads as 99, the same as "not
    // written".
    DWORD OptionValue(const wchar_t* name, DWORD missing = 99) {
        DWORD value = missing, size = sizeof value;
        if (RegGetValueW(HKEY_CURRENT_USER, options.Path().c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                         &size) != ERROR_SUCCESS)
            return missing;
        return value;
    }

    TempFolder folder;
    TempRegistryKey options;
    std::vector<ui::MessageBoxCall> boxes;
};

TEST_F(Windows, MainWindowNameAndLineBreakToken) {
    // The two name bytes are UTF-8 and must arrive as the one wide character in the expected
    // strings, so a narrow code-page read would fail here. The Welcome line also keeps the
    // line-break token as plain text.
    WriteResIni("Scoutra \xC3\xA9", "Welcome=two<#13>lines\r\n");
    CreateAll();
    TfrmMain& m = *frmMain();
    const char* columns[] = {"Name", "Objects", "Category", "Recommendation"};
    // The four report columns of the pest list, in order, take their captions from res.ini.
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(m.lvPests->ColumnCaption(column), Expected(columns[column]));
    // The window keeps the line-break token as text; the name is decoded from UTF-8.
    EXPECT_EQ(m.lblWelcome->Text(), L"two<#13>lines");
    EXPECT_EQ(m.Caption(), L"Scoutra \u00E9");
    EXPECT_EQ(ui::Application::Instance().Title(), L"Scoutra \u00E9");
    // FindWindowW with the application's class and the decoded name must find the application's
    // own handle. This proves the title is set on the application window itself, not only on the
    // main form.
    EXPECT_EQ(FindWindowW(ui::kApplicationClassName, L"Scoutra \u00E9"),
              ui::Application::Instance().Handle());
    // SetUp reset the counter to 0, so this shows one creation calls TestMain's repair hook
    // exactly once.
    EXPECT_EQ(TestMain::repairs, 1);
}

TEST_F(Windows, MainWindowLayout) {
    WriteResIni("Scoutra");
    CreateAll();
    TfrmMain& m = *frmMain();
    EXPECT_EQ(m.ClientSize().cx, 651);
    EXPECT_EQ(m.ClientSize().cy, 440); // 450 designed, 10 pixels less at creation
    LONG style = GetWindowLongW(m.Handle(), GWL_STYLE);
    // The main window can be minimized but not maximized or resized, so its fixed layout below
    // always holds.
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    // Both pages fill the whole client area. Only the start page is visible at creation; the run
    // page and its completion label wait for a scan.
    for (ui::Panel* page : {m.pnlStart, m.pnlRun}) {
        ui::Bounds bounds = page->GetBounds();
        EXPECT_EQ(bounds.width, 651);
        EXPECT_EQ(bounds.height, 440);
    }
    EXPECT_TRUE(m.pnlStart->Visible());
    EXPECT_FALSE(m.pnlRun->Visible());
    EXPECT_FALSE(m.lblScanCompleted->Visible());
    EXPECT_EQ(m.lvPests->ViewStyle(), ui::ListView::Style::Report);
}

// Every text control of every window that shows a text of res.ini shows it from creation on, and the same
// control is empty (a caption label keeps only its ": ") when the key is missing; the other controls
// (values filled later, such as the please-wait window's pest) do not depend on res.ini.
TEST_F(Windows, EveryControlGetsItsTextAndAMissingKeyLeavesItEmpty) {
    // Calling each accessor also makes any window not yet created, so all nine forms are compared.
    // Children are collected form by form in a fixed order, so index i names the same control in
    // both creations; the size check at 256 guards that order.
    auto texts = [] {
        std::vector<std::wstring> all;
        ui::Form* forms[] = {frmMain(), frmDetails(), frmWait(), frmAllow(),   frmRestore(),
                             fApply(),  fChecking(),  fAbort(),  frmSessInfo()};
        for (ui::Form* form : forms)
            for (HWND child : testing_support::ChildWindows(form->Handle()))
                all.push_back(base::win::WindowText(child));
        return all;
    };
    WriteResIni("Scoutra");
    CreateAll();
    const std::vector<std::wstring> full = texts();
    // Destroying first makes the second creation read the res.ini that has no keys.
    DestroyForms();
    WriteResIni("Scoutra", "", false);
    CreateAll();
    const std::vector<std::wstring> none = texts();

    ASSERT_EQ(full.size(), none.size());
    int fromIni = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        // Texts that do not start with "v " were not taken from res.ini, so they must be the same
        // without the keys.
        if (full[i].rfind(L"v ", 0) != 0) {
            EXPECT_EQ(none[i], full[i]) << "not a text of res.ini, so the same without it";
            continue;
        }
        ++fromIni;
        // A caption label ends in ": " after the key's text; for example "v Name: " must become ":
        // " on its own. The size check keeps a bare ": " from counting as a label.
        const bool label = full[i].size() > 2 && full[i].compare(full[i].size() - 2, 2, L": ") == 0;
        EXPECT_EQ(none[i], label ? L": " : L"") << base::win::ToUtf8(full[i]);
    }
    // More than 40 controls took a res.ini text, so the comparison above cannot pass with nothing
    // to compare.
    EXPECT_GT(fromIni, 40);
}

TEST_F(Windows, MissingKeysLeaveEmptyTextsAndTheNameDefaultsToAppName) {
    // There is no AppName and no window key, only an empty Welcome line. This tells an empty value
    // apart from an absent key, and shows the name falls back to the literal text "AppName".
    WriteResIni("", "Welcome=\r\n", false);
    CreateAll();
    TfrmMain& m = *frmMain();
    EXPECT_EQ(m.lblWelcome->Text(), L""); // present but empty
    EXPECT_EQ(m.btnScan->Text(), L"");    // absent
    EXPECT_EQ(m.lvPests->ColumnCaption(0), L"");
    EXPECT_EQ(m.Caption(), L"AppName");
    EXPECT_EQ(ui::Application::Instance().Title(), L"AppName");
    EXPECT_EQ(frmDetails()->_lblName->Text(), L": ");
    EXPECT_EQ(frmSessInfo()->lblObjects->Text(), L": ");
    EXPECT_EQ(frmAllow()->btnDelist->Text(), L"");
    EXPECT_EQ(fApply()->btnApply->Text(), L"");
    EXPECT_EQ(fAbort()->lblSure->Text(), L"");
    // All eight other windows, made through the accessors, take the same fallback name as their
    // caption.
    ui::Form* others[] = {frmDetails(), frmWait(),   frmAllow(), frmRestore(),
                          fApply(),     fChecking(), fAbort(),   frmSessInfo()};
    for (ui::Form* form : others)
        EXPECT_EQ(form->Caption(), L"AppName");

    // The comparison uses forms made directly rather than through the accessors. The apply window
    // sets "AppName" on its own, while a directly made abort window has an empty caption. The
    // abort window's "AppName" at 286 therefore comes from how the accessor makes it.
    auto apply = ui::Form::Create<TfApply>();
    EXPECT_EQ(apply->Caption(), L"AppName"); // its own default as well
    auto abort = ui::Form::Create<TfAbort>();
    EXPECT_EQ(abort->Caption(), L"");
}

TEST_F(Windows, OtherWindowsTextsGoToTheirControls) {
    WriteResIni("Scoutra");
    CreateAll();
    auto download = ui::Form::Create<TfDownload>();
    // Caption labels show the key's text followed by ": ". Buttons and plain labels show the text
    // alone.
    auto colon = [](const char* key) { return Expected(key) + L": "; };
    struct Case {
        const char* window;
        ui::Control* control;
        std::wstring text;
    };
    TfrmDetails& d = *frmDetails();
    TfrmSessInfo& s = *frmSessInfo();
    TfrmRestore& r = *frmRestore();
    TfrmAllow& a = *frmAllow();
    // Each case names its window, so a failing control can be traced to the window it belongs to.
    const Case cases[] = {
        {"details", d._lblName, colon("Name")},
        {"details", d._lblCategory, colon("Category")},
        {"details", d.lblDescription, colon("Description")},
        {"details", d.lblObjects, colon("Objects")},
        {"details", d.btnClose, Expected("Close")},
        {"sessinfo", s._lblName, colon("Name")},
        {"sessinfo", s._lblCategory, colon("Category")},
        {"sessinfo", s.lblDescription, colon("Description")},
        {"sessinfo", s.lblObjects, colon("Objects")},
        {"sessinfo", s.btnClose, Expected("Close")},
        {"abort", fAbort()->lblSure, Expected("AreYouSureCancelScanning")},
        {"abort", fAbort()->btnAbort, Expected("Abort")},
        {"abort", fAbort()->btnResume, Expected("Resume")},
        {"checking", fChecking()->lblChecking, Expected("CheckingForUpdates")},
        {"checking", fChecking()->lblNoUpdates, Expected("NoAvailableUpdates")},
        {"apply", fApply()->lblUpdateAvailable, Expected("UpdateAvailable")},
        {"apply", fApply()->lblCanApplyUpdateNow, Expected("CanApplyUpdateNow")},
        {"apply", fApply()->btnApply, Expected("ApplyUpdate")},
        {"apply", fApply()->btnDefer, Expected("DeferUpdate")},
        {"download", download->lblFirstUpdate, Expected("ApplyFirstUpdate")},
        {"download", download->btnAbort, Expected("Abort")},
        {"restore", r.lblQuarantinedItems, Expected("QuarantinedItems")},
        {"restore", r.btnHelpQuar, Expected("Help")},
        {"restore", r.btnClose, Expected("Close")},
        {"restore", r.btnRestore, Expected("Restore")},
        {"restore", r.btnDelete, Expected("Delete")},
        {"restore", r.btnDetails, Expected("ViewDetails")},
        {"restore", r.lblTotalItems, Expected("TotalItems")},
        {"allow", a.lblAllowedItems, Expected("AllowedItems")},
        {"allow", a.btnHelpAllow, Expected("Help")},
        {"allow", a.btnClose, Expected("Close")},
        {"allow", a.btnDelist, Expected("Delist")},
        {"allow", a.lblTotalItems, Expected("TotalItems")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.control->Text(), c.text) << c.window;

    // Each list has its column captions from res.ini and the fixed widths set at creation, checked
    // column by column.
    const struct {
        ui::ListView* list;
        std::vector<std::pair<const char*, int>> columns;
    } lists[] = {
        {d.lvObjects, {{"Type", 93}, {"Location", 374}}},
        {s.lvObjects, {{"Type", 93}, {"Location", 374}}},
        {r.lvSessions, {{"Time", 124}, {"SessionContents", 280}, {"SessionState", 130}}},
        {a.lvObjects, {{"Name", 175}, {"Category", 175}}},
    };
    for (const auto& list : lists)
        for (size_t column = 0; column < list.columns.size(); ++column) {
            EXPECT_EQ(list.list->ColumnCaption(static_cast<int>(column)),
                      Expected(list.columns[column].first));
            EXPECT_EQ(list.list->ColumnWidth(static_cast<int>(column)), list.columns[column].second);
        }
    // A fresh download window shows its res.ini caption, 0% and an empty progress bar.
    EXPECT_EQ(download->Caption(), Expected("DownloadUpdates"));
    EXPECT_EQ(download->lblPerc->Text(), L"0%");
    EXPECT_EQ(download->PgsBar->Position(), 0);
    EXPECT_EQ(fApply()->Caption(), L"Scoutra"); // set again right after creation
}

TEST_F(Windows, HelpAddressesAreReadAtCreation) {
    // The Urls section goes after all keys, and its values are kept as narrow strings.
    WriteResIni("Scoutra", "[Urls]\r\nQuarantineHelp=http://help/q\r\nAllowHelp=http://help/a\r\n");
    CreateAll();
    EXPECT_EQ(frmRestore()->FHelpAddress, "http://help/q");
    EXPECT_EQ(frmAllow()->FHelpAddress, "http://help/a");
}

TEST_F(Windows, DownloadWindowNotesAFirstUpdate) {
    WriteResIni("Scoutra");
    // No cfg.ini exists yet, so no last update is on record and the first-update note shows. After
    // cfg.ini gets a LastUpdated time, a newly made window hides the note.
    auto first = ui::Form::Create<TfDownload>();
    EXPECT_TRUE(first->lblFirstUpdate->Visible());
    WriteBytes(folder.Path() + L"cfg.ini", "[LastUpdated]\r\nTime=01.02.2026 10:00\r\n");
    auto later = ui::Form::Create<TfDownload>();
    EXPECT_FALSE(later->lblFirstUpdate->Visible());
}

// The smallest valid bitmap file: 1 by 1 pixel at 24 bits. Its 3 colour bytes are padded to the
// 4-byte row, which gives the 4 extra bytes in bfSize.
std::string Bitmap() {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    // This is the bitmap file signature. Without it the picture would not load.
    file.bfType = 0x4D42;
    // The pixels start right after the two headers. The zero-initialized compression field means
    // uncompressed RGB.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + 4;
    info.biSize = sizeof info;
    info.biWidth = 1;
    info.biHeight = 1;
    info.biPlanes = 1;
    info.biBitCount = 24;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
    bytes.append("\x10\x20\x30\x00", 4);
    return bytes;
}

TEST_F(Windows, LogoAndAddressesAreReadWhenTheLogoLoads) {
    const std::string urls = "[Urls]\r\nUpdateIndex=http://u/index\r\nMainHelp=http://u/main\r\n"
                             "ScanHelp=http://u/scan\r\nLearnMore=http://u/more\r\n";
    // The logo file is written before creation so the main window can load it from the program
    // folder.
    WriteBytes(folder.Path() + L"pic.bmp", Bitmap());
    WriteResIni("Scoutra", "[Images]\r\nlogo=pic.bmp\r\n" + urls);
    CreateAll();
    TfrmMain& m = *frmMain();
    // The four addresses are read only once the logo has loaded.
    EXPECT_TRUE(m.imgLogo->HasPicture());
    EXPECT_EQ(m.Urls().UpdateIndex, "http://u/index");
    EXPECT_EQ(m.Urls().MainHelp, "http://u/main");
    EXPECT_EQ(m.Urls().ScanHelp, "http://u/scan");
    EXPECT_EQ(m.Urls().LearnMore, "http://u/more");
}

TEST_F(Windows, AFailingLogoLeavesTheAddressesEmpty) {
    const std::string urls = "[Urls]\r\nUpdateIndex=http://u/index\r\nMainHelp=http://u/main\r\n";
    // Two cases are checked: a logo file that is absent, and no Images section at all. Both leave
    // the addresses empty without any message box, and creation carries on.
    for (const std::string& images : {std::string("[Images]\r\nlogo=missing.bmp\r\n"), std::string()}) {
        WriteResIni("Scoutra", images + urls);
        CreateAll();
        TfrmMain& m = *frmMain();
        EXPECT_FALSE(m.imgLogo->HasPicture());
        EXPECT_EQ(m.Urls().UpdateIndex, "");
        EXPECT_EQ(m.Urls().MainHelp, "");
        EXPECT_EQ(m.btnScan->Text(), Expected("BeginScan")); // the texts before it are in place
        EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(Windows, OptionsDefaultAndAreWrittenBackOnFirstStart) {
    WriteResIni("Scoutra");
    CreateAll();
    TfrmMain& m = *frmMain();
    EXPECT_TRUE(m.cbxCookieScan->Checked());
    EXPECT_TRUE(m.cbxUpdateCheck->Checked());
    EXPECT_FALSE(m.cbxLaunchScan->Checked());
    // The cookie scan and update check options start on and are written as 1 when there is no
    // stored value. LaunchScan starts off.
    EXPECT_EQ(OptionValue(L"CookieScan"), 1u);
    EXPECT_EQ(OptionValue(L"UpdateCheck"), 1u);
    EXPECT_EQ(OptionValue(L"LaunchScan"), 99u); // not written

    // Each click writes its option right away, without waiting for the window to close.
    m.cbxCookieScan->Click();
    m.cbxLaunchScan->Click();
    EXPECT_EQ(OptionValue(L"CookieScan"), 0u);
    EXPECT_EQ(OptionValue(L"LaunchScan"), 1u);
}

TEST_F(Windows, StoredOptionsAreReadByType) {
    WriteResIni("Scoutra");
    {
        base::win::UniqueKey key;
        // The key is closed when this scope ends, before creation reads it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, options.Path().c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        // Any nonzero DWORD counts as checked: 0 reads unchecked and 7 reads checked.
        DWORD zero = 0, seven = 7;
        RegSetValueExW(key.Get(), L"CookieScan", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                       sizeof zero);
        RegSetValueExW(key.Get(), L"UpdateCheck", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven),
                       sizeof seven);
        // This is a REG_SZ "1": 4 bytes, two wide characters including the terminator. The wrong
        // type makes it fall back to the default, off.
        RegSetValueExW(key.Get(), L"LaunchScan", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
    }
    CreateAll();
    TfrmMain& m = *frmMain();
    EXPECT_FALSE(m.cbxCookieScan->Checked());
    EXPECT_TRUE(m.cbxUpdateCheck->Checked());
    EXPECT_FALSE(m.cbxLaunchScan->Checked());   // a string "1" reads as the default
    EXPECT_EQ(OptionValue(L"UpdateCheck"), 1u); // written back by the click
    // A click turns the checked box off and stores 0.
    m.cbxUpdateCheck->Click();
    EXPECT_EQ(OptionValue(L"UpdateCheck"), 0u);
}

// Splits the text at CRLF and drops any text after the last CRLF. For example, "a\r\nb" gives only
// {"a"}, so only lines ending in CRLF are counted.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST_F(Windows, TraceLinesOfStartAndEndWhenTheLogExists) {
    WriteResIni("Scoutra");
    const std::wstring log = folder.Path() + L"trace.log";
    // Without an existing trace.log, neither creation nor destruction creates one.
    CreateAll();
    DestroyForms();
    EXPECT_FALSE(Exists(log));

    // An empty log file is enough to turn tracing on.
    WriteBytes(log, "");
    CreateAll();
    std::vector<std::string> lines = Lines(ReadBytes(log));
    ASSERT_EQ(lines.size(), 3u);
    // Creation writes three lines: two whose message after ": " is empty, then the start line.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), ": ");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 2), ": ");
    EXPECT_NE(lines[2].find(": <<< Starting..."), std::string::npos);
    // Destruction appends the finish line as the fourth line.
    DestroyForms();
    lines = Lines(ReadBytes(log));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find(": >>> Finishing..."), std::string::npos);
}

TEST_F(Windows, EngineFailureLeavesCaptionAndTitleUnset) {
    WriteResIni("Scoutra");
    // With the engine answering false, the application is terminated and the main window's caption
    // and the title stay unset. The other windows are still made.
    TestMain::engineAnswer = false;
    CreateAll();
    EXPECT_TRUE(ui::Application::Instance().Terminated());
    EXPECT_NE(frmMain()->Caption(), L"Scoutra");
    EXPECT_EQ(ui::Application::Instance().Title(), L"");
    EXPECT_NE(fAbort(), nullptr); // the other windows are still created
}

TEST_F(Windows, InformationBoxWithAndWithoutRecords) {
    // Only three keys exist, so "nie" stands in for the never-text, and "items" and "objects" are
    // the two count words.
    WriteResIni("Scoutra", "never=nie\r\nItems=items\r\nObjects=objects\r\n", false);
    CreateAll();
    TfrmMain& m = *frmMain();
    // With no cfg.ini records, both dates show the never-text and the counts are 0. The format is
    // "<items> <Items>, <objects> <Objects>".
    m.RefreshInformation();
    EXPECT_EQ(m.txtLastScanned->Text(), L"nie");
    EXPECT_EQ(m.txtLastFound->Text(), L"0 items, 0 objects");
    EXPECT_EQ(m.txtLastUpdated->Text(), L"nie");

    // The LastUpdated value is shown as stored, so even "12" passes through unchanged.
    WriteBytes(
        folder.Path() + L"cfg.ini",
        "[LastScan]\r\nTime=03.04.2026 11:12:13\r\nItems=2\r\nObjects=5\r\n[LastUpdated]\r\nTime=12\r\n");
    m.Show(); // showing the window fills the box
    EXPECT_EQ(m.txtLastScanned->Text(), L"03.04.2026 11:12:13");
    EXPECT_EQ(m.txtLastFound->Text(), L"2 items, 5 objects");
    EXPECT_EQ(m.txtLastUpdated->Text(), L"12");
}

TEST_F(Windows, ShowingTheMainWindowCaptionsTheOtherWindows) {
    WriteResIni("Scoutra");
    CreateAll();
    // Captions changed after creation are reset to the application name each time the main window
    // shows.
    fAbort()->SetCaption(L"changed");
    frmWait()->SetCaption(L"changed");
    frmMain()->Show();
    EXPECT_EQ(fAbort()->Caption(), L"Scoutra");
    EXPECT_EQ(frmWait()->Caption(), L"Scoutra");
}

// The windows a run does not show are not made at start: each is made, with its texts and the
// application name as its caption, the first time it is asked for, and is the same window afterwards.
TEST_F(Windows, TheOtherWindowsAreMadeWhenFirstAskedFor) {
    // Lists this thread's windows of the forms' class, so the count reflects which forms exist at
    // any moment.
    auto formWindows = [] {
        std::vector<HWND> windows;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND hwnd, LPARAM found) {
                wchar_t name[64] = {};
                GetClassNameW(hwnd, name, 64);
                if (std::wstring(name) == L"TScoutraForm")
                    reinterpret_cast<std::vector<HWND>*>(found)->push_back(hwnd);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&windows));
        return windows;
    };
    WriteResIni("Scoutra");
    CreateAll();
    // Right after creation only the main window exists.
    EXPECT_EQ(formWindows(), std::vector<HWND>{frmMain()->Handle()});

    // A res.ini changed since start gives the texts of the window made now, as at any window's creation.
    WriteResIni("Scoutra", "Abort=now\r\n");
    // The first call makes the window and reads the changed res.ini. Later calls return the same
    // pointer, and one more form window appears.
    TfAbort* abort = fAbort();
    ASSERT_NE(abort, nullptr);
    EXPECT_EQ(abort->Caption(), L"Scoutra");
    EXPECT_EQ(abort->btnAbort->Text(), L"now");
    EXPECT_EQ(fAbort(), abort);
    EXPECT_EQ(formWindows().size(), 2u);

    // The quarantine window comes with the two windows it hands work to.
    TfrmRestore* restore = frmRestore();
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->FSessionDetails, frmSessInfo());
    EXPECT_EQ(restore->FWait, frmWait());
    EXPECT_EQ(formWindows().size(), 5u);

    // The caption the main window gives when it shows reaches the windows made before and after.
    CaptionOtherForms(L"Renamed");
    EXPECT_EQ(abort->Caption(), L"Renamed");
    EXPECT_EQ(frmDetails()->Caption(), L"Renamed");

    // After destruction the accessors return nullptr instead of making a window, and no form
    // window remains.
    DestroyForms();
    EXPECT_EQ(frmDetails(), nullptr);
    EXPECT_EQ(fChecking(), nullptr);
    EXPECT_TRUE(formWindows().empty());
}

TEST_F(Windows, LastScanCountsRowsOnlyWithDetections) {
    WriteResIni("Scoutra");
    CreateAll();
    TfrmMain& m = *frmMain();
    // Reads a LastScan value from the cfg.ini that SaveLastScan writes in the program folder, or
    // empty when it is absent.
    auto readCfg = [&](const wchar_t* key) {
        wchar_t buffer[64] = L"";
        GetPrivateProfileStringW(L"LastScan", key, L"", buffer, 64, (folder.Path() + L"cfg.ini").c_str());
        return std::wstring(buffer);
    };
    // A single row with image index 0 counts as no detection, so both counts are saved as 0, while
    // a time is still saved.
    m.lvPests->AddRow({L"No items found"}, 0);
    m.SaveLastScan();
    EXPECT_EQ(readCfg(L"Items"), L"0");
    EXPECT_EQ(readCfg(L"Objects"), L"0");
    EXPECT_FALSE(readCfg(L"Time").empty());

    m.lvPests->Clear();
    // Two rows with nonzero indexes give Items 2. Objects is 5, which both the five detections and
    // the rows' 3 and 2 give.
    m.lvPests->AddRow({L"a", L"3"}, 1);
    m.lvPests->AddRow({L"b", L"2"}, 2);
    for (int i = 0; i < 5; ++i)
        m.Results().Detections().push_back(std::make_unique<TPestObj>());
    m.SaveLastScan();
    EXPECT_EQ(readCfg(L"Items"), L"2");
    EXPECT_EQ(readCfg(L"Objects"), L"5");
}

TEST_F(Windows, WelcomeClickAndExitButton) {
    WriteResIni("Scoutra");
    CreateAll();
    TfrmMain& m = *frmMain();
    // Clicking the welcome label changes the caption without ending the application. Only the Exit
    // button terminates it.
    m.lblWelcome->Click();
    EXPECT_EQ(m.Caption(), L"Na Kelo!");
    EXPECT_FALSE(ui::Application::Instance().Terminated());
    m.btnExit->Click();
    EXPECT_TRUE(ui::Application::Instance().Terminated());
}

TEST_F(Windows, CloseIsRefusedDuringAnUpdateAndClearsBothFlags) {
    WriteResIni("Scoutra");
    CreateAll();
    TfrmMain& m = *frmMain();
    auto& app = ui::Application::Instance();
    m.Show();
    // During an update the first Close is refused and clears both the update and the scan flags.
    // The second Close then succeeds because no update is flagged any more.
    m.Updates().Updating() = true;
    m.Scanning().Scanning() = true;
    m.Close();
    EXPECT_FALSE(app.Terminated());
    EXPECT_FALSE(m.Updates().Updating());
    EXPECT_FALSE(m.Scanning().Scanning());
    m.Close(); // again: no update runs any more
    EXPECT_TRUE(app.Terminated());

    app.ClearTerminated();
    m.Scanning().Scanning() = true;
    m.Close(); // a running scan does not keep the window open
    EXPECT_TRUE(app.Terminated());
    EXPECT_FALSE(m.Scanning().Scanning());
}

TEST_F(Windows, StartScanMessageClicksTheScanButton) {
    WriteResIni("Scoutra");
    CreateAll();
    TfrmMain& m = *frmMain();
    int scans = 0;
    // The real handler is replaced by a counter, so the test sees one click without starting a
    // scan.
    m.btnScan->OnClick = [&] { ++scans; };
    PostMessageW(m.Handle(), WM_STARTSCAN, 0, 0);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(scans, 1);
}

TEST_F(Windows, AbortAndApplyDialogsCloseWithTheirResults) {
    WriteResIni("Scoutra");
    CreateAll();
    // The click is posted before ShowModal, so it is dispatched inside the modal loop and ends it
    // with the button's result. A direct Click before ShowModal would have no loop to end. For
    // example, Resume returns mrIgnore, while Abort and Defer both return mrCancel.
    auto modalAfterClick = [](ui::Form& form, ui::Button* button) {
        PostMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(button->Id(), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button->Handle()));
        return form.ShowModal();
    };
    EXPECT_EQ(modalAfterClick(*fAbort(), fAbort()->btnAbort), ui::mrCancel);
    EXPECT_EQ(modalAfterClick(*fAbort(), fAbort()->btnResume), ui::mrIgnore);
    EXPECT_EQ(modalAfterClick(*fApply(), fApply()->btnApply), ui::mrOk);
    EXPECT_EQ(modalAfterClick(*fApply(), fApply()->btnDefer), ui::mrCancel);
    // The abort dialog has no close box.
    EXPECT_FALSE(GetWindowLongW(fAbort()->Handle(), GWL_STYLE) & WS_SYSMENU);
}

} // namespace
