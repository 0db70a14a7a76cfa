/*
 * Exercises ui::ListView through a small form holding one list of two columns: rows with per-row
 * data, sorting that carries data, selection and sort arrows with the rows, selection and click
 * events, keyboard focus, DPI scaling of column widths, tips for clipped cells, held redraw and
 * per-cell font fallback. Each test builds its own ListForm. Several tests drive the control with
 * raw Win32 messages, so the wrapper's answers can be checked against what the native control
 * holds. Tests that depend on focus, mouse or paint messages show the form first.
 */
#include "ui/listview.h"
#include "ui_fixture.h"

#include "base/win/unique.h"
#include "ui/font_fallback.h"

#include <commctrl.h>

#include <stdexcept>

namespace {

// A form with one panel filling it and a list on that panel, with columns of 144 and 88 layout
// units; multi decides whether more than one row can be selected at once.
class ListForm : public ui::Form {
public:
    explicit ListForm(bool multi) : Form(ui::FormOptions{}) {
        page = Add<ui::Panel>(*this, ui::Bounds{.x = 0, .y = 0, .width = 300, .height = 200});
        list = Add<ui::ListView>(*page, ui::Bounds{.x = 0, .y = 0, .width = 300, .height = 200},
                                 ui::ListView::Options{.multiSelect = multi});
        list->AddColumn(L"Name", 144);
        list->AddColumn(L"Objects", 88);
    }
    ui::Panel* page;
    ui::ListView* list;
};

using ListViewTest = UiTest;

// Collects one column's text from every row, top to bottom, so a test can compare a whole order in
// one expectation.
std::vector<std::wstring> Column(const ui::ListView& list, int column) {
    std::vector<std::wstring> texts;
    for (int row = 0; row < list.Count(); ++row)
        texts.push_back(list.ItemText(row, column));
    return texts;
}

// A 600-character name checks that long text comes back whole. Deleting row 0 shows that the data
// moves up with its row: 22 ends at index 0.
TEST_F(ListViewTest, RowsCarryTextsAndData) {
    ListForm form(true);
    EXPECT_EQ(form.list->ColumnCount(), 2);
    EXPECT_EQ(form.list->ColumnWidth(0), 144);
    EXPECT_EQ(form.list->ColumnWidth(1), 88);
    form.list->SetColumnCaption(1, L"Count");
    EXPECT_EQ(form.list->ColumnCaption(1), L"Count");

    std::wstring longName(600, L'x');
    form.list->AddRow({L"alpha", L"3"}, 11);
    form.list->AddRow({longName, L""}, 22);
    EXPECT_EQ(form.list->Count(), 2);
    EXPECT_EQ(form.list->ItemText(0, 1), L"3");
    EXPECT_EQ(form.list->ItemText(1, 0), longName);
    EXPECT_EQ(form.list->ItemData(1), 22);
    form.list->DeleteItem(0);
    EXPECT_EQ(form.list->ItemData(0), 22);
    form.list->Clear();
    EXPECT_EQ(form.list->Count(), 0);
}

// Starts with b(2), c(3), a(1) and row 1 ("c") selected. Sorting by the first column gives a, b,
// c, so the data reads 1, 2, 3 and the selection follows "c" to index 2.
TEST_F(ListViewTest, SortingMovesDataAndSelectionWithTheirRows) {
    ListForm form(true);
    form.list->AddRow({L"b", L"9"}, 2);
    form.list->AddRow({L"c", L"10"}, 3);
    form.list->AddRow({L"a", L"1"}, 1);
    form.list->SetSelected(1, true); // "c"
    // A comparison that never answers "equal", as the lists of the application compare.
    form.list->SortItems(
        [](const ui::ListRow& a, const ui::ListRow& b) { return a.Text(0) < b.Text(0) ? -1 : 1; });
    EXPECT_EQ(Column(*form.list, 0), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_EQ(form.list->ItemData(0), 1);
    EXPECT_EQ(form.list->ItemData(2), 3);
    EXPECT_EQ(form.list->SelectedIndex(), 2);

    // By the second column as text: "10" before "9".
    form.list->SortItems(
        [](const ui::ListRow& a, const ui::ListRow& b) { return a.Text(1) < b.Text(1) ? -1 : 1; });
    // Compared as text, "10" < "9", so the order is 1, 10, 9 and the row of "c" (data 3) sits at
    // index 1.
    EXPECT_EQ(Column(*form.list, 1), (std::vector<std::wstring>{L"1", L"10", L"9"}));
    EXPECT_EQ(form.list->ItemData(1), 3);
}

// The comparison throws on its first call. The exception must reach the caller, and both rows must
// survive in some order, each still holding the data that was added with its text.
TEST_F(ListViewTest, AFailingComparisonLeavesTheRowsIntactAndReportsTheError) {
    ListForm form(false);
    form.list->AddRow({L"b"}, 2);
    form.list->AddRow({L"a"}, 1);
    EXPECT_THROW(form.list->SortItems([](const ui::ListRow&, const ui::ListRow&) -> int {
        throw std::runtime_error("compare failed");
    }),
                 std::runtime_error);
    ASSERT_EQ(form.list->Count(), 2);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(form.list->ItemData(row), form.list->ItemText(row, 0) == L"a" ? 1 : 2);
}

// The handlers record every call, and the expected vectors fix both order and arguments, so a
// missing or doubled event fails. SelectedIndex answers 0 while rows 0 and 1 are both selected.
TEST_F(ListViewTest, SelectionChangesColumnClicksAndDoubleClicksRaiseEvents) {
    ListForm form(true);
    form.list->AddRow({L"a"}, 1);
    form.list->AddRow({L"b"}, 2);
    std::vector<std::pair<int, bool>> changes;
    std::vector<int> columns;
    int doubleClicks = 0;
    form.list->OnSelectChange = [&](int row, bool selected) { changes.emplace_back(row, selected); };
    form.list->OnColumnClick = [&](int column) { columns.push_back(column); };
    form.list->OnDblClick = [&] { ++doubleClicks; };

    form.list->SetSelected(0, true);
    form.list->SetSelected(1, true);
    EXPECT_EQ(form.list->SelectedCount(), 2);
    EXPECT_EQ(form.list->SelectedIndex(), 0);
    form.list->SetSelected(0, false);
    EXPECT_EQ(changes, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {0, false}}));

