// The sites people use: a tracker's cookies in a browser profile whose user visits the tracker's site are
// the user's log-in there, and are left, as the browsers' own purging of tracker cookies leaves them. On
// Chromium's History and Firefox's places.sqlite and permissions.sqlite made with the browsers' schemas:
// visits inside and outside the 45 days, visits that are no visit of the user's own, the sites people log
// into where a profile keeps no history, and histories that cannot be read.
#include "tests/kvctl/browser_databases.h"
#include "tests/kvctl/fixture.h"

#include "kvctl/platform/files.h"

#include "kvctl/core/allowlist.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace kvtest {
namespace {

const std::string kDefinitions =
    "version = 1\n"
    "[cookiestores]\n"
    "chromium = Google Chrome | %KVTEST_ROOT%\\Chrome\\User Data\n"
    "firefox = Firefox | %KVTEST_ROOT%\\Firefox\n"
    "[hosts]\npublicsuffix = com\npublicsuffix = net\npublicsuffix = uk\npublicsuffix = co.uk\n"
    "publicsuffix = example\nloginsite = linkedin.com\nloginsite = dropbox.com\n"
    "[pest 501]\nname = linkedin.com\ncookie = linkedin.com\n"
    "[pest 502]\nname = doubleclick.net\ncookie = doubleclick.net\n"
    "[pest 503]\nname = pinterest.com\ncookie = pinterest.com\n"
    "[pest 504]\nname = spotify.com\ncookie = spotify.com\n"
    "[pest 505]\nname = dailymail.co.uk\ncookie = dailymail.co.uk\n"
    "[pest 506]\nname = bouncer.com\ncookie = bouncer.com\n"
    "[pest 507]\nname = dropbox.com\ncookie = dropbox.com\n"
    "[pest 508]\nname = metrics.shop.com\ncookie = metrics.shop.com\n";

using D = RecordingCallback::Detection;
using S = RecordingCallback::Spared;

std::string Cookies(const std::vector<std::string>& hosts) {
    std::string sql;
    long long created = 1;
    for (auto& h : hosts)
        sql += Chrome(created++, h, "id") + ";";
    return sql;
}

std::string FirefoxCookies(const std::vector<std::string>& hosts) {
    std::string sql;
    for (auto& h : hosts)
        sql += Firefox(h, "id") + ";";
    return sql;
}

class SiteHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTree(tree_);
        WriteDefinitions(Dir(program_), kDefinitions);
        scanner_ = kvtest::Create<IScanner>(CLSID_Scanner);
        InitializeScanner(scanner_.Get(), Dir(program_), cb_);
        now_ = NowTicks();
    }

    std::wstring ChromeProfile(const wchar_t* name) { return root_ + L"\\Chrome\\User Data\\" + name; }
    std::wstring ChromeStore(const wchar_t* name) { return ChromeProfile(name) + L"\\Network\\Cookies"; }
    void MakeChromeProfile(const wchar_t* name, const std::vector<std::string>& hosts) {
        CreateDirectoryW(ChromeProfile(name).c_str(), nullptr);
        Create(ChromeStore(name), kChromium, {Cookies(hosts)});
    }
    std::wstring FirefoxProfile() { return root_ + L"\\Firefox\\Profiles\\abc.default"; }
    std::wstring FirefoxStore() { return FirefoxProfile() + L"\\cookies.sqlite"; }
    BrowserTime Ago(double days) const { return DaysAgo(now_, days); }
    // The browsers' folders in a tree of their own: where the scan looks from now on.
    void UseTree(const TempFolder& tree) {
        root_ = Dir(tree);
        SetEnvironmentVariableW(L"KVTEST_ROOT", root_.c_str());
        for (auto* d : {L"\\Chrome", L"\\Chrome\\User Data", L"\\Firefox", L"\\Firefox\\Profiles"})
            CreateDirectoryW((root_ + d).c_str(), nullptr);
    }

    void Scan() {
        cb_.Clear();
        VARIANT_BOOL done = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(scanner_.Get(), 14, &done), S_OK);
        ASSERT_EQ(done, VARIANT_TRUE);
        auto byLocation = [](const auto& a, const auto& b) { return a.location < b.location; };
        std::sort(cb_.detections.begin(), cb_.detections.end(), byLocation);
        std::sort(cb_.spared.begin(), cb_.spared.end(), byLocation);
    }
    static std::wstring At(const std::wstring& store, const std::wstring& host) {
        return L"Cookie \"" + store + L"\" (" + host + L")";
    }
    template <class T> static std::vector<T> Sorted(std::vector<T> v) {
        std::sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.location < b.location; });
        return v;
    }

    TempFolder tree_, program_;
    std::wstring root_;
    ComPtr<IScanner> scanner_;
    RecordingCallback cb_;
    ULONGLONG now_ = 0;
};

