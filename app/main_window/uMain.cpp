/*
 * Runs the main window: the constructor builds controls, subsystems and handler links; FormCreate
 * then starts the trace log, repairs the registration, sizes the pages, loads texts and options
 * and creates the engine objects, and FormShow fills in information, engine state and the schedule
 * check. Start-page buttons open modal windows and recount their lists afterwards, and option
 * boxes write their state at once under an options key shared process-wide. Scans, update checks
 * and path scans are started by posting private messages, so they run after the current handler
 * has returned. The scanning and updating flags are shared with the subsystems and cleared when
 * the window is asked to close.
 */
#include "app/main_window/uMain.h"

#include "app/main_window/forms.h"
#include "app/program.h"
#include "app/registration.h"
#include "app/required_files.h"
#include "app/scan_request.h"
#include "app/settings.h"
#include "app/texts.h"
#include "app/browser.h"
#include "details/uDetails.h"
#include "history/history_log.h"
#include "history/uHistory.h"
#include "history/uSchedule.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "remedy/uWait.h"
#include "scan/file_names.h"
#include "scan/uAbort.h"
#include "ui/application.h"
#include "ui/msgbox.h"
#include "update/uApply.h"
#include "update/uChecking.h"
#include "watch/logon.h"

namespace {
using ui::Bounds;

// A function-local static is initialized on its first call; every reader of OptionsKey sees what
// the last SetOptionsKey stored.
std::wstring& OptionsKeyStorage() {
    static std::wstring key = kProductKey;
    return key;
}

} // namespace

const std::wstring& TfrmMain::OptionsKey() {
    return OptionsKeyStorage();
}
void TfrmMain::SetOptionsKey(const std::wstring& key) {
    OptionsKeyStorage() = key;
}

// Controls come before the subsystems, which take their pointers, and the handlers are connected
// last because many of them forward to the subsystems. Engine objects are not made here but in
// FormCreate.
TfrmMain::TfrmMain()
    : Form(ui::FormOptions{.border = ui::BorderStyle::SingleMinimize,
                           .clientWidth = kClientWidth,
                           .clientHeight = kClientHeight,
                           .topmost = false,
                           .keyPreview = true,
                           .taskbarButton = true}) {
    SetCaption(L"_frmMain");
    CreateControls(*this);
    CreateSubsystems();
    ConnectHandlers();
}

// The copy-data handler set in FormCreate captures this, which is why it is removed before the
// window goes.
TfrmMain::~TfrmMain() {
    // However the window ends, nothing hands requests to it any more.
    ui::Application::Instance().OnCopyData = nullptr;
}

// Controls are connected to their handlers here, subsystem by subsystem.
void TfrmMain::ConnectHandlers() {
    lblWelcome->OnClick = [this] { lblWelcomeClick(); };
    cbxCookieScan->OnClick = [this] { cbxCookieScanClick(); };
    cbxUpdateCheck->OnClick = [this] { cbxUpdateCheckClick(); };
    cbxLaunchScan->OnClick = [this] { cbxLaunchScanClick(); };
    cbxWatchLogon->OnClick = [this] { cbxWatchLogonClick(); };
    btnExit->OnClick = [this] { btnCloseClick(); };
    btnAllowList->OnClick = [this] { btnAllowListClick(); };
    btnQuarList->OnClick = [this] { btnQuarListClick(); };
    btnHistory->OnClick = [this] { btnHistoryClick(); };
    btnSchedule->OnClick = [this] { btnScheduleClick(); };
    btnHelpMain->OnClick = [this] { btnHelpMainClick(); };
    btnHelpScan->OnClick = [this] { btnHelpScanClick(); };
    // The learn-more label, the powered-by label and Image1 all open the same LearnMore address.
    lblLearnMore->OnClick = [this] { lblLearnMoreClick(); };
    lblPowered->OnClick = [this] { lblPoweredClick(); };
    Image1->OnClick = [this] { Image1Click(); };

    // Scanning and its results.
    btnScan->OnClick = [this] { btnScanClick(); };
    btnCancel->OnClick = [this] { btnCancelClick(); };
    // A double click reaches the results list's DblClick; the selection change and column click
    // reach it through the window's forwarders.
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

// The three private messages are handled here with a result of 0 and true, so default processing
// skips them. WM_ENABLE returns false, so its default processing still runs after a waiting path
// scan is queued; a nonzero wParam means the window became enabled again.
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
        if (wParam && FScan->PathScanWaiting()) PostMessageA(Handle(), WM_SCANPATH, 0, 0);
        return false;
    default:
        return false;
    }
}

