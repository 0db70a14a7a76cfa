#include "engine/com_util.h"

#include "base/win/error.h"

#include <wrl/client.h>

namespace kvclient {

EngineError::EngineError(HRESULT code, const std::wstring& message)
    : std::runtime_error(base::win::ToUtf8(message)), code_(code), message_(message) {}

EngineError MakeEngineError(HRESULT code, const std::wstring& description) {
    std::wstring text = description;
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) text = base::win::SystemErrorText(static_cast<DWORD>(code));
    if (text.empty()) text = L"Error";
    return EngineError(code, text + base::win::CodeSuffix(static_cast<DWORD>(code)));
}

EngineError MakeEngineError(HRESULT code) {
    std::wstring description;
    Microsoft::WRL::ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over and clears the thread's error object, so it is read once, here.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        base::win::Bstr text;
        if (SUCCEEDED(info->GetDescription(text.Put()))) description = text.Str();
    }
    return MakeEngineError(code, description);
}

} // namespace kvclient
