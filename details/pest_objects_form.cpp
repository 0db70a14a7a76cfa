#include "details/pest_objects_form.h"

#include "base/win/text.h"
#include "app/browser.h"
#include "app/texts.h"

#include <algorithm>

using ui::Bounds;

std::wstring DescriptionLink(const std::wstring& description) {
    const size_t start = description.find(L"http://");
    if (start == std::wstring::npos) return L"";
    return description.substr(start, 999);
}

namespace {
constexpr int kClientWidth = 514;
constexpr int kDescriptionLeft = 105, kDescriptionTop = 56;
} // namespace

TfrmPestObjects::TfrmPestObjects(const Layout& layout)
    : Form(ui::FormOptions{.border = ui::BorderStyle::Dialog,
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
    lblDescText = Add<ui::Label>(*this, layout.descText, description, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink = Add<ui::Label>(*this, layout.linkText, description, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink->SetLinkStyle();
    lblDescLink->Hide();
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
    Arrange(layout.descriptionHeight);
    CenterOnScreen();
}

void TfrmPestObjects::FormCreate() {
    ResFile res;
    _lblName->SetText(res.Text("Name") + L": ");
    _lblCategory->SetText(res.Text("Category") + L": ");
    lblDescription->SetText(res.Text("Description") + L": ");
    lblObjects->SetText(res.Text("Objects") + L": ");
    btnClose->SetText(res.Text("Close"));
    lvObjects->SetColumnCaption(0, res.Text("Type"));
    lvObjects->SetColumnCaption(1, res.Text("Location"));
}

void TfrmPestObjects::ShowDescription(const std::wstring& description) {
    lblDescText->SetText(description);
    const std::wstring link = DescriptionLink(description);
    lblDescLink->SetText(link);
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

void TfrmPestObjects::FitDescription() {
    const ui::Label* shown = lblDescLink->Visible() ? lblDescLink : lblDescText;
    // The lines the text needs at this DPI (and the link's focus mark), in layout units, rounded up.
    const int dpi = Dpi();
    const int pixels = shown->TextExtent().cy + 2;
    int height = std::max(layout_.descriptionHeight, (pixels * 96 + dpi - 1) / dpi);
    // No taller than the screen's work area holds.
    RECT work{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        const int frame = WindowSize().cy - Scale(ClientSize().cy);
        const int tallest = (work.bottom - work.top - frame) * 96 / dpi;
        height = std::min(height, std::max(layout_.descriptionHeight,
                                           layout_.descriptionHeight + tallest - layout_.clientHeight));
    }
    Arrange(height);
}

void TfrmPestObjects::Arrange(int descriptionHeight) {
    const int extra = descriptionHeight - layout_.descriptionHeight;
    const Bounds description{kDescriptionLeft, kDescriptionTop, layout_.descriptionWidth, descriptionHeight};
    lblDescText->SetBounds(description);
    lblDescLink->SetBounds(description); // and fits itself to its text there
    const int listTop = layout_.listTop + extra;
    lvObjects->SetBounds(Bounds{.x = 12, .y = listTop, .width = 490, .height = layout_.listHeight});
    const int bottom = listTop + layout_.listHeight + 12;
    lblObjects->SetBounds(Bounds{.x = 12, .y = bottom, .width = 80, .height = 17});
    lblCount->SetBounds(Bounds{.x = 95, .y = bottom, .width = 60, .height = 17});
    btnClose->SetBounds(Bounds{.x = 412, .y = bottom - 3, .width = 90, .height = 27});
    SetClientSize(kClientWidth, layout_.clientHeight + extra);
    // A window grown past the bottom of the screen moves up.
    RECT work{}, window{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) && GetWindowRect(Handle(), &window) &&
        window.bottom > work.bottom)
        SetWindowPos(Handle(), nullptr, window.left,
                     std::max(work.top, window.top - (window.bottom - work.bottom)), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmPestObjects::lvObjectsColumnClick(int column) {
    FSort.Click(column);
    FSort.Sort(*lvObjects,
               [this](const ui::ListRow& a, const ui::ListRow& b) { return lvObjectsCompare(a, b); });
}

// The type ignores the case of A-Z, the location does not. Never "equal": equal texts answer +1.
int TfrmPestObjects::lvObjectsCompare(const ui::ListRow& a, const ui::ListRow& b) {
    if (FSort.Column() == 0)
        return FSort.Directed(
            ui::CompareNeverEqual(base::win::AsciiLower(a.Text(0)), base::win::AsciiLower(b.Text(0))));
    return FSort.Directed(ui::CompareNeverEqual(a.Text(1), b.Text(1)));
}

void TfrmPestObjects::lblDescLinkClick() {
    OpenBrowser(lblDescLink->Text());
}

void TfrmPestObjects::btnCloseClick() {
    Close();
}
