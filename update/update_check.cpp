// Definition updates of the main window: the check, the question, and the download and apply with their
// outcome and record.
#include "update/updates.h"

#include "app/messages.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/settings.h"
#include "app/texts.h"
#include "base/win/scope_guard.h"
#include "base/win/text.h"
#include "engine/com_util.h"
#include "ui/application.h"
#include "ui/msgbox.h"
#include "app/definition_backup.h"
#include "update/uApply.h"
#include "update/uChecking.h"
#include "update/uDownload.h"
#include "update/update_progress.h"
#include "history/history_log.h"
#include "kvctl/shared/update_commit.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the user reads when an update fails: a first line in the user's language that says what happened
// and that the definitions in use stay, then the engine's own description, whole.
std::wstring UpdateFailureText(const char* key, const std::wstring& description) {
    return ReadResString(key) + L"\r\n\r\n" + description;
}

// An update in the history: what it brought (the definitions' versions before and after), or how it
// ended without; a failure to record it changes nothing of the update.
void RecordUpdate(kv::HistoryOutcome outcome, std::uint32_t before, const std::wstring& message,
                  const std::function<void(const std::string&)>& trace) {
    kv::HistoryRecord recorded = history::NewRecord(kv::HistoryKind::Update);
    recorded.outcome = outcome;
    recorded.message = message;
    const std::uint32_t after = kvw::InstalledDefinitionsVersion(ProgramFolder());
    if (outcome == kv::HistoryOutcome::Completed)
        recorded.subject = (before && before != after ? std::to_wstring(before) + L" " : L"") + std::to_wstring(after);
    if (std::wstring error; !history::Record(recorded, error))
        trace("The history could not be written: " + ToAnsi(error));
}

// An update refused for lacking whole families of definitions that the installed set holds: the first line
// names them in the user's words ("Family" and the engine's key with a capital first letter; a browser's
// family by "FamilyBrowser" with its name; a family the language file does not know by the engine's key).
std::wstring RefusedFamiliesText(const std::vector<std::wstring>& keys, const std::wstring& description) {
    constexpr std::wstring_view browser = L"browser ";
    std::string list;
    for (const auto& key : keys) {
        std::string words;
        if (key.compare(0, browser.size(), browser) == 0) {
            words = ReplaceToken(ReadResStringRaw("FamilyBrowser"), "%1",
                                 base::win::ToUtf8(key.substr(browser.size())));
        } else if (!key.empty() && key.size() < 40 &&
                   key.find_first_not_of(L"abcdefghijklmnopqrstuvwxyz") == std::wstring::npos) {
            std::string name = "Family" + base::win::ToUtf8(key);
            name[6] = static_cast<char>(name[6] - 'a' + 'A');
            words = ReadResStringRaw(name);
        }
        if (words.empty()) words = base::win::ToUtf8(key);
        list += (list.empty() ? "" : "; ") + words;
    }
    return DecodeUtf8(ReplaceToken(ReadResStringRaw("UpdateRefusedFamilies"), "%1", list)) + L"\r\n\r\n" +
           description;
}

} // namespace

