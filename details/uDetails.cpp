#include "details/uDetails.h"

#include "app/texts.h"
#include "engine/kvctlMethods.h"

#include <optional>
#include <string>

TfrmDetails::TfrmDetails() : TfrmPestObjects(Layout{312, 390, 17, 84, 180, L"_", L"_", L"_", L"0", false}) {
    SetCaption(L"_Details");
}

bool TfrmDetails::ShowPest(int pestId, const TDetections& detections, TCPestDatabase& database) {
    std::vector<const TPestObj*> records;
    for (const auto& record : detections)
        if (record->PestId == pestId) records.push_back(record.get());
    if (records.empty()) return false;

    std::optional<std::wstring> description;
    if (auto info = database.GetPestInfo(pestId))
        description = DescriptionText(kvclient::GetPestDescription(info.Get()));

    // The name and category as the scan stored them, from the last record of the pest.
    const TPestObj& last = *records.back();
    lvObjects->Clear();
    for (const TPestObj* record : records)
        lvObjects->AddRow({KindText(record->Kind), record->Path}, pestId);
    SetCaption(ReadResString("Detailson") + L" " + last.Name);
    lblCount->SetText(std::to_wstring(records.size()));
    lblName->SetText(last.Name);
    lblCategory->SetText(CategoryText(last.Category));
    // A pest the database does not know has no description, and no link from an earlier pest either.
    if (description)
        ShowDescription(*description);
    else
        ShowPlainDescription(L"");
    // The keyboard starts on the objects, not on the link above them.
    FocusControl(lvObjects);
    Show();
    return true;
}
