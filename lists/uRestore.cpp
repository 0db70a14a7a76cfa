#include "lists/uRestore.h"

#include "base/win/com.h"
#include "base/win/text.h"
#include "base/win/error.h"
#include "app/browser.h"
#include "app/failure.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "base/win/scope_guard.h"
#include "history/history_log.h"
#include "lists/uSessInfo.h"
#include "remedy/uWait.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <oleauto.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

using ui::Bounds;

namespace {
// The objects a session holds as the engine lists them now; 0 where it cannot list them. An enumerated
// session lists its objects once it is opened.
std::size_t CountObjects(IQuarantineSession* session) {
    VARIANT_BOOL open = VARIANT_FALSE;
    if (FAILED(session->IsOpen(&open)) || open == VARIANT_FALSE) {
        const base::win::Bstr file(kvclient::GetSessionFileName(session));
        if (FAILED(session->Open(file.Get(), &open)) || open == VARIANT_FALSE) return 0;
    }
    std::size_t count = 0;
    Microsoft::WRL::ComPtr<IQuarantinedItem> item;
    for (HRESULT hr = session->GetFirstItem(item.ReleaseAndGetAddressOf()); SUCCEEDED(hr) && item;
         hr = session->GetNextItem(item.ReleaseAndGetAddressOf()))
        ++count;
    return count;
}

// The fixed text of a refused restore; why the session cannot be restored follows it, in the user's words.
constexpr wchar_t kCannotRestore[] = L"Cannot restore this session";

} // namespace