    form.list->ClickColumn(1);
    form.list->ClickColumn(0);
    form.list->DoubleClick();
    EXPECT_EQ(columns, (std::vector<int>{1, 0}));
    EXPECT_EQ(doubleClicks, 1);
}

// In single selection, selecting row 1 drops row 0, so the count stays 1 and the index moves to 1.
TEST_F(ListViewTest, SingleSelectionKeepsOneRow) {
    ListForm form(false);
    form.list->AddRow({L"a"}, 1);
    form.list->AddRow({L"b"}, 2);
    form.list->SetSelected(0, true);
    form.list->SetSelected(1, true);
    EXPECT_EQ(form.list->SelectedCount(), 1);
    EXPECT_EQ(form.list->SelectedIndex(), 1);
}

// Switching to the plain list and back must not lose the report columns.
TEST_F(ListViewTest, ViewStyleSwitchesBetweenReportAndSimpleList) {
    ListForm form(false);
    EXPECT_EQ(form.list->ViewStyle(), ui::ListView::Style::Report);
    form.list->SetViewStyle(ui::ListView::Style::List);
    EXPECT_EQ(form.list->ViewStyle(), ui::ListView::Style::List);
    form.list->SetViewStyle(ui::ListView::Style::Report);
    EXPECT_EQ(form.list->ViewStyle(), ui::ListView::Style::Report);
    EXPECT_EQ(form.list->ColumnCount(), 2);
}

