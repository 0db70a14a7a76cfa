#pragma once
// The one window base of the form layer: a static window procedure that finds the C++ object of a window,
// and the dispatch boundary where exceptions of event handlers are caught and shown.
#include <windows.h>

namespace ui {

class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    HWND Handle() const { return hwnd_; }

protected:
    Window() = default;

    // Registers a window class whose procedure is ours (idempotent); returns its atom.
    static ATOM RegisterWindowClass(const wchar_t* className, HBRUSH background);

    // Creates the window; throws std::runtime_error (with the system error code) on failure.
    void CreateHandle(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x,
                      int y, int width, int height, HWND parent);
    void DestroyHandle();

    // Every message of the window arrives here; the default is DefWindowProcW.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

    // The C++ object behind a window of one of our classes, or nullptr.
    static Window* FromHandle(HWND hwnd);

private:
    static LRESULT CALLBACK StaticWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
};

} // namespace ui