// The version line joins the program's fixed version with the engine's. A launch scan and an
// update check are posted rather than run, so they start after FormShow returns; when both are
// posted, the scan message is queued first. An update check is posted when its option is on or the
// definitions were never updated.
void TfrmMain::ShowEngineState() {
    txtVersion->SetText(L"2.11 [" + GetEngineVersion() + L"]");
    ShowDefinitionsVersion();
    UpdateAllowCount();
    UpdateQuarantineCount();
    // A scan of a chosen path takes the place of the scan at start.
    if (cbxLaunchScan->Checked() && !FScan->PathScanWaiting()) PostMessageA(Handle(), WM_STARTSCAN, 0, 0);
    if (cbxUpdateCheck->Checked() || IsNeverUpdated()) PostMessageA(Handle(), WM_CHECKUPDATES, 0, 0);
}

// If the engine call fails, version stays 0 and that 0 is what DefinitionsVersionText formats.
void TfrmMain::ShowDefinitionsVersion() {
    if (!FEngine.PestDatabase) return; // no engine objects: the application is ending
    unsigned long version = 0;
    kvclient::TryEngineCall([&] { version = FEngine.PestDatabase->GetDefinitionsVersion(); });
    txtDefinitions->SetText(DefinitionsVersionText(version));
}

// The allow list holds one entry per allowed object, those of one pest side by side: counting the
// changes of the pest id counts the pests.
void TfrmMain::UpdateAllowCount() {
    // Example: entries with PestID 7, 7, 3, 3, 7 change at 7 (from 0), 3 and 7, giving 3. An entry
    // whose id reads as 0 before any other adds nothing, since previous starts at 0; entries of
    // one pest that are not adjacent are counted once per run.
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

// Without a quarantine object the counter text is left as it was.
void TfrmMain::UpdateQuarantineCount() {
    if (!FEngine.Quarantine) return;
    int count = 0;
    // A failure ends the count with the number reached. It is not shown: the counter is recounted
    // whenever the start page returns, and the quarantine window names the failure when it is opened.
    // The trace log keeps it.
    if (const auto failure = kvclient::TryEngineCall([&] {
            // Each session the iteration yields adds one; the loop ends when GetNextSession
            // returns an empty session.
            for (auto session = FEngine.Quarantine->GetFirstSession(); session;
                 session = FEngine.Quarantine->GetNextSession())
                ++count;
        }))
        LogTrace("Error counting quarantine sessions: " + base::win::ToAnsi(failure->Text()));
    txtQuaranSessions->SetText(std::to_wstring(count));
}

// Without the required files nothing opens and the counter is not recounted; otherwise it is
// recounted after the modal window closes, since entries may have been removed there.
void TfrmMain::btnAllowListClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::Form* allow = frmAllow()) allow->ShowModal();
    UpdateAllowCount();
}

// Same pattern as the allow list: the count is redone after the restore window closes.
void TfrmMain::btnQuarListClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::Form* restore = frmRestore()) restore->ShowModal();
    UpdateQuarantineCount();
}

void TfrmMain::btnHistoryClick() {
    if (TfrmHistory* history = frmHistory()) history->ShowModal();
}

// The schedule window gets the current options key before it is shown, so it reads and writes
// where this window does.
void TfrmMain::btnScheduleClick() {
    TfrmSchedule* schedule = frmSchedule();
    if (!schedule) return;
    schedule->FOptionsKey = OptionsKey();
    schedule->ShowModal();
}

// An empty problem text means nothing to report; every other result is traced, and only the known
// states reach the user as a warning.
void TfrmMain::CheckSchedule() {
    const kvw::ScheduleCheck check = kvw::CheckScheduledScan(ProgramFolder(), OptionsKey());
    const std::wstring problem = history::ScheduleProblem(check, history::Words());
    if (problem.empty()) return;
    LogTrace("Scheduled scan: " + base::win::ToAnsi(problem));
    // Unknown is only traced: a Task Scheduler that cannot be asked now is no news of the task.
    if (check.state != kvw::ScheduleCheck::State::Unknown)
        ui::ShowMessageBox(Handle(), problem, FAppName, MB_ICONWARNING | MB_OK);
}

