#pragma once
// The engine error type of the client side and the conversion of a failing HRESULT into it. The BSTR
// owner and the text conversions are the base layer's (base/win/).
#include "base/win/text.h"
#include "base/win/unique.h"

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kvclient {

// A failing COM status: the engine's own description (or the system text of the code) and the code.
class EngineError : public std::runtime_error {
public:
    EngineError(HRESULT code, const std::wstring& message);
    HRESULT Code() const { return code_; }
    // The full wide text, as shown to the user: description followed by the code.
    const std::wstring& Message() const { return message_; }

private:
    HRESULT code_;
    std::wstring message_;
};

// Builds the error for a failing status: the IErrorInfo description set by the failing call when
// there is one, else the system text; always followed by the code as 0x%08X.
EngineError MakeEngineError(HRESULT code);
EngineError MakeEngineError(HRESULT code, const std::wstring& description);

// Throws MakeEngineError(code) when code is a failure status.
inline void CheckResult(HRESULT code) {
    if (FAILED(code)) throw MakeEngineError(code);
}

// A failed engine call in words: the engine's description with its code (an EngineError's message), or
// the text of whatever else ended the call. This is what the user is shown, under the general error
// display's line or a line of the caller's own, and what the trace log keeps.
class EngineFailure {
public:
    explicit EngineFailure(std::wstring text) : text_(std::move(text)) {}
    const std::wstring& Text() const { return text_; }

private:
    std::wstring text_;
};

// Runs `call`, one step of engine calls, and answers the failure that ended it, or nothing when it ran to
// its end. The one way the client catches a failed engine call: the caller shows or records the failure,
// and what the step changed before it failed stays.
template <class F> std::optional<EngineFailure> TryEngineCall(F&& call) {
    try {
        std::forward<F>(call)();
        return std::nullopt;
    } catch (const EngineError& error) {
        return EngineFailure(error.Message());
    } catch (const std::exception& error) {
        return EngineFailure(base::win::FromUtf8(error.what()));
    }
}

// The reason the engine left with a False answer (its error object), read once right after the call;
// "no reason given" when it left none.
std::wstring RefusalReason();

} // namespace kvclient
