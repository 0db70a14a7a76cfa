// Definition updates of the main window: the check, the question, and the download and apply with their
// outcome and record.
#include "update/updates.h"

#include "app/messages.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/settings.h"
#include "app/texts.h"
#include "base/win/scope_guard.h"
#include "engine/com_util.h"
#include "ui/application.h"
#include "ui/msgbox.h"
#include "app/definition_backup.h"
#include "update/uApply.h"
#include "update/uChecking.h"
#include "update/uDownload.h"
#include "update/update_progress.h"

#include <optional>
#include <string>

namespace {

constexpr ULONGLONG kRequiredFreeBytes = 50'000'000; // fifty million, as the engine's own figure

void ProcessMessages() {
    ui::Application::Instance().ProcessMessages();
}

// Shows the checking window while the engine is asked; hidden however the check ends.
class CheckingWindow {
public:
    explicit CheckingWindow(TfChecking* window) : window_(window) {
        if (!window_) return;
        window_->lblChecking->Show();
        window_->lblNoUpdates->Hide();
        window_->Show();
    }
    ~CheckingWindow() {
        if (window_) window_->Hide();
    }
    CheckingWindow(const CheckingWindow&) = delete;
    CheckingWindow& operator=(const CheckingWindow&) = delete;

    void ShowNoUpdates() {
        if (!window_) return;
        window_->lblChecking->Hide();
        window_->lblNoUpdates->Show();
    }

private:
    TfChecking* window_;
};

// The download window, created for one download and destroyed after it, however the download ends.
class OpenDownloadWindow {
public:
    // `slot` is the owner's pointer to the download window, set while the window lives.
    OpenDownloadWindow(const std::wstring& caption, std::function<void()> onAbort, TfDownload*& slot)
        : slot_(slot), window_(ui::Form::Create<TfDownload>()) {
        window_->SetCaption(caption);
        window_->OnAbort = std::move(onAbort);
        slot_ = window_.get();
        window_->Show();
    }
    ~OpenDownloadWindow() { Release(); }
    OpenDownloadWindow(const OpenDownloadWindow&) = delete;
    OpenDownloadWindow& operator=(const OpenDownloadWindow&) = delete;

    // The normal end: the window closes, pending messages run once, then it goes.
    void Close() {
        slot_ = nullptr;
        window_->Hide();
        ProcessMessages();
        Release();
    }

private:
    void Release() {
        slot_ = nullptr;
        if (!window_) return;
        try {
            window_->Destroy();
        } catch (...) {
            // Its destroy step does nothing that can fail; the window goes regardless.
        }
        window_.reset();
    }

    TfDownload*& slot_;
    std::unique_ptr<TfDownload> window_;
};

// The definition files set aside for a first update come back when the update flow ends, however it ends
// (no update, too little space, a failed or aborted download, an engine error): left under their backup
// names they would stop KVClean and the next start. Putting back never overwrites a file the update
// brought.
class FirstUpdateBackup {
public:
    FirstUpdateBackup() : made_(IsNeverUpdated()) {
        if (made_) BackupDefinitions();
    }
    ~FirstUpdateBackup() {
        if (made_) RestoreDefinitions();
    }
    FirstUpdateBackup(const FirstUpdateBackup&) = delete;
    FirstUpdateBackup& operator=(const FirstUpdateBackup&) = delete;

private:
    bool made_;
};

// The user's short date format, one space, and the user's short time format.
std::wstring LastUpdateText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t date[128] = {}, time[128] = {}, timeFormat[80] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128);
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTTIME, timeFormat, 80) > 0)
        GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, timeFormat, time, 128);
    else
        GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &now, nullptr, time, 128);
    return std::wstring(date) + L" " + time;
}

// What the user reads when an update fails: a first line in the user's language that says what happened
// and that the definitions in use stay, then the engine's own description, whole.
std::wstring UpdateFailureText(const char* key, const std::wstring& description) {
    return ReadResString(key) + L"\r\n\r\n" + description;
}

} // namespace