// The user's own visits of the last 45 days leave the trackers of those sites, in that profile only;
// everything else is reported: visits older than that or dated ahead, sub frames, bounces through a
// tracker (redirect sources), visits an extension added, embedded pages, expired interaction records.
TEST_F(SiteHistoryTest, VisitsOfTheLast45DaysLeaveThatProfilesTrackersAndNoOthers) {
    MakeChromeProfile(L"Default", {".linkedin.com", "www.linkedin.com", ".doubleclick.net", ".pinterest.com",
                                   ".spotify.com", ".dailymail.co.uk", ".bouncer.com", ".dropbox.com",
                                   "metrics.shop.com", "news.example"});
    const BrowserTime linkedin = Ago(3), dailymail = Ago(10), shop = Ago(5);
    {
        ChromiumHistory h(ChromeProfile(L"Default") + L"\\History");
        h.Visit("https://www.linkedin.com/feed/", Ago(30), kTyped | kVisit);
        h.Visit("https://www.linkedin.com/feed/", linkedin, kLink | kVisit);    // the last visit counts
        h.Visit("https://www.pinterest.com/", Ago(60), kTyped | kVisit);        // outside the 45 days
        h.Visit("https://www.pinterest.com/future", Ago(-30), kTyped | kVisit); // dated ahead
        h.Visit("https://www.dailymail.co.uk/news/", dailymail, kLink | kVisit);
        h.Visit("https://ad.doubleclick.net/frame", Ago(1), kAutoSubframe | kVisit);
        h.Visit("https://click.bouncer.com/r?to=news", Ago(1), kLink | kChainStart); // redirected onward
        h.Visit("https://news.example/", Ago(1), kLink | kChainEnd | kServerRedirect);
        h.Visit("https://www.dropbox.com/", Ago(2), kLink | kVisit, 2); // added by an extension
        h.Visit("https://shop.com/cart", shop, kLink | kVisit);         // metrics.shop.com is of that site
        h.Visit("https://open.spotify.com/", Ago(4), kAutoToplevel | kVisit); // opened by another program
    }
    MakeChromeProfile(L"Profile 2", {".spotify.com", ".linkedin.com"});
    const BrowserTime spotify = Ago(20);
    {
        ChromiumHistory h(ChromeProfile(L"Profile 2") + L"\\History");
        h.Visit("https://open.spotify.com/", spotify, kTyped | kVisit);
    }
    // Firefox: a visit, a bounce (a visit that a redirect followed) and an embedded page in places.sqlite;
    // an interaction record and an expired one in permissions.sqlite.
    CreateDirectoryW(FirefoxProfile().c_str(), nullptr);
    Create(FirefoxStore(), kFirefox,
           {FirefoxCookies(
               {".linkedin.com", ".pinterest.com", ".spotify.com", ".doubleclick.net", ".dropbox.com"})});
    const BrowserTime firefoxLinkedin = Ago(5), firefoxSpotify = Ago(2);
    {
        FirefoxPlaces places(FirefoxProfile() + L"\\places.sqlite");
        places.Visit("https://www.linkedin.com/in/me", "www.linkedin.com", firefoxLinkedin, 1);
        const long long bounce = places.Visit("https://www.pinterest.com/r", "www.pinterest.com", Ago(1), 1);
        places.Visit("https://news.example/", "news.example", Ago(1), 6, bounce);
        places.Visit("https://www.dropbox.com/embed", "www.dropbox.com", Ago(1), 4);
    }
    Create(FirefoxProfile() + L"\\permissions.sqlite", kFirefoxPermissions,
           {Interaction("https://open.spotify.com", firefoxSpotify),
            Interaction("https://www.doubleclick.net", Ago(1), Ago(0.1).UnixMs())});
    std::map<std::wstring, std::string> before, after;
    Snapshot(root_, before);

    Scan();
    const std::wstring chrome = ChromeStore(L"Default"), chrome2 = ChromeStore(L"Profile 2"),
                       firefox = FirefoxStore();
    EXPECT_EQ(cb_.detections, Sorted<D>({{502, At(chrome, L".doubleclick.net")},
                                         {503, At(chrome, L".pinterest.com")},
                                         {504, At(chrome, L".spotify.com")},
                                         {506, At(chrome, L".bouncer.com")},
                                         {507, At(chrome, L".dropbox.com")},
                                         {501, At(chrome2, L".linkedin.com")},
                                         {502, At(firefox, L".doubleclick.net")},
                                         {503, At(firefox, L".pinterest.com")},
                                         {507, At(firefox, L".dropbox.com")}}));
    EXPECT_EQ(
        cb_.spared,
        Sorted<S>(
            {{501, At(chrome, L".linkedin.com"), L"linkedin.com", kSparedVisited, linkedin.Ticks()},
             {501, At(chrome, L"www.linkedin.com"), L"linkedin.com", kSparedVisited, linkedin.Ticks()},
             {505, At(chrome, L".dailymail.co.uk"), L"dailymail.co.uk", kSparedVisited, dailymail.Ticks()},
             {508, At(chrome, L"metrics.shop.com"), L"shop.com", kSparedVisited, shop.Ticks()},
             {504, At(chrome2, L".spotify.com"), L"spotify.com", kSparedVisited, spotify.Ticks()},
             {501, At(firefox, L".linkedin.com"), L"linkedin.com", kSparedVisited, firefoxLinkedin.Ticks()},
             {504, At(firefox, L".spotify.com"), L"spotify.com", kSparedVisited,
              // permissions.sqlite counts in milliseconds
              static_cast<ULONGLONG>(firefoxSpotify.UnixMs() * 10000 + 116444736000000000LL)}}));
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
    // Read, never changed: every file of the profiles as it was, no private copy left behind.
    Snapshot(root_, after);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(OurTemporaries().empty());

    // An allowed tracker is neither reported nor told as left, and its profile's history is not needed.
    kv::AllowEntry allowed;
    allowed.Set(L"PestID", L"501");
    WriteBytes(Dir(program_) + L"\\kvallow.lst", kv::SerializeAllowList({allowed}));
    Scan();
    EXPECT_TRUE(
        std::none_of(cb_.spared.begin(), cb_.spared.end(), [](const S& s) { return s.pestId == 501; }));
    EXPECT_EQ(cb_.spared.size(), 4u);

    // A set without the Public Suffix List cannot tell one site of a country's second level from another
    // (dailymail.co.uk from any .co.uk): it leaves nothing.
    DeleteFileW((Dir(program_) + L"\\kvallow.lst").c_str());
    std::string withoutList;
    for (std::size_t at = 0; at < kDefinitions.size();) {
        const std::size_t end = kDefinitions.find('\n', at) + 1;
        if (kDefinitions.compare(at, 12, "publicsuffix") != 0)
            withoutList += kDefinitions.substr(at, end - at);
        at = end;
    }
    WriteDefinitions(Dir(program_), withoutList);
    Scan();
    EXPECT_TRUE(cb_.spared.empty());
    EXPECT_EQ(cb_.detections.size(), 16u);
}

