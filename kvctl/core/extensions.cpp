/*
 * Builds and reads back the location strings of browser extensions and settings, and collects what
 * a profile's files say: Chromium preferences, Firefox's add-on list and start pages, hijack marks
 * matched against setting URLs. ExtensionIds packs Chromium ids into 16-byte keys; Add only
 * appends, so Seal must run before Find's binary search. FilterCascade::Load keeps the blocklist
 * bytes it checks, and Has reads its layers where they lie. AddonBlocklist::Blocked decides from
 * the stashes first, then from the cascade.
 */
#include "kvctl/core/extensions.h"

#include "kvctl/core/locations.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace kv {


// For example, profile "Default" and id "abc" give: Extension "Default" (abc).
// ParseExtensionLocation reads it back with the same word, through ParseBracketedLocation.
std::wstring MakeExtensionLocation(const std::wstring& profile, const std::wstring& id) {
    return L"Extension \"" + profile + L"\" (" + id + L")";
}

bool ParseExtensionLocation(std::wstring_view location, std::wstring& profile, std::wstring& id) {
    return ParseBracketedLocation(location, L"Extension", profile, id);
}

// The setting names used in order throughout: index 0 for a home page, 1 for each startup URL, 2
// for the search URL; MatchHijack tells search from the others by index 2.
const wchar_t* const kSettingNames[3] = {L"homepage", L"startup", L"search"};

std::wstring MakeSettingLocation(const std::wstring& profile, const std::wstring& name,
                                 const std::wstring& url) {
    return L"Setting \"" + profile + L"\" (" + name + L": " + url + L")";
}

bool ParseSettingLocation(std::wstring_view location, std::wstring& profile, std::wstring& name,
                          std::wstring& url) {
    std::wstring rest;
    if (!ParseBracketedLocation(location, L"Setting", profile, rest)) return false;
    // Split at the first ": ", so a URL that itself holds ": " stays whole; "startup: a: b" gives
    // name "startup" and url "a: b".
    auto colon = rest.find(L": ");
    if (colon == std::wstring::npos) return false;
    std::wstring n = rest.substr(0, colon);
    // Only the three known names are accepted; any other leaves profile set but returns false.
    if (std::none_of(std::begin(kSettingNames), std::end(kSettingNames),
                     [&](const wchar_t* k) { return n == k; }))
        return false;
    name = std::move(n);
    url = rest.substr(colon + 2);
    return true;
}

} // namespace kv

// ---- what a profile's files say ----

namespace kv {

// Thirty-two letters from 'a' to 'p', each standing for four bits, so an id packs into 16 bytes.
bool IsChromiumExtensionId(std::string_view id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

namespace {
// Where Firefox keeps the add-ons it brings itself (its install locations "app-builtin" and
// "app-builtin-addons", and those of system add-ons), which its blocklist never judges.
const std::string_view kOwnLocations[] = {"app-builtin", "app-builtin-addons", "app-system-defaults",
                                          "app-system-addons", "app-system-profile"};

// Two letters per byte, high half first: "ab" gives 0x01, "pa" gives 0xF0. Ids that fail the check
// are refused, not truncated.
bool PackId(std::string_view id, std::array<std::uint8_t, 16>& key) {
    if (!IsChromiumExtensionId(id)) return false;
    for (std::size_t i = 0; i < 16; ++i)
        key[i] = static_cast<std::uint8_t>((id[2 * i] - 'a') << 4 | (id[2 * i + 1] - 'a'));
    return true;
}
} // namespace

// Appends without sorting or dropping duplicates; a non-Chromium id adds nothing and returns
// false.
bool ExtensionIds::Add(std::string_view id, std::int32_t pestId) {
    Entry e{};
    if (!PackId(id, e.key)) return false;
    e.pestId = pestId;
    entries_.push_back(e);
    return true;
}

// Sorting by key then pest id puts the lowest pest of a key first, which is the one Find returns.
void ExtensionIds::Seal() {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.key, a.pestId) < std::tie(b.key, b.pestId);
    });
    entries_.shrink_to_fit();
}

// Returns 0 both for an id that is not Chromium-shaped and for one not listed. With a key listed
// under several pests, lower_bound lands on the first, the smallest pest id.
std::int32_t ExtensionIds::Find(std::string_view id) const {
    std::array<std::uint8_t, 16> key;
    if (!PackId(id, key)) return 0;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const auto& k) { return e.key < k; });
    return it != entries_.end() && it->key == key ? it->pestId : 0;
}

