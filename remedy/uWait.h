#pragma once
// The please-wait window shown while detected items are removed; it keeps the other windows disabled.
#include "ui/controls.h"
#include "ui/form.h"

#include "ui/other_windows.h"

#include <optional>

class TfrmWait : public ui::Form {
public:
    TfrmWait();

    // Disable every other visible and enabled top-level window of the thread, then show this window
    // (not modal); EndWait enables them again and hides it. Always called as a pair.
    void BeginWait();
    void EndWait();

    ui::Label* lblCaption;
    ui::Label* lblPest;

private:
    std::optional<ui::OtherWindowsDisabled> FOthersDisabled; // between BeginWait and EndWait
};
