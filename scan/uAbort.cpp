/*
 * The question shown before a running scan is cancelled: the constructor lays out the dialog with
 * fixed texts, FormCreate replaces them with the resource file's texts once the form is created,
 * and each button closes it with its own modal result.
 */
#include "scan/uAbort.h"

#include "app/texts.h"

using ui::Bounds;

TfAbort::TfAbort()
    : Form(ui::FormOptions{
          .border = ui::BorderStyle::DialogNoClose, .clientWidth = 300, .clientHeight = 106}) {
    SetCaption(L"_Abort");
    lblSure = Add<ui::Label>(*this, L"_Are you sure?", Bounds{.x = 12, .y = 14, .width = 276, .height = 40},
                             ui::lfCenter);
    btnAbort = Add<ui::Button>(*this, L"_Abort", Bounds{.x = 55, .y = 66, .width = 90, .height = 27});
    btnAbort->SetDefault(true);
    btnAbort->OnClick = [this] { btnAbortClick(); };
    btnResume = Add<ui::Button>(*this, L"_Resume", Bounds{.x = 155, .y = 66, .width = 90, .height = 27});
    btnResume->OnClick = [this] { btnResumeClick(); };
    // Escape leaves the scan running: it answers the question the way that changes nothing.
    btnResume->SetCancel(true);
}

void TfAbort::FormCreate() {
    ResFile res;
    SetCaption(res.Text("AppName"));
    lblSure->SetText(res.Text("AreYouSureCancelScanning"));
    btnAbort->SetText(res.Text("Abort"));
    btnResume->SetText(res.Text("Resume"));
}

void TfAbort::btnAbortClick() {
    // The scan control stops the scan only on this cancel result; any other answer leaves it
    // running.
    SetModalResult(ui::mrCancel);
}

void TfAbort::btnResumeClick() {
    SetModalResult(ui::mrIgnore);
}
