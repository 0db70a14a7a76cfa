#include "details/pest_objects_form.h"

#include "base/win/text.h"
#include "app/browser.h"
#include "app/texts.h"

using ui::Bounds;

std::wstring DescriptionLink(const std::wstring& description) {
    const size_t start = description.find(L"http://");
    if (start == std::wstring::npos) return L"";
    return description.substr(start, 999);
}

TfrmPestObjects::TfrmPestObjects(const Layout& layout)
    : Form(ui::FormOptions{ui::BorderStyle::Dialog, 514, layout.clientHeight}) {
    ui::FontSpec arial;
    arial.face = L"Arial";
    _lblName = Add<ui::Label>(*this, L"_Name:", Bounds{12, 12, 90, 17});
    lblName = Add<ui::Label>(*this, layout.valueText, Bounds{105, 12, 397, 17}, ui::lfNoPrefix);
    _lblCategory = Add<ui::Label>(*this, L"_Category:", Bounds{12, 34, 90, 17});
    lblCategory = Add<ui::Label>(*this, layout.valueText, Bounds{105, 34, 397, 17}, ui::lfNoPrefix);
    if (layout.arialValues) {
        lblName->SetFont(arial);
        lblCategory->SetFont(arial);
    }
    lblDescription = Add<ui::Label>(*this, L"_Description:", Bounds{12, 56, 90, 17});
    // The description and its link share one place; only one of them is visible.
    const Bounds description{105, 56, layout.descriptionWidth, layout.descriptionHeight};
    lblDescText = Add<ui::Label>(*this, layout.descText, description, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink = Add<ui::Label>(*this, layout.linkText, description, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink->SetLinkStyle();
    lblDescLink->Hide();
    lvObjects = Add<ui::ListView>(*this, Bounds{12, layout.listTop, 490, layout.listHeight},
                                  ui::ListView::Options{false});
    lvObjects->AddColumn(L"_Type", 93);
    lvObjects->AddColumn(L"_Location", 374);
    const int bottom = layout.listTop + layout.listHeight + 12;
    lblObjects = Add<ui::Label>(*this, L"_Objects:", Bounds{12, bottom, 80, 17});
    lblCount = Add<ui::Label>(*this, layout.countText, Bounds{95, bottom, 60, 17},
                              ui::lfRightAlign | ui::lfNoPrefix);
    btnClose = Add<ui::Button>(*this, L"_Close", Bounds{412, bottom - 3, 90, 27});
    btnClose->SetDefault(true);
    btnClose->SetCancel(true);

    lvObjects->OnColumnClick = [this](int column) { lvObjectsColumnClick(column); };
    lblDescLink->OnClick = [this] { lblDescLinkClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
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
}

void TfrmPestObjects::ShowPlainDescription(const std::wstring& text) {
    lblDescText->SetText(text);
    lblDescLink->SetText(L"");
    lblDescLink->Hide();
    lblDescText->Show();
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
