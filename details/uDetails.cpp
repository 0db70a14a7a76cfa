#include "details/uDetails.h"

#include "app/texts.h"
#include "base/win/text.h"
#include "engine/kvctlMethods.h"

#include <optional>
#include <string>

TfrmDetails::TfrmDetails() : TfrmPestObjects(Layout{312, 390, 17, 84, 180, L"_", L"_", L"_", L"0", false}) {
    SetCaption(L"_Details");
}

namespace {

// Why an object was left, in the user's words: the site and the day of the last visit in the user's own
// format, or that the profile could tell nothing and the site is one people log into.
std::wstring LeftText(const TSparedObj& left) {
    const std::string site = base::win::ToUtf8(left.Site);
    if (left.Reason == kSparedVisited) {
        const ULARGE_INTEGER ticks{.QuadPart = left.Visited};
        const FILETIME utc{ticks.LowPart, ticks.HighPart};
        SYSTEMTIME st{}, local{};
        wchar_t date[80] = L"";
        if (FileTimeToSystemTime(&utc, &st) && SystemTimeToTzSpecificLocalTime(nullptr, &st, &local))
            GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 80, nullptr);
        return DecodeUtf8(ReplaceToken(ReplaceToken(ReadResStringRaw("LeftVisited"), "%1", site), "%2",
                                       base::win::ToUtf8(date)));
    }
    return DecodeUtf8(ReplaceToken(
        ReadResStringRaw(left.Reason == kSparedNoHistory ? "LeftNoHistory" : "LeftHistoryUnread"), "%1",
        site));
}

} // namespace

bool TfrmDetails::ShowPest(int pestId, const TDetections& detections, const TSpared& spared,
                           TCPestDatabase& database) {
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
    // What the scan left of the pest elsewhere (another profile's cookies of the same tracker), and why:
    // the user sees that those were kept on purpose.
    for (const TSparedObj& left : spared)
        if (left.PestId == pestId)
            lvObjects->AddRow(
                {ReadResString("ObjectLeft"), LocationPlace(left.Location, 999) + L": " + LeftText(left)},
                pestId);
    SetCaption(ReadResString("Detailson") + L" " + PestNameText(last.Name));
    lblCount->SetText(std::to_wstring(lvObjects->Count()));
    lblName->SetText(PestNameText(last.Name));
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
