/*
 * Checks the core's text helpers: UTF-8 and wide conversion, JSON string escaping, wildcard
 * matching, variable expansion and reason counting, plus the replaceable word table behind parser
 * messages and the allow list's line format. The word test changes a process-wide setting through
 * UseWords and restores English with UseWords(nullptr) before it ends, so later tests are
 * unaffected.
 */
#include "kvctl/core/allowlist.h"
#include "kvctl/core/json.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf8RoundTripAndBadInput) {
    std::wstring w = L"C:\\\u4E2D\u6587\\\U0001F600.txt";
    EXPECT_EQ(kv::Utf8ToWide(kv::WideToUtf8(w)), w);
    // Malformed UTF-8 is not refused: each bad or cut-off sequence yields U+FFFD in its place.
    EXPECT_EQ(kv::Utf8ToWide("a\xFF"
                             "b\xE4\xB8"),
              L"a\uFFFDb\uFFFD\uFFFD");
}

// Paths and names in KVClean's JSON lines: every character kept, the output valid UTF-8 and JSON.
TEST(Text, JsonStringEscapesEverythingAndKeepsBrokenSurrogates) {
    // Control characters become backslash-u escapes with lower-case hex, except tab, newline and
    // carriage return, which take their short forms; 0x7F is escaped too. The embedded NUL
    // survives only because the string is built with an explicit length. Surrogates that do not
    // form a high-then-low pair are escaped, not dropped or replaced.
    struct Case {
        std::wstring text;
        std::string json;
    } cases[] = {
        {L"", "\"\""},
        {L"C:\\Users\\\"q\"", "\"C:\\\\Users\\\\\\\"q\\\"\""},
        {std::wstring(L"a\x01\tb\nc\rd\x1F\x7F", 10), "\"a\\u0001\\tb\\nc\\rd\\u001f\\u007f\""},
        {std::wstring(L"nul\0x", 5), "\"nul\\u0000x\""},
        {L"caf\u00E9 \u4E2D", "\"caf\xC3\xA9 \xE4\xB8\xAD\""},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\"\xF0\x9F\x98\x80\""}, // a pair: one character
        {std::wstring{L'x', wchar_t(0xD800), L'y'}, "\"x\\ud800y\""},             // a lone high surrogate
        {std::wstring{wchar_t(0xDC00)}, "\"\\udc00\""},                           // a lone low surrogate
        {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, "\"\\ude00\\ud83d\""}, // a pair the wrong way round
        {std::wstring{wchar_t(0xD83D)}, "\"\\ud83d\""},                         // cut off at the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::JsonString(c.text), c.json) << kv::WideToUtf8(c.text);
}

