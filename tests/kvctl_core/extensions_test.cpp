/*
 * Tests for reading browser extensions, browser settings and Firefox's add-on blocklist, and for
 * carrying them through definition files. The blocklist tests load Firefox's filter cascade from
 * its test file and check it on its own. They then check it inside an AddonBlocklist, where
 * stashes newer than the cascade decide first and the cascade decides only for add-ons signed
 * before it was generated. The profile test parses Chromium Preferences, prefs.js and
 * extensions.json, then matches the settings it extracts against hijack marks. The last test sends
 * everything through ParseDefinitionSource, CompileDefinitions and LoadDefinitions and checks that
 * the blocklist, packed extension ids and setting patterns come back unchanged.
 */
#include "kvctl/core/definitions.h"
#include "kvctl/core/extensions.h"
#include "kvctl/core/firefox_prefs.h"
#include "kvctl/core/text.h"
#include "firefox_cascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// An add-on as extensions.json records one that Mozilla's add-on site signed (signedState 2).
kv::BrowserExtension Addon(const std::string& id, const std::string& version, std::uint64_t signedDate,
                           int signedState = 2) {
    kv::BrowserExtension a;
    a.id = id;
    a.version = version;
    a.signedDate = signedDate;
    // A zero signedDate stands for an unsigned add-on, so its signedState becomes kNoSignedState
    // whatever was passed. Addon("x", "1", 0) is unsigned, while Addon("x", "1", 5) gets
    // signedState 2.
    a.signedState = signedDate ? signedState : kv::BrowserExtension::kNoSignedState;
    return a;
}

// Firefox's own cascade as Debian's firefox-esr ships it (extracted by kvctl/defs/make-extensions).
TEST(AddonBlocklist, ReadsFirefoxsCascadeAsTheBrowserDoes) {
    const std::string bytes = kvtest::FirefoxCascade();
    // A short or empty read means the cascade file was not extracted, so the test stops here with
    // a hint instead of failing every later check.
    ASSERT_GT(bytes.size(), 100000u) << "run tools/setup";
    kv::FilterCascade cascade;
    std::string error;
    ASSERT_TRUE(cascade.Load(bytes, error)) << error;
    // A cascade with only one or two layers would not exercise the walk from layer to layer in
    // Has.
    EXPECT_GT(cascade.Layers(), 2u);
    // Blocked long before the cascade was made (stashes of 2022, folded into every cascade since), and
    // ordinary add-ons of the same years, which the cascade names exactly as not blocked.
    for (const char* blocked : {"extendedSearch@ext:1.0", "{b4f4fa41-f8b0-45e8-91a5-3ac66817fb1b}:10.0",
                                "sovetnik-yandex@yandex.ru:3.1.10.95", "support@wildfire.ai:1.3.4",
                                "{ef8811db-22e2-4894-b79b-535d0a6b187b}:1.0.0"})
        EXPECT_TRUE(cascade.Has(blocked)) << blocked;
    for (const char* clean : {"uBlock0@raymondhill.net:1.60.0", "uBlock0@raymondhill.net:1.58.0",
                              "{446900e4-71c2-419f-a6a7-df9c091e268b}:2024.7.0", "extendedSearch@ext:1.1"})
        EXPECT_FALSE(cascade.Has(clean)) << clean;

    // The stashes published after the cascade decide first; the cascade only for add-ons signed before it.
    std::istringstream stash(kvtest::ReadTestFile(KV_FIREFOX_BLOCKLIST_DIR "/addons-stash.txt"));
    // The stash file starts with a word and the cascade's generation time, followed by entries of
    // time, word and "id:version" key.
    std::string word, key;
    std::uint64_t generated = 0, time = 0, newest = 0;
    stash >> word >> generated;
    kv::AddonBlocklist list;
    list.pestId = 7;
    list.generated = generated;
    list.cascade = cascade;
    // Only "blocked" entries newer than the cascade are kept as stashes, because older ones are
    // already folded into the cascade.
    while (stash >> time >> word >> key)
        if (time > generated && word == "blocked") {
            list.stashes.push_back({time, true, key});
            if (time >= newest) newest = time, word = key;
        }
    ASSERT_FALSE(list.stashes.empty());
    const std::string stashed = list.stashes.front().key;
    const auto colon = stashed.rfind(':');
    EXPECT_TRUE(list.Blocked(Addon(stashed.substr(0, colon), stashed.substr(colon + 1), 0))); // unsigned too
    // The same id and version give three answers depending on signedDate alone: before generated
    // the cascade applies and blocks it, unsigned or signed after generated it is not blocked.
    EXPECT_TRUE(list.Blocked(Addon("extendedSearch@ext", "1.0", generated - 1)));
    EXPECT_FALSE(list.Blocked(Addon("extendedSearch@ext", "1.0", 0))); // unsigned: not in the cascade's view
    EXPECT_FALSE(list.Blocked(Addon("extendedSearch@ext", "1.0", generated + 1))); // signed after it was made
    EXPECT_FALSE(list.Blocked(Addon("uBlock0@raymondhill.net", "1.60.0", generated - 1)));
    // An unblock stash placed first, newer than the cascade, overrides the cascade's verdict for
    // that key.
    list.stashes.insert(list.stashes.begin(), {generated + 10, false, "extendedSearch@ext:1.0"});
    EXPECT_FALSE(list.Blocked(Addon("extendedSearch@ext", "1.0", generated - 1))); // unblocked since
}

