// Browser extensions and hijacked settings in profiles laid out as current Chrome, Edge and Firefox lay
// them out, judged by definitions that carry Firefox's real add-on blocklist.
#include "fixture.h"

#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/shared/browser_files.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/allowlist.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/extensions.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

using namespace kvtest;

namespace {

using D = RecordingCallback::Detection;

// Each of these ids is named as an extension of a pest in Definitions() and placed in a profile in
// SetUp; kBenign is named by no pest, so any report of it fails the comparison with Expected().
constexpr const char* kListed = "aajdkangkldmljmoaoehmbnchdjkgojk"; // on the researchers' list
constexpr const char* kListedEdge = "aadnmeanpbokjjahcnikajejglihibpd";
constexpr const char* kUnpacked =
    "abkolnpebgghiglkkdjcgjgbpnddmfmp";                             // listed, loaded unpacked from elsewhere
constexpr const char* kBenign = "cjpalhdlnbpafiamejdnhcphjbkeiagm"; // not listed
// Named by no pest, so it can only be reported as 603 through the blocklist cascade; SetUp lists
// it as inactive and signed, and the test still expects it found.
constexpr const char* kBlockedCascade = "extendedSearch@ext"; // 1.0 blocked in the cascade

// The [addonblocklist] section of the build's generated definitions: Firefox's own cascade and stashes.
std::string ShippedBlocklist() {
    // The whole generated definitions file is read in binary so its line ends reach the parser
    // unchanged.
    std::ifstream in(KV_GENERATED_EXTENSIONS, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    // Searching with the leading newline matches the header only at the start of a line.
    const auto at = all.find("\n[addonblocklist]");
    // EXPECT records the failure but lets the test go on, returning an empty section so only the
    // tests that need the blocklist fail.
    EXPECT_NE(at, std::string::npos) << "the build's extensions.kvd";
    if (at == std::string::npos) return {};
    // Starting two characters past the header skips its own "\n[", so the end is the next
    // section's header or the end of the text; the result keeps its leading newline and gains a
    // trailing one so it can be appended as a section.
    auto end = all.find("\n[", at + 2);
    return all.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
}

// An add-on version that a stash of the blocklist blocks. Every Firefox release brings other stashes (a new
// cascade takes the older ones in), so it is read from the list the build was made from: its newest
// blocking entry that no newer one lifts, else one of this test's own, added to the list.
struct StashBlock {
    // time is the entry's time stamp; own marks the fallback entry, which Definitions() must
    // append because the shipped list lacks it.
    std::string id, version;
    std::uint64_t time = 0;
    bool own = false;
};
const StashBlock& BlockedStash() {
    // Computed once per process by the static lambda and shared by every test, so all of them
    // agree on the same id, version and time.
    static const StashBlock found = [] {
        std::istringstream in(ShippedBlocklist());
        std::vector<std::pair<std::uint64_t, std::string>> lifted;
        std::vector<StashBlock> blocked;
        for (std::string line; std::getline(in, line);) {
            // rfind with position 0 is a prefix test; lines look like "blocked = <time>
            // <id>:<version>" or the same with "unblocked".
            const bool blocks = line.rfind("blocked = ", 0) == 0, lifts = line.rfind("unblocked = ", 0) == 0;
            if (!blocks && !lifts) continue;
            // Only the text after '=' is parsed; the stream skips the spaces before the time.
            std::istringstream fields(line.substr(line.find('=') + 1));
            std::uint64_t time = 0;
            std::string key;
            fields >> time >> key;
            // Splitting at the last colon keeps any colon inside the id, e.g. "a:b@x:1.0" gives id
            // "a:b@x" and version "1.0".
            const auto colon = key.rfind(':');
            // Lines whose time or key fail to parse, or whose key has no colon, are skipped.
            if (!fields || colon == std::string::npos) continue;
            if (lifts)
                lifted.emplace_back(time, key);
            else
                blocked.push_back({key.substr(0, colon), key.substr(colon + 1), time});
        }
        // Newest first, so the first entry that survives the check below is the newest block still
        // in force.
        std::sort(blocked.begin(), blocked.end(), [](auto& a, auto& b) { return a.time > b.time; });
        for (auto& b : blocked)
            if (std::none_of(lifted.begin(), lifted.end(), [&](auto& l) {
                    // A lift counts only for the exact id:version and only if it is as new as the
                    // block or newer; an older lift leaves the block standing.
                    return l.first >= b.time && l.second == b.id + ":" + b.version;
                }))
                return b;
        // Used only when no entry survives; own is set so Definitions() appends it as a blocked
        // line.
        return StashBlock{"{4d3c1f27-0c6e-4b6a-9a41-5f0e2b7c9d18}", "3.9.2", 1795977307076, true};
    }();
    return found;
}

// The definitions text has three cookie stores under %KVTEST_ROOT%, which SetUp points at the
// temporary tree, then pests 601 to 604, then the shipped blocklist section.
std::string Definitions() {
    std::string blocklist = ShippedBlocklist();
    // The pest it names is this test's own.
    const auto p = blocklist.find("\npest = ");
    // The blocklist's own pest line is replaced whole by 603, so every blocklist hit is reported
    // as this test's "Blocked add-on", as Expected() assumes.
    if (p != std::string::npos) blocklist.replace(p, blocklist.find('\n', p + 1) - p, "\npest = 603");
    const StashBlock& stash = BlockedStash();
    // The blocklist is appended last, so a line added to its end still falls inside the
    // [addonblocklist] section.
    if (stash.own)
        blocklist += "blocked = " + std::to_string(stash.time) + " " + stash.id + ":" + stash.version + "\n";
    // Pest 604 pairs a setting kind with text to look for. Expected() flags a Firefox home page
    // with "PC=mc0" under "homepage PC=MC0", so the test expects case to be ignored. It also flags
    // a startup page containing hspart=lvs. Edge's "PC=U316" and Chrome's plain home page must not
    // match.
    return "version = 1\n[cookiestores]\n"
           "chromium = Google Chrome | %KVTEST_ROOT%\\Chrome\\User Data\n"
           "chromium = Microsoft Edge | %KVTEST_ROOT%\\Edge\\User Data\n"
           "firefox = Firefox | %KVTEST_ROOT%\\Firefox\n"
           "[pest 601]\nname = WAME\ncategory = Spyware\nextension = " +
           std::string(kListed) + "\nextension = " + kUnpacked +
           "\n[pest 602]\nname = ShadyPanda\nextension = " + kListedEdge +
           "\n[pest 603]\nname = Blocked add-on\n"
           "[pest 604]\nname = Hijacked setting\nsetting = search hspart=lvs\nsetting = search "
           "//defaultsearch.co/\n"
           "setting = homepage hspart=lvs\nsetting = homepage PC=MC0\n" +
           blocklist;
}

class BrowserExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable must be set before InitializeScanner loads the definitions, because the
        // cookie store paths expand it.
        root_ = Dir(tree_);
        SetEnvironmentVariableW(L"KVTEST_ROOT", root_.c_str());
        WriteDefinitions(Dir(program_), Definitions());
        chrome_ = root_ + L"\\Chrome\\User Data\\Default";
        edge_ = root_ + L"\\Edge\\User Data\\Profile 1";
        firefox_ = root_ + L"\\Firefox\\Profiles\\abcd.default-release";
        // CreateDirectoryW makes one level at a time, so parents come before children; its
        // failures, such as an existing folder, are ignored.
        for (auto* d : {L"\\Chrome", L"\\Chrome\\User Data", L"\\Edge", L"\\Edge\\User Data", L"\\Firefox",
                        L"\\Firefox\\Profiles", L"\\dev", L"\\dev\\unpacked"})
            CreateDirectoryW((root_ + d).c_str(), nullptr);
        for (auto& p : {chrome_, edge_, firefox_})
            CreateDirectoryW(p.c_str(), nullptr);
        // Chrome: a listed extension (in Secure Preferences and its folder, name from _locales), a benign
        // one, an unpacked listed one found through Preferences only, an ordinary home page and a hijacked
        // search.
        Extension(chrome_, kListed, "5.1.2_0",
                  R"({"name":"__MSG_extName__","version":"5.1.2","default_locale":"en",
            "manifest_version":3})",
                  R"({"extName":{"message":"WAME Sender"}})");
        // Named by no pest, so it shows that an extension present in both Secure Preferences and
        // its folder is not enough to be reported.
        Extension(chrome_, kBenign, "1.62.0_0",
                  R"({"name":"uBlock Origin","version":"1.62.0","manifest_version":2})", "");
        // Chrome's Preferences holds the only traces of the unpacked extension (location 4 with an
        // absolute path), the hijacked startup page and the hijacked search. The malformed-file
        // test relies on this when it spoils this file.
        WriteBytes(
            chrome_ + L"\\Preferences",
            R"({"browser":{"has_seen_welcome_page":true},"homepage":"https://www.google.com/","homepage_is_newtabpage":false,
"session":{"restore_on_startup":4,"startup_urls":["https://news.example/","https://start.example/?hspart=lvs&q=1"]},
"default_search_provider_data":{"template_url_data":{"keyword":"defaultsearch.co","short_name":"Search",
"url":"https://defaultsearch.co/search?q={searchTerms}"}},
"extensions":{"settings":{")" +
                std::string(kUnpacked) + R"(":{"location":4,"path":")" +
                Utf8(Escaped(root_ + L"\\dev\\unpacked")) + R"(","state":1}}}})");
        // Secure Preferences names the two packed extensions by paths relative to the Extensions
        // folder; the doubled backslash in the raw string is a JSON escape for one. The protection
        // and super_mac entries only make the file look real; Snapshot() checks it is left
        // unchanged.
        WriteBytes(
            chrome_ + L"\\Secure Preferences",
            R"({"extensions":{"settings":{")" + std::string(kListed) + R"(":{"location":1,"path":")" +
                kListed + R"(\\5.1.2_0","from_webstore":true,"state":1},")" + kBenign +
                R"(":{"location":1,"path":")" + kBenign +
                R"(\\1.62.0_0","state":1}}},"protection":{"macs":{"homepage":"AB12"}},"super_mac":"CD34"})");
        // This manifest has a plain name and no locales; ExtensionDisplayName is expected to
        // return "Dev Build" from it.
        WriteBytes(root_ + L"\\dev\\unpacked\\manifest.json", R"({"name":"Dev Build","version":"0.1"})");
        // Edge: a listed extension only on disk (Preferences lost it), and an ordinary Bing search.
        Extension(edge_, kListedEdge, "2.0_0", R"({"name":"Panda","version":"2.0"})", "");
        // Edge's Preferences names no extensions at all, so the listed Edge extension can only be
        // found from its folder.
        WriteBytes(
            edge_ + L"\\Preferences",
            R"({"default_search_provider_data":{"template_url_data":{"url":"https://www.bing.com/search?q={searchTerms}&PC=U316&FORM=CHROMN"}}})");
        // Firefox: add-ons blocked by the stash and by the cascade, an ordinary one, a hijacked home page.
        WriteBytes(
            root_ + L"\\Firefox\\profiles.ini",
            "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=Profiles/abcd.default-release\r\n");
        // The stash add-on is signed 100000 ms before its stash entry. The cascade add-on is
        // inactive and signed long ago with signedState 2. The third add-on is on no list and must
        // not be reported.
        WriteBytes(firefox_ + L"\\extensions.json",
                   std::string(R"({"schemaVersion":36,"addons":[
{"id":")") + BlockedStash().id + R"(","version":")" + BlockedStash().version +
                       R"(","type":"extension","active":true,"signedDate":)" +
                       std::to_string(BlockedStash().time - 100000) + R"(,
 "defaultLocale":{"name":"Tab Helper"},"location":"app-profile"},
{"id":")" + kBlockedCascade +
                       R"(","version":"1.0","type":"extension","active":false,"signedDate":1600000000000,
 "signedState":2,"defaultLocale":{"name":"Extended Search"},"location":"app-profile"},
{"id":"uBlock0@raymondhill.net","version":"1.60.0","type":"extension","active":true,"signedDate":1725000000000,
 "defaultLocale":{"name":"uBlock Origin"},"location":"app-profile"}]})");
        // The home page has "PC=mc0" in lower case against the definition's "PC=MC0".
        WriteBytes(firefox_ + L"\\prefs.js",
                   "// Mozilla User Preferences\n"
                   "user_pref(\"browser.startup.homepage\", \"https://search.example/?PC=mc0\");\n");
        // The scanner is created only after every profile file exists.
        scanner_ = Create<IScanner>(CLSID_Scanner);
        ASSERT_NO_FATAL_FAILURE(InitializeScanner(scanner_.Get(), Dir(program_), cb_));
    }

    // Doubles each backslash so a Windows path can sit inside a JSON string, e.g. C:\t\dev becomes
    // C:\\t\\dev.
    static std::wstring Escaped(const std::wstring& path) {
        std::wstring out;
        for (wchar_t c : path)
            out += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
        return out;
    }

    // Lays out <profile>\Extensions\<id>\<version> the way the browser stores an extension, with a
    // manifest and a script; messages go under _locales\en only when given, to match a manifest's
    // default_locale "en".
    static void Extension(const std::wstring& profile, const char* id, const char* version,
                          const std::string& manifest, const std::string& messages) {
        std::wstring dir = profile + L"\\Extensions";
        CreateDirectoryW(dir.c_str(), nullptr);
        dir += L"\\" + W(id);
        CreateDirectoryW(dir.c_str(), nullptr);
        // Widens each char on its own, which gives the right text only for ASCII; W does the same.
        dir += L"\\" + std::wstring(version, version + strlen(version));
        CreateDirectoryW(dir.c_str(), nullptr);
        WriteBytes(dir + L"\\manifest.json", manifest);
        WriteBytes(dir + L"\\background.js", "// harmless\n");
        if (!messages.empty()) {
            CreateDirectoryW((dir + L"\\_locales").c_str(), nullptr);
            CreateDirectoryW((dir + L"\\_locales\\en").c_str(), nullptr);
            WriteBytes(dir + L"\\_locales\\en\\messages.json", messages);
        }
    }

    // Runs one numbered scanner step with an empty callback and requires it to report done; the
    // sorted result lets callers compare without depending on report order.
    std::vector<D> Step(int slot) {
        cb_.Clear();
        VARIANT_BOOL done = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(scanner_.Get(), slot, &done), S_OK);
        EXPECT_EQ(done, VARIANT_TRUE);
        return Sorted();
    }
    std::vector<D> ScanPath(const std::wstring& path, bool clear = true) {
        if (clear) cb_.Clear();
        kvw::Bstr p(path);
        VARIANT_BOOL done = VARIANT_FALSE;
        // Slot 9 scans the given path; with clear false, detections from earlier calls stay and
        // this call's are added to them.
        EXPECT_EQ(CallSlot(scanner_.Get(), 9, p.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
        return Sorted();
    }
    std::vector<D> Sorted() const {
        auto v = cb_.detections;
        // Ordering by location and then pest id gives one fixed order; Expected() and the tests
        // sort the same way.
        std::sort(v.begin(), v.end(), [](const D& a, const D& b) {
            return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
        });
        return v;
    }
    static std::wstring W(const char* s) { return std::wstring(s, s + strlen(s)); }

    // Eight detections: both listed Chrome extensions, the hijacked Chrome startup page and
    // search, the Edge extension, both blocked Firefox add-ons and the Firefox home page. The
    // benign extensions, Chrome's home page and Edge's search are absent.
    std::vector<D> Expected() const {
        std::vector<D> v{
            {601, kv::MakeExtensionLocation(chrome_, W(kListed))},
            {601, kv::MakeExtensionLocation(chrome_, W(kUnpacked))},
            {604, kv::MakeSettingLocation(chrome_, L"startup", L"https://start.example/?hspart=lvs&q=1")},
            {604,
             kv::MakeSettingLocation(chrome_, L"search", L"https://defaultsearch.co/search?q={searchTerms}")},
            {602, kv::MakeExtensionLocation(edge_, W(kListedEdge))},
            {603, kv::MakeExtensionLocation(firefox_, W(BlockedStash().id.c_str()))},
            {603, kv::MakeExtensionLocation(firefox_, W(kBlockedCascade))},
            {604, kv::MakeSettingLocation(firefox_, L"homepage", L"https://search.example/?PC=mc0")}};
        std::sort(v.begin(), v.end(), [](const D& a, const D& b) {
            return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
        });
        return v;
    }

    // The contents of the five profile files the scan reads; comparing snapshots taken before and
    // after shows that the scan wrote none of them.
    std::map<std::wstring, std::string> Snapshot() const {
        std::map<std::wstring, std::string> files;
        for (auto& f : {chrome_ + L"\\Preferences", chrome_ + L"\\Secure Preferences",
                        edge_ + L"\\Preferences", firefox_ + L"\\extensions.json", firefox_ + L"\\prefs.js"})
            files[f] = ReadBytes(f);
        return files;
    }

    // tree_ holds the browser profiles, program_ the definitions and the allow list the scanner
    // reads.
    TempFolder tree_, program_;
    std::wstring root_, chrome_, edge_, firefox_;
    ComPtr<IScanner> scanner_;
    RecordingCallback cb_;
};

TEST_F(BrowserExtensionTest,
       QuickScanFindsListedExtensionsBlockedAddOnsAndHijackedSettingsAndChangesNothing) {
    const auto before = Snapshot();
    // Slot 13 must report every Expected() detection by itself.
    const auto found = Step(13); // ScanRegistry: every quick scan, cookies or not
    EXPECT_EQ(found, Expected());
    // Verbose notes are where objects that could not be examined are reported (see the
    // malformed-file test), so none may appear for well-formed profiles.
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
    // The Chrome profile must be announced as an object of the form Extension "<profile>".
    EXPECT_NE(std::find(cb_.starting.begin(), cb_.starting.end(), L"Extension \"" + chrome_ + L"\""),
              cb_.starting.end());
    EXPECT_EQ(Snapshot(), before);
    // The cookie step and the quick locations do not report them again or at all.
    EXPECT_TRUE(Step(14).empty());
    // The name comes from the locale message that __MSG_extName__ refers to; the unpacked one
    // comes from the manifest at its Preferences path; the Firefox one from defaultLocale.
    EXPECT_EQ(kvw::ExtensionDisplayName(chrome_, W(kListed)), L"WAME Sender");
    EXPECT_EQ(kvw::ExtensionDisplayName(chrome_, W(kUnpacked)), L"Dev Build");
    EXPECT_EQ(kvw::ExtensionDisplayName(firefox_, W(BlockedStash().id.c_str())), L"Tab Helper");
}

TEST_F(BrowserExtensionTest, AnAllowedPestStaysOutOfLaterScans) {
    kv::AllowEntry e;
    e.Set(L"PestID", L"601");
    e.Set(L"PestName", L"WAME");
    // The allow list sits beside the definitions, so the scanner sees it on the next step without
    // being set up again.
    WriteBytes(Dir(program_) + L"\\kvallow.lst", kv::SerializeAllowList({e}));
    auto expected = Expected();
    // Both 601 detections, packed and unpacked, are dropped; every other pest is still reported.
    std::erase_if(expected, [](const D& d) { return d.pestId == 601; });
    EXPECT_EQ(Step(13), expected);
}

TEST_F(BrowserExtensionTest,
       APathScanOfAProfileOrItsParentFindsItAndAFullScanAfterTheQuickOneReportsNothingTwice) {
    std::vector<D> chromeOnly;
    for (auto& d : Expected())
        if (d.location.find(chrome_) != std::wstring::npos) chromeOnly.push_back(d);
    // A path scan of the profile, or of the folder above it, gives exactly the Chrome part of
    // Expected().
    EXPECT_EQ(ScanPath(chrome_), chromeOnly);
    EXPECT_EQ(ScanPath(root_ + L"\\Chrome"), chromeOnly);
    // A copied profile outside the browsers' folders is a profile too.
    ASSERT_TRUE(CopyFileW((firefox_ + L"\\extensions.json").c_str(),
                          (root_ + L"\\dev\\extensions.json").c_str(), FALSE));
    // The profile in the location is the folder holding the copied file, not the original Firefox
    // profile.
    std::vector<D> copied{{603, kv::MakeExtensionLocation(root_ + L"\\dev", W(kBlockedCascade))},
                          {603, kv::MakeExtensionLocation(root_ + L"\\dev", W(BlockedStash().id.c_str()))}};
    std::sort(copied.begin(), copied.end(),
              [](const D& a, const D& b) { return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId); });
    EXPECT_EQ(ScanPath(root_ + L"\\dev"), copied);

    // Clearing here drops the earlier path scans' results, so only the quick and full scans below
    // are counted.
    cb_.Clear();
    // The scan is announced as quick (TRUE) before step 13 runs, and announced again with quick
    // mode off before the full scan.
    ASSERT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_TRUE)), S_OK); // a scan begins
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(scanner_.Get(), 13, &done), S_OK);
    // The full scan that follows, announced as the program announces it (quick mode off).
    ASSERT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_FALSE)), S_OK);
    // clear is false, so the full scan's detections join the quick step's; the comparison below
    // fails if either reports something twice.
    ScanPath(root_, false);
    auto all = Expected();
    // The full scan adds only the \dev copies, which the quick step cannot see.
    all.push_back({603, kv::MakeExtensionLocation(root_ + L"\\dev", W(BlockedStash().id.c_str()))});
    all.push_back({603, kv::MakeExtensionLocation(root_ + L"\\dev", W(kBlockedCascade))});
    std::sort(all.begin(), all.end(), [](const D& a, const D& b) {
        return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
    });
    EXPECT_EQ(Sorted(), all);
}