TfrmRestore::TfrmRestore(TEngine& engine)
    : Form(ui::FormOptions{.border = ui::BorderStyle::Dialog, .clientWidth = 580, .clientHeight = 328}),
      FEngine(engine) {
    SetCaption(L"_Quarantine");
    lblQuarantinedItems =
        Add<ui::Label>(*this, L"_Quarantine sessions:", Bounds{.x = 12, .y = 12, .width = 400, .height = 17});
    lblQuarantinedItems->SetBold(true);
    lvSessions = Add<ui::ListView>(*this, Bounds{.x = 12, .y = 35, .width = 556, .height = 220},
                                   ui::ListView::Options{.multiSelect = false});
    lvSessions->AddColumn(L"_Time", 124);
    lvSessions->AddColumn(L"_File", 280);
    lvSessions->AddColumn(L"_Status", 130);
    lblOutcome =
        Add<ui::Label>(*this, L"", Bounds{.x = 12, .y = 263, .width = 336, .height = 17}, ui::lfNoPrefix);
    lblTotalItems = Add<ui::Label>(*this, L"_Total Items:",
                                   Bounds{.x = 350, .y = 263, .width = 150, .height = 17}, ui::lfRightAlign);
    lblItems = Add<ui::Label>(*this, L"0", Bounds{.x = 505, .y = 263, .width = 63, .height = 17},
                              ui::lfRightAlign | ui::lfNoPrefix);
    btnRestore = Add<ui::Button>(*this, L"_Restore", Bounds{.x = 12, .y = 290, .width = 104, .height = 27});
    btnDelete = Add<ui::Button>(*this, L"_Delete", Bounds{.x = 122, .y = 290, .width = 90, .height = 27});
    btnDetails =
        Add<ui::Button>(*this, L"_View Details", Bounds{.x = 218, .y = 290, .width = 100, .height = 27});
    btnHelpQuar = Add<ui::Button>(*this, L"_Help", Bounds{.x = 382, .y = 290, .width = 90, .height = 27});
    btnClose = Add<ui::Button>(*this, L"_Close", Bounds{.x = 478, .y = 290, .width = 90, .height = 27});
    btnClose->SetCancel(true);

    lvSessions->OnSelectChange = [this](int row, bool selected) { lvSessionsChange(row, selected); };
    lvSessions->OnColumnClick = [this](int column) { lvSessionsColumnClick(column); };
    lvSessions->OnDblClick = [this] { lvSessionsDblClick(); };
    btnRestore->OnClick = [this] { btnRestoreClick(); };
    btnDelete->OnClick = [this] { btnDeleteClick(); };
    btnDetails->OnClick = [this] { btnDetailsClick(); };
    btnHelpQuar->OnClick = [this] { btnHelpQuarClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
}

void TfrmRestore::FormCreate() {
    ResFile res;
    lblQuarantinedItems->SetText(res.Text("QuarantinedItems"));
    btnHelpQuar->SetText(res.Text("Help"));
    btnClose->SetText(res.Text("Close"));
    btnRestore->SetText(res.Text("Restore"));
    btnDelete->SetText(res.Text("Delete"));
    btnDetails->SetText(res.Text("ViewDetails"));
    lblTotalItems->SetText(res.Text("TotalItems"));
    lvSessions->SetColumnCaption(0, res.Text("Time"));
    lvSessions->SetColumnCaption(1, res.Text("SessionContents"));
    lvSessions->SetColumnCaption(2, res.Text("SessionState"));
    FHelpAddress = res.Value("Urls", "QuarantineHelp");
}

void TfrmRestore::FormShow() {
    lblOutcome->SetText(L"");
    // Watched first: a change while the list is read is followed after it.
    StartWatch();
    LoadSessions();
    UpdateTotal();
}

void TfrmRestore::StartWatch() {
    StopWatch();
    try {
        FWatch =
            std::make_unique<FolderWatch>(ProgramFolder() + L"Quarantine\\", Handle(), kQuarantineChanged);
    } catch (const std::system_error& error) {
        // The list still shows what the quarantine held when it was shown, and follows the user's actions.
        if (FEngine.LogRefusal)
            FEngine.LogRefusal(L"The quarantine folder cannot be followed: " +
                               base::win::FromUtf8(error.what()));
    }
}

void TfrmRestore::StopWatch() {
    FWatch.reset();
    if (Handle()) KillTimer(Handle(), kSettleTimer);
    FChangePending = false;
}

void TfrmRestore::QuarantineChanged() {
    if (!FWatch || !Visible()) return;
    if (FBusy) {
        FChangePending = true;
        return;
    }
    FollowQuarantine();
}

void TfrmRestore::EndBusy() {
    FBusy = false;
    if (std::exchange(FChangePending, false)) SetTimer(Handle(), kSettleTimer, kSettleMs, nullptr);
}

void TfrmRestore::FollowQuarantine() {
    FBusy = true;
    const base::win::ScopeGuard idle([this] { EndBusy(); });
    const auto fileAt = [this](int row) {
        const auto it =
            row < 0 ? FSessionFiles.end() : FSessionFiles.find(static_cast<int>(lvSessions->ItemData(row)));
        return it == FSessionFiles.end() ? std::wstring() : it->second;
    };
    const std::wstring selected = fileAt(lvSessions->SelectedIndex()),
                       focused = fileAt(lvSessions->FocusedIndex());
    LoadSessions();
    UpdateTotal();
    for (int row = 0; row < lvSessions->Count(); ++row) {
        const std::wstring file = fileAt(row);
        if (!selected.empty() && file == selected) lvSessions->SetSelected(row, true);
        if (!focused.empty() && file == focused) lvSessions->SetFocusedIndex(row);
    }
    UpdateButtons();
}

void TfrmRestore::LoadSessions() {
    lvSessions->Clear();
    FSessionStates.clear();
    FSessionFiles.clear();
    // A failing enumeration still leaves the sessions listed so far on show, and is then reported.
    const auto failure = kvclient::TryEngineCall([&] {
        TCQuarantine& quarantine = *FEngine.Quarantine;
        for (auto session = quarantine.GetFirstSession(); session; session = quarantine.GetNextSession()) {
            const std::wstring file = kvclient::GetSessionFileName(session.Get());
            const DWORD attributes = GetFileAttributesW(file.c_str());
            if (file.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            const int id = kvclient::GetSessionId(session.Get());
            // When the removal happened and what it took, as the engine says; else the file's. A session that
            // cannot be restored says so, and why.
            const kvclient::SessionContents held = kvclient::GetSessionContents(session.Get());
            std::wstring time = RemovalTimeText(kvclient::GetSessionTime(session.Get()));
            std::wstring contents = ContentsText(held);
            if (contents.empty()) contents = kvclient::GetSessionDescription(session.Get());
            if (time.empty()) time = SessionTimeText(file);
            if (contents.empty()) contents = file;
            lvSessions->AddRow({time, contents, held.known ? StateText(held.state) : std::wstring()}, id);
            FSessionStates[id] = held.known ? held.state : int{kvSessionRestorable};
            FSessionFiles[id] = file;
        }
    });
    FSort.Sort(*lvSessions,
               [this](const ui::ListRow& a, const ui::ListRow& b) { return lvSessionsCompare(a, b); });
    UpdateButtons();
    ShowEngineFailure(failure);
}

std::wstring TfrmRestore::SessionTimeText(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return L"";
    FILETIME local{};
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) return L"";
    // The two-second resolution of a file-system date-and-time stamp.
    WORD dosDate = 0, dosTime = 0;
    double time = 0;
    if (FileTimeToDosDateTime(&local, &dosDate, &dosTime)) {
        if (!DosDateTimeToVariantTime(dosDate, dosTime, &time)) return L"";
    } else {
        // Outside the stamp's years (before 1980): the time as it is.
        SYSTEMTIME st{};
        if (!FileTimeToSystemTime(&local, &st) || !SystemTimeToVariantTime(&st, &time)) return L"";
    }
    base::win::Bstr text;
    if (FAILED(VarBstrFromDate(time, LOCALE_USER_DEFAULT, 0, text.Put()))) return L"";
    return text.Str();
}

std::wstring TfrmRestore::RemovalTimeText(DATE utc) {
    SYSTEMTIME st{}, local{};
    double time = 0;
    if (utc == 0 || !VariantTimeToSystemTime(utc, &st) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &st, &local) || !SystemTimeToVariantTime(&local, &time))
        return L"";
    base::win::Bstr text;
    if (FAILED(VarBstrFromDate(time, LOCALE_USER_DEFAULT, 0, text.Put()))) return L"";
    return text.Str();
}

