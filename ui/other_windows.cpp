/*
 * Disables the other visible, enabled windows of the calling thread and remembers exactly which,
 * so that Restore enables only those. The kept handle and the output vector reach the enumeration
 * callback packed in one pair through its LPARAM.
 */
#include "ui/other_windows.h"

namespace ui {
namespace {
BOOL CALLBACK CollectEnabledWindow(HWND hwnd, LPARAM param) {
    auto& self = *reinterpret_cast<std::pair<HWND, std::vector<HWND>*>*>(param);
    if (hwnd != self.first && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) self.second->push_back(hwnd);
    return TRUE;
}
} // namespace

OtherWindowsDisabled::OtherWindowsDisabled(HWND keep) {
    std::pair<HWND, std::vector<HWND>*> param{keep, &disabled_};
    EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow, reinterpret_cast<LPARAM>(&param));
    for (HWND hwnd : disabled_)
        EnableWindow(hwnd, FALSE);
}

void OtherWindowsDisabled::Restore() {
    // IsWindow skips windows destroyed meanwhile; the clear below makes a second Restore, such as
    // the destructor's, do nothing.
    for (HWND hwnd : disabled_)
        if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
    disabled_.clear();
}

} // namespace ui
