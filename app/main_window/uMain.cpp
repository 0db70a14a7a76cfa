#include "app/main_window/uMain.h"
#include "res/resource.h"

#include "app/forms.h"
#include "app/program.h"
#include "app/registration.h"
#include "app/required_files.h"
#include "app/scan_request.h"
#include "app/settings.h"
#include "app/texts.h"
#include "app/browser.h"
#include "details/uDetails.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "remedy/uWait.h"
#include "scan/uAbort.h"
#include "ui/application.h"
#include "ui/msgbox.h"
#include "update/uApply.h"
#include "update/uChecking.h"

namespace {
using ui::Bounds;

constexpr int kClientWidth = 651;
constexpr int kClientHeight = 450;

std::wstring& OptionsKeyStorage() {
    static std::wstring key = kProductKey;
    return key;
}

ui::FontSpec Heading() {
    ui::FontSpec spec;
    spec.height = 16;
    spec.bold = true;
    return spec;
}
} // namespace

const std::wstring& TfrmMain::OptionsKey() {
    return OptionsKeyStorage();
}
void TfrmMain::SetOptionsKey(const std::wstring& key) {
    OptionsKeyStorage() = key;
}

TfrmMain::TfrmMain()
    : Form(ui::FormOptions{ui::BorderStyle::SingleMinimize, kClientWidth, kClientHeight, false, true, true}) {
    SetCaption(L"_frmMain");
    CreateControls();
    ConnectHandlers();
}

TfrmMain::~TfrmMain() {
    // However the window ends, nothing hands requests to it any more.
    ui::Application::Instance().OnCopyData = nullptr;
}