// The inverse of PackId: byte 0x01 gives "ab", 0xF0 gives "pa".
std::string ExtensionIds::Unpack(const std::array<std::uint8_t, 16>& key) {
    std::string id(32, 'a');
    for (std::size_t i = 0; i < 16; ++i) {
        id[2 * i] = static_cast<char>('a' + (key[i] >> 4));
        id[2 * i + 1] = static_cast<char>('a' + (key[i] & 15));
    }
    return id;
}

// Members are walked from the end and the first sighting of each id kept, so the last written
// wins; reversing restores file order. The set holds views into prefs' keys, so prefs must outlive
// this call.
void ChromiumPreferenceExtensions(const JsonValue& prefs, std::vector<BrowserExtension>& out) {
    const JsonValue* settings = prefs.Path({"extensions", "settings"});
    if (!settings || !settings->IsObject()) return;
    // Of an id written twice, the browser reads the last.
    std::set<std::string_view> seen;
    std::vector<const JsonMember*> members;
    for (auto it = settings->members.rbegin(); it != settings->members.rend(); ++it)
        if (seen.insert(it->key).second) members.push_back(&*it);
    std::reverse(members.begin(), members.end());
    for (const JsonMember* m : members) {
        const std::string& id = m->key;
        const JsonValue& entry = m->value;
        // Entries that are not objects are skipped without a record.
        if (!entry.IsObject()) continue;
        BrowserExtension e;
        e.id = id;
        e.path = entry.Get("path") ? entry.Get("path")->Str() : std::string();
        if (const JsonValue* m = entry.Get("manifest"); m && m->IsObject()) {
            e.name = m->Get("name") ? m->Get("name")->Str() : std::string();
            e.version = m->Get("version") ? m->Get("version")->Str() : std::string();
        }
        // state 0 (older browsers) or a disable reason: installed but switched off.
        const JsonValue* state = entry.Get("state");
        const JsonValue* reasons = entry.Get("disable_reasons");
        // Active unless state is the number 0, or disable_reasons is a non-zero number or a
        // non-empty array; missing fields count as active.
        e.active = !(state && state->type == JsonValue::Number && state->text == "0") &&
                   !(reasons && ((reasons->type == JsonValue::Number && reasons->text != "0") ||
                                 (reasons->IsArray() && !reasons->items.empty())));
        out.push_back(std::move(e));
    }
}

// Returns false only when "addons" is missing or not an array; malformed entries are skipped
// instead.
bool FirefoxAddons(const JsonValue& doc, std::vector<BrowserExtension>& out, std::string& error) {
    const JsonValue* addons = doc.Get("addons");
    if (!addons || !addons->IsArray()) {
        error = Words("DetailNoAddonList");
        return false;
    }
    // The browser keeps one add-on of an id in one location: the last the list gives.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    std::vector<const JsonValue*> items;
    // Deduplicated by id and location together, a missing or non-string location counting as the
    // empty one: the same id in two locations yields two add-ons, the same id twice in one
    // location only the later.
    for (auto it = addons->items.rbegin(); it != addons->items.rend(); ++it) {
        const JsonValue* id = it->Get("id");
        const JsonValue* location = it->Get("location");
        if (!id || !id->IsString()) continue;
        if (seen.insert({id->text, location && location->IsString() ? std::string_view(location->text) : ""})
                .second)
            items.push_back(&*it);
    }
    std::reverse(items.begin(), items.end());
    for (const JsonValue* item : items) {
        const JsonValue& a = *item;
        const JsonValue* id = a.Get("id");
        // Entries with an empty id pass the dedupe step but are dropped here.
        if (!id || !id->IsString() || id->text.empty()) continue;
        BrowserExtension e;
        e.id = id->text;
        e.version = a.Get("version") ? a.Get("version")->Str() : std::string();
        e.path = a.Get("path") ? a.Get("path")->Str() : std::string();
        if (const JsonValue* n = a.Path({"defaultLocale", "name"})) e.name = n->Str();
        const JsonValue* active = a.Get("active");
        // Only an explicit boolean false makes the add-on inactive.
        e.active = !active || active->type != JsonValue::Bool || active->boolean;
        const std::string location = a.Get("location") ? a.Get("location")->Str() : std::string();
        // The browser's own install locations (built in, system add-ons): not "app-system-share",
        // "-local" or "-user", where other programs put add-ons for every profile.
        e.builtin = std::find(std::begin(kOwnLocations), std::end(kOwnLocations), location) !=
                    std::end(kOwnLocations);
        if (const JsonValue* state = a.Get("signedState"); state && state->type == JsonValue::Number) {
            static const char* const states[] = {"-2", "-1", "0", "1", "2", "3", "4"};
            // Only the exact texts -2 to 4 are taken (index minus two); any other number leaves
            // signedState as it was.
            for (int i = 0; i < 7; ++i)
                if (state->text == states[i]) e.signedState = i - 2;
        }
        if (const JsonValue* d = a.Get("signedDate"); d && d->type == JsonValue::Number) {
            // An integer of milliseconds; anything else counts as unsigned.
            std::uint64_t v = 0;
            // At most 16 digits, so the value stays below 10^16 and cannot overflow 64 bits;
            // "1.5e12" or "-1" fail the digit test and give 0.
            bool digits = !d->text.empty() && d->text.size() <= 16;
            for (char c : d->text)
                digits = digits && c >= '0' && c <= '9';
            if (digits)
                for (char c : d->text)
                    v = v * 10 + static_cast<std::uint64_t>(c - '0');
            e.signedDate = digits ? v : 0;
        }
        out.push_back(std::move(e));
    }
    return true;
}

