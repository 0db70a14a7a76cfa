#include "remedy/results_after.h"

#include "app/main_window/uMain.h"

#include <string>

namespace remedy {

void SettleInterruptedRow(TfrmMain& main, int row, int pestId) {
    if (row < 0 || row >= main.lvPests->Count()) return;
    int left = 0;
    for (const auto& record : main.FDetections)
        if (record->PestId == pestId) ++left;
    if (left == 0)
        main.lvPests->DeleteItem(row);
    else
        main.lvPests->SetItemText(row, 1, std::to_wstring(left));
}

void ShowRemainingResults(TfrmMain& main) {
    main.lblItemCnt->SetText(std::to_wstring(main.lvPests->Count()));
    main.lblObjCnt->SetText(std::to_wstring(main.FDetections.size()));
    main.UpdateResultButtons();
}

} // namespace remedy
