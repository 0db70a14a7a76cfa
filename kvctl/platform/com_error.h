// What an engine method tells its caller beside its HRESULT: the thread's error info, and the BSTRs of
// its output parameters.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace kvw {

// A new BSTR for an output parameter (nullptr only when memory runs out).
inline BSTR ToBstr(const std::wstring& s) {
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

// Sets the thread's error info (the caller's description of a failure) and returns hr.
HRESULT Fail(HRESULT hr, const std::wstring& description);
// The reason behind a False answer of a method that succeeded: set as the thread's error info, where the
// caller reads it with GetErrorInfo. An empty reason clears it, so a True answer leaves no stale reason.
void SetReason(const std::wstring& reason);

} // namespace kvw