// "__MSG_extName__" becomes key "extname"; a name of eight characters or fewer, or without both
// marks, comes back unchanged.
std::string LocalizedName(const std::string& name, const JsonValue* messages) {
    constexpr std::string_view open = "__MSG_", close = "__";
    if (!messages || !messages->IsObject() || name.size() <= open.size() + close.size() ||
        name.compare(0, open.size(), open) != 0 ||
        name.compare(name.size() - close.size(), close.size(), close) != 0)
        return name;
    auto fold = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const std::string key = fold(name.substr(open.size(), name.size() - open.size() - close.size()));
    // Keys compare ASCII-case-folded; searching from the end, the last member whose message is a
    // non-empty string wins, falling back to earlier ones.
    for (auto it = messages->members.rbegin(); it != messages->members.rend(); ++it)
        if (fold(it->key) == key) {
            const JsonValue* m = it->value.Get("message");
            if (m && m->IsString() && !m->text.empty()) return m->text;
        }
    return name;
}

// Empty strings are skipped; a profile with none of the three gives an empty list.
std::vector<BrowserSetting> ChromiumSettings(const JsonValue& prefs) {
    std::vector<BrowserSetting> out;
    if (const JsonValue* h = prefs.Get("homepage"); h && h->IsString() && !h->text.empty())
        out.push_back({kSettingNames[0], h->text});
    if (const JsonValue* s = prefs.Path({"session", "startup_urls"}); s && s->IsArray())
        for (auto& u : s->items)
            if (u.IsString() && !u.text.empty()) out.push_back({kSettingNames[1], u.text});
    if (const JsonValue* u = prefs.Path({"default_search_provider_data", "template_url_data", "url"});
        u && u->IsString() && !u->text.empty())
        out.push_back({kSettingNames[2], u->text});
    return out;
}

std::vector<BrowserSetting> FirefoxSettings(const std::map<std::string, std::string>& prefs) {
    std::vector<BrowserSetting> out;
    auto it = prefs.find("browser.startup.homepage");
    if (it == prefs.end()) return out;
    std::string_view pages(it->second);
    // The pref holds pages separated by '|': "a|b||c" gives a, b and c, the empty piece dropped.
    while (!pages.empty()) {
        auto bar = pages.find('|');
        std::string_view page = pages.substr(0, bar);
        if (!page.empty()) out.push_back({kSettingNames[0], std::string(page)});
        if (bar == std::string_view::npos) break;
        pages.remove_prefix(bar + 1);
    }
    return out;
}

bool ParseHijackPattern(std::string_view pattern, bool& search, std::string& mark) {
    auto sp = pattern.find(' ');
    // The word before the first space chooses the kind and the rest, spaces included, is the mark:
    // "search foo bar" gives search and "foo bar"; "homepage " fails for its empty mark.
    if (sp == std::string_view::npos || sp + 1 >= pattern.size()) return false;
    std::string_view which = pattern.substr(0, sp);
    if (which != "search" && which != "homepage") return false;
    search = which == "search";
    mark.assign(pattern.substr(sp + 1));
    return true;
}

