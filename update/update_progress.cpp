// The download window's progress and the seven updater events of the main window.
#include "update/update_progress.h"

#include "app/program.h"
#include "engine/com_util.h"
#include "ui/application.h"
#include "update/uDownload.h"
#include "update/updates.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {
// NaN becomes 0 and values beyond int saturate at its limits, since casting an out-of-range double
// to int is undefined; anything else truncates toward zero.
int ClampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}
} // namespace

// Finished files count whole, plus the current file's received fraction, scaled to the whole
// update: with 3 files, 1 done and 512 of 1024 bytes received, (0.5 + 1) * 100 / 3 gives 50.
int DownloadPercent(LONG bytesReceived, LONG fileSize, int filesDone, int updateFiles) {
    if (updateFiles <= 0) return 0;
    const double fraction = fileSize > 0 ? static_cast<double>(bytesReceived) / fileSize : 0.0;
    // nearbyint rounds in the default mode, to nearest with ties to even.
    return ClampToInt(std::nearbyint((fraction + filesDone) * 100.0 / updateFiles));
}

// The product is taken in long long so a large filesDone cannot overflow int: 2 of 3 files gives
// 200 / 3, truncated to 66.
int FinishedPercent(int filesDone, int updateFiles) {
    if (updateFiles <= 0) return filesDone > 0 ? 100 : 0;
    return static_cast<int>(static_cast<long long>(filesDone) * 100 / updateFiles);
}

// Messages run once before the first time check, so a wait of 0 still drains them. The unsigned
// difference of tick counts stays right when the counter wraps, and the wait with no handles
// returns as soon as input arrives or the remaining time is up.
void WaitRunningMessages(DWORD milliseconds) {
    ui::Application& app = ui::Application::Instance();
    const DWORD start = GetTickCount();
    for (;;) {
        app.ProcessMessages();
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds - elapsed, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

namespace update {

// Each handler captures this, so this object must outlive the sink's use of it; arguments the
// handlers do not need are dropped.
void Updates::Connect(TkvctlIUpdaterCallback& sink, IUpdaterCallback* intf) {
    updaterCallbackIntf_ = intf;
    sink.OnDownloadStarting = [this](TkvctlIUpdaterCallback*, BSTR file, LONG) {
        return DownloadStarting(file);
    };
    sink.OnDownloadProgress = [this](TkvctlIUpdaterCallback*, BSTR file, LONG received, LONG size,
                                     VARIANT_BOOL* go) { return DownloadProgress(file, received, size, go); };
    sink.OnDownloadFinished = [this](TkvctlIUpdaterCallback*, BSTR file, LONG) {
        return DownloadFinished(file);
    };
    sink.OnUpdateBegin = [this](TkvctlIUpdaterCallback*, LONG, LONG) { return UpdateBegin(); };
    sink.OnUpdateProgress = [this](TkvctlIUpdaterCallback*, LONG, LONG, LONG, LONG, VARIANT_BOOL* go) {
        return UpdateProgress(go);
    };
    sink.OnUpdateError = [this](TkvctlIUpdaterCallback*, LONG, BSTR, BSTR message, VARIANT_BOOL* go) {
        return UpdateError(message, go);
    };
}

// Does nothing when no download window is open; the percentage is shown as given, without
// clamping.
void Updates::ShowDownloadPercent(int percent) {
    if (!download_) return;
    download_->PgsBar->SetPosition(percent);
    download_->lblPerc->SetText(std::to_wstring(percent) + L"%");
}

HRESULT Updates::UpdateBegin() {
    ui::Application::Instance().ProcessMessages();
    return S_OK;
}

HRESULT Updates::DownloadStarting(BSTR bsFile) {
    hooks_.logTrace("Begin downloading " + ToAnsi(base::win::FromBstr(bsFile)));
    return S_OK;
}

HRESULT Updates::DownloadProgress(BSTR bsFile, LONG nBytesReceived, LONG nFilesize,
                                  VARIANT_BOOL* pvbContinue) {
    hooks_.logTrace("DownloadProgress 1: " + ToAnsi(base::win::FromBstr(bsFile)));
    ShowDownloadPercent(DownloadPercent(nBytesReceived, nFilesize, state_.FFilesDone, state_.FUpdateFiles));
    // The answer is written before the pause, so it reflects FUpdating at the moment of the
    // question.
    if (pvbContinue) *pvbContinue = state_.FUpdating ? VARIANT_TRUE : VARIANT_FALSE;
    // Clicks (Abort among them) run during this pause; an Abort now is answered at the next question.
    WaitRunningMessages(44);
    // Two ints with a space need at most 24 characters with the terminator, within the buffer's
    // 32.
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%d %d", static_cast<int>(nBytesReceived),
                  static_cast<int>(nFilesize));
    hooks_.logTrace(std::string("DownloadProgress 2: ") + numbers);
    return S_OK;
}

HRESULT Updates::DownloadFinished(BSTR bsFile) {
    // The count goes up first so the finished file counts whole: with 3 files, the second
    // finishing shows 66.
    ++state_.FFilesDone;
    ShowDownloadPercent(FinishedPercent(state_.FFilesDone, state_.FUpdateFiles));
    hooks_.logTrace("End downloading " + ToAnsi(base::win::FromBstr(bsFile)));
    return S_OK;
}

HRESULT Updates::UpdateProgress(VARIANT_BOOL* pvbContinue) {
    if (pvbContinue) *pvbContinue = state_.FUpdating ? VARIANT_TRUE : VARIANT_FALSE;
    ui::Application::Instance().ProcessMessages();
    return S_OK;
}

HRESULT Updates::UpdateError(BSTR bsErrorMessage, VARIANT_BOOL* pvbContinueUpdate) {
    // Every error stops the update: the answer is always no.
    if (pvbContinueUpdate) *pvbContinueUpdate = VARIANT_FALSE;
    hooks_.logTrace("UpdateError " + ToAnsi(base::win::FromBstr(bsErrorMessage)));
    return S_OK;
}

} // namespace update