void TfrmMain::CreateControls() {
    // Start page.
    pnlStart = Add<ui::Panel>(*this, Bounds{0, 0, kClientWidth, kClientHeight});
    auto& start = *pnlStart;
    pnlImage = Add<ui::Panel>(start, Bounds{0, 0, 160, kClientHeight});
    imgLogo = Add<ui::Picture>(*pnlImage, Bounds{0, 0, 160, kClientHeight}, true);
    lblWelcome = Add<ui::Label>(start, L"_Welcome", Bounds{175, 15, 460, 24});
    lblWelcome->SetFont(Heading());
    lblWelcome->OnClick = [this] { lblWelcomeClick(); };
    lblClickBegin = Add<ui::Label>(start, L"_Click Begin Scan", Bounds{175, 48, 330, 45}, ui::lfWordWrap);
    btnScan = Add<ui::Button>(start, L"_Begin Scan", Bounds{520, 50, 115, 30});
    btnScan->SetDefault(true);

    gbxOptions = Add<ui::GroupBox>(start, L"_Options", Bounds{175, 100, 460, 92});
    cbxCookieScan = Add<ui::CheckBox>(start, L"_Scan for cookies", Bounds{190, 120, 430, 20});
    cbxUpdateCheck = Add<ui::CheckBox>(start, L"_Check for updates on startup", Bounds{190, 143, 430, 20});
    cbxLaunchScan = Add<ui::CheckBox>(start, L"_Launch scan on startup", Bounds{190, 166, 430, 20});

    gbxInformation = Add<ui::GroupBox>(start, L"_Information", Bounds{175, 202, 460, 178});
    lblLastScanned = Add<ui::Label>(start, L"_Last scanned:", Bounds{190, 224, 140, 17});
    txtLastScanned = Add<ui::Label>(start, L"_", Bounds{335, 224, 290, 17}, ui::lfNoPrefix);
    lblTotalFound = Add<ui::Label>(start, L"_Total found:", Bounds{190, 248, 140, 17});
    txtLastFound = Add<ui::Label>(start, L"_", Bounds{335, 248, 290, 17}, ui::lfNoPrefix);
    lblAllowList = Add<ui::Label>(start, L"_Allow list:", Bounds{190, 275, 140, 17});
    txtAllowObjects = Add<ui::Label>(start, L"_0", Bounds{335, 275, 120, 17}, ui::lfNoPrefix);
    btnAllowList = Add<ui::Button>(start, L"_Open allow list", Bounds{470, 270, 155, 24});
    lblQuaranList = Add<ui::Label>(start, L"_Quarantine:", Bounds{190, 303, 140, 17});
    txtQuaranSessions = Add<ui::Label>(start, L"_0", Bounds{335, 303, 120, 17}, ui::lfNoPrefix);
    btnQuarList = Add<ui::Button>(start, L"_Open quarantine list", Bounds{470, 298, 155, 24});
    lblLastUpdated = Add<ui::Label>(start, L"_Last updated:", Bounds{190, 331, 140, 17});
    txtLastUpdated = Add<ui::Label>(start, L"_", Bounds{335, 331, 130, 17}, ui::lfNoPrefix);
    btnUpdate = Add<ui::Button>(start, L"_Check for updates", Bounds{470, 326, 155, 24});
    lblVersion = Add<ui::Label>(start, L"_Version:", Bounds{190, 355, 140, 17});
    txtVersion = Add<ui::Label>(start, L"_", Bounds{335, 355, 290, 17}, ui::lfNoPrefix);

    btnHelpMain = Add<ui::Button>(start, L"_Help", Bounds{440, 398, 90, 27});
    btnExit = Add<ui::Button>(start, L"_Exit", Bounds{545, 398, 90, 27});

    // Results page, hidden at first.
    pnlRun = Add<ui::Panel>(*this, Bounds{0, 0, kClientWidth, kClientHeight});
    pnlRun->Hide();
    auto& run = *pnlRun;
    lblScanResults = Add<ui::Label>(run, L"_Scan Results", Bounds{15, 10, 500, 24});
    lblScanResults->SetFont(Heading());

    gbxResults = Add<ui::GroupBox>(run, L"", Bounds{10, 38, 631, 252});
    lblItemsToReview = Add<ui::Label>(run, L"_Items to review:", Bounds{22, 54, 480, 17});
    Bevel1 = Add<ui::Bevel>(run, Bounds{22, 74, 607, 2});
    lvPests = Add<ui::ListView>(run, Bounds{22, 82, 490, 172}, ui::ListView::Options{true});
    lvPests->AddColumn(L"_Name", 144);
    lvPests->AddColumn(L"_Objects", 88);
    lvPests->AddColumn(L"_Category", 111);
    lvPests->AddColumn(L"_Recommendation", 140);
    btnDetails = Add<ui::Button>(run, L"_View Details", Bounds{522, 82, 107, 26});
    btnRemove = Add<ui::Button>(run, L"_Remove", Bounds{522, 114, 107, 26});
    btnRemoveAll = Add<ui::Button>(run, L"_Remove All", Bounds{522, 146, 107, 26});
    btnAllow = Add<ui::Button>(run, L"_Allow", Bounds{522, 178, 107, 26});
    lblTotalItems = Add<ui::Label>(run, L"_Total Items:", Bounds{22, 264, 100, 17});
    lblItemCnt = Add<ui::Label>(run, L"0", Bounds{125, 264, 50, 17}, ui::lfNoPrefix);
    _lblObjects = Add<ui::Label>(run, L"_Objects:", Bounds{190, 264, 100, 17});
    lblObjCnt = Add<ui::Label>(run, L"0", Bounds{293, 264, 50, 17}, ui::lfNoPrefix);

    gbxStatus = Add<ui::GroupBox>(run, L"_Status", Bounds{10, 294, 631, 98});
    imgShield = Add<ui::Picture>(run, Bounds{22, 314, 48, 48});
    lblScanType = Add<ui::Label>(run, L"_Type of scanning:", Bounds{80, 314, 120, 17});
    lblFullScan = Add<ui::Label>(run, L"_", Bounds{205, 314, 420, 17}, ui::lfNoPrefix);
    lblScanning = Add<ui::Label>(run, L"_Scanning:", Bounds{80, 336, 120, 17});
    lblLocation = Add<ui::Label>(run, L"_N/A", Bounds{205, 336, 420, 17}, ui::lfNoPrefix);
    lblScanned = Add<ui::Label>(run, L"_Scanned:", Bounds{80, 358, 120, 17});
    lblScanCnt = Add<ui::Label>(run, L"0", Bounds{205, 358, 100, 17}, ui::lfNoPrefix);
    lblScanCompleted = Add<ui::Label>(run, L"_Scan completed", Bounds{80, 336, 545, 40}, ui::lfWordWrap);
    lblScanCompleted->Hide();

    Image1 = Add<ui::Picture>(run, Bounds{10, 402, 32, 32});
    Image1->SetHandCursor(true);
    lblPowered = Add<ui::Label>(run, L"_Powered by", Bounds{48, 403, 232, 17});
    lblPowered->SetHandCursor(true);
    // The link lies on its picture: made first, it is above the picture, so that the mouse reaches it, and
    // the picture, clipped by it, never paints over it.
    lblLearnMore = Add<ui::Label>(run, L"_Learn more", Bounds{292, 404, 118, 17});
    lblLearnMore->SetLinkStyle();
    imgLearnMore = Add<ui::Picture>(run, Bounds{286, 400, 130, 24});
    imgLearnMore->SetHandCursor(true);
    SetWindowLongPtrW(imgLearnMore->Handle(), GWL_STYLE,
                      GetWindowLongPtrW(imgLearnMore->Handle(), GWL_STYLE) | WS_CLIPSIBLINGS);
    btnCancel = Add<ui::Button>(run, L"_Cancel", Bounds{440, 403, 90, 27});
    btnCancel->SetDefault(true);
    btnCancel->SetCancel(true);
    btnHelpScan = Add<ui::Button>(run, L"_Help", Bounds{545, 403, 90, 27});

    // The pictures of the window's design (a program without them, such as a test, shows none).
    imgShield->LoadFromResource(IDB_SHIELD);
    Image1->LoadFromResource(IDB_ENGINE);
    imgLearnMore->LoadFromResource(IDB_LEARNMORE);
}

