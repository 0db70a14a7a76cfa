#pragma once
// The question whether to cancel a running scan: Abort closes with the cancel result, Resume with the
// ignore result.
#include "ui/controls.h"
#include "ui/form.h"

class TfAbort : public ui::Form {
public:
    TfAbort();

    void FormCreate();
    void btnAbortClick();
    void btnResumeClick();

    ui::Label* lblSure;
    ui::Button* btnAbort;
    ui::Button* btnResume;

protected:
    void OnCreate() override { FormCreate(); }
};
