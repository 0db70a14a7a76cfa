#include "lists/uSessInfo.h"

#include "app/texts.h"

using ui::Bounds;

TfrmSessInfo::TfrmSessInfo() : Form(ui::FormOptions{ui::BorderStyle::Dialog, 514, 346}) {
    SetCaption(L"_Session");
    ui::FontSpec arial;
    arial.face = L"Arial";
    _lblName = Add<ui::Label>(*this, L"_Name:", Bounds{12, 12, 90, 17});
    lblName = Add<ui::Label>(*this, L"1", Bounds{105, 12, 397, 17}, ui::lfNoPrefix);
    lblName->SetFont(arial);
    _lblCategory = Add<ui::Label>(*this, L"_Category:", Bounds{12, 34, 90, 17});
    lblCategory = Add<ui::Label>(*this, L"1", Bounds{105, 34, 397, 17}, ui::lfNoPrefix);
    lblCategory->SetFont(arial);
    lblDescription = Add<ui::Label>(*this, L"_Description:", Bounds{12, 56, 90, 17});
    // The description and its link share one place; only one of them is visible.
    lblDescText =
        Add<ui::Label>(*this, L"kkkkkkk", Bounds{105, 56, 397, 48}, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink =
        Add<ui::Label>(*this, L"lblDescLink", Bounds{105, 56, 397, 48}, ui::lfWordWrap | ui::lfNoPrefix);
    lblDescLink->SetLinkStyle();
    lblDescLink->Hide();
    lvObjects = Add<ui::ListView>(*this, Bounds{12, 112, 490, 186}, ui::ListView::Options{false});
    lvObjects->AddColumn(L"_Type", 93);
    lvObjects->AddColumn(L"_Location", 374);
    lblObjects = Add<ui::Label>(*this, L"_Objects:", Bounds{12, 310, 80, 17});
    lblCount = Add<ui::Label>(*this, L"1", Bounds{95, 310, 60, 17}, ui::lfRightAlign | ui::lfNoPrefix);
    btnClose = Add<ui::Button>(*this, L"_Close", Bounds{412, 307, 90, 27});
    btnClose->SetDefault(true);
}

void TfrmSessInfo::FormCreate() {
    ResFile res;
    _lblName->SetText(res.Text("Name") + L": ");
    _lblCategory->SetText(res.Text("Category") + L": ");
    lblDescription->SetText(res.Text("Description") + L": ");
    lblObjects->SetText(res.Text("Objects") + L": ");
    btnClose->SetText(res.Text("Close"));
    lvObjects->SetColumnCaption(0, res.Text("Type"));
    lvObjects->SetColumnCaption(1, res.Text("Location"));
}
