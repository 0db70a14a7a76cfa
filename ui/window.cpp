/*
 * Links each native window of the registered classes to its Window object. The object pointer
 * travels as CreateWindowExW's creation parameter, is stored at WM_NCCREATE in the window's extra
 * bytes and in a handle map, and is removed at WM_NCDESTROY. StaticWindowProc sends every message
 * to the virtual WindowProc and catches exceptions there, so they are shown instead of unwinding
 * through the system's code.
 */
#include "ui/window.h"

#include "base/win/error.h"
#include "base/win/text.h"
#include "ui/application.h"
#include "ui/handle_map.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace ui {
namespace {
// Our window classes keep the object pointer in their window extra bytes (offset 0), which leaves
// GWLP_USERDATA free. Other windows' extra bytes mean something else: the map tells ours apart.
constexpr int kObjectSlot = 0;

HandleMap<Window*>& OurWindows() {
    static HandleMap<Window*> windows;
    return windows;
}

std::string ErrorText(const char* what, DWORD code) {
    return base::win::ToUtf8(base::win::ErrorText(base::win::FromUtf8(what), code));
}
} // namespace

Window::~Window() {
    DestroyHandle();
}

ATOM Window::RegisterWindowClass(const wchar_t* className, HBRUSH background) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // GetClassInfoExW answers with the class atom when this module already registered the class,
    // so a repeated call returns that atom and never reaches RegisterClassExW.
    if (ATOM atom = static_cast<ATOM>(GetClassInfoExW(instance, className, &existing))) return atom;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Window::StaticWindowProc;
    // One pointer of extra bytes: the slot at kObjectSlot that holds the object.
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = className;
    ATOM atom = RegisterClassExW(&wc);
    if (!atom) throw std::runtime_error(ErrorText("Cannot register a window class", GetLastError()));
    return atom;
}

void Window::CreateHandle(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x,
                          int y, int width, int height, HWND parent) {
    // Passing this as the creation parameter is what StaticWindowProc reads at WM_NCCREATE, so
    // hwnd_ is already set while the creation messages run.
    HWND hwnd = CreateWindowExW(exStyle, className, title, style, x, y, width, height, parent, nullptr,
                                GetModuleHandleW(nullptr), this);
    if (!hwnd) throw std::runtime_error(ErrorText("Cannot create a window", GetLastError()));
    hwnd_ = hwnd;
}

void Window::DestroyHandle() {
    if (hwnd_) DestroyWindow(hwnd_); // WM_NCDESTROY clears hwnd_
    hwnd_ = nullptr;
}

LRESULT Window::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

Window* Window::FromHandle(HWND hwnd) {
    return hwnd ? OurWindows().Find(hwnd) : nullptr;
}

LRESULT CALLBACK Window::StaticWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* self;
    if (msg == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, kObjectSlot, reinterpret_cast<LONG_PTR>(self));
        OurWindows().Set(hwnd, self);
        self->hwnd_ = hwnd;
    } else {
        // A message that arrives before WM_NCCREATE finds zero in the slot and goes straight to
        // DefWindowProcW below.
        self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, kObjectSlot));
    }
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);

    // When WindowProc throws, the message is answered with 0.
    LRESULT result = 0;
    // The dispatch boundary: nothing unwinds through the system's code.
    try {
        result = self->WindowProc(msg, wParam, lParam);
    } catch (const std::exception& e) {
        Application::Instance().ShowException(e);
    } catch (...) {
        Application::Instance().ShowException(std::runtime_error("Unknown error"));
    }
    // This cleanup comes after WindowProc, so the object still has its handle while handling
    // WM_NCDESTROY; afterwards FromHandle no longer finds it and hwnd_ is null, so DestroyHandle
    // does not destroy it twice.
    if (msg == WM_NCDESTROY) {
        OurWindows().Erase(hwnd);
        SetWindowLongPtrW(hwnd, kObjectSlot, 0);
        self->hwnd_ = nullptr;
    }
    return result;
}

} // namespace ui
