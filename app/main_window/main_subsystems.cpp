// The main window's subsystems: made with the controls they drive, and the window's handlers that
// forward to them.
#include "app/main_window/uMain.h"

#include "app/forms.h"
#include "details/uDetails.h"
#include "remedy/uWait.h"
#include "scan/uAbort.h"
#include "update/uApply.h"
#include "update/uChecking.h"

// Builds the subsystems in constructor order: the results list first, because the scan control and
// the remediation both take it by reference, then the scan control, remediation and updates. Hooks
// that name FScan or FUpdates are lambdas that read those members only when called, so the scan
// hooks may name FUpdates before it exists. Controls must already be made, since their pointers
// are handed over here.
void TfrmMain::CreateSubsystems() {
    // One trace sink for the scan and update hooks; each message goes through LogTrace to the
    // window's trace file.
    auto trace = [this](const std::string& message) { LogTrace(message); };
    FResults = std::make_unique<scan::ResultsList>(
        FEngine, FDetections, FOfferFullScan,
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
                                // When a scan is recorded, the last-scan figures are saved before
                                // the information texts are refreshed, so the refresh can show the
                                // scan just ended.
                                SaveLastScan();
                                RefreshInformation();
                            },
                        .showStartPage =
                            [this] {
                                // The allow and quarantine counters are recounted each time the
                                // start page returns, because the results page may have changed
                                // both lists.
                                UpdateAllowCount();
                                UpdateQuarantineCount();
                            },
                        .runEnded = [this] { RunDeferredCheck(); }});
    // Remediation works on the same results list and pests list view as the scan; the wait window
    // is fetched through the factory only when remediation asks for it.
    FRemedy = std::make_unique<remedy::Remediation>(*this, FAppName, FEngine, *FResults, *lvPests,
                                                    [] { return frmWait(); });
    FUpdates = std::make_unique<update::Updates>(
        *this, FAppName, FEngine,
        update::UpdateState{.FUpdating = FUpdating, .FUpdateFiles = FUpdateFiles, .FFilesDone = FFilesDone},
        *txtLastUpdated,
        update::UpdateHooks{.logTrace = trace,
                            .checkingWindow = [] { return fChecking(); },
                            .applyWindow = [] { return fApply(); },
                            .scanRunning = [this] { return FScan->ScanInProgress(); },
                            .runEnded = [this] { RunDeferredCheck(); },
                            .freeBytes = [this](const std::wstring& root) { return FreeBytesAvailable(root); },
                            .repaintOptions =
                                [this] {
                                    // Only the three option boxes named here are repainted for the
                                    // updates.
                                    cbxCookieScan->Repaint();
                                    cbxUpdateCheck->Repaint();
                                    cbxLaunchScan->Repaint();
                                }});
}

// Returns the bytes available to the calling user on the volume that holds root (the first output
// of GetDiskFreeSpaceExW), or nullopt when the call fails, for example for a root that cannot be
// opened.
std::optional<ULONGLONG> TfrmMain::FreeBytesAvailable(const std::wstring& root) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

// Called when a scan or an update check ends. It returns while either is still running, so
// deferred work waits until both are idle. A waiting path scan is only queued as a message, and
// the updates' own deferred check runs right away, before that message is handled.
void TfrmMain::RunDeferredCheck() {
    if (FScan->ScanInProgress() || FUpdates->CheckInProgress()) return;
    // A chosen path that waited for the scan or update that just ended.
    if (FScan->PathScanWaiting()) PostMessageA(Handle(), WM_SCANPATH, 0, 0);
    FUpdates->RunDeferredCheck();
}

// ---- Scanning
void TfrmMain::btnScanClick() {
    // No chosen path: the scan runs with its default targets.
    FScan->RunScan(std::nullopt);
}
void TfrmMain::btnCancelClick() {
    FScan->CancelClick();
}
void TfrmMain::RequestPathScan(const std::wstring& path) {
    FScan->RequestPathScan(path);
}
void TfrmMain::WMScanPath() {
    FScan->WMScanPath();
}
HRESULT TfrmMain::ScannerStartingItem(TkvctlIScannerCallback*, BSTR bsLocation) {
    return FScan->StartingItem(bsLocation);
}
HRESULT TfrmMain::ScannerShouldScanContinue(TkvctlIScannerCallback*, VARIANT_BOOL* pvbContinue) {
    return FScan->ShouldScanContinue(pvbContinue);
}

// ---- Results
HRESULT TfrmMain::ScannerPestDetected(TkvctlIScannerCallback*, LONG nPestId, BSTR bsLocation) {
    return FResults->PestDetected(nPestId, bsLocation);
}
void TfrmMain::ResetResults() {
    FResults->ResetResults();
}
void TfrmMain::ShowNoItemsRow() {
    FResults->ShowNoItemsRow();
}
void TfrmMain::UpdateResultButtons() {
    FResults->UpdateResultButtons();
}
// A row selected or deselected both refresh the result buttons.
void TfrmMain::lvPestsChange(int, bool) {
    FResults->UpdateResultButtons();
}
void TfrmMain::lvPestsColumnClick(int column) {
    FResults->ColumnClick(column);
}
// The list view's sort order comes from the results list, which also receives the column clicks.
int TfrmMain::lvPestsCompare(const ui::ListRow& a, const ui::ListRow& b) {
    return FResults->Compare(a, b);
}
void TfrmMain::lvPestsDblClick() {
    FResults->DblClick();
}

// ---- Removal and allowing
void TfrmMain::btnRemoveClick() {
    FRemedy->RemoveClick();
}
void TfrmMain::btnRemoveAllClick() {
    FRemedy->RemoveAllClick();
}
void TfrmMain::RemovePests(bool all) {
    FRemedy->RemovePests(all);
}
bool TfrmMain::IsFolderWritable(const std::wstring& folder) {
    return remedy::IsFolderWritable(folder);
}
void TfrmMain::btnAllowClick() {
    FRemedy->AllowClick();
}

// ---- Details: the View Details button (and a double click on a results row, which clicks it).
void TfrmMain::btnDetailsClick() {
    // SelectedIndex is negative when no row is selected; then nothing opens.
    const int row = lvPests->SelectedIndex();
    if (row < 0) return;
    // The row's item data is the value the details window is given with the detections; frmDetails
    // may yield no window, and then nothing is shown.
    if (TfrmDetails* details = frmDetails())
        details->ShowPest(static_cast<int>(lvPests->ItemData(row)), FDetections, *FEngine.PestDatabase);
}

// ---- Updates
void TfrmMain::btnUpdateClick() {
    FUpdates->UpdateClick();
}
void TfrmMain::WMCheckUpdates() {
    FUpdates->CheckUpdates();
}
void TfrmMain::RunUpdate() {
    FUpdates->RunUpdate();
}
