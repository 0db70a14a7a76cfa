/*
 * Builds the question whether to apply an update in code: a dialog border, two labels and two
 * buttons whose modal results give the answer, with Apply as the default button and Defer as the
 * cancel button. When the form is created, FormCreate replaces the caption and all four texts with
 * resource texts. Key preview is what lets the form see key releases.
 */
#include "update/uApply.h"

#include "app/texts.h"

using ui::Bounds;

TfApply::TfApply()
    : Form(ui::FormOptions{.border = ui::BorderStyle::Dialog,
                           .clientWidth = 340,
                           .clientHeight = 118,
                           .topmost = false,
                           .keyPreview = true}) {
    SetCaption(L"_Apply");
    lblUpdateAvailable =
        Add<ui::Label>(*this, L"_Update available", Bounds{.x = 12, .y = 12, .width = 316, .height = 17});
    // 34 units high with word wrap, so the text has room for two lines.
    lblCanApplyUpdateNow =
        Add<ui::Label>(*this, L"_Can apply update now", Bounds{.x = 12, .y = 36, .width = 316, .height = 34},
                       ui::lfWordWrap);
    btnApply = Add<ui::Button>(*this, L"_Apply Update", Bounds{.x = 70, .y = 80, .width = 95, .height = 27});
    btnApply->SetDefault(true);
    btnApply->SetModalResult(ui::mrOk);
    btnDefer = Add<ui::Button>(*this, L"_Defer Update", Bounds{.x = 175, .y = 80, .width = 95, .height = 27});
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
    // Other keys return at once; after the Alt release both buttons are repainted so that they
    // redraw their underlines.
    if (key != VK_MENU) return;
    btnApply->Repaint();
    btnDefer->Repaint();
}