// A profile without history (none kept, or cleared: no visit of any age, no interaction record) cannot
// tell: the trackers of sites people log into are left there, every other one is reported. A profile whose
// history holds visits, none of them to such a site, reports them all.
TEST_F(SiteHistoryTest, WithoutHistoryTheSitesPeopleLogIntoAreLeft) {
    const std::vector<std::string> hosts = {".linkedin.com", ".dropbox.com", ".doubleclick.net",
                                            ".spotify.com"};
    MakeChromeProfile(L"Default", hosts); // no History at all
    MakeChromeProfile(L"Profile 2", hosts);
    { ChromiumHistory cleared(ChromeProfile(L"Profile 2") + L"\\History"); }
    MakeChromeProfile(L"Profile 3", hosts);
    {
        ChromiumHistory used(ChromeProfile(L"Profile 3") + L"\\History");
        used.Visit("https://news.example/", Ago(200), kTyped | kVisit);
    }
    // Firefox's history with bookmarks but no visit, and site permissions but no interaction record.
    CreateDirectoryW(FirefoxProfile().c_str(), nullptr);
    Create(FirefoxStore(), kFirefox, {FirefoxCookies(hosts)});
    Create(FirefoxProfile() + L"\\places.sqlite", kFirefoxPlaces,
           {"INSERT INTO moz_places(url,rev_host,guid) "
            "VALUES('https://www.linkedin.com/','moc.nideknil.www.','b1')"});
    Create(FirefoxProfile() + L"\\permissions.sqlite", kFirefoxPermissions,
           {"INSERT INTO moz_perms(origin,type,permission,expireType,expireTime,modificationTime) "
            "VALUES('https://www.linkedin.com','camera',1,0,0,1700000000000)"});

    Scan();
    std::vector<D> detections;
    std::vector<S> spared;
    for (const std::wstring& store :
         {ChromeStore(L"Default"), ChromeStore(L"Profile 2"), ChromeStore(L"Profile 3"), FirefoxStore()}) {
        const bool told = store != ChromeStore(L"Profile 3");
        for (auto [host, pest] : {std::pair{L".linkedin.com", 501}, {L".dropbox.com", 507}}) {
            if (told)
                spared.push_back({pest, At(store, host), host + 1, kSparedNoHistory, 0});
            else
                detections.push_back({pest, At(store, host)});
        }
        detections.push_back({502, At(store, L".doubleclick.net")});
        detections.push_back({504, At(store, L".spotify.com")});
    }
    EXPECT_EQ(cb_.detections, Sorted(detections));
    EXPECT_EQ(cb_.spared, Sorted(spared));
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
}