namespace update {

Updates::Updates(ui::Form& owner, const std::wstring& appName, TEngine& engine, const UpdateState& state,
                 ui::Label& lastUpdated, UpdateHooks hooks)
    : owner_(owner), appName_(appName), engine_(engine), state_(state), txtLastUpdated(&lastUpdated),
      hooks_(std::move(hooks)) {}

void Updates::RunDeferredCheck() {
    if (!checkDeferred_) return;
    checkDeferred_ = false;
    PostMessageA(owner_.Handle(), WM_CHECKUPDATES, 0, 0);
}

void Updates::UpdateClick() {
    if (!CheckRequiredFiles()) return;
    PostMessageA(owner_.Handle(), WM_CHECKUPDATES, 0, 0);
}

void Updates::CheckUpdates() {
    // Handled wherever messages run: inside a scan or an update it waits until that work ends.
    if (hooks_.scanRunning() || checkInProgress_) {
        checkDeferred_ = true;
        return;
    }
    // Marks a running update check; a check requested meanwhile waits for its end.
    auto run = base::win::SetForScope(checkInProgress_, true, [this] { hooks_.runEnded(); });
    std::optional<FirstUpdateBackup> backup;
    {
        CheckingWindow checking(hooks_.checkingWindow());
        std::optional<kvclient::EngineFailure> failure;
        {
            // The hourglass while the engine is asked (no messages run meanwhile); the previous cursor
            // comes back however the call ends.
            const HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            const base::win::ScopeGuard hourglass(
                [previous] { SetCursor(previous ? previous : LoadCursorW(nullptr, IDC_ARROW)); });
            ProcessMessages();
            backup.emplace();
            int unused = 0;
            // An unreachable or refused index is no fault of the program: the user learns it in words,
            // and the definitions in use stay as they are.
            failure = kvclient::TryEngineCall(
                [&] { engine_.Updater->CheckForUpdates(state_.FUpdateFiles, unused); });
        }
        if (failure) {
            if (IsNeverUpdated()) RestoreDefinitions();
            hooks_.logTrace("Error update check: " + ToAnsi(failure->Text()));
            RecordUpdate(kv::HistoryOutcome::Failed, 0, failure->Text(), hooks_.logTrace);
            ui::ShowMessageBox(ui::Application::Instance().Handle(),
                               UpdateFailureText("UpdateCheckFailed", failure->Text()), appName_,
                               MB_ICONWARNING | MB_OK);
            return;
        }
        if (state_.FUpdateFiles <= 0) {
            if (IsNeverUpdated()) RestoreDefinitions();
            checking.ShowNoUpdates();
            WaitRunningMessages(1000);
            return;
        }
    }
    if (!IsNeverUpdated()) {
        TfApply* apply = hooks_.applyWindow();
        if (!apply || apply->ShowModal() != ui::mrOk) return;
    }
    RunUpdate();
}

void Updates::RunUpdate() {
    const std::wstring folder = ProgramFolder();
    const std::wstring root = folder.substr(0, 1) + L":\\";
    const std::optional<ULONGLONG> free = hooks_.freeBytes(root);
    if (!free || *free < kRequiredFreeBytes) {
        ui::ShowMessageBox(ui::Application::Instance().Handle(), ReadResString("InsufficientSpace"), appName_,
                           MB_ICONERROR | MB_OK);
        RecordUpdate(kv::HistoryOutcome::Failed, 0, ReadResString("InsufficientSpace"), hooks_.logTrace);
        return;
    }
    const std::uint32_t versionBefore = kvw::InstalledDefinitionsVersion(folder);

    // FUpdating is set for the download and cleared when RunUpdate ends, however it ends.
    state_.FUpdating = true;
    base::win::ScopeGuard updating([this] { state_.FUpdating = false; });
    state_.FFilesDone = 0;
    int r = 0;
    // A failing download or apply call ends the update like a short count, with its description.
    std::optional<kvclient::EngineFailure> failure;
    {
        OpenDownloadWindow download(
            appName_, [this] { DownloadAbortClick(); }, download_);
        ProcessMessages();
        hooks_.logTrace("Start downloading updates...");
        failure =
            kvclient::TryEngineCall([&] { r = engine_.Updater->DownloadUpdates(0, updaterCallbackIntf_); });
        if (failure) r = -1;
        hooks_.logTrace("Finish downloading updates...");
        download.Close();
    }

    if (r == state_.FUpdateFiles) {
        failure = kvclient::TryEngineCall([&] { r = engine_.Updater->ApplyUpdates(0); });
        if (failure) r = -1;
        hooks_.logTrace("Success downloading updates");
    } else {
        hooks_.logTrace("Failed downloading updates");
    }

    if (r == state_.FUpdateFiles) {
        hooks_.logTrace("Successful update");
        RecordUpdate(kv::HistoryOutcome::Completed, versionBefore, L"", hooks_.logTrace);
        if (IsNeverUpdated()) RestoreDefinitions();
        state_.FUpdateFiles = 0;
        const std::wstring time = CurrentDateTimeText(TimeOfDay::Short);
        txtLastUpdated->SetText(time);
        WritePrivateProfileStringW(L"LastUpdated", L"Time", time.c_str(), CfgIniPath().c_str());
    } else {
        hooks_.logTrace("Failed update");
        if (IsNeverUpdated()) RestoreDefinitions();
    }

    if (state_.FUpdateFiles > 0) {
        if (state_.FUpdating || failure) {
            const std::wstring message = failure ? failure->Text() : engine_.Updater->GetErrorMessage();
            // The families a refusal names, where the engine tells them; else the usual box.
            std::vector<std::wstring> families;
            if (!failure) kvclient::TryEngineCall([&] { families = engine_.Updater->GetRefusedFamilies(); });
            ui::ShowMessageBox(ui::Application::Instance().Handle(),
                               families.empty() ? UpdateFailureText("UpdateFailed", message)
                                                : RefusedFamiliesText(families, message),
                               appName_, MB_OK);
            hooks_.logTrace("Error update: " + ToAnsi(message));
            RecordUpdate(kv::HistoryOutcome::Failed, versionBefore, message, hooks_.logTrace);
        } else {
            hooks_.logTrace("Update cancelled");
            RecordUpdate(kv::HistoryOutcome::Cancelled, versionBefore, L"", hooks_.logTrace);
        }
    }
}

void Updates::DownloadAbortClick() {
    state_.FUpdating = false;
    hooks_.repaintOptions();
}

} // namespace update
