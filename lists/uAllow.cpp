#include "lists/uAllow.h"

#include "app/texts.h"

using ui::Bounds;

TfrmAllow::TfrmAllow() : Form(ui::FormOptions{ui::BorderStyle::Dialog, 400, 328}) {
    SetCaption(L"_Allow list");
    lblAllowedItems = Add<ui::Label>(*this, L"_Allowed Items:", Bounds{12, 12, 376, 17});
    lblAllowedItems->SetBold(true);
    lvObjects = Add<ui::ListView>(*this, Bounds{12, 35, 376, 220}, ui::ListView::Options{true});
    lvObjects->AddColumn(L"_Name", 175);
    lvObjects->AddColumn(L"_Category", 175);
    lblTotalItems = Add<ui::Label>(*this, L"_Total Items:", Bounds{170, 263, 150, 17}, ui::lfRightAlign);
    lblItems = Add<ui::Label>(*this, L"0", Bounds{325, 263, 63, 17}, ui::lfRightAlign | ui::lfNoPrefix);
    btnDelist = Add<ui::Button>(*this, L"_De-list", Bounds{12, 290, 90, 27});
    btnHelpAllow = Add<ui::Button>(*this, L"_Help", Bounds{202, 290, 90, 27});
    btnClose = Add<ui::Button>(*this, L"_Close", Bounds{298, 290, 90, 27});
    btnClose->SetDefault(true);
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
    FHelpAddress = res.Value("Urls", "AllowHelp");
}
