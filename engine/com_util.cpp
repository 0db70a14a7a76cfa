#include "engine/com_util.h"

#include <wrl/client.h>

#include <cwchar>

namespace kv {

BStr::BStr(const std::wstring& text) {
    str_ = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!str_) throw std::bad_alloc();
}

BStr& BStr::operator=(BStr&& other) noexcept {
    if (this != &other) {
        Reset();
        str_ = std::exchange(other.str_, nullptr);
    }
    return *this;
}

BSTR* BStr::Out() {
    Reset();
    return &str_;
}

void BStr::Reset() {
    if (str_) SysFreeString(std::exchange(str_, nullptr));
}

std::wstring BStr::Str() const {
    return FromBstr(str_);
}

std::wstring FromBstr(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                            nullptr);
    return out;
}

EngineError::EngineError(HRESULT code, const std::wstring& message)
    : std::runtime_error(ToUtf8(message)), code_(code), message_(message) {}

std::wstring SystemErrorText(HRESULT code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

EngineError MakeEngineError(HRESULT code, const std::wstring& description) {
    std::wstring text = description;
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) text = SystemErrorText(code);
    if (text.empty()) text = L"Error";
    wchar_t codeText[32];
    swprintf(codeText, 32, L" (0x%08X)", static_cast<unsigned>(code));
    return EngineError(code, text + codeText);
}

EngineError MakeEngineError(HRESULT code) {
    std::wstring description;
    Microsoft::WRL::ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over and clears the thread's error object, so it is read once, here.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BStr text;
        if (SUCCEEDED(info->GetDescription(text.Out()))) description = text.Str();
    }
    return MakeEngineError(code, description);
}

} // namespace kv