// The button takes focus first so that SetFocus on the list is a real focus change. On an empty
// list nothing gets the focus mark (-1). With rows, the mark lands on row 0 and nothing becomes
// selected. With row 2 selected, the mark lands there and the selection count stays one.
TEST_F(ListViewTest, AListEnteredByTheKeyboardMarksARowWithoutSelectingIt) {
    ListForm form(true);
    ui::Button* button =
        form.Add<ui::Button>(*form.page, L"Button", ui::Bounds{.x = 0, .y = 0, .width = 10, .height = 10});
    form.Show();
    button->SetFocus();
    form.list->SetFocus(); // empty: nothing to mark
    EXPECT_EQ(form.list->FocusedIndex(), -1);

    for (const wchar_t* name : {L"a", L"b", L"c"})
        form.list->AddRow({name}, 0);
    button->SetFocus();
    form.list->SetFocus();
    EXPECT_EQ(form.list->FocusedIndex(), 0);
    EXPECT_EQ(form.list->SelectedCount(), 0);

    // A selected row is where the keyboard goes on from.
    form.list->Clear();
    for (const wchar_t* name : {L"a", L"b", L"c"})
        form.list->AddRow({name}, 0);
    form.list->SetSelected(2, true);
    button->SetFocus();
    form.list->SetFocus();
    EXPECT_EQ(form.list->FocusedIndex(), 2);
    EXPECT_EQ(form.list->SelectedCount(), 1);
}

// The arrow goes on the column passed to SortItems, pointing Down for true and Up for false, and
// is cleared from every other column. The comparator's direction plays no part: byName orders
// descending in both calls. Adding a row or clearing the list drops all arrows.
TEST_F(ListViewTest, TheSortedColumnShowsTheArrowOfItsDirectionUntilTheOrderIsUnknown) {
    using Arrow = ui::ListView::SortArrow;
    ListForm form(false);
    form.list->AddRow({L"b", L"1"}, 0);
    form.list->AddRow({L"a", L"2"}, 0);
    auto byName = [](const ui::ListRow& a, const ui::ListRow& b) { return a.Text(0) < b.Text(0) ? 1 : -1; };
    auto arrows = [&] { return std::vector<Arrow>{form.list->GetSortArrow(0), form.list->GetSortArrow(1)}; };
    EXPECT_EQ(arrows(), (std::vector<Arrow>{Arrow::None, Arrow::None}));
    form.list->SortItems(byName, 1, true);
    EXPECT_EQ(arrows(), (std::vector<Arrow>{Arrow::None, Arrow::Down}));
    form.list->SortItems(byName, 0, false);
    EXPECT_EQ(arrows(), (std::vector<Arrow>{Arrow::Up, Arrow::None}));
    EXPECT_EQ(form.list->ColumnCaption(0), L"Name") << "the caption stays";
    form.list->AddRow({L"c", L"3"}, 0); // appended: the order is no longer known
    EXPECT_EQ(arrows(), (std::vector<Arrow>{Arrow::None, Arrow::None}));
    form.list->SortItems(byName, 1, false);
    form.list->Clear();
    EXPECT_EQ(arrows(), (std::vector<Arrow>{Arrow::None, Arrow::None}));
}

// Moving from 96 to 144 DPI scales the native widths by 144/96 = 1.5. Column 0 goes from 144 to
// 216. The column dragged to 100 becomes 150, not 88 * 1.5 = 132, so the drag is kept. ColumnWidth
// still reports the unscaled value.
TEST_F(ListViewTest, ColumnWidthsFollowTheDpiAndKeepWhatTheUserDragged) {
    ListForm form(false);
    ListView_SetColumnWidth(form.list->Handle(), 1, 100); // dragged at 96 DPI
    RECT suggested{0, 0, 500, 400};
    // WM_DPICHANGED carries the new DPI in both words of wParam and the suggested window rectangle
    // in lParam.
    SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(ListView_GetColumnWidth(form.list->Handle(), 0), 216);
    EXPECT_EQ(ListView_GetColumnWidth(form.list->Handle(), 1), 150);
    EXPECT_EQ(form.list->ColumnWidth(0), 144) << "in the layout's units";
}

