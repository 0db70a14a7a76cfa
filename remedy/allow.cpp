// Allowing detected items: the Allow button of the main window adds every object of the selected rows
// to the engine's allow list.
#include "remedy/remediation.h"

#include "app/failure.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "remedy/results_after.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <string>

namespace remedy {

void Remediation::AllowClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::ShowMessageBox(owner_.Handle(), ReadResString("AreYouSureAllow"), appName_,
                           MB_ICONWARNING | MB_YESNO) != IDYES)
        return;

    const auto failure =
        WalkChosenRows(*lvPests, FDetections, false, [this](DetectionIndex& index, std::uint64_t serial) {
            const std::ptrdiff_t at = index.Find(serial);
            const TPestObj& record = *FDetections[static_cast<size_t>(at)];
            engine_.ExcludedItem->SetProperty(L"pestid", std::to_wstring(record.PestId));
            engine_.ExcludedItem->SetProperty(L"PestName", record.Name);
            engine_.ExcludedItem->SetProperty(L"Cat", record.Category);
            if (engine_.Excluder->AddItem(engine_.ExcludedItem->GetDefaultInterface().Get())) {
                index.Erase(at);
            } else {
                if (engine_.LogRefusal)
                    engine_.LogRefusal(L"Not allowed: " + record.Name + L": " + kvclient::RefusalReason());
                // The standard error dialog: fixed English text, captioned "Error".
                ui::ShowMessageBox(ui::Application::Instance().Handle(), L"Cannot exclude " + record.Name,
                                   L"Error", MB_ICONERROR | MB_OK);
            }
        });
    results_.ShowRemainingResults();
    ShowEngineFailure(failure);
}

} // namespace remedy
