/*
 * Reports text to COM callers through the thread's error info, with "kvctl" as its source.
 */
#include "kvctl/platform/com_error.h"

#include <wrl/client.h>

namespace kvw {

HRESULT Fail(HRESULT hr, const std::wstring& description) {
    Microsoft::WRL::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
        create->SetSource(const_cast<LPOLESTR>(L"kvctl"));
        Microsoft::WRL::ComPtr<IErrorInfo> info;
        // If the error object cannot be created or queried, the thread's error info is left as it
        // was and hr is still returned.
        if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
    }
    return hr;
}

void SetReason(const std::wstring& reason) {
    if (reason.empty()) {
        SetErrorInfo(0, nullptr);
        return;
    }
    Fail(S_OK, reason);
}

} // namespace kvw
