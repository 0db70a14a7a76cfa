#include "ui/listview.h"

#include <commctrl.h>

#include <exception>
#include <stdexcept>

namespace ui {
namespace {
DWORD ListStyle(const ListView::Options& options) {
    DWORD style = LVS_REPORT | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER;
    if (!options.multiSelect) style |= LVS_SINGLESEL;
    return style;
}

struct SortContext {
    const std::vector<ListRow>* rows;
    const ListView::CompareFunction* compare;
    std::exception_ptr error;
};

// Runs inside the list view's sort: no exception may unwind through it.
int CALLBACK CompareRows(LPARAM a, LPARAM b, LPARAM param) {
    auto& context = *reinterpret_cast<SortContext*>(param);
    if (context.error) return 0;
    try {
        const auto& rows = *context.rows;
        return (*context.compare)(rows.at(static_cast<size_t>(a)), rows.at(static_cast<size_t>(b)));
    } catch (...) {
        context.error = std::current_exception();
        return 0;
    }
}
} // namespace

ListView::ListView(Container& parent, int id, const Bounds& bounds, Options options)
    : Control(parent, id, WC_LISTVIEWW, L"", ListStyle(options), WS_EX_CLIENTEDGE, bounds) {
    // Label tips: the full text of a cell too narrow for it shows in a tooltip.
    const DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP;
    SendMessageW(Handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
}

int ListView::AddColumn(const std::wstring& caption, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = OwnerForm().Scale(width);
    column.pszText = const_cast<wchar_t*>(caption.c_str());
    column.iSubItem = columns_;
    int index = static_cast<int>(SendMessageW(Handle(), LVM_INSERTCOLUMNW, static_cast<WPARAM>(columns_),
                                              reinterpret_cast<LPARAM>(&column)));
    if (index < 0) throw std::runtime_error("Cannot add a list column");
    ++columns_;
    return index;
}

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
    return MulDiv(pixels, 96, OwnerForm().Dpi());
}

HWND ListView::Header() const {
    return reinterpret_cast<HWND>(SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
}

void ListView::SetSortArrow(int column, SortArrow arrow) {
    HWND header = Header();
    if (!header) return;
    for (int index = 0; index < columns_; ++index) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (!SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)))
            continue;
        int format = item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN);
        if (index == column && arrow == SortArrow::Up) format |= HDF_SORTUP;
        if (index == column && arrow == SortArrow::Down) format |= HDF_SORTDOWN;
        if (format == item.fmt) continue;
        item.fmt = format;
        SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
}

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

void ListView::ClearSortArrows() {
    SetSortArrow(-1, SortArrow::None);
}

int ListView::FocusedIndex() const {
    return static_cast<int>(
        SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)));
}

void ListView::FocusReceived() {
    Control::FocusReceived();
    if (Count() == 0 || FocusedIndex() >= 0) return;
    // The focus mark goes to the selected row, else to the first one shown; the selection stays as it is.
    int row = SelectedIndex();
    if (row < 0) row = static_cast<int>(SendMessageW(Handle(), LVM_GETTOPINDEX, 0, 0));
    LVITEMW item{};
    item.stateMask = LVIS_FOCUSED;
    item.state = LVIS_FOCUSED;
    SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(row < 0 ? 0 : row),
                 reinterpret_cast<LPARAM>(&item));
}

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
    item.iItem = Count();
    item.pszText = const_cast<wchar_t*>(caption.c_str());
    item.lParam = data;
    int row = static_cast<int>(SendMessageW(Handle(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0) throw std::runtime_error("Cannot add a list row");
    ClearSortArrows();
    return row;
}

int ListView::AddRow(const std::vector<std::wstring>& texts, LPARAM data) {
    int row = AddItem(texts.empty() ? std::wstring() : texts[0], data);
    for (size_t column = 1; column < texts.size(); ++column)
        SetItemText(row, static_cast<int>(column), texts[column]);
    return row;
}

int ListView::Count() const {
    return static_cast<int>(SendMessageW(Handle(), LVM_GETITEMCOUNT, 0, 0));
}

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
    SendMessageW(Handle(), LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}

void ListView::Clear() {
    SendMessageW(Handle(), LVM_DELETEALLITEMS, 0, 0);
    ClearSortArrows();
}

bool ListView::IsSelected(int row) const {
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
    return static_cast<int>(
        SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
}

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
    for (int row = 0; row < count; ++row)
        setData(row, row);
    SortContext context{&rows, &compare, nullptr};
    SendMessageW(Handle(), LVM_SORTITEMS, reinterpret_cast<WPARAM>(&context),
                 reinterpret_cast<LPARAM>(&CompareRows));
    for (int row = 0; row < count; ++row) {
        auto index = static_cast<size_t>(ItemData(row));
        setData(row, index < rows.size() ? rows[index].data : 0);
    }
    if (context.error) std::rethrow_exception(context.error);
}

void ListView::SortItems(const CompareFunction& compare, int column, bool descending) {
    SortItems(compare);
    SetSortArrow(column, descending ? SortArrow::Down : SortArrow::Up);
}

ListView::Style ListView::ViewStyle() const {
    return (GetWindowLongW(Handle(), GWL_STYLE) & LVS_TYPEMASK) == LVS_LIST ? Style::List : Style::Report;
}

void ListView::SetViewStyle(Style style) {
    LONG current = GetWindowLongW(Handle(), GWL_STYLE);
    LONG wanted = (current & ~LVS_TYPEMASK) | (style == Style::List ? LVS_LIST : LVS_REPORT);
    if (wanted != current) SetWindowLongW(Handle(), GWL_STYLE, wanted);
}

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
    info.iItem = SelectedIndex();
    SendMessageW(GetParent(Handle()), WM_NOTIFY, static_cast<WPARAM>(Id()), reinterpret_cast<LPARAM>(&info));
}

bool ListView::Notify(const NMHDR& header, LRESULT& result) {
    switch (header.code) {
    case LVN_ITEMCHANGED: {
        const auto& info = reinterpret_cast<const NMLISTVIEW&>(header);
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
    default:
        return false;
    }
}

} // namespace ui
