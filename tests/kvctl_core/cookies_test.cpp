// Tracker matching, cookie-row locations and rows, and Firefox's profiles.ini.
#include "kvctl/core/cookies.h"
#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A host matches a domain when it equals it or ends in a dot and that domain, in any case; a
// leading dot on either side is dropped, and 0 means no pest.
TEST(Cookies, AHostMatchesItsDomainAndItsSubDomainsOnly) {
    kv::TrackerDomains t;
    t.Add("tracker.example", 7);
    t.Add(".Ads.Example", 8);
    t.Add("xn--bcher-kva.example", 9);
    t.Add("tracker.example", 10); // the first pest keeps a domain
    // Nothing to add: no domain at all, or one outside ASCII (kept as a pattern by the definitions, and
    // matched in its ACE form); a refused domain leaves nothing behind for the next one.
    for (const char* refused : {"", ".",
                                "b\xC3\xBC"
                                "cher.example"})
        EXPECT_FALSE(t.Add(refused, 11)) << refused;
    // A domain added after the refused ones goes in, and Add then answers true.
    EXPECT_TRUE(t.Add("after.example", 12));
    struct Case {
        const char* host;
        std::int32_t id;
    } cases[] = {
        {"tracker.example", 7},
        {".tracker.example", 7},
        {"www.tracker.example", 7},
        {"A.B.TRACKER.EXAMPLE", 7},
        {"nottracker.example", 0},
        {"tracker.example.com", 0},
        {"example", 0},
        {"", 0},
        {".", 0},
        {"ads.example", 8},
        {"x.ads.example", 8},
        {"xn--bcher-kva.example", 9},
        {"www.after.example", 12},
        {"tracker.examplE.", 0},
        {"b\xC3\xBC"
         "cher.example",
         0}, // not ASCII: the caller converts first
    };
    for (auto& c : cases)
        EXPECT_EQ(t.Match(c.host), c.id) << c.host;
    // Five: tracker.example under 7 and again under 10, ads.example, the ACE domain and
    // after.example; the three refused ones add nothing.
    EXPECT_EQ(t.Size(), 5u); // a domain named twice is held twice; the first pest finds it
    // Thousands, added in turns with the table growing between them: each one found, and a later
    // duplicate never taking a domain over.
    for (int i = 0; i < 3000; ++i) {
        // Each domain is added under its own id, 100 + i.
        t.Add("d" + std::to_string(i) + ".example", 100 + i);
        // On every seventh turn an already added domain is named again under id 1; for example i =
        // 14 re-adds d7, which must still match 107.
        if (i % 7 == 0) t.Add("d" + std::to_string(i / 2) + ".example", 1);
    }
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(t.Match("www.d" + std::to_string(i) + ".Example"), 100 + i) << i;
    // The loop stopped at d2999, so d3000 was never added.
    EXPECT_EQ(t.Match("d3000.example"), 0);
    EXPECT_EQ(t.Match("tracker.example"), 7);
    std::size_t seen = 0;
    t.ForEach([&](std::string_view domain, std::int32_t id) {
        // seen++ == 1 picks the second entry visited, which shows that ForEach goes in the order
        // of adding.
        if (seen++ == 1) {
            EXPECT_TRUE(domain == "ads.example" && id == 8) << domain; // as added, folded
        }
    });
    // Duplicates are visited as well, so the count of visits equals Size.
    EXPECT_EQ(seen, t.Size());
}

// Making a location and parsing it back must give the store and host exactly, even with quotes,
// brackets, a long-path prefix or a non-ASCII host.
TEST(Cookies, RowLocationsRoundTrip) {
    struct Case {
        std::wstring store, host;
    } cases[] = {
        {L"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Network\\Cookies",
         L".tracker.example"},
        {L"C:\\p\\cookies.sqlite", L"host with (brackets) and \"quotes\""},
        {L"\\\\?\\C:\\long\\Cookies", L"b\u00fccher.example"},
    };
    for (auto& c : cases) {
        std::wstring location = kv::MakeCookieRowsLocation(c.store, c.host), store, host, kind, path;
        ASSERT_TRUE(kv::ParseCookieRowsLocation(location, store, host)) << kv::WideToUtf8(location);
        EXPECT_EQ(store, c.store);
        EXPECT_EQ(host, c.host);
    }
    std::wstring store, host;
    // These are refused: no bracketed host, File instead of Cookie, an empty host, text after the
    // host, an empty store, and a store quote that is never closed.
    for (const wchar_t* other :
         {L"Cookie \"C:\\c\\user@x[1].txt\"", L"File \"C:\\x\" (y)", L"Cookie \"C:\\x\" ()",
          L"Cookie \"C:\\x\" (y) trailing", L"Cookie \"\" (y)", L"Cookie \"C:\\x (y)"})
        EXPECT_FALSE(kv::ParseCookieRowsLocation(other, store, host)) << kv::WideToUtf8(other);
}

