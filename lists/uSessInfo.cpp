#include "lists/uSessInfo.h"

#include "app/texts.h"
#include "engine/kvctlMethods.h"

TfrmSessInfo::TfrmSessInfo(TEngine& engine)
    : TfrmPestObjects(Layout{346, 397, 48, 112, 186, L"1", L"kkkkkkk", L"lblDescLink", L"1", true}),
      FEngine(engine) {
    SetCaption(L"_Session");
    lvObjects->OnSelectChange = [this](int row, bool selected) { lvObjectsChange(row, selected); };
}

std::wstring TfrmSessInfo::ItemType(const std::wstring& itemText) {
    return KindText(TextBeforeQuote(itemText));
}

std::wstring TfrmSessInfo::ItemLocation(const std::wstring& itemText) {
    return LocationPlace(itemText);
}

void TfrmSessInfo::ShowItems(TCQuarantineSession& session) {
    lvObjects->Clear();
    // A session of thousands of objects is listed with the list's painting held: painted once, not a row at
    // a time.
    lvObjects->HoldRedraw();
    FRecordedNames.clear();
    const auto recorded = session.GetDefaultInterface();
    for (auto item = session.GetFirstItem(); item; item = session.GetNextItem()) {
        const std::wstring text = kvclient::GetItemLocation(item.Get());
        const int pest = kvclient::GetItemPestId(item.Get());
        lvObjects->AddRow({ItemType(text), ItemLocation(text)}, pest);
        if (!FRecordedNames.count(pest))
            FRecordedNames[pest] = kvclient::GetRecordedPestName(recorded.Get(), pest);
    }
    if (lvObjects->Count() > 0)
        lvObjects->SetSelected(0, true);
    else
        lvObjectsChange(-1, false); // nothing to describe: the labels read "not available"
    lblCount->SetText(std::to_wstring(lvObjects->Count()));
    // The keyboard starts on the objects, not on the link above them.
    FocusControl(lvObjects);
}

void TfrmSessInfo::lvObjectsChange(int row, bool selected) {
    const std::wstring na = ReadResString("NA");
    lblName->SetText(na);
    lblCategory->SetText(na);
    ShowPlainDescription(na);

    const int current = lvObjects->SelectedIndex();
    if (current < 0) return;
    if (!FEngine.PestDatabase) return;
    const int pest = static_cast<int>(lvObjects->ItemData(current));
    auto info = FEngine.PestDatabase->GetPestInfo(pest);
    if (!info) {
        // Definitions that no longer know the pest: the name the session recorded when it was written.
        if (const auto it = FRecordedNames.find(pest); it != FRecordedNames.end() && !it->second.empty())
            lblName->SetText(PestNameText(it->second));
        return;
    }
    lblName->SetText(PestNameText(kvclient::GetPestName(info.Get())));
    lblCategory->SetText(CategoryText(kvclient::GetPestCategory(info.Get())));
    ShowDescription(DescriptionText(kvclient::GetPestDescription(info.Get())));
}
