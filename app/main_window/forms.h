#pragma once
#include <functional>
#include <memory>
#include <string>

// The application's windows, reached through these accessors (nullptr before CreateForms and after
// DestroyForms). The main window is made at start; each other window is made once, the first time it is
// asked for, and reused (the download window is made per download).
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
// application); from then on the details, please-wait, allow list, quarantine, apply, checking, abort
// and session details windows are made when first asked for, each captioned with the application name
// right after its creation.
void CreateForms();
// The same with another way of creating the main window (tests).
void CreateForms(const std::function<std::unique_ptr<TfrmMain>()>& createMain);
// Captions the other windows made so far, and those made later, with the application name.
void CaptionOtherForms(const std::wstring& caption);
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
