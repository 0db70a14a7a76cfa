#include "engine/com_util.h"

#include "base/win/error.h"

#include <wrl/client.h>

namespace kvclient {

EngineError::EngineError(HRESULT code, const std::wstring& message)
    : std::runtime_error(base::win::ToUtf8(message)), code_(code), message_(message) {}

namespace {
// An engine's description without the line breaks and blanks it may end with.
std::wstring TrimmedDescription(std::wstring text) {
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return text;
}
} // namespace

EngineError MakeEngineError(HRESULT code, const std::wstring& description) {
    std::wstring text = TrimmedDescription(description);
    if (text.empty()) text = base::win::SystemErrorText(static_cast<DWORD>(code));
    if (text.empty()) text = L"Error";
    return EngineError(code, base::win::ErrorText(text, static_cast<DWORD>(code)));
}

namespace {
// GetErrorInfo hands over and clears the thread's error object, so it is read once.
std::wstring TakeErrorDescription() {
    Microsoft::WRL::ComPtr<IErrorInfo> info;
    base::win::Bstr text;
    if (GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(text.Put())))
        return text.Str();
    return {};
}
} // namespace

std::wstring RefusalReason() {
    const std::wstring text = TrimmedDescription(TakeErrorDescription());
    return text.empty() ? L"no reason given" : text;
}

EngineError MakeEngineError(HRESULT code) {
    return MakeEngineError(code, TakeErrorDescription());
}

} // namespace kvclient
