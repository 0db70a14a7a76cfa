#include "remedy/results_after.h"

#include "app/main_window/uMain.h"
#include "ui/application.h"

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

std::exception_ptr WalkChosenRows(TfrmMain& main, bool all, const std::function<void(std::size_t)>& handle) {
    for (int row = main.lvPests->Count() - 1; row >= 0; --row) {
        if (!all && !main.lvPests->IsSelected(row)) continue;
        const int key = static_cast<int>(main.lvPests->ItemData(row));
        try {
            for (std::size_t i = main.FDetections.size(); i-- > 0;) {
                // Messages may have run meanwhile: never index past the end.
                if (i < main.FDetections.size() && main.FDetections[i]->PestId == key) handle(i);
            }
        } catch (const std::exception&) {
            // The engine failed instead of answering: stop here, keeping what is left of this row.
            SettleInterruptedRow(main, row, key);
            return std::current_exception();
        }
        main.lvPests->DeleteItem(row);
    }
    return nullptr;
}

void ReportFailure(const std::exception_ptr& failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        ui::Application::Instance().ShowException(error);
    }
}

void ShowRemainingResults(TfrmMain& main) {
    main.lblItemCnt->SetText(std::to_wstring(main.lvPests->Count()));
    main.lblObjCnt->SetText(std::to_wstring(main.FDetections.size()));
    main.UpdateResultButtons();
}

} // namespace remedy
