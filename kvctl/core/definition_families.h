// The families of a definition set: what it holds, kind by kind (the hand-written pests, content
// signatures, registry keys, tracker domains, browser extensions, Firefox's add-on blocklist, each browser
// whose profiles it knows...). An update that would take a whole family away is nearly always a mistake of
// its publishing (a generated source left out), and the user would learn of it only by what the next scan
// no longer finds; so the updater refuses a set that lacks a family the installed set has, unless the
// update's signed index says the family was withdrawn on purpose (update_index.h).
//
// Families are read from what a set holds, not declared by it: an installed set of any earlier version has
// the families it really has, and a family an engine does not know is none of its business.
#pragma once

#include "kvctl/core/definitions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The pest ids of the generated sources: below the first, hand-written pests; from it, the browser
// extensions; from the second, the tracking-cookie domains (kvctl/defs/pests.kvd).
constexpr std::int32_t kFirstExtensionPestId = 1 << 29;
constexpr std::int32_t kFirstTrackerPestId = 1 << 30;

// A family is named by its key, as the update index names it: one word of kFamilyKeys, or "browser " and a
// browser's name as [cookiestores] gives it ("browser Google Chrome").
extern const char* const kFamilyKeys[20];
constexpr std::string_view kBrowserFamily = "browser ";

// Every family the set holds: the keys of kFamilyKeys in their order, then its browsers in the set's order.
std::vector<std::string> DefinitionFamilies(const Definitions& d);
// Whether key names a family: a word of kFamilyKeys, or "browser " and a name (printable, not blank).
bool IsFamilyKey(std::string_view key);
// Whether two keys name one family: browser names are compared ignoring ASCII case.
bool SameFamily(std::string_view a, std::string_view b);
// The families `installed` holds that `next` lacks, less those `withdrawn` names, in the order of
// DefinitionFamilies(installed).
std::vector<std::string> MissingFamilies(const Definitions& installed, const Definitions& next,
                                         const std::vector<std::string>& withdrawn);
// A family in English words for people ("browser extensions of the researchers' list", "the browser Firefox
// (its cookies, extensions and settings)"); the key itself for one this engine does not know.
std::string FamilyWords(std::string_view key);

} // namespace kv
