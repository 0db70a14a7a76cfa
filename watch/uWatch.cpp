/*
 * Runs the background watch as a hidden window that owns a notification-area icon and a pop-up
 * notice. StartWatch builds the WatchService, whose scan callback copies each finished scan onto
 * the heap and posts it to this window; HandleMessage takes the copy back and passes it to
 * Scanned. Scanned logs the scan in the history and adds finds not yet pending to finds_. The
 * notice shows finds_, and its buttons call RemoveFinds, AllowFinds or ShowDetails, which act on
 * finds_ through the engine objects the window keeps and log what they did. The icon's menu and
 * the pause timer lead into Command and EndPause.
 */
#include "watch/uWatch.h"

#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "base/win/unique.h"
#include "history/history_log.h"
#include "history/uHistory.h"
#include "ui/application.h"

#include <sddl.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>

namespace watch {
namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kScannedMessage = WM_APP + 2;
constexpr UINT kCommandMessage = WM_APP + 3;
constexpr UINT_PTR kPauseTimer = 1;
// One hour, in the milliseconds SetTimer takes; Command also turns it into the clock time shown in
// the tip.
constexpr UINT kPauseMs = 60 * 60 * 1000;
constexpr std::size_t kNamedFinds = 3; // the finds a notice names; the rest are counted

// Only the first occurrence of token is replaced; a text without it comes back unchanged.
std::wstring Replaced(std::wstring text, const wchar_t* token, const std::wstring& value) {
    const std::size_t at = text.find(token);
    if (at != std::wstring::npos) text.replace(at, wcslen(token), value);
    return text;
}

// A location as the results list shows it: the kind of object in the user's words, then its place.
std::wstring ShownPlace(const std::wstring& location) {
    // A location with nothing before its quote has no kind to name, so it is shown as it stands.
    const std::wstring kind = TextBeforeQuote(location);
    return kind.empty() ? location : KindText(kind) + L" " + LocationPlace(location);
}

std::wstring TimeText(const SYSTEMTIME& time) {
    // Zeroed so that a failed format returns an empty string rather than garbage.
    wchar_t text[64] = {};
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, text, 64);
    return text;
}

// Started beside the watch, without waiting: the program's own start rules do the rest (a running main
// window is brought to the front and takes the path).
void StartProgram(const std::wstring& arguments) {
    // The executable path is quoted so that a program folder with spaces still parses as one
    // argument.
    std::wstring command =
        L"\"" + ProgramFolder() + L"Scoutra.exe\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW takes a writable command line and may change it in place, hence
    // command.data() and not a literal; the program folder is made the working folder.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, ProgramFolder().c_str(),
                        &si, &pi))
        return;
    // The new process is not waited on, so both handles are closed at once; a failed start is
    // silently dropped.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

} // namespace

bool WatchRequested(const wchar_t* commandLine) {
    // Without a slash there is no "/watch" to find, and no need to load the shell to split the line.
    if (!commandLine || !std::wcschr(commandLine, L'/')) return false;
    // args[0] is the program's own name, so the search starts at index 1 and the match ignores
    // case; a failed split leaves args null and the loop does nothing.
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(commandLine, &count);
    const base::win::UniqueLocalMem owner(args);
    for (int i = 1; args && i < count; ++i)
        if (_wcsicmp(args[i], L"/watch") == 0) return true;
    return false;
}

std::wstring WatchMutexName() {
    // One watch per user in each session ("Local\"): another user of the same session has a watch of
    // their own.
    std::wstring user = L"unknown";
    base::win::UniqueHandle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) {
        // The first call, with no buffer, only reports the size TokenUser needs.
        DWORD size = 0;
        GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        LPWSTR sid = nullptr;
        // Any failure along the way leaves the name as "unknown", so the mutex still has a name
        // and still limits the session to one watch.
        if (size && GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            const base::win::UniqueLocalMem owner(sid);
            user = sid;
        }
    }
    return L"Local\\TervoBriskoScoutra.Watch." + user;
}

