#pragma once
// Scan control: the scan sequence of the main window, its status line, cancelling and the outcome. The
// main window owns the flags the engine is answered from (FScanning) and the figures of the run; the
// control drives them, the results list and the controls of the results page.
#include "engine/engine_objects.h"
#include "scan/results_list.h"
#include "ui/controls.h"
#include "ui/form.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TfAbort;

namespace scan {

// The controls of both pages that a scan shows, hides and writes.
struct ScanControls {
    ui::Panel* pnlStart = nullptr;
    ui::Panel* pnlRun = nullptr;
    ui::ListView* lvPests = nullptr;
    ui::Label* lblNotExamined = nullptr;   // the heading of lvNotExamined
    ui::ListView* lvNotExamined = nullptr; // the objects the scan could not examine, with the reasons
    ui::Label* lblFullScan = nullptr;
    ui::Label* lblScanCompleted = nullptr;
    ui::Label* lblScanning = nullptr;
    ui::Label* lblLocation = nullptr;
    ui::Label* lblScanned = nullptr;
    ui::Label* lblScanCnt = nullptr;
    ui::Label* lblScanResults = nullptr;
    ui::Button* btnCancel = nullptr;
    ui::CheckBox* cbxCookieScan = nullptr;
};

// The main window's state that a scan reads and writes.
struct ScanState {
    bool& FScanning;
    bool& FOfferFullScan;
    DWORD& FScanStartTick;
    DWORD& FLastProgressTick;
    int& FScannedCount;
};

// What the scan asks of its owner and tells it.
struct ScanHooks {
    std::function<void(const std::string&)> logTrace;
    std::function<TfAbort*()> abortWindow;  // the question whether to cancel (nullptr: none)
    std::function<bool()> otherWorkRunning; // an update check runs: a chosen path waits
    std::function<void()> recordScan;       // the scan has ended: its record and the information box
    std::function<void()> showStartPage;    // Done: back to the start page
    std::function<void()> runEnded;         // the run is over (work that waited for it may start)
};

// Where the engine tells each object a scan could not examine (IScanNotes, kvapi/kvctl_intf.h): kept for
// the scan's record in the history. The control owns it; the engine's references do not count.
class ScanNotes final : public IScanNotes {
public:
    std::vector<std::pair<std::wstring, std::wstring>> notes; // location, reason
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ObjectNotExamined(BSTR location, BSTR reason) override;
};

class ScanControl : private ScanControls {
public:
    // `owner` owns the boxes and receives WM_SCANPATH; `appName` is read when a box is shown.
    ScanControl(ui::Form& owner, const std::wstring& appName, TEngine& engine, ResultsList& results,
                const ScanState& state, const ScanControls& controls, ScanHooks hooks);
    ScanControl(const ScanControl&) = delete;
    ScanControl& operator=(const ScanControl&) = delete;

    // The quick steps (path empty), or ScanPath of a chosen path in their place; either way the full scan
    // the user may accept after a high-risk find, all of it one scan for the engine. A chosen path's scan
    // adds to the finds nobody has acted on yet.
    void RunScan(const std::optional<std::wstring>& path);
    void CancelClick();
    // A scan of a chosen file or folder: it runs as soon as no scan, update or modal window is in the way.
    // Requests wait in the order they came (`first`: ahead of the others, as the program's own command
    // line); a path already waiting or being scanned is not added again. The paths waiting when a scan of
    // chosen paths starts, and those that come while it runs, are all scanned in that one run; cancelling
    // it drops those still waiting.
    void RequestPathScan(const std::wstring& path, bool first = false);
    void WMScanPath();
    bool PathScanWaiting() const { return !pendingScanPaths_.empty(); }
    // A scan runs (messages run inside it).
    bool ScanInProgress() const { return scanInProgress_; }

    HRESULT StartingItem(BSTR bsLocation);
    HRESULT ShouldScanContinue(VARIANT_BOOL* pvbContinue);
    // What the engine says besides its detections: the objects it could not examine, and why (the summary
    // of an engine that does not tell them one by one).
    HRESULT VerboseInformation(BSTR bsVerboseMsg);
    // One object the scan could not examine, with the engine's reason: listed on the results page.
    HRESULT ObjectNotExamined(BSTR bsLocation, BSTR bsReason);
    // What the last scan left unexamined, for the status line once it says something else (what a removal
    // did): empty when the scan examined everything.
    std::wstring NotExaminedNote() const;

    bool& Scanning() { return state_.FScanning; }
    int ScannedCount() const { return state_.FScannedCount; }

private:
    void ScanQuickSteps(bool cookies);
    // Empties and hides the list of objects not examined, the results list taking its room again.
    void ClearNotExamined();
    // The status line as it stands now: the object last examined and the count, with the totals.
    void ShowCurrentStatus();
    // The outcome of a scan that ran to its end: how long it took and, when the engine could not look
    // at everything, what it left out and why.
    std::wstring CompletionText(DWORD seconds, const std::wstring& kept) const;
    // The text of key `one`, or of `many` for several paths, with the chosen paths in place of its "%s".
    static std::wstring PathScanText(const char* one, const char* many,
                                     const std::vector<std::wstring>& paths);
    // The next waiting path that exists; a missing one is reported and dropped.
    std::optional<std::wstring> TakeScanPath();
    // The scan's record in the history: what it was, found and could not examine, how it ended.
    // Its finds are the detections after the first `earlier` (those kept from an earlier scan).
    void RecordScan(const std::vector<std::wstring>& paths, std::size_t earlier, bool full, bool cancelled,
                    bool failed);

    ui::Form& owner_;
    const std::wstring& appName_;
    TEngine& engine_;
    ResultsList& results_;
    ScanState state_;
    ScanHooks hooks_;
    std::deque<std::wstring> pendingScanPaths_; // chosen paths waiting for their scan, in order
    std::vector<std::wstring> scannedPaths_;    // the chosen paths of the run in progress
    bool scanInProgress_ = false;
    DWORD lastPumpTick_ = 0;    // messages run at least this often during a scan, the status line less often
    std::wstring lastLocation_; // the object the engine examined last
    std::vector<std::wstring> engineNotes_; // this scan's words of the engine on what it did not examine
    ScanNotes scanNotes_;                   // the objects it did not examine, one by one
    std::size_t notExamined_ = 0;           // this scan's objects not examined, each a row of lvNotExamined
    ui::Bounds pestsBounds_;                // lvPests as designed, when no object is left unexamined
};

} // namespace scan
