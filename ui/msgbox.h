#pragma once
// Every message box of the application goes through ShowMessageBox, so that tests can answer them.
#include <windows.h>

#include <functional>
#include <string>

namespace ui {

struct MessageBoxCall {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT flags;
};

// A responder answers a message box instead of the user: it returns the button id (IDOK, IDYES, ...).
using MessageBoxResponder = std::function<int(const MessageBoxCall&)>;

// Shows a message box with MessageBoxW, or hands it to the responder when one is installed.
int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);

// Installs (or, with an empty function, removes) the responder. Returns the previous one.
MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder);

} // namespace ui
