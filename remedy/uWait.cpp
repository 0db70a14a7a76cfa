#include "remedy/uWait.h"

using ui::Bounds;

TfrmWait::TfrmWait() : Form(ui::FormOptions{ui::BorderStyle::DialogNoClose, 400, 40}) {
    SetCaption(L"_Please wait");
    lblCaption = Add<ui::Label>(*this, L"_Removing:", Bounds{8, 12, 95, 17}, ui::lfRightAlign);
    lblPest = Add<ui::Label>(*this, L"_", Bounds{108, 12, 285, 17}, ui::lfNoPrefix);
}

void TfrmWait::BeginWait() {
    // A pair that was never ended gives its windows back first, so none stays disabled for good.
    FOthersDisabled.reset();
    FOthersDisabled.emplace(Handle());
    CenterOnScreen();
    Show();
    UpdateWindow(Handle());
}

void TfrmWait::EndWait() {
    FOthersDisabled.reset();
    Hide();
}
