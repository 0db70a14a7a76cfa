/*
 * Shows the engine's allow list in a dialog and lets the user take pests off it. FormCreate puts
 * resource texts on the controls. Each FormShow rebuilds the rows from the excluder, one per pest
 * id, with the id kept as the row's item data. De-list removes the selected rows from the engine
 * and then from the list. A column click re-sorts the rows through FSort and lvObjectsCompare.
 */
#include "lists/uAllow.h"

#include "base/win/text.h"
#include "app/browser.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "ui/msgbox.h"

using ui::Bounds;

// Controls get placeholder captions here. FormCreate replaces them with resource texts, and each
// handler is a lambda that captures this.
TfrmAllow::TfrmAllow(TEngine& engine)
    : Form(ui::FormOptions{.border = ui::BorderStyle::Dialog, .clientWidth = 400, .clientHeight = 328}),
      FEngine(engine) {
    SetCaption(L"_Allow list");
    lblAllowedItems =
        Add<ui::Label>(*this, L"_Allowed Items:", Bounds{.x = 12, .y = 12, .width = 376, .height = 17});
    lblAllowedItems->SetBold(true);
    lvObjects = Add<ui::ListView>(*this, Bounds{.x = 12, .y = 35, .width = 376, .height = 220},
                                  ui::ListView::Options{.multiSelect = true});
    lvObjects->AddColumn(L"_Name", 175);
    lvObjects->AddColumn(L"_Category", 175);
    lblTotalItems = Add<ui::Label>(*this, L"_Total Items:",
                                   Bounds{.x = 170, .y = 263, .width = 150, .height = 17}, ui::lfRightAlign);
    lblItems = Add<ui::Label>(*this, L"0", Bounds{.x = 325, .y = 263, .width = 63, .height = 17},
                              ui::lfRightAlign | ui::lfNoPrefix);
    btnDelist = Add<ui::Button>(*this, L"_De-list", Bounds{.x = 12, .y = 290, .width = 130, .height = 27});
    btnHelpAllow = Add<ui::Button>(*this, L"_Help", Bounds{.x = 202, .y = 290, .width = 90, .height = 27});
    btnClose = Add<ui::Button>(*this, L"_Close", Bounds{.x = 298, .y = 290, .width = 90, .height = 27});
    // Close is both default and cancel, so Enter and Esc both close the dialog.
    btnClose->SetDefault(true);
    btnClose->SetCancel(true);

    lvObjects->OnSelectChange = [this](int row, bool selected) { lvObjectsChange(row, selected); };
    lvObjects->OnColumnClick = [this](int column) { lvObjectsColumnClick(column); };
    btnDelist->OnClick = [this] { btnDelistClick(); };
    btnHelpAllow->OnClick = [this] { btnHelpAllowClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
}

void TfrmAllow::FormCreate() {
    ResFile res;
    lblAllowedItems->SetText(res.Text("AllowedItems"));
    btnHelpAllow->SetText(res.Text("Help"));
    btnClose->SetText(res.Text("Close"));
    btnDelist->SetText(res.Text("Delist"));
    lblTotalItems->SetText(res.Text("TotalItems"));
    lvObjects->SetColumnCaption(0, res.Text("Name"));
    lvObjects->SetColumnCaption(1, res.Text("Category"));
    // Kept as a narrow string; btnHelpAllowClick widens it with FromAnsi when opening the browser.
    FHelpAddress = res.Value("Urls", "AllowHelp");
}

int TfrmAllow::PestIdValue(const std::wstring& text) {
    return IntegerOrZero(text);
}

void TfrmAllow::FormShow() {
    lvObjects->Clear();
    // The first entry of a pest makes its row; later entries of the same pest add nothing.
    TCExcluder& excluder = *FEngine.Excluder;
    // Entries whose PestID is not a number all get id 0, so only the first of them gets a row.
    for (auto entry = excluder.GetFirstItem(); entry; entry = excluder.GetNextItem()) {
        const int id = PestIdValue(kvclient::GetItemProperty(entry.Get(), L"PestID"));
        // IsListed scans every row, so building the list costs rows times entries comparisons.
        if (IsListed(id)) continue;
        lvObjects->AddRow({PestNameText(kvclient::GetItemProperty(entry.Get(), L"PestName")),
                           CategoryText(kvclient::GetItemProperty(entry.Get(), L"Cat"))},
                          id);
    }
    UpdateButtons();
    UpdateTotal();
    FocusControl(btnClose);
}

bool TfrmAllow::IsListed(int pestId) const {
    for (int row = lvObjects->Count() - 1; row >= 0; --row)
        if (static_cast<int>(lvObjects->ItemData(row)) == pestId) return true;
    return false;
}

void TfrmAllow::UpdateButtons() {
    btnDelist->SetEnabled(lvObjects->SelectedCount() > 0);
}

void TfrmAllow::UpdateTotal() {
    lblItems->SetText(std::to_wstring(lvObjects->Count()));
}

// The arguments are unused: the button state comes from the whole selection.
void TfrmAllow::lvObjectsChange(int row, bool selected) {
    UpdateButtons();
}

void TfrmAllow::btnDelistClick() {
    if (!CheckRequiredFiles()) return;
    // Every window is captioned with the application name.
    if (ui::ShowMessageBox(Handle(), ReadResString("AreYouSure"), Caption(), MB_ICONWARNING | MB_YESNO) !=
        IDYES)
        return;
    // One excluded-item object carries each removal; its three properties are overwritten for
    // every row before RemoveItem.
    TCExcludedItem& item = *FEngine.ExcludedItem;
    // The window's rows match the engine's list as far as it got, even when the engine fails midway.
    struct Finish {
        TfrmAllow& form;
        // The destructor also runs when an engine call throws, so the total and buttons still
        // match the rows that remain.
        ~Finish() {
            form.UpdateTotal();
            form.UpdateButtons();
        }
    } finish{*this};
    // Walking backwards keeps unvisited indices valid. With rows 1 and 3 selected, row 3 is
    // deleted first and row 1 is still row 1; walking forward, deleting 1 would shift 3 to 2.
    for (int row = lvObjects->Count() - 1; row >= 0; --row) {
        if (!lvObjects->IsSelected(row)) continue;
        item.SetProperty(L"PestID", std::to_wstring(static_cast<int>(lvObjects->ItemData(row))));
        item.SetProperty(L"PestName", lvObjects->ItemText(row, 0));
        item.SetProperty(L"Cat", lvObjects->ItemText(row, 1));
        // The engine entry goes before the row, so a throwing RemoveItem leaves that row on show.
        FEngine.Excluder->RemoveItem(item.GetDefaultInterface().Get());
        lvObjects->DeleteItem(row);
    }
}

void TfrmAllow::lvObjectsColumnClick(int column) {
    // FSort records the clicked column, then the rows are re-sorted with lvObjectsCompare.
    FSort.Click(column);
    FSort.Sort(*lvObjects,
               [this](const ui::ListRow& a, const ui::ListRow& b) { return lvObjectsCompare(a, b); });
}

// The name ignores the case of A-Z, the category does not. Never "equal": equal keys answer +1.
int TfrmAllow::lvObjectsCompare(const ui::ListRow& a, const ui::ListRow& b) {
    // Column 0 compares lowered names, so "abc" against "ABD" compares "abc" with "abd" and comes
    // first in the ascending direction.
    if (FSort.Column() == 0)
        return FSort.Directed(
            ui::CompareNeverEqual(base::win::AsciiLower(a.Text(0)), base::win::AsciiLower(b.Text(0))));
    return FSort.Directed(ui::CompareNeverEqual(a.Text(1), b.Text(1)));
}

void TfrmAllow::btnHelpAllowClick() {
    OpenBrowser(FromAnsi(FHelpAddress));
}

void TfrmAllow::btnCloseClick() {
    // A non-modal dialog is only hidden, so the same form is shown again next time.
    if (IsModal())
        SetModalResult(ui::mrOk);
    else
        Hide();
}