void RunWatch() {
    // The handle is kept for the whole function, so the name stays held while the message loop
    // runs and a second start sees ERROR_ALREADY_EXISTS and returns. If the mutex cannot be made
    // at all, the watch runs anyway.
    base::win::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, WatchMutexName().c_str()));
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) return;
    ui::Application& application = ui::Application::Instance();
    application.CreateHandle();
    if (!CheckRequiredFiles()) return;
    const auto form = ui::Form::Create<TfrmWatch>();
    // Destroy runs even when the start failed, so OnDestroy still cleans up.
    if (form->StartWatch()) application.Run();
    form->Destroy();
}

// ---- the notice ------------------------------------------------------------------------------------------

TfrmWatchNotice::TfrmWatchNotice(TfrmWatch& owner)
    : Form(ui::FormOptions{.border = ui::BorderStyle::Dialog,
                           .clientWidth = 380,
                           .clientHeight = 150,
                           .topmost = true,
                           .taskbarButton = true}) {
    using ui::Bounds;
    SetCaption(ReadResString("WatchNoticeCaption"));
    lblText = Add<ui::Label>(*this, L"_Finds", Bounds{.x = 12, .y = 12, .width = 356, .height = 92},
                             ui::lfWordWrap | ui::lfNoPrefix);
    btnRemove = Add<ui::Button>(*this, ReadResString("WatchRemove"),
                                Bounds{.x = 12, .y = 114, .width = 110, .height = 27});
    btnAllow = Add<ui::Button>(*this, ReadResString("WatchAllow"),
                               Bounds{.x = 130, .y = 114, .width = 110, .height = 27});
    btnDetails = Add<ui::Button>(*this, ReadResString("WatchDetails"),
                                 Bounds{.x = 248, .y = 114, .width = 120, .height = 27});
    // Remove is the default button, so Enter on the notice removes the finds.
    btnRemove->SetDefault(true);
    btnRemove->OnClick = [&owner] { owner.RemoveFinds(); };
    btnAllow->OnClick = [&owner] { owner.AllowFinds(); };
    btnDetails->OnClick = [&owner] { owner.ShowDetails(); };
    // Clicking the text does the same as Show details.
    lblText->OnClick = [&owner] { owner.ShowDetails(); };
}

