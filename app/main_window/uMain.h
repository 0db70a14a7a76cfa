#pragma once
// The main window: start page with options and information, results page where a scan runs and its
// results are handled. It composes the subsystems (scanning, the results list, removal and allowing,
// updates), each a class of its own folder that gets the engine, the controls it drives and the state of
// this window it answers from; the window's handlers forward to them.
#include "app/main_window/main_controls.h"
#include "app/messages.h"
#include "app/trace.h"
#include "engine/engine_objects.h"
#include "engine/kvctlEvents.h"
#include "remedy/remediation.h"
#include "scan/detection.h"
#include "scan/results_list.h"
#include "scan/scan_control.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/list_sort.h"
#include "ui/listview.h"
#include "update/updates.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TfrmMain : public ui::Form, public TMainControls {
public:
    TfrmMain();
    ~TfrmMain() override;

    // The application name ("AppName" of res.ini, "AppName" when missing).
    const std::wstring& AppName() const { return FAppName; }
    // The engine objects (empty until the creation step made them), for the windows that use them.
    TEngine& Engine() { return FEngine; }
    // The subsystems the window is made of.
    scan::ScanControl& Scanning() { return *FScan; }
    scan::ResultsList& Results() { return *FResults; }
    remedy::Remediation& Remedy() { return *FRemedy; }
    update::Updates& Updates() { return *FUpdates; }
    // The addresses from "Urls" of res.ini.
    struct Links {
        std::string UpdateIndex;
        std::string MainHelp;
        std::string ScanHelp;
        std::string LearnMore;
    };
    const Links& Urls() const { return FUrls; }

    // The registry key of the user's options under HKEY_CURRENT_USER (tests point it elsewhere).
    static const std::wstring& OptionsKey();
    static void SetOptionsKey(const std::wstring& key);

    // ---- Application shell
    void FormCreate();
    void FormShow();
    void FormDestroy();
    bool FormCloseQuery();
    void TntFormKeyUp(WORD key);
    void lblWelcomeClick();
    void btnAllowListClick();
    void btnQuarListClick();
    void btnHistoryClick();
    void btnScheduleClick();
    // Says when the scheduled scan set earlier is no longer in the Task Scheduler as set.
    void CheckSchedule();
    void btnCloseClick();
    void btnHelpMainClick();
    void btnHelpScanClick();
    void lblLearnMoreClick();
    void lblPoweredClick();
    void Image1Click();
    void cbxCookieScanClick();
    void cbxUpdateCheckClick();
    void cbxLaunchScanClick();
    void WMStartScan();
    void UpdateAllowCount();
    void UpdateQuarantineCount();
    void RefreshInformation();
    void ShowDefinitionsVersion(); // after the engine state is first shown and after each update check
    void SaveLastScan();
    void LogTrace(const std::string& message);

    // ---- Scanning
    void btnScanClick() { FScan->RunScan(std::nullopt); }
    void btnCancelClick() { FScan->CancelClick(); }
    // A scan of a chosen file or folder ("/scan PATH", or handed over by a later start): it runs as soon
    // as no scan, update or modal window is in the way, with ScanPath in place of the quick steps. Requests
    // wait in the order they came, each path once, and are all scanned in one run (`first`: ahead of the
    // others); its finds are added to those nobody has acted on yet.
    void RequestPathScan(const std::wstring& path, bool first = false) {
        FScan->RequestPathScan(path, first);
    }
    void WMScanPath() { FScan->WMScanPath(); }
    HRESULT ScannerStartingItem(TkvctlIScannerCallback*, BSTR bsLocation) {
        return FScan->StartingItem(bsLocation);
    }
    HRESULT ScannerShouldScanContinue(TkvctlIScannerCallback*, VARIANT_BOOL* pvbContinue) {
        return FScan->ShouldScanContinue(pvbContinue);
    }
    HRESULT ScannerVerboseInformation(TkvctlIScannerCallback*, BSTR bsVerboseMsg) {
        return FScan->VerboseInformation(bsVerboseMsg);
    }

    // ---- Results
    void ResetResults() { FResults->ResetResults(); }
    void ShowNoItemsRow() { FResults->ShowNoItemsRow(); }
    void UpdateResultButtons() { FResults->UpdateResultButtons(); }
    void lvPestsChange(int, bool) { FResults->UpdateResultButtons(); }
    void lvPestsColumnClick(int column) { FResults->ColumnClick(column); }
    int lvPestsCompare(const ui::ListRow& a, const ui::ListRow& b) { return FResults->Compare(a, b); }
    void lvPestsDblClick() { FResults->DblClick(); }

    // ---- Removal and allowing
    void btnRemoveClick() { FRemedy->RemoveClick(); }
    void btnRemoveAllClick() { FRemedy->RemoveAllClick(); }
    void RemovePests(bool all) { FRemedy->RemovePests(all); }
    static bool IsFolderWritable(const std::wstring& folder);
    void btnAllowClick() { FRemedy->AllowClick(); }

    // ---- Details
    void btnDetailsClick();

    // ---- Updates
    void btnUpdateClick() { FUpdates->UpdateClick(); }
    void WMCheckUpdates() { FUpdates->CheckUpdates(); }
    void RunUpdate() { FUpdates->RunUpdate(); }
    // Posts the work that waited for a scan or an update check to end: a chosen path's scan, a check.
    void RunDeferredCheck();

