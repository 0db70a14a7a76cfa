#pragma once
// The download progress window: created for each download, kept on top, not modal.
#include "ui/controls.h"
#include "ui/form.h"

class TfDownload : public ui::Form {
public:
    TfDownload();

    void FormCreate();
    void btnAbortClick();

    ui::Label* lblFirstUpdate;
    ui::ProgressBar* PgsBar;
    ui::Label* lblPerc;
    ui::Button* btnAbort;

protected:
    void OnCreate() override { FormCreate(); }
};