// Case is ignored beyond ASCII letters, ? needs exactly one character and * may match nothing. The
// many-star pattern cannot match 2000 a's, a case where retrying every split of the text would
// take very long.
TEST(Text, WildcardMatching) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* text;
        bool match;
    } cases[] = {
        {L"C:\\Windows\\System32\\glim*.dll", L"c:\\windows\\system32\\GlimmerBar.DLL", true},
        {L"C:\\Windows\\System32\\glim*.dll", L"c:\\windows\\system32\\glim.exe", false},
        {L"*\\Run\\KvSample?", L"HKCU\\Run\\KvSampleX", true},
        {L"*\\Run\\KvSample?", L"HKCU\\Run\\KvSample", false},
        {L"\u00C4BC*", L"\u00E4bcdef", true},
        {L"\u0416*", L"\u0436x", true},
        {L"a*a*a*a*a*b", std::wstring(2000, L'a').c_str(), false},
        {L"", L"", true},
        {L"*", L"", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(kv::WildcardMatch(c.pattern, c.text), c.match) << c.pattern;
}

TEST(Text, ExpandVariablesLeavesUnknownOnes) {
    // The lookup ignores case, so %AppData% finds APPDATA; %NOPE% has no value and stays as
    // written, and so does the lone trailing %.
    auto lookup = [](const std::wstring& name, std::wstring& v) {
        if (!kv::EqualNoCase(name, L"APPDATA")) return false;
        v = L"C:\\Users\\u\\AppData\\Roaming";
        return true;
    };
    EXPECT_EQ(kv::ExpandVariables(L"%AppData%\\x\\%NOPE%\\100%", lookup),
              L"C:\\Users\\u\\AppData\\Roaming\\x\\%NOPE%\\100%");
}

TEST(Text, CountedReasonsSayEachReasonOnceInTheOrderGiven) {
    EXPECT_EQ(kv::CountedReasons({}), L"");
    EXPECT_EQ(kv::CountedReasons({L"in use"}), L"in use");
    // Each repeat is counted at the place of its first occurrence, so three in use and one denied
    // give in use (3); denied, and a single occurrence shows no count.
    EXPECT_EQ(kv::CountedReasons({L"in use", L"denied", L"in use", L"in use"}), L"in use (3); denied");
    EXPECT_EQ(kv::CountedReasons({L"In use", L"in use"}), L"In use; in use"); // told apart as written
}

// The core's words come from the language handed in, English for a key it lacks, and English again once
// it is taken back; the facts fill its numbers in one pass.
TEST(Words, ComeFromTheLanguageInUseAndEnglishWhereItHasNone) {
    const auto parseError = [](std::string_view text) {
        kv::JsonValue value;
        std::string error;
        EXPECT_FALSE(kv::ParseJson(text, value, error));
        return error;
    };
    EXPECT_EQ(parseError("{1}"), "expected a key at byte 1");
    // An empty string from the lookup means the language lacks that key, so only that key falls
    // back to English.
    kv::UseWords([](const char* key) -> std::string {
        if (std::string_view(key) == "DetailJsonAt") return "%1 bei Byte %2";
        if (std::string_view(key) == "DetailJsonExpectedKey") return "Schl\xC3\xBCssel erwartet";
        return "";
    });
    EXPECT_EQ(parseError("{1}"), "Schl\xC3\xBCssel erwartet bei Byte 1");
    EXPECT_EQ(parseError("[1,"), "unexpected end bei Byte 3"); // a key the language lacks
    // Arguments fill %1, %2 and so on in one pass: the argument %2 is inserted as it stands and
    // not replaced again.
    EXPECT_EQ(kv::Words("DetailIndexLine", {"%2", "x"}), "line %2: x");
    // A key with no text in any language comes back as the key itself.
    EXPECT_EQ(kv::Words("NoSuchKey"), "NoSuchKey");
    kv::UseWords(nullptr);
    EXPECT_EQ(parseError("{1}"), "expected a key at byte 1");
    for (const auto& [key, text] : kv::CoreEnglishWords())
        EXPECT_FALSE(text.empty()) << key;
}

TEST(AllowList, NamesIgnoreCaseAndValuesSurviveEscaping) {
    kv::AllowEntry e;
    // Names compare without case, so setting PESTID replaces pestid's value and the entry keeps
    // two properties.
    e.Set(L"pestid", L"2003");
    e.Set(L"PestName", L"Tab\there=\\ and\nnewline");
    e.Set(L"PESTID", L"2004"); // same property, other spelling
    auto parsed = kv::ParseAllowList(kv::SerializeAllowList({e, e}));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].properties.size(), 2u);
    EXPECT_EQ(parsed[0].Get(L"PestID"), L"2004");
    EXPECT_EQ(parsed[1].Get(L"pestname"), L"Tab\there=\\ and\nnewline");
    EXPECT_EQ(parsed[0].Get(L"Cat"), L"");
    // A first name that begins like a byte-order mark keeps it.
    kv::AllowEntry marked;
    // The name starts with U+FEFF, and the round trip must keep it rather than strip it as a
    // byte-order mark.
    marked.Set(L"\xFEFFname", L"v");
    parsed = kv::ParseAllowList(kv::SerializeAllowList({marked}));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].properties, marked.properties);
}

TEST(AllowList, LinesBeyondTheLimitsAreSkippedAndTheOthersRead) {
    auto line = [](int id, std::size_t properties, std::size_t valueChars = 1) {
        std::string s = "pestid=" + std::to_string(id);
        for (std::size_t i = 1; i < properties; ++i)
            s += "\tp" + std::to_string(i) + "=" + std::string(valueChars, 'v');
        return s + "\n";
    };
    auto parsed = kv::ParseAllowList(line(1, kv::kMaxAllowProperties) + line(2, kv::kMaxAllowProperties + 1) +
                                     line(3, 40000) + line(4, 2, kv::kMaxAllowLineChars) + line(5, 1));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].Get(L"PestID"), L"1");
    EXPECT_EQ(parsed[0].properties.size(), kv::kMaxAllowProperties);
    EXPECT_EQ(parsed[1].Get(L"PestID"), L"5");
}

TEST(AllowList, DamagedLinesAreSkipped) {
    // Lines without =, with the unknown escape \q, or with an empty name are dropped; the CRLF
    // ending of the first line is accepted.
    auto parsed = kv::ParseAllowList("pestid=1\tCat=A\r\nno equals sign\nbad=\\q\n=noname\n");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].Get(L"cat"), L"A");
}

} // namespace