std::int32_t MatchHijack(const std::vector<HijackMark>& marks, const std::wstring& settingName,
                         std::string_view url) {
    const bool search = settingName == kSettingNames[2];
    auto fold = [](std::string_view s) {
        std::string f(s);
        for (char& c : f)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return f;
    };
    // Search marks are matched case-sensitively against the URL as is; home page and startup marks
    // compare both sides ASCII-folded, so the URL is folded once here.
    const std::string foldedUrl = search ? std::string() : fold(url);
    for (auto& m : marks) {
        // Search marks apply only to the search setting; home page marks apply to every other
        // setting name, startup included. The first matching mark in list order decides; 0 means
        // none.
        if (m.search != search || m.mark.empty()) continue;
        if (search ? url.find(m.mark) != std::string_view::npos
                   : foldedUrl.find(fold(m.mark)) != std::string::npos)
            return m.pestId;
    }
    return 0;
}

// ---- Firefox's add-on blocklist ----

std::uint32_t MurmurHash3_32(std::string_view key, std::uint32_t seed) {
    // MurmurHash3's 32-bit form: four-byte little-endian blocks mixed into h, then the one to
    // three remaining bytes, then the length and a final avalanche.
    const auto* data = reinterpret_cast<const std::uint8_t*>(key.data());
    const std::size_t n = key.size(), blocks = n / 4;
    const std::uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    auto rotl = [](std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
    std::uint32_t h = seed;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint32_t k = std::uint32_t(data[4 * i]) | std::uint32_t(data[4 * i + 1]) << 8 |
                          std::uint32_t(data[4 * i + 2]) << 16 | std::uint32_t(data[4 * i + 3]) << 24;
        k = rotl(k * c1, 15) * c2;
        h = rotl(h ^ k, 13) * 5 + 0xe6546b64;
    }
    const std::uint8_t* tail = data + blocks * 4;
    std::uint32_t k = 0;
    // A length that is a multiple of four leaves no tail, and k is not mixed in.
    switch (n & 3) {
    case 3:
        k ^= std::uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= std::uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        h ^= rotl(k * c1, 15) * c2;
    }
    h ^= static_cast<std::uint32_t>(n);
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

namespace {
// The layer hash kinds the cascade file names: 1 MurmurHash3, 2 the first 32 bits of a SHA-256, 3
// a stream of SHA-256 bytes with a counter.
enum : std::uint8_t { kMurmur3 = 1, kSha256l32 = 2, kSha256Ctr = 3 };
std::uint32_t LE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
} // namespace

// Layout: a two-byte little-endian version; version 2 adds an inverted flag byte and a salt length
// byte followed by the salt; then layers, each a 10-byte head (algorithm, bit count, hash count,
// layer number) and ceil(bits/8) bytes of bits. Every failure clears the layers, so the cascade
// answers nothing.
bool FilterCascade::Load(std::string bytes, std::string& error) {
    layers_.clear();
    bytes_ = std::move(bytes);
    salt_.clear();
    inverted_ = false;
    auto fail = [&](const char* why) {
        error = Words(why);
        layers_.clear();
        return false;
    };
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes_.data());
    const std::size_t n = bytes_.size();
    if (n < 2) return fail("DetailCascadeEmpty");
    const unsigned version = b[0] | b[1] << 8;
    std::size_t pos = 2;
    if (version != 1 && version != 2) return fail("DetailCascadeVersion");
    if (version == 2) {
        // Comparing n - pos, with pos never past n, avoids overflow that pos + length could cause.
        if (n - pos < 2) return fail("DetailCascadeTruncated");
        inverted_ = b[pos] != 0;
        const std::size_t saltLength = b[pos + 1];
        pos += 2;
        if (n - pos < saltLength) return fail("DetailCascadeTruncated");
        salt_.assign(bytes_, pos, saltLength);
        pos += saltLength;
    }
    while (pos < n) {
        if (n - pos < 10) return fail("DetailCascadeTruncated");
        const std::uint8_t alg = b[pos];
        Layer l;
        l.bits = LE32(b + pos + 1);
        l.hashes = LE32(b + pos + 5);
        const unsigned number = b[pos + 9];
        pos += 10;
        if (alg < kMurmur3 || alg > kSha256Ctr) return fail("DetailCascadeHash");
        // All layers must use the first layer's algorithm, since Has computes every index with the
        // one algorithm_.
        if (!layers_.empty() && alg != algorithm_)
            return fail("DetailCascadeHashes");
        // Layers must be numbered 1, 2, 3 in order.
        if (number != layers_.size() + 1) return fail("DetailCascadeNumbering");
        if (l.bits == 0 || l.hashes == 0 || l.hashes > 64)
            return fail("DetailCascadeLayer");
        // For example, 1000 bits take 125 bytes; a zero bit count is refused above, so the modulo
        // in Has never divides by zero.
        const std::size_t bytesOfLayer = (static_cast<std::size_t>(l.bits) + 7) / 8;
        if (n - pos < bytesOfLayer) return fail("DetailCascadeTruncated");
        l.offset = pos;
        pos += bytesOfLayer;
        algorithm_ = alg;
        layers_.push_back(l);
    }
    if (layers_.empty()) return fail("DetailCascadeNoLayer");
    return true;
}

