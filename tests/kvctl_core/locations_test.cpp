#include "kvctl/core/locations.h"

#include <gtest/gtest.h>

namespace {

TEST(Locations, ParseLocationTakesTheKindAndThePathBetweenTheOuterQuotes) {
    const struct {
        const wchar_t* text;
        bool ok;
        const wchar_t *kind, *path;
    } cases[] = {
        {L"File \"C:\\x\\y.exe\"", true, L"File", L"C:\\x\\y.exe"},
        {L"  Folder\t\"C:\\d\" trailing", true, L"Folder", L"C:\\d"},
        {L"RegValue \"HKEY_CURRENT_USER\\Run\\say \"hi\"\"", true, L"RegValue",
         L"HKEY_CURRENT_USER\\Run\\say \"hi\""},
        {L"\"C:\\no kind\"", false},
        {L"File \"\"", false},
        {L"File \"unclosed", false},
        {L"File C:\\x", false},
        {L"", false},
    };
    for (auto& c : cases) {
        std::wstring kind, path;
        EXPECT_EQ(kv::ParseLocation(c.text, kind, path), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(path, c.path);
        }
    }
}

TEST(Locations, PestIdsAreDecimalAndFitThirtyOneBits) {
    const struct {
        const wchar_t* text;
        bool ok;
        std::int32_t id;
    } cases[] = {
        {L"0", true, 0},
        {L" 2147483647 ", true, 2147483647},
        {L"0000000042", true, 42},
        {L"2147483648", false},
        {L"99999999999", false},
        {L"-1", false},
        {L"", false},
        {L"1a", false},
        {L"\xFF11", false}, // a full-width 1
    };
    for (auto& c : cases) {
        std::int32_t id = -5;
        EXPECT_EQ(kv::ParsePestId(c.text, id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
}

TEST(Locations, FileAddressesBecomeLocalPaths) {
    const struct {
        const wchar_t *address, *path;
    } cases[] = {
        {L"file:///C:/dir/kvupdate.idx", L"C:\\dir\\kvupdate.idx"},
        {L"FILE://C:\\dir\\x.idx", L"C:\\dir\\x.idx"},
        {L"file:///work/up%20dates/x.idx", L"Z:\\work\\up dates\\x.idx"},
        {L"file://server/share/x.idx", L"\\\\server\\share\\x.idx"},
        {L"file:///C:/%E2%82%AC%2Fx", L"C:\\\x20AC\\x"}, // an escaped slash is a separator too
        {L"file:///C:/100%/%zz/%4", L"C:\\100%\\%zz\\%4"},
        {L"http://host/x.idx", L""},
        {L"C:\\x.idx", L""},
    };
    for (auto& c : cases)
        EXPECT_EQ(kv::FileAddressToPath(c.address), c.path) << c.address;
    EXPECT_EQ(kv::PercentDecode(L"%c3"), L"\xFFFD") << "a broken UTF-8 sequence";
}

TEST(Locations, CookieFilesMatchTheirDomainAndItsSubDomainsOnly) {
    const struct {
        const wchar_t *name, *text;
        bool hit;
    } cases[] = {
        {L"user@bad.example[1].txt", L"", true},
        {L"bad.example.txt", L"", true},
        {L"user@notbad.example[1].txt", L"", false},
        {L"other.txt", L"id\n123\nwww.bad.example/\n", true},
        {L"other.txt", L"  .bad.example/path \r\n", true},
        {L"other.txt", L"bad.example", true},
        {L"other.txt", L"notbad.example/\nbad.example.evil/\nexample/\n", false},
        {L"other.txt", L"", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(kv::CookieFileMatches(c.name, c.text, L"bad.example"), c.hit) << c.name << " " << c.text;
    EXPECT_FALSE(kv::CookieFileMatches(L"x.txt", L"\n\n", L"")) << "an empty domain matches nothing";
}

} // namespace