// Controls are connected to their handlers here, subsystem by subsystem.
void TfrmMain::ConnectHandlers() {
    cbxCookieScan->OnClick = [this] { cbxCookieScanClick(); };
    cbxUpdateCheck->OnClick = [this] { cbxUpdateCheckClick(); };
    cbxLaunchScan->OnClick = [this] { cbxLaunchScanClick(); };
    btnExit->OnClick = [this] { btnCloseClick(); };
    btnAllowList->OnClick = [this] { btnAllowListClick(); };
    btnQuarList->OnClick = [this] { btnQuarListClick(); };
    btnHelpMain->OnClick = [this] { btnHelpMainClick(); };
    btnHelpScan->OnClick = [this] { btnHelpScanClick(); };
    lblLearnMore->OnClick = [this] { lblLearnMoreClick(); };
    lblPowered->OnClick = [this] { lblPoweredClick(); };
    Image1->OnClick = [this] { Image1Click(); };

    // Scanning and its results.
    btnScan->OnClick = [this] { btnScanClick(); };
    btnCancel->OnClick = [this] { btnCancelClick(); };
    lvPests->OnSelectChange = [this](int row, bool selected) { lvPestsChange(row, selected); };
    lvPests->OnColumnClick = [this](int column) { lvPestsColumnClick(column); };
    lvPests->OnDblClick = [this] { lvPestsDblClick(); };

    // Pest details.
    btnDetails->OnClick = [this] { btnDetailsClick(); };

    // Removal and allowing.
    btnRemove->OnClick = [this] { btnRemoveClick(); };
    btnRemoveAll->OnClick = [this] { btnRemoveAllClick(); };
    btnAllow->OnClick = [this] { btnAllowClick(); };

    // Updates.
    btnUpdate->OnClick = [this] { btnUpdateClick(); };
}

bool TfrmMain::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
    case WM_STARTSCAN:
        WMStartScan();
        result = 0;
        return true;
    case WM_CHECKUPDATES:
        WMCheckUpdates();
        result = 0;
        return true;
    case WM_SCANPATH:
        WMScanPath();
        result = 0;
        return true;
    case WM_ENABLE:
        // A modal window has closed: a chosen path that waited for it is scanned now.
        if (wParam && FPendingScanPath) PostMessageA(Handle(), WM_SCANPATH, 0, 0);
        return false;
    default:
        return false;
    }
}

void TfrmMain::InitWorkingFolder() {
    FWorkingFolder = GetWorkingFolder();
}

void TfrmMain::RepairRegistration() {
    RepairEngineRegistration(FWorkingFolder);
}

IUnknown* TfrmMain::SinkInterface(TkvctlEventsBaseSink& sink, const IID& iid) {
    void* intf = nullptr;
    if (FAILED(sink.QueryInterface(iid, &intf))) return nullptr;
    return static_cast<IUnknown*>(intf);
}

// The error box of a failing engine object; the application then ends.
void TfrmMain::ShowStartupError(const char* key) {
    auto& app = ui::Application::Instance();
    ui::ShowMessageBox(app.Handle(), ReadResString(key), FAppName, MB_ICONERROR);
    app.Terminate();
}

