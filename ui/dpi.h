#pragma once
// Dots per inch of a window. The layout of every form is given for 96 DPI and scaled by its window's DPI.
#include <windows.h>

namespace ui {

inline constexpr int kDesignDpi = 96;

// The DPI of the window (per monitor where the system knows it), else the system's DPI.
int WindowDpi(HWND hwnd);
// The system's DPI (the screen's logical pixels per inch).
int SystemDpi();

// A length of the 96-DPI design at the given DPI, and back.
inline int ScaleToDpi(int value, int dpi) {
    return MulDiv(value, dpi, kDesignDpi);
}
inline int ScaleFromDpi(int value, int dpi) {
    return MulDiv(value, kDesignDpi, dpi);
}

// AdjustWindowRectEx at the given DPI (the frame of a per-monitor aware window follows its monitor).
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi);

} // namespace ui
