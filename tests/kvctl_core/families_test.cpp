/*
 * Tests which definition families a set has, and which ones an update would drop. The test builds
 * a full source from named parts, one per family member, and leaves chosen parts out. It reads
 * families from sources, from compiled files loaded back, and from an increment over the compiled
 * full set, and expects the same answer from all three. MissingFamilies compares an installed set
 * with a newer one, and a family named in the withdrawn list is no longer reported. A second test
 * checks which family keys are valid and the words used to describe them.
 */
#include "kvctl/core/definition_families.h"

#include "kvctl/core/definitions.h"
#include "firefox_cascade.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A set of every family, a line or section of each that can be left out: hand-written pests with each
// kind of signature, the generated trackers and extensions, the blocklist, two browsers.
struct Part {
    // The name a case uses to leave this part out of the source.
    const char* name;
    std::string text;
};
// The version part must stay first and one line long, because the increment test replaces the
// first line of the source with a new version.
std::vector<Part> Parts() {
    return {
        {"version", "version = 10\n"},
        {"quick", "[quick]\nlocation = %TEMP%\n"},
        {"cookie folder", "[cookiestores]\nstore = %APPDATA%\\Cookies\n"},
        {"chrome", "[cookiestores]\nchromium = Google Chrome | %LOCALAPPDATA%\\Google\\Chrome\\User Data\n"},
        {"firefox", "[cookiestores]\nfirefox = Firefox | %APPDATA%\\Mozilla\\Firefox\n"},
        {"pest", "[pest 5]\nname = Hand\n"},
        {"hash", "[pest 6]\nname = Content\nhash = 5 "
                 "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\n"},
        {"file", "[pest 7]\nname = File\nfile = %TEMP%\\x.exe\n"},
        {"folder", "[pest 8]\nname = Folder\nfolder = %ProgramFiles%\\X\n"},
        {"regkey", "[pest 9]\nname = Key\nregkey = HKEY_CURRENT_USER\\Software\\X\n"},
        {"regvalue", "[pest 10]\nname = Value\nregvalue = HKEY_CURRENT_USER\\Software\\Run\\X\n"},
        {"process", "[pest 11]\nname = Process\nprocess = x.exe\n"},
        {"cookie", "[pest 12]\nname = Cookie\ncookie = hand.example\n"},
        {"extension", "[pest 536870913]\nname = WAME\nextension = aajdkangkldmljmoaoehmbnchdjkgojk\n"},
        {"firefox id", "[pest 536870916]\nname = Listed add-on\nextension = {0b1c2d3e-kvsample}\n"},
        {"mark", "[pest 536870914]\nname = Hijack\nsetting = search hspart=lvs\n"},
        {"blocklist",
         "[pest 536870915]\nname = Blocked\n[addonblocklist]\npest = 536870915\ngenerated = 1795653310151\n"
         "cascade = " +
             kvtest::FirefoxCascadeBase64() + "\n"},
        {"hosts",
         "[pest 3101]\nname = Pharming\n[pest 3102]\nname = Login pharming\n[pest 3103]\nname = Blocking\n"
         "[hosts]\npharming = 3101\nloginpharming = 3102\nblocking = 3103\n"
         "file = %SystemRoot%\\System32\\drivers\\etc\\hosts\n"},
        {"public suffix", "[hosts]\npublicsuffix = com\n"},
        {"login site", "[hosts]\nloginsite = example.com\n"},
        {"update host", "[hosts]\nupdatehost = update.example.com\n"},
        {"roots", "[pest 3104]\nname = Interception root\n[roots]\npest = 3104\n"
                  "store = HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\n"},
        {"public root",
         "[roots]\npublic = 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\n"},
        {"browser policies", "[pest 3001]\nname = Forced\n[browserpolicies]\n"
                             "chromium = Google Chrome | Software\\Policies\\Google\\Chrome | "
                             "clients2.google.com\noffstore = 3001\n"},
        {"firefox policies", "[browserpolicies]\nfirefoxfolder = %ProgramFiles%\\Mozilla Firefox\n"},
        {"proxies",
         "[pest 3002]\nname = Loopback proxy\n[proxies]\nloopback = 3002\n"
         "wininet = HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\n"},
        {"tracker", "[pest 1073741830]\nname = tracker.example\ncookie = tracker.example\n"},
        {"idn tracker", "[pest 1073741831]\nname = b\xC3\xBC"
                        "cher.example\ncookie = b\xC3\xBC"
                        "cher.example\n"},
    };
}