void TfrmMain::btnHelpMainClick() {
    OpenBrowser(FromAnsi(FUrls.MainHelp));
}
void TfrmMain::btnHelpScanClick() {
    OpenBrowser(FromAnsi(FUrls.ScanHelp));
}
void TfrmMain::lblLearnMoreClick() {
    OpenBrowser(FromAnsi(FUrls.LearnMore));
}
void TfrmMain::lblPoweredClick() {
    OpenBrowser(FromAnsi(FUrls.LearnMore));
}
void TfrmMain::Image1Click() {
    OpenBrowser(FromAnsi(FUrls.LearnMore));
}

// The working folder is read first because RepairRegistration uses it, and the trace starts before
// anything is logged. Engine refusals are routed into the same trace, and the two empty lines
// separate this run from earlier ones. Texts come before the engine objects, which use the update
// address and the application name. If engine creation fails, the caption, title and copy-data
// handler are never set; the error box has already ended the application.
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
    pnlStart->SetBounds(Bounds{.x = 0, .y = 0, .width = client.cx, .height = client.cy});
    pnlRun->SetBounds(Bounds{.x = 0, .y = 0, .width = client.cx, .height = client.cy});
    pnlImage->SetBounds(Bounds{.x = 0, .y = 0, .width = 160, .height = client.cy});
    imgLogo->SetBounds(Bounds{.x = 0, .y = 0, .width = 160, .height = client.cy});

    FDetections.clear();

    // Texts are loaded before the learn-more background is placed, because that picture follows
    // the size of the link's words.
    LoadTexts();
    {
        const kvw::HistoryWords words = history::Words();
        btnHistory->SetText(words.Text("HistoryButton"));
        btnSchedule->SetText(words.Text("ScheduleButton"));
    }
    PlaceLearnMoreBackground();
    // Options are read after the texts, so the boxes already carry their captions when their click
    // handlers write back.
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
    // Lets the messages waiting so far be handled before creation returns.
    ui::Application::Instance().ProcessMessages();
}

// Each text is set as soon as it is read, so an exception keeps every text and address read before
// it. A key may feed more than one control, as "Help" does for both help buttons.
void TfrmMain::LoadTexts() {
    try {
        ResFile res;
        FAppName = res.Text("AppName", "AppName");
        // An error the general display shows (the engine's, mostly in English) comes under a line in
        // the user's language.
        ui::Application::Instance().SetErrorHeading(res.Text("ErrorHeading"));
        const std::pair<const char*, ui::Control*> texts[] = {
            {"Welcome", lblWelcome},
            {"ClickBegin", lblClickBegin},
            {"BeginScan", btnScan},
            {"Options", gbxOptions},
            {"ScanForCookies", cbxCookieScan},
            {"CheckForUpdateOnStartup", cbxUpdateCheck},
            {"LaunchScan", cbxLaunchScan},
            {"WatchLogon", cbxWatchLogon},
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
            {"Definitions", lblDefinitions},
            {"Help", btnHelpMain},
            {"Help", btnHelpScan},
            {"Exit", btnExit},
            {"ScanResults", lblScanResults},
            {"ItemsToReview", lblItemsToReview},
        };
        for (const auto& [key, control] : texts)
            control->SetText(res.Text(key));
        const char* columns[] = {"Name", "Objects", "Category", "Recommendation"};
        // The loop bounds match the caption arrays: 4 columns for the pests list and 3 for the
        // not-examined list; a new column needs both changed.
        for (int column = 0; column < 4; ++column)
            lvPests->SetColumnCaption(column, res.Text(columns[column]));
        const char* notExamined[] = {"NotExaminedType", "NotExaminedObject", "NotExaminedReason"};
        for (int column = 0; column < 3; ++column)
            lvNotExamined->SetColumnCaption(column, res.Text(notExamined[column]));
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
        // These addresses are read only after the logo loads; CreateEngineObjects and the help and
        // learn-more handlers use them.
        FUrls.UpdateIndex = res.Value("Urls", "UpdateIndex");
        FUrls.MainHelp = res.Value("Urls", "MainHelp");
        FUrls.ScanHelp = res.Value("Urls", "ScanHelp");
        FUrls.LearnMore = res.Value("Urls", "LearnMore");
    } catch (const std::exception&) {
        // What was read stays; what follows stays unset.
    }
}

// When a value is absent, the cookie scan and the update check default to on and the launch scan
// to off. The logon watch is not read from the options key but from the watch module.
void TfrmMain::ReadOptions() {
    // A box that reads as on runs its click handler, which writes the option back.
    cbxCookieScan->SetChecked(ReadRegBool(HKEY_CURRENT_USER, OptionsKey(), L"CookieScan", true));
    cbxUpdateCheck->SetChecked(ReadRegBool(HKEY_CURRENT_USER, OptionsKey(), L"UpdateCheck", true));
    cbxLaunchScan->SetChecked(ReadRegBool(HKEY_CURRENT_USER, OptionsKey(), L"LaunchScan", false));
    cbxWatchLogon->SetChecked(watch::WatchAtLogon());
}

