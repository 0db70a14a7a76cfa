// What a browser's history records say of the user's own visits: the hosts of its addresses, which visits
// count, the browsers' clocks.
#include "kvctl/core/sites.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
