/*
 * Works out which families a definition set holds by looking at what it contains, and uses that to
 * compare an installed set with the next one. DefinitionFamilies sets one flag per kFamilyKeys
 * entry from the pests, patterns, tracker and extension tables, hosts and root definitions,
 * policies and locations. It then appends one "browser " key for each browser store that no listed
 * key already matches. MissingFamilies runs it on both sets and keeps each installed key that
 * neither the next set nor the withdrawn list names, comparing keys with SameFamily. IsFamilyKey
 * and FamilyWords accept and describe keys of the same two shapes.
 */
#include "kvctl/core/definition_families.h"

#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <iterator>

namespace kv {

namespace {

// The enumerators index both kFamilyKeys and the flags in DefinitionFamilies, so their order must
// match the key array entry by entry.
enum Family {
    kPests,
    kContent,
    kPaths,
    kRegistry,
    kProcesses,
    kCookies,
    kTrackers,
    kExtensions,
    kHijackMarks,
    kAddonBlocklist,
    kHosts,
    kPublicSuffixes,
    kLoginSites,
    kUpdateHosts,
    kRoots,
    kPublicRoots,
    kBrowserPolicies,
    kProxies,
    kQuick,
    kCookieFolders
};

// Whether any pest of the set has an id below `below` (the table's ids read without decoding a pest).
bool HasPestBelow(const Definitions& d, std::int32_t below) {
    // Only the front of d.pests is checked, so it must be sorted by id ascending: its smallest id
    // decides.
    if (!d.pests.empty() && d.pests.front().id < below) return true;
    // The table's ids are walked in ascending order and the loop stops at the first id not below
    // `below`. A surviving id that is not in removedPests, which must be sorted for the binary
    // search, means a hand-written pest remains.
    for (std::size_t i = 0; i < d.pestTable.Size(); ++i) {
        const std::int32_t id = d.pestTable.IdAt(i);
        if (id >= below) break;
        if (!std::binary_search(d.removedPests.begin(), d.removedPests.end(), id)) return true;
    }
    return false;
}

} // namespace

// DefinitionFamilies reports keys in this order, which must match the Family enum.
const char* const kFamilyKeys[20] = {"pests",           "content",        "paths",    "registry",
                                     "processes",       "cookies",        "trackers", "extensions",
                                     "hijackmarks",     "addonblocklist", "hosts",    "publicsuffixes",
                                     "loginsites",      "updatehosts",    "roots",    "publicroots",
                                     "browserpolicies", "proxies",        "quick",    "cookiefolders"};

std::vector<std::string> DefinitionFamilies(const Definitions& d) {
    // One zero-initialised flag per key, sized from the array itself.
    bool has[std::size(kFamilyKeys)] = {};
    // Ids from kFirstExtensionPestId up are the generated extension and tracker pests, so only
    // lower ids count as the pests family.
    has[kPests] = HasPestBelow(d, kFirstExtensionPestId);
    has[kContent] = d.HashCount() > 0;
    auto cookie = [&](std::int32_t pestId) {
        // A cookie pattern or tracker domain goes to cookies when its pest id is below
        // kFirstTrackerPestId and to trackers otherwise, so an id of exactly 1 << 30 marks
        // trackers.
        has[pestId < kFirstTrackerPestId ? kCookies : kTrackers] = true;
    };
    for (auto& p : d.patterns) {
        switch (p.kind) {
        case SigKind::File:
        case SigKind::Folder:
            has[kPaths] = true;
            break;
        case SigKind::RegKey:
        case SigKind::RegValue:
            has[kRegistry] = true;
            break;
        case SigKind::Process:
            has[kProcesses] = true;
            break;
        case SigKind::Cookie:
            cookie(p.pestId);
            break;
        case SigKind::Extension:
            has[kExtensions] = true;
            break;
        case SigKind::Setting:
            has[kHijackMarks] = true;
            break;
        }
    }
    d.trackers.ForEach([&](std::string_view, std::int32_t pestId) { cookie(pestId); });
    // Extensions count whether they come as patterns or from the separate extensionIds table.
    has[kExtensions] = has[kExtensions] || d.extensionIds.Size() > 0;
    has[kAddonBlocklist] = !d.addonBlocklist.Empty();
    // The generated lists of the hosts file and the root stores count with the definitions that use them.
    const HostsDefinitions& hosts = d.hosts;
    has[kHosts] = !hosts.Empty();
    // Suffixes, login sites and update hosts count only alongside a non-empty hosts family, so
    // they are never reported on their own.
    has[kPublicSuffixes] = has[kHosts] && !hosts.suffixes.Empty();
    has[kLoginSites] = has[kHosts] && !hosts.loginSites.Empty();
    has[kUpdateHosts] = has[kHosts] && !hosts.updateHosts.empty();
    has[kRoots] = !d.roots.Empty();
    has[kPublicRoots] = has[kRoots] && !d.roots.publicRoots.Empty();
    has[kBrowserPolicies] = !d.policies.browsers.empty() || !d.policies.firefoxFolders.empty() ||
                            !d.policies.firefoxAppPaths.empty();
    has[kProxies] = !d.policies.wininet.empty();
    has[kQuick] = !d.quickLocations.empty();
    has[kCookieFolders] = !d.cookieStores.empty();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < std::size(kFamilyKeys); ++i)
        if (has[i]) out.push_back(kFamilyKeys[i]);
    for (auto& b : d.browserStores) {
        // A store's key is the prefix plus its browser name in UTF-8. A name that differs only in
        // ASCII case from one already listed is added once.
        std::string key = std::string(kBrowserFamily) + WideToUtf8(b.browser);
        if (std::none_of(out.begin(), out.end(), [&](auto& k) { return SameFamily(k, key); }))
            out.push_back(std::move(key));
    }
    return out;
}