// Each layer is tested with its own hash count; a key with every bit set flips the result and goes
// on, the first layer with a bit missing ends the walk. Set in layers 1 and 2 but not 3 gives
// false; in 1 only gives true.
bool FilterCascade::Has(std::string_view key) const {
    if (layers_.empty()) return false;
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes_.data());
    std::uint32_t counter = 0;
    std::uint8_t depth = 1;
    Digest state{};
    unsigned available = 0;
    auto index = [&](std::uint32_t range) -> std::uint32_t {
        std::uint32_t v = 0;
        switch (algorithm_) {
        case kMurmur3:
            // The seed carries the index count within the layer in its upper bits and the layer
            // depth in the lowest.
            v = MurmurHash3_32(key, (counter++ << 16) + depth);
            break;
        case kSha256l32: {
            Sha256 h;
            h.Update(salt_.data(), salt_.size());
            std::uint8_t c[5] = {std::uint8_t(counter), std::uint8_t(counter >> 8),
                                 std::uint8_t(counter >> 16), std::uint8_t(counter >> 24), depth};
            h.Update(c, 5);
            h.Update(key.data(), key.size());
            ++counter;
            v = LE32(h.Final().data());
            break;
        }
        default: {
            // As many bytes as the range needs, taken in turn from SHA-256(counter, salt, key) blocks.
            unsigned bitsNeeded = 0;
            // The smallest bit count whose power of two reaches range, at most 32: range 1000
            // needs 10 bits, so two bytes.
            while (bitsNeeded < 32 && (std::uint64_t(1) << bitsNeeded) < range)
                ++bitsNeeded;
            const unsigned bytesNeeded = (bitsNeeded + 7) / 8;
            for (unsigned i = 0; i < bytesNeeded; ++i) {
                // Digest bytes left over carry to the next index and the next layer, since counter
                // and available are never reset for this algorithm.
                if (available == 0) {
                    Sha256 h;
                    std::uint8_t c[4] = {std::uint8_t(counter), std::uint8_t(counter >> 8),
                                         std::uint8_t(counter >> 16), std::uint8_t(counter >> 24)};
                    h.Update(c, 4);
                    h.Update(salt_.data(), salt_.size());
                    h.Update(key.data(), key.size());
                    state = h.Final();
                    available = 32;
                    ++counter;
                }
                v |= std::uint32_t(state[32 - available]) << (8 * i);
                --available;
            }
        }
        }
        // The gathered value may exceed range, hence the modulo.
        return v % range;
    };
    bool result = false;
    for (const Layer& l : layers_) {
        bool all = true;
        for (std::uint32_t i = 0; i < l.hashes; ++i) {
            const std::uint32_t bit = index(l.bits);
            // Bits are numbered from the lowest bit of each byte.
            if (!(b[l.offset + bit / 8] & (1u << (bit % 8)))) {
                all = false;
                break;
            }
        }
        if (!all) break;
        result = !result;
        // Murmur and truncated SHA-256 restart the counter per layer and raise the depth; the
        // counter-mode stream runs on across layers.
        if (algorithm_ != kSha256Ctr) {
            counter = 0;
            ++depth;
        }
    }
    return inverted_ ? !result : result;
}

bool AddonBlocklist::Blocked(const BrowserExtension& addon) const {
    if (Empty() || addon.builtin || addon.id.empty() || addon.version.empty()) return false;
    const std::string key = addon.id + ':' + addon.version;
    // A stash entry for this id and version decides outright, the first listed winning.
    for (auto& s : stashes)
        if (s.key == key) return s.blocked;
    // Signed elsewhere than by Mozilla's add-on site (system, privileged), or with a signature the browser
    // could not rely on (missing, unknown, broken), or not signed at all: outside the cascade's set.
    const bool siteSigned = addon.signedState == 1 || addon.signedState == 2;
    // Only add-ons signed by the site (states 1 and 2) with a date no later than generated are
    // judged; anything signed after the cascade was made, unsigned, or with no cascade loaded
    // counts as not blocked.
    if (!siteSigned || addon.signedDate == 0 || addon.signedDate > generated || !cascade.Loaded())
        return false;
    return cascade.Has(key);
}

} // namespace kv
