// Browser policies as the engine reports them: the location of a policy entry (a value of a policy key in
// the registry, a member of the JSON a value holds, a member of Firefox's policies.json), and what the
// policies say of the extensions they install and the addresses they set. Pure text and JSON, so they are
// tested and fuzzed natively; the registry and the files are read on the Win32 side.
#pragma once

#include "kvctl/core/json.h"
#include "kvctl/core/profile_edits.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The location of one policy entry: Policy "OBJECT" (ENTRY), or Policy "KEY" for a whole key.
//   OBJECT  a registry key ("HKEY_LOCAL_MACHINE\Software\Policies\Google\Chrome\ExtensionInstallForcelist")
//           or a policies.json file ("C:\Program Files\Mozilla Firefox\distribution\policies.json");
//   ENTRY   of a key: a value's name ("1", "HomepageLocation"), or "VALUE: MEMBER" for one member of the
//           JSON object the value holds ("ExtensionSettings: ID"); of a policies.json: the policy's path
//           below "policies", its names joined by dots ("Homepage.URL"), and ": CHILD" for one member of an
//           object there or one item of an array ("ExtensionSettings: ID", "Extensions.Install: URL", an
//           engine of "SearchEngines.Add" by its Name).
// A path holds no double quote, so the object ends at the first one; the entry runs to the final bracket.
std::wstring MakePolicyLocation(const std::wstring& object, const std::wstring& entry);
bool ParsePolicyLocation(std::wstring_view location, std::wstring& object, std::wstring& entry);
// An entry's name and, after the first ": ", its member or child (empty when there is none).
void SplitPolicyEntry(std::wstring_view entry, std::wstring& name, std::wstring& member);

// The host of an http or https address, lower-cased; empty for any other address and for one that names
// a user ("https://store.example@evil.example/" goes to evil.example) or spells its host in a way a
// browser reads otherwise than it looks (backslashes, percent escapes).
std::string UrlHost(std::string_view url);
// Whether an extension's update or install address is its browser's own store: an http(s) address whose
// host is one of storeHosts (lower-case). An empty address is the store's, as the browsers take it.
bool FromStore(std::string_view url, const std::vector<std::string>& storeHosts);

// An item of ExtensionInstallForcelist: "ID" or "ID;UPDATE URL". False when it names no id.
bool ParseForcelistItem(std::string_view item, std::string& id, std::string& updateUrl);

// An install an ExtensionSettings policy asks for: a member whose installation_mode is force_installed or
// normal_installed. Chromium's members may name several ids ("ID1,ID2"); Firefox's name one add-on.
struct PolicyInstall {
    std::string member;           // the member's key as written
    std::vector<std::string> ids; // the ids it names
    std::string url;              // Chromium's update_url, Firefox's install_url; empty when not given
};
std::vector<PolicyInstall> ExtensionSettingsInstalls(const JsonValue& settings, bool firefox);

// The entries of a JSON document that a location's entry names, to be cut where the browser reads them with
// every repetition (CutJsonEntries): without a child, the member at keys (from the root); with one, the
// member child of the object at keys, or the strings of the array at keys that are child and its objects
// whose "Name" (a search engine) is child.
std::vector<JsonEntry> JsonEntriesAt(const std::vector<std::string>& keys, const std::string& child);
// The same below "policies" of a policies.json (see the location's ENTRY).
std::vector<JsonEntry> PolicyJsonEntries(const std::vector<std::string>& path, const std::string& child);
// "Homepage.URL" -> {"Homepage", "URL"}.
std::vector<std::string> SplitPolicyPath(const std::string& dotted);

} // namespace kv