TEST_F(ListViewTest, ACellTooNarrowForItsTextShowsTheWholeTextInATipWhileTheMouseIsOnIt) {
    ListForm form(false); // columns of 144 and 88
    const std::wstring longName = L"Run value under a rather long name";
    const std::wstring longKind = L"RegValue of the current user";
    form.list->AddRow({longName, L"2"}, 0);
    form.list->AddRow({L"short", longKind}, 0);
    form.Show();
    // Too wide for its column of 144, narrow enough for the list's width.
    const int nameWidth = ListView_GetStringWidth(form.list->Handle(), longName.c_str());
    ASSERT_GT(nameWidth, 144);
    ASSERT_LT(nameWidth, 260);
    // On input, LVM_GETSUBITEMRECT takes the column in top and the kind of rectangle in left. The
    // mouse move is posted 10 pixels inside the cell's left edge at mid-height, and messages are
    // run so the list reacts before the shown tip is read.
    auto hover = [&](int row, int column) {
        RECT cell{};
        cell.top = column;
        cell.left = LVIR_BOUNDS;
        SendMessageW(form.list->Handle(), LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&cell));
        PostMessageW(form.list->Handle(), WM_MOUSEMOVE, 0,
                     MAKELPARAM(cell.left + 10, (cell.top + cell.bottom) / 2));
        ui::Application::Instance().ProcessMessages();
        return form.list->ShownTip();
    };
    struct Case {
        int row, column;
        std::wstring tip;
    };
    // Only a cell whose text is wider than its column gets a tip, and the tip holds the whole
    // text; cells that fit give an empty tip.
    const Case cases[] = {
        {0, 0, longName}, // the first column's label
        {0, 1, L""},      // fits
        {1, 1, longKind}, // a later column
        {1, 0, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hover(c.row, c.column), c.tip) << c.row << "," << c.column;
    // A tip is brought up first so that WM_MOUSELEAVE has one to hide.
    hover(0, 0);
    PostMessageW(form.list->Handle(), WM_MOUSELEAVE, 0, 0);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(form.list->ShownTip(), L"") << "the tip goes with the mouse";
    // At 280 the first column is wider than the name, which is under 260 (checked above), so no
    // tip is due.
    ListView_SetColumnWidth(form.list->Handle(), 0, 280);
    EXPECT_EQ(hover(0, 0), L"") << "a widened column shows it all";
}

} // namespace

namespace {

// Counts its paints.
class PaintCountingLabel : public ui::Label {
public:
    // A fixed-size label that starts with the text "0"; the burst test changes its text and counts
    // the paints that follow.
    explicit PaintCountingLabel(ui::Container& parent)
        : Label(parent, 0, L"0", ui::Bounds{.x = 0, .y = 0, .width = 100, .height = 20}) {}
    int paints = 0;

protected:
    // Runs after each message the label handles, so counting WM_PAINT here shows how many times it
    // was really painted.
    void AfterMessage(UINT msg, WPARAM, LPARAM) override {
        if (msg == WM_PAINT) ++paints;
    }
};

// Lets messages run until `done` holds or two seconds pass.
template <class F> bool PumpUntil(F&& done) {
    const ULONGLONG deadline = GetTickCount64() + 2000;
    // MsgWaitForMultipleObjects with no handles sleeps up to 10 ms or until input arrives, so the
    // loop neither spins nor misses posted work.
    while (!done() && GetTickCount64() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        ui::Application::Instance().ProcessMessages();
    }
    // One last check after the loop lets a condition met right at the deadline count.
    return done();
}

} // namespace

// Fifty rows and fifty label texts change under one redraw hold, with messages run after each
// change. The reads right after must see all of them, while the paints must come later and only a
// few times.
TEST_F(ListViewTest, ABurstOfChangesIsReadAtOnceAndPaintedWhenTheHoldEnds) {
    ListForm form(false);
    auto counter = std::make_unique<PaintCountingLabel>(*form.page);
    form.Show();
    ui::Application::Instance().ProcessMessages();
    const int paintsBefore = counter->paints;

    const ULONGLONG burstStart = GetTickCount64();
    form.list->HoldRedraw();
    ASSERT_TRUE(form.list->RedrawHeld());
    for (int i = 0; i < 50; ++i) {
        form.list->AddRow({L"row " + std::to_wstring(i), L"1"}, i);
        // The new text must be readable at once (checked below), while its paint waits for the
        // hold to end.
        counter->SetTextPaintLater(std::to_wstring(i + 1));
        ui::Application::Instance().ProcessMessages();
    }
    // Whoever reads the controls sees every change at once...
    EXPECT_EQ(form.list->Count(), 50);
    EXPECT_EQ(form.list->ItemText(49, 0), L"row 49");
    EXPECT_EQ(counter->Text(), L"50");
    // ...and the hold ends by itself in the next message loop, with the changes painted then.
    const ULONGLONG burst = GetTickCount64() - burstStart;
    EXPECT_TRUE(PumpUntil([&] { return !form.list->RedrawHeld() && counter->paints > paintsBefore; }));
    EXPECT_FALSE(form.list->RedrawHeld());
    // Once for the fifty changes, not once each. A hold lasts at most kPaintLaterMs: a burst that took
    // longer (a busy machine) is painted once more for each such time it took.
    const auto holds = static_cast<int>(burst / ui::Control::kPaintLaterMs);
    EXPECT_LE(counter->paints - paintsBefore, 2 + holds) << "the burst took " << burst << " ms";
}