// Joins every part whose name is not listed, in Parts order, so SourceWithout({}) is the full set.
std::string SourceWithout(std::initializer_list<const char*> left) {
    std::string s;
    for (auto& p : Parts())
        if (std::none_of(left.begin(), left.end(), [&](const char* l) { return std::string(l) == p.name; }))
            s += p.text;
    return s;
}

// EXPECT rather than ASSERT, so a parse failure is reported and the partly filled Definitions is
// still returned.
kv::Definitions Parsed(const std::string& source) {
    kv::Definitions d;
    std::string error;
    EXPECT_TRUE(kv::ParseDefinitionSource(source, d, error)) << error;
    return d;
}

std::vector<kv::DatFileImage> Compiled(const std::string& source) {
    return kv::CompileDefinitions(Parsed(source));
}

// Loads by name from the given images, and the first image with a matching name supplies the
// bytes.
kv::Definitions Loaded(const std::vector<kv::DatFileImage>& files) {
    kv::Definitions d;
    std::string error;
    EXPECT_TRUE(kv::LoadDefinitions(
        [&](const std::string& name, std::string& bytes) {
            for (auto& f : files)
                if (f.name == name) return bytes = f.bytes, true;
            return false;
        },
        d, error))
        << error;
    return d;
}

// The family keys in the order DefinitionFamilies returns them for the full set, compared with
// EXPECT_EQ so that order counts.
const std::vector<std::string> kAll = {"pests",          "content",         "paths",
                                       "registry",       "processes",       "cookies",
                                       "trackers",       "extensions",      "hijackmarks",
                                       "addonblocklist", "hosts",           "publicsuffixes",
                                       "loginsites",     "updatehosts",     "roots",
                                       "publicroots",    "browserpolicies", "proxies",
                                       "quick",          "cookiefolders",   "browser Google Chrome",
                                       "browser Firefox"};