bool TfrmRestore::ReadSessionTime(const std::wstring& text, double& time) {
    base::win::Bstr value(text);
    return SUCCEEDED(VarDateFromStr(value.Get(), LOCALE_USER_DEFAULT, 0, &time));
}

std::wstring TfrmRestore::ContentsText(const kvclient::SessionContents& contents) {
    if (!contents.known || contents.objects <= 0) return {};
    constexpr std::size_t kNamesShown = 3;
    std::wstring names;
    for (std::size_t i = 0; i < contents.pests.size() && i < kNamesShown; ++i)
        names += (i ? L", " : L"") + PestNameText(contents.pests[i]);
    if (contents.pests.size() > kNamesShown) names += L", \u2026";
    std::string text = ReadResStringRaw(contents.objects == 1 ? "SessionObjectsOne" : "SessionObjectsMany");
    text = ReplaceToken(text, "%n", std::to_string(contents.objects));
    return DecodeUtf8(ReplaceToken(text, "%s", base::win::ToUtf8(names)));
}

namespace {

// A session's state: its words in the list, and its sentence in a box.
struct StateKeys {
    int state;
    const char *text, *reason;
};
constexpr StateKeys kStateKeys[] = {
    {kvSessionRestorable, "SessionRestorable", ""},
    {kvSessionKeyMissing, "SessionKeyMissing", "SessionKeyMissingWhy"},
    {kvSessionKeyLocked, "SessionKeyLocked", "SessionKeyLockedWhy"},
    {kvSessionOtherKey, "SessionOtherKey", "SessionOtherKeyWhy"},
    {kvSessionChanged, "SessionChanged", "SessionChangedWhy"},
    {kvSessionNotSealed, "SessionNotSealed", "SessionNotSealedWhy"},
    {kvSessionDamaged, "SessionDamaged", "SessionDamagedWhy"},
    {kvSessionUnreadable, "SessionUnreadable", "SessionUnreadableWhy"},
};

const StateKeys& KeysOf(int state) {
    for (const StateKeys& k : kStateKeys)
        if (k.state == state) return k;
    return kStateKeys[std::size(kStateKeys) - 1];
}

} // namespace

std::wstring TfrmRestore::StateText(int state) {
    return ReadResString(KeysOf(state).text);
}

std::wstring TfrmRestore::StateReason(int state) {
    return state == kvSessionRestorable ? std::wstring() : ReadResString(KeysOf(state).reason);
}

std::wstring TfrmRestore::RestoreRefusal(int id) const {
    const auto it = FSessionStates.find(id);
    return it == FSessionStates.end() ? std::wstring() : StateReason(it->second);
}

