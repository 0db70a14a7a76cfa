#pragma once
// Opens an address in a new, bare web browser window (no menu, address or tool bar), in front; where the
// browser's automation object is missing or refuses, in the user's default browser instead.
#include <string>

// The automation class that is driven; tests may stand a recording object in for it.
inline constexpr wchar_t kBrowserProgId[] = L"InternetExplorer.Application";

// Creates a new browser object on every call and lets it go after requesting the navigation. When that
// object cannot be created or refuses a call, its half-made window is closed and the address goes to the
// default browser through the shell (web addresses only: http:// and https://, cut at the first blank).
// Throws kvclient::EngineError, whose text says in words why each way failed, only when both fail; the
// caller's event handler lets it reach the general error display. COM must be initialised on the calling
// thread.
void OpenBrowser(const std::wstring& address);

// The address as the default browser gets it: a web address (http:// or https://, any case) up to the
// first blank or control character, or the empty text for anything else (which the shell would run).
std::wstring WebAddressForShell(const std::wstring& address);
