#pragma once
// How removal and allowing walk the results list, and what they leave behind in it.
#include "engine/com_util.h"
#include "scan/detection.h"
#include "ui/listview.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace remedy {

// Walks the rows of the results list from the last to the first (every row, or the selected ones) and
// hands each detection record of a row's pest to `handle`, the last record first, by its serial: the
// records of a row are taken as the row is reached, and one that has left `detections` by then (messages
// ran inside an earlier `handle`) is skipped. `handle` finds the record by its serial (FindDetection)
// and takes it out of `detections` when the engine has done its part. Once its records were handled a row
// leaves the list, or, when the engine refused some of them, stays with those (SettleInterruptedRow). An
// engine failure ends the walk at once: the row keeps the records still left and the failure is returned,
// for the caller to show once the list is settled.
std::optional<kvclient::EngineFailure>
WalkChosenRows(ui::ListView& list, TDetections& detections, bool all,
               const std::function<void(std::uint64_t serial)>& handle);

// After the handling of a row: the row stays while records of its pest are left, showing their number, so
// that the user can try again; without records it goes.
void SettleInterruptedRow(ui::ListView& list, const TDetections& detections, int row, int pestId);

} // namespace remedy
