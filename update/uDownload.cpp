/*
 * Builds the download progress window: a wrapping note, a progress bar from 0 to 100 stepping by
 * one with a percent label beside it, and an Abort button. Abort, its cancel role and the
 * title-bar close all lead to btnAbortClick, which calls OnAbort only when one is set.
 */
#include "update/uDownload.h"

#include "app/settings.h"
#include "app/texts.h"

using ui::Bounds;

TfDownload::TfDownload()
    : Form(ui::FormOptions{
          .border = ui::BorderStyle::Dialog, .clientWidth = 360, .clientHeight = 110, .topmost = true}) {
    SetCaption(L"_Download");
    lblFirstUpdate = Add<ui::Label>(*this, L"_Applying the first update",
                                    Bounds{.x = 12, .y = 8, .width = 336, .height = 30}, ui::lfWordWrap);
    PgsBar = Add<ui::ProgressBar>(*this, Bounds{.x = 12, .y = 45, .width = 290, .height = 18});
    PgsBar->SetRange(0, 100);
    PgsBar->SetStep(1);
    PgsBar->SetPosition(0);
    lblPerc =
        Add<ui::Label>(*this, L"0%", Bounds{.x = 308, .y = 46, .width = 40, .height = 17}, ui::lfNoPrefix);
    btnAbort = Add<ui::Button>(*this, L"_Abort", Bounds{.x = 135, .y = 74, .width = 90, .height = 27});
    btnAbort->OnClick = [this] { btnAbortClick(); };
    btnAbort->SetCancel(true);
}

void TfDownload::FormCreate() {
    ResFile res;
    SetCaption(res.Text("DownloadUpdates"));
    lblFirstUpdate->SetText(res.Text("ApplyFirstUpdate"));
    btnAbort->SetText(res.Text("Abort"));
    // The window is created for each download: the first-update note is decided as it opens.
    lblFirstUpdate->SetVisible(IsNeverUpdated());
}

void TfDownload::btnAbortClick() {
    // With no OnAbort set, a click does nothing.
    if (OnAbort) OnAbort();
}

bool TfDownload::OnCloseQuery() {
    // Returning false refuses every close request; the window goes only when its owner destroys
    // it.
    btnAbortClick();
    return false;
}
