#pragma once
// The main window's controls, as its design names and places them.
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/listview.h"

struct TMainControls {
    // The client area as designed.
    static constexpr int kClientWidth = 651;
    static constexpr int kClientHeight = 450;

    // Makes the controls of both pages on `form`, the results page hidden.
    void CreateControls(ui::Form& form);
    // The learn-more link's background picture lies exactly under the link, which fits its words.
    void PlaceLearnMoreBackground();

    // The start page; the results page, hidden at first, with the pictures of the window's design.
    void CreateStartPage(ui::Form& form);
    void CreateResultsPage(ui::Form& form);

    // ---- Controls: start page
    ui::Panel* pnlStart;
    ui::Panel* pnlImage;
    ui::Picture* imgLogo;
    ui::Label* lblWelcome;
    ui::Label* lblClickBegin;
    ui::Button* btnScan;
    ui::GroupBox* gbxOptions;
    ui::CheckBox* cbxCookieScan;
    ui::CheckBox* cbxUpdateCheck;
    ui::CheckBox* cbxLaunchScan;
    ui::CheckBox* cbxWatchLogon; // the watch started at logon (watch/logon.h)
    ui::GroupBox* gbxInformation;
    ui::Label* lblLastScanned;
    ui::Label* txtLastScanned;
    ui::Label* lblTotalFound;
    ui::Label* txtLastFound;
    ui::Label* lblAllowList;
    ui::Label* txtAllowObjects;
    ui::Button* btnAllowList;
    ui::Label* lblQuaranList;
    ui::Label* txtQuaranSessions;
    ui::Button* btnQuarList;
    ui::Label* lblLastUpdated;
    ui::Label* txtLastUpdated;
    ui::Label* lblDefinitions; // the definitions' version and date, beside the specified version line
    ui::Label* txtDefinitions;
    ui::Label* lblVersion;
    ui::Label* txtVersion;
    ui::Button* btnUpdate;
    ui::Button* btnHistory;
    ui::Button* btnSchedule;
    ui::Button* btnHelpMain;
    ui::Button* btnExit;

    // ---- Controls: results page
    ui::Panel* pnlRun;
    ui::Label* lblScanResults;
    ui::GroupBox* gbxResults;
    ui::Label* lblItemsToReview;
    ui::Bevel* Bevel1;
    ui::ListView* lvPests;
    ui::Label* lblNotExamined; // shown, with the list below it, when a scan left objects unexamined
    ui::ListView* lvNotExamined;
    ui::Button* btnDetails;
    ui::Button* btnRemove;
    ui::Button* btnRemoveAll;
    ui::Button* btnAllow;
    ui::Label* lblTotalItems;
    ui::Label* lblItemCnt;
    ui::Label* _lblObjects;
    ui::Label* lblObjCnt;
    ui::GroupBox* gbxStatus;
    ui::Picture* imgShield;
    ui::Label* lblScanType;
    ui::Label* lblFullScan;
    ui::Label* lblScanning;
    ui::Label* lblLocation;
    ui::Label* lblScanned;
    ui::Label* lblScanCnt;
    ui::Label* lblScanCompleted;
    ui::Picture* Image1;
    ui::Label* lblPowered;
    ui::Picture* imgLearnMore;
    ui::Label* lblLearnMore;
    ui::Button* btnCancel;
    ui::Button* btnHelpScan;
};