// Each damaged copy changes one thing: it drops the last byte, writes a bad first byte, or
// overwrites two bytes inside the first layer. Load must reject each one with a message and leave
// Has answering false.
TEST(AddonBlocklist, RefusesDamagedCascades) {
    const std::string good = kvtest::FirefoxCascade();
    ASSERT_GT(good.size(), 30u);
    std::string truncated = good.substr(0, good.size() - 1), badVersion = good, badAlgorithm = good,
                badLayer = good;
    badVersion[0] = 9;
    // The test treats byte 3 as the length of a header field after four fixed bytes, so `layer` is
    // the offset of the first layer. The byte there is the one the test treats as the hash
    // algorithm.
    const std::size_t layer = 4 + static_cast<unsigned char>(good[3]);
    badAlgorithm[layer] = 7;
    badLayer[layer + 9] = 5;
    for (const std::string* bad : {&truncated, &badVersion, &badAlgorithm, &badLayer}) {
        kv::FilterCascade c;
        std::string error;
        EXPECT_FALSE(c.Load(*bad, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(c.Has("extendedSearch@ext:1.0"));
    }
    // Known MurmurHash3 x86_32 values with seed 0 pin down the hash that the cascade lookups
    // depend on.
    EXPECT_EQ(kv::MurmurHash3_32("", 0), 0u);
    EXPECT_EQ(kv::MurmurHash3_32("hello", 0), 0x248bfa47u);
    EXPECT_EQ(kv::MurmurHash3_32("The quick brown fox jumps over the lazy dog", 0), 0x2e4ff723u);
}

// Preferences as current Chrome and Edge write them, extensions.json as Firefox does.
TEST(BrowserProfiles, ReadsExtensionsAndSettingsOfProfileFiles) {
    // Of the three entries under extensions.settings, only the two objects give extensions, and
    // the entry "broken", a number, is skipped. The state 1 entry counts as active, and the one
    // with disable_reasons counts as inactive.
    const std::string prefs = R"({"extensions":{"settings":{
      "aajdkangkldmljmoaoehmbnchdjkgojk":{"location":1,"path":"aajdkangkldmljmoaoehmbnchdjkgojk\\1.2_0",
         "manifest":{"name":"__MSG_appName__","version":"1.2"},"state":1},
      "cjpalhdlnbpafiamejdnhcphjbkeiagm":{"location":4,"path":"C:\\dev\\ublock","disable_reasons":[1]},
      "broken": 5}},
      "homepage":"https://www.google.com/","session":{"startup_urls":["https://search.yahoo.com/?hspart=lvs&x=1","https://news.example/"]},
      "default_search_provider_data":{"template_url_data":{"url":"https://defaultsearch.co/?q={searchTerms}"}}})";
    kv::JsonValue doc;
    std::string error;
    ASSERT_TRUE(kv::ParseJson(prefs, doc, error)) << error;
    std::vector<kv::BrowserExtension> ext;
    kv::ChromiumPreferenceExtensions(doc, ext);
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(ext[0].id, "aajdkangkldmljmoaoehmbnchdjkgojk");
    EXPECT_TRUE(ext[0].active);
    EXPECT_EQ(ext[1].path, "C:\\dev\\ublock");
    EXPECT_FALSE(ext[1].active);
    EXPECT_TRUE(kv::IsChromiumExtensionId(ext[0].id));
    // Chromium extension ids use only the letters a to p, so a final 'z' makes the id invalid.
    EXPECT_FALSE(kv::IsChromiumExtensionId("aajdkangkldmljmoaoehmbnchdjkgojz"));

    kv::JsonValue messages;
    // The messages key is "APPNAME" but the lookup uses "appName", so __MSG_ names are resolved
    // without regard to case.
    ASSERT_TRUE(kv::ParseJson(R"({"APPNAME":{"message":"Wame"},"other":{"message":"x"}})", messages, error));
    EXPECT_EQ(kv::LocalizedName("__MSG_appName__", &messages), "Wame");
    // An unresolved message name, or no messages at all, leaves the name as written.
    EXPECT_EQ(kv::LocalizedName("__MSG_missing__", &messages), "__MSG_missing__");
    EXPECT_EQ(kv::LocalizedName("Plain", nullptr), "Plain");

    // The marks of Firefox's list match as the browser matches them; ordinary addresses never do.
    std::vector<kv::HijackMark> marks;
    for (const char* p :
         {"search hspart=lvs", "search //defaultsearch.co/", "homepage hspart=lvs", "homepage PC=MC0"}) {
        // Every mark is for pest 9. ParseHijackPattern fills in whether it is a search mark and
        // the text to look for.
        kv::HijackMark m{9, false, {}};
        ASSERT_TRUE(kv::ParseHijackPattern(p, m.search, m.mark)) << p;
        marks.push_back(m);
    }
    bool search;
    std::string mark;
    // Only "search" and "homepage" patterns are accepted, and a kind with no mark text is refused.
    EXPECT_FALSE(kv::ParseHijackPattern("startup x", search, mark));
    EXPECT_FALSE(kv::ParseHijackPattern("search", search, mark));
    std::vector<std::pair<std::wstring, std::string>> hijacked;
    // The profile yields a homepage, two startup pages and a search template. Only the startup
    // page carrying hspart=lvs and the defaultsearch.co template match, in that order.
    for (auto& s : kv::ChromiumSettings(doc))
        if (kv::MatchHijack(marks, s.name, s.url)) hijacked.emplace_back(s.name, s.url);
    ASSERT_EQ(hijacked.size(), 2u);
    EXPECT_EQ(hijacked[0].first, L"startup");
    EXPECT_EQ(hijacked[1].first, L"search");
    // The default search templates of well-known engines must match no mark.
    for (const char* ordinary :
         {"https://www.google.com/search?q={searchTerms}&{google:RLZ}",
          "https://www.bing.com/search?q={searchTerms}&PC=U316&FORM=CHROMN",
          "https://duckduckgo.com/?q={searchTerms}", "https://www.ecosia.org/search?q={searchTerms}"})
        EXPECT_EQ(kv::MatchHijack(marks, L"search", ordinary), 0) << ordinary;
    // Home page marks compare without regard to case, so "PC=MC0" matches "pc=mc0", while search
    // marks keep case, as the next check shows.
    EXPECT_EQ(kv::MatchHijack(marks, L"homepage", "https://start.example/?pc=mc0"),
              9); // home pages ignore case
    EXPECT_EQ(kv::MatchHijack(marks, L"search", "https://start.example/?HSPART=LVS"), 0);

    const std::string prefsJs =
        "// Mozilla User Preferences\n"
        "user_pref(\"browser.startup.homepage\", \"https://a.example/|https://b.example/?hspart=lvs\");\n"
        "user_pref(\"extensions.x\", true);\nuser_pref('quote\\'d', \"\\u00e9\");\n"
        "user_pref(\"broken\", \"unterminated);\n";
    auto values = kv::FirefoxStringPrefs({prefsJs});
    EXPECT_EQ(values["quote'd"], "\xC3\xA9");
    EXPECT_EQ(values.count("broken"), 0u);
    // The homepage pref holds two pages separated by '|', which gives two settings, and only the
    // second one carries hspart=lvs.
    auto ff = kv::FirefoxSettings(values);
    ASSERT_EQ(ff.size(), 2u);
    EXPECT_EQ(kv::MatchHijack(marks, ff[0].name, ff[0].url), 0);
    EXPECT_EQ(kv::MatchHijack(marks, ff[1].name, ff[1].url), 9);

    // The entry with no id is skipped, which leaves four add-ons. Whether one counts as builtin
    // follows from its location, since a system signature in app-profile does not make it builtin.
    const std::string extensionsJson = R"({"schemaVersion":36,"addons":[
      {"id":"{178a96df-0b46-4f9a-8fa6-9ffc3ae2ea13}","version":"3.9.2","type":"extension","active":true,
       "path":"C:\\p\\extensions\\{178a96df-0b46-4f9a-8fa6-9ffc3ae2ea13}.xpi","signedDate":1700000000000,
       "defaultLocale":{"name":"Tab Helper"}},
      {"id":"uBlock0@raymondhill.net","version":"1.60.0","active":false,"signedDate":null},
      {"id":"formautofill@mozilla.org","version":"1.0.1","location":"app-builtin-addons","signedDate":1700000000000},
      {"id":"pictureinpicture@mozilla.org","version":"1.0.0","location":"app-profile","signedState":3},
      {"version":"1"}]})";
    ASSERT_TRUE(kv::ParseJson(extensionsJson, doc, error)) << error;
    ext.clear();
    ASSERT_TRUE(kv::FirefoxAddons(doc, ext, error));
    ASSERT_EQ(ext.size(), 4u);
    EXPECT_EQ(ext[0].name, "Tab Helper");
    EXPECT_FALSE(ext[0].builtin);
    EXPECT_TRUE(ext[2].builtin);
    EXPECT_FALSE(ext[3].builtin) << "a system signature in the profile's own folder";
    EXPECT_EQ(ext[3].signedState, 3);
    // A signedDate without a signedState still reads as kNoSignedState, and a null signedDate
    // reads as 0.
    EXPECT_EQ(ext[0].signedState, kv::BrowserExtension::kNoSignedState);
    EXPECT_EQ(ext[0].signedDate, 1700000000000u);
    EXPECT_FALSE(ext[1].active);
    EXPECT_EQ(ext[1].signedDate, 0u);
    // An "addons" value that is not an array makes FirefoxAddons fail.
    ASSERT_TRUE(kv::ParseJson(R"({"addons":{}})", doc, error));
    EXPECT_FALSE(kv::FirefoxAddons(doc, ext, error));
}

