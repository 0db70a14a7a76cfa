#include "remedy/results_after.h"

#include <string>
#include <vector>

namespace remedy {

void SettleInterruptedRow(ui::ListView& list, const TDetections& detections, int row, int pestId) {
    if (row < 0 || row >= list.Count()) return;
    int left = 0;
    for (const auto& record : detections)
        if (record->PestId == pestId) ++left;
    // Painted once for a burst of rows settled one by one: each change of a painting list view costs a
    // synchronous redraw, some milliseconds under Wine, which a removal of 2,000 rows paid 2,000 times.
    list.HoldRedraw();
    if (left == 0)
        list.DeleteItem(row);
    else
        list.SetItemText(row, 1, std::to_wstring(left));
}

std::optional<kvclient::EngineFailure> WalkChosenRows(ui::ListView& list, TDetections& detections, bool all,
                                                      const std::function<void(std::uint64_t)>& handle) {
    for (int row = list.Count() - 1; row >= 0; --row) {
        // Messages may have run in an earlier row: the list may be shorter now.
        if (row >= list.Count() || (!all && !list.IsSelected(row))) continue;
        const int key = static_cast<int>(list.ItemData(row));
        std::vector<std::uint64_t> serials;
        for (std::size_t i = detections.size(); i-- > 0;)
            if (detections[i]->PestId == key) serials.push_back(detections[i]->Serial);
        if (auto failure = kvclient::TryEngineCall([&] {
                for (std::uint64_t serial : serials)
                    if (FindDetection(detections, serial) >= 0) handle(serial);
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