void TfrmWatchNotice::PlaceNearTray() {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const SIZE size = WindowSize();
    // Puts the notice in the bottom-right corner of the work area, 12 scaled pixels in from both
    // edges, without taking focus from the window the user is in.
    SetWindowPos(Handle(), HWND_TOPMOST, work.right - size.cx - Scale(12), work.bottom - size.cy - Scale(12),
                 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void TfrmWatchNotice::ShowFinds(const std::vector<PendingFind>& finds) {
    std::wstring text;
    // At most kNamedFinds lines name a find. For example, five finds give three named lines and
    // one counted line for the remaining two.
    for (std::size_t i = 0; i < finds.size() && i < kNamedFinds; ++i)
        text += (text.empty() ? L"" : L"\r\n") +
                Replaced(Replaced(ReadResString("WatchFound"), L"%1", finds[i].name), L"%2",
                         ShownPlace(finds[i].location));
    if (finds.size() > kNamedFinds)
        text += L"\r\n" + CountedText("WatchFoundMore", finds.size() - kNamedFinds);
    lblText->SetText(text);
    // The buttons are shown again because an earlier ShowOutcome may have hidden Remove and Allow.
    for (ui::Button* button : {btnRemove, btnAllow, btnDetails})
        button->Show();
    PlaceNearTray();
    Show();
}

void TfrmWatchNotice::ShowOutcome(const std::wstring& text) {
    lblText->SetText(text);
    // Details stays visible, so the user can still open the finds after the outcome is shown.
    btnRemove->Hide();
    btnAllow->Hide();
    PlaceNearTray();
    Show();
}

// ---- the watch's window -----------------------------------------------------------------------------------

TfrmWatch::TfrmWatch()
    : Form(ui::FormOptions{.border = ui::BorderStyle::Dialog, .clientWidth = 10, .clientHeight = 10}) {
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
}

TfrmWatch::~TfrmWatch() = default;

bool TfrmWatch::StartWatch() {
    // The place list is read again through the callback each time the service asks, rather than
    // once here.
    WatchOptions options{ProgramFolder(), [] { return kvw::ListWatchPlaces(ProgramFolder()); }, {}};
    const HWND window = Handle();
    service_ = std::make_unique<WatchService>(options, [window](const WatchScan& scan) {
        auto copy = std::make_unique<WatchScan>(scan);
        // The scan callback can run on the service's thread, so it posts a heap copy. Ownership
        // passes to the message only when the post succeeds; otherwise the unique_ptr deletes the
        // copy here.
        if (PostMessageW(window, kScannedMessage, 0, reinterpret_cast<LPARAM>(copy.get()))) copy.release();
    });
    std::wstring error;
    if (!service_->Start(error)) {
        ui::Application::Instance().ShowError(Replaced(ReadResString("WatchNotStarted"), L"%s", error));
        return false;
    }
    // Found by its title once it watches.
    SetCaption(kWatchWindowTitle);
    AddIcon();
    return true;
}

void TfrmWatch::OnDestroy() {
    // Stop comes first so no scan arrives while the icon and notice are torn down.
    if (service_) service_->Stop();
    if (iconShown_) Shell_NotifyIconW(NIM_DELETE, &icon_);
    iconShown_ = false;
    if (notice_) notice_->Destroy();
    // What the thread posted before it ended is let go with it.
    MSG msg;
    // Each queued scan message owns its WatchScan, and HandleMessage will never see them once the
    // window is gone, so they are freed here.
    while (PeekMessageW(&msg, Handle(), kScannedMessage, kScannedMessage, PM_REMOVE))
        delete reinterpret_cast<WatchScan*>(msg.lParam);
}

void TfrmWatch::AddIcon() {
    icon_ = {};
    icon_.cbSize = sizeof icon_;
    icon_.hWnd = Handle();
    icon_.uID = 1;
    icon_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    icon_.uCallbackMessage = kTrayMessage;
    // LR_SHARED: the system owns this icon, so it is never destroyed here.
    icon_.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                LR_DEFAULTCOLOR | LR_SHARED));
    wcsncpy_s(icon_.szTip, ReadResString("WatchTip").c_str(), _TRUNCATE);
    // Without a notification area (a session without a shell) the watch runs all the same: its notices
    // still show.
    iconShown_ = Shell_NotifyIconW(NIM_ADD, &icon_) != FALSE;
    // Version 4 is what HandleMessage relies on: the event is in the low word of lParam and the
    // cursor point is in wParam. It is set after NIM_ADD because NIM_SETVERSION applies to an icon
    // that already exists.
    icon_.uVersion = NOTIFYICON_VERSION_4;
    if (iconShown_) Shell_NotifyIconW(NIM_SETVERSION, &icon_);
}

void TfrmWatch::UpdateIcon() {
    const std::wstring tip = service_ && service_->Paused()
                                 ? Replaced(ReadResString("WatchTipPaused"), L"%s", TimeText(pausedUntil_))
                                 : ReadResString("WatchTip");
    wcsncpy_s(icon_.szTip, tip.c_str(), _TRUNCATE);
    // Only the tip flags are set, so NIM_MODIFY leaves the icon and its callback message as they
    // are.
    icon_.uFlags = NIF_TIP | NIF_SHOWTIP;
    if (iconShown_) Shell_NotifyIconW(NIM_MODIFY, &icon_);
}

