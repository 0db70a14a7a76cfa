// Allowing detected items: the Allow button of the main window adds every object of the selected rows
// to the engine's allow list.
#include "remedy/remediation.h"

#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "remedy/results_after.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace remedy {

void Remediation::AllowClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::ShowMessageBox(FOwner.Handle(), ReadResString("AreYouSureAllow"), FAppName,
                           MB_ICONWARNING | MB_YESNO) != IDYES)
        return;

    const std::exception_ptr failure =
        WalkChosenRows(*lvPests, FDetections, false, [this](std::uint64_t serial) {
            const std::ptrdiff_t at = FindDetection(FDetections, serial);
            const TPestObj& record = *FDetections[static_cast<size_t>(at)];
            FEngine.ExcludedItem->SetProperty(L"pestid", std::to_wstring(record.PestId));
            FEngine.ExcludedItem->SetProperty(L"PestName", record.Name);
            FEngine.ExcludedItem->SetProperty(L"Cat", record.Category);
            if (FEngine.Excluder->AddItem(FEngine.ExcludedItem->GetDefaultInterface().Get())) {
                FDetections.erase(FDetections.begin() + at);
            } else {
                if (FEngine.LogRefusal)
                    FEngine.LogRefusal(L"Not allowed: " + record.Name + L": " + kvclient::RefusalReason());
                // The standard error dialog: fixed English text, captioned "Error".
                ui::ShowMessageBox(ui::Application::Instance().Handle(), L"Cannot exclude " + record.Name,
                                   L"Error", MB_ICONERROR | MB_OK);
            }
        });
    FResults.ShowRemainingResults();
    ReportFailure(failure);
}

} // namespace remedy
