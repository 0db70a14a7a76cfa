// The main window's controls, as its design places them.
#include "app/main_window/main_controls.h"
#include "res/resource.h"

namespace {
using ui::Bounds;

ui::FontSpec Heading() {
    ui::FontSpec spec;
    spec.height = 16;
    spec.bold = true;
    return spec;
}
} // namespace

void TMainControls::CreateControls(ui::Form& form) {
    // Start page.
    pnlStart = form.Add<ui::Panel>(form, Bounds{0, 0, kClientWidth, kClientHeight});
    auto& start = *pnlStart;
    pnlImage = form.Add<ui::Panel>(start, Bounds{0, 0, 160, kClientHeight});
    imgLogo = form.Add<ui::Picture>(*pnlImage, Bounds{0, 0, 160, kClientHeight}, true);
    lblWelcome = form.Add<ui::Label>(start, L"_Welcome", Bounds{175, 15, 460, 24});
    lblWelcome->SetFont(Heading());
    lblClickBegin =
        form.Add<ui::Label>(start, L"_Click Begin Scan", Bounds{175, 48, 330, 45}, ui::lfWordWrap);
    btnScan = form.Add<ui::Button>(start, L"_Begin Scan", Bounds{520, 50, 115, 30});
    btnScan->SetDefault(true);

    gbxOptions = form.Add<ui::GroupBox>(start, L"_Options", Bounds{175, 100, 460, 92});
    cbxCookieScan = form.Add<ui::CheckBox>(start, L"_Scan for cookies", Bounds{190, 120, 430, 20});
    cbxUpdateCheck =
        form.Add<ui::CheckBox>(start, L"_Check for updates on startup", Bounds{190, 143, 430, 20});
    cbxLaunchScan = form.Add<ui::CheckBox>(start, L"_Launch scan on startup", Bounds{190, 166, 430, 20});

    gbxInformation = form.Add<ui::GroupBox>(start, L"_Information", Bounds{175, 202, 460, 178});
    lblLastScanned = form.Add<ui::Label>(start, L"_Last scanned:", Bounds{190, 224, 140, 17});
    txtLastScanned = form.Add<ui::Label>(start, L"_", Bounds{335, 224, 290, 17}, ui::lfNoPrefix);
    lblTotalFound = form.Add<ui::Label>(start, L"_Total found:", Bounds{190, 248, 140, 17});
    txtLastFound = form.Add<ui::Label>(start, L"_", Bounds{335, 248, 290, 17}, ui::lfNoPrefix);
    lblAllowList = form.Add<ui::Label>(start, L"_Allow list:", Bounds{190, 275, 140, 17});
    txtAllowObjects = form.Add<ui::Label>(start, L"_0", Bounds{335, 275, 120, 17}, ui::lfNoPrefix);
    btnAllowList = form.Add<ui::Button>(start, L"_Open allow list", Bounds{470, 270, 155, 24});
    lblQuaranList = form.Add<ui::Label>(start, L"_Quarantine:", Bounds{190, 303, 140, 17});
    txtQuaranSessions = form.Add<ui::Label>(start, L"_0", Bounds{335, 303, 120, 17}, ui::lfNoPrefix);
    btnQuarList = form.Add<ui::Button>(start, L"_Open quarantine list", Bounds{470, 298, 155, 24});
    lblLastUpdated = form.Add<ui::Label>(start, L"_Last updated:", Bounds{190, 331, 140, 17});
    txtLastUpdated = form.Add<ui::Label>(start, L"_", Bounds{335, 331, 130, 17}, ui::lfNoPrefix);
    btnUpdate = form.Add<ui::Button>(start, L"_Check for updates", Bounds{470, 326, 155, 24});
    lblVersion = form.Add<ui::Label>(start, L"_Version:", Bounds{190, 355, 140, 17});
    txtVersion = form.Add<ui::Label>(start, L"_", Bounds{335, 355, 290, 17}, ui::lfNoPrefix);

    btnHelpMain = form.Add<ui::Button>(start, L"_Help", Bounds{440, 398, 90, 27});
    btnExit = form.Add<ui::Button>(start, L"_Exit", Bounds{545, 398, 90, 27});

    // Results page, hidden at first.
    pnlRun = form.Add<ui::Panel>(form, Bounds{0, 0, kClientWidth, kClientHeight});
    pnlRun->Hide();
    auto& run = *pnlRun;
    lblScanResults = form.Add<ui::Label>(run, L"_Scan Results", Bounds{15, 10, 500, 24});
    lblScanResults->SetFont(Heading());

    gbxResults = form.Add<ui::GroupBox>(run, L"", Bounds{10, 38, 631, 252});
    lblItemsToReview = form.Add<ui::Label>(run, L"_Items to review:", Bounds{22, 54, 480, 17});
    Bevel1 = form.Add<ui::Bevel>(run, Bounds{22, 74, 607, 2});
    lvPests = form.Add<ui::ListView>(run, Bounds{22, 82, 490, 172}, ui::ListView::Options{true});
    lvPests->AddColumn(L"_Name", 144);
    lvPests->AddColumn(L"_Objects", 88);
    lvPests->AddColumn(L"_Category", 111);
    lvPests->AddColumn(L"_Recommendation", 140);
    btnDetails = form.Add<ui::Button>(run, L"_View Details", Bounds{522, 82, 107, 26});
    btnRemove = form.Add<ui::Button>(run, L"_Remove", Bounds{522, 114, 107, 26});
    btnRemoveAll = form.Add<ui::Button>(run, L"_Remove All", Bounds{522, 146, 107, 26});
    btnAllow = form.Add<ui::Button>(run, L"_Allow", Bounds{522, 178, 107, 26});
    lblTotalItems = form.Add<ui::Label>(run, L"_Total Items:", Bounds{22, 264, 100, 17});
    lblItemCnt = form.Add<ui::Label>(run, L"0", Bounds{125, 264, 50, 17}, ui::lfNoPrefix);
    _lblObjects = form.Add<ui::Label>(run, L"_Objects:", Bounds{190, 264, 100, 17});
    lblObjCnt = form.Add<ui::Label>(run, L"0", Bounds{293, 264, 50, 17}, ui::lfNoPrefix);

    gbxStatus = form.Add<ui::GroupBox>(run, L"_Status", Bounds{10, 294, 631, 98});
    imgShield = form.Add<ui::Picture>(run, Bounds{22, 314, 48, 48});
    lblScanType = form.Add<ui::Label>(run, L"_Type of scanning:", Bounds{80, 314, 120, 17});
    lblFullScan = form.Add<ui::Label>(run, L"_", Bounds{205, 314, 420, 17}, ui::lfNoPrefix);
    lblScanning = form.Add<ui::Label>(run, L"_Scanning:", Bounds{80, 336, 120, 17});
    lblLocation = form.Add<ui::Label>(run, L"_N/A", Bounds{205, 336, 420, 17}, ui::lfNoPrefix);
    lblScanned = form.Add<ui::Label>(run, L"_Scanned:", Bounds{80, 358, 120, 17});
    lblScanCnt = form.Add<ui::Label>(run, L"0", Bounds{205, 358, 100, 17}, ui::lfNoPrefix);
    lblScanCompleted = form.Add<ui::Label>(run, L"_Scan completed", Bounds{80, 336, 545, 40}, ui::lfWordWrap);
    lblScanCompleted->Hide();

    Image1 = form.Add<ui::Picture>(run, Bounds{10, 402, 32, 32});
    Image1->SetHandCursor(true);
    lblPowered = form.Add<ui::Label>(run, L"_Powered by", Bounds{48, 403, 232, 17});
    lblPowered->SetHandCursor(true);
    // The link lies on its picture: made first, it is above the picture, so that the mouse reaches it, and
    // the picture, clipped by it, never paints over it.
    lblLearnMore = form.Add<ui::Label>(run, L"_Learn more", Bounds{292, 404, 118, 17});
    lblLearnMore->SetLinkStyle();
    imgLearnMore = form.Add<ui::Picture>(run, Bounds{286, 400, 130, 24});
    imgLearnMore->SetHandCursor(true);
    SetWindowLongPtrW(imgLearnMore->Handle(), GWL_STYLE,
                      GetWindowLongPtrW(imgLearnMore->Handle(), GWL_STYLE) | WS_CLIPSIBLINGS);
    btnCancel = form.Add<ui::Button>(run, L"_Cancel", Bounds{440, 403, 90, 27});
    btnCancel->SetDefault(true);
    btnCancel->SetCancel(true);
    btnHelpScan = form.Add<ui::Button>(run, L"_Help", Bounds{545, 403, 90, 27});

    // The pictures of the window's design (a program without them, such as a test, shows none).
    imgShield->LoadFromResource(IDB_SHIELD);
    Image1->LoadFromResource(IDB_ENGINE);
    imgLearnMore->LoadFromResource(IDB_LEARNMORE);
}

void TMainControls::PlaceLearnMoreBackground() {
    const ui::Bounds link = lblLearnMore->PixelBounds();
    SetWindowPos(imgLearnMore->Handle(), nullptr, link.x, link.y, link.width, link.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}
