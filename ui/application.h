#pragma once
// The application object: the hidden top-level window that owns every form, the message loop and the
// general error display.
#include <windows.h>

#include <exception>
#include <functional>
#include <string>

namespace ui {

class Form;

// Class name of the hidden application window; a second instance looks for a window of this class.
inline constexpr wchar_t kApplicationClassName[] = L"TScoutraApplication";

class Application {
public:
    static Application& Instance();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Creates the hidden application window (once; later calls do nothing). Also registers the common
    // control classes the forms use.
    void CreateHandle();
    HWND Handle() const;

    // The application title is the text of the application window.
    std::wstring Title() const;
    void SetTitle(const std::wstring& title);

    // The form whose closing ends the application.
    Form* MainForm() const { return mainForm_; }
    void SetMainForm(Form* form) { mainForm_ = form; }

    // Dispatches every message waiting in the queue, then returns.
    void ProcessMessages();
    // Waits for one message and dispatches it (returns at once when terminated).
    void HandleMessage();
    // Runs the message loop until the application is told to terminate.
    void Run();

    void Terminate();
    bool Terminated() const { return terminated_; }
    // Forgets an earlier Terminate (and its pending quit message), so that the loop can run again.
    void ClearTerminated();

    // Data another process sends to the application window (WM_COPYDATA), answered with its result.
    // The handler must only take note of it: the sender waits until it returns.
    std::function<bool(const COPYDATASTRUCT& data)> OnCopyData;

    // The general error display: a message box owned by the application window with the error's text,
    // the application title as caption, error icon and OK button. The application goes on.
    void ShowException(const std::exception& error);
    // The same for a text already in words (an engine failure's).
    void ShowError(const std::wstring& text);
    // A line in the user's language that the general error display puts above the error's text (which
    // is often the engine's, in its own words); none when empty.
    void SetErrorHeading(const std::wstring& heading) { errorHeading_ = heading; }

private:
    Application() = default;
    void Dispatch(MSG& msg);

    class AppWindow;
    AppWindow* window_ = nullptr;
    Form* mainForm_ = nullptr;
    bool terminated_ = false;
    std::wstring errorHeading_;
};

// Makes a window that was active before a message box or a modal form active again, when it can still
// take input (its form gives the focus back to the control that had it).
void ActivateAgain(HWND window);

// Converts an exception's text (UTF-8, or the system code page when it is not valid UTF-8) to UTF-16.
std::wstring ExceptionText(const std::exception& error);

} // namespace ui
