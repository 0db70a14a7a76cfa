/*
 * A process-wide singleton owns a hidden top-level window, made on the first CreateHandle or
 * SetTitle, whose text is the application title and whose WM_COPYDATA messages go to OnCopyData.
 * Run calls HandleMessage until terminated_ is set. Each message passes through Dispatch, which
 * lets a form's root window preview key-ups and take dialog keys before normal translation.
 * Terminate posts one quit message, and ClearTerminated removes it again so a loop can restart.
 * The error display turns exceptions into UTF-16 text in a message box and swallows any failure of
 * its own.
 */
#include "ui/application.h"

#include "base/win/window_text.h"

#include "ui/form.h"
#include "ui/msgbox.h"
#include "ui/window.h"

#include <commctrl.h>

#include <cstring>
#include <stdexcept>

namespace ui {

namespace {
// The title until the main window sets the application name: the executable's name, never empty, so that
// an instance that is still starting (or failed to start) is not taken for a running one, even by a
// copy whose res.ini has no application name.
std::wstring ExecutableName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept; "C:\x\App.exe" becomes "App.exe".
    name = name.substr(name.find_last_of(L"\\/") + 1);
    // dot > 0 keeps a name like ".exe" whole rather than emptying it; "App.exe" becomes "App".
    if (size_t dot = name.rfind(L'.'); dot != std::wstring::npos && dot > 0) name.resize(dot);
    return name.empty() ? std::wstring(L"Application") : name;
}
} // namespace

class Application::AppWindow : public Window {
public:
    AppWindow() {
        RegisterWindowClass(kApplicationClassName, nullptr);
        // Never shown: it only owns the forms and carries the application title.
        CreateHandle(0, kApplicationClassName, ExecutableName().c_str(),
                     WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU, 0, 0, 0, 0, nullptr);
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            const auto& handler = Application::Instance().OnCopyData;
            // The sender gets TRUE only when data is present, a handler is set and it returns
            // true.
            return data && handler && handler(*data) ? TRUE : FALSE;
        }
        return Window::WindowProc(msg, wParam, lParam);
    }
};

Application& Application::Instance() {
    static Application app;
    return app;
}

void Application::CreateHandle() {
    if (window_) return;
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&icc);
    window_ = new AppWindow(); // lives as long as the process
}

HWND Application::Handle() const {
    return window_ ? window_->Handle() : nullptr;
}

std::wstring Application::Title() const {
    return base::win::WindowText(Handle());
}

void Application::SetTitle(const std::wstring& title) {
    CreateHandle();
    SetWindowTextW(Handle(), title.c_str());
}

void Application::Dispatch(MSG& msg) {
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    Form* form = Form::FromRoot(root);
    if (form) {
        // The key-up preview comes first because IsDialogMessageW may consume the message.
        if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) form->PreviewKeyUp(msg);
        // A message used for Tab, Enter or Escape navigation must not be translated or dispatched
        // a second time.
        if (IsDialogMessageW(root, &msg)) return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Application::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            terminated_ = true;
        else
            Dispatch(msg);
    }
}

void Application::HandleMessage() {
    if (terminated_) return;
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 on failure; both end the loop, so a failing call
    // cannot spin it.
    if (got == 0 || got == -1) {
        terminated_ = true;
        return;
    }
    Dispatch(msg);
}

void Application::Run() {
    while (!terminated_)
        HandleMessage();
}

void Application::Terminate() {
    // The guard posts at most one quit message, however often Terminate is called.
    if (!terminated_) PostQuitMessage(0);
    terminated_ = true;
}

void Application::ClearTerminated() {
    MSG msg;
    // A leftover WM_QUIT would otherwise end the next loop at once.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    terminated_ = false;
}

void ActivateAgain(HWND window) {
    if (!window || !IsWindow(window) || !IsWindowVisible(window) || !IsWindowEnabled(window)) return;
    if (GetActiveWindow() == window) return;
    SetForegroundWindow(window);
    // The system may refuse the foreground change; SetActiveWindow then activates the window
    // within this thread.
    if (GetActiveWindow() != window) SetActiveWindow(window);
}

std::wstring ExceptionText(const std::exception& error) {
    const char* text = error.what();
    int length = static_cast<int>(std::strlen(text));
    if (length == 0) return {};
    UINT codePage = CP_UTF8;
    // MB_ERR_INVALID_CHARS makes the measuring pass return 0 on invalid UTF-8, which selects the
    // system code page instead.
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (size <= 0) {
        codePage = CP_ACP;
        size = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    }
    std::wstring wide(static_cast<size_t>(size), L'\0');
    // The explicit length excludes the terminator, so the string holds exactly size characters.
    MultiByteToWideChar(codePage, 0, text, length, wide.data(), size);
    return wide;
}

void Application::ShowException(const std::exception& error) {
    try {
        ShowError(ExceptionText(error));
    } catch (...) {
        // The error display itself must never fail its caller.
    }
}

void Application::ShowError(const std::wstring& text) {
    try {
        // A heading is set apart from the error's text by a blank line.
        ShowMessageBox(Handle(), errorHeading_.empty() ? text : errorHeading_ + L"\r\n\r\n" + text, Title(),
                       MB_ICONERROR | MB_OK);
    } catch (...) {
        // The error display itself must never fail its caller.
    }
}

} // namespace ui
