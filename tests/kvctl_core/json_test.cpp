#include "kvctl/core/extensions.h"
#include "kvctl/core/json.h"
#include "kvctl/core/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Json, ReadsValuesWithTheirByteSpans) {
    const std::string text =
        "\xEF\xBB\xBF { \"a\" : [1, -2.5e3, true, null],\n \"s\": \"x\\u00e9\\ud83d\\ude00\\n\\\"\","
        " \"o\": {\"k\": {}}, \"a\": \"again\" } ";
    kv::JsonValue v;
    std::string error;
    ASSERT_TRUE(kv::ParseJson(text, v, error)) << error;
    ASSERT_TRUE(v.IsObject());
    ASSERT_EQ(v.members.size(), 4u);
    const kv::JsonValue& arr = v.members[0].value;
    ASSERT_TRUE(arr.IsArray());
    EXPECT_EQ(arr.items[1].text, "-2.5e3");
    EXPECT_TRUE(arr.items[2].boolean);
    EXPECT_EQ(arr.items[3].type, kv::JsonValue::Null);
    EXPECT_EQ(text.substr(arr.begin, arr.end - arr.begin), "[1, -2.5e3, true, null]");
    EXPECT_EQ(text.substr(arr.keyBegin, 3), "\"a\"");
    EXPECT_EQ(v.Get("s")->text, "x\xC3\xA9\xF0\x9F\x98\x80\n\"");
    EXPECT_EQ(v.Get("a")->text, "again"); // the last of a repeated key, as the browsers read it
    const kv::JsonValue* k = v.Path({"o", "k"});
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(text.substr(k->keyBegin, k->end - k->keyBegin), "\"k\": {}");
    EXPECT_EQ(v.Path({"o", "missing"}), nullptr);
}

TEST(Json, RefusesWhatIsNotStrictJsonWithItsPlace) {
    const char* bad[] = {"",
                         "{",
                         "{\"a\":1,}",
                         "[1,]",
                         "01",
                         "1.",
                         "+1",
                         "{'a':1}",
                         "// c\n{}",
                         "{\"a\" 1}",
                         "tru",
                         "\"\x01\"",
                         "\"\\x\"",
                         "\"\\u12\"",
                         "\"\xC0\xAF\"",
                         "\"\xED\xA0\x80\"",
                         "\"\xF5\x80\x80\x80\"",
                         "[1] [2]",
                         "\"abc",
                         "{\"a\":}",
                         "NaN",
                         "[-]"};
    for (const char* b : bad) {
        kv::JsonValue v;
        std::string error;
        EXPECT_FALSE(kv::ParseJson(b, v, error)) << b;
        EXPECT_NE(error.find(" at byte "), std::string::npos) << b;
    }
    std::string deep(kv::kMaxJsonDepth + 1, '['), ok(kv::kMaxJsonDepth, '[');
    deep += std::string(kv::kMaxJsonDepth + 1, ']');
    ok += std::string(kv::kMaxJsonDepth, ']');
    kv::JsonValue v;
    std::string error;
    EXPECT_FALSE(kv::ParseJson(deep, v, error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos);
    EXPECT_TRUE(kv::ParseJson(ok, v, error)) << error;
    // A lone surrogate escape is read as U+FFFD, as the browsers do.
    ASSERT_TRUE(kv::ParseJson("\"\\udc00x\"", v, error)) << error;
    EXPECT_EQ(v.text, "\xEF\xBF\xBDx");
}

TEST(BrowserLocations, ExtensionAndSettingLocationsRoundTrip) {
    const std::wstring chrome = L"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
    const std::wstring firefox =
        L"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\ab.default-release";
    for (const auto& [profile, id] : std::vector<std::pair<std::wstring, std::wstring>>{
             {chrome, L"aajdkangkldmljmoaoehmbnchdjkgojk"},
             {firefox, L"{178a96df-0b46-4f9a-8fa6-9ffc3ae2ea13}"},
             {firefox, L"odd) (name\"@host)"}}) {
        const std::wstring location = kv::MakeExtensionLocation(profile, id);
        std::wstring p, i;
        ASSERT_TRUE(kv::ParseExtensionLocation(location, p, i)) << kv::WideToUtf8(location);
        EXPECT_EQ(p, profile);
        EXPECT_EQ(i, id);
    }
    const std::wstring url = L"https://defaultsearch.co/?q={searchTerms}&x=(1): y";
    const std::wstring location = kv::MakeSettingLocation(chrome, L"search", url);
    EXPECT_EQ(location, L"Setting \"" + chrome + L"\" (search: " + url + L")");
    std::wstring p, n, u;
    ASSERT_TRUE(kv::ParseSettingLocation(location, p, n, u));
    EXPECT_EQ(p, chrome);
    EXPECT_EQ(n, L"search");
    EXPECT_EQ(u, url);
    for (const wchar_t* other :
         {L"Extension \"C:\\p\"", L"Extension \"C:\\p\" ()", L"Extension \"\" (x)",
          L"Extension \"C:\\p\" (x) trailing", L"Cookie \"C:\\p\" (x)", L"Extension\"C:\\p\" (x)"})
        EXPECT_FALSE(kv::ParseExtensionLocation(other, p, n)) << kv::WideToUtf8(other);
    for (const wchar_t* other :
         {L"Setting \"C:\\p\" (home: x)", L"Setting \"C:\\p\" (search)", L"Setting \"C:\\p\" ()"})
        EXPECT_FALSE(kv::ParseSettingLocation(other, p, n, u)) << kv::WideToUtf8(other);
}

} // namespace
