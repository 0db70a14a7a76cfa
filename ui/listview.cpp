/*
 * Wraps a report-style list view whose rows keep their caller's data in the item's lParam, with
 * everything read or changed through messages to the control. On top of the stock control it adds
 * a tracking tooltip that shows a cell's whole text where the cell clips it; AfterMessage drives
 * it from mouse, scroll and key messages, and tipRow_ and tipColumn_ name the cell it is for.
 * SortItems snapshots every row's texts and data, so a compare function sees whole rows rather
 * than lParam values, and a header sort arrow stays only until a row is added or the list is
 * cleared. Notify turns the parent's notifications into the OnSelectChange, OnColumnClick and
 * OnDblClick callbacks and picks a font for each cell in custom draw. columns_ counts the columns
 * added through AddColumn and bounds every per-column loop.
 */
#include "ui/listview.h"

#include "ui/font_fallback.h"

#include "base/win/error.h"
#include "base/win/text.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace ui {
namespace {
// Without multiSelect at most one row can be selected; LVS_SHOWSELALWAYS keeps the selection drawn
// while another control has the focus.
DWORD ListStyle(const ListView::Options& options) {
    DWORD style = LVS_REPORT | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER;
    if (!options.multiSelect) style |= LVS_SINGLESEL;
    return style;
}

// Reaches CompareRows as the sort's user parameter. rows is SortItems' snapshot, compare is the
// caller's function, and error keeps the first exception so it can be rethrown once the sort has
// returned.
struct SortContext {
    const std::vector<ListRow>* rows;
    const ListView::CompareFunction* compare;
    std::exception_ptr error;
};

// Runs inside the list view's sort: no exception may unwind through it.
int CALLBACK CompareRows(LPARAM a, LPARAM b, LPARAM param) {
    auto& context = *reinterpret_cast<SortContext*>(param);
    // After one comparison has thrown, the rest answer "equal" without calling compare again, so
    // the order then is whatever the sort leaves.
    if (context.error) return 0;
    try {
        const auto& rows = *context.rows;
        // a and b are row data values that SortItems has set to snapshot indices; at() throws for
        // any other value, and the catch below takes that too.
        return (*context.compare)(rows.at(static_cast<size_t>(a)), rows.at(static_cast<size_t>(b)));
    } catch (...) {
        context.error = std::current_exception();
        return 0;
    }
}
} // namespace