// The browser reads the last of a repeated JSON key at every level, keeps the last of an add-on listed twice
// in one place, and reads prefs.js and then user.js (at every start) as its pref parser does: the scan
// judges what the browser reads, and nothing that a comment, a syntax error or a later repetition hides.
TEST_F(BrowserExtensionTest, TheScanJudgesWhatTheBrowserReads) {
    // Contains hspart=lvs, so pest 604 flags it wherever the browser would actually use it.
    const std::string h = "https://start.example/?hspart=lvs&q=1";
    const std::string mine = "user_pref(\"browser.startup.homepage\", \"https://mine.example/\");\n";
    // The common start of one add-on object: the stash id, signed before its stash entry; each
    // case adds the version and closes the object.
    const std::string addon = R"({"id":")" + BlockedStash().id +
                              R"(","location":"app-profile","signedState":2,)" + R"("signedDate":)" +
                              std::to_string(BlockedStash().time - 100000) + ",";
    // Cases that give no setting or blocked flag default to nullptr and false, meaning nothing may
    // be reported.
    struct Case {
        const char* what;
        std::map<std::wstring, std::string> files;
        const wchar_t* setting; // the setting found (with h), or none
        bool blocked;           // the add-on found
    };
    const Case cases[] = {
        {"an ordinary home page after a hijacked one",
         {{L"Preferences", R"({"homepage":")" + h + R"(","homepage":"https://www.example/"})"}}},
        {"a hijacked home page after an ordinary one",
         {{L"Preferences", R"({"homepage":"https://www.example/","homepage":")" + h + R"("})"}},
         L"homepage"},
        {"start-up pages in a session the browser does not read",
         {{L"Preferences",
           R"({"session":{"startup_urls":[")" + h + R"("]},"session":{"startup_urls":["https://a/"]}})"}}},
        {"a hijacked home page in user.js over an ordinary one in prefs.js",
         {{L"prefs.js", mine},
          {L"user.js",
           "// applied at every start\r\nuser_pref(\"browser.startup.homepage\", \"" + h + "\");\r\n"}},
         L"homepage"},
        {"a hijacked home page in a comment and in a broken statement",
         {{L"prefs.js", mine + "/* as it was:\nuser_pref(\"browser.startup.homepage\", \"" + h +
                            "\");\n*/\n" + "user_pref(\"browser.startup.homepage\" \"" + h + "\");\n"}}},
        {"a blocked add-on listed again in another version",
         {{L"extensions.json", R"({"schemaVersion":36,"addons":[)" + addon + R"("version":")" +
                                   BlockedStash().version + R"("},)" + addon + R"("version":"0.0.1"}]})"}}},
        {"an add-on listed again in its blocked version",
         {{L"extensions.json", R"({"schemaVersion":36,"addons":[)" + addon + R"("version":"0.0.1"},)" +
                                   addon + R"("version":")" + BlockedStash().version + R"("}]})"}},
         nullptr,
         true},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder under \dev, numbered from 1, so one case's files never
        // affect another.
        const std::wstring profile = root_ + L"\\dev\\case" + std::to_wstring(++n);
        CreateDirectoryW(profile.c_str(), nullptr);
        for (auto& [name, text] : c.files)
            WriteBytes(profile + L"\\" + name, text);
        std::vector<D> expected;
        if (c.setting)
            expected.push_back({604, kv::MakeSettingLocation(profile, c.setting, kv::Utf8ToWide(h))});
        if (c.blocked)
            expected.push_back({603, kv::MakeExtensionLocation(profile, kv::Utf8ToWide(BlockedStash().id))});
        // ScanPath clears the callback, so the result holds only this profile's detections; cases
        // with nothing to report expect an empty vector.
        EXPECT_EQ(ScanPath(profile), expected);
    }
}

TEST_F(BrowserExtensionTest, MalformedHugeAndLinkedFilesAreNotExaminedWithTheirReasonAndNothingElseIsLost) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::wstring reason; // a part of the note
    };
    const std::wstring prefs = chrome_ + L"\\Preferences";
    // The well-formed text is saved once so the bad-JSON case can drop its final character.
    const std::string good = ReadBytes(prefs);
    // In "trailing comma" the '}' sits at byte 16 of {"homepage":"x",}, where a key was expected.
    // "huge" writes 33 << 20 = 34603008 x's, more than 32 MB (33554432 bytes).
    const Case cases[] = {
        {"bad JSON", [&] { WriteBytes(prefs, good.substr(0, good.size() - 1)); },
         L"Preferences: not valid JSON (expected ',' or '}' at byte"},
        {"trailing comma", [&] { WriteBytes(prefs, R"({"homepage":"x",})"); },
         L"Preferences: not valid JSON (expected a key at byte 16)"},
        {"huge", [&] { WriteBytes(prefs, "{\"a\":\"" + std::string(33u << 20, 'x') + "\"}"); },
         L"Preferences: larger than 32 MB"},
        {"link",
         [&] {
             DeleteFileW(prefs.c_str());
             MakeHostLink(prefs, root_ + L"\\dev\\unpacked\\manifest.json");
         },
         L"links are never followed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a missing file, so whatever the previous case left behind,
        // including the link, is gone.
        DeleteFileW(prefs.c_str());
        c.spoil();
        const auto found = Step(13);
        // Exactly one note, naming the Chrome profile and then the reason, must appear.
        ASSERT_EQ(cb_.verbose.size(), 1u);
        EXPECT_NE(cb_.verbose[0].find(L"1 object could not be examined: Extension \"" + chrome_ + L"\": "),
                  std::wstring::npos)
            << Utf8(cb_.verbose[0]);
        EXPECT_NE(cb_.verbose[0].find(c.reason), std::wstring::npos) << Utf8(cb_.verbose[0]);
        // What the other files name is still found; only what Preferences alone named is not.
        auto expected = Expected();
        // Only Chrome detections other than kListed are dropped: Secure Preferences and the
        // Extensions folder still name kListed, while the unpacked extension, the startup page and
        // the search were named only in Preferences.
        std::erase_if(expected, [&](const D& d) {
            return d.location.find(chrome_) != std::wstring::npos &&
                   d.location.find(W(kListed)) == std::wstring::npos;
        });
        EXPECT_EQ(found, expected);
    }
    // Removes the link the last case left behind.
    DeleteFileW(prefs.c_str());
}

// Firefox judges an add-on by the cascade only when Mozilla's add-on site signed it (signedState 1 or 2)
// before the cascade was made: any other key may test positive, as a made-up one does here. Add-ons in the
// browser's own locations are never judged; those other programs put where every profile loads them are.
TEST_F(BrowserExtensionTest, TheCascadeJudgesOnlyAddOnsMozillaSignedBeforeItWasMade) {
    kv::Definitions defs;
    std::string error;
    // The same definitions text is parsed here, so the blocklist read matches the one the scanner
    // loaded.
    ASSERT_TRUE(kv::ParseDefinitionSource(Definitions(), defs, error)) << error;
    const kv::AddonBlocklist& list = defs.addonBlocklist;
    std::string madeUp; // an id and version nobody ever signed, which the cascade happens to name
    // Tries up to 100000 invented ids until the cascade reports one as present; the test stops if
    // none is found.
    for (int i = 0; i < 100000 && madeUp.empty(); ++i)
        if (list.cascade.Has("kvsample-" + std::to_string(i) + "@example.invalid:1.0"))
            madeUp = "kvsample-" + std::to_string(i) + "@example.invalid";
    ASSERT_FALSE(madeUp.empty());
    // before is one day (86400000 ms) before the cascade was generated; after is one millisecond
    // after it.
    const std::string before = std::to_string(list.generated - 86400000);
    const std::string after = std::to_string(list.generated + 1);
    const std::string stashed = BlockedStash().id, stashedVersion = BlockedStash().version;
    auto signedBy = [&](int state, const std::string& date) {
        return R"("signedState":)" + std::to_string(state) + R"(,"signedDate":)" + date;
    };
    // Each case sets an id, an optional version and signing fields, and states whether the add-on
    // must be reported.
    const struct Case {
        const char* what;
        std::string id, version, fields;
        bool blocked;
    } cases[] = {
        {"signed by the site before the cascade", kBlockedCascade, "1.0", signedBy(2, before), true},
        {"preliminarily signed before it", kBlockedCascade, "1.0", signedBy(1, before), true},
        {"signed after it was made", kBlockedCascade, "1.0", signedBy(2, after), false},
        {"signed, with no date", kBlockedCascade, "1.0", R"("signedState":2)", false},
        {"a date without a state", kBlockedCascade, "1.0", R"("signedDate":)" + before, false},
        {"made up, a date without a state", madeUp, "1.0", R"("signedDate":)" + before, false},
        {"made up, signature missing", madeUp, "1.0", signedBy(0, before), false},
        {"made up, signature unknown", madeUp, "1.0", signedBy(-1, before), false},
        {"made up, signature broken", madeUp, "1.0", signedBy(-2, before), false},
        {"system signature", kBlockedCascade, "1.0", signedBy(3, before), false},
        {"privileged signature", kBlockedCascade, "1.0", signedBy(4, before), false},
        {"a date as text", kBlockedCascade, "1.0", signedBy(2, '"' + before + '"'), false},
        {"no version", kBlockedCascade, "", signedBy(2, before), false},
        {"put there for every profile by another program", kBlockedCascade, "1.0",
         signedBy(2, before) + R"(,"location":"app-system-share")", true},
        {"a system add-on", kBlockedCascade, "1.0",
         signedBy(2, before) + R"(,"location":"app-system-defaults")", false},
        {"in a stash, unsigned", stashed, stashedVersion, R"("location":"app-profile")", true},
        {"in a stash, privileged", stashed, stashedVersion, signedBy(4, before), true},
        {"in a stash, built in", stashed, stashedVersion, R"("location":"app-builtin")", false},
    };
    std::vector<D> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // A profile each: an add-on listed twice in one extensions.json is another matter.
        const std::wstring profile = root_ + L"\\Firefox\\Profiles\\case" + std::to_wstring(i);
        CreateDirectoryW(profile.c_str(), nullptr);
        // An empty version leaves the key out entirely, rather than writing an empty string.
        const std::string version = c.version.empty() ? "" : R"("version":")" + c.version + R"(",)";
        WriteBytes(profile + L"\\extensions.json",
                   R"({"schemaVersion":36,"addons":[{"id":")" + c.id + R"(",)" + version +
                       R"("type":"extension","active":true,)" + c.fields + "}]}");
        if (c.blocked) expected.push_back({603, kv::MakeExtensionLocation(profile, kv::Utf8ToWide(c.id))});
    }
    std::vector<D> found;
    // Only the case profiles are kept; SetUp's own detections are not part of this comparison.
    for (auto& d : Step(13))
        if (d.location.find(L"\\Profiles\\case") != std::wstring::npos) found.push_back(d);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const bool reported = std::any_of(found.begin(), found.end(), [&](const D& d) {
            // Ending the probe with a quote keeps \case1 from also matching \case10 to \case17.
            return d.location.find(L"\\case" + std::to_wstring(i) + L"\"") != std::wstring::npos;
        });
        // A per-case check names the case that failed; the full comparison below also catches
        // wrong locations or pest ids.
        EXPECT_EQ(reported, cases[i].blocked) << cases[i].what;
    }
    std::sort(expected.begin(), expected.end(), [](const D& a, const D& b) {
        return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
    });
    EXPECT_EQ(found, expected);
}

} // namespace
