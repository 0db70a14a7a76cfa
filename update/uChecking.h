#pragma once
// The window shown while the engine is asked for definition updates, and briefly when there are none.
#include "ui/controls.h"
#include "ui/form.h"

class TfChecking : public ui::Form {
public:
    TfChecking();

    void FormCreate();

    ui::Label* lblChecking;
    ui::Label* lblNoUpdates;

protected:
    void OnCreate() override { FormCreate(); }
};
