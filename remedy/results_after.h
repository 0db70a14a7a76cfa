#pragma once
// What removal and allowing leave behind in the results list.
class TfrmMain;

namespace remedy {

// After an engine failure stopped the handling of a row: the row stays while records of its pest are
// left, showing their number, so that the user can try again; without records it goes.
void SettleInterruptedRow(TfrmMain& main, int row, int pestId);

// Rows and records left, in lblItemCnt and lblObjCnt, then the result buttons.
void ShowRemainingResults(TfrmMain& main);

} // namespace remedy
