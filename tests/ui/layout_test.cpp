// The windows' layout with the shipped texts at 96, 144 and 192 DPI: every text that comes from a language
// file fits its control, measured in the control's own font.
#include "tests/support/main_window_fixture.h"

#include "base/win/unique.h"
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

#include <algorithm>
#include <functional>
#include <map>
#include <string>

using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

// The windows use Tahoma, which the test prefix does not have: it is loaded from Wine's own fonts, so
// that texts are measured as they show.
bool LoadTahoma() {
    int loaded = 0;
    for (const wchar_t* file :
         {L"Z:\\usr\\share\\wine\\fonts\\tahoma.ttf", L"Z:\\usr\\share\\wine\\fonts\\tahomabd.ttf"})
        loaded += AddFontResourceExW(file, FR_PRIVATE, nullptr) > 0 ? 1 : 0;
    return loaded == 2;
}

// The size the text needs in the control's font: one line, or wrapped to the given width.
SIZE TextSize(HWND control, const std::wstring& text, int wrapWidth) {
    const base::win::WindowDc owned(control);
    HDC dc = owned.Get();
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, wrapWidth > 0 ? wrapWidth : 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | (wrapWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Every control of a window whose text is one of the language file's (value labels show data and are
// marked as such: they do not draw "&" as an access key).
void ExpectNothingClipped(const std::string& view, HWND root, int dpi) {
    SCOPED_TRACE(view);
    const int checkBox = MulDiv(13 + 6, dpi, 96); // the box and the gap before the text
    const int buttonMargin = MulDiv(2 * 4, dpi, 96);
    for (HWND child : testing_support::ChildWindows(root)) {
        const std::wstring text = base::win::WindowText(child);
        if (text.empty()) continue;
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        RECT client{};
        GetClientRect(child, &client);
        const std::string shown(text.begin(), text.end());
        const std::wstring kind = testing_support::WindowClass(child);
        if (_wcsicmp(kind.c_str(), L"Static") == 0) {
            if (style & SS_NOPREFIX) continue;
            // A link ends where its glyphs end, short of the extent some fonts report (the link tests).
            LOGFONTW look{};
            if (GetObjectW(reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)), sizeof look, &look) &&
                look.lfUnderline)
                continue;
            const LONG type = style & SS_TYPEMASK;
            if (type == SS_LEFTNOWORDWRAP) {
                const SIZE size = TextSize(child, text, 0);
                EXPECT_LE(size.cx, client.right) << "\"" << shown << "\" is cut at the right";
                EXPECT_LE(size.cy, client.bottom) << "\"" << shown << "\" is cut at the bottom";
            } else if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) {
                const SIZE size = TextSize(child, text, client.right);
                EXPECT_LE(size.cy, client.bottom) << "\"" << shown << "\" needs more lines than it has";
            }
        } else if (_wcsicmp(kind.c_str(), L"Button") == 0) {
            const LONG type = style & BS_TYPEMASK;
            const SIZE size = TextSize(child, text, 0);
            const int room = type == BS_GROUPBOX       ? client.right - buttonMargin * 2
                             : type == BS_AUTOCHECKBOX ? client.right - checkBox
                                                       : client.right - buttonMargin;
            EXPECT_LE(size.cx, room) << "\"" << shown << "\" is wider than its control";
            EXPECT_LE(size.cy, client.bottom) << "\"" << shown << "\" is higher than its control";
        }
    }
}

// The pests the product ships, as their definition sources describe them.
std::map<LONG, scripted::Pest> ShippedPests() {
    std::map<LONG, scripted::Pest> pests;
    const std::string text = ReadBytes(testing_support::SourceFolder() + L"kvctl\\defs\\pests.kvd");
    LONG id = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[pest ", 0) == 0) {
            id = std::stol(line.substr(6));
            pests[id].risk = L"Low";
            pests[id].recommendation = L"delete";
            continue;
        }
        const size_t equals = line.find(" = ");
        if (id == 0 || line.rfind("[", 0) == 0 || equals == std::string::npos) {
            if (line.rfind("[", 0) == 0) id = 0;
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::wstring value = DecodeUtf8(line.substr(equals + 3));
        if (key == "name") pests[id].name = value;
        if (key == "category") pests[id].category = value;
        if (key == "description") pests[id].description = value;
    }
    return pests;
}

// The description of the pest shown fits: every line of it within its label, the label above the list,
// the list and Close within the window; a link covers its text and no more.
void ExpectDescriptionFits(const std::string& view, TfrmPestObjects& form) {
    SCOPED_TRACE(view);
    ui::Label* shown = form.lblDescLink->Visible() ? form.lblDescLink : form.lblDescText;
    const std::wstring text = shown->Text();
    const std::string readable(text.begin(), text.end());
    RECT label{}, list{}, close{}, client{};
    GetWindowRect(shown->Handle(), &label);
    GetWindowRect(form.lvObjects->Handle(), &list);
    GetWindowRect(form.btnClose->Handle(), &close);
    GetClientRect(form.Handle(), &client);
    MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&close), 2);
    // A link of one line is drawn as one line.
    const bool wraps = (GetWindowLongW(shown->Handle(), GWL_STYLE) & SS_TYPEMASK) != SS_LEFTNOWORDWRAP;
    const SIZE needed = TextSize(shown->Handle(), text, wraps ? label.right - label.left : 0);
    EXPECT_LE(needed.cy, label.bottom - label.top) << "\"" << readable << "\" needs more lines than it has";
    EXPECT_LE(label.bottom, list.top) << "\"" << readable << "\" runs into the list";
    EXPECT_LE(close.bottom, client.bottom) << "Close lies outside the window";
    if (shown == form.lblDescLink) {
        const SIZE oneLine = TextSize(shown->Handle(), text, 0);
        const int area = form.Scale(form.lblDescText->GetBounds().width);
        EXPECT_LE(label.right - label.left, std::min<int>(oneLine.cx, area) + 1)
            << "the link \"" << readable << "\" reaches beyond its text";
    }
}

