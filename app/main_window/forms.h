#pragma once
#include <functional>
#include <memory>

// The application's windows: created once at start (the download window per download), in this order,
// and reached through these accessors (nullptr before CreateForms and after DestroyForms).
class TfrmMain;
class TfrmDetails;
class TfrmWait;
class TfrmAllow;
class TfrmRestore;
class TfApply;
class TfChecking;
class TfAbort;
class TfrmSessInfo;
class TfrmHistory;
class TfrmSchedule;

// Creates the main window (whose creation step does most of the start-up work and may terminate the
// application), then the details, please-wait, allow list, quarantine, apply, checking, abort and
// session details windows, each captioned with the application name right after its creation.
void CreateForms();
// The same with another way of creating the main window (tests).
void CreateForms(const std::function<std::unique_ptr<TfrmMain>()>& createMain);
// Shows the main window (its show step runs first).
void ShowMainForm();
// Destroys the windows in the reverse order (the main window's destroy step runs last).
void DestroyForms();

TfrmMain* frmMain();
TfrmDetails* frmDetails();
TfrmWait* frmWait();
TfrmAllow* frmAllow();
TfrmRestore* frmRestore();
TfApply* fApply();
TfChecking* fChecking();
TfAbort* fAbort();
TfrmSessInfo* frmSessInfo();
TfrmHistory* frmHistory();
TfrmSchedule* frmSchedule();
