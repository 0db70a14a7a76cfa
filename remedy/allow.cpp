// Allowing detected items: the Allow button of the main window adds every object of the selected rows
// to the engine's allow list.
#include "app/main_window/uMain.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "remedy/results_after.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <exception>
#include <stdexcept>
#include <string>

void TfrmMain::btnAllowClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::ShowMessageBox(Handle(), ReadResString("AreYouSureAllow"), FAppName, MB_ICONWARNING | MB_YESNO) !=
        IDYES)
        return;

    std::exception_ptr failure;
    for (int row = lvPests->Count() - 1; row >= 0; --row) {
        if (!lvPests->IsSelected(row)) continue;
        const int key = static_cast<int>(lvPests->ItemData(row));
        try {
            for (size_t i = FDetections.size(); i-- > 0;) {
                const TPestObj& record = *FDetections[i];
                if (record.PestId != key) continue;
                FExcludedItem->SetProperty(L"pestid", std::to_wstring(record.PestId));
                FExcludedItem->SetProperty(L"PestName", record.Name);
                FExcludedItem->SetProperty(L"Cat", record.Category);
                if (FExcluder->AddItem(FExcludedItem->GetDefaultInterface().Get())) {
                    FDetections.erase(FDetections.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    // Shown by the general error display, as any error of an action.
                    ui::Application::Instance().ShowException(
                        std::runtime_error(ToUtf8(L"Cannot exclude " + record.Name)));
                }
            }
        } catch (const std::exception&) {
            // The engine failed instead of answering: stop here, keeping what is left of this row.
            failure = std::current_exception();
            remedy::SettleInterruptedRow(*this, row, key);
            break;
        }
        lvPests->DeleteItem(row);
    }
    remedy::ShowRemainingResults(*this);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            ui::Application::Instance().ShowException(error);
        }
    }
}