// The time column by the times its texts stand for, the others by their texts with A-Z lowered.
// Never "equal": equal keys answer +1. A text that cannot be read back counts as the earliest time.
int TfrmRestore::lvSessionsCompare(const ui::ListRow& a, const ui::ListRow& b) {
    double timeA = 0, timeB = 0;
    if (!ReadSessionTime(a.Text(0), timeA)) timeA = -1e9;
    if (!ReadSessionTime(b.Text(0), timeB)) timeB = -1e9;
    const int column = FSort.Column();
    if (column == 0) return FSort.Directed(ui::CompareNeverEqual(timeA, timeB));
    return FSort.Directed(
        ui::CompareNeverEqual(base::win::AsciiLower(a.Text(column)), base::win::AsciiLower(b.Text(column))));
}

void TfrmRestore::lvSessionsColumnClick(int column) {
    FSort.Click(column);
    FSort.Sort(*lvSessions,
               [this](const ui::ListRow& a, const ui::ListRow& b) { return lvSessionsCompare(a, b); });
}

void TfrmRestore::lvSessionsChange(int row, bool selected) {
    UpdateButtons();
}

void TfrmRestore::UpdateButtons() {
    const bool selected = lvSessions->SelectedCount() > 0;
    btnRestore->SetEnabled(selected);
    btnDelete->SetEnabled(selected);
    btnDetails->SetEnabled(selected);
}

void TfrmRestore::UpdateTotal() {
    lblItems->SetText(std::to_wstring(lvSessions->Count()));
}

Microsoft::WRL::ComPtr<IQuarantineSession> TfrmRestore::FindSelectedSession() {
    const int row = lvSessions->SelectedIndex();
    if (row < 0) return nullptr;
    const int id = static_cast<int>(lvSessions->ItemData(row));
    TCQuarantine& quarantine = *FEngine.Quarantine;
    for (auto session = quarantine.GetFirstSession(); session; session = quarantine.GetNextSession())
        if (kvclient::GetSessionId(session.Get()) == id) return session;
    return nullptr;
}

void TfrmRestore::SessionAction(
    const char* questionKey,
    const std::function<SessionOutcome(IQuarantineSession*, const std::wstring&)>& action,
    const wchar_t* failureText) {
    // Every window is captioned with the application name.
    if (ui::ShowMessageBox(Handle(), ReadResString(questionKey), Caption(), MB_ICONWARNING | MB_YESNO) !=
        IDYES)
        return;
    // A change of the quarantine meanwhile waits: the list is rebuilt below, and until then its rows are
    // the ones acted on.
    FBusy = true;
    const base::win::ScopeGuard idle([this] { EndBusy(); });
    const int row = lvSessions->SelectedIndex();
    auto session = FindSelectedSession();
    if (!session) {
        ShowSessionGone(row);
        return;
    }
    const SessionOutcome outcome = action(session.Get(), lvSessions->ItemText(row, 1));
    const int id = static_cast<int>(lvSessions->ItemData(row));
    session.Reset();
    // Said once the restore is over: what it put back, and what it left in the quarantine and why.
    if (outcome.objects > 0)
        lblOutcome->SetText(outcome.done ? CountedText("RestoreDone", outcome.objects)
                                         : CountedText("RestorePutBack", outcome.objects - outcome.left) +
                                               CountedText("RestoreLeft", outcome.left, outcome.reason));
    if (outcome.gone) {
        ShowSessionGone(row);
        return;
    }
    if (!outcome.done && !outcome.failure) {
        // The trace log keeps the engine's reason; the box shows the standard fixed English text,
        // captioned "Error".
        if (FEngine.LogRefusal) FEngine.LogRefusal(std::wstring(failureText) + L": " + outcome.reason);
        // Said in the box, in the user's words: a full disk, which the user can act on, and why a session
        // that cannot be restored cannot be.
        std::wstring text = failureText;
        if (TellsDiskFull(outcome.reason)) text += L"\r\n\r\n" + ReadResString("DiskFull");
        if (const std::wstring why = RestoreRefusal(id);
            !why.empty() && std::wstring_view(failureText) == kCannotRestore)
            text += L"\r\n\r\n" + why;
        ui::ShowMessageBox(Handle(), text, L"Error", MB_ICONERROR | MB_OK);
    }
    // The engine's own account of a failure is shown; the list still shows what the engine now holds.
    ShowEngineFailure(outcome.failure);
    Reload(row);
}