// Two rows under one host hold edge values: a negative integer, 2^62, a blob with a NUL and 0xFF,
// an empty text, an empty blob, -0.0, 1.5, and a default-built value in the last column.
kv::CookieRows SampleRows() {
    kv::CookieRows r;
    r.table = "cookies";
    r.hostColumn = "host_key";
    r.columns = {"creation_utc", "host_key", "name", "encrypted_value", "priority_real", "nothing"};
    // The length 6 keeps the embedded NUL; built from the pointer alone, the string would end
    // before it.
    kv::SqlValue blob{kv::SqlValue::Blob, 0, 0, std::string("\0\x01\xFF v10", 6)};
    r.rows.push_back({{kv::SqlValue::Integer, -5},
                      {kv::SqlValue::Text, 0, 0, ".t.example"},
                      {kv::SqlValue::Text, 0, 0, "id"},
                      blob,
                      {kv::SqlValue::Real, 0, -0.0},
                      {}});
    r.rows.push_back({{kv::SqlValue::Integer, 1LL << 62},
                      {kv::SqlValue::Text, 0, 0, ".t.example"},
                      {kv::SqlValue::Text, 0, 0, ""},
                      {kv::SqlValue::Blob},
                      {kv::SqlValue::Real, 0, 1.5},
                      {}});
    return r;
}

TEST(Cookies, RowsRoundTripExactlyAndCraftedOnesAreRefused) {
    kv::CookieRows r = SampleRows(), back;
    std::string error;
    const std::string bytes = kv::EncodeCookieRows(r);
    ASSERT_TRUE(kv::DecodeCookieRows(bytes, ".t.example", back, error)) << error;
    EXPECT_EQ(back.table, r.table);
    EXPECT_EQ(back.columns, r.columns);
    EXPECT_EQ(back.rows, r.rows);
    // Plain doubles call -0.0 and 0.0 equal, so this passes only because the decoded value and
    // SqlValue's == keep the sign.
    EXPECT_FALSE(back.rows[0][4] == (kv::SqlValue{kv::SqlValue::Real, 0, 0.0})) << "-0.0 is kept bit for bit";

    // Another host, an unknown table, a host column that is not the table's, damage anywhere.
    EXPECT_FALSE(kv::DecodeCookieRows(bytes, ".other.example", back, error));
    // Each variant is encoded properly, so the only thing that differs is the named content: a
    // table that is not the cookie table, a host column that is not the host column, or a second
    // row under another host.
    kv::CookieRows t = r;
    t.table = "sqlite_master";
    EXPECT_FALSE(kv::DecodeCookieRows(kv::EncodeCookieRows(t), ".t.example", back, error));
    t = r;
    t.hostColumn = "name";
    EXPECT_FALSE(kv::DecodeCookieRows(kv::EncodeCookieRows(t), ".t.example", back, error));
    t = r;
    t.rows[1][1].bytes = ".u.example";
    EXPECT_FALSE(kv::DecodeCookieRows(kv::EncodeCookieRows(t), ".t.example", back, error));
    // Every proper prefix is refused, including the empty input at cut 0.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(kv::DecodeCookieRows(bytes.substr(0, cut), ".t.example", back, error)) << cut;
    EXPECT_FALSE(kv::DecodeCookieRows(bytes + "x", ".t.example", back, error));
}

// A host is named in a location and shown only when what the user reads is what the store holds.
TEST(Cookies, OnlyHostsThatReadAsTheyAreStoredCanBeNamed) {
    // These read as stored: non-ASCII UTF-8, quotes, brackets and the empty host.
    for (const char* fine : {".tracker.example", "www.news.example",
                             ".b\xC3\xBC"
                             "cher.example",
                             "host with \"quotes\" (and brackets)", ""})
        EXPECT_TRUE(kv::NameableHost(fine)) << fine;
    // Refused: direction and other invisible marks, control characters, DEL, invalid UTF-8 and an
    // overlong encoding.
    for (const char* hidden : {"\xE2\x80\xAE"
                               "elpmaxe.rekcart.",
                               ".tracker.example\xE2\x81\xA6", // RLO, LRI
                               ".a\xE2\x80\x8F"
                               "b.example",
                               ".tracker\n.example",
                               ".tracker\x7F"
                               ".example",
                               ".tracker\xC2\x85"
                               ".example",
                               ".bad\xFF"
                               "utf8.example",
                               ".over\xC0\xAE"
                               "long"})
        EXPECT_FALSE(kv::NameableHost(hidden)) << hidden;
    // The explicit length 3 lets the embedded NUL reach the check; from a C string the input would
    // stop at "a".
    EXPECT_FALSE(kv::NameableHost(std::string_view("a\0b", 3)));
}

TEST(Cookies, ProfilesIniNamesRelativeAndAbsoluteProfiles) {
    // The ini mixes CRLF and LF line ends, and it has Install and General sections and a profile
    // with no Path.
    const std::string ini = "[Install4F96D1932A9F858E]\r\nDefault=Profiles/abc.default-release\r\n\r\n"
                            "[Profile1]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/xyz.default\r\n\r\n"
                            "[Profile0]\nName=work\nIsRelative=0\nPath=D:\\Firefox\\work\n"
                            "[General]\nStartWithLastProfile=1\n[Profile2]\nName=empty\n";
    auto p = kv::ParseProfilesIni(ini);
    // Only Profile sections with a Path count; Profile2 has none, and the Install section's
    // Default is not a profile.
    ASSERT_EQ(p.size(), 2u);
    // Profiles come in file order, not by number; the relative path's slashes become backslashes,
    // and IsRelative=1 gives true.
    EXPECT_EQ(p[0], (std::pair<std::wstring, bool>{L"Profiles\\xyz.default", true}));
    EXPECT_EQ(p[1], (std::pair<std::wstring, bool>{L"D:\\Firefox\\work", false}));
}

} // namespace
