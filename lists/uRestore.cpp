#include "lists/uRestore.h"

#include "app/texts.h"

using ui::Bounds;

TfrmRestore::TfrmRestore() : Form(ui::FormOptions{ui::BorderStyle::Dialog, 580, 328}) {
    SetCaption(L"_Quarantine");
    lblQuarantinedItems = Add<ui::Label>(*this, L"_Quarantine sessions:", Bounds{12, 12, 400, 17});
    lblQuarantinedItems->SetBold(true);
    lvSessions = Add<ui::ListView>(*this, Bounds{12, 35, 556, 220}, ui::ListView::Options{false});
    lvSessions->AddColumn(L"_Time", 124);
    lvSessions->AddColumn(L"_File", 410);
    lblTotalItems = Add<ui::Label>(*this, L"_Total Items:", Bounds{350, 263, 150, 17}, ui::lfRightAlign);
    lblItems = Add<ui::Label>(*this, L"0", Bounds{505, 263, 63, 17}, ui::lfRightAlign | ui::lfNoPrefix);
    btnRestore = Add<ui::Button>(*this, L"_Restore", Bounds{12, 290, 90, 27});
    btnDelete = Add<ui::Button>(*this, L"_Delete", Bounds{108, 290, 90, 27});
    btnDetails = Add<ui::Button>(*this, L"_View Details", Bounds{204, 290, 100, 27});
    btnHelpQuar = Add<ui::Button>(*this, L"_Help", Bounds{382, 290, 90, 27});
    btnClose = Add<ui::Button>(*this, L"_Close", Bounds{478, 290, 90, 27});
}

void TfrmRestore::FormCreate() {
    ResFile res;
    lblQuarantinedItems->SetText(res.Text("QuarantinedItems"));
    btnHelpQuar->SetText(res.Text("Help"));
    btnClose->SetText(res.Text("Close"));
    btnRestore->SetText(res.Text("Restore"));
    btnDelete->SetText(res.Text("Delete"));
    btnDetails->SetText(res.Text("ViewDetails"));
    lblTotalItems->SetText(res.Text("TotalItems"));
    lvSessions->SetColumnCaption(0, res.Text("Time"));
    lvSessions->SetColumnCaption(1, res.Text("File"));
    FHelpAddress = res.Value("Urls", "QuarantineHelp");
}