class LayoutTest : public MainWindowTest {
protected:
    // Runs check(dpi) on the windows started anew in every shipped language at 96, 144 and 192 DPI; a
    // fatal failure stops the round.
    void InEveryLanguageAndDpi(const std::function<void(int dpi)>& check) {
        for (const std::wstring& file : testing_support::ShippedTextFiles()) {
            SCOPED_TRACE(std::string(file.begin(), file.end()));
            WriteBytes(folder.Path() + L"res.ini", ReadBytes(file));
            for (int dpi : {96, 144, 192}) {
                SCOPED_TRACE(dpi);
                Start();
                check(dpi);
                if (HasFatalFailure()) return;
                DestroyForms();
            }
        }
    }
    // The window as a move to a monitor of this DPI leaves it.
    static void MoveToDpi(ui::Form& form, int dpi) {
        RECT place{0, 0, 100, 100};
        SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&place));
    }
};

TEST_F(LayoutTest, EveryShippedDescriptionFitsBothDetailsWindowsAtEachDpiInEveryShippedLanguage) {
    if (!LoadTahoma()) GTEST_SKIP() << "Wine's Tahoma is not installed";
    engine.pests = ShippedPests();
    ASSERT_GT(engine.pests.size(), 20u);
    // A long one of the kind an update may bring, besides those shipped.
    engine.pests[9999] = {L"Long.Description", L"Spyware", L"Low", L"delete",
                          std::wstring(40, L'x') + L" " + std::wstring(12, L'y') + L" words" +
                              std::wstring(30, L' ') + L"and more words, many of them, to fill a good five lines "
                                                       L"of the details window with text that wraps at its width "
                                                       L"and goes on: the window must make room for all of it."};
    std::vector<std::pair<LONG, std::wstring>> items;
    for (const auto& [id, pest] : engine.pests)
        items.push_back({id, L"File \"C:\\sample" + std::to_wstring(id) + L".exe\""});
    engine.steps[L"ScanQuickLocations"] = [&] {
        for (const auto& [id, location] : items)
            engine.Detect(id, location);
    };
    const std::wstring session = folder.Path() + L"session.kvq";
    WriteBytes(session, "session");
    engine.sessionList = {{1, session, items}};
    InEveryLanguageAndDpi([&](int dpi) {
        TfrmMain& m = Main();
        MoveToDpi(*frmDetails(), dpi);
        MoveToDpi(*frmSessInfo(), dpi);
        Scan();
        ASSERT_EQ(m.lvPests->Count(), static_cast<int>(engine.pests.size()));
        for (int row = 0; row < m.lvPests->Count(); ++row) {
            for (int other = 0; other < m.lvPests->Count(); ++other)
                m.lvPests->SetSelected(other, other == row);
            m.btnDetails->Click();
            ExpectDescriptionFits("details of " + std::to_string(m.lvPests->ItemData(row)), *frmDetails());
        }
        frmDetails()->Hide();

        frmRestore()->Show();
        frmRestore()->lvSessions->SetSelected(0, true);
        ClickWhenShown(*frmSessInfo(), frmSessInfo()->btnClose);
        frmRestore()->btnDetails->Click();
        TfrmSessInfo& sessInfo = *frmSessInfo();
        ASSERT_EQ(sessInfo.lvObjects->Count(), static_cast<int>(items.size()));
        for (int row = 0; row < sessInfo.lvObjects->Count(); ++row) {
            sessInfo.lvObjects->SetSelected(row, true);
            ExpectDescriptionFits("session item " + std::to_string(sessInfo.lvObjects->ItemData(row)),
                                  sessInfo);
        }
        frmRestore()->Hide();
    });
}

TEST_F(LayoutTest, EveryTextFitsItsControlAtEachDpiInEveryShippedLanguage) {
    if (!LoadTahoma()) GTEST_SKIP() << "Wine's Tahoma is not installed";
    InEveryLanguageAndDpi(
        [&](int dpi) {
            auto download = ui::Form::Create<TfDownload>();
            TfrmMain& m = Main();
            const std::pair<const char*, ui::Form*> forms[] = {
                {"main", &m},
                {"details", frmDetails()},
                {"session details", frmSessInfo()},
                {"quarantine", frmRestore()},
                {"allow list", frmAllow()},
                {"abort", fAbort()},
                {"apply", fApply()},
                {"checking", fChecking()},
                {"please wait", frmWait()},
                {"download", download.get()},
                {"history", frmHistory()},
                {"scheduled scan", frmSchedule()},
            };
            for (const auto& [name, form] : forms) {
                MoveToDpi(*form, dpi);
                ExpectNothingClipped(name, form->Handle(), dpi);
            }
            // Texts the scan page shows later in place of others.
            const std::pair<ui::Control*, const char*> later[] = {
                {m.btnCancel, "_Done"},
                {m.lblScanResults, "ScanInProgress"},
                {m.lblScanCompleted, "ScanAborted"},
            };
            for (const auto& [control, key] : later)
                control->SetText(ReadResString(key));
            ExpectNothingClipped("scan page, later texts", m.pnlRun->Handle(), dpi);
            download->Destroy();
        });
}

} // namespace
