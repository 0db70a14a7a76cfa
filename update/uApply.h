#pragma once
// The question whether to apply an available definition update now: Apply closes with the OK result,
// Defer with the cancel result.
#include "ui/controls.h"
#include "ui/form.h"

class TfApply : public ui::Form {
public:
    TfApply();

    void FormCreate();
    void FormKeyUp(WORD key);

    ui::Label* lblUpdateAvailable;
    ui::Label* lblCanApplyUpdateNow;
    ui::Button* btnApply;
    ui::Button* btnDefer;

protected:
    void OnCreate() override { FormCreate(); }
    void OnKeyUp(WORD key) override { FormKeyUp(key); }
};