void TfrmWatch::ShowMenu(POINT at) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    const bool paused = service_ && service_->Paused();
    AppendMenuW(menu, MF_STRING, cmdOpen, ReadResString("WatchOpen").c_str());
    AppendMenuW(menu, MF_STRING, cmdScanNow, ReadResString("WatchScanNow").c_str());
    AppendMenuW(menu, MF_STRING, cmdPause, ReadResString(paused ? "WatchResume" : "WatchPause").c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, cmdStop, ReadResString("WatchStop").c_str());
    SetMenuDefaultItem(menu, cmdOpen, FALSE);
    // The menu closes when the user clicks elsewhere only while its owner is in the foreground.
    SetForegroundWindow(Handle());
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, and returns 0 when the
    // menu is dismissed; that 0 is skipped below.
    const int chosen =
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, Handle(), nullptr);
    DestroyMenu(menu);
    if (chosen) Command(chosen);
}

void TfrmWatch::Command(int command) {
    switch (command) {
    case cmdOpen:
        StartProgram(L"");
        break;
    case cmdScanNow:
        if (service_) service_->ScanNow();
        break;
    case cmdPause:
        if (!service_) break;
        if (service_->Paused()) {
            EndPause();
            break;
        }
        // The end of the pause is worked out through FILETIME, whose units are 100 ns. An hour is
        // 3,600,000 ms × 10,000 = 36,000,000,000 units, which does not fit in 32 bits, hence the
        // uint64_t cast before the multiply.
        GetLocalTime(&pausedUntil_);
        {
            FILETIME now;
            SystemTimeToFileTime(&pausedUntil_, &now);
            ULARGE_INTEGER later{{now.dwLowDateTime, now.dwHighDateTime}};
            later.QuadPart += std::uint64_t(kPauseMs) * 10000;
            now = {later.LowPart, later.HighPart};
            FileTimeToSystemTime(&now, &pausedUntil_);
        }
        service_->SetPaused(true);
        // Reusing kPauseTimer resets any timer already running under that id; when it fires,
        // HandleMessage calls EndPause.
        SetTimer(Handle(), kPauseTimer, kPauseMs, nullptr);
        UpdateIcon();
        break;
    case cmdStop:
        ui::Application::Instance().Terminate();
        break;
    default:
        break;
    }
}

void TfrmWatch::EndPause() {
    // Also stops the timer when the user resumes by hand, so a stale timer cannot end a later
    // pause early.
    KillTimer(Handle(), kPauseTimer);
    // What changed meanwhile is scanned now.
    if (service_) service_->SetPaused(false);
    UpdateIcon();
}

std::wstring TfrmWatch::PestName(LONG pestId, std::wstring* category) {
    std::wstring name;
    const auto failure = kvclient::TryEngineCall([&] {
        // The pest database is connected on first use and again whenever it has dropped.
        if (!pests_.IsConnected() || !pests_.IsInitialized()) pests_.Initialize(ProgramFolder());
        const auto info = pests_.GetPestInfo(pestId);
        if (!info) return;
        name = kvclient::GetPestName(info.Get());
        if (category) *category = kvclient::GetPestCategory(info.Get());
    });
    // A pest with no name, or a failed engine call, is shown by its id, for example 42 becomes
    // "#42".
    return name.empty() ? L"#" + std::to_wstring(pestId) : name;
}

