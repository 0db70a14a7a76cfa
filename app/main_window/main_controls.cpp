// The main window's controls, as its design places them.
#include "app/main_window/main_controls.h"
#include "res/resource.h"

namespace {
using ui::Bounds;

// Font of both page headings, 16 high and bold; every other field keeps the FontSpec default.
ui::FontSpec Heading() {
    ui::FontSpec spec;
    spec.height = 16;
    spec.bold = true;
    return spec;
}
} // namespace

// Both pages are panels of the same size at the form's origin; the results page is hidden as soon
// as it is made, so the start page is what shows until pnlRun is shown.
void TMainControls::CreateControls(ui::Form& form) {
    CreateStartPage(form);
    CreateResultsPage(form);
}

// A 160-pixel strip on the left holds the logo; the other start-page controls begin at x 175, and
// the group boxes end at x 635 (175 + 460), where Begin Scan and Exit also end.
void TMainControls::CreateStartPage(ui::Form& form) {
    pnlStart =
        form.Add<ui::Panel>(form, Bounds{.x = 0, .y = 0, .width = kClientWidth, .height = kClientHeight});
    auto& start = *pnlStart;
    pnlImage = form.Add<ui::Panel>(start, Bounds{.x = 0, .y = 0, .width = 160, .height = kClientHeight});
    imgLogo =
        form.Add<ui::Picture>(*pnlImage, Bounds{.x = 0, .y = 0, .width = 160, .height = kClientHeight}, true);
    lblWelcome =
        form.Add<ui::Label>(start, L"_Welcome", Bounds{.x = 175, .y = 15, .width = 460, .height = 24});
    lblWelcome->SetFont(Heading());
    // Wraps within 330 pixels (175 to 505), leaving 15 pixels before Begin Scan at x 520.
    lblClickBegin = form.Add<ui::Label>(
        start, L"_Click Begin Scan", Bounds{.x = 175, .y = 48, .width = 330, .height = 45}, ui::lfWordWrap);
    btnScan =
        form.Add<ui::Button>(start, L"_Begin Scan", Bounds{.x = 520, .y = 50, .width = 115, .height = 30});
    btnScan->SetDefault(true);

    gbxOptions =
        form.Add<ui::GroupBox>(start, L"_Options", Bounds{.x = 175, .y = 98, .width = 460, .height = 100});
    // The check boxes are children of the page, not of the group box, laid over it in 20-pixel
    // steps: 115, 135, 155 and 175, the last ending at 195, inside the box that ends at 198.
    cbxCookieScan = form.Add<ui::CheckBox>(start, L"_Scan for cookies",
                                           Bounds{.x = 190, .y = 115, .width = 430, .height = 20});
    cbxUpdateCheck = form.Add<ui::CheckBox>(start, L"_Check for updates on startup",
                                            Bounds{.x = 190, .y = 135, .width = 430, .height = 20});
    cbxLaunchScan = form.Add<ui::CheckBox>(start, L"_Launch scan on startup",
                                           Bounds{.x = 190, .y = 155, .width = 430, .height = 20});
    cbxWatchLogon = form.Add<ui::CheckBox>(start, L"_Start the watch when I log on",
                                           Bounds{.x = 190, .y = 175, .width = 430, .height = 20});

    gbxInformation = form.Add<ui::GroupBox>(start, L"_Information",
                                            Bounds{.x = 175, .y = 202, .width = 460, .height = 200});
    // Captions run from 190 to 330 and values from 335, in rows at 224, 248, 275, 303, 331, 355
    // and 379, inside the box from 202 to 402.
    lblLastScanned =
        form.Add<ui::Label>(start, L"_Last scanned:", Bounds{.x = 190, .y = 224, .width = 140, .height = 17});
    txtLastScanned = form.Add<ui::Label>(start, L"_", Bounds{.x = 335, .y = 224, .width = 290, .height = 17},
                                         ui::lfNoPrefix);
    lblTotalFound =
        form.Add<ui::Label>(start, L"_Total found:", Bounds{.x = 190, .y = 248, .width = 140, .height = 17});
    txtLastFound = form.Add<ui::Label>(start, L"_", Bounds{.x = 335, .y = 248, .width = 290, .height = 17},
                                       ui::lfNoPrefix);
    lblAllowList =
        form.Add<ui::Label>(start, L"_Allow list:", Bounds{.x = 190, .y = 275, .width = 140, .height = 17});
    // The count stops at 455 so that the 155-wide button at 470 fits beside it; each 24-high
    // button starts 5 pixels above its 17-high row, so their middles nearly match (282 against
    // 283.5 here).
    txtAllowObjects = form.Add<ui::Label>(
        start, L"_0", Bounds{.x = 335, .y = 275, .width = 120, .height = 17}, ui::lfNoPrefix);
    btnAllowList = form.Add<ui::Button>(start, L"_Open allow list",
                                        Bounds{.x = 470, .y = 270, .width = 155, .height = 24});
    lblQuaranList =
        form.Add<ui::Label>(start, L"_Quarantine:", Bounds{.x = 190, .y = 303, .width = 140, .height = 17});
    txtQuaranSessions = form.Add<ui::Label>(
        start, L"_0", Bounds{.x = 335, .y = 303, .width = 120, .height = 17}, ui::lfNoPrefix);
    btnQuarList = form.Add<ui::Button>(start, L"_Open quarantine list",
                                       Bounds{.x = 470, .y = 298, .width = 155, .height = 24});
    lblLastUpdated =
        form.Add<ui::Label>(start, L"_Last updated:", Bounds{.x = 190, .y = 331, .width = 140, .height = 17});
    // Only 130 wide, ending at 465, to clear the update button at 470; the values below it have
    // the full 290.
    txtLastUpdated = form.Add<ui::Label>(start, L"_", Bounds{.x = 335, .y = 331, .width = 130, .height = 17},
                                         ui::lfNoPrefix);
    btnUpdate = form.Add<ui::Button>(start, L"_Check for updates",
                                     Bounds{.x = 470, .y = 326, .width = 155, .height = 24});
    lblDefinitions =
        form.Add<ui::Label>(start, L"_Definitions:", Bounds{.x = 190, .y = 355, .width = 140, .height = 17});
    txtDefinitions = form.Add<ui::Label>(start, L"_", Bounds{.x = 335, .y = 355, .width = 290, .height = 17},
                                         ui::lfNoPrefix);
    lblVersion =
        form.Add<ui::Label>(start, L"_Version:", Bounds{.x = 190, .y = 379, .width = 140, .height = 17});
    txtVersion = form.Add<ui::Label>(start, L"_", Bounds{.x = 335, .y = 379, .width = 290, .height = 17},
                                     ui::lfNoPrefix);

    // The history and the scheduled scan, left of Help: made first, so that Tab reaches them before it.
    btnHistory =
        form.Add<ui::Button>(start, L"_History", Bounds{.x = 175, .y = 398, .width = 120, .height = 27});
    // History runs 175 to 295 and Schedule 303 to 430 at y 398, 14 pixels above Help and Exit,
    // with Schedule ending 10 pixels before Help at 440.
    btnSchedule =
        form.Add<ui::Button>(start, L"_Schedule", Bounds{.x = 303, .y = 398, .width = 127, .height = 27});
    btnHelpMain =
        form.Add<ui::Button>(start, L"_Help", Bounds{.x = 440, .y = 412, .width = 90, .height = 27});
    btnExit = form.Add<ui::Button>(start, L"_Exit", Bounds{.x = 545, .y = 412, .width = 90, .height = 27});
}

