/*
 * Finds the DPI to scale a window by and sizes its frame. Where user32 lacks the per-monitor
 * functions or they fail, it falls back to the system's DPI or the DPI-unaware frame.
 */
#include "ui/dpi.h"

#include "base/win/unique.h"

namespace ui {
namespace {
// Looked up at run time: the per-monitor functions exist only from Windows 10 on.
template <class F> F UserFunction(const char* name) {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    return user ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user, name))) : nullptr;
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
} // namespace

int SystemDpi() {
    const base::win::WindowDc screen(nullptr);
    int dpi = screen ? GetDeviceCaps(screen.Get(), LOGPIXELSY) : 0;
    // A missing screen DC or a zero answer yields 96, so ScaleFromDpi never divides by zero.
    return dpi > 0 ? dpi : kDesignDpi;
}

int WindowDpi(HWND hwnd) {
    // Looked up once; a zero answer falls through to the system's DPI.
    static const auto getDpiForWindow = UserFunction<GetDpiForWindowFn>("GetDpiForWindow");
    if (hwnd && getDpiForWindow)
        if (UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
    return SystemDpi();
}

void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi) {
    static const auto adjustForDpi = UserFunction<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    // On failure the frame uses the system's metrics instead.
    if (adjustForDpi && adjustForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi))) return;
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

} // namespace ui
