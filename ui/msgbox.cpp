#include "ui/msgbox.h"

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
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder) {
    return std::exchange(CurrentResponder(), std::move(responder));
}

} // namespace ui
