#include "remedy/results_after.h"

#include <string>
#include <vector>

namespace remedy {

DetectionIndex::DetectionIndex(TDetections& detections) : detections_(detections) {
    Build();
}

void DetectionIndex::Build() {
    ++builds_;
    places_.clear();
    places_.reserve(detections_.size());
    for (std::size_t i = 0; i < detections_.size(); ++i)
        places_.emplace(detections_[i]->Serial, i);
    taken_.assign(detections_.size() + 1, 0);
}

std::size_t DetectionIndex::TakenBefore(std::size_t place) const {
    std::size_t taken = 0;
    for (std::size_t i = place; i > 0; i &= i - 1)
        taken += taken_[i];
    return taken;
}

std::ptrdiff_t DetectionIndex::Find(std::uint64_t serial) {
    for (int pass = 0; pass < 2; ++pass) {
        const auto it = places_.find(serial);
        if (it == places_.end()) break;
        const std::size_t at = it->second - TakenBefore(it->second);
        if (at < detections_.size() && detections_[at]->Serial == serial)
            return static_cast<std::ptrdiff_t>(at);
        Build(); // the records changed under the index
    }
    // Not among the records the index knows: one added since is looked for, and then known.
    const std::ptrdiff_t at = FindDetection(detections_, serial);
    if (at >= 0) Build();
    return at;
}

void DetectionIndex::Erase(std::ptrdiff_t at) {
    const auto it = places_.find(detections_[static_cast<std::size_t>(at)]->Serial);
    detections_.erase(detections_.begin() + at);
    if (it == places_.end()) return Build();
    for (std::size_t i = it->second + 1; i < taken_.size(); i += i & (~i + 1))
        ++taken_[i];
    places_.erase(it);
}

void SettleInterruptedRow(ui::ListView& list, const TDetections& detections, int row, int pestId) {
    if (row < 0 || row >= list.Count()) return;
    int left = 0;
    for (const auto& record : detections)
        if (record->PestId == pestId) ++left;
    // Painted once for a burst of rows settled one by one: each change of a painting list view costs a
    // synchronous redraw, some milliseconds under Wine, which a removal of 2,000 rows paid 2,000 times.
    // Behind the please-wait window a list that shows its rows going once a second is enough: repainted
    // ten times a second, a list of 2,000 rows took a third of a long removal's time.
    constexpr UINT kSettledRowsPaintMs = 1000;
    list.HoldRedraw(kSettledRowsPaintMs);
    if (left == 0)
        list.DeleteItem(row);
    else
        list.SetItemText(row, 1, std::to_wstring(left));
}

std::optional<kvclient::EngineFailure>
WalkChosenRows(ui::ListView& list, TDetections& detections, bool all,
               const std::function<void(DetectionIndex&, std::uint64_t)>& handle) {
    DetectionIndex index(detections);
    for (int row = list.Count() - 1; row >= 0; --row) {
        // Messages may have run in an earlier row: the list may be shorter now.
        if (row >= list.Count() || (!all && !list.IsSelected(row))) continue;
        const int key = static_cast<int>(list.ItemData(row));
        std::vector<std::uint64_t> serials;
        for (std::size_t i = detections.size(); i-- > 0;)
            if (detections[i]->PestId == key) serials.push_back(detections[i]->Serial);
        if (auto failure = kvclient::TryEngineCall([&] {
                for (std::uint64_t serial : serials)
                    if (index.Find(serial) >= 0) handle(index, serial);
            })) {
            // The engine failed instead of answering: stop here, keeping what is left of this row.
            SettleInterruptedRow(list, detections, row, key);
            return failure;
        }
        // Only the row that was walked is settled, never another pest's row that moved to its place: it
        // goes with its last record, and shows the records the engine did not take, so that the user can
        // try again and the totals add up to the rows.
        if (row < list.Count() && static_cast<int>(list.ItemData(row)) == key)
            SettleInterruptedRow(list, detections, row, key);
    }
    return std::nullopt;
}

} // namespace remedy
