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

    const std::exception_ptr failure = remedy::WalkChosenRows(*this, false, [this](size_t i) {
        const TPestObj& record = *FDetections[i];
        FExcludedItem->SetProperty(L"pestid", std::to_wstring(record.PestId));
        FExcludedItem->SetProperty(L"PestName", record.Name);
        FExcludedItem->SetProperty(L"Cat", record.Category);
        if (FExcluder->AddItem(FExcludedItem->GetDefaultInterface().Get()))
            FDetections.erase(FDetections.begin() + static_cast<std::ptrdiff_t>(i));
        else // the standard error dialog: fixed English text, captioned "Error"
            ui::ShowMessageBox(ui::Application::Instance().Handle(), L"Cannot exclude " + record.Name,
                               L"Error", MB_ICONERROR | MB_OK);
    });
    remedy::ShowRemainingResults(*this);
    remedy::ReportFailure(failure);
}
