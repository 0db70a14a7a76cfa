#pragma once
// Conversions between UTF-16 and the 8-bit texts the system keeps (UTF-8, the ANSI code page).
// Shared by the application and the engine; header-only.
#include <windows.h>

#include <string>
#include <string_view>

namespace base::win {

inline std::string Narrow(UINT codePage, std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

inline std::wstring Widen(UINT codePage, std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Invalid UTF-16 (a lone surrogate) becomes U+FFFD, never a failure.
inline std::string ToUtf8(std::wstring_view text) {
    return Narrow(CP_UTF8, text);
}
inline std::wstring FromUtf8(std::string_view text) {
    return Widen(CP_UTF8, text);
}
// The system code page; characters it cannot hold are substituted.
inline std::string ToAnsi(std::wstring_view text) {
    return Narrow(CP_ACP, text);
}
inline std::wstring FromAnsi(std::string_view text) {
    return Widen(CP_ACP, text);
}

// ASCII case folding: A-Z only, so that comparisons do not change with the user's locale.
inline std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

} // namespace base::win
