// The results list: one detection record per reported object, one row per pest, sorting, totals and the
// result buttons.
#include "scan/results_list.h"

#include "app/failure.h"
#include "app/texts.h"
#include "base/win/text.h"
#include "engine/com_util.h"
#include "ui/application.h"

#include <string>

namespace {

std::wstring RecommendationText(const std::wstring& engineText) {
    const std::wstring lower = base::win::AsciiLower(engineText);
    if (lower == L"ignore") return ReadResString("RecIgnore");
    if (lower == L"delete") return ReadResString("RecDelete");
    if (lower == L"delete or ignore") return ReadResString("RecDeleteORignore");
    return lower;
}

} // namespace

namespace scan {

ResultsList::ResultsList(TEngine& engine, TDetections& detections, TSpared& spared, bool& offerFullScan,
                         const ResultControls& controls)
    : ResultControls(controls), engine_(engine), FDetections(detections), FSpared(spared),
      FOfferFullScan(offerFullScan) {}

HRESULT ResultsList::PestDetected(LONG nPestId, BSTR bsLocation) {
    // Nothing thrown here may reach the engine's scan call. Every engine question is asked before the
    // list changes, so a failing one drops this detection and leaves the list as it was.
    std::pair<LONG, std::wstring> object(nPestId, base::win::FromBstr(bsLocation));
    if (listed_.count(object)) return S_OK;
    bool unknownPest = false;
    const auto failure = kvclient::TryEngineCall([&] {
        ScanPest& pest = scanPests_[nPestId];
        // A pest's facts are asked once a scan: a scan of thousands of objects names a handful of pests. A
        // failing question leaves them unasked, so the pest's next object asks again.
        if (!pest.known) {
            auto info = engine_.PestDatabase->GetPestInfo(nPestId);
            if (!info) {
                unknownPest = true;
                return;
            }
            ScanPest facts = pest;
            facts.name = kvclient::GetPestName(info.Get());
            facts.category = kvclient::GetPestCategory(info.Get());
            facts.highRisk = TrimBlanks(base::win::AsciiLower(engine_.PestDatabase->GetRiskLevel(nPestId)))
                                 .find(L"high") != std::wstring::npos;
            facts.recommendationShown =
                ShownText(L"R", engine_.PestDatabase->GetRecommendation(nPestId), RecommendationText);
            facts.categoryShown = ShownText(L"C", facts.category, CategoryText);
            facts.known = true;
            pest = std::move(facts);
        }

        auto record = std::make_unique<TPestObj>();
        record->PestId = nPestId;
        record->Location = object.second;
        record->Kind = TextBeforeQuote(record->Location);
        record->Path = LocationPlace(record->Location, 999);
        // Corrected in a batch, before anything shows the path (CorrectFileNames).
        record->PathToCorrect = record->Kind == L"File";
        record->Name = pest.name;
        record->Category = pest.category;

        const int earlier = pest.records;
        const int row = earlier > 0 ? PestRow(nPestId, pest.row) : -1;

        if (pest.highRisk) FOfferFullScan = true;
        lvPests->HoldRedraw();
        const std::wstring count = std::to_wstring(earlier + 1);
        if (row < 0) {
            pest.row = lvPests->AddRow(
                {PestNameText(record->Name), count, pest.categoryShown, pest.recommendationShown}, nPestId);
            record->HasRow = true;
        } else {
            lvPests->SetItemText(row, 1, count);
            pest.row = row;
        }
        FDetections.push_back(std::move(record));
        ++pest.records;
        listed_.insert(std::move(object));
    });
    if (unknownPest) return S_OK;
    // Shown once per scan, not once per object.
    if (failure && !detectionFailureShown_) {
        detectionFailureShown_ = true;
        ShowEngineFailure(failure);
    }
    // Rows are shown in batches: the pending messages (paints, a click on Cancel) run at the scan's pump
    // interval, not after every detection, which with thousands of them cost more than the scan itself.
    // The totals go with them (and are set once more when the scan ends).
    const DWORD now = GetTickCount();
    if (now - lastPumpTick_ >= kPumpInterval) {
        lastPumpTick_ = now;
        ShowResultTotals();
        ui::Application::Instance().ProcessMessages();
    }
    return S_OK;
}

HRESULT ResultsList::ObjectSpared(LONG nPestId, BSTR bsLocation, BSTR bsSite, LONG nReason,
                                  LONGLONG visitedUtc) {
    FSpared.push_back({static_cast<int>(nPestId), base::win::FromBstr(bsLocation),
                       base::win::FromBstr(bsSite), static_cast<long>(nReason),
                       static_cast<std::uint64_t>(visitedUtc)});
    return S_OK;
}

int ResultsList::PestRow(LONG pestId, int lastRow) const {
    const int rows = lvPests->Count();
    if (lastRow >= 0 && lastRow < rows && lvPests->ItemData(lastRow) == pestId) return lastRow;
    for (int i = 0; i < rows; ++i)
        if (lvPests->ItemData(i) == pestId) return i;
    return -1;
}

std::wstring ResultsList::ShownText(const wchar_t* kind, const std::wstring& engineText,
                                    std::wstring (*text)(const std::wstring&)) {
    auto [it, added] = shownTexts_.try_emplace(kind + engineText);
    if (added) it->second = text(engineText);
    return it->second;
}

void ResultsList::ShowResultTotals() {
    lblItemCnt->SetTextPaintLater(std::to_wstring(lvPests->Count()));
    lblObjCnt->SetTextPaintLater(std::to_wstring(FDetections.size()));
}

void ResultsList::ResetResults() {
    lvPests->Clear();
    lblItemCnt->SetText(L"0");
    lblObjCnt->SetText(L"0");
    FDetections.clear();
    FSpared.clear();
    scanPests_.clear();
    listed_.clear();
    shownTexts_.clear();
    detectionFailureShown_ = false;
}

void ResultsList::KeepResults() {
    // Rebuilt from the records as they are now: removal and allowing took some since the last scan.
    scanPests_.clear();
    listed_.clear();
    for (const auto& record : FDetections) {
        ++scanPests_[record->PestId].records;
        listed_.emplace(record->PestId, record->Location);
    }
    detectionFailureShown_ = false;
}

void ResultsList::ShowNoItemsRow(const char* key) {
    lvPests->SetEnabled(false);
    lvPests->AddRow({ReadResString(key), L"", L"", L""}, 0);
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
    sort_.Click(column);
    sort_.Sort(*lvPests, [this](const ui::ListRow& a, const ui::ListRow& b) { return Compare(a, b); });
}

// A-Z folded (the engine's texts are compared that way). Never "equal": equal keys answer +1.
int ResultsList::Compare(const ui::ListRow& a, const ui::ListRow& b) {
    const size_t column = static_cast<size_t>(sort_.Column());
    return sort_.Directed(
        ui::CompareNeverEqual(base::win::AsciiLower(a.Text(column)), base::win::AsciiLower(b.Text(column))));
}

void ResultsList::DblClick() {
    if (lvPests->SelectedIndex() >= 0) btnDetails->Click();
}

} // namespace scan
