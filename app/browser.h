#pragma once
// Opens an address in a new, bare web browser window (no menu, address or tool bar), in front.
#include <string>

// The automation class that is driven; tests may stand a recording object in for it.
inline constexpr wchar_t kBrowserProgId[] = L"InternetExplorer.Application";

// Creates a new browser object on every call and lets it go after requesting the navigation.
// Throws kv::EngineError when the browser is not available or refuses a call; the caller's event
// handler lets it reach the general error display. COM must be initialised on the calling thread.
void OpenBrowser(const std::wstring& address);
