#pragma once
// The results list: one detection record per reported object, one row per pest, sorting, totals and the
// result buttons. The main window owns the records (FDetections) and the controls; the list drives them.
#include "engine/engine_objects.h"
#include "scan/detection.h"
#include "ui/controls.h"
#include "ui/list_sort.h"
#include "ui/listview.h"

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace scan {

// The longest a message (a paint, a click on Cancel) waits while the engine scans, between two scanned
// objects as between two detections: a pass over the queue for each of thousands would cost more than
// the scan.
constexpr DWORD kPumpInterval = 40;

// The controls of the results page that the list fills and enables.
struct ResultControls {
    ui::ListView* lvPests = nullptr;
    ui::Label* lblItemCnt = nullptr;
    ui::Label* lblObjCnt = nullptr;
    ui::Label* lblScanCompleted = nullptr; // visible once the scan has ended
    ui::Button* btnDetails = nullptr;
    ui::Button* btnRemove = nullptr;
    ui::Button* btnRemoveAll = nullptr;
    ui::Button* btnAllow = nullptr;
};

// Reached through its controls' names, as the window's designer named them.
class ResultsList : private ResultControls {
public:
    ResultsList(TEngine& engine, TDetections& detections, TSpared& spared, bool& offerFullScan,
                const ResultControls& controls);
    ResultsList(const ResultsList&) = delete;
    ResultsList& operator=(const ResultsList&) = delete;

    // A detection the engine reported: its record, and its pest's row added or counted. A high-risk pest
    // sets the offer of a full scan.
    HRESULT PestDetected(LONG nPestId, BSTR bsLocation);
    // An object the engine found and left on purpose: kept for its pest's details, and not counted.
    HRESULT ObjectSpared(LONG nPestId, BSTR bsLocation, BSTR bsSite, LONG nReason, LONGLONG visitedUtc);
    // Empties the list and the records for a new scan.
    void ResetResults();
    // Readies the list for a scan that adds to what it lists (finds nobody has acted on stay): the next
    // detections count on their pests' rows, and an object already listed is not listed again.
    void KeepResults();
    // lblItemCnt and lblObjCnt from the rows and records (during a scan they follow in batches).
    void ShowResultTotals();
    // The row that says nothing was found, in the words of this key ("NoItemsFound").
    void ShowNoItemsRow(const char* key = "NoItemsFound");
    void UpdateResultButtons();
    // Rows and records left, in the two counts, then the result buttons.
    void ShowRemainingResults();
    void ColumnClick(int column);
    int Compare(const ui::ListRow& a, const ui::ListRow& b);
    void DblClick();

    TDetections& Detections() { return FDetections; }

private:
    // The language file's text for an engine's category or recommendation, looked up once a scan: a
    // scan of thousands of detections names a handful of them.
    std::wstring ShownText(const wchar_t* kind, const std::wstring& engineText,
                           std::wstring (*text)(const std::wstring&));
    // The row of this pest, trying the row it was last seen at first; -1 when the list has none.
    int PestRow(LONG pestId, int lastRow) const;

    TEngine& engine_;
    TDetections& FDetections;
    TSpared& FSpared;
    bool& FOfferFullScan;
    ui::SortState sort_;
    bool detectionFailureShown_ = false; // an engine failure of a detection was shown during this scan
    DWORD lastPumpTick_ = 0;             // when the detections last let messages run
    // This scan's pests: the records of each (every one added here, each pest's first with its row), the
    // row it was last seen at, and its facts. A row stays where it was added unless the list is sorted while the scan
    // runs, so the row is checked before it is used and looked for only when it has moved.
    struct ScanPest {
        int records = 0;
        int row = -1;
        // The pest's facts as the engine told them at its first object in this scan, and the texts shown.
        bool known = false;
        bool highRisk = false;
        std::wstring name, category, categoryShown, recommendationShown;
    };
    std::unordered_map<LONG, ScanPest> scanPests_;
    // The objects listed, by pest and location as the engine wrote it: one object is one record, however
    // often it is reported. (Locations that differ in letter case may name two files of a host file system:
    // the engine tells them apart.)
    std::set<std::pair<LONG, std::wstring>> listed_;
    std::map<std::wstring, std::wstring> shownTexts_; // this scan's shown texts by kind and engine text
};

} // namespace scan
