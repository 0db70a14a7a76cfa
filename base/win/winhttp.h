#pragma once
// The owner of WinHTTP sessions, connections and requests (nullptr is "none"). Apart from unique.h so
// that only the code that fetches over HTTP includes winhttp.h and links winhttp.
#include "base/win/unique.h"

#include <windows.h>
#include <winhttp.h>

namespace base::win {

struct InternetTraits {
    using Type = HINTERNET;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return WinHttpCloseHandle(h) != FALSE; }
};
using UniqueInternet = Unique<InternetTraits>;

} // namespace base::win