void TfrmWatch::Scanned(const WatchScan& scan) {
    // A scan that found nothing and did not fail leaves no history entry.
    if (scan.finds.empty() && !scan.failed) return;
    kv::HistoryRecord record = history::NewRecord(kv::HistoryKind::Watch);
    for (const std::wstring& path : scan.scanned)
        record.subject += (record.subject.empty() ? L"" : L"\n") + path;
    record.examined = scan.examined;
    bool added = false;
    // Every find goes into the history, but only a pair of pest and location not already pending
    // is added to finds_, so a repeated find does not bring the notice back.
    for (const WatchFind& find : scan.finds) {
        PendingFind pending{find.pestId, L"", L"", find.location, find.object};
        pending.name = PestName(find.pestId, &pending.category);
        record.Add(kv::HistoryRole::Found, find.pestId, pending.name, find.location);
        const bool known = std::any_of(finds_.begin(), finds_.end(), [&](const PendingFind& f) {
            return f.pestId == find.pestId && f.location == find.location;
        });
        if (!known) {
            finds_.push_back(std::move(pending));
            added = true;
        }
    }
    for (const auto& [location, reason] : scan.notExamined)
        record.Add(kv::HistoryRole::NotExamined, 0, L"", location, reason);
    // Failure takes precedence over cancellation, and cancellation over places left unexamined;
    // only a scan with none of these counts as Completed.
    record.outcome = scan.failed                ? kv::HistoryOutcome::Failed
                     : scan.cancelled           ? kv::HistoryOutcome::Cancelled
                     : scan.notExamined.empty() ? kv::HistoryOutcome::Completed
                                                : kv::HistoryOutcome::Incomplete;
    record.message = scan.error;
    std::wstring error;
    history::Record(record, error);
    // The notice opens only for new finds, and it always lists every pending find.
    if (added) ShowNotice();
}

void TfrmWatch::ShowNotice() {
    if (!notice_) notice_ = ui::Form::Create<TfrmWatchNotice>(*this);
    notice_->ShowFinds(finds_);
}

void TfrmWatch::RemoveFinds() {
    kv::HistoryRecord record = history::NewRecord(kv::HistoryKind::Removal);
    record.subject = L"watch";
    std::vector<PendingFind> left;
    std::size_t removed = 0;
    std::wstring refusals;
    const auto failure = kvclient::TryEngineCall([&] {
        if (!exterminator_.IsConnected() || !exterminator_.IsInitialized()) {
            const std::wstring& folder = ProgramFolder();
            exterminator_.Initialize(folder, folder, folder, folder);
        }
        // Finds are handled in order, and each one either counts as removed or is copied into
        // left; the recovery below depends on that.
        for (const PendingFind& find : finds_) {
            if (exterminator_.RemovePest(find.pestId, find.location, false)) {
                record.Add(kv::HistoryRole::Removed, find.pestId, find.name, find.location);
                ++removed;
                continue;
            }
            const std::wstring reason = kvclient::RefusalReason();
            record.Add(kv::HistoryRole::NotRemoved, find.pestId, find.name, find.location, reason);
            refusals +=
                L"\r\n" + Replaced(Replaced(ReadResString("WatchLeft"), L"%1", find.name), L"%2", reason);
            left.push_back(find);
        }
    });
    if (failure) {
        record.outcome = kv::HistoryOutcome::Failed;
        record.message = failure->Text();
        refusals += L"\r\n" + failure->Text();
        // What the engine did not get to is still found.
        for (std::size_t i = record.Count(kv::HistoryRole::Removed) + left.size(); i < finds_.size(); ++i)
            left.push_back(finds_[i]);
    } else {
        record.outcome = left.empty() ? kv::HistoryOutcome::Completed : kv::HistoryOutcome::Incomplete;
    }
    std::wstring error;
    history::Record(record, error);
    // Only refused or unreached finds stay pending.
    finds_ = std::move(left);
    if (notice_) notice_->ShowOutcome(CountedText("WatchRemoved", removed) + refusals);
}