// A character the list's font (Tahoma) has no glyph for, a star or a Japanese name, is drawn in a font that
// has it: each cell chooses its font as it is drawn, a label as its text is set. Text the font has stays in
// the font.
TEST_F(ListViewTest, CharactersOutsideTheFontAreDrawnInAFontThatHasThem) {
    ListForm form(false);
    ui::Label* label =
        form.Add<ui::Label>(*form.page, L"", ui::Bounds{.x = 0, .y = 0, .width = 200, .height = 17});
    // The list's own font, which is the reference for deciding when a cell needs another font.
    const HFONT listFont = reinterpret_cast<HFONT>(SendMessageW(form.list->Handle(), WM_GETFONT, 0, 0));
    const std::wstring star = L"Page Helper \u2605", japanese = L"\u30D7\u30ED\u30D5\u30A1\u30A4\u30EB 1";
    // Tahoma has neither; where Tahoma is replaced by another font (as in Wine without it), that one still
    // lacks the Japanese.
    ASSERT_GT(ui::MissingGlyphs(listFont, japanese), 0);
    form.list->AddRow({L"Plain", star}, 0);
    form.list->AddRow({japanese, L"1"}, 0);

    const base::win::UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    // Each cell gets a custom-draw notification, sent to the panel (the list's parent) as the list
    // would send it. The DC is reset to the system font for each cell, so a font left over from
    // the previous cell cannot pass for a choice.
    const struct { int row, column; } cells[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& c : cells) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
        SelectObject(dc.Get(), GetStockObject(SYSTEM_FONT));
        NMLVCUSTOMDRAW draw{};
        draw.nmcd.hdr = {form.list->Handle(), static_cast<UINT_PTR>(form.list->Id()), NM_CUSTOMDRAW};
        draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
        draw.nmcd.hdc = dc.Get();
        draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(c.row);
        draw.iSubItem = c.column;
        // CDRF_NEWFONT for every cell means the handler selects a font even for plain text.
        EXPECT_EQ(SendMessageW(form.page->Handle(), WM_NOTIFY, draw.nmcd.hdr.idFrom,
                               reinterpret_cast<LPARAM>(&draw)),
                  CDRF_NEWFONT);
        // The font now in the DC must have every glyph of the cell, and it differs from the list's
        // font exactly when the list's font lacks some.
        const HFONT used = static_cast<HFONT>(GetCurrentObject(dc.Get(), OBJ_FONT));
        EXPECT_EQ(ui::MissingGlyphs(used, form.list->ItemText(c.row, c.column)), 0);
        EXPECT_EQ(used != listFont, ui::MissingGlyphs(listFont, form.list->ItemText(c.row, c.column)) > 0);
    }

    // Text the label's font cannot draw switches the label to another font; plain text afterwards
    // brings back the very font it started with.
    const HFONT labelFont = reinterpret_cast<HFONT>(SendMessageW(label->Handle(), WM_GETFONT, 0, 0));
    for (const std::wstring& text : {star, japanese}) {
        label->SetText(text);
        EXPECT_EQ(
            ui::MissingGlyphs(reinterpret_cast<HFONT>(SendMessageW(label->Handle(), WM_GETFONT, 0, 0)), text),
            0);
    }
    label->SetText(L"Plain");
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(label->Handle(), WM_GETFONT, 0, 0)), labelFont);
}
