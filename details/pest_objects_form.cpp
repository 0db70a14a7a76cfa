/*
 * A resizable dialog showing a pest's name, category and description, or a clickable web address
 * taken from the description, above a sortable two-column list of its objects. The constructor
 * builds the controls from a Layout and wires their events, and FormCreate then sets their
 * captions from the resource texts. Arrange places everything from the current client size: the
 * description label grows to fit its wrapped text, and the list takes the height that is left.
 * FitDescription enlarges the window to at least SmallestClient and moves it back up onto the work
 * area. WM_SIZE reruns Arrange, and WM_GETMINMAXINFO stops the user dragging the window below that
 * smallest size.
 */
#include "details/pest_objects_form.h"

#include "base/win/text.h"
#include "app/browser.h"
#include "app/texts.h"

#include <algorithm>

using ui::Bounds;

namespace {
constexpr int kClientWidth = 514;
// The description's top-left corner, on the same row as its caption label at y = 56.
constexpr int kDescriptionLeft = 105, kDescriptionTop = 56;
} // namespace

TfrmPestObjects::TfrmPestObjects(const Layout& layout)
    : Form(ui::FormOptions{.border = ui::BorderStyle::SizeableDialog,
                           .clientWidth = kClientWidth,
                           .clientHeight = layout.clientHeight}),
      layout_(layout) {
    ui::FontSpec arial;
    arial.face = L"Arial";
    _lblName = Add<ui::Label>(*this, L"_Name:", Bounds{.x = 12, .y = 12, .width = 90, .height = 17});
    lblName = Add<ui::Label>(*this, layout.valueText, Bounds{.x = 105, .y = 12, .width = 397, .height = 17},
                             ui::lfNoPrefix);
    _lblCategory = Add<ui::Label>(*this, L"_Category:", Bounds{.x = 12, .y = 34, .width = 90, .height = 17});
    lblCategory = Add<ui::Label>(*this, layout.valueText,
                                 Bounds{.x = 105, .y = 34, .width = 397, .height = 17}, ui::lfNoPrefix);
    if (layout.arialValues) {
        lblName->SetFont(arial);
        lblCategory->SetFont(arial);
    }
    lblDescription =
        Add<ui::Label>(*this, L"_Description:", Bounds{.x = 12, .y = 56, .width = 90, .height = 17});
    // The description and its link share one place; only one of them is visible.
    const Bounds description{kDescriptionLeft, kDescriptionTop, layout.descriptionWidth,
                             layout.descriptionHeight};
    // Both labels get the same bounds; the link starts hidden, so the plain text shows until
    // ShowDescription finds an address.
    lblDescText = Add<ui::Label>(*this, layout.descText, description, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink = Add<ui::Label>(*this, layout.linkText, description, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink->SetLinkStyle();
    lblDescLink->Hide();
    // These controls start with empty bounds; Arrange gives them their real places.
    lvObjects = Add<ui::ListView>(*this, Bounds{}, ui::ListView::Options{.multiSelect = false});
    lvObjects->AddColumn(L"_Type", 93);
    lvObjects->AddColumn(L"_Location", 374);
    lblObjects = Add<ui::Label>(*this, L"_Objects:", Bounds{});
    lblCount = Add<ui::Label>(*this, layout.countText, Bounds{}, ui::lfRightAlign | ui::lfNoPrefix);
    btnClose = Add<ui::Button>(*this, L"_Close", Bounds{});
    btnClose->SetDefault(true);
    btnClose->SetCancel(true);

    lvObjects->OnColumnClick = [this](int column) { lvObjectsColumnClick(column); };
    lblDescLink->OnClick = [this] { lblDescLinkClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
    // Arrange and HandleMessage do nothing until this is set, because they use every control
    // created above.
    built_ = true;
    Arrange();
    CenterOnScreen();
}

void TfrmPestObjects::FormCreate() {
    ResFile res;
    // Each resource caption gets ": " appended; the Close button and column captions do not.
    _lblName->SetText(res.Text("Name") + L": ");
    _lblCategory->SetText(res.Text("Category") + L": ");
    lblDescription->SetText(res.Text("Description") + L": ");
    lblObjects->SetText(res.Text("Objects") + L": ");
    btnClose->SetText(res.Text("Close"));
    lvObjects->SetColumnCaption(0, res.Text("Type"));
    lvObjects->SetColumnCaption(1, res.Text("Location"));
}

void TfrmPestObjects::OnShow() {
    // Each showing starts again from the layout's size, and FitDescription then grows the window
    // for the current text.
    SetClientSize(kClientWidth, layout_.clientHeight);
    FitDescription();
}

void TfrmPestObjects::ShowDescription(const std::wstring& description) {
    lblDescText->SetText(description);
    // The address as the language's text functions see it: in the system's code page.
    const std::wstring link = base::win::FromAnsi(ExtractWebAddress(base::win::ToAnsi(description)));
    lblDescLink->SetText(link);
    // Exactly one of the two labels is visible: an empty address shows the plain text.
    lblDescLink->SetVisible(!link.empty());
    lblDescText->SetVisible(link.empty());
    FitDescription();
}

void TfrmPestObjects::ShowPlainDescription(const std::wstring& text) {
    lblDescText->SetText(text);
    lblDescLink->SetText(L"");
    lblDescLink->Hide();
    lblDescText->Show();
    FitDescription();
}

int TfrmPestObjects::DescriptionHeight() {
    const ui::Label* shown = lblDescLink->Visible() ? lblDescLink : lblDescText;
    // The lines the text needs at this DPI and width (and the link's focus mark), in layout units,
    // rounded up.
    const int dpi = Dpi();
    // The extra 2 pixels leave room for the link's focus mark.
    const int pixels = shown->TextExtent().cy + 2;
    // Pixels are converted to layout units at 96 DPI, rounded up; for example, 50 pixels at 144
    // DPI gives (4800 + 143) / 144 = 34. The result is never below the layout's description
    // height.
    int height = std::max(layout_.descriptionHeight, (pixels * 96 + dpi - 1) / dpi);
    // No taller than the screen's work area holds.
    RECT work{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        // The frame is the window height minus the client height scaled to pixels.
        const int frame = WindowSize().cy - Scale(ClientSize().cy);
        const int tallest = (work.bottom - work.top - frame) * 96 / dpi;
        // The description may grow only by the client height the work area has beyond the layout.
        // For example, with descriptionHeight 40, clientHeight 300 and tallest 600, the cap is
        // 340.
        height = std::min(height, std::max(layout_.descriptionHeight,
                                           layout_.descriptionHeight + tallest - layout_.clientHeight));
    }
    return height;
}

SIZE TfrmPestObjects::SmallestClient() {
    // The width stays at the layout width; the height grows by whatever the description gained.
    return SIZE{kClientWidth, layout_.clientHeight + DescriptionHeight() - layout_.descriptionHeight};
}

void TfrmPestObjects::FitDescription() {
    // The description's width follows the window: measured in place at the present width.
    Arrange();
    const SIZE smallest = SmallestClient(), client = ClientSize();
    // The window only grows here; a client that is already larger in both directions is kept as it
    // is.
    if (client.cy < smallest.cy || client.cx < smallest.cx) {
        SetClientSize(std::max(client.cx, smallest.cx), std::max(client.cy, smallest.cy));
        Arrange();
    }
    // A window grown past the bottom of the screen moves up.
    RECT work{}, window{};
    // The window moves up by as much as it overflows the work area, but never above the work
    // area's top.
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) && GetWindowRect(Handle(), &window) &&
        window.bottom > work.bottom)
        SetWindowPos(Handle(), nullptr, window.left,
                     std::max(work.top, window.top - (window.bottom - work.bottom)), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmPestObjects::Arrange() {
    // arranging_ stops a nested call while the controls are being moved.
    if (arranging_ || !built_) return;
    arranging_ = true;
    const SIZE client = ClientSize();
    const int width = std::max<int>(client.cx, kClientWidth);
    // The description widens by as much as the window passes the layout width; for example, a
    // client 100 wider gives descriptionWidth + 100.
    const int descriptionWidth = layout_.descriptionWidth + width - kClientWidth;
    lblName->SetBounds(Bounds{.x = 105, .y = 12, .width = width - 117, .height = 17});
    lblCategory->SetBounds(Bounds{.x = 105, .y = 34, .width = width - 117, .height = 17});
    // The labels first take the layout height at the new width, so DescriptionHeight measures the
    // text wrapped at that width.
    lblDescText->SetBounds(
        Bounds{kDescriptionLeft, kDescriptionTop, descriptionWidth, layout_.descriptionHeight});
    lblDescLink->SetBounds(
        Bounds{kDescriptionLeft, kDescriptionTop, descriptionWidth, layout_.descriptionHeight});
    const int descriptionHeight = DescriptionHeight();
    const Bounds description{kDescriptionLeft, kDescriptionTop, descriptionWidth, descriptionHeight};
    lblDescText->SetBounds(description);
    lblDescLink->SetBounds(description); // and fits itself to its text there
    // The list moves down by the description's extra height.
    const int listTop = layout_.listTop + descriptionHeight - layout_.descriptionHeight;
    // Below the list: the count and Close, as in the layout.
    const int below = layout_.clientHeight - layout_.listTop - layout_.listHeight;
    // The list fills the client down to the layout's bottom margin, and is never shorter than the
    // layout's list.
    const int listHeight = std::max(layout_.listHeight, static_cast<int>(client.cy) - listTop - below);
    const int listWidth = width - 24;
    lvObjects->SetBounds(Bounds{.x = 12, .y = listTop, .width = listWidth, .height = listHeight});
    // The Location column takes what the list gains or loses, at whatever width the user gave it.
    if (listWidth_ != 0 && listWidth != listWidth_)
        lvObjects->SetColumnWidth(1, std::max(60, lvObjects->ColumnWidth(1) + listWidth - listWidth_));
    listWidth_ = listWidth;
    const int bottom = listTop + listHeight + 12;
    lblObjects->SetBounds(Bounds{.x = 12, .y = bottom, .width = 80, .height = 17});
    lblCount->SetBounds(Bounds{.x = 95, .y = bottom, .width = 60, .height = 17});
    // The Close button's right edge sits 12 units from the client's right edge: width - 102 + 90.
    btnClose->SetBounds(Bounds{.x = width - 102, .y = bottom - 3, .width = 90, .height = 27});
    InvalidateRect(Handle(), nullptr, TRUE);
    arranging_ = false;
}

bool TfrmPestObjects::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (!built_) return false;
    switch (msg) {
    case WM_SIZE:
        // A minimized window is skipped, since its client size is not the one to lay out for.
        if (wParam != SIZE_MINIMIZED) Arrange();
        return false;
    case WM_GETMINMAXINFO: {
        // Never smaller than the layout with its description.
        const SIZE smallest = SmallestClient(), client = ClientSize(), window = WindowSize();
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // The smallest client size is scaled to pixels, and the frame is added back as the window
        // size minus the scaled client size.
        info->ptMinTrackSize.x = window.cx - Scale(client.cx) + Scale(smallest.cx);
        info->ptMinTrackSize.y = window.cy - Scale(client.cy) + Scale(smallest.cy);
        result = 0;
        return true;
    }
    default:
        return false;
    }
}

void TfrmPestObjects::lvObjectsColumnClick(int column) {
    // FSort records the clicked column, and the rows are then re-sorted with lvObjectsCompare.
    FSort.Click(column);
    FSort.Sort(*lvObjects,
               [this](const ui::ListRow& a, const ui::ListRow& b) { return lvObjectsCompare(a, b); });
}

// The type ignores the case of A-Z, the location does not. Never "equal": equal texts answer +1.
int TfrmPestObjects::lvObjectsCompare(const ui::ListRow& a, const ui::ListRow& b) {
    // Only the Type column is lowered with AsciiLower before comparing.
    if (FSort.Column() == 0)
        return FSort.Directed(
            ui::CompareNeverEqual(base::win::AsciiLower(a.Text(0)), base::win::AsciiLower(b.Text(0))));
    return FSort.Directed(ui::CompareNeverEqual(a.Text(1), b.Text(1)));
}

void TfrmPestObjects::lblDescLinkClick() {
    // The link label holds only the address taken from the description, and that address is
    // opened.
    OpenBrowser(lblDescLink->Text());
}

void TfrmPestObjects::btnCloseClick() {
    Close();
}