// Other windows are captioned first; engine state may post a scan and an update check, and the
// schedule check may then show its warning box.
void TfrmMain::FormShow() {
    CaptionOtherForms(FAppName);
    RefreshInformation();
    ShowEngineState();
    CheckSchedule();
}

void TfrmMain::FormDestroy() {
    FDetections.clear();
    LogTrace(">>> Finishing...");
}

// Closing is refused only while an update runs, but both flags are cleared either way: a refused
// close stops the update at the engine's next question, and a second close then finds FUpdating
// false and succeeds.
bool TfrmMain::FormCloseQuery() {
    bool canClose = !FUpdating;
    // A running scan or download stops at the engine's next question.
    FScanning = false;
    FUpdating = false;
    return canClose;
}

// The constructor turns on key preview, so this runs whichever control has focus; only releasing
// Alt repaints the four option boxes.
void TfrmMain::TntFormKeyUp(WORD key) {
    if (key != VK_MENU) return;
    cbxCookieScan->Repaint();
    cbxUpdateCheck->Repaint();
    cbxLaunchScan->Repaint();
    cbxWatchLogon->Repaint();
}

void TfrmMain::lblWelcomeClick() {
    SetCaption(L"Na Kelo!");
}

void TfrmMain::btnCloseClick() {
    ui::Application::Instance().Terminate();
}

// Each option box writes its new state to the options key at once; there is no separate save step.
void TfrmMain::cbxCookieScanClick() {
    WriteRegBool(HKEY_CURRENT_USER, OptionsKey(), L"CookieScan", cbxCookieScan->Checked());
}

void TfrmMain::cbxUpdateCheckClick() {
    WriteRegBool(HKEY_CURRENT_USER, OptionsKey(), L"UpdateCheck", cbxUpdateCheck->Checked());
}

void TfrmMain::cbxLaunchScanClick() {
    WriteRegBool(HKEY_CURRENT_USER, OptionsKey(), L"LaunchScan", cbxLaunchScan->Checked());
}

void TfrmMain::cbxWatchLogonClick() {
    // Written again with this program's path whenever it reads as on: a program moved is started from
    // where it now is.
    std::wstring error;
    // On failure the error is shown and the box is set back to what the watch module reports.
    if (watch::SetWatchAtLogon(cbxWatchLogon->Checked(), ProgramFolder() + L"Scoutra.exe", error)) return;
    ui::ShowMessageBox(Handle(), error, FAppName, MB_ICONERROR | MB_OK);
    cbxWatchLogon->SetChecked(watch::WatchAtLogon());
}

void TfrmMain::WMStartScan() {
    // Clicking the button starts the posted launch scan through the same handler as the user's
    // click.
    btnScan->Click();
}

void TfrmMain::RefreshInformation() {
    InformationTexts texts = ReadInformation();
    txtLastScanned->SetText(texts.lastScanned);
    txtLastFound->SetText(texts.lastFound);
    txtLastUpdated->SetText(texts.lastUpdated);
}

void TfrmMain::SaveLastScan() {
    // The list can hold a row with no detections (see ShowNoItemsRow), so an empty detection list
    // records 0 items instead of the row count; the second figure is the number of detections.
    int items = FDetections.empty() ? 0 : lvPests->Count();
    WriteLastScan(items, static_cast<int>(FDetections.size()));
}

void TfrmMain::LogTrace(const std::string& message) {
    FTrace.Write(message);
}

// ---- The subsystems: made with the controls they drive; the handlers below forward to them.

