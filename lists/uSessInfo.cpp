#include "lists/uSessInfo.h"

#include "app/forms.h"
#include "app/main_window/uMain.h"
#include "app/texts.h"
#include "engine/kvctlMethods.h"

namespace {

// Blanks and control characters off both ends.
std::wstring TrimText(const std::wstring& text) {
    size_t first = 0, last = text.size();
    while (first < last && text[first] <= L' ')
        ++first;
    while (last > first && text[last - 1] <= L' ')
        --last;
    return text.substr(first, last - first);
}

} // namespace

TfrmSessInfo::TfrmSessInfo()
    : TfrmPestObjects(Layout{346, 397, 48, 112, 186, L"1", L"kkkkkkk", L"lblDescLink", L"1", true}) {
    SetCaption(L"_Session");
    lvObjects->OnSelectChange = [this](int row, bool selected) { lvObjectsChange(row, selected); };
}

std::wstring TfrmSessInfo::ItemType(const std::wstring& itemText) {
    const size_t quote = itemText.find(L'"');
    if (quote == std::wstring::npos) return L"";
    return TrimText(itemText.substr(0, quote));
}

std::wstring TfrmSessInfo::ItemLocation(const std::wstring& itemText) {
    const size_t quote = itemText.find(L'"');
    if (quote == std::wstring::npos) return L"";
    std::wstring location = TrimText(itemText.substr(quote + 1, 9999));
    const size_t end = location.find(L'"');
    if (end != std::wstring::npos) location = TrimText(location.substr(0, end));
    return location;
}

void TfrmSessInfo::ShowItems(TCQuarantineSession& session) {
    lvObjects->Clear();
    for (auto item = session.GetFirstItem(); item; item = session.GetNextItem()) {
        const std::wstring text = kv::GetItemLocation(item.Get());
        lvObjects->AddRow({ItemType(text), ItemLocation(text)}, kv::GetItemPestId(item.Get()));
    }
    if (lvObjects->Count() > 0)
        lvObjects->SetSelected(0, true);
    else
        lvObjectsChange(-1, false); // nothing to describe: the labels read "not available"
    lblCount->SetText(std::to_wstring(lvObjects->Count()));
}

void TfrmSessInfo::lvObjectsChange(int row, bool selected) {
    const std::wstring na = ReadResString("NA");
    lblName->SetText(na);
    lblCategory->SetText(na);
    ShowPlainDescription(na);

    const int current = lvObjects->SelectedIndex();
    if (current < 0) return;
    TfrmMain* main = frmMain();
    if (!main || !main->FPestDatabase) return;
    auto info = main->FPestDatabase->GetPestInfo(static_cast<int>(lvObjects->ItemData(current)));
    if (!info) return;
    lblName->SetText(kv::GetPestName(info.Get()));
    lblCategory->SetText(kv::GetPestCategory(info.Get()));
    ShowDescription(kv::GetPestDescription(info.Get()));
}
