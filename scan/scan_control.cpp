// Scan control: the scan sequence of the main window, its status line, cancelling and the outcome.
#include "scan/scan_control.h"

#include "app/messages.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "base/win/error.h"
#include "base/win/scope_guard.h"
#include "engine/com_util.h"
#include "history/history_log.h"
#include "scan/file_names.h"
#include "scan/uAbort.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace {
// The status line's refresh interval.
constexpr DWORD kProgressInterval = 200;

void ProcessMessages() {
    ui::Application::Instance().ProcessMessages();
}

// Paths name the same place regardless of case.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The root of the Windows drive, such as "C:\".
std::wstring WindowsDriveRoot() {
    UINT length = GetWindowsDirectoryW(nullptr, 0);
    std::wstring folder(length, L'\0');
    folder.resize(GetWindowsDirectoryW(folder.data(), length));
    return folder.substr(0, 3);
}
} // namespace

namespace scan {

ScanControl::ScanControl(ui::Form& owner, const std::wstring& appName, TEngine& engine, ResultsList& results,
                         const ScanState& state, const ScanControls& controls, ScanHooks hooks)
    : ScanControls(controls), owner_(owner), appName_(appName), engine_(engine), results_(results),
      state_(state), hooks_(std::move(hooks)), pestsBounds_(lvPests->GetBounds()) {}

void ScanControl::RequestPathScan(const std::wstring& path, bool first) {
    // One path, however often it is asked for (Explorer starts one copy per selected item, and a user
    // may choose the same twice), is scanned once.
    auto same = [&](const std::wstring& other) { return SamePath(other, path); };
    if (std::any_of(pendingScanPaths_.begin(), pendingScanPaths_.end(), same) ||
        std::any_of(scannedPaths_.begin(), scannedPaths_.end(), same))
        return;
    if (first)
        pendingScanPaths_.push_front(path);
    else
        pendingScanPaths_.push_back(path);
    PostMessageA(owner_.Handle(), WM_SCANPATH, 0, 0);
}

std::optional<std::wstring> ScanControl::TakeScanPath() {
    while (!pendingScanPaths_.empty()) {
        const std::wstring path = pendingScanPaths_.front();
        pendingScanPaths_.pop_front();
        hooks_.logTrace("Scan requested: " + base::win::ToAnsi(path));
        // The engine passes over a path it cannot see without a word: the user learns why here.
        std::wstring probe = path;
        if (probe.size() >= MAX_PATH && probe.rfind(L"\\\\", 0) != 0) probe = L"\\\\?\\" + probe;
        if (GetFileAttributesW(probe.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
        const DWORD code = GetLastError();
        hooks_.logTrace("Cannot scan " + base::win::ToAnsi(path) + ": " +
                        base::win::ToAnsi(base::win::ErrorText(code)));
        // The path came from elsewhere (a later start, Explorer): the user is not looking at this window.
        // It comes to the front, restored when minimised (a minimised owner hides its box), and the box
        // takes the foreground above it.
        const HWND owner = owner_.Handle();
        if (IsIconic(owner)) ShowWindow(owner, SW_RESTORE);
        SetForegroundWindow(owner);
        ui::ShowMessageBox(owner,
                           ReadResString("CannotScanPath") + L"\r\n\r\n" + path + L"\r\n" +
                               base::win::ErrorText(code),
                           appName_, MB_ICONERROR | MB_OK | MB_SETFOREGROUND);
    }
    return std::nullopt;
}

void ScanControl::WMScanPath() {
    // Inside a scan or an update (messages run in both), or under a modal window, the paths wait: the
    // end of the scan or update, or the closing of the window, asks again.
    if (pendingScanPaths_.empty() || scanInProgress_ || hooks_.otherWorkRunning() ||
        !IsWindowEnabled(owner_.Handle()))
        return;
    if (const std::optional<std::wstring> path = TakeScanPath()) RunScan(path);
}

void ScanControl::RunScan(const std::optional<std::wstring>& path) {
    if (!CheckRequiredFiles()) return;
    // Marks a running scan, however it ends; an update check requested meanwhile runs after it.
    auto run = base::win::SetForScope(scanInProgress_, true, [this] { hooks_.runEnded(); });
    // A chosen path comes from elsewhere (Explorer, another program), not from the user at this page:
    // its scan adds to the finds nobody has acted on yet instead of throwing them away. What the user
    // asked for here (Begin Scan) starts afresh.
    const bool keep = path && !results_.Detections().empty();
    // The objects not examined come one by one where the engine can tell them so.
    scanNotes_.notes.clear();
    kvclient::TryEngineCall([this] { engine_.Scanner->SetScanNotes(&scanNotes_); });
    // Taken back when the scan ends: the engine's objects outlive this control, which owns the notes.
    const base::win::ScopeGuard detach(
        [this] { kvclient::TryEngineCall([this] { engine_.Scanner->SetScanNotes(nullptr); }); });
    // A scan that an engine failure ends is in the history too, as failed.
    std::vector<std::wstring> paths; // the chosen paths this run scanned
    // Finds kept from an earlier scan are that scan's: this one's come after them.
    const std::size_t earlier = keep ? results_.Detections().size() : 0;
    const int exceptions = std::uncaught_exceptions();
    const base::win::ScopeGuard failed([&] {
        if (std::uncaught_exceptions() > exceptions)
            RecordScan(paths, earlier, state_.FOfferFullScan, false, true);
    });

    ShowScanStarting(path, keep);
    // Everything from here to the end is one scan for the engine, however many calls it takes: the chosen
    // paths, then the full scan the user may accept, report each object once. (An engine without these
    // bounds makes its scans as the order of the steps says; the list still holds each object once.)
    const bool scoped = engine_.Scanner->BeginScan();
    const base::win::ScopeGuard ended([this, scoped] {
        if (scoped) kvclient::TryEngineCall([this] { engine_.Scanner->EndScan(); });
    });
    if (path)
        ScanChosenPaths(*path, paths);
    else
        ScanQuickSteps(cbxCookieScan->Checked());
    OfferFullScan(paths);
    const bool cancelled = ShowScanEnded(keep);
    RecordScan(paths, earlier, state_.FOfferFullScan, cancelled, false);
    hooks_.recordScan();
}

// The page as a scan starts: the kind of scan, the results kept or cleared, the running figures shown.
void ScanControl::ShowScanStarting(const std::optional<std::wstring>& path, bool keep) {
    lvPests->SetViewStyle(ui::ListView::Style::Report);
    state_.FOfferFullScan = false;
    lblFullScan->SetText(path ? PathScanText("PathScan", "PathScanMany", {*path})
                              : ReadResString("QuickScan"));
    state_.FScanStartTick = GetTickCount();
    state_.FScanning = true;

    pnlStart->Hide();
    pnlRun->Show();
    if (keep)
        results_.KeepResults();
    else
        results_.ResetResults();
    lblScanCnt->SetText(L"0");
    state_.FScannedCount = 0;
    lastLocation_.clear();
    engineNotes_.clear();
    ClearNotExamined();
    lvPests->SetEnabled(true);
    lblScanCompleted->Hide();
    for (ui::Label* label : {lblScanning, lblLocation, lblScanned, lblScanCnt})
        label->Show();
    btnCancel->SetText(ReadResString("Cancel"));
    // Escape stands for Cancel only while it cancels: as Done it would discard the findings unasked.
    btnCancel->SetCancel(true);
    lblScanResults->SetText(ReadResString("ScanInProgress"));
    results_.UpdateResultButtons();
    ProcessMessages();
}

// The chosen file, or the whole tree of the chosen folder; then every path asked for meanwhile, in order,
// unless the scan is cancelled. Each path scanned is added to `paths`.
void ScanControl::ScanChosenPaths(const std::wstring& first, std::vector<std::wstring>& paths) {
    const base::win::ScopeGuard forget([this] { scannedPaths_.clear(); });
    for (std::optional<std::wstring> next = first; next && state_.FScanning;
         next = state_.FScanning ? TakeScanPath() : std::nullopt) {
        scannedPaths_.push_back(*next);
        paths.push_back(*next);
        lblFullScan->SetText(PathScanText("PathScan", "PathScanMany", paths));
        lblLocation->SetText(*next);
        ProcessMessages();
        engine_.Scanner->ScanPath(*next, true);
    }
    // Cancelled: the paths still waiting are not scanned either (the user stopped the scan).
    if (!state_.FScanning)
        for (; !pendingScanPaths_.empty(); pendingScanPaths_.pop_front())
            hooks_.logTrace("Scan request dropped with the cancelled scan: " +
                            base::win::ToAnsi(pendingScanPaths_.front()));
}

// A high-risk find offers the full scan of the Windows drive; accepted, it runs within the same scan.
void ScanControl::OfferFullScan(const std::vector<std::wstring>& paths) {
    if (!state_.FScanning) state_.FOfferFullScan = false;
    // The question stays up as long as the user likes: the page beside it shows what was found.
    if (state_.FOfferFullScan) ShowCurrentStatus();
    if (state_.FOfferFullScan && ui::ShowMessageBox(owner_.Handle(), ReadResString("DoYouWantFullScan"),
                                                    appName_, MB_YESNO | MB_ICONWARNING) != IDYES)
        state_.FOfferFullScan = false;
    if (!state_.FOfferFullScan) return;
    lblFullScan->SetText(paths.empty() ? ReadResString("FullScan")
                                       : PathScanText("FullScanAfter", "FullScanAfter", paths));
    if (!paths.empty()) {
        // The chosen paths stood in place of the quick steps: the full scan of the computer that the user
        // accepted takes them now, the cookies with them, as a full scan always does.
        ScanQuickSteps(true);
    } else if (!cbxCookieScan->Checked()) {
        // Unticked, the quick scan left the cookies out; the full scan examines everything. The walk
        // leaves the cookie stores to the cookie step, so no cookie is reported twice.
        engine_.Scanner->ScanCookies();
    }
    engine_.Scanner->SetQuickMode(false);
    engine_.Scanner->ScanPath(WindowsDriveRoot(), true);
}

// The page as the scan ends: totals, the outcome in words, Done. True when the user cancelled the scan.
bool ScanControl::ShowScanEnded(bool keep) {
    results_.ShowResultTotals();
    CorrectFileNames(results_.Detections());
    btnCancel->SetText(ReadResString("_Done"));
    btnCancel->SetCancel(false);
    lblScanCompleted->Show();
    const bool cancelled = !state_.FScanning;
    // Finds of an earlier scan that nobody has acted on are still listed: the outcome says why.
    const std::wstring kept = keep ? L"\r\n" + ReadResString("EarlierFindsKept") : std::wstring();
    if (state_.FScanning) {
        state_.FScanning = false;
        // Unsigned arithmetic: a wrap of the tick counter does not matter.
        DWORD seconds = (GetTickCount() - state_.FScanStartTick) / 1000 + 1;
        lblScanCompleted->SetText(CompletionText(seconds, kept));
        // Nothing found is no all-clear when the engine could not look at everything.
        if (lvPests->Count() == 0)
            results_.ShowNoItemsRow(engineNotes_.empty() && notExamined_ == 0 ? "NoItemsFound"
                                                                              : "NoItemsFoundInExamined");
    } else {
        lblScanCompleted->SetText(ReadResString("ScanAborted") + kept);
    }
    lblScanResults->SetText(ReadResString("ScanResults"));
    for (ui::Label* label : {lblScanning, lblLocation, lblScanned, lblScanCnt})
        label->Hide();
    results_.UpdateResultButtons();
    return cancelled;
}

void ScanControl::RecordScan(const std::vector<std::wstring>& paths, std::size_t earlier, bool full,
                             bool cancelled, bool failed) {
    kv::HistoryRecord record = history::NewRecord(!paths.empty() ? kv::HistoryKind::Path
                                                  : full         ? kv::HistoryKind::Full
                                                                 : kv::HistoryKind::Quick);
    for (const std::wstring& p : paths)
        record.subject += (record.subject.empty() ? L"" : L"\n") + p;
    record.examined = static_cast<std::uint64_t>(std::max(0, state_.FScannedCount));
    const auto& detections = results_.Detections();
    for (std::size_t i = std::min(earlier, detections.size()); i < detections.size(); ++i)
        record.Add(kv::HistoryRole::Found, detections[i]->PestId, detections[i]->Name,
                   detections[i]->Location);
    for (const auto& [location, reason] : scanNotes_.notes)
        record.Add(kv::HistoryRole::NotExamined, 0, L"", location, reason);
    // An engine that does not tell them one by one has still said what it left out.
    if (scanNotes_.notes.empty())
        for (const std::wstring& note : engineNotes_)
            record.Add(kv::HistoryRole::NotExamined, 0, L"", L"", note);
    const bool all = scanNotes_.notes.empty() && engineNotes_.empty();
    record.outcome = failed      ? kv::HistoryOutcome::Failed
                     : cancelled ? kv::HistoryOutcome::Cancelled
                     : all       ? kv::HistoryOutcome::Completed
                                 : kv::HistoryOutcome::Incomplete;
    if (failed) record.message = history::Words().Text("StoppedByError");
    std::wstring error;
    if (!history::Record(record, error))
        hooks_.logTrace("The history could not be written: " + base::win::ToAnsi(error));
}

// The quick steps; each ends early at the engine's first continue question after a cancel.
void ScanControl::ScanQuickSteps(bool cookies) {
    engine_.Scanner->SetQuickMode(true);
    lblLocation->SetText(ReadResString("Memory"));
    ProcessMessages();
    engine_.Scanner->ScanMemory();
    if (cookies) engine_.Scanner->ScanCookies();
    lblLocation->SetText(ReadResString("Registry"));
    ProcessMessages();
    engine_.Scanner->ScanRegistry();
    engine_.Scanner->ScanQuickLocations();
}

void ScanControl::CancelClick() {
    if (state_.FScanning) {
        // The engine learns of it at its next continue question.
        if (hooks_.abortWindow()->ShowModal() == ui::mrCancel) state_.FScanning = false;
        return;
    }
    pnlStart->Show();
    pnlRun->Hide();
    hooks_.showStartPage();
}

HRESULT ScanControl::StartingItem(BSTR bsLocation) {
    ++state_.FScannedCount;
    // Kept in one buffer: once it has room for the longest location it takes no allocation per object.
    lastLocation_.assign(bsLocation ? bsLocation : L"", bsLocation ? SysStringLen(bsLocation) : 0);
    const DWORD now = GetTickCount();
    if (now - state_.FLastProgressTick > kProgressInterval) {
        state_.FLastProgressTick = now;
        // The kind word in the user's language, the path as the engine gives it.
        const size_t quote = lastLocation_.find(L'"');
        lblLocation->SetText(quote == std::wstring::npos ? lastLocation_
                                                         : KindText(TextBeforeQuote(lastLocation_)) + L" " +
                                                               lastLocation_.substr(quote));
        lblScanCnt->SetText(std::to_wstring(state_.FScannedCount));
    } else if (now - lastPumpTick_ < kPumpInterval) {
        return S_OK;
    }
    // The status line is redrawn at most five times a second, but a click must not wait that long: Cancel
    // has to answer within a fifth of a second even when no detection pumps in between. A pass over an
    // empty queue costs a few microseconds, against the milliseconds between two passes.
    lastPumpTick_ = now;
    ProcessMessages();
    return S_OK;
}

HRESULT ScanControl::VerboseInformation(BSTR bsVerboseMsg) {
    const std::wstring note = base::win::FromBstr(bsVerboseMsg);
    if (!note.empty()) engineNotes_.push_back(note);
    return S_OK;
}

HRESULT ScanControl::ObjectNotExamined(BSTR bsLocation, BSTR bsReason) {
    const std::wstring location = base::win::FromBstr(bsLocation);
    if (notExamined_++ == 0) {
        // The results list gives up its lower part: both lists stay in view together.
        ui::Bounds shorter = pestsBounds_;
        shorter.height = lblNotExamined->GetBounds().y - 4 - shorter.y;
        lvPests->SetBounds(shorter);
        lblNotExamined->Show();
        lvNotExamined->Show();
    }
    // Each place and reason can be read whole: the list scrolls sideways to the longest.
    const int row = lvNotExamined->AddRow(
        {KindText(TextBeforeQuote(location)), NotExaminedPlace(location), base::win::FromBstr(bsReason)}, 0);
    lvNotExamined->WidenColumnFor(row, 1);
    lvNotExamined->WidenColumnFor(row, 2);
    lblNotExamined->SetText(CountedText("NotExaminedHeading", notExamined_));
    return S_OK;
}

void ScanControl::ClearNotExamined() {
    notExamined_ = 0;
    lvNotExamined->Clear();
    lblNotExamined->Hide();
    lvNotExamined->Hide();
    lvPests->SetBounds(pestsBounds_);
}

std::wstring ScanControl::NotExaminedNote() const {
    if (notExamined_ == 0 && engineNotes_.empty()) return {};
    std::wstring note = ReadResString("ScanLeftUnexamined");
    if (notExamined_ > 0) note += L" " + CountedText("NotExaminedListed", notExamined_);
    for (const std::wstring& line : engineNotes_)
        note += L"\r\n" + line;
    return note;
}

void ScanControl::ShowCurrentStatus() {
    results_.ShowResultTotals();
    if (!lastLocation_.empty()) lblLocation->SetText(lastLocation_);
    lblScanCnt->SetText(std::to_wstring(state_.FScannedCount));
    ProcessMessages();
}

std::wstring ScanControl::CompletionText(DWORD seconds, const std::wstring& kept) const {
    const std::string count = std::to_string(seconds);
    // The product's completion text, with the seconds put in for every count as it stands ("1 seconds").
    if (engineNotes_.empty() && notExamined_ == 0)
        return DecodeUtf8(ReplaceToken(ReadResStringRaw("ScanCompleted"), "%d", count)) + kept;
    // Not "completed" when the engine left something out: a line in the user's language says that not
    // everything was looked at and how much (each object is listed above with its reason), then come the
    // engine's own words of an engine that summed them up instead.
    std::wstring text = seconds == 1
                            ? ReadResString("ScanNotAllExaminedOneSecond")
                            : DecodeUtf8(ReplaceToken(ReadResStringRaw("ScanNotAllExamined"), "%d", count));
    if (notExamined_ > 0) text += L" " + CountedText("NotExaminedListed", notExamined_);
    text += kept;
    for (const std::wstring& note : engineNotes_)
        text += L"\r\n" + note;
    return text;
}

HRESULT ScanNotes::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = iid == IID_IUnknown || iid == __uuidof(IScanNotes) ? static_cast<IScanNotes*>(this) : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
}

HRESULT ScanNotes::ObjectNotExamined(BSTR location, BSTR reason) {
    try {
        notes.emplace_back(base::win::FromBstr(location), base::win::FromBstr(reason));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

std::wstring ScanControl::PathScanText(const char* one, const char* many,
                                       const std::vector<std::wstring>& paths) {
    std::wstring joined;
    for (const std::wstring& path : paths)
        joined += (joined.empty() ? L"" : L"; ") + path;
    // The paths go in after the text is decoded: a path is no text of the language file.
    const std::wstring text = ReadResString(paths.size() > 1 ? many : one);
    const size_t at = text.find(L"%s");
    return at == std::wstring::npos ? text + L" " + joined
                                    : text.substr(0, at) + joined + text.substr(at + 2);
}

HRESULT ScanControl::ShouldScanContinue(VARIANT_BOOL* pvbContinue) {
    if (pvbContinue) *pvbContinue = state_.FScanning ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

} // namespace scan