// Creates the engine objects and the sinks in their fixed order. Each object that does not become ready
// is reported by its own text; false means the creation step must stop here.
bool TfrmMain::CreateEngineObjects() {
    const std::wstring folder = ProgramFolder();
    try {
        FEngine.Scanner = std::make_unique<TCScanner>();
        FEngine.Scanner->Initialize(folder);
        if (!FEngine.Scanner->IsInitialized()) {
            LogTrace("CannotInitializeTheScanner");
            ShowStartupError("CannotInitializeTheScanner");
            return false;
        }

        FScannerCallback = std::make_unique<TkvctlIScannerCallback>();
        auto* scannerCallback =
            static_cast<IScannerCallback*>(SinkInterface(*FScannerCallback, IID_IScannerCallback));
        if (!scannerCallback) {
            LogTrace("CannotInitializeTheScannerCallback");
            ShowStartupError("CannotInitializeTheScannerCallback");
        }
        FEngine.Scanner->SetCallback(scannerCallback);
        FScannerCallback->OnStartingItem = [this](TkvctlIScannerCallback* sender, BSTR location) {
            return ScannerStartingItem(sender, location);
        };
        FScannerCallback->OnPestDetected = [this](TkvctlIScannerCallback* sender, LONG pestId,
                                                  BSTR location) {
            return ScannerPestDetected(sender, pestId, location);
        };
        FScannerCallback->OnShouldScanContinue = [this](TkvctlIScannerCallback* sender, VARIANT_BOOL* go) {
            return ScannerShouldScanContinue(sender, go);
        };

        FEngine.Updater = std::make_unique<TCUpdater>();
        FEngine.Updater->Initialize(folder, FromAnsi(FUpdateIndex), 0);
        if (!FEngine.Updater->IsInitialized()) {
            ShowStartupError("CannotInitializeTheUpdater");
            return false;
        }

        // Not registered with the updater: its interface is handed to the engine with each download.
        FUpdaterCallback = std::make_unique<TkvctlIUpdaterCallback>();
        FUpdaterCallbackIntf =
            static_cast<IUpdaterCallback*>(SinkInterface(*FUpdaterCallback, IID_IUpdaterCallback));
        if (!FUpdaterCallbackIntf) {
            ShowStartupError("CannotInitializeTheUpdaterCallback");
            return false;
        }
        ConnectUpdaterEvents();

        FEngine.PestDatabase = std::make_unique<TCPestDatabase>();
        FEngine.PestDatabase->Initialize(folder);
        if (!FEngine.PestDatabase->IsInitialized()) ShowStartupError("CannotInitializeTheDatabase");

        FEngine.Exterminator = std::make_unique<TCExterminator>();
        FEngine.Exterminator->Initialize(folder, folder, folder, folder);
        if (!FEngine.Exterminator->IsInitialized()) ShowStartupError("CannotInitializeTheExterminator");

        FEngine.QuarantinedItem = std::make_unique<TCQuarantinedItem>();

        FEngine.Quarantine = std::make_unique<TCQuarantine>();
        FEngine.Quarantine->Initialize(folder);
        if (!FEngine.Quarantine->IsInitialized()) ShowStartupError("CannotInitializeTheQuarantine");

        FEngine.ExcludedItem = std::make_unique<TCExcludedItem>();

        FEngine.Excluder = std::make_unique<TCExcluder>();
        FEngine.Excluder->Initialize(folder);
        if (!FEngine.Excluder->IsInitialized()) ShowStartupError("CannotInitializeTheExcluder");
    } catch (const std::exception&) {
        // Typically the engine's classes are not registered or its server cannot be loaded.
        ShowStartupError("KorvaneSDKisnotavailable");
        return false;
    }
    return true;
}

void TfrmMain::ShowEngineState() {
    txtVersion->SetText(L"2.11 [" + GetEngineVersion() + L"]");
    UpdateAllowCount();
    UpdateQuarantineCount();
    // A scan of a chosen path takes the place of the scan at start.
    if (cbxLaunchScan->Checked() && !FPendingScanPath) PostMessageA(Handle(), WM_STARTSCAN, 0, 0);
    if (cbxUpdateCheck->Checked() || IsNeverUpdated()) PostMessageA(Handle(), WM_CHECKUPDATES, 0, 0);
}

// The allow list holds one entry per allowed object, those of one pest side by side: counting the
// changes of the pest id counts the pests.
void TfrmMain::UpdateAllowCount() {
    if (!FEngine.Excluder) return; // no engine objects: the application is ending
    int count = 0;
    int previous = 0;
    for (auto item = FEngine.Excluder->GetFirstItem(); item; item = FEngine.Excluder->GetNextItem()) {
        int pestId = IntegerOrZero(kvclient::GetItemProperty(item.Get(), L"PestID"));
        if (pestId != previous) ++count;
        previous = pestId;
    }
    txtAllowObjects->SetText(std::to_wstring(count));
}