// Families are read from what a set holds, the same from its sources, its compiled files and an increment
// over a base; each part left out takes exactly its family away (a family goes with its last member), and
// only a withdrawal that names it lets it go.
TEST(Families, ASetLacksAFamilyOnlyWhenItsLastMemberGoes) {
    const std::string full = SourceWithout({});
    EXPECT_EQ(kv::DefinitionFamilies(Parsed(full)), kAll);
    const kv::Definitions installed = Loaded(Compiled(full));
    EXPECT_EQ(kv::DefinitionFamilies(installed), kAll);

    // Each case lists parts to leave out and the families expected to go. A family survives while
    // any member remains, so dropping "file" alone loses nothing because "folder" still gives
    // paths.
    const struct Case {
        std::initializer_list<const char*> left;
        std::vector<std::string> missing;
    } cases[] = {
        {{"hash"}, {"content"}},
        {{"file"}, {}},
        {{"file", "folder"}, {"paths"}},
        {{"regkey", "regvalue"}, {"registry"}},
        {{"process"}, {"processes"}},
        {{"cookie"}, {"cookies"}},
        {{"tracker"}, {}},
        {{"tracker", "idn tracker"}, {"trackers"}},
        {{"extension"}, {}},
        {{"extension", "firefox id"}, {"extensions"}},
        {{"mark"}, {"hijackmarks"}},
        {{"blocklist"}, {"addonblocklist"}},
        {{"quick"}, {"quick"}},
        {{"cookie folder"}, {"cookiefolders"}},
        {{"firefox"}, {"browser Firefox"}},
        {{"extension", "firefox id", "mark", "blocklist"}, {"extensions", "hijackmarks", "addonblocklist"}},
        // The generated lists of the hosts file and the root stores, and those with what uses them.
        {{"public suffix"}, {"publicsuffixes"}},
        {{"login site"}, {"loginsites"}},
        {{"update host"}, {"updatehosts"}},
        {{"public root"}, {"publicroots"}},
        {{"hosts"}, {"hosts", "publicsuffixes", "loginsites", "updatehosts"}},
        {{"roots"}, {"roots", "publicroots"}},
        // Where browsers keep their policies and where proxies are set.
        {{"browser policies"}, {}},
        {{"browser policies", "firefox policies"}, {"browserpolicies"}},
        {{"proxies"}, {"proxies"}},
        // Every hand-written pest gone: their family and every kind only they had.
        {{"pest", "hash", "file", "folder", "regkey", "regvalue", "process", "cookie", "hosts", "roots",
          "browser policies", "firefox policies", "proxies"},
         {"pests", "content", "paths", "registry", "processes", "cookies", "hosts", "publicsuffixes",
          "loginsites", "updatehosts", "roots", "publicroots", "browserpolicies", "proxies"}},
    };
    for (auto& c : cases) {
        std::string what;
        for (const char* l : c.left)
            what += std::string(l) + " ";
        SCOPED_TRACE(what);
        const std::string source = SourceWithout(c.left);
        // The next set whole, and as an increment over the installed one's files.
        const kv::Definitions whole = Loaded(Compiled(source));
        std::string error;
        // The increment is made against freshly compiled full files, and the next set is the
        // source with its version line replaced by version 11.
        auto base = Compiled(full);
        auto increment = kv::MakeIncrement(
            base, Parsed("version = 11\n" + source.substr(source.find('\n') + 1)), 64u << 20, error);
        ASSERT_TRUE(increment) << error;
        base.push_back(*increment);
        const kv::Definitions incremented = Loaded(base);
        EXPECT_EQ(incremented.version, 11u);
        // All three forms of the next set (whole, incremented, and only parsed) must report the
        // same missing families against the installed set.
        EXPECT_EQ(kv::MissingFamilies(installed, whole, {}), c.missing);
        EXPECT_EQ(kv::MissingFamilies(installed, incremented, {}), c.missing);
        EXPECT_EQ(kv::MissingFamilies(installed, Parsed(source), {}), c.missing);
        // Withdrawn, each family may go; a browser named in any case of letters.
        std::vector<std::string> withdrawn = c.missing;
        // Withdrawing "browser FIREFOX" must cover "browser Firefox", since browser names are
        // compared without regard to case.
        for (auto& w : withdrawn)
            if (w == "browser Firefox") w = "browser FIREFOX";
        EXPECT_TRUE(kv::MissingFamilies(installed, incremented, withdrawn).empty());
        // Withdrawing only the first family still leaves all the others reported.
        if (c.missing.size() > 1) {
            EXPECT_EQ(kv::MissingFamilies(installed, incremented, {c.missing.front()}).size(),
                      c.missing.size() - 1);
        }
        // An installed set without those families loses nothing by the update.
        EXPECT_TRUE(kv::MissingFamilies(whole, installed, {}).empty());
    }
}

// Every known family key is valid and has a description that differs from the key itself.
TEST(Families, KeysAndWords) {
    for (auto& key : kAll) {
        EXPECT_TRUE(kv::IsFamilyKey(key)) << key;
        EXPECT_NE(kv::FamilyWords(key), key) << key;
    }
    EXPECT_EQ(kv::FamilyWords("browser Opera GX"),
              "the browser Opera GX (its cookies, extensions and settings)");
    // Refused keys: empty, "browser" without a name or with blank names, a key in the wrong case,
    // and a name with a control character.
    for (const char* bad : {"", "browser", "browser ", "browser  Opera", "Extensions", "browser Op\x01"})
        EXPECT_FALSE(kv::IsFamilyKey(bad)) << bad;
    // An unknown key is described by the key itself.
    EXPECT_EQ(kv::FamilyWords("services"), "services") << "a family of a later engine, as named";
}

} // namespace
