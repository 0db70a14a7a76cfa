// What a browser profile's history says of the sites its user visits: Chromium's History, Firefox's
// places.sqlite and the records of the user's interaction with sites that Firefox keeps in
// permissions.sqlite. Each file is read as the cookie stores are (ReadBrowserDatabase): as a snapshot,
// never through a link, nothing of it run.
#pragma once

#include "kvctl/browsers/cookie_db.h"

#include "kvctl/core/hosts.h"
#include "kvctl/core/sites.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kvw {

// Sites (registrable domains, folded), looked up by views of hosts as they are read.
using SiteSet = std::set<std::string, std::less<>>;

struct ProfileHistory {
    // Of the sites asked about, those the user visited as sites in the window, each with its last visit
    // (FILETIME ticks, UTC).
    std::map<std::string, std::uint64_t> visited;
    // Whether the profile keeps any history at all: a visit of any kind and age, or a record of the
    // user's interaction with a site. Without one (cleared, or a profile used only privately) nothing can
    // be told from it.
    bool any = false;
    // The history files that exist but could not be read: the file and the reason. What they hold is not
    // known; it is never taken for no history.
    std::vector<std::pair<std::wstring, std::wstring>> unreadable;
};

// Reads what the profile of a cookie store says of these sites (registrable domains, folded): the user's
// own visits of the last kv::kSiteVisitDays before now (FILETIME ticks, UTC). A host is a visit of a site
// when its registrable domain is the site.
ProfileHistory ReadProfileHistory(const CookieDatabase& store, const SiteSet& sites,
                                  const kv::PublicSuffixList& suffixes, std::uint64_t now);

// The history files of a profile, as ReadProfileHistory reads them.
std::vector<std::wstring> ProfileHistoryFiles(const CookieDatabase& store);

} // namespace kvw