bool IsFamilyKey(std::string_view key) {
    // Fixed words must match exactly, case included.
    if (std::find(std::begin(kFamilyKeys), std::end(kFamilyKeys), key) != std::end(kFamilyKeys)) return true;
    if (key.substr(0, kBrowserFamily.size()) != kBrowserFamily) return false;
    const std::string_view name = key.substr(kBrowserFamily.size());
    // The name after the prefix must be non-empty, must not start or end with a space, and must
    // hold no byte below 0x20. Bytes from 0x80 up pass, so UTF-8 names are accepted.
    return !name.empty() && name.front() != ' ' && name.back() != ' ' &&
           std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; });
}

// Only A to Z is folded to lowercase, so fixed words also match in any ASCII case, and other bytes
// must be equal.
bool SameFamily(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::vector<std::string> MissingFamilies(const Definitions& installed, const Definitions& next,
                                         const std::vector<std::string>& withdrawn) {
    // The next set's families are computed once and then searched linearly for each installed key.
    const auto has = DefinitionFamilies(next);
    auto named = [](const std::vector<std::string>& list, const std::string& key) {
        return std::any_of(list.begin(), list.end(), [&](auto& k) { return SameFamily(k, key); });
    };
    std::vector<std::string> missing;
    for (auto& key : DefinitionFamilies(installed))
        if (!named(has, key) && !named(withdrawn, key)) missing.push_back(key);
    return missing;
}

std::string FamilyWords(std::string_view key) {
    auto it = std::find(std::begin(kFamilyKeys), std::end(kFamilyKeys), key);
    // A fixed word picks the Words message named "Family" followed by the key, for example
    // "Familypests".
    if (it != std::end(kFamilyKeys)) return Words(("Family" + std::string(key)).c_str());
    if (IsFamilyKey(key))
        return Words("DetailFamilyBrowser", {std::string(key.substr(kBrowserFamily.size()))});
    return std::string(key);
}

} // namespace kv
