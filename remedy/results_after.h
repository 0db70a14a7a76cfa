#pragma once
// How removal and allowing walk the results list, and what they leave behind in it.
#include "engine/com_util.h"
#include "scan/detection.h"
#include "ui/listview.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace remedy {

// Where each detection record is, by its serial, for a walk that takes records out one at a time: a search
// of the whole list for each record made the removal of n objects cost n squared steps. Built once; a
// record taken out through it is counted off (a Fenwick tree over the places the records had when it was
// built), so a record's place is its place then less the records taken out before it. A change made by
// anything else (messages that ran may have started a scan that replaced the records) is noticed when a
// record is not where the index says, and the index is built again.
class DetectionIndex {
public:
    explicit DetectionIndex(TDetections& detections);
    DetectionIndex(const DetectionIndex&) = delete;
    DetectionIndex& operator=(const DetectionIndex&) = delete;

    // The place of the record with this serial in the detections, or -1 when it is no longer there.
    std::ptrdiff_t Find(std::uint64_t serial);
    // Takes the record at this place (as Find gave it) out of the detections.
    void Erase(std::ptrdiff_t at);
    // How often the index was built: once, unless the records changed under it.
    std::size_t Builds() const { return builds_; }

private:
    void Build();
    std::size_t TakenBefore(std::size_t place) const;

    TDetections& detections_;
    std::unordered_map<std::uint64_t, std::size_t> places_; // serial -> place when built
    std::vector<std::size_t> taken_;                        // Fenwick tree: 1 at each place taken out
    std::size_t builds_ = 0;
};

// Walks the rows of the results list from the last to the first (every row, or the selected ones) and
// hands each detection record of a row's pest to `handle`, the last record first, by its serial: the
// records of a row are taken as the row is reached, and one that has left `detections` by then (messages
// ran inside an earlier `handle`) is skipped. `handle` finds the record by its serial in the walk's index
// and takes it out of `detections` through the index when the engine has done its part. Once its records were
// handled a row leaves the list, or, when the engine refused some of them, stays with those
// (SettleInterruptedRow). An engine failure ends the walk at once: the row keeps the records still left and
// the failure is returned, for the caller to show once the list is settled.
std::optional<kvclient::EngineFailure>
WalkChosenRows(ui::ListView& list, TDetections& detections, bool all,
               const std::function<void(DetectionIndex& index, std::uint64_t serial)>& handle);

// After the handling of a row: the row stays while records of its pest are left, showing their number, so
// that the user can try again; without records it goes.
void SettleInterruptedRow(ui::ListView& list, const TDetections& detections, int row, int pestId);

} // namespace remedy
