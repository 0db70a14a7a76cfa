#pragma once
// How removal and allowing walk the results list, and what they leave behind in it.
#include <cstddef>
#include <exception>
#include <functional>

class TfrmMain;

namespace remedy {

// Walks the rows of the results list from the last to the first (every row, or the selected ones) and
// hands each detection record of a row's pest to `handle`, the last record first; `handle` takes the
// record out of FDetections when the engine has done its part. A row leaves the list once its records
// were handled, whatever their outcome. An engine failure ends the walk at once: the row keeps the
// records still left (SettleInterruptedRow) and the failure is returned.
std::exception_ptr WalkChosenRows(TfrmMain& main, bool all,
                                  const std::function<void(std::size_t record)>& handle);

// Shows a failure that WalkChosenRows returned through the general error display (nothing when empty).
void ReportFailure(const std::exception_ptr& failure);

// After an engine failure stopped the handling of a row: the row stays while records of its pest are
// left, showing their number, so that the user can try again; without records it goes.
void SettleInterruptedRow(TfrmMain& main, int row, int pestId);

// Rows and records left, in lblItemCnt and lblObjCnt, then the result buttons.
void ShowRemainingResults(TfrmMain& main);

} // namespace remedy
