#include "kvctl/core/firefox_prefs.h"

#include <gtest/gtest.h>

namespace {

std::string Home(const std::vector<std::string_view>& files) {
    const auto prefs = kv::FirefoxStringPrefs(files);
    auto it = prefs.find("browser.startup.homepage");
    return it == prefs.end() ? "(none)" : it->second;
}

// The home page the browser takes from a pref file, as its own pref parser reads it: what comments hide,
// what a syntax error skips up to its ';', escapes, several statements a line, the last one wins.
TEST(FirefoxPrefs, ReadsAsTheBrowsersParserDoes) {
    const struct {
        std::string text, home;
    } cases[] = {
        {"user_pref(\"browser.startup.homepage\", \"https://a.example/\");", "https://a.example/"},
        {"user_pref('browser.startup.homepage', 'it\\'s \\\"q\\\" \\x41\\u00e9\\ud83d\\ude00');",
         "it's \"q\" A\xC3\xA9\xF0\x9F\x98\x80"},
        // Several statements a line, the last one wins; and across lines.
        {"user_pref(\"browser.startup.homepage\", \"1\"); user_pref(\"browser.startup.homepage\", \"2\");",
         "2"},
        {"user_pref(\n\"browser.startup.homepage\"\n,\n\"multi\nline\"\n)\n;", "multi\nline"},
        // Comments of three kinds.
        {"// user_pref(\"browser.startup.homepage\", \"c1\");\n# user_pref(\"browser.startup.homepage\", "
         "\"c2\");\n"
         "/* user_pref(\"browser.startup.homepage\", \"c3\");\n "
         "*/user_pref(/*x*/\"browser.startup.homepage\",\"ok\");",
         "ok"},
        {"/* unterminated user_pref(\"browser.startup.homepage\", \"no\");", "(none)"},
        // A syntax error skips to the next ';', where the browser reads on.
        {"user_pref(\"browser.startup.homepage\" \"no\"); user_pref(\"browser.startup.homepage\", \"yes\");",
         "yes"},
        {"user_pref(\"browser.startup.homepage\", \"no\") user_pref(\"browser.startup.homepage\", "
         "\"skipped\");",
         "(none)"},
        {"user_pref(\"x\", \"a;b\" junk); user_pref(\"browser.startup.homepage\", \"after\");", "after"},
        {"user_pref(\"browser.startup.homepage\", \"bad \\q escape\"); user_pref(\"b\", 1);", "(none)"},
        {"user_pref(\"browser.startup.homepage\", \"nul \\x00\");", "(none)"},
        {"user_pref(\"browser.startup.homepage\", \"lone \\udc00\");", "(none)"},
        {"user_pref(\"browser.startup.homepage\", \"unterminated);\nuser_pref(\"b\", 1);", "(none)"},
        {"pref(\"browser.startup.homepage\", \"attr\", sticky);", "(none)"},
        {"user_pref(\"browser.startup.homepage\", \"x\");/user_pref(\"browser.startup.homepage\", \"y\");",
         "x"},
        {"@user_pref(\"browser.startup.homepage\", \"y\");", "(none)"},
        {"123user_pref(\"browser.startup.homepage\", \"y\");", "(none)"},
        // A NUL byte ends the file.
        {std::string(
             "user_pref(\"browser.startup.homepage\", \"a\");\0user_pref(\"browser.startup.homepage\", "
             "\"b\");",
             87),
         "a"},
        // The user's value wins over a default; a locked default over both; once locked, it stays.
        {"user_pref(\"browser.startup.homepage\", \"u\"); pref(\"browser.startup.homepage\", \"d\");", "u"},
        {"sticky_pref(\"browser.startup.homepage\", \"d\");", "d"},
        {"user_pref(\"browser.startup.homepage\", \"u\"); lockPref(\"browser.startup.homepage\", \"l\");"
         "pref(\"browser.startup.homepage\", \"d\");",
         "l"},
        // Another type than the browser's own (a string) is refused by it.
        {"user_pref(\"browser.startup.homepage\", \"s\"); user_pref(\"browser.startup.homepage\", 5);", "s"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Home({c.text}), c.home) << c.text;
}

TEST(FirefoxPrefs, StatementsKeepTheirSpansAndValues) {
    const std::string text = "# c\nuser_pref(\"i\", -2147483648); pref(\"b\", true);lockPref('s','v');\n"
                             "user_pref(\"big\", 2147483648); user_pref(\"plus\", +7);";
    const auto s = kv::ParsePrefStatements(text);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(text.substr(s[0].begin, s[0].end - s[0].begin), "user_pref(\"i\", -2147483648);");
    EXPECT_EQ(s[0].value, "-2147483648");
    EXPECT_EQ(s[0].type, kv::PrefStatement::Int);
    EXPECT_EQ(s[1].kind, kv::PrefStatement::Default);
    EXPECT_EQ(s[1].value, "true");
    EXPECT_EQ(s[2].kind, kv::PrefStatement::Locked);
    EXPECT_EQ(text.substr(s[2].begin, s[2].end - s[2].begin), "lockPref('s','v');");
    EXPECT_EQ(s[3].name, "plus"); // 2147483648 does not fit: that statement is skipped
    EXPECT_EQ(s[3].value, "7");
}

// user.js is read after prefs.js, at every start: what it sets is what the browser shows.
TEST(FirefoxPrefs, UserJsOverPrefsJs) {
    const std::string prefs = "user_pref(\"browser.startup.homepage\", \"https://mine.example/\");\n";
    const std::string user = "user_pref(\"browser.startup.homepage\", \"https://hijack.example/\");\n";
    EXPECT_EQ(Home({prefs, user}), "https://hijack.example/");
    EXPECT_EQ(Home({user, prefs}), "https://mine.example/");
    EXPECT_EQ(Home({prefs, "// nothing"}), "https://mine.example/");
}

} // namespace
