#pragma once
// A list view in report mode (or simple list style), with row data, selection, sorting and events.
#include "ui/controls.h"

#include <functional>
#include <string>
#include <vector>

struct tagNMLVCUSTOMDRAW;

namespace ui {

// A row as the compare function of SortItems sees it: the texts of all columns and the row data.
struct ListRow {
    std::vector<std::wstring> texts;
    LPARAM data = 0;
    const std::wstring& Text(size_t column) const {
        static const std::wstring empty;
        return column < texts.size() ? texts[column] : empty;
    }
};

class ListView : public Control {
public:
    enum class Style { Report, List };
    struct Options {
        bool multiSelect = false;
    };

    ListView(Container& parent, int id, const Bounds& bounds, Options options);
    ~ListView() override;

    // Columns (widths in the form's 96-DPI layout units).
    int AddColumn(const std::wstring& caption, int width);
    int ColumnCount() const { return columns_; }
    std::wstring ColumnCaption(int column) const;
    void SetColumnCaption(int column, const std::wstring& caption);
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    // Widens a column, never narrows it, so that a row's text in it shows whole (the list scrolls sideways
    // to it).
    void WidenColumnFor(int row, int column);

    // Rows. Column 0 is the row caption, columns from 1 its sub-items.
    int AddItem(const std::wstring& caption, LPARAM data);
    int AddRow(const std::vector<std::wstring>& texts, LPARAM data);
    int Count() const;
    std::wstring ItemText(int row, int column) const;
    void SetItemText(int row, int column, const std::wstring& text);
    LPARAM ItemData(int row) const;
    void DeleteItem(int row);
    void Clear();

    // Selection.
    bool IsSelected(int row) const;
    void SetSelected(int row, bool selected);
    int SelectedCount() const;
    // The first selected row in list order, or -1.
    int SelectedIndex() const;

    // Sorts the rows with a comparison that answers below zero when a comes before b. Selection and row
    // data move with their rows.
    using CompareFunction = std::function<int(const ListRow& a, const ListRow& b)>;
    void SortItems(const CompareFunction& compare);
    // The same for a sort by a column: its header then shows the sort arrow of the direction.
    void SortItems(const CompareFunction& compare, int column, bool descending);

    // The sort arrow of a column's header. Only one column shows one; a row added afterwards, or
    // emptying the list, takes it away (the rows are no longer known to be in order).
    enum class SortArrow { None, Up, Down };
    void SetSortArrow(int column, SortArrow arrow);
    SortArrow GetSortArrow(int column) const;
    // The row with the focus mark, or -1; setting it leaves the selection as it is and scrolls the row
    // into view.
    int FocusedIndex() const;
    void SetFocusedIndex(int row);

    // Label tips: with the mouse on a cell too narrow for its text, the whole text shows in a tip over
    // the cell. The text of the tip on show, or empty.
    std::wstring ShownTip() const;

    Style ViewStyle() const;
    void SetViewStyle(Style style);

    // Holds the list's painting for at most ms (kPaintLaterMs unless told), so that a burst of rows added one
    // by one is painted once: with painting on, each insert costs the list a synchronous redraw (some
    // milliseconds a row under Wine, a hundred times the insert itself). The hold ends by itself on a timer
    // of the list, in whatever message loop runs next.
    void HoldRedraw(UINT ms = kPaintLaterMs);
    bool RedrawHeld() const { return redrawHeld_; }

    // Events: a row's selection state changed (row, new state); a column header was clicked; a double click.
    std::function<void(int row, bool selected)> OnSelectChange;
    std::function<void(int column)> OnColumnClick;
    std::function<void()> OnDblClick;

    // Do what the user's click on a column header and double click do.
    void ClickColumn(int column);
    void DoubleClick();

protected:
    bool Notify(const NMHDR& header, LRESULT& result) override;
    // NM_CUSTOMDRAW: the font of each cell.
    LRESULT CustomDraw(tagNMLVCUSTOMDRAW& draw);
    void ApplyDpi(int oldDpi, int newDpi) override;
    // A list entered by the keyboard shows which row the arrow keys start from.
    void FocusReceived() override;
    void AfterMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    HWND Header() const;
    void ClearSortArrows();
    void PaintLater() override;
    void ShowTip(int row, int column);
    void HideTip();
    int columns_ = 0;
    HWND tip_ = nullptr;
    std::wstring tipText_;
    int tipRow_ = -1;
    int tipColumn_ = -1;
    bool trackingLeave_ = false;
    bool redrawHeld_ = false;
    // A header shows a sort arrow: only then has a row added or the emptying of the list one to take away
    // (a list filled by thousands of rows would ask its header for every column of every row).
    bool sortArrowShown_ = false;
};

} // namespace ui