namespace update {

Updates::Updates(ui::Form& owner, const std::wstring& appName, TEngine& engine, const UpdateState& state,
                 ui::Label& lastUpdated, UpdateHooks hooks)
    : FOwner(owner), FAppName(appName), FEngine(engine), FState(state), txtLastUpdated(&lastUpdated),
      FHooks(std::move(hooks)) {}

void Updates::RunDeferredCheck() {
    if (!FCheckDeferred) return;
    FCheckDeferred = false;
    PostMessageA(FOwner.Handle(), WM_CHECKUPDATES, 0, 0);
}

void Updates::UpdateClick() {
    if (!CheckRequiredFiles()) return;
    PostMessageA(FOwner.Handle(), WM_CHECKUPDATES, 0, 0);
}

void Updates::CheckUpdates() {
    // Handled wherever messages run: inside a scan or an update it waits until that work ends.
    if (FHooks.scanRunning() || FCheckInProgress) {
        FCheckDeferred = true;
        return;
    }
    // Marks a running update check; a check requested meanwhile waits for its end.
    auto run = base::win::SetForScope(FCheckInProgress, true, [this] { FHooks.runEnded(); });
    std::optional<FirstUpdateBackup> backup;
    {
        CheckingWindow checking(FHooks.checkingWindow());
        std::optional<std::wstring> failure;
        {
            // The hourglass while the engine is asked (no messages run meanwhile); the previous cursor
            // comes back however the call ends.
            const HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            const base::win::ScopeGuard hourglass(
                [previous] { SetCursor(previous ? previous : LoadCursorW(nullptr, IDC_ARROW)); });
            ProcessMessages();
            backup.emplace();
            int unused = 0;
            try {
                FEngine.Updater->CheckForUpdates(FState.FUpdateFiles, unused);
            } catch (const kvclient::EngineError& error) {
                // An unreachable or refused index is no fault of the program: the user learns it in
                // words, and the definitions in use stay as they are.
                failure = error.Message();
            }
        }
        if (failure) {
            if (IsNeverUpdated()) RestoreDefinitions();
            FHooks.logTrace("Error update check: " + ToAnsi(*failure));
            ui::ShowMessageBox(ui::Application::Instance().Handle(),
                               UpdateFailureText("UpdateCheckFailed", *failure), FAppName,
                               MB_ICONWARNING | MB_OK);
            return;
        }
        if (FState.FUpdateFiles <= 0) {
            if (IsNeverUpdated()) RestoreDefinitions();
            checking.ShowNoUpdates();
            WaitRunningMessages(1000);
            return;
        }
    }
    if (!IsNeverUpdated()) {
        TfApply* apply = FHooks.applyWindow();
        if (!apply || apply->ShowModal() != ui::mrOk) return;
    }
    RunUpdate();
}

void Updates::RunUpdate() {
    const std::wstring folder = ProgramFolder();
    const std::wstring root = folder.substr(0, 1) + L":\\";
    const std::optional<ULONGLONG> free = FHooks.freeBytes(root);
    if (!free || *free < kRequiredFreeBytes) {
        ui::ShowMessageBox(ui::Application::Instance().Handle(), ReadResString("InsufficientSpace"), FAppName,
                           MB_ICONERROR | MB_OK);
        return;
    }

    // FUpdating is set for the download and cleared when RunUpdate ends, however it ends.
    FState.FUpdating = true;
    base::win::ScopeGuard updating([this] { FState.FUpdating = false; });
    FState.FFilesDone = 0;
    int r = 0;
    // A failing download or apply call ends the update like a short count, with its description.
    std::optional<std::wstring> failure;
    {
        OpenDownloadWindow download(
            FAppName, [this] { DownloadAbortClick(); }, FDownload);
        ProcessMessages();
        FHooks.logTrace("Start downloading updates...");
        try {
            r = FEngine.Updater->DownloadUpdates(0, FUpdaterCallbackIntf);
        } catch (const kvclient::EngineError& error) {
            failure = error.Message();
            r = -1;
        }
        FHooks.logTrace("Finish downloading updates...");
        download.Close();
    }

    if (r == FState.FUpdateFiles) {
        try {
            r = FEngine.Updater->ApplyUpdates(0);
        } catch (const kvclient::EngineError& error) {
            failure = error.Message();
            r = -1;
        }
        FHooks.logTrace("Success downloading updates");
    } else {
        FHooks.logTrace("Failed downloading updates");
    }

    if (r == FState.FUpdateFiles) {
        FHooks.logTrace("Successful update");
        if (IsNeverUpdated()) RestoreDefinitions();
        FState.FUpdateFiles = 0;
        const std::wstring time = LastUpdateText();
        txtLastUpdated->SetText(time);
        WritePrivateProfileStringW(L"LastUpdated", L"Time", time.c_str(), CfgIniPath().c_str());
    } else {
        FHooks.logTrace("Failed update");
        if (IsNeverUpdated()) RestoreDefinitions();
    }

    if (FState.FUpdateFiles > 0) {
        if (FState.FUpdating || failure) {
            const std::wstring message = failure ? *failure : FEngine.Updater->GetErrorMessage();
            ui::ShowMessageBox(ui::Application::Instance().Handle(),
                               UpdateFailureText("UpdateFailed", message), FAppName, MB_OK);
            FHooks.logTrace("Error update: " + ToAnsi(message));
        } else {
            FHooks.logTrace("Update cancelled");
        }
    }
}

void Updates::DownloadAbortClick() {
    FState.FUpdating = false;
    FHooks.repaintOptions();
}

} // namespace update
