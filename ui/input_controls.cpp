// Controls the user types or chooses in.
#include "ui/input_controls.h"

#include <commctrl.h>

namespace ui {

// ---- ComboBox

ComboBox::ComboBox(Container& parent, int id, const Bounds& bounds)
    : Control(parent, id, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, bounds) {}

// The style has no CBS_SORT, so the item goes at the end and the returned index is Count() - 1; on
// failure the result is negative (CB_ERR or CB_ERRSPACE).
int ComboBox::AddItem(const std::wstring& text) {
    return static_cast<int>(SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void ComboBox::Clear() {
    SendMessageW(Handle(), CB_RESETCONTENT, 0, 0);
}

int ComboBox::Count() const {
    return static_cast<int>(SendMessageW(Handle(), CB_GETCOUNT, 0, 0));
}

// The length is asked first so the buffer holds the text and its terminator; the resize then drops
// the terminator. An index with no item yields CB_ERR and an empty string.
std::wstring ComboBox::ItemText(int index) const {
    const LRESULT length = SendMessageW(Handle(), CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) return L"";
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(Handle(), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

int ComboBox::ItemIndex() const {
    return static_cast<int>(SendMessageW(Handle(), CB_GETCURSEL, 0, 0));
}

void ComboBox::SetItemIndex(int index) {
    SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// The selection is set before CBN_SELCHANGE goes out, so an OnChange run by Command already reads
// the new index from ItemIndex.
void ComboBox::Choose(int index) {
    SetItemIndex(index);
    SendCommand(CBN_SELCHANGE);
}

void ComboBox::Command(WORD code) {
    if (code == CBN_SELCHANGE && OnChange) OnChange();
}

// ---- Edit

Edit::Edit(Container& parent, int id, const Bounds& bounds)
    : Control(parent, id, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, bounds) {}

void Edit::Command(WORD code) {
    if (code == EN_CHANGE && OnChange) OnChange();
}

// ---- TimePicker

namespace {
// The date-and-time control's class is registered on demand.
const wchar_t* TimePickerClass() {
    // The function-local static registers the class once per process, on the first picker built;
    // the result is not checked.
    static const bool registered = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_DATE_CLASSES};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)registered;
    return DATETIMEPICK_CLASSW;
}
} // namespace

TimePicker::TimePicker(Container& parent, int id, const Bounds& bounds)
    : Control(parent, id, TimePickerClass(), L"", DTS_TIMEFORMAT | DTS_UPDOWN | WS_TABSTOP, 0, bounds) {
    // Hours and minutes, on the 24-hour clock: the time the scan starts, whatever the user's locale.
    SendMessageW(Handle(), DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"HH':'mm"));
}

// The picker holds a whole SYSTEMTIME, so today's local date fills the rest, and seconds and
// milliseconds are zeroed. SetTime(7, 5) shows "07:05".
void TimePicker::SetTime(int hour, int minute) {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = st.wMilliseconds = 0;
    SendMessageW(Handle(), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
}

// The result of DTM_GETSYSTEMTIME is not checked; st starts zeroed, so if the control leaves it
// unfilled, Hour and Minute read 0.
SYSTEMTIME TimePicker::Get() const {
    SYSTEMTIME st{};
    SendMessageW(Handle(), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st));
    return st;
}

// Each call asks the control afresh, so Hour followed by Minute is two separate reads.
int TimePicker::Hour() const {
    return Get().wHour;
}

int TimePicker::Minute() const {
    return Get().wMinute;
}

} // namespace ui
