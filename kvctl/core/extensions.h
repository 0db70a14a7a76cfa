// Browser extensions and browser settings as the engine reports them: the location texts of an installed
// extension and of a hijacked setting of a browser profile, what a profile's files say about its
// extensions and settings (Chromium `Preferences`, `Secure Preferences` and manifests, Firefox
// `extensions.json` and `prefs.js`), Firefox's add-on blocklist (a filter cascade and its stashes) and the
// search-hijack marks. Pure text and bytes, so they are tested and fuzzed natively; the files themselves
// are read on the Win32 side.
#pragma once

#include "kvctl/core/json.h"

#include <array>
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
std::wstring MakeSettingLocation(const std::wstring& profile, const std::wstring& name,
                                 const std::wstring& url);
bool ParseSettingLocation(std::wstring_view location, std::wstring& profile, std::wstring& name,
                          std::wstring& url);

// A Chromium-family extension id: 32 letters a to p.
bool IsChromiumExtensionId(std::string_view id);

// The Chromium-family extension ids of the definitions, each packed into 16 bytes (its 32 letters a to p
// are 4 bits each) with its pest: 20 bytes an id, searched by halves. Seal() sorts what was added.
class ExtensionIds {
public:
    bool Add(std::string_view id, std::int32_t pestId); // false for anything but a Chromium id
    void Seal();
    std::size_t Size() const { return entries_.size(); }
    // The pest of that id (of several: the lowest); 0 when none. Sealed tables only.
    std::int32_t Find(std::string_view id) const;
    template <class F> void ForEach(F&& f) const {
        for (auto& e : entries_)
            f(Unpack(e.key), e.pestId);
    }

private:
    struct Entry {
        std::array<std::uint8_t, 16> key;
        std::int32_t pestId;
    };
    static std::string Unpack(const std::array<std::uint8_t, 16>& key);
    std::vector<Entry> entries_;
};

// One extension of a profile as its files describe it.
struct BrowserExtension {
    std::string id, version;
    std::string name; // as the files give it (a manifest's may still be "__MSG_key__")
    std::string path; // Chromium: as Preferences has it (relative to Extensions\ or absolute); Firefox: the
                      // add-on's file or folder
    bool active = true;
    std::uint64_t signedDate = 0; // Firefox: when Mozilla signed it (ms since 1970), 0 when unsigned
    // Firefox: its signature as the browser found it (signedState: -2 broken, -1 unknown, 0 missing,
    // 1 preliminary, 2 signed by Mozilla's add-on site, 3 system, 4 privileged); kNoSignedState when the
    // entry has none (the browser's "not required").
    static constexpr int kNoSignedState = -100;
    int signedState = kNoSignedState;
    // Firefox: installed where the browser keeps its own add-ons (built in, system add-ons), which it never
    // puts before its blocklist.
    bool builtin = false;
};

// The extensions a Chromium profile's Preferences or Secure Preferences list (extensions.settings: every
// location, unpacked and policy-installed ones too), appended to out; of an id written twice, the last.
void ChromiumPreferenceExtensions(const JsonValue& prefs, std::vector<BrowserExtension>& out);
// The add-ons of a Firefox profile's extensions.json (of an id listed twice in one location, the last, as the
// browser keeps it); false with the reason when it has no add-on list.
bool FirefoxAddons(const JsonValue& doc, std::vector<BrowserExtension>& out, std::string& error);
// A manifest's name with "__MSG_key__" resolved from the default locale's messages (keys ignore case);
// messages may be null. The name as it is when there is no such message.
std::string LocalizedName(const std::string& name, const JsonValue* messages);

// A setting of a profile that names an address: name is one of kSettingNames.
struct BrowserSetting {
    std::wstring name;
    std::string url;
};
// Chromium Preferences: homepage, session.startup_urls, default_search_provider_data.template_url_data.url.
std::vector<BrowserSetting> ChromiumSettings(const JsonValue& prefs);
// Firefox: browser.startup.homepage of the profile's string prefs (FirefoxStringPrefs: prefs.js and user.js),
// its pages split at '|', as homepage.
std::vector<BrowserSetting> FirefoxSettings(const std::map<std::string, std::string>& prefs);

// The search-hijack marks of Firefox's list: a setting is hijacked when its address holds one of them, as
// the browser matches them (search addresses exactly; home and start-up pages ignoring case).
struct HijackMark {
    std::int32_t pestId = 0;
    bool search = false; // else: home and start-up pages
    std::string mark;
};
// Parses the pattern of a "setting" signature: "search MARK" or "homepage MARK".
bool ParseHijackPattern(std::string_view pattern, bool& search, std::string& mark);
std::int32_t MatchHijack(const std::vector<HijackMark>& marks, const std::wstring& settingName,
                         std::string_view url);

// A Bloom filter cascade as Mozilla's filter-cascade format writes it (versions 1 and 2: the version,
// then for version 2 an "inverted" byte and the salt; each layer: hash algorithm, bit count, number of
// hash functions, layer number, the bits). Hash algorithms: MurmurHash3 (x86, 32 bits; seed = function
// number << 16 + layer), SHA-256 low 32 bits (of salt, function number, layer, key) and SHA-256 in counter
// mode (of counter, salt, key), as the browser reads them.
class FilterCascade {
public:
    bool Load(std::string bytes, std::string& error);
    bool Loaded() const { return !layers_.empty(); }
    bool Has(std::string_view key) const;
    std::size_t Layers() const { return layers_.size(); }
    std::uint8_t Algorithm() const { return algorithm_; }
    const std::string& Bytes() const { return bytes_; }

private:
    struct Layer {
        std::uint32_t bits = 0, hashes = 0;
        std::size_t offset = 0;
    };
    std::string bytes_, salt_;
    std::vector<Layer> layers_;
    std::uint8_t algorithm_ = 0;
    bool inverted_ = false;
};
std::uint32_t MurmurHash3_32(std::string_view key, std::uint32_t seed);

// Firefox's add-on blocklist: the hard blocks of its cascade ("{guid}:{version}" keys) and of the stashes
// published since the cascade was made. Soft blocks are not part of it.
struct AddonStash {
    std::uint64_t time = 0; // ms since 1970
    bool blocked = true;    // else: unblocked
    std::string key;        // "id:version"
};
struct AddonBlocklist {
    std::int32_t pestId = 0;
    std::uint64_t generated = 0; // when the cascade was made (ms since 1970)
    FilterCascade cascade;
    std::vector<AddonStash> stashes; // newest first
    bool Empty() const { return pestId == 0; }
    // As the browser decides: never an add-on of its own; else the newest stash naming "id:version"; else
    // the cascade, only for an add-on signed by Mozilla's add-on site (signedState 1 or 2) before the
    // cascade was made. The cascade answers exactly only for the keys of add-ons that site signed by then:
    // any other key may test positive, and the browser does not believe it.
    bool Blocked(const BrowserExtension& addon) const;
};

} // namespace kv
