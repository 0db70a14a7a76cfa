// The windows' layout with the shipped texts at 96, 144 and 192 DPI: every text that comes from a language
// file fits its control, measured in the control's own font.
#include "tests/support/main_window_fixture.h"

#include "base/win/window_text.h"

#include "app/texts.h"
#include "details/uDetails.h"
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

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring TextOf(HWND hwnd) {
    return base::win::WindowText(hwnd);
}

// The size the text needs in the control's font: one line, or wrapped to the given width.
SIZE TextSize(HWND control, const std::wstring& text, int wrapWidth) {
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, wrapWidth > 0 ? wrapWidth : 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | (wrapWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Every control of a window whose text is one of the language file's (value labels show data and are
// marked as such: they do not draw "&" as an access key).
void ExpectNothingClipped(const std::string& view, HWND root, int dpi) {
    SCOPED_TRACE(view);
    std::vector<HWND> children;
    EnumChildWindows(
        root,
        [](HWND child, LPARAM param) {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    const int checkBox = MulDiv(13 + 6, dpi, 96); // the box and the gap before the text
    const int buttonMargin = MulDiv(2 * 4, dpi, 96);
    for (HWND child : children) {
        const std::wstring text = TextOf(child);
        if (text.empty()) continue;
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        RECT client{};
        GetClientRect(child, &client);
        const std::string shown(text.begin(), text.end());
        const std::wstring kind = ClassOf(child);
        if (_wcsicmp(kind.c_str(), L"Static") == 0) {
            if (style & SS_NOPREFIX) continue;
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

class LayoutTest : public MainWindowTest {};

TEST_F(LayoutTest, EveryTextFitsItsControlAtEachDpiInEveryShippedLanguage) {
    if (!LoadTahoma()) GTEST_SKIP() << "Wine's Tahoma is not installed";
    for (const std::wstring& file : testing_support::ShippedTextFiles()) {
        SCOPED_TRACE(std::string(file.begin(), file.end()));
        WriteBytes(folder.Path() + L"res.ini", ReadBytes(file));
        for (int dpi : {96, 144, 192}) {
            SCOPED_TRACE(dpi);
            Start();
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
            };
            for (const auto& [name, form] : forms) {
                RECT place{0, 0, 100, 100};
                SendMessageW(form->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                             reinterpret_cast<LPARAM>(&place));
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
            DestroyForms();
        }
    }
}

} // namespace
