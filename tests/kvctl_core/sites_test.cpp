// Registrable domains by the Public Suffix List's rules, the login sites, and what a browser's history
// records say of the user's own visits.
#include "kvctl/core/sites.h"

#include <gtest/gtest.h>

#include <string>

namespace {

kv::PublicSuffixList SampleList() {
    kv::PublicSuffixList psl;
    // The list's forms: plain rules of one and more labels, a wildcard with its exception, and a private
    // domain under which every user's site is a site of its own.
    for (const char* rule : {"com", "uk", "co.uk", "jp", "kawasaki.jp", "*.kawasaki.jp", "!city.kawasaki.jp",
                             "ck", "*.ck", "!www.ck", "github.io", "io", "xn--p1ai", "s3.amazonaws.com"})
        EXPECT_TRUE(psl.Add(rule)) << rule;
    psl.Seal();
    return psl;
}

TEST(Sites, TheRegistrableDomainFollowsTheListsLongestRuleAndItsExceptions) {
    const kv::PublicSuffixList psl = SampleList();
    struct Case {
        const char* host;
        const char* site;
    } cases[] = {
        {"linkedin.com", "linkedin.com"},
        {"www.linkedin.com", "linkedin.com"},
        {"a.b.c.linkedin.com", "linkedin.com"},
        {"com", ""},
        {"co.uk", ""},
        {"dailymail.co.uk", "dailymail.co.uk"},
        {"www.dailymail.co.uk", "dailymail.co.uk"},
        {"bbc.uk", "bbc.uk"},
        {"kawasaki.jp", ""},
        {"foo.kawasaki.jp", ""}, // under the wildcard: a public suffix itself
        {"bar.foo.kawasaki.jp", "bar.foo.kawasaki.jp"},
        {"city.kawasaki.jp", "city.kawasaki.jp"}, // the exception: a site
        {"www.city.kawasaki.jp", "city.kawasaki.jp"},
        {"www.ck", "www.ck"},
        {"shop.ck", ""},
        {"a.shop.ck", "a.shop.ck"},
        {"github.io", ""},
        {"someone.github.io", "someone.github.io"},
        {"www.someone.github.io", "someone.github.io"},
        {"bucket.s3.amazonaws.com", "bucket.s3.amazonaws.com"},
        {"amazonaws.com", "amazonaws.com"},
        {"xn--80aswg.xn--p1ai", "xn--80aswg.xn--p1ai"},
        {"example.unlisted", "example.unlisted"}, // no rule: the last label is the suffix
        {"www.example.unlisted", "example.unlisted"},
        {"localhost", ""},
        {"192.168.1.10", ""},
        {"www.example.42", ""},
        {"", ""},
        {".com", ""},
        {"a..com", ""},
        {"www.linkedin.com.", ""}, // folded hosts only: the caller takes a trailing dot off
        {"WWW.LinkedIn.com", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(psl.Registrable(c.host), c.site) << c.host;
    // Without any rule, the implicit one still gives sites.
    EXPECT_EQ(kv::PublicSuffixList().Registrable("www.vk.com"), "vk.com");
}

TEST(Sites, RulesAndSitesThatAreNoNamesAreRefused) {
    kv::PublicSuffixList psl;
    for (const char* bad : {"", "*.", "*", "!ck", "!*.ck", "a..b", ".com", "com.",
                            "b\xC3\xBC"
                            "cher.de",
                            "a b", "*.*.ck"})
        EXPECT_FALSE(psl.Add(bad)) << bad;
    EXPECT_EQ(psl.Size(), 0u);
    EXPECT_TRUE(psl.Add("CO.UK")); // folded
    psl.Seal();
    EXPECT_EQ(psl.Rules(), std::vector<std::string>{"co.uk"});
    kv::LoginSites sites;
    EXPECT_FALSE(sites.Add("not a site"));
    EXPECT_TRUE(sites.Add("LinkedIn.com"));
    EXPECT_TRUE(sites.Add("linkedin.com"));
    sites.Seal();
    EXPECT_EQ(sites.All(), std::vector<std::string>{"linkedin.com"});
    EXPECT_TRUE(sites.Contains("linkedin.com"));
    EXPECT_FALSE(sites.Contains("www.linkedin.com"));
}

TEST(Sites, HostsComeOutOfAddressesOriginsAndReversedHosts) {
    struct Case {
        std::string (*f)(std::string_view);
        const char* in;
        const char* host;
    } cases[] = {
        {kv::HostOfUrl, "https://www.LinkedIn.com/feed/", "www.linkedin.com"},
        {kv::HostOfUrl, "HTTP://user:secret@shop.example:8080/x?y#z", "shop.example"},
        {kv::HostOfUrl, "https://www.example.com.:443", "www.example.com"},
        {kv::HostOfUrl, "https://[::1]/", ""},
        {kv::HostOfUrl, "file:///C:/x.html", ""},
        {kv::HostOfUrl, "chrome://settings/", ""},
        {kv::HostOfUrl, "javascript:alert(1)", ""},
        {kv::HostOfUrl, "https://", ""},
        {kv::HostOfUrl, "https://tracker.example\\@linkedin.com/", "tracker.example"},
        {kv::HostOfReversedHost, "moc.nideknil.www.", "www.linkedin.com"},
        {kv::HostOfReversedHost, ".", ""},
        {kv::HostOfReversedHost, "", ""},
        {kv::HostOfOrigin, "https://www.linkedin.com", "www.linkedin.com"},
        {kv::HostOfOrigin, "https://www.linkedin.com^userContextId=2", "www.linkedin.com"},
        {kv::HostOfOrigin, "http://localhost:8080", "localhost"},
        {kv::HostOfOrigin, "moz-extension://0c9a", ""},
        {kv::HostOfOrigin, "linkedin.com", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.f(c.in), c.host) << c.in;
}

TEST(Sites, OnlyTheUsersOwnTopLevelVisitsCount) {
    constexpr std::int64_t kChainStart = 0x10000000, kChainEnd = 0x20000000, kServerRedirect = 0x80000000LL,
                           kClientRedirect = 0x40000000, kBlocked = 0x00800000, kFromAddressBar = 0x02000000;
    constexpr std::int64_t kBrowsed = -1, kSynced = 0, kExtension = 2, kImported = 3;
    struct Case {
        std::int64_t transition, source;
        bool counts;
    } chromium[] = {
        {0 | kChainStart | kChainEnd, kBrowsed, true},                   // a link
        {1 | kChainStart | kChainEnd | kFromAddressBar, kBrowsed, true}, // typed
        {2 | kChainStart | kChainEnd, kBrowsed, true},                   // a bookmark
        {7 | kChainStart | kChainEnd, kBrowsed, true},                   // a form
        {8 | kChainStart | kChainEnd, kBrowsed, true},                   // a reload
        {9 | kChainStart | kChainEnd, kBrowsed, true},                   // a keyword
        {0 | kChainEnd | kServerRedirect, kBrowsed, true},               // where a redirect led
        {0 | kChainStart | kChainEnd, kSynced, true},                    // the user's, on another device
        {0 | kChainStart | kChainEnd, kImported, true},
        {0 | kChainStart, kBrowsed, false},                   // redirected onward: a bounce
        {0 | kChainStart | kClientRedirect, kBrowsed, false}, // its script sent the tab on
        {3 | kChainStart | kChainEnd, kBrowsed, false},       // an automatic sub frame
        {4 | kChainStart | kChainEnd, kBrowsed, false},       // a sub frame the user clicked in
        {6 | kChainStart | kChainEnd, kBrowsed, false},       // a start-up page, a program
        {0 | kChainStart | kChainEnd | kBlocked, kBrowsed, false},
        {0 | kChainStart | kChainEnd, kExtension, false}, // added by an extension
        {11 | kChainStart | kChainEnd, kBrowsed, false},  // a type this code does not know
    };
    for (auto& c : chromium)
        EXPECT_EQ(kv::ChromiumVisitIsTheUsers(c.transition, c.source), c.counts) << std::hex << c.transition;
    for (int type = 0; type <= 10; ++type)
        EXPECT_EQ(kv::FirefoxVisitIsTheUsers(type),
                  type == 1 || type == 2 || type == 3 || type == 5 || type == 6 || type == 9)
            << type;
    EXPECT_TRUE(kv::FirefoxRedirectTarget(5) && kv::FirefoxRedirectTarget(6) &&
                !kv::FirefoxRedirectTarget(1));
}

TEST(Sites, TheBrowsersClocksBecomeOneClock) {
    // 2026-03-01 00:00:00 UTC in each browser's own count.
    const std::uint64_t ticks = 134167968000000000ull;
    EXPECT_EQ(kv::TicksFromChromiumTime(13416796800000000LL), ticks);
    EXPECT_EQ(kv::TicksFromPrTime(1772323200000000LL), ticks);
    EXPECT_EQ(kv::TicksFromUnixMilliseconds(1772323200000LL), ticks);
    EXPECT_EQ(kv::TicksFromPrTime(0), 0u);
    EXPECT_EQ(kv::TicksFromPrTime(-5), 0u);
    EXPECT_EQ(kv::TicksFromUnixMilliseconds(INT64_MAX), UINT64_MAX);
}

} // namespace