TfrmRestore::SessionOutcome TfrmRestore::RestoreApart(int id, const std::wstring& what) {
    SessionOutcome outcome;
    const base::win::UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!finished || !FEngine.NewQuarantine) {
        outcome.failure =
            kvclient::EngineFailure(base::win::ErrorText(L"The restore cannot start", GetLastError()));
        return outcome;
    }
    const auto& newQuarantine = FEngine.NewQuarantine;
    const HWND window = Handle();
    FRestoreCount.reset();
    std::thread worker;
    try {
        worker = std::thread([&] {
            // The apartment is left before the window hears that the restore is over.
            if (const base::win::ComApartment com; !com.Entered()) {
                outcome.failure = kvclient::EngineFailure(kvclient::MakeEngineError(com.Result()).Message());
            } else {
                outcome.failure = kvclient::TryEngineCall([&] {
                    const std::unique_ptr<TCQuarantine> quarantine = newQuarantine();
                    if (!quarantine->IsInitialized()) {
                        outcome.reason = L"the quarantine cannot be initialised";
                        return;
                    }
                    Microsoft::WRL::ComPtr<IQuarantineSession> session;
                    for (auto next = quarantine->GetFirstSession(); next && !session;
                         next = quarantine->GetNextSession())
                        if (kvclient::GetSessionId(next.Get()) == id) session = next;
                    if (!session) {
                        outcome.gone = true;
                        return;
                    }
                    // Posted, so the engine never waits on this window; where the engine cannot tell, the
                    // window counts seconds.
                    quarantine->SetRestoreProgressWindow(window, kRestoreProgress);
                    outcome.objects = CountObjects(session.Get());
                    outcome.done = quarantine->RestoreSession(session.Get());
                    if (outcome.done) return;
                    // Read on this thread: the engine left it in this thread's error object.
                    outcome.reason = kvclient::RefusalReason();
                    // A partial restore keeps what it did not put back in the session.
                    outcome.left = outcome.objects;
                    for (auto next = quarantine->GetFirstSession(); next; next = quarantine->GetNextSession())
                        if (kvclient::GetSessionId(next.Get()) == id)
                            outcome.left = std::min(CountObjects(next.Get()), outcome.objects);
                });
            }
            SetEvent(finished.Get());
        });
    } catch (const std::system_error& error) {
        outcome.failure = kvclient::EngineFailure(base::win::FromUtf8(error.what()));
        return outcome;
    }
    // However this thread's part ends, the worker ends before what it writes to goes.
    const base::win::ScopeGuard joined([&] { worker.join(); });
    WaitShown wait(FWait, "Restoring_");
    const std::string elapsedFormat = ReadResStringRaw("RestoringElapsed"),
                      countFormat = ReadResStringRaw("RestoringProgress");
    const ULONGLONG start = GetTickCount64();
    std::wstring shown;
    const auto showProgress = [&] {
        std::string progress;
        if (FRestoreCount) {
            progress = ReplaceToken(countFormat, "%n", std::to_string(FRestoreCount->done));
            progress = ReplaceToken(progress, "%t", std::to_string(FRestoreCount->total));
        } else {
            progress = ReplaceToken(elapsedFormat, "%d", std::to_string((GetTickCount64() - start) / 1000));
        }
        std::wstring tail = L" " + DecodeUtf8(progress);
        if (tail == shown) return;
        shown = std::move(tail);
        // A session's words can be longer than the window is wide: how far the restore has come is what
        // must show.
        wait.Show(what, shown);
    };
    showProgress();
    for (;;) {
        ui::Application::Instance().ProcessMessages();
        showProgress();
        const HANDLE handle = finished.Get();
        if (MsgWaitForMultipleObjects(1, &handle, FALSE, 250, QS_ALLINPUT) == WAIT_OBJECT_0) break;
    }
    // The engine posted its last count before the restore ended: what is still queued would only land in
    // the next restore's window.
    MSG stale;
    while (PeekMessageW(&stale, window, kRestoreProgress, kRestoreProgress, PM_REMOVE)) {
    }
    FRestoreCount.reset();
    return outcome;
}

bool TfrmRestore::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
    case kQuarantineChanged:
        // Each change puts the reload off again, until the folder is quiet.
        if (FWatch) {
            FWatch->Taken();
            SetTimer(Handle(), kSettleTimer, kSettleMs, nullptr);
        }
        result = 0;
        return true;
    case WM_TIMER:
        if (wParam != kSettleTimer) return false;
        KillTimer(Handle(), kSettleTimer);
        QuarantineChanged();
        result = 0;
        return true;
    case WM_SHOWWINDOW:
        // Hidden by the program (closed), not by its owner's minimising: the watch ends with it.
        if (!wParam && !lParam) StopWatch();
        return false;
    default:
        break;
    }
    if (msg != kRestoreProgress) return false;
    FRestoreCount = RestoreCount{static_cast<std::size_t>(wParam), static_cast<std::size_t>(lParam)};
    result = 0;
    return true;
}