void TfrmWatch::AllowFinds() {
    kv::HistoryRecord record = history::NewRecord(kv::HistoryKind::Allow);
    record.subject = L"watch";
    std::size_t allowed = 0;
    std::wstring refusals;
    const auto failure = kvclient::TryEngineCall([&] {
        if (!excluder_.IsConnected() || !excluder_.IsInitialized()) excluder_.Initialize(ProgramFolder());
        for (const PendingFind& find : finds_) {
            // One entry a pest: its other objects are allowed with it.
            if (std::any_of(finds_.begin(), finds_.begin() + (&find - finds_.data()),
                            [&](const PendingFind& f) { return f.pestId == find.pestId; }))
                continue;
            // The one excludedItem_ is refilled for each pest before it is added.
            excludedItem_.SetProperty(L"pestid", std::to_wstring(find.pestId));
            excludedItem_.SetProperty(L"PestName", find.name);
            excludedItem_.SetProperty(L"Cat", find.category);
            if (excluder_.AddItem(excludedItem_.GetDefaultInterface().Get())) {
                record.Add(kv::HistoryRole::Allowed, find.pestId, find.name, find.location);
                ++allowed;
                continue;
            }
            const std::wstring reason = kvclient::RefusalReason();
            record.Add(kv::HistoryRole::NotAllowed, find.pestId, find.name, find.location, reason);
            refusals += L"\r\n" + find.name + L": " + reason;
        }
        // A pest with any refusal keeps all its finds pending; every other find is dropped. This
        // runs inside the engine call, so when the call stops before it, finds_ stays as it was.
        std::erase_if(finds_, [&](const PendingFind& f) {
            return std::none_of(record.objects.begin(), record.objects.end(),
                                [&](const kv::HistoryObject& o) {
                                    return o.role == kv::HistoryRole::NotAllowed && o.pestId == f.pestId;
                                });
        });
    });
    if (failure) {
        record.message = failure->Text();
        refusals += L"\r\n" + failure->Text();
    }
    record.outcome = failure                                     ? kv::HistoryOutcome::Failed
                     : record.Count(kv::HistoryRole::NotAllowed) ? kv::HistoryOutcome::Incomplete
                                                                 : kv::HistoryOutcome::Completed;
    std::wstring error;
    // Nothing is logged when there was nothing to allow and nothing failed, for example when
    // finds_ was empty.
    if (allowed || !refusals.empty()) history::Record(record, error);
    if (notice_) notice_->ShowOutcome(CountedText("WatchAllowed", allowed) + refusals);
}

void TfrmWatch::ShowDetails() {
    // A find in a file, folder or profile: the main window scans it as a chosen path and lists the find.
    // The registry step's finds have no path to scan: the history shows them, with where they are.
    std::vector<std::wstring> paths;
    bool registry = false;
    for (const PendingFind& find : finds_) {
        // A registry find, or a find with no object, has no path to scan, so it is shown through
        // the history instead.
        if (find.object == L"registry" || find.object.empty()) {
            registry = true;
        } else if (std::find(paths.begin(), paths.end(), find.object) == paths.end()) {
            paths.push_back(find.object);
        }
    }
    for (const std::wstring& path : paths)
        StartProgram(L"/scan \"" + path + L"\"");
    if (!registry) return;
    const auto window = ui::Form::Create<TfrmHistory>();
    window->ShowModal();
    window->Destroy();
}

bool TfrmWatch::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == kScannedMessage) {
        // The unique_ptr takes back the copy posted by the scan callback and frees it after
        // Scanned.
        const std::unique_ptr<WatchScan> scan(reinterpret_cast<WatchScan*>(lParam));
        Scanned(*scan);
        return true;
    }
    if (msg == kCommandMessage) {
        // Lets another process or a test run a menu command by posting it with the command id in
        // wParam.
        Command(static_cast<int>(wParam));
        return true;
    }
    if (msg == kTrayMessage) {
        // With version 4 the low word of lParam carries the mouse or keyboard event, and wParam
        // carries the point where the menu should open.
        switch (LOWORD(lParam)) {
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
            ShowMenu({GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)});
            break;
        case NIN_SELECT:
        case NIN_KEYSELECT:
        case WM_LBUTTONDBLCLK:
            Command(cmdOpen);
            break;
        default:
            break;
        }
        return true;
    }
    if (msg == WM_TIMER && wParam == kPauseTimer) {
        EndPause();
        return true;
    }
    // RegisterWindowMessageW returns 0 on failure, and the check keeps a zero id from matching.
    if (taskbarCreated_ && msg == taskbarCreated_) {
        // Explorer started again: the icon is added anew.
        AddIcon();
        // The fresh icon takes the paused tip again if a pause is running.
        UpdateIcon();
        return true;
    }
    return false;
}

} // namespace watch