ListView::ListView(Container& parent, int id, const Bounds& bounds, Options options)
    : Control(parent, id, WC_LISTVIEWW, L"", ListStyle(options), WS_EX_CLIENTEDGE, bounds) {
    // The mask in wParam limits the change to full-row selection and leaves the other extended
    // styles as they are.
    SendMessageW(Handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    // Our own label tips rather than the list view's: those show only for the first column, and not at all
    // under Wine. A tracking tip, placed over the cell whose text it completes.
    tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                           0, 0, 0, 0, Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
    // Without a tip window tip_ stays null and every tip method returns early, so the list works
    // without tips.
    if (tip_) {
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT;
        tool.hwnd = Handle();
        // The one tool is known by this hwnd and uId pair, which HideTip and ShowTip use too.
        tool.uId = 1;
        // Only a placeholder: ShowTip sets the real text with TTM_UPDATETIPTEXTW before each
        // showing.
        tool.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

// The tip is owned by the list window, and Windows destroys owned windows with their owner, so it
// may be gone already; IsWindow checks before DestroyWindow.
ListView::~ListView() {
    if (tip_ && IsWindow(tip_)) DestroyWindow(tip_);
}

// tipText_ keeps the last text after the tip hides, so only a visible tip counts.
std::wstring ListView::ShownTip() const {
    return tip_ && IsWindowVisible(tip_) ? tipText_ : std::wstring();
}

void ListView::HideTip() {
    if (tip_) {
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = Handle();
        tool.uId = 1;
        SendMessageW(tip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    }
    // Resetting to -1 makes the next mouse move over any cell differ from the remembered one, so
    // AfterMessage calls ShowTip again.
    tipRow_ = tipColumn_ = -1;
}

// The current tip is hidden first, so every early return leaves none shown. Column 0 is allowed
// even in a list with no columns added, through max(columns_, 1).
void ListView::ShowTip(int row, int column) {
    HideTip();
    if (!tip_ || row < 0 || column < 0 || column >= std::max(columns_, 1) || ViewStyle() != Style::Report)
        return;
    RECT cell{};
    // LVM_GETSUBITEMRECT takes the column in top and the kind of rectangle in left. For column 0,
    // LVIR_BOUNDS would give the whole row, so LVIR_LABEL asks for just its text part.
    cell.top = column;
    cell.left = column == 0 ? LVIR_LABEL : LVIR_BOUNDS;
    if (!SendMessageW(Handle(), LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                      reinterpret_cast<LPARAM>(&cell)))
        return;
    if (column == 0 && columns_ > 1) // the label of the first column ends where the second begins
        cell.right =
            std::min<LONG>(cell.right, static_cast<LONG>(ListView_GetColumnWidth(Handle(), 0)) + cell.left);
    const std::wstring text = ItemText(row, column);
    // The text's width in the list's font plus 12 DIP of margin, scaled: a 150-pixel text at 96
    // DPI needs 162, so a cell showing 160 pixels gets a tip.
    const int needed = static_cast<int>(SendMessageW(Handle(), LVM_GETSTRINGWIDTHW, 0,
                                                     reinterpret_cast<LPARAM>(text.c_str()))) +
                       OwnerForm().Scale(12); // the cell's margins
    RECT visible{};
    GetClientRect(Handle(), &visible);
    // The part beyond the client area counts as hidden, so a cell scrolled partly out of view gets
    // a tip even when its column is wide enough.
    const LONG shownRight = std::min(cell.right, visible.right);
    if (text.empty() || needed <= shownRight - cell.left) return;

    tipText_ = text;
    tipRow_ = row;
    tipColumn_ = column;
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = Handle();
    tool.uId = 1;
    // Points at the member tipText_, not at the local text, which ends with this call.
    tool.lpszText = tipText_.data();
    // The tip takes the list's font, so its text looks and measures as it would in the cell.
    SendMessageW(tip_, WM_SETFONT, SendMessageW(Handle(), WM_GETFONT, 0, 0), FALSE);
    SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    // The tip's corner goes on the cell's top-left in screen coordinates (TTF_ABSOLUTE puts it
    // exactly there); left is clamped to 0, so for a cell scrolled off to the left the tip starts
    // at the list's edge.
    POINT corner{std::max<LONG>(cell.left, 0), cell.top};
    ClientToScreen(Handle(), &corner);
    SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(corner.x, corner.y));
    SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    tipRow_ = row;
    tipColumn_ = column;
}

// A second call while redraw is held does nothing, so the first schedule stands. Redraw is
// switched off only once SchedulePaint has accepted, so a refusal never leaves the list unpainted.
void ListView::HoldRedraw(UINT ms) {
    if (redrawHeld_) return;
    if (!SchedulePaint(ms)) return; // painted at once rather than never
    SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
    redrawHeld_ = true;
}

// Switches redraw back on if it is held, then invalidates the window with its frame and children,
// the header among them, so everything held back gets painted.
void ListView::PaintLater() {
    if (redrawHeld_) {
        redrawHeld_ = false;
        SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
    }
    RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void ListView::AfterMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_MOUSEMOVE: {
        // WM_MOUSELEAVE comes only once per TrackMouseEvent request; trackingLeave_ keeps each
        // move from asking again, and the WM_MOUSELEAVE case clears it so the next move asks anew.
        if (!trackingLeave_) {
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof track;
            track.dwFlags = TME_LEAVE;
            track.hwndTrack = Handle();
            trackingLeave_ = TrackMouseEvent(&track) != FALSE;
        }
        LVHITTESTINFO hit{};
        // Passing through short keeps positions left of or above the client area negative instead
        // of near 65535.
        hit.pt = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        SendMessageW(Handle(), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        const int row = (hit.flags & LVHT_ONITEM) ? hit.iItem : -1;
        const int column = row >= 0 ? hit.iSubItem : -1;
        // The tip changes only when the pointer enters another cell or leaves the rows; a row of
        // -1 just hides it through ShowTip.
        if (row != tipRow_ || column != tipColumn_) ShowTip(row, column);
        break;
    }
    case WM_MOUSELEAVE:
        trackingLeave_ = false;
        HideTip();
        break;
    // Scrolling, wheel, keys and clicks move the cells or act on the list, so the tip would no
    // longer match what lies under it.
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        HideTip();
        break;
    default:
        break;
    }
}

// width is in 96-DPI units, scaled for the form. The column goes at index columns_, which grows
// only on success, so it counts the columns this method has added.
int ListView::AddColumn(const std::wstring& caption, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = OwnerForm().Scale(width);
    column.pszText = const_cast<wchar_t*>(caption.c_str());
    column.iSubItem = columns_;
    // Cleared first, so the error read after a refusal is the insert's and not one left from an
    // earlier call.
    SetLastError(ERROR_SUCCESS);
    int index = static_cast<int>(SendMessageW(Handle(), LVM_INSERTCOLUMNW, static_cast<WPARAM>(columns_),
                                              reinterpret_cast<LPARAM>(&column)));
    if (index < 0) {
        // The list view refuses a column only when its header control cannot be made or reached, or memory
        // runs out: which one, and the system's error, go with the message.
        const DWORD error = GetLastError();
        const HWND header = reinterpret_cast<HWND>(SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
        std::wstring what = L"Cannot add a list column";
        if (!header)
            what += L" (the list has no header control)";
        else if (!IsWindow(header))
            what += L" (the list's header control is gone)";
        throw std::runtime_error(base::win::ToUtf8(base::win::ErrorText(what, error)));
    }
    ++columns_;
    return index;
}

// A missing column yields an empty string. A caption that fills the buffer up to its last slot may
// have been cut, so with 256 slots a length of 255 doubles the buffer to 512 and asks again.
std::wstring ListView::ColumnCaption(int column) const {
    std::wstring text(256, L'\0');
    for (;;) {
        LVCOLUMNW info{};
        info.mask = LVCF_TEXT;
        info.pszText = text.data();
        info.cchTextMax = static_cast<int>(text.size());
        if (!SendMessageW(Handle(), LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                          reinterpret_cast<LPARAM>(&info)))
            return {};
        size_t length = wcsnlen(text.c_str(), text.size());
        if (length + 1 < text.size()) return text.substr(0, length);
        text.assign(text.size() * 2, L'\0');
    }
}

void ListView::SetColumnCaption(int column, const std::wstring& caption) {
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT;
    info.pszText = const_cast<wchar_t*>(caption.c_str());
    SendMessageW(Handle(), LVM_SETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
}

int ListView::ColumnWidth(int column) const {
    const int pixels =
        static_cast<int>(SendMessageW(Handle(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
    // Pixels back to 96-DPI units, the inverse of SetColumnWidth's scaling up to rounding: 150
    // pixels at 144 DPI gives 100.
    return MulDiv(pixels, 96, OwnerForm().Dpi());
}

void ListView::SetColumnWidth(int column, int width) {
    SendMessageW(Handle(), LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                 MAKELPARAM(OwnerForm().Scale(width), 0));
}

// Only widens, never narrows, by the same measure ShowTip uses, so a widened cell no longer gets a
// tip.
void ListView::WidenColumnFor(int row, int column) {
    const std::wstring text = ItemText(row, column);
    const int needed = static_cast<int>(SendMessageW(Handle(), LVM_GETSTRINGWIDTHW, 0,
                                                     reinterpret_cast<LPARAM>(text.c_str()))) +
                       OwnerForm().Scale(12); // the cell's margins
    const int now =
        static_cast<int>(SendMessageW(Handle(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
    if (needed > now)
        SendMessageW(Handle(), LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(needed, 0));
}

HWND ListView::Header() const {
    return reinterpret_cast<HWND>(SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
}

void ListView::SetSortArrow(int column, SortArrow arrow) {
    HWND header = Header();
    if (!header) return;
    // Records whether an arrow is shown, so ClearSortArrows touches the header only then.
    sortArrowShown_ = arrow != SortArrow::None && column >= 0 && column < columns_;
    for (int index = 0; index < columns_; ++index) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (!SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)))
            continue;
        // Only the two arrow bits change; each item's other format bits are kept, and at most one
        // column gets an arrow.
        int format = item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN);
        if (index == column && arrow == SortArrow::Up) format |= HDF_SORTUP;
        if (index == column && arrow == SortArrow::Down) format |= HDF_SORTDOWN;
        // An item already in the wanted state is not rewritten.
        if (format == item.fmt) continue;
        item.fmt = format;
        SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
}

// Also None when there is no header or no such column.
ListView::SortArrow ListView::GetSortArrow(int column) const {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    HWND header = Header();
    if (!header ||
        !SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item)))
        return SortArrow::None;
    if (item.fmt & HDF_SORTUP) return SortArrow::Up;
    if (item.fmt & HDF_SORTDOWN) return SortArrow::Down;
    return SortArrow::None;
}

// Called for every added row and by Clear: new rows or an empty list no longer follow the order
// the arrow shows.
void ListView::ClearSortArrows() {
    if (sortArrowShown_) SetSortArrow(-1, SortArrow::None);
}

int ListView::FocusedIndex() const {
    return static_cast<int>(
        SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)));
}

// Rows out of range are ignored. Only the focus state changes, not the selection, and FALSE asks
// for the row to become fully visible.
void ListView::SetFocusedIndex(int row) {
    if (row < 0 || row >= Count()) return;
    LVITEMW item{};
    item.stateMask = LVIS_FOCUSED;
    item.state = LVIS_FOCUSED;
    SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    SendMessageW(Handle(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void ListView::FocusReceived() {
    Control::FocusReceived();
    // Nothing to do on an empty list or one whose focus mark is already on a row.
    if (Count() == 0 || FocusedIndex() >= 0) return;
    // The focus mark goes to the selected row, else to the first one shown; the selection stays as it is.
    int row = SelectedIndex();
    // LVM_GETTOPINDEX gives the first row in view; a negative result falls back to row 0 below.
    if (row < 0) row = static_cast<int>(SendMessageW(Handle(), LVM_GETTOPINDEX, 0, 0));
    LVITEMW item{};
    item.stateMask = LVIS_FOCUSED;
    item.state = LVIS_FOCUSED;
    SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(row < 0 ? 0 : row),
                 reinterpret_cast<LPARAM>(&item));
}

// Pixel widths are read before the base class applies the DPI and then rescaled: 150 pixels at 96
// DPI become 225 at 144.
void ListView::ApplyDpi(int oldDpi, int newDpi) {
    // Widths as they stand (the user may have dragged them), at the new DPI.
    std::vector<int> widths;
    for (int column = 0; column < columns_; ++column)
        widths.push_back(
            static_cast<int>(SendMessageW(Handle(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0)));
    Control::ApplyDpi(oldDpi, newDpi);
    for (int column = 0; column < columns_; ++column)
        SendMessageW(Handle(), LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                     MAKELPARAM(MulDiv(widths[static_cast<size_t>(column)], newDpi, oldDpi), 0));
}

int ListView::AddItem(const std::wstring& caption, LPARAM data) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    // Count() as the index puts the row at the end; the insert returns the index it used, which is
    // what the caller gets.
    item.iItem = Count();
    item.pszText = const_cast<wchar_t*>(caption.c_str());
    item.lParam = data;
    int row = static_cast<int>(SendMessageW(Handle(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0) throw std::runtime_error("Cannot add a list row");
    // A new row ends any shown sort order, so the header arrow goes.
    ClearSortArrows();
    return row;
}

int ListView::AddRow(const std::vector<std::wstring>& texts, LPARAM data) {
    // An empty vector gives a row whose first cell is empty; texts from the second on go into the
    // following columns.
    int row = AddItem(texts.empty() ? std::wstring() : texts[0], data);
    for (size_t column = 1; column < texts.size(); ++column)
        SetItemText(row, static_cast<int>(column), texts[column]);
    return row;
}

int ListView::Count() const {
    return static_cast<int>(SendMessageW(Handle(), LVM_GETITEMCOUNT, 0, 0));
}

// LVM_GETITEMTEXTW returns the number of characters copied. A result filling the buffer up to its
// last slot may be cut, so the buffer doubles: a 300-character text gives 255 from 256 slots, then
// 300 from 512.
std::wstring ListView::ItemText(int row, int column) const {
    std::wstring text(256, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        auto length = static_cast<size_t>(SendMessageW(Handle(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                                       reinterpret_cast<LPARAM>(&item)));
        if (length + 1 < text.size()) {
            text.resize(length);
            return text;
        }
        text.assign(text.size() * 2, L'\0');
    }
}

void ListView::SetItemText(int row, int column, const std::wstring& text) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(Handle(), LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

LPARAM ListView::ItemData(int row) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageW(Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        throw std::out_of_range("No such list row");
    return item.lParam;
}

void ListView::DeleteItem(int row) {
    // The tip is hidden first, as it may show a deleted row's text; a deletion keeps the order, so
    // the arrow stays.
    HideTip();
    SendMessageW(Handle(), LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}

void ListView::Clear() {
    HideTip();
    SendMessageW(Handle(), LVM_DELETEALLITEMS, 0, 0);
    ClearSortArrows();
}

bool ListView::IsSelected(int row) const {
    // lParam names the states asked for, so only the selected bit is read.
    return (SendMessageW(Handle(), LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) &
            LVIS_SELECTED) != 0;
}

void ListView::SetSelected(int row, bool selected) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = selected ? LVIS_SELECTED : 0;
    SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int ListView::SelectedCount() const {
    return static_cast<int>(SendMessageW(Handle(), LVM_GETSELECTEDCOUNT, 0, 0));
}

int ListView::SelectedIndex() const {
    // The first selected row from the top, or -1 when none is selected.
    return static_cast<int>(
        SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
}

// The snapshot holds each row's data and the text of every column, at least one even with no
// columns added; fewer than two rows are left as they are.
void ListView::SortItems(const CompareFunction& compare) {
    int count = Count();
    if (count < 2) return;
    // The list view's own sort hands the compare function two row data values; each row's data is set to its
    // index into a snapshot of the rows for the sort, and put back afterwards.
    std::vector<ListRow> rows(static_cast<size_t>(count));
    int columns = columns_ > 0 ? columns_ : 1;
    for (int row = 0; row < count; ++row) {
        auto& snapshot = rows[static_cast<size_t>(row)];
        snapshot.data = ItemData(row);
        for (int column = 0; column < columns; ++column)
            snapshot.texts.push_back(ItemText(row, column));
    }
    auto setData = [this](int row, LPARAM data) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        item.lParam = data;
        SendMessageW(Handle(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    };
    // Each row's lParam becomes its own index, which CompareRows maps back into the snapshot.
    for (int row = 0; row < count; ++row)
        setData(row, row);
    SortContext context{&rows, &compare, nullptr};
    // LVM_SORTITEMS passes wParam on to the callback as its third argument, which CompareRows
    // reads as the context.
    SendMessageW(Handle(), LVM_SORTITEMS, reinterpret_cast<WPARAM>(&context),
                 reinterpret_cast<LPARAM>(&CompareRows));
    // After the sort each row still carries the index it was given, which leads back to its
    // original data; an index outside the snapshot puts back 0.
    for (int row = 0; row < count; ++row) {
        auto index = static_cast<size_t>(ItemData(row));
        setData(row, index < rows.size() ? rows[index].data : 0);
    }
    // Rethrown only after every row has its own data again, so an exception leaves the data right,
    // in whatever order the sort reached.
    if (context.error) std::rethrow_exception(context.error);
}

void ListView::SortItems(const CompareFunction& compare, int column, bool descending) {
    SortItems(compare);
    // The arrow is set only after the sort has returned without an exception.
    SetSortArrow(column, descending ? SortArrow::Down : SortArrow::Up);
}

ListView::Style ListView::ViewStyle() const {
    // Only list and report are told apart; any other view type is reported as Report.
    return (GetWindowLongW(Handle(), GWL_STYLE) & LVS_TYPEMASK) == LVS_LIST ? Style::List : Style::Report;
}

void ListView::SetViewStyle(Style style) {
    LONG current = GetWindowLongW(Handle(), GWL_STYLE);
    LONG wanted = (current & ~LVS_TYPEMASK) | (style == Style::List ? LVS_LIST : LVS_REPORT);
    if (wanted != current) SetWindowLongW(Handle(), GWL_STYLE, wanted);
}

// Builds an LVN_COLUMNCLICK notification as from the list itself and sends it to the parent
// window, so its handling of the list's notifications runs as for a click.
void ListView::ClickColumn(int column) {
    NMLISTVIEW info{};
    info.hdr.hwndFrom = Handle();
    info.hdr.idFrom = static_cast<UINT_PTR>(Id());
    info.hdr.code = LVN_COLUMNCLICK;
    info.iItem = -1;
    info.iSubItem = column;
    SendMessageW(GetParent(Handle()), WM_NOTIFY, static_cast<WPARAM>(Id()), reinterpret_cast<LPARAM>(&info));
}

void ListView::DoubleClick() {
    NMITEMACTIVATE info{};
    info.hdr.hwndFrom = Handle();
    info.hdr.idFrom = static_cast<UINT_PTR>(Id());
    info.hdr.code = NM_DBLCLK;
    // The notification names the first selected row, or -1 when none is selected.
    info.iItem = SelectedIndex();
    SendMessageW(GetParent(Handle()), WM_NOTIFY, static_cast<WPARAM>(Id()), reinterpret_cast<LPARAM>(&info));
}

// true means the notification has been answered here, with result where it matters.
bool ListView::Notify(const NMHDR& header, LRESULT& result) {
    switch (header.code) {
    case LVN_ITEMCHANGED: {
        const auto& info = reinterpret_cast<const NMLISTVIEW&>(header);
        // Only changes that flip the selected bit call OnSelectChange, not focus changes; iItem
        // can be -1 when one change applies to all rows.
        if ((info.uChanged & LVIF_STATE) && ((info.uOldState ^ info.uNewState) & LVIS_SELECTED) &&
            OnSelectChange)
            OnSelectChange(info.iItem, (info.uNewState & LVIS_SELECTED) != 0);
        return false;
    }
    case LVN_COLUMNCLICK:
        if (OnColumnClick) OnColumnClick(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
        return true;
    case NM_DBLCLK:
        if (OnDblClick) OnDblClick();
        return true;
    case NM_CUSTOMDRAW:
        result = CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW&>(const_cast<NMHDR&>(header)));
        return true;
    default:
        return false;
    }
}

// Each cell in the list's font, or where that lacks some of the cell's characters, in a font that has them.
// The font chosen stays selected for the cells after it, so every cell chooses its own.
LRESULT ListView::CustomDraw(tagNMLVCUSTOMDRAW& draw) {
    // Item notifications are asked for at prepaint, subitem ones at item prepaint; only the
    // subitem stage picks a font.
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    // dwItemSpec is the row index; each cell drawn costs one ItemText read, and CDRF_NEWFONT tells
    // the list view a new font is selected.
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        const HFONT listFont = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
        SelectObject(draw.nmcd.hdc,
                     FontForText(listFont, ItemText(static_cast<int>(draw.nmcd.dwItemSpec), draw.iSubItem)));
        return CDRF_NEWFONT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}

} // namespace ui
