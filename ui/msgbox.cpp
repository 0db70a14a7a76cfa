#include "ui/msgbox.h"

#include "ui/application.h"

#include <utility>

namespace ui {
namespace {
MessageBoxResponder& CurrentResponder() {
    static MessageBoxResponder responder;
    return responder;
}
} // namespace

int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
    if (const auto& responder = CurrentResponder())
        return responder(MessageBoxCall{owner, text, caption, flags});
    // The box's owner is usually the hidden application window, which the system would activate when the
    // box closes: the window the user was in gets the keyboard back instead.
    const HWND previous = GetActiveWindow();
    const int result = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
    ActivateAgain(previous);
    return result;
}

MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder) {
    return std::exchange(CurrentResponder(), std::move(responder));
}

} // namespace ui
