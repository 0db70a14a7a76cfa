#pragma once
// Definition updates of the main window: the check, the question, the download with its progress window
// and the apply, with their outcome and record. The main window owns the flag the download's questions
// are answered from (FUpdating) and the figures of the update; the subsystem drives them.
#include "engine/engine_objects.h"
#include "engine/kvctlEvents.h"
#include "ui/controls.h"
#include "ui/form.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

class TfApply;
class TfChecking;
class TfDownload;

namespace update {

// The main window's state that an update reads and writes.
struct UpdateState {
    bool& FUpdating;
    int& FUpdateFiles;
    int& FFilesDone;
};

// What the update flow asks of its owner and tells it.
struct UpdateHooks {
    std::function<void(const std::string&)> logTrace;
    std::function<TfChecking*()> checkingWindow;
    std::function<TfApply*()> applyWindow;
    std::function<bool()> scanRunning; // a check asked for during a scan waits for its end
    std::function<void()> runEnded;    // a check is over (work that waited for it may start)
    // Free bytes available to the user on the drive of a root; nothing when the query fails.
    std::function<std::optional<ULONGLONG>(const std::wstring&)> freeBytes;
    std::function<void()> repaintOptions; // the option boxes, after the download window went
};

class Updates {
public:
    Updates(ui::Form& owner, const std::wstring& appName, TEngine& engine, const UpdateState& state,
            ui::Label& txtLastUpdated, UpdateHooks hooks);
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // The updater sink's interface, handed to the engine with each download; its events come here.
    void Connect(TkvctlIUpdaterCallback& sink, IUpdaterCallback* intf);

    void UpdateClick();
    void CheckUpdates();
    void RunUpdate();
    // Abort (or the close box) of the download window: the download stops at the engine's next question.
    void DownloadAbortClick();
    // Posts the update check that waited for a scan or an update to end.
    void RunDeferredCheck();
    // An update check runs (messages run inside it).
    bool CheckInProgress() const { return checkInProgress_; }
    // The download window, while a download runs.
    TfDownload* DownloadWindow() const { return download_; }

    bool& Updating() { return state_.FUpdating; }
    int UpdateFiles() const { return state_.FUpdateFiles; }
    int FilesDone() const { return state_.FFilesDone; }

private:
    HRESULT UpdateBegin();
    HRESULT DownloadStarting(BSTR bsFile);
    HRESULT DownloadProgress(BSTR bsFile, LONG nBytesReceived, LONG nFilesize, VARIANT_BOOL* pvbContinue);
    HRESULT DownloadFinished(BSTR bsFile);
    HRESULT UpdateProgress(VARIANT_BOOL* pvbContinue);
    HRESULT UpdateError(BSTR bsErrorMessage, VARIANT_BOOL* pvbContinueUpdate);
    // Shows an overall download percentage on the download window.
    void ShowDownloadPercent(int percent);

    ui::Form& owner_;
    const std::wstring& appName_;
    TEngine& engine_;
    UpdateState state_;
    ui::Label* txtLastUpdated;
    UpdateHooks hooks_;
    bool checkInProgress_ = false;
    bool checkDeferred_ = false;
    TfDownload* download_ = nullptr;
    IUpdaterCallback* updaterCallbackIntf_ = nullptr;
};

} // namespace update
