#include "remedy/uWait.h"

using ui::Bounds;

TfrmWait::TfrmWait() : Form(ui::FormOptions{ui::BorderStyle::DialogNoClose, 400, 40}) {
    SetCaption(L"_Please wait");
    lblCaption = Add<ui::Label>(*this, L"_Removing:", Bounds{8, 12, 95, 17}, ui::lfRightAlign);
    lblPest = Add<ui::Label>(*this, L"_", Bounds{108, 12, 285, 17}, ui::lfNoPrefix);
}

namespace {
struct WaitWindows {
    HWND self;
    std::vector<HWND>* disabled;
};

BOOL CALLBACK DisableOtherWindow(HWND hwnd, LPARAM param) {
    auto& windows = *reinterpret_cast<WaitWindows*>(param);
    if (hwnd != windows.self && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
        EnableWindow(hwnd, FALSE);
        windows.disabled->push_back(hwnd);
    }
    return TRUE;
}
} // namespace

void TfrmWait::BeginWait() {
    // A pair that was never ended gives its windows back first, so none stays disabled for good.
    if (!FDisabledWindows.empty()) EndWait();
    WaitWindows windows{Handle(), &FDisabledWindows};
    EnumThreadWindows(GetCurrentThreadId(), DisableOtherWindow, reinterpret_cast<LPARAM>(&windows));
    CenterOnScreen();
    Show();
    UpdateWindow(Handle());
}

void TfrmWait::EndWait() {
    for (HWND hwnd : FDisabledWindows)
        if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
    FDisabledWindows.clear();
    Hide();
}
