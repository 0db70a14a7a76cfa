// Browser extensions and browser settings as the engine reports them: the location texts of an installed
// extension and of a hijacked setting of a browser profile, what a profile's files say about its
// extensions and settings (Chromium `Preferences`, `Secure Preferences` and manifests, Firefox
// `extensions.json` and `prefs.js`), Firefox's add-on blocklist (a filter cascade and its stashes) and the
// search-hijack marks. Pure text and bytes, so they are tested and fuzzed natively; the files themselves
// are read on the Win32 side.
#pragma once

#include "kvctl/core/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The location of one installed extension of one browser profile: Extension "PROFILE" (ID), where
// PROFILE is the profile folder and ID the extension's id as the browser keeps it (Chromium: 32 letters
// a to p; Firefox: the add-on id, "{guid}" or "name@host"). A path holds no double quote, so the profile
// ends at the first one; the id runs to the final bracket.
std::wstring MakeExtensionLocation(const std::wstring& profile, const std::wstring& id);
bool ParseExtensionLocation(std::wstring_view location, std::wstring& profile, std::wstring& id);

// The location of one hijacked setting of a browser profile: Setting "PROFILE" (NAME: URL), NAME being
// "homepage", "startup" or "search" (kSettingNames); the URL runs to the final bracket.
extern const wchar_t* const kSettingNames[3];
std::wstring MakeSettingLocation(const std::wstring& profile, const std::wstring& name, const std::wstring& url);
bool ParseSettingLocation(std::wstring_view location, std::wstring& profile, std::wstring& name, std::wstring& url);

} // namespace kv
