#pragma once
// The download progress window: created for each download, kept on top, not modal. Abort (or the
// title-bar close) tells its owner (OnAbort), which stops the download at the engine's next question.
#include "ui/controls.h"
#include "ui/form.h"

#include <functional>

class TfDownload : public ui::Form {
public:
    TfDownload();

    void FormCreate();
    void btnAbortClick();

    ui::Label* lblFirstUpdate;
    ui::ProgressBar* PgsBar;
    ui::Label* lblPerc;
    ui::Button* btnAbort;

    std::function<void()> OnAbort;

protected:
    void OnCreate() override { FormCreate(); }
    // The title-bar close acts as Abort; the window stays until the download has ended.
    bool OnCloseQuery() override;
};
