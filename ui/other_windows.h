#pragma once
// Keeping the user to one window: a modal form, the please-wait window of a removal.
#include <windows.h>

#include <vector>

namespace ui {

// Disables every other visible and enabled top-level window of the thread for its lifetime and enables
// exactly those again at its end; a window destroyed meanwhile is skipped.
class OtherWindowsDisabled {
public:
    explicit OtherWindowsDisabled(HWND keep);
    ~OtherWindowsDisabled() { Restore(); }
    OtherWindowsDisabled(const OtherWindowsDisabled&) = delete;
    OtherWindowsDisabled& operator=(const OtherWindowsDisabled&) = delete;

    // Enables the windows again now (the destructor then does nothing).
    void Restore();

private:
    std::vector<HWND> disabled_;
};

} // namespace ui