// Extensions, settings and the blocklist go through the sources, the compiled files and an increment.
TEST(AddonBlocklist, TravelsWithTheDefinitions) {
    const std::string cascade = kvtest::FirefoxCascade();
    const std::string b64 = kvtest::FirefoxCascadeBase64();
    // The stash "older@x:1" is blocked at ...152 and unblocked at ...999, while "newer@x:1" is
    // blocked at ...999, both after the cascade's generated time.
    const std::string source =
        "version = 3\n[pest 536870913]\nname = WAME\nextension = aajdkangkldmljmoaoehmbnchdjkgojk\n"
        "[pest 536870914]\nname = Hijack\nsetting = search hspart=lvs\n"
        "[addonblocklist]\npest = 536870915\ngenerated = 1795653310151\n"
        "blocked = 1795653310152 older@x:1\nblocked = 1795653310999 newer@x:1\n"
        "unblocked = 1795653310999 older@x:1\ncascade = " +
        b64 +
        "\n"
        "[pest 536870915]\nname = Blocked\n";
    kv::Definitions d;
    std::string error;
    ASSERT_TRUE(kv::ParseDefinitionSource(source, d, error)) << error;
    // Stashes are kept newest first, so the unblock of older@x at ...999 is consulted before its
    // earlier block.
    EXPECT_EQ(d.addonBlocklist.stashes.front().time, 1795653310999u); // newest first
    EXPECT_FALSE(d.addonBlocklist.Blocked(Addon("older@x", "1", 0)));
    std::map<std::string, std::string> files;
    for (auto& f : kv::CompileDefinitions(d))
        files[f.name] = f.bytes;
    kv::Definitions back;
    // The reader callback answers each name from the compiled files and reports false for a name
    // it lacks.
    ASSERT_TRUE(kv::LoadDefinitions(
        [&](const std::string& name, std::string& bytes) {
            auto it = files.find(name);
            return it != files.end() && (bytes = it->second, true);
        },
        back, error))
        << error;
    EXPECT_EQ(back.addonBlocklist.pestId, 536870915);
    EXPECT_EQ(back.addonBlocklist.cascade.Bytes(), cascade);
    // A signedDate of 1 is before the generated time, so the cascade decides here and blocks
    // extendedSearch@ext:1.0.
    EXPECT_TRUE(back.addonBlocklist.Blocked(Addon("extendedSearch@ext", "1.0", 1)));
    EXPECT_TRUE(back.addonBlocklist.Blocked(Addon("newer@x", "1", 0)));
    EXPECT_FALSE(back.addonBlocklist.Blocked(Addon("older@x", "1", 0)));
    // Chromium ids are held packed, looked up by halves; the marks stay patterns.
    EXPECT_EQ(back.extensionIds.Size(), 1u);
    EXPECT_EQ(back.extensionIds.Find("aajdkangkldmljmoaoehmbnchdjkgojk"), 536870913);
    EXPECT_EQ(back.extensionIds.Find("aajdkangkldmljmoaoehmbnchdjkgojl"), 0);
    EXPECT_EQ(back.extensionIds.Find("AAJDKANGKLDMLJMOAOEHMBNCHDJKGOJK"), 0);
    int settings = 0;
    for (auto& p : back.patterns)
        settings += p.kind == kv::SigKind::Setting && p.pattern == L"search hspart=lvs";
    EXPECT_EQ(settings, 1);
    // Extension ids still appear in the pattern records as kind, pest id and id.
    const auto records = back.PatternRecords();
    EXPECT_NE(
        std::find(records.begin(), records.end(),
                  std::vector<std::string>{"extension", "536870913", "aajdkangkldmljmoaoehmbnchdjkgojk"}),
        records.end());
    kv::ExtensionIds many;
    // Each generated id takes four bits per character, so every character is between 'a' and 'p'
    // and every id is valid.
    for (int i = 0; i < 500; ++i) {
        std::string id(32, 'a');
        for (int c = 0, v = i * 7919; c < 32; ++c, v = v * 31 + 7)
            id[c] = static_cast<char>('a' + ((v >> 3) & 15));
        ASSERT_TRUE(many.Add(id, 1000 + i));
    }
    EXPECT_FALSE(many.Add("not an id", 1));
    // Seal comes after all the Add calls and before the lookups. ForEach must report all 500 ids,
    // each findable and with its own pest id of at least 1000.
    many.Seal();
    int found = 0;
    many.ForEach(
        [&](const std::string& id, std::int32_t pest) { found += many.Find(id) != 0 && pest >= 1000; });
    EXPECT_EQ(found, 500);

    // These sources must be refused: a blocklist without a cascade, a cascade that decodes too
    // short, a cascade that is not base64, a blocked line with a non-numeric time, and a setting
    // of the unsupported startup kind.
    for (const char* bad :
         {"version = 1\n[addonblocklist]\npest = 5\n",
          "version = 1\n[addonblocklist]\ncascade = AAAA\npest = 5\n",
          "version = 1\n[addonblocklist]\ncascade = *\n", "version = 1\n[addonblocklist]\nblocked = x y\n",
          "version = 1\n[pest 5]\nname = x\nsetting = startup x\n"})
        EXPECT_FALSE(kv::ParseDefinitionSource(bad, d, error)) << bad;
}

} // namespace