protected:
    void OnCreate() override { FormCreate(); }
    void OnShow() override { FormShow(); }
    bool OnCloseQuery() override { return FormCloseQuery(); }
    void OnDestroy() override { FormDestroy(); }
    void OnKeyUp(WORD key) override { TntFormKeyUp(key); }
    void OnDpiChanged() override { PlaceLearnMoreBackground(); }
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // Steps of FormCreate that reach outside the program folder (tests replace them).
    virtual void InitWorkingFolder();   // the working folder
    virtual void RepairRegistration();  // the engine's registration
    virtual bool CreateEngineObjects(); // engine objects and sinks; false when the application must end
    virtual void ShowEngineState();     // FormShow after the information box: version, counts, start actions
    // The callback interface a sink gives for iid, or nullptr (tests refuse it).
    virtual IUnknown* SinkInterface(TkvctlEventsBaseSink& sink, const IID& iid);
    // Free bytes available to the user on the drive of `root`; nothing when the query fails (tests
    // give their own figure).
    virtual std::optional<ULONGLONG> FreeBytesAvailable(const std::wstring& root);

    std::wstring FWorkingFolder; // set by InitWorkingFolder

private:
    // ---- State: application shell
    std::wstring FAppName;
    TraceLog FTrace;
    Links FUrls;

    // ---- State that the subsystems drive (named as the window's design names it)
    bool FScanning = false;
    bool FOfferFullScan = false;
    DWORD FScanStartTick = 0;
    DWORD FLastProgressTick = 0;
    int FScannedCount = 0;
    TDetections FDetections;
    TSpared FSpared; // what the scan left on purpose, for the details of its pests
    bool FUpdating = false;
    int FUpdateFiles = 0;
    int FFilesDone = 0;

    // ---- Engine objects, owned by the window. The sinks are declared first so that they are destroyed
    // last: the scanner keeps its callback until it is released itself, and releases it then.
    std::unique_ptr<TkvctlIScannerCallback> FScannerCallback;
    std::unique_ptr<TkvctlIUpdaterCallback> FUpdaterCallback;
    TEngine FEngine;

    // ---- The subsystems, made with the controls.
    std::unique_ptr<scan::ResultsList> FResults;
    std::unique_ptr<scan::ScanControl> FScan;
    std::unique_ptr<remedy::Remediation> FRemedy;
    std::unique_ptr<update::Updates> FUpdates;

    void CreateSubsystems();
    void ConnectHandlers();
    void LoadTexts();
    void ReadOptions();
    void ShowStartupError(const char* key);
};
