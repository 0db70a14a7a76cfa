#include "app/scan_request.h"

#include "base/win/unique.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cwchar>
#include <memory>

#include <vector>

namespace {
// Marks the data of WM_COPYDATA as a scan request ("KVSP"), so that other data is never taken for one.
constexpr ULONG_PTR kScanRequestId = 0x4B565350;
// The longest path Windows can name (32,767 characters); anything longer is not a path.
constexpr size_t kLongestPath = 32767;
constexpr UINT kForwardTimeoutMs = 5000;

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

} // namespace

std::optional<std::wstring> ScanRequestFromCommandLine(const wchar_t* commandLine) {
    // Without a slash there is no "/scan" to find, and no need to load the shell to split the line.
    if (!commandLine || !std::wcschr(commandLine, L'/')) return std::nullopt;
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(commandLine, &count);
    const base::win::UniqueLocalMem owner(args);
    if (!args || count < 3) return std::nullopt;
    for (int i = 1; i + 1 < count; ++i) {
        if (_wcsicmp(args[i], L"/scan") != 0) continue;
        std::wstring path = args[i + 1];
        // A quoted folder ending in a backslash, as Explorer quotes a drive root ("C:\"), reaches us with
        // the backslash taken as escaping the closing quote: C:"
        if (!path.empty() && path.back() == L'"') path.back() = L'\\';
        if (path.empty() || path.size() > kLongestPath) return std::nullopt;
        return FullPath(path);
    }
    return std::nullopt;
}

bool ForwardScanRequest(HWND applicationWindow, const std::wstring& path) {
    COPYDATASTRUCT data{};
    data.dwData = kScanRequestId;
    data.cbData = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(path.c_str());
    DWORD_PTR answer = FALSE;
    return SendMessageTimeoutW(applicationWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, kForwardTimeoutMs, &answer) != 0 &&
           answer == TRUE;
}

std::optional<std::wstring> ScanRequestFromCopyData(const COPYDATASTRUCT& data) {
    if (data.dwData != kScanRequestId || !data.lpData || data.cbData % sizeof(wchar_t) != 0) return std::nullopt;
    const size_t length = data.cbData / sizeof(wchar_t);
    if (length < 2 || length > kLongestPath + 1) return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(data.lpData);
    // One path, ended by its null and holding none before it.
    if (text[length - 1] != L'\0') return std::nullopt;
    std::wstring path(text, length - 1);
    // The sender made it a full path: a relative one would be read against this copy's current folder.
    if (path.find(L'\0') != std::wstring::npos || PathIsRelativeW(path.c_str())) return std::nullopt;
    return path;
}
