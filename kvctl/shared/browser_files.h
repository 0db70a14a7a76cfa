// A browser profile's files as the engine and the program read them: each file opened through a handle of
// its own, never through a link, and only up to a bounded size; and the name an installed extension shows
// in its browser.
#pragma once

#include "kvctl/core/extensions.h"
#include "kvctl/core/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvw {

inline constexpr std::uint64_t kMaxProfileFile = 32u << 20; // Preferences, extensions.json, prefs.js
inline constexpr std::uint64_t kMaxManifest = 4u << 20;

enum class FileRead { Ok, Missing, Failed };

// A browser file read whole: Missing when there is nothing there, Failed with the reason (a link, a
// folder, larger than maxSize, a read error).
FileRead ReadBrowserFile(const std::wstring& path, std::uint64_t maxSize, std::string& bytes,
                         std::wstring& reason);
// A JSON file of a profile: Missing, or Failed with "NAME: reason".
FileRead ReadJsonFile(const std::wstring& path, std::uint64_t maxSize, kv::JsonValue& doc,
                      std::wstring& reason);

bool IsFile(const std::wstring& path);
// A folder that is no link.
bool IsFolder(const std::wstring& path);
// The folders in dir (links left out), by name.
std::vector<std::wstring> SubFolderNames(const std::wstring& dir);

// Whether a folder holds a profile's files.
bool IsChromiumProfile(const std::wstring& dir);
bool IsFirefoxProfile(const std::wstring& dir);

// The highest version folder of an installed Chromium extension (Extensions\ID\VERSION); empty when none.
std::wstring ChromiumExtensionFolder(const std::wstring& profile, const std::wstring& id);
// The name in an extension folder's manifest, "__MSG_...__" resolved in its default locale.
std::string ManifestName(const std::wstring& folder);

// The name an installed extension shows in its browser (its manifest's, "__MSG_...__" resolved in the
// default locale; Firefox's from extensions.json); empty when it cannot be told.
std::wstring ExtensionDisplayName(const std::wstring& profile, const std::wstring& id);

// The profile and id of an extension location (`Extension "PROFILE" (ID)`); false for any other location.
using kv::ParseExtensionLocation;

} // namespace kvw
