#include "update/uApply.h"

#include "app/texts.h"

using ui::Bounds;

TfApply::TfApply() : Form(ui::FormOptions{ui::BorderStyle::Dialog, 340, 118, false, true}) {
    SetCaption(L"_Apply");
    lblUpdateAvailable = Add<ui::Label>(*this, L"_Update available", Bounds{12, 12, 316, 17});
    lblCanApplyUpdateNow =
        Add<ui::Label>(*this, L"_Can apply update now", Bounds{12, 36, 316, 34}, ui::lfWordWrap);
    btnApply = Add<ui::Button>(*this, L"_Apply Update", Bounds{70, 80, 95, 27});
    btnApply->SetDefault(true);
    btnApply->SetModalResult(ui::mrOk);
    btnDefer = Add<ui::Button>(*this, L"_Defer Update", Bounds{175, 80, 95, 27});
    btnDefer->SetModalResult(ui::mrCancel);
    btnDefer->SetCancel(true);
}

void TfApply::FormCreate() {
    ResFile res;
    SetCaption(res.Text("AppName", "AppName"));
    lblUpdateAvailable->SetText(res.Text("UpdateAvailable"));
    lblCanApplyUpdateNow->SetText(res.Text("CanApplyUpdateNow"));
    btnApply->SetText(res.Text("ApplyUpdate"));
    btnDefer->SetText(res.Text("DeferUpdate"));
}

// The buttons' access-key underlines appear with Alt.
void TfApply::FormKeyUp(WORD key) {
    if (key != VK_MENU) return;
    btnApply->Repaint();
    btnDefer->Repaint();
}
