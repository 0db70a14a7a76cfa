#include "update/uDownload.h"

#include "app/settings.h"
#include "app/texts.h"

using ui::Bounds;

TfDownload::TfDownload() : Form(ui::FormOptions{ui::BorderStyle::Dialog, 360, 110, true}) {
    SetCaption(L"_Download");
    lblFirstUpdate =
        Add<ui::Label>(*this, L"_Applying the first update", Bounds{12, 8, 336, 30}, ui::lfWordWrap);
    PgsBar = Add<ui::ProgressBar>(*this, Bounds{12, 45, 290, 18});
    PgsBar->SetRange(0, 100);
    PgsBar->SetStep(1);
    PgsBar->SetPosition(0);
    lblPerc = Add<ui::Label>(*this, L"0%", Bounds{308, 46, 40, 17}, ui::lfNoPrefix);
    btnAbort = Add<ui::Button>(*this, L"_Abort", Bounds{135, 74, 90, 27});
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
    if (OnAbort) OnAbort();
}

bool TfDownload::OnCloseQuery() {
    btnAbortClick();
    return false;
}
