// The download window's progress and the seven updater events of the main window.
#include "update/update_progress.h"

#include "app/main_window/uMain.h"
#include "app/program.h"
#include "engine/com_util.h"
#include "ui/application.h"
#include "update/uDownload.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {
int ClampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}
} // namespace

int DownloadPercent(LONG bytesReceived, LONG fileSize, int filesDone, int updateFiles) {
    if (updateFiles <= 0) return 0;
    const double fraction = fileSize > 0 ? static_cast<double>(bytesReceived) / fileSize : 0.0;
    // nearbyint rounds in the default mode, to nearest with ties to even.
    return ClampToInt(std::nearbyint((fraction + filesDone) * 100.0 / updateFiles));
}

int FinishedPercent(int filesDone, int updateFiles) {
    if (updateFiles <= 0) return filesDone > 0 ? 100 : 0;
    return static_cast<int>(static_cast<long long>(filesDone) * 100 / updateFiles);
}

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

void TfrmMain::ConnectUpdaterEvents() {
    TkvctlIUpdaterCallback& sink = *FUpdaterCallback;
    sink.OnDownloadStarting = [this](TkvctlIUpdaterCallback* sender, BSTR file, LONG size) {
        return UpdaterDownloadStarting(sender, file, size);
    };
    sink.OnDownloadProgress = [this](TkvctlIUpdaterCallback* sender, BSTR file, LONG received, LONG size,
                                     VARIANT_BOOL* go) {
        return UpdaterDownloadProgress(sender, file, received, size, go);
    };
    sink.OnDownloadFinished = [this](TkvctlIUpdaterCallback* sender, BSTR file, LONG size) {
        return UpdaterDownloadFinished(sender, file, size);
    };
    sink.OnUpdateBegin = [this](TkvctlIUpdaterCallback* sender, LONG files, LONG bytes) {
        return UpdaterUpdateBegin(sender, files, bytes);
    };
    sink.OnUpdateProgress = [this](TkvctlIUpdaterCallback* sender, LONG done, LONG files, LONG received,
                                   LONG bytes, VARIANT_BOOL* go) {
        return UpdaterUpdateProgress(sender, done, files, received, bytes, go);
    };
    sink.OnUpdateError = [this](TkvctlIUpdaterCallback* sender, LONG code, BSTR file, BSTR message,
                                VARIANT_BOOL* go) {
        return UpdaterUpdateError(sender, code, file, message, go);
    };
}

void TfrmMain::ShowDownloadPercent(int percent) {
    if (!FDownload) return;
    FDownload->PgsBar->SetPosition(percent);
    FDownload->lblPerc->SetText(std::to_wstring(percent) + L"%");
}

HRESULT TfrmMain::UpdaterUpdateBegin(TkvctlIUpdaterCallback*, LONG, LONG) {
    ui::Application::Instance().ProcessMessages();
    return S_OK;
}

HRESULT TfrmMain::UpdaterDownloadStarting(TkvctlIUpdaterCallback*, BSTR bsFile, LONG) {
    LogTrace("Begin downloading " + ToAnsi(base::win::FromBstr(bsFile)));
    return S_OK;
}

HRESULT TfrmMain::UpdaterDownloadProgress(TkvctlIUpdaterCallback*, BSTR bsFile, LONG nBytesReceived,
                                          LONG nFilesize, VARIANT_BOOL* pvbContinue) {
    LogTrace("DownloadProgress 1: " + ToAnsi(base::win::FromBstr(bsFile)));
    ShowDownloadPercent(DownloadPercent(nBytesReceived, nFilesize, FFilesDone, FUpdateFiles));
    if (pvbContinue) *pvbContinue = FUpdating ? VARIANT_TRUE : VARIANT_FALSE;
    // Clicks (Abort among them) run during this pause; an Abort now is answered at the next question.
    WaitRunningMessages(44);
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%d %d", static_cast<int>(nBytesReceived),
                  static_cast<int>(nFilesize));
    LogTrace(std::string("DownloadProgress 2: ") + numbers);
    return S_OK;
}

HRESULT TfrmMain::UpdaterDownloadFinished(TkvctlIUpdaterCallback*, BSTR bsFile, LONG) {
    ++FFilesDone;
    ShowDownloadPercent(FinishedPercent(FFilesDone, FUpdateFiles));
    LogTrace("End downloading " + ToAnsi(base::win::FromBstr(bsFile)));
    return S_OK;
}

HRESULT TfrmMain::UpdaterUpdateProgress(TkvctlIUpdaterCallback*, LONG, LONG, LONG, LONG,
                                        VARIANT_BOOL* pvbContinue) {
    if (pvbContinue) *pvbContinue = FUpdating ? VARIANT_TRUE : VARIANT_FALSE;
    ui::Application::Instance().ProcessMessages();
    return S_OK;
}

HRESULT TfrmMain::UpdaterUpdateError(TkvctlIUpdaterCallback*, LONG, BSTR, BSTR bsErrorMessage,
                                     VARIANT_BOOL* pvbContinueUpdate) {
    if (pvbContinueUpdate) *pvbContinueUpdate = VARIANT_FALSE;
    LogTrace("UpdateError " + ToAnsi(base::win::FromBstr(bsErrorMessage)));
    return S_OK;
}
