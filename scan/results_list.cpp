// The results list: one detection record per reported object, one row per pest, sorting, totals and the
// result buttons.
#include "scan/results_list.h"

#include "app/texts.h"
#include "base/win/text.h"
#include "base/win/unique.h"
#include "engine/com_util.h"
#include "ui/application.h"

#include <string>

namespace {

// The path with its file name as the file system stores it (letter case, long form); unchanged when the
// path is a pattern, a network-like path or names no existing file.
std::wstring StoredFileName(const std::wstring& path) {
    if (path.find(L"\\\\") != std::wstring::npos || path.find_first_of(L"*?") != std::wstring::npos)
        return path;
    // One directory search tells both whether the path names an existing file and how it is stored.
    WIN32_FIND_DATAW found{};
    if (!base::win::UniqueFind(FindFirstFileW(path.c_str(), &found)) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return path;
    size_t slash = path.find_last_of(L'\\');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    return folder + found.cFileName;
}

std::wstring RecommendationText(const std::wstring& engineText) {
    const std::wstring lower = base::win::AsciiLower(engineText);
    if (lower == L"ignore") return ReadResString("RecIgnore");
    if (lower == L"delete") return ReadResString("RecDelete");
    if (lower == L"delete or ignore") return ReadResString("RecDeleteORignore");
    return lower;
}

} // namespace

namespace scan {

ResultsList::ResultsList(TEngine& engine, TDetections& detections, bool& offerFullScan,
                         const ResultControls& controls)
    : ResultControls(controls), FEngine(engine), FDetections(detections), FOfferFullScan(offerFullScan) {}

HRESULT ResultsList::PestDetected(LONG nPestId, BSTR bsLocation) {
    // Nothing thrown here may reach the engine's scan call. Every engine question is asked before the
    // list changes, so a failing one drops this detection and leaves the list as it was.
    try {
        auto info = FEngine.PestDatabase->GetPestInfo(nPestId);
        if (!info) return S_OK;

        auto record = std::make_unique<TPestObj>();
        record->PestId = nPestId;
        record->Location = base::win::FromBstr(bsLocation);
        record->Kind = TextBeforeQuote(record->Location);
        record->Path = LocationPlace(record->Location, 999);
        if (record->Kind == L"File") record->Path = StoredFileName(record->Path);
        record->Name = kvclient::GetPestName(info.Get());
        record->Category = kvclient::GetPestCategory(info.Get());
        const bool highRisk =
            TrimBlanks(base::win::AsciiLower(FEngine.PestDatabase->GetRiskLevel(nPestId))).find(L"high") !=
            std::wstring::npos;

        int earlier = 0;
        bool hasRow = false;
        for (auto it = FDetections.rbegin(); it != FDetections.rend(); ++it) {
            if ((*it)->PestId != nPestId) continue;
            ++earlier;
            hasRow = hasRow || (*it)->HasRow;
        }
        int row = -1;
        if (hasRow)
            for (int i = 0; i < lvPests->Count() && row < 0; ++i)
                if (lvPests->ItemData(i) == nPestId) row = i;
        std::wstring recommendation;
        if (row < 0) recommendation = RecommendationText(FEngine.PestDatabase->GetRecommendation(nPestId));

        if (highRisk) FOfferFullScan = true;
        lvPests->HoldRedraw();
        if (row < 0) {
            row =
                lvPests->AddRow({record->Name, L"", CategoryText(record->Category), recommendation}, nPestId);
            record->HasRow = true;
        }
        FDetections.push_back(std::move(record));
        lvPests->SetItemText(row, 1, std::to_wstring(earlier + 1));
        lblItemCnt->SetTextPaintLater(std::to_wstring(lvPests->Count()));
        lblObjCnt->SetTextPaintLater(std::to_wstring(FDetections.size()));
    } catch (const std::exception& error) {
        // Shown once per scan, not once per object.
        if (!FDetectionErrorShown) {
            FDetectionErrorShown = true;
            ui::Application::Instance().ShowException(error);
        }
    }
    ui::Application::Instance().ProcessMessages();
    return S_OK;
}

void ResultsList::ResetResults() {
    lvPests->Clear();
    lblItemCnt->SetText(L"0");
    lblObjCnt->SetText(L"0");
    FDetections.clear();
    FDetectionErrorShown = false;
}

void ResultsList::ShowNoItemsRow() {
    lvPests->SetEnabled(false);
    lvPests->AddRow({ReadResString("NoItemsFound"), L"", L"", L""}, 0);
    lvPests->SetViewStyle(ui::ListView::Style::List);
}

void ResultsList::UpdateResultButtons() {
    auto hasDetections = [this](int row) { return row >= 0 && !lvPests->ItemText(row, 1).empty(); };
    const int selected = lvPests->SelectedIndex();
    const bool ended = lblScanCompleted->Visible();
    bool any = false;
    for (int row = 0; row < lvPests->Count() && !any; ++row)
        any = hasDetections(row);
    btnDetails->SetEnabled(hasDetections(selected) && lvPests->SelectedCount() == 1);
    btnRemove->SetEnabled(hasDetections(selected) && ended);
    btnAllow->SetEnabled(hasDetections(selected) && ended);
    btnRemoveAll->SetEnabled(any && ended);
}

void ResultsList::ShowRemainingResults() {
    lblItemCnt->SetText(std::to_wstring(lvPests->Count()));
    lblObjCnt->SetText(std::to_wstring(FDetections.size()));
    UpdateResultButtons();
}

void ResultsList::ColumnClick(int column) {
    FSort.Click(column);
    FSort.Sort(*lvPests, [this](const ui::ListRow& a, const ui::ListRow& b) { return Compare(a, b); });
}

// A-Z folded (the engine's texts are compared that way). Never "equal": equal keys answer +1.
int ResultsList::Compare(const ui::ListRow& a, const ui::ListRow& b) {
    const size_t column = static_cast<size_t>(FSort.Column());
    return FSort.Directed(
        ui::CompareNeverEqual(base::win::AsciiLower(a.Text(column)), base::win::AsciiLower(b.Text(column))));
}

void ResultsList::DblClick() {
    if (lvPests->SelectedIndex() >= 0) btnDetails->Click();
}

} // namespace scan
