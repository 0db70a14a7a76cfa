#pragma once
// The system's text for an error code. Shared by the application and the engine; header-only.
#include "base/win/unique.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace base::win {

// How every layer names a full disk, so that a caller further out can still tell it from the reason.
inline constexpr const wchar_t* kDiskFullText = L"The disk is full";
inline bool TellsDiskFull(const std::wstring& reason) {
    return reason.find(kDiskFullText) != std::wstring::npos;
}

// How the engine says that a browser holds its cookie store, so that the window can say what to do.
inline constexpr const wchar_t* kInUseByBrowserText = L"in use by the browser";
inline bool TellsInUseByBrowser(const std::wstring& reason) {
    return reason.find(kInUseByBrowserText) != std::wstring::npos;
}

// The message a message table holds for a code, without the trailing line break and full stop: the
// system's, or with `table` that module's first (WinHTTP keeps its own). May be empty.
inline std::wstring MessageTableText(DWORD code, HMODULE table = nullptr) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (table) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(flags, table, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const UniqueLocalMem owner(buffer);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

// The system's text for a Win32 error or an HRESULT, without the trailing line break and full stop;
// may be empty (Wine lacks many texts), so callers always show the code as well.
inline std::wstring SystemErrorText(DWORD code) {
    // A full disk is named the same way everywhere, whatever the system's text (Wine has none for the
    // handle's variant), so that the user learns what to free.
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ||
        code == static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)) ||
        code == static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL)))
        return kDiskFullText;
    return MessageTableText(code);
}

// " (0x8007000E)": the code as every error text ends with it.
inline std::wstring CodeSuffix(DWORD code) {
    wchar_t text[32];
    swprintf(text, 32, L" (0x%08X)", static_cast<unsigned>(code));
    return text;
}

// How an error text writes its code and joins it to the message.
struct ErrorTextFormat {
    // Hexadecimal "0x8007000E", or decimal after a word: "error 14", "WinHTTP error 12029".
    const wchar_t* decimalWord = nullptr;
    bool commaJoin = false;         // "message, code" in place of "message (code)"
    bool codeAloneIfNoText = false; // without a message: "code" alone, in place of " (code)"
};

// The one way an error text is built: a message and the code, since a system message can be empty (under
// Wine often is). The message is the caller's own, or (ErrorText(code)) the system's.
inline std::wstring ErrorText(const std::wstring& message, DWORD code, const ErrorTextFormat& format = {}) {
    wchar_t number[48];
    if (format.decimalWord)
        swprintf(number, 48, L"%ls %lu", format.decimalWord, static_cast<unsigned long>(code));
    else
        swprintf(number, 48, L"0x%08X", static_cast<unsigned>(code));
    if (message.empty() && format.codeAloneIfNoText) return number;
    return format.commaJoin ? message + L", " + number : message + L" (" + number + L")";
}
inline std::wstring ErrorText(DWORD code, const ErrorTextFormat& format = {}) {
    return ErrorText(SystemErrorText(code), code, format);
}

} // namespace base::win
