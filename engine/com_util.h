#pragma once
// Small COM helpers shared by the engine binding: a BSTR holder, the engine error type and the
// conversion of a failing HRESULT into that error.
#include <windows.h>
#include <oleauto.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace kv {

// Owns one BSTR. An empty holder stands for the empty text (COM allows a null BSTR for it).
class BStr {
public:
    BStr() = default;
    explicit BStr(const std::wstring& text);
    ~BStr() { Reset(); }
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    BStr(BStr&& other) noexcept : str_(std::exchange(other.str_, nullptr)) {}
    BStr& operator=(BStr&& other) noexcept;

    BSTR Get() const { return str_; }
    // Frees the current string and returns the address for an output argument.
    BSTR* Out();
    void Reset();
    std::wstring Str() const;

private:
    BSTR str_ = nullptr;
};

// The text of a BSTR lent by COM (null is the empty text); embedded zeros are kept.
std::wstring FromBstr(BSTR text);

// UTF-16 to UTF-8, for std::exception::what().
std::string ToUtf8(const std::wstring& text);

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

// The system's text for an HRESULT, trimmed; may be empty (Wine lacks many texts).
std::wstring SystemErrorText(HRESULT code);

// Builds the error for a failing status: the IErrorInfo description set by the failing call when
// there is one, else the system text; always followed by the code as 0x%08X.
EngineError MakeEngineError(HRESULT code);
EngineError MakeEngineError(HRESULT code, const std::wstring& description);

// Throws MakeEngineError(code) when code is a failure status.
inline void CheckResult(HRESULT code) {
    if (FAILED(code)) throw MakeEngineError(code);
}

} // namespace kv