void TfrmMain::CreateSubsystems() {
    // This build also hands the results list the spared objects, gives the scan control the
    // not-examined label and list, and gives remediation the completion label and a hook for the
    // scan's not-examined note.
    auto trace = [this](const std::string& message) { LogTrace(message); };
    FResults = std::make_unique<scan::ResultsList>(FEngine, FDetections, FSpared, FOfferFullScan,
                                                   scan::ResultControls{.lvPests = lvPests,
                                                                        .lblItemCnt = lblItemCnt,
                                                                        .lblObjCnt = lblObjCnt,
                                                                        .lblScanCompleted = lblScanCompleted,
                                                                        .btnDetails = btnDetails,
                                                                        .btnRemove = btnRemove,
                                                                        .btnRemoveAll = btnRemoveAll,
                                                                        .btnAllow = btnAllow});
    FScan = std::make_unique<scan::ScanControl>(
        *this, FAppName, FEngine, *FResults,
        scan::ScanState{.FScanning = FScanning,
                        .FOfferFullScan = FOfferFullScan,
                        .FScanStartTick = FScanStartTick,
                        .FLastProgressTick = FLastProgressTick,
                        .FScannedCount = FScannedCount},
        scan::ScanControls{.pnlStart = pnlStart,
                           .pnlRun = pnlRun,
                           .lvPests = lvPests,
                           .lblNotExamined = lblNotExamined,
                           .lvNotExamined = lvNotExamined,
                           .lblFullScan = lblFullScan,
                           .lblScanCompleted = lblScanCompleted,
                           .lblScanning = lblScanning,
                           .lblLocation = lblLocation,
                           .lblScanned = lblScanned,
                           .lblScanCnt = lblScanCnt,
                           .lblScanResults = lblScanResults,
                           .btnCancel = btnCancel,
                           .cbxCookieScan = cbxCookieScan},
        scan::ScanHooks{.logTrace = trace,
                        .abortWindow = [] { return fAbort(); },
                        .otherWorkRunning = [this] { return FUpdates->CheckInProgress(); },
                        .recordScan =
                            [this] {
                                SaveLastScan();
                                RefreshInformation();
                            },
                        .showStartPage =
                            [this] {
                                // Both counters are recounted whenever the start page returns,
                                // because removal and allowing on the results page change those
                                // lists.
                                UpdateAllowCount();
                                UpdateQuarantineCount();
                            },
                        .runEnded = [this] { RunDeferredCheck(); }});
    // The note hook reads FScan only when remediation calls it.
    FRemedy = std::make_unique<remedy::Remediation>(
        *this, FAppName, FEngine, *FResults, *lvPests, [] { return frmWait(); }, *lblScanCompleted,
        [this] { return FScan->NotExaminedNote(); });
    FUpdates = std::make_unique<update::Updates>(
        *this, FAppName, FEngine,
        update::UpdateState{.FUpdating = FUpdating, .FUpdateFiles = FUpdateFiles, .FFilesDone = FFilesDone},
        *txtLastUpdated,
        update::UpdateHooks{
            .logTrace = trace,
            .checkingWindow = [] { return fChecking(); },
            .applyWindow = [] { return fApply(); },
            .scanRunning = [this] { return FScan->ScanInProgress(); },
            .runEnded =
                [this] {
                    // An update can change the definitions, so their version is shown again before
                    // any deferred work runs.
                    ShowDefinitionsVersion();
                    RunDeferredCheck();
                },
            .freeBytes = [this](const std::wstring& root) { return FreeBytesAvailable(root); },
            .repaintOptions =
                [this] {
                    cbxCookieScan->Repaint();
                    cbxUpdateCheck->Repaint();
                    cbxLaunchScan->Repaint();
                }});
}

std::optional<ULONGLONG> TfrmMain::FreeBytesAvailable(const std::wstring& root) {
    ULARGE_INTEGER available{};
    // The first output of GetDiskFreeSpaceExW counts only what the calling user may use; a failed
    // call gives nullopt.
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

void TfrmMain::RunDeferredCheck() {
    // Nothing deferred runs while a scan or update check is still active; the path scan is queued,
    // and the updates' check runs before that message is handled.
    if (FScan->ScanInProgress() || FUpdates->CheckInProgress()) return;
    // A chosen path that waited for the scan or update that just ended.
    if (FScan->PathScanWaiting()) PostMessageA(Handle(), WM_SCANPATH, 0, 0);
    FUpdates->RunDeferredCheck();
}

// ---- Removal and allowing
bool TfrmMain::IsFolderWritable(const std::wstring& folder) {
    return remedy::IsFolderWritable(folder);
}

// ---- Details: the View Details button (and a double click on a results row, which clicks it).
void TfrmMain::btnDetailsClick() {
    // With no selected row nothing changes; otherwise the detections' file names are corrected
    // before the details window reads them with the spared objects.
    const int row = lvPests->SelectedIndex();
    if (row < 0) return;
    CorrectFileNames(FDetections);
    if (TfrmDetails* details = frmDetails())
        details->ShowPest(static_cast<int>(lvPests->ItemData(row)), FDetections, FSpared,
                          *FEngine.PestDatabase);
}