void TfrmMain::UpdateQuarantineCount() {
    if (!FEngine.Quarantine) return;
    int count = 0;
    try {
        for (auto session = FEngine.Quarantine->GetFirstSession(); session;
             session = FEngine.Quarantine->GetNextSession())
            ++count;
    } catch (const std::exception&) {
        // The count ends with the number reached.
    }
    txtQuaranSessions->SetText(std::to_wstring(count));
}

void TfrmMain::btnAllowListClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::Form* allow = frmAllow()) allow->ShowModal();
    UpdateAllowCount();
}

void TfrmMain::btnQuarListClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::Form* restore = frmRestore()) restore->ShowModal();
    UpdateQuarantineCount();
}

void TfrmMain::btnHelpMainClick() {
    OpenBrowser(FromAnsi(FMainHelp));
}
void TfrmMain::btnHelpScanClick() {
    OpenBrowser(FromAnsi(FScanHelp));
}
void TfrmMain::lblLearnMoreClick() {
    OpenBrowser(FromAnsi(FLearnMore));
}
void TfrmMain::lblPoweredClick() {
    OpenBrowser(FromAnsi(FLearnMore));
}
void TfrmMain::Image1Click() {
    OpenBrowser(FromAnsi(FLearnMore));
}

void TfrmMain::FormCreate() {
    InitWorkingFolder();

    FTrace.Start(ProgramFolder());
    FEngine.LogRefusal = [this](const std::wstring& line) { LogTrace(base::win::ToAnsi(line)); };
    LogTrace("");
    LogTrace("");
    LogTrace("<<< Starting...");

    RepairRegistration();

    // Both pages cover the whole window; the window is 10 pixels lower than designed.
    SetClientSize(kClientWidth, kClientHeight - 10);
    SIZE client = ClientSize();
    pnlStart->SetBounds(Bounds{0, 0, client.cx, client.cy});
    pnlRun->SetBounds(Bounds{0, 0, client.cx, client.cy});
    pnlImage->SetBounds(Bounds{0, 0, 160, client.cy});
    imgLogo->SetBounds(Bounds{0, 0, 160, client.cy});

    FDetections.clear();

    LoadTexts();
    PlaceLearnMoreBackground();
    ReadOptions();

    if (!CreateEngineObjects()) return;

    SetCaption(FAppName);
    ui::Application::Instance().SetTitle(FAppName);
    // Found by its title from now on, this copy takes the paths that later starts hand over to it.
    ui::Application::Instance().OnCopyData = [this](const COPYDATASTRUCT& data) {
        const std::optional<std::wstring> path = ScanRequestFromCopyData(data);
        if (path) RequestPathScan(*path);
        return path.has_value();
    };
    ui::Application::Instance().ProcessMessages();
}

void TfrmMain::LoadTexts() {
    try {
        ResFile res;
        FAppName = res.Text("AppName", "AppName");
        const std::pair<const char*, ui::Control*> texts[] = {
            {"Welcome", lblWelcome},
            {"ClickBegin", lblClickBegin},
            {"BeginScan", btnScan},
            {"Options", gbxOptions},
            {"ScanForCookies", cbxCookieScan},
            {"CheckForUpdateOnStartup", cbxUpdateCheck},
            {"LaunchScan", cbxLaunchScan},
            {"Information", gbxInformation},
            {"LastScanned", lblLastScanned},
            {"LastUpdated", lblLastUpdated},
            {"TotalFound", lblTotalFound},
            {"AllowList", lblAllowList},
            {"QuaranList", lblQuaranList},
            {"OpenAllow", btnAllowList},
            {"OpenQuaran", btnQuarList},
            {"CheckForUpdates", btnUpdate},
            {"Version", lblVersion},
            {"Help", btnHelpMain},
            {"Help", btnHelpScan},
            {"Exit", btnExit},
            {"ScanResults", lblScanResults},
            {"ItemsToReview", lblItemsToReview},
        };
        for (const auto& [key, control] : texts)
            control->SetText(res.Text(key));
        const char* columns[] = {"Name", "Objects", "Category", "Recommendation"};
        for (int column = 0; column < 4; ++column)
            lvPests->SetColumnCaption(column, res.Text(columns[column]));
        const std::pair<const char*, ui::Control*> more[] = {
            {"TotalItems", lblTotalItems},
            {"Objects_", _lblObjects},
            {"ViewDetails", btnDetails},
            {"Remove", btnRemove},
            {"RemoveAll", btnRemoveAll},
            {"Allow", btnAllow},
            {"Status", gbxStatus},
            {"Scanning", lblScanning},
            {"NA", lblLocation},
            {"ScanCompleted", lblScanCompleted},
            {"Scanned", lblScanned},
            {"Cancel", btnCancel},
            {"PoweredBy", lblPowered},
            {"LearnMore", lblLearnMore},
            {"TypeOfScanning", lblScanType},
        };
        for (const auto& [key, control] : more)
            control->SetText(res.Text(key));

        // A logo that cannot be loaded ends this step: the addresses below stay empty.
        imgLogo->LoadFromFile(ProgramFolder() + FromAnsi(res.Value("Images", "logo")));
        FUpdateIndex = res.Value("Urls", "UpdateIndex");
        FMainHelp = res.Value("Urls", "MainHelp");
        FScanHelp = res.Value("Urls", "ScanHelp");
        FLearnMore = res.Value("Urls", "LearnMore");
    } catch (const std::exception&) {
        // What was read stays; what follows stays unset.
    }
}

