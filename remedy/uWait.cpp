#include "remedy/uWait.h"

using ui::Bounds;

TfrmWait::TfrmWait() : Form(ui::FormOptions{ui::BorderStyle::DialogNoClose, 400, 40}) {
    SetCaption(L"_Please wait");
    lblCaption = Add<ui::Label>(*this, L"_Removing:", Bounds{8, 12, 95, 17}, ui::lfRightAlign);
    lblPest = Add<ui::Label>(*this, L"_", Bounds{108, 12, 285, 17}, ui::lfNoPrefix);
}
