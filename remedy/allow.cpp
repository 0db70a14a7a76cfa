// Allowing detected items: the Allow button of the main window adds every object of the selected rows
// to the engine's allow list.
#include "remedy/remediation.h"

#include "app/failure.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "history/history_log.h"
#include "remedy/results_after.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <string>

namespace remedy {

// Asks first, then hands each object of the chosen rows to the engine's allow list; objects it
// takes leave the results, and objects it refuses stay and are each reported in a box.
void Remediation::AllowClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::ShowMessageBox(owner_.Handle(), ReadResString("AreYouSureAllow"), appName_,
                           MB_ICONWARNING | MB_YESNO) != IDYES)
        return;

    kv::HistoryRecord recorded = history::NewRecord(kv::HistoryKind::Allow);
    const auto failure =
        WalkChosenRows(*lvPests, FDetections, false, [&](DetectionIndex& index, std::uint64_t serial) {
            const std::ptrdiff_t at = index.Find(serial);
            const TPestObj& record = *FDetections[static_cast<size_t>(at)];
            // The one ExcludedItem is reused for every object: its three properties are written
            // over before each AddItem reads it.
            engine_.ExcludedItem->SetProperty(L"pestid", std::to_wstring(record.PestId));
            engine_.ExcludedItem->SetProperty(L"PestName", record.Name);
            engine_.ExcludedItem->SetProperty(L"Cat", record.Category);
            if (engine_.Excluder->AddItem(engine_.ExcludedItem->GetDefaultInterface().Get())) {
                recorded.Add(kv::HistoryRole::Allowed, record.PestId, record.Name, record.Location);
                // Erasing the record from the index keeps it out of the results shown once the
                // walk is over.
                index.Erase(at);
            } else {
                // The engine's reason is read straight after the refused call, then goes to the
                // history, the trace log when there is one, and the box.
                const std::wstring reason = kvclient::RefusalReason();
                recorded.Add(kv::HistoryRole::NotAllowed, record.PestId, record.Name, record.Location, reason);
                if (engine_.LogRefusal) engine_.LogRefusal(L"Not allowed: " + record.Name + L": " + reason);
                // The standard error dialog: fixed English text, captioned "Error".
                ui::ShowMessageBox(ui::Application::Instance().Handle(), L"Cannot exclude " + record.Name,
                                   L"Error", MB_ICONERROR | MB_OK);
            }
        });
    results_.ShowRemainingResults();
    // A failing engine call outranks refusals: for example, 3 allowed and 1 refused with no
    // failure gives Incomplete.
    recorded.outcome = failure                                         ? kv::HistoryOutcome::Failed
                       : recorded.Count(kv::HistoryRole::NotAllowed) ? kv::HistoryOutcome::Incomplete
                                                                       : kv::HistoryOutcome::Completed;
    if (failure) recorded.message = failure->Text();
    // An allow that came to nothing (no object chosen, or gone meanwhile) changed nothing to record.
    if (std::wstring error; (recorded.Count(kv::HistoryRole::Allowed) || recorded.Count(kv::HistoryRole::NotAllowed) ||
                             failure) &&
                            !history::Record(recorded, error) && engine_.LogRefusal)
        engine_.LogRefusal(L"The history could not be written: " + error);
    // The failure box comes last, once the list and the history already show what was done.
    ShowEngineFailure(failure);
}

} // namespace remedy
