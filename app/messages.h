#pragma once
// Window messages the main window posts to itself; the subsystems post them too.
#include <windows.h>

inline constexpr UINT WM_STARTSCAN = WM_USER + 1;    // 0x401: start a scan
inline constexpr UINT WM_CHECKUPDATES = WM_USER + 2; // 0x402: check for definition updates
inline constexpr UINT WM_SCANPATH = WM_USER + 3;     // 0x403: scan the path a request chose