void TfrmMain::PlaceLearnMoreBackground() {
    const ui::Bounds link = lblLearnMore->PixelBounds();
    SetWindowPos(imgLearnMore->Handle(), nullptr, link.x, link.y, link.width, link.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmMain::ReadOptions() {
    // A box that reads as on runs its click handler, which writes the option back.
    cbxCookieScan->SetChecked(ReadRegBool(HKEY_CURRENT_USER, OptionsKey(), L"CookieScan", true));
    cbxUpdateCheck->SetChecked(ReadRegBool(HKEY_CURRENT_USER, OptionsKey(), L"UpdateCheck", true));
    cbxLaunchScan->SetChecked(ReadRegBool(HKEY_CURRENT_USER, OptionsKey(), L"LaunchScan", false));
}

void TfrmMain::FormShow() {
    ui::Form* others[] = {fAbort(),     frmAllow(),   fApply(),      fChecking(),
                          frmDetails(), frmRestore(), frmSessInfo(), frmWait()};
    for (ui::Form* form : others)
        if (form) form->SetCaption(FAppName);
    RefreshInformation();
    ShowEngineState();
}

void TfrmMain::FormDestroy() {
    FDetections.clear();
    LogTrace(">>> Finishing...");
}

bool TfrmMain::FormCloseQuery() {
    bool canClose = !FUpdating;
    // A running scan or download stops at the engine's next question.
    FScanning = false;
    FUpdating = false;
    return canClose;
}

void TfrmMain::TntFormKeyUp(WORD key) {
    if (key != VK_MENU) return;
    cbxCookieScan->Repaint();
    cbxUpdateCheck->Repaint();
    cbxLaunchScan->Repaint();
}

void TfrmMain::lblWelcomeClick() {
    SetCaption(L"Na Kelo!");
}

void TfrmMain::btnCloseClick() {
    ui::Application::Instance().Terminate();
}

void TfrmMain::cbxCookieScanClick() {
    WriteRegBool(HKEY_CURRENT_USER, OptionsKey(), L"CookieScan", cbxCookieScan->Checked());
}

void TfrmMain::cbxUpdateCheckClick() {
    WriteRegBool(HKEY_CURRENT_USER, OptionsKey(), L"UpdateCheck", cbxUpdateCheck->Checked());
}

void TfrmMain::cbxLaunchScanClick() {
    WriteRegBool(HKEY_CURRENT_USER, OptionsKey(), L"LaunchScan", cbxLaunchScan->Checked());
}

void TfrmMain::WMStartScan() {
    btnScan->Click();
}

void TfrmMain::RefreshInformation() {
    InformationTexts texts = ReadInformation();
    txtLastScanned->SetText(texts.lastScanned);
    txtLastFound->SetText(texts.lastFound);
    txtLastUpdated->SetText(texts.lastUpdated);
}

void TfrmMain::SaveLastScan() {
    int items = FDetections.empty() ? 0 : lvPests->Count();
    WriteLastScan(items, static_cast<int>(FDetections.size()));
}

void TfrmMain::LogTrace(const std::string& message) {
    FTrace.Write(message);
}