// A history that cannot be read is not examined, with its reason, and never taken for no history (nor
// read through a link, nor run): its profile's trackers of sites people log into are left for that reason,
// the others reported; the profile's other history files are still read.
TEST_F(SiteHistoryTest, AHistoryThatCannotBeReadIsNotExaminedAndNeverTakenForNoHistory) {
    std::wstring history, other;
    kvw::UniqueFile held;
    struct Case {
        const char* what;
        std::function<void()> make;
        std::wstring reason;
    } cases[] = {
        {"a link to another history", [&] { MakeHostLink(history, other); }, L"leads through a link to"},
        {"a link beside it",
         [&] {
             {
                 ChromiumHistory h(history);
                 h.Visit("https://www.spotify.com/", Ago(1), kTyped | kVisit);
             }
             MakeHostLink(history + L"-journal", other);
         },
         L"History-journal\" leads through a link to"},
        {"damaged", [&] { WriteBytes(history, std::string(8192, 'x')); },
         L"Google Chrome's history cannot be read: file is not a database (SQLite 26)"},
        {"its visits a view that would run its own code",
         [&] {
             Create(history, kChromiumHistory,
                    {"DROP TABLE visits", "CREATE VIEW visits AS SELECT 1 AS url"});
         },
         L"Google Chrome's history cannot be read: its table visits is a view or a virtual table, which "
         L"would run "
         L"the database's own code"},
        {"larger than a browser keeps one",
         [&] {
             kvw::UniqueFile big(
                 CreateFileW(history.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
             ASSERT_TRUE(big);
             LARGE_INTEGER size{.QuadPart = 2LL << 30}; // sparse: nothing of it is written
             ASSERT_TRUE(SetFilePointerEx(big.Get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(big.Get()));
         },
         L"History\" holds 2048 MB, more than the 1024 MB a browser's database is read up to"},
        {"held by the browser without sharing",
         [&] {
             {
                 ChromiumHistory h(history);
                 h.Visit("https://www.spotify.com/", Ago(1), kTyped | kVisit);
             }
             held.Reset(CreateFileW(history.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    0, nullptr));
             ASSERT_TRUE(held);
         },
         L"Google Chrome's history is in use by the browser; close it and try again"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Elsewhere, a history that would leave everything.
        TempFolder tree, elsewhere;
        other = Dir(elsewhere) + L"\\History";
        {
            ChromiumHistory h(other);
            for (const char* url :
                 {"https://www.linkedin.com/", "https://www.spotify.com/", "https://doubleclick.net/"})
                h.Visit(url, Ago(1), kTyped | kVisit);
        }
        UseTree(tree);
        history = ChromeProfile(L"Default") + L"\\History";
        MakeChromeProfile(L"Default", {".linkedin.com", ".doubleclick.net", ".spotify.com"});
        c.make();
        Scan();
        held.Reset();
        ASSERT_EQ(cb_.verbose.size(), 1u);
        EXPECT_EQ(cb_.verbose[0].rfind(L"1 object could not be examined: File \"" + history + L"\": ", 0), 0u)
            << Utf8(cb_.verbose[0]);
        EXPECT_NE(cb_.verbose[0].find(c.reason), std::wstring::npos) << Utf8(cb_.verbose[0]);
        const std::wstring store = ChromeStore(L"Default");
        EXPECT_EQ(cb_.spared, (std::vector<S>{{501, At(store, L".linkedin.com"), L"linkedin.com",
                                               kSparedHistoryUnread, 0}}));
        EXPECT_EQ(cb_.detections,
                  Sorted<D>({{502, At(store, L".doubleclick.net")}, {504, At(store, L".spotify.com")}}));
        EXPECT_TRUE(OurTemporaries().empty());
    }
    // Firefox: places.sqlite damaged, permissions.sqlite read all the same.
    UseTree(tree_);
    CreateDirectoryW(FirefoxProfile().c_str(), nullptr);
    Create(FirefoxStore(), kFirefox, {FirefoxCookies({".linkedin.com", ".spotify.com", ".doubleclick.net"})});
    WriteBytes(FirefoxProfile() + L"\\places.sqlite", std::string(4096, '\0') + "not a database");
    const BrowserTime interacted = Ago(3);
    Create(FirefoxProfile() + L"\\permissions.sqlite", kFirefoxPermissions,
           {Interaction("https://open.spotify.com^userContextId=2", interacted)});
    Scan();
    ASSERT_EQ(cb_.verbose.size(), 1u);
    EXPECT_EQ(cb_.verbose[0].rfind(L"1 object could not be examined: File \"" + FirefoxProfile() +
                                       L"\\places.sqlite\": Firefox's history cannot be read: ",
                                   0),
              0u)
        << Utf8(cb_.verbose[0]);
    EXPECT_EQ(
        cb_.spared,
        Sorted<S>({{501, At(FirefoxStore(), L".linkedin.com"), L"linkedin.com", kSparedHistoryUnread, 0},
                   {504, At(FirefoxStore(), L".spotify.com"), L"spotify.com", kSparedVisited,
                    static_cast<ULONGLONG>(interacted.UnixMs() * 10000 + 116444736000000000LL)}}));
    EXPECT_EQ(cb_.detections, (std::vector<D>{{502, At(FirefoxStore(), L".doubleclick.net")}}));
}

// The shipped definitions (the trackers of EasyPrivacy and Privacy Badger, the Public Suffix List, the sites
// people log into) on a profile as people have them: a Chrome profile with a history of the sites its user
// uses, and a second profile used without history. Prints the table of what the scan left and found.
TEST_F(SiteHistoryTest, TheSitesPeopleUseOnARealLookingProfile) {
    TempFolder shipped;
    for (auto& name : kv::DefinitionFileNames())
        ASSERT_TRUE(CopyFileW((StageFolder() + kv::Utf8ToWide(name)).c_str(),
                              (shipped.Path() + kv::Utf8ToWide(name)).c_str(), FALSE));
    // The shipped stores are found through the user's folders: they are the tree's for this scan.
    wchar_t local[MAX_PATH], roaming[MAX_PATH];
    GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH);
    SetEnvironmentVariableW(L"LOCALAPPDATA", (root_ + L"\\Local").c_str());
    SetEnvironmentVariableW(L"APPDATA", (root_ + L"\\Roaming").c_str());
    struct Restore {
        const wchar_t *local, *roaming;
        ~Restore() {
            SetEnvironmentVariableW(L"LOCALAPPDATA", local);
            SetEnvironmentVariableW(L"APPDATA", roaming);
        }
    } restore{local, roaming};
    scanner_ = kvtest::Create<IScanner>(CLSID_Scanner);
    InitializeScanner(scanner_.Get(), Dir(shipped), cb_);

    const std::wstring data = root_ + L"\\Local\\Google\\Chrome\\User Data";
    for (auto* d :
         {L"\\Local", L"\\Local\\Google", L"\\Local\\Google\\Chrome", L"\\Local\\Google\\Chrome\\User Data",
          L"\\Local\\Google\\Chrome\\User Data\\Default", L"\\Local\\Google\\Chrome\\User Data\\Profile 1"})
        CreateDirectoryW((root_ + d).c_str(), nullptr);
    // Cookies of the sites the user uses, of trackers of both lists, and of sites people use that Privacy
    // Badger learned to block.
    const std::vector<std::string> hosts = {".google.com",
                                            ".youtube.com",
                                            ".github.com",
                                            ".wikipedia.org",
                                            ".amazon.com",
                                            ".reddit.com",
                                            ".nytimes.com",
                                            ".stackoverflow.com",
                                            ".doubleclick.net",
                                            ".google-analytics.com",
                                            ".scorecardresearch.com",
                                            ".quantserve.com",
                                            ".adnxs.com",
                                            ".rubiconproject.com",
                                            ".criteo.com",
                                            ".casalemedia.com",
                                            ".pubmatic.com",
                                            ".taboola.com",
                                            ".outbrain.com",
                                            ".hotjar.com",
                                            ".amazon-adsystem.com",
                                            ".demdex.net",
                                            ".linkedin.com",
                                            "www.linkedin.com",
                                            ".pinterest.com",
                                            ".spotify.com",
                                            ".dropbox.com",
                                            ".vk.com",
                                            ".ok.ru",
                                            ".quora.com",
                                            ".naver.com",
                                            ".dailymail.co.uk",
                                            ".snapchat.com",
                                            ".weibo.com",
                                            ".godaddy.com",
                                            ".zoominfo.com"};
    for (const wchar_t* profile : {L"Default", L"Profile 1"})
        Create(data + L"\\" + profile + L"\\Network\\Cookies", kChromium, {Cookies(hosts)});
    {
        // Three months of a user's browsing: the sites used every day, others now and then.
        ChromiumHistory h(data + L"\\Default\\History");
        const char* daily[] = {
            "https://www.google.com/search?q=x",    "https://www.youtube.com/", "https://github.com/",
            "https://en.wikipedia.org/wiki/Cookie", "https://www.reddit.com/",  "https://stackoverflow.com/"};
        for (int day = 0; day < 90; ++day)
            for (const char* url : daily)
                h.Visit(url, Ago(day + 0.3), (day % 3 ? kLink : kTyped) | kVisit);
        h.Visit("https://www.linkedin.com/feed/", Ago(2), kTyped | kVisit);
        h.Visit("https://open.spotify.com/", Ago(6), kLink | kVisit);
        h.Visit("https://www.dailymail.co.uk/news/", Ago(30), kLink | kVisit);
        h.Visit("https://www.dropbox.com/home", Ago(12), kTyped | kVisit);
        h.Visit("https://www.naver.com/", Ago(50), kTyped | kVisit); // longer ago than 45 days
        h.Visit("https://www.pinterest.com/embed/pin", Ago(1),
                kAutoSubframe | kVisit);                                         // only a frame in a page
        h.Visit("https://www.quora.com/r?to=news", Ago(3), kLink | kChainStart); // only a bounce
        h.Visit("https://www.nytimes.com/", Ago(3), kLink | kChainEnd | kServerRedirect);
    }
    Scan();
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);

    // The table: each tracker's cookies in each profile, found or left, and why.
    std::map<std::wstring, std::wstring> outcome;
    for (auto& d : cb_.detections)
        outcome[d.location] = L"found";
    for (auto& s : cb_.spared) {
        std::wstring why = s.reason == kSparedVisited ? L"left: " + s.site + L" visited "
                                                      : L"left: no history, " + s.site + L" is a log-in site";
        if (s.reason == kSparedVisited) {
            const FILETIME ft{static_cast<DWORD>(s.visited), static_cast<DWORD>(s.visited >> 32)};
            SYSTEMTIME st{};
            FileTimeToSystemTime(&ft, &st);
            wchar_t day[16];
            swprintf(day, 16, L"%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
            why += day;
        }
        outcome[s.location] = why;
    }
    std::printf("\n%-12s %-24s %s\n", "profile", "cookie host", "outcome");
    for (const wchar_t* profile : {L"Default", L"Profile 1"})
        for (const std::string& host : hosts) {
            const std::wstring at = At(data + L"\\" + profile + L"\\Network\\Cookies", kv::Utf8ToWide(host));
            auto it = outcome.find(at);
            std::printf("%-12s %-24s %s\n", Utf8(profile).c_str(), host.c_str(),
                        it == outcome.end() ? "(no tracker)" : Utf8(it->second).c_str());
        }
    auto left = [&](const wchar_t* profile, const char* host) {
        auto it = outcome.find(At(data + L"\\" + profile + L"\\Network\\Cookies", kv::Utf8ToWide(host)));
        return it == outcome.end() ? std::wstring(L"(no tracker)")
                                   : it->second.substr(0, it->second.find(L':'));
    };
    // Visited in the last 45 days as a site: left, in the profile that visited it.
    for (const char* host :
         {".linkedin.com", "www.linkedin.com", ".spotify.com", ".dailymail.co.uk", ".dropbox.com"})
        EXPECT_EQ(left(L"Default", host), L"left") << host;
    // Never visited as a site, or longer ago: found, whatever the list.
    for (const char* host : {".doubleclick.net", ".google-analytics.com", ".criteo.com", ".hotjar.com",
                             ".pinterest.com", ".quora.com", ".naver.com", ".vk.com", ".ok.ru", ".weibo.com"})
        EXPECT_EQ(left(L"Default", host), L"found") << host;
    // Without history, the sites people log into are left and the trackers found.
    for (const char* host : {".linkedin.com", ".dropbox.com", ".vk.com", ".ok.ru", ".quora.com", ".naver.com",
                             ".pinterest.com", ".spotify.com", ".snapchat.com"})
        EXPECT_EQ(left(L"Profile 1", host), L"left") << host;
    for (const char* host : {".doubleclick.net", ".scorecardresearch.com", ".adnxs.com", ".taboola.com"})
        EXPECT_EQ(left(L"Profile 1", host), L"found") << host;
    EXPECT_EQ(left(L"Default", ".google.com"), L"(no tracker)");
}

} // namespace
} // namespace kvtest
