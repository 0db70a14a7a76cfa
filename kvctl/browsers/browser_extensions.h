// The browsers' profiles, their extensions and their settings, as a scan sees them: where the profiles are
// (the browsers of the definitions' cookie stores), and what each one holds that the definitions name —
// a listed extension, an add-on on Firefox's blocklist, a home page, start-up page or search address with a
// hijack mark. Reading never changes a browser file: each file is opened through a handle of its own, never
// through a link, and only up to a bounded size.
#pragma once

#include "kvctl/core/definitions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvw {

struct BrowserProfile {
    kv::BrowserStore::Family family = kv::BrowserStore::Chromium;
    std::wstring browser; // for the user
    std::wstring path;    // the profile folder
    bool named = false;   // placed by an absolute path of profiles.ini, which the user can write
};

// profiles.ini is the user's to write, and an absolute profile path in it could point removal anywhere:
// such a profile, and the store in it, are taken only when each is an ordinary file or folder (as asked)
// on a fixed local drive, reached through no link at any level, a file with no other name (hard link), and
// owned by the user who scans.
bool OwnOrdinaryObject(const std::wstring& path, bool folder);

// Every folder of the browsers' stores that may be a profile, once each: a Chromium-family browser's
// "User Data" folder itself and every sub folder of it; Firefox's profiles that profiles.ini names
// (relative or not) and the folders under Profiles\. The cookie step looks for its databases in them.
std::vector<BrowserProfile> BrowserProfileFolders(const std::vector<kv::BrowserStore>& stores);
// Of those, the ones that hold a profile: a Chromium-family browser's "User Data" folder itself (Opera
// keeps its one profile there) and its sub folders that hold a profile's files; every Firefox one.
std::vector<BrowserProfile> FindBrowserProfiles(const std::vector<kv::BrowserStore>& stores);
// The folder as a profile, when it holds one's files (Chromium: Preferences, Secure Preferences or
// Extensions\; Firefox: prefs.js or extensions.json).
bool ProfileAt(const std::wstring& folder, BrowserProfile& out);

// The definitions' search-hijack marks (their "setting" signatures).
std::vector<kv::HijackMark> HijackMarks(const kv::Definitions& defs);

// What the definitions name among extensions and settings, made once for a scan step.
struct BrowserSignatures {
    const kv::ExtensionIds* ids = nullptr;                    // Chromium-family ids of loaded files
    std::unordered_map<std::string, std::int32_t> extensions; // any other extension signature -> pest
    std::vector<kv::HijackMark> marks;
    const kv::AddonBlocklist* blocklist = nullptr;
    const kv::PolicyDefinitions* policies = nullptr; // the pests of a Firefox profile's proxy
    explicit BrowserSignatures(const kv::Definitions& defs);
    bool Empty() const {
        return (!ids || ids->Size() == 0) && extensions.empty() && marks.empty() &&
               (!blocklist || blocklist->Empty()) && (!policies || policies->Pests().empty());
    }
    std::int32_t Find(const std::string& id) const;
};

// Examines one profile: detected(pest, location) for every listed extension and hijacked setting;
// notExamined(location, reason) for a file that cannot be read or is malformed.
void ExamineBrowserProfile(const BrowserProfile& profile, const BrowserSignatures& sigs,
                           const std::function<void(std::int32_t, const std::wstring&)>& detected,
                           const std::function<void(const std::wstring&, const std::wstring&)>& notExamined);

} // namespace kvw
