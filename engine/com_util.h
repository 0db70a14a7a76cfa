#pragma once
// The engine error type of the client side and the conversion of a failing HRESULT into it. The BSTR
// owner and the text conversions are the base layer's (base/win/).
#include "base/win/text.h"
#include "base/win/unique.h"

#include <windows.h>

#include <stdexcept>
#include <string>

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

// The reason the engine left with a False answer (its error object), read once right after the call;
// "no reason given" when it left none.
std::wstring RefusalReason();

} // namespace kvclient