void TMainControls::CreateResultsPage(ui::Form& form) {
    pnlRun =
        form.Add<ui::Panel>(form, Bounds{.x = 0, .y = 0, .width = kClientWidth, .height = kClientHeight});
    pnlRun->Hide();
    auto& run = *pnlRun;
    lblScanResults =
        form.Add<ui::Label>(run, L"_Scan Results", Bounds{.x = 15, .y = 10, .width = 500, .height = 24});
    lblScanResults->SetFont(Heading());

    // The results box spans y 38 to 290 and x 10 to 641; the rule, the lists and the button column
    // sit inside it.
    gbxResults = form.Add<ui::GroupBox>(run, L"", Bounds{.x = 10, .y = 38, .width = 631, .height = 252});
    lblItemsToReview =
        form.Add<ui::Label>(run, L"_Items to review:", Bounds{.x = 22, .y = 54, .width = 480, .height = 17});
    // Runs 22 to 629, the right edge of the button column (522 + 107).
    Bevel1 = form.Add<ui::Bevel>(run, Bounds{.x = 22, .y = 74, .width = 607, .height = 2});
    // Its columns come to 144 + 88 + 111 + 140 = 483 pixels, within its 490 width.
    lvPests = form.Add<ui::ListView>(run, Bounds{.x = 22, .y = 82, .width = 490, .height = 172},
                                     ui::ListView::Options{.multiSelect = true});
    lvPests->AddColumn(L"_Name", 144);
    lvPests->AddColumn(L"_Objects", 88);
    lvPests->AddColumn(L"_Category", 111);
    lvPests->AddColumn(L"_Recommendation", 140);
    // In the lower part of the results list's room, which the list gives up while they are shown.
    lblNotExamined =
        form.Add<ui::Label>(run, L"_", Bounds{.x = 22, .y = 168, .width = 490, .height = 17}, ui::lfNoPrefix);
    // Its 186 to 256 lies within the pests list's 82 to 254, with its label at 168 to 185 right
    // above; both are hidden at once, so the pests list alone fills that room at first.
    lvNotExamined = form.Add<ui::ListView>(run, Bounds{.x = 22, .y = 186, .width = 490, .height = 70},
                                           ui::ListView::Options{});
    // These columns add up to 64 + 220 + 420 = 704 pixels, more than the list's 490, so Reason
    // reaches past its right edge.
    lvNotExamined->AddColumn(L"_Type", 64);
    lvNotExamined->AddColumn(L"_Object", 220);
    lvNotExamined->AddColumn(L"_Reason", 420);
    lblNotExamined->Hide();
    lvNotExamined->Hide();
    // The button column starts level with the list's top at 82 and steps by 32 (26 high, 6 apart):
    // 82, 114, 146 and 178.
    btnDetails =
        form.Add<ui::Button>(run, L"_View Details", Bounds{.x = 522, .y = 82, .width = 107, .height = 26});
    btnRemove = form.Add<ui::Button>(run, L"_Remove", Bounds{.x = 522, .y = 114, .width = 107, .height = 26});
    btnRemoveAll =
        form.Add<ui::Button>(run, L"_Remove All", Bounds{.x = 522, .y = 146, .width = 107, .height = 26});
    btnAllow = form.Add<ui::Button>(run, L"_Allow", Bounds{.x = 522, .y = 178, .width = 107, .height = 26});
    // Totals row at 264, 10 below the list's bottom: caption 22 to 122 with its count from 125,
    // then caption 190 to 290 with its count from 293.
    lblTotalItems =
        form.Add<ui::Label>(run, L"_Total Items:", Bounds{.x = 22, .y = 264, .width = 100, .height = 17});
    lblItemCnt =
        form.Add<ui::Label>(run, L"0", Bounds{.x = 125, .y = 264, .width = 50, .height = 17}, ui::lfNoPrefix);
    _lblObjects =
        form.Add<ui::Label>(run, L"_Objects:", Bounds{.x = 190, .y = 264, .width = 100, .height = 17});
    lblObjCnt =
        form.Add<ui::Label>(run, L"0", Bounds{.x = 293, .y = 264, .width = 50, .height = 17}, ui::lfNoPrefix);

    // Status box 294 to 392; the 48-pixel shield sits at the left, and each row has its caption at
    // 80 and its value at 205, in 22-pixel steps: 314, 336, 358.
    gbxStatus =
        form.Add<ui::GroupBox>(run, L"_Status", Bounds{.x = 10, .y = 294, .width = 631, .height = 98});
    imgShield = form.Add<ui::Picture>(run, Bounds{.x = 22, .y = 314, .width = 48, .height = 48});
    lblScanType = form.Add<ui::Label>(run, L"_Type of scanning:",
                                      Bounds{.x = 80, .y = 314, .width = 120, .height = 17});
    // Names the chosen paths of a path scan: a long one keeps its start and its end.
    lblFullScan = form.Add<ui::Label>(run, L"_", Bounds{.x = 205, .y = 314, .width = 420, .height = 17},
                                      ui::lfNoPrefix | ui::lfPathEllipsis);
    lblScanning =
        form.Add<ui::Label>(run, L"_Scanning:", Bounds{.x = 80, .y = 336, .width = 120, .height = 17});
    lblLocation = form.Add<ui::Label>(run, L"_N/A", Bounds{.x = 205, .y = 336, .width = 420, .height = 17},
                                      ui::lfNoPrefix);
    lblScanned =
        form.Add<ui::Label>(run, L"_Scanned:", Bounds{.x = 80, .y = 358, .width = 120, .height = 17});
    lblScanCnt = form.Add<ui::Label>(run, L"0", Bounds{.x = 205, .y = 358, .width = 100, .height = 17},
                                     ui::lfNoPrefix);
    // Takes the place of the Scanning and Scanned rows, y 336 to 390 and x 80 to 625; it starts
    // hidden, so those rows show first.
    lblScanCompleted =
        form.Add<ui::Label>(run, L"_Scan completed", Bounds{.x = 80, .y = 336, .width = 545, .height = 54},
                            ui::lfWordWrap | ui::lfNoPrefix);
    lblScanCompleted->Hide();

    Image1 = form.Add<ui::Picture>(run, Bounds{.x = 10, .y = 402, .width = 32, .height = 32});
    Image1->SetHandCursor(true);
    lblPowered =
        form.Add<ui::Label>(run, L"_Powered by", Bounds{.x = 48, .y = 403, .width = 232, .height = 17});
    lblPowered->SetHandCursor(true);
    // The link lies on its picture: made first, it is above the picture, so that the mouse reaches it, and
    // the picture, clipped by it, never paints over it.
    lblLearnMore =
        form.Add<ui::Label>(run, L"_Learn more", Bounds{.x = 292, .y = 404, .width = 118, .height = 17});
    lblLearnMore->SetLinkStyle();
    // Frames the link with a margin: 286 to 416 against the label's 292 to 410 is 6 pixels each
    // side, and 400 to 424 against 404 to 421 is 4 above and 3 below.
    imgLearnMore = form.Add<ui::Picture>(run, Bounds{.x = 286, .y = 400, .width = 130, .height = 24});
    imgLearnMore->SetHandCursor(true);
    SetWindowLongPtrW(imgLearnMore->Handle(), GWL_STYLE,
                      GetWindowLongPtrW(imgLearnMore->Handle(), GWL_STYLE) | WS_CLIPSIBLINGS);
    // Made both default and cancel button of the results page, at the start page's Help position x
    // 440 but 9 pixels higher (403 against 412).
    btnCancel = form.Add<ui::Button>(run, L"_Cancel", Bounds{.x = 440, .y = 403, .width = 90, .height = 27});
    btnCancel->SetDefault(true);
    btnCancel->SetCancel(true);
    btnHelpScan = form.Add<ui::Button>(run, L"_Help", Bounds{.x = 545, .y = 403, .width = 90, .height = 27});

    // The pictures of the window's design (a program without them, such as a test, shows none).
    imgShield->LoadFromResource(IDB_SHIELD);
    Image1->LoadFromResource(IDB_ENGINE);
    imgLearnMore->LoadFromResource(IDB_LEARNMORE);
}

// Lays the picture exactly over the link's bounds as PixelBounds gives them, giving up the
// design's 6- and 4-pixel margins; SWP_NOZORDER keeps the creation order, so the link stays above
// the picture.
void TMainControls::PlaceLearnMoreBackground() {
    const ui::Bounds link = lblLearnMore->PixelBounds();
    SetWindowPos(imgLearnMore->Handle(), nullptr, link.x, link.y, link.width, link.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}
