#include "details/uDetails.h"

#include "app/texts.h"

using ui::Bounds;

TfrmDetails::TfrmDetails() : Form(ui::FormOptions{ui::BorderStyle::Dialog, 514, 312}) {
    SetCaption(L"_Details");
    _lblName = Add<ui::Label>(*this, L"_Name:", Bounds{12, 12, 90, 17});
    lblName = Add<ui::Label>(*this, L"_", Bounds{105, 12, 397, 17}, ui::lfNoPrefix);
    _lblCategory = Add<ui::Label>(*this, L"_Category:", Bounds{12, 34, 90, 17});
    lblCategory = Add<ui::Label>(*this, L"_", Bounds{105, 34, 397, 17}, ui::lfNoPrefix);
    lblDescription = Add<ui::Label>(*this, L"_Description:", Bounds{12, 56, 90, 17});
    // The description and its link share one line; only one of them is visible.
    lblDescText = Add<ui::Label>(*this, L"_", Bounds{105, 56, 390, 17}, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink = Add<ui::Label>(*this, L"_", Bounds{105, 56, 390, 17}, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink->SetLinkStyle();
    lblDescLink->Hide();
    lvObjects = Add<ui::ListView>(*this, Bounds{12, 84, 490, 180}, ui::ListView::Options{false});
    lvObjects->AddColumn(L"_Type", 93);
    lvObjects->AddColumn(L"_Location", 374);
    lblObjects = Add<ui::Label>(*this, L"_Objects:", Bounds{12, 276, 80, 17});
    lblCount = Add<ui::Label>(*this, L"0", Bounds{95, 276, 60, 17}, ui::lfRightAlign | ui::lfNoPrefix);
    btnClose = Add<ui::Button>(*this, L"_Close", Bounds{412, 273, 90, 27});
    btnClose->SetDefault(true);
}

void TfrmDetails::FormCreate() {
    ResFile res;
    _lblName->SetText(res.Text("Name") + L": ");
    _lblCategory->SetText(res.Text("Category") + L": ");
    lblDescription->SetText(res.Text("Description") + L": ");
    lblObjects->SetText(res.Text("Objects") + L": ");
    btnClose->SetText(res.Text("Close"));
    lvObjects->SetColumnCaption(0, res.Text("Type"));
    lvObjects->SetColumnCaption(1, res.Text("Location"));
}