void TfrmRestore::Reload(int row) {
    LoadSessions();
    UpdateTotal();
    // The buttons are disabled now, the one pressed among them: the keyboard goes to the list, its mark
    // on the session that took the place of the one acted on (the last one when that was the last),
    // nothing selected.
    lvSessions->SetFocusedIndex(std::min(row, lvSessions->Count() - 1));
    lvSessions->SetFocus();
}

// A session restored or deleted elsewhere (KVClean, another window) since the list was made: said as
// such, and the list shows the quarantine as it is now.
void TfrmRestore::ShowSessionGone(int row) {
    ui::ShowMessageBox(Handle(), ReadResString("SessionGone"), Caption(), MB_ICONINFORMATION | MB_OK);
    Reload(row);
}

void TfrmRestore::btnRestoreClick() {
    if (!CheckRequiredFiles()) return;
    SessionAction(
        "AreYouSureQuarRestore",
        [this](IQuarantineSession* session, const std::wstring& what) {
            const std::wstring file = kvclient::GetSessionFileName(session);
            const SessionOutcome outcome = RestoreApart(kvclient::GetSessionId(session), what);
            // The restore in the history, as it ended: a session gone meanwhile was restored by no one here.
            if (outcome.gone) return outcome;
            kv::HistoryRecord recorded = history::NewRecord(kv::HistoryKind::Restore);
            if (outcome.done)
                recorded.Add(kv::HistoryRole::Restored, 0, what, file);
            else
                recorded.Add(kv::HistoryRole::NotRestored, 0, what, file,
                             outcome.failure ? outcome.failure->Text() : outcome.reason);
            recorded.outcome = outcome.done      ? kv::HistoryOutcome::Completed
                               : outcome.failure ? kv::HistoryOutcome::Failed
                                                 : kv::HistoryOutcome::Incomplete;
            if (outcome.failure) recorded.message = outcome.failure->Text();
            if (std::wstring error; !history::Record(recorded, error) && FEngine.LogRefusal)
                FEngine.LogRefusal(L"The history could not be written: " + error);
            return outcome;
        },
        kCannotRestore);
}

// Deleting needs no engine file beyond the running engine, so it works while files are missing.
void TfrmRestore::btnDeleteClick() {
    SessionAction(
        "AreYouSureQuarDelete",
        [this](IQuarantineSession* session, const std::wstring&) {
            SessionOutcome outcome;
            outcome.failure = kvclient::TryEngineCall([&] {
                outcome.done = FEngine.Quarantine->DeleteSession(session);
                if (!outcome.done) outcome.reason = kvclient::RefusalReason();
            });
            return outcome;
        },
        L"Cannot delete this session");
}

void TfrmRestore::btnDetailsClick() {
    const int row = lvSessions->SelectedIndex();
    TfrmSessInfo* details = FSessionDetails;
    if (row < 0 || !details) return;
    // The row shows what the session holds: its file comes from the engine's session of that id.
    auto selected = FindSelectedSession();
    if (!selected) {
        ShowSessionGone(row);
        return;
    }
    const std::wstring file = kvclient::GetSessionFileName(selected.Get());
    selected.Reset();
    auto session = std::make_unique<TCQuarantineSession>();
    session->Open(file);
    if (!session->IsOpen()) {
        // A session that cannot be restored is not opened either: the box says why.
        std::wstring text = ReadResString("CannotInitializeTheQuarantine");
        if (const std::wstring why = RestoreRefusal(static_cast<int>(lvSessions->ItemData(row)));
            !why.empty())
            text += L"\r\n\r\n" + why;
        ui::ShowMessageBox(Handle(), text, Caption(), MB_ICONERROR);
        return;
    }
    details->ShowItems(*session);
    session.reset(); // the session's objects are read: let the engine object go before the window shows
    details->ShowModal();
}

void TfrmRestore::lvSessionsDblClick() {
    if (lvSessions->SelectedIndex() >= 0) btnDetailsClick();
}

void TfrmRestore::btnHelpQuarClick() {
    OpenBrowser(FromAnsi(FHelpAddress));
}

void TfrmRestore::btnCloseClick() {
    if (IsModal())
        SetModalResult(ui::mrOk);
    else
        Hide();
}
