#pragma once
// The watch started at logon: a value of our own in the user's Run key, "<program>" /watch. The scan never
// reports it (no definition names it), and the uninstaller takes it away.
#include <string>

namespace watch {

inline constexpr wchar_t kLogonRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kLogonValueName[] = L"Scoutra watch";

// Whether the value is there.
bool WatchAtLogon();
// Writes the value for the program (its full path), or deletes it; false with the reason in words.
bool SetWatchAtLogon(bool on, const std::wstring& program, std::wstring& error);

} // namespace watch
