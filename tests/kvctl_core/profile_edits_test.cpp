#include "kvctl/core/profile_edits.h"

#include "kvctl/core/firefox_prefs.h"

#include <gtest/gtest.h>

namespace {

kv::JsonValue Parsed(const std::string& text) {
    kv::JsonValue v;
    std::string error;
    EXPECT_TRUE(kv::ParseJson(text, v, error)) << error << ": " << text;
    return v;
}

// The edit of cutting the members at these paths (each the keys from the root).
kv::ProfileFileEdit MemberEdit(const std::string& text, const std::vector<std::vector<std::string>>& paths) {
    kv::ProfileFileEdit edit;
    edit.before = text;
    std::vector<kv::JsonEntry> entries;
    for (auto& p : paths)
        entries.push_back({kv::ProfileCut::Member, {p.begin(), p.end() - 1}, p.back()});
    std::string error;
    EXPECT_TRUE(kv::CutJsonEntries(Parsed(text), entries, edit, error)) << error;
    return edit;
}

bool Valid(const std::string& text) {
    kv::JsonValue v;
    std::string error;
    return kv::ParseJson(text, v, error);
}

// Cutting a member leaves valid JSON without it, wherever it stands among its siblings, and the edit
// survives its encoding.
TEST(ProfileEdits, CutsAMemberWithOneSeparatorWhereverItStands) {
    const struct {
        std::string text, after;
    } cases[] = {
        {R"({"e":{"settings":{"x":{"a":1},"y":2}}})", R"({"e":{"settings":{"y":2}}})"},
        {R"({"e":{"settings":{"y":2, "x":{"a":[1,{}]}}}})", R"({"e":{"settings":{"y":2}}})"},
        {"{\"e\":{\"settings\":{\n  \"w\": 0,\n  \"x\": {},\n  \"y\": 2\n}}}",
         "{\"e\":{\"settings\":{\n  \"w\": 0,\n  \"y\": 2\n}}}"},
        {R"({"e":{"settings":{ "x" : true }}})", R"({"e":{"settings":{  }}})"},
    };
    for (auto& c : cases) {
        const kv::ProfileFileEdit edit = MemberEdit(c.text, {{"e", "settings", "x"}});
        EXPECT_EQ(edit.After(), c.after) << c.text;
        kv::JsonValue v;
        std::string error;
        EXPECT_TRUE(kv::ParseJson(edit.After(), v, error)) << error;
        kv::ProfileFileEdit back;
        ASSERT_TRUE(kv::DecodeProfileEdit(kv::EncodeProfileEdit(edit), back, error)) << error;
        EXPECT_EQ(back.After(), c.after);
        EXPECT_EQ(back.Names(), "e.settings.x");
    }
}

// The browser reads the last of a repeated key at every level of a path: a removal cuts the entry where
// the browser reads it, with every repetition there (else the one before would be read once the last is
// gone), and leaves what the browser never reads.
TEST(ProfileEdits, CutsEveryRepetitionTheBrowserWouldRead) {
    const struct {
        std::string text;
        std::vector<std::string> path;
        std::string after; // empty: nothing to cut
    } cases[] = {
        {R"({"homepage":"https://a.hijack/","x":1,"homepage":"https://b.hijack/"})",
         {"homepage"},
         R"({"x":1})"},
        {R"({"homepage":"a","homepage":"b"})", {"homepage"}, R"({})"},
        {R"({"x":0,"homepage":"a","homepage":"b"})", {"homepage"}, R"({"x":0})"},
        {R"({"homepage":"a","homepage":"b", "x":0})", {"homepage"}, R"({"x":0})"},
        // An extension twice in settings, and settings twice: the first settings is never read.
        {R"({"e":{"s":{"id":{"p":1},"k":2,"id":{"p":2}}}})", {"e", "s", "id"}, R"({"e":{"s":{"k":2}}})"},
        {R"({"e":{"s":{"id":1,"k":0}},"e":{"s":{"k":2,"id":3}}})",
         {"e", "s", "id"},
         R"({"e":{"s":{"id":1,"k":0}},"e":{"s":{"k":2}}})"},
        {R"({"e":{"s":{"id":1}},"e":{"s":{"k":2}}})", {"e", "s", "id"}, ""},
        {R"({"c":{"d":1}})", {"c", "e"}, ""},
        {R"({"c":{"d":1}})", {"c", "d", "e"}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        const kv::ProfileFileEdit edit = MemberEdit(c.text, {c.path});
        if (c.after.empty()) {
            EXPECT_TRUE(edit.cuts.empty());
            continue;
        }
        EXPECT_EQ(edit.After(), c.after);
        std::string out, error;
        ASSERT_EQ(kv::PlanProfileRestore(edit, edit.After(), out, error), kv::ProfileRestore::Whole);
        EXPECT_EQ(out, c.text);
    }
    // Add-ons listed twice, and an array's strings: every one that is the entry; the rest stays valid.
    const std::string list = R"({"addons":[{"id":"a"},{"id":"bad","v":1},{"id":"c"},{"id":"bad","v":2}]})";
    kv::ProfileFileEdit edit;
    edit.before = list;
    std::string error;
    ASSERT_TRUE(kv::CutJsonEntries(Parsed(list), {{kv::ProfileCut::Item, {"addons"}, "bad"}}, edit, error));
    EXPECT_EQ(edit.After(), R"({"addons":[{"id":"a"},{"id":"c"}]})");
    EXPECT_EQ(edit.Names(), "addons[bad]");
    const std::string pages = R"({"s":{"u":["x", "h1", "y", "h2", "h1"]}})";
    const struct {
        std::vector<std::string> cut;
        std::string after;
    } arrays[] = {{{"h1", "h2"}, R"({"s":{"u":["x", "y"]}})"},
                  {{"x", "h1", "h2"}, R"({"s":{"u":["y"]}})"},
                  {{"x", "y", "h1", "h2"}, R"({"s":{"u":[]}})"},
                  {{"x"}, R"({"s":{"u":["h1", "y", "h2", "h1"]}})"}};
    for (auto& a : arrays) {
        kv::ProfileFileEdit e;
        e.before = pages;
        std::vector<kv::JsonEntry> entries;
        for (auto& k : a.cut)
            entries.push_back({kv::ProfileCut::Element, {"s", "u"}, k});
        ASSERT_TRUE(kv::CutJsonEntries(Parsed(pages), entries, e, error)) << error;
        EXPECT_EQ(e.After(), a.after);
        EXPECT_TRUE(Valid(e.After()));
    }
    // Entries that overlap (a list and a page in it) are refused, not cut twice.
    kv::ProfileFileEdit both;
    both.before = pages;
    EXPECT_FALSE(kv::CutJsonEntries(
        Parsed(pages), {{kv::ProfileCut::Member, {"s"}, "u"}, {kv::ProfileCut::Element, {"s", "u"}, "x"}},
        both, error));
    EXPECT_FALSE(error.empty());
}

// A pref statement goes with no more than its own span: the line where it stands alone, else the
// statement and the blanks beside it, so that other statements on its line and a comment's end stay.
TEST(ProfileEdits, CutsPrefStatementsNotLines) {
    const std::string h = "browser.startup.homepage";
    const struct {
        std::string text, after; // after empty: nothing to cut
    } cases[] = {
        {"// Mozilla User Preferences\n\nuser_pref(\"a\", 1);\n"
         "user_pref(\"browser.startup.homepage\", \"https://hijack.example/|about:home\");\n"
         "user_pref(\"z\", \"browser.startup.homepage\");",
         "// Mozilla User Preferences\n\nuser_pref(\"a\", 1);\nuser_pref(\"z\", "
         "\"browser.startup.homepage\");"},
        {"user_pref(\"a\", 1); user_pref(\"browser.startup.homepage\", \"h\");\nuser_pref(\"b\", 2);\n",
         "user_pref(\"a\", 1);\nuser_pref(\"b\", 2);\n"},
        {"user_pref(\"browser.startup.homepage\", \"h\"); user_pref(\"a\", 1);\r\n",
         "user_pref(\"a\", 1);\r\n"},
        {"/* a comment\n that ends */ user_pref(\"browser.startup.homepage\", \"h\");\nuser_pref(\"b\", "
         "2);\n",
         "/* a comment\n that ends */\nuser_pref(\"b\", 2);\n"},
        {"  user_pref(\"browser.startup.homepage\", \"h\"); // why\n", "  // why\n"},
        {"user_pref(\"browser.startup.homepage\",\n  \"h\"\n);\r\nuser_pref(\"b\", 2);",
         "user_pref(\"b\", 2);"},
        {"pref(\"browser.startup.homepage\", \"d\"); user_pref(\"browser.startup.homepage\", \"u\");\n"
         "lockPref(\"browser.startup.homepage\", \"l\");\nuser_pref(\"b\", 2);\n",
         "user_pref(\"b\", 2);\n"},
        {"#user_pref(\"browser.startup.homepage\", \"h\");\nuser_pref(\"browser.startup.homepage\" \"x\");\n",
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        kv::ProfileFileEdit edit;
        edit.before = c.text;
        for (auto& cut : kv::FindPrefStatements(c.text, h))
            ASSERT_TRUE(edit.Add(cut));
        if (c.after.empty()) {
            EXPECT_TRUE(edit.cuts.empty());
            continue;
        }
        EXPECT_EQ(edit.After(), c.after);
        // Every other statement is read as before.
        auto others = kv::FirefoxStringPrefs({c.text});
        others.erase(h);
        EXPECT_EQ(kv::FirefoxStringPrefs({edit.After()}), others);
        EXPECT_EQ(edit.Names(), h);
    }
}

TEST(ProfileEdits, PrefStatementsComeBackAtTheEndOfAChangedFile) {
    const std::string prefs =
        "user_pref(\"a\", 1);\nuser_pref(\"browser.startup.homepage\", \"https://h.example/\");"
        " user_pref(\"browser.startup.homepage\", \"https://h2.example/\");\n";
    kv::ProfileFileEdit edit;
    edit.before = prefs;
    for (auto& c : kv::FindPrefStatements(prefs, "browser.startup.homepage"))
        ASSERT_TRUE(edit.Add(c));
    ASSERT_EQ(edit.cuts.size(), 2u);
    EXPECT_EQ(edit.After(), "user_pref(\"a\", 1);\n");
    std::string out, error;
    ASSERT_EQ(kv::PlanProfileRestore(edit, "user_pref(\"a\", 2);", out, error),
              kv::ProfileRestore::Reinserted);
    EXPECT_EQ(out, "user_pref(\"a\", 2);\nuser_pref(\"browser.startup.homepage\", \"https://h.example/\");\n"
                   "user_pref(\"browser.startup.homepage\", \"https://h2.example/\");\n");
    std::string again;
    EXPECT_EQ(kv::PlanProfileRestore(edit, out, again, error), kv::ProfileRestore::AlreadyThere);
    EXPECT_EQ(kv::PlanProfileRestore(edit, "user_pref(\"browser.startup.homepage\", \"about:home\");\n", out,
                                     error),
              kv::ProfileRestore::Conflict);
}

// Firefox's home pages are one pref, separated by '|': the marked ones go out of the statement the browser
// takes the pref from, the others stay; where none would stay, or the string is written with escapes,
// nothing is cut (the pref goes whole then).
TEST(ProfileEdits, CutsMarkedPagesOutOfAPrefsString) {
    const std::string h = "browser.startup.homepage";
    const auto picked = [](const std::string& page) { return page.find("evil") != std::string::npos; };
    const struct {
        std::string prefs, user;
        std::string prefsAfter, userAfter; // both empty: nothing cut
    } cases[] = {
        {"user_pref(\"browser.startup.homepage\", \"a|evil|b\");\n", "",
         "user_pref(\"browser.startup.homepage\", \"a|b\");\n", ""},
        {"user_pref(\"browser.startup.homepage\", 'evil|a|evil2||');", "",
         "user_pref(\"browser.startup.homepage\", 'a||');", ""},
        {"user_pref(\"browser.startup.homepage\", \"a|evil\");", "",
         "user_pref(\"browser.startup.homepage\", \"a\");", ""},
        // The statement the browser reads: the last user value, user.js over prefs.js.
        {"user_pref(\"browser.startup.homepage\", \"evil|a\"); pref(\"browser.startup.homepage\", "
         "\"b|evil\");",
         "user_pref(\"browser.startup.homepage\", \"evil|c\");",
         "user_pref(\"browser.startup.homepage\", \"evil|a\"); pref(\"browser.startup.homepage\", "
         "\"b|evil\");",
         "user_pref(\"browser.startup.homepage\", \"c\");"},
        {"user_pref(\"browser.startup.homepage\", \"evil|evil2\");", "", "", ""},
        {"user_pref(\"browser.startup.homepage\", \"a|\\u0065vil\");", "", "", ""},
        {"user_pref(\"browser.startup.homepage\", \"a|b\");", "", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.prefs + c.user);
        kv::ProfileFileEdit prefs, user;
        prefs.before = c.prefs;
        user.before = c.user;
        const bool cut = kv::CutPrefPages({&prefs, &user}, h, picked);
        EXPECT_EQ(cut, !c.prefsAfter.empty());
        if (!cut) {
            EXPECT_TRUE(prefs.cuts.empty() && user.cuts.empty());
            continue;
        }
        EXPECT_EQ(prefs.After(), c.prefsAfter);
        EXPECT_EQ(user.After(), c.userAfter.empty() ? c.user : c.userAfter);
        // Back into the file as the browser wrote it anew: each page where it stood.
        kv::ProfileFileEdit& edit = prefs.cuts.empty() ? user : prefs;
        std::string out, error;
        const std::string rewritten = "user_pref(\"x\", 1);\n" + edit.After();
        ASSERT_EQ(kv::PlanProfileRestore(edit, rewritten, out, error), kv::ProfileRestore::Reinserted)
            << error;
        EXPECT_EQ(out, "user_pref(\"x\", 1);\n" + edit.before);
        std::string again;
        EXPECT_EQ(kv::PlanProfileRestore(edit, out, again, error), kv::ProfileRestore::AlreadyThere);
        EXPECT_EQ(kv::PlanProfileRestore(edit, "user_pref(\"browser.startup.homepage\", \"a\\u007cb\");", out,
                                         error),
                  kv::ProfileRestore::Conflict);
    }
}

// Start-up pages go back where they stood in their list, into a file changed since.
TEST(ProfileEdits, ItemsComeBackWhereTheyStood) {
    const std::string text = R"({"session":{"startup_urls":["https://mine.example/","https://h.hijack/",)"
                             R"("https://news.example/","https://h2.hijack/"]}})";
    kv::ProfileFileEdit edit;
    edit.before = text;
    std::string error, out;
    ASSERT_TRUE(
        kv::CutJsonEntries(Parsed(text),
                           {{kv::ProfileCut::Element, {"session", "startup_urls"}, "https://h.hijack/"},
                            {kv::ProfileCut::Element, {"session", "startup_urls"}, "https://h2.hijack/"}},
                           edit, error));
    EXPECT_EQ(edit.After(),
              R"({"session":{"startup_urls":["https://mine.example/","https://news.example/"]}})");
    EXPECT_EQ(edit.Names(),
              "session.startup_urls[https://h.hijack/], session.startup_urls[https://h2.hijack/]");
    const std::string rewritten =
        "{\"x\": 1, \"session\": {\"startup_urls\": [\"https://mine.example/\", \"https://news.example/\"]}}";
    ASSERT_EQ(kv::PlanProfileRestore(edit, rewritten, out, error), kv::ProfileRestore::Reinserted) << error;
    const kv::JsonValue back = Parsed(out);
    const kv::JsonValue* urls = back.Path({"session", "startup_urls"});
    ASSERT_NE(urls, nullptr);
    std::vector<std::string> got;
    for (auto& u : urls->items)
        got.push_back(u.text);
    EXPECT_EQ(got, (std::vector<std::string>{"https://mine.example/", "https://h.hijack/",
                                             "https://news.example/", "https://h2.hijack/"}));
    std::string again;
    EXPECT_EQ(kv::PlanProfileRestore(edit, out, again, error), kv::ProfileRestore::AlreadyThere);
}

// Restore gives every byte back where the file is as the removal left it, puts the entries back into a
// file changed since, and refuses where their place is gone or taken.
TEST(ProfileEdits, RestoreWholeOrEntryByEntryOrNot) {
    const std::string text = R"({"extensions":{"settings":{"good":{},"bad":{"path":"p"}}},)"
                             R"("protection":{"macs":{"extensions":{"settings":{"bad":"AB"}}}}})";
    const kv::ProfileFileEdit edit = MemberEdit(
        text, {{"extensions", "settings", "bad"}, {"protection", "macs", "extensions", "settings", "bad"}});
    std::string out, error;
    EXPECT_EQ(kv::PlanProfileRestore(edit, text, out, error), kv::ProfileRestore::AlreadyThere);
    ASSERT_EQ(kv::PlanProfileRestore(edit, edit.After(), out, error), kv::ProfileRestore::Whole);
    EXPECT_EQ(out, text);

    // The browser wrote the file anew since: other bytes, other order.
    const std::string changed = "{\"protection\":{\"macs\":{\"extensions\":{\"settings\":{}}}},\n"
                                "\"extensions\":{\"settings\":{\"good\":{},\"new\":1}},\"x\":2}";
    ASSERT_EQ(kv::PlanProfileRestore(edit, changed, out, error), kv::ProfileRestore::Reinserted) << error;
    const kv::JsonValue back = Parsed(out);
    ASSERT_NE(back.Path({"extensions", "settings", "bad", "path"}), nullptr);
    EXPECT_EQ(back.Path({"extensions", "settings", "new"})->text, "1");
    EXPECT_EQ(back.Path({"protection", "macs", "extensions", "settings", "bad"})->text, "AB");
    // Restored once, the entries are there.
    std::string again;
    EXPECT_EQ(kv::PlanProfileRestore(edit, out, again, error), kv::ProfileRestore::AlreadyThere);

    const std::string refused[] = {
        // Repeated in the file as it is now: not the entry's own place.
        R"({"extensions":{"settings":{"bad":{"path":"p"},"bad":{"path":"p"}}},)"
        R"("protection":{"macs":{"extensions":{"settings":{}}}}})",
        R"({"extensions":{"settings":{"bad":{"path":"other"}}},"protection":{"macs":{"extensions":{"settings":{}}}}})",
        R"({"extensions":{},"protection":{"macs":{"extensions":{"settings":{}}}}})",
        R"({"extensions":{"settings":{}}, "protection": 1})",
        R"({"extensions":{"settings":{}},)",
    };
    for (auto& r : refused) {
        error.clear();
        EXPECT_EQ(kv::PlanProfileRestore(edit, r, out, error), kv::ProfileRestore::Conflict) << r;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ProfileEdits, DamagedEditsAreRefused) {
    const kv::ProfileFileEdit edit = MemberEdit(R"({"a":{"b":1,"c":2}})", {{"a", "b"}});
    const std::string good = kv::EncodeProfileEdit(edit);
    kv::ProfileFileEdit out;
    std::string error;
    ASSERT_TRUE(kv::DecodeProfileEdit(good, out, error));
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(kv::DecodeProfileEdit(good.substr(0, cut), out, error)) << cut;
    // A span past the file's end.
    kv::ProfileFileEdit wide = edit;
    wide.cuts[0].end = wide.cuts[0].textEnd = wide.before.size() + 1;
    EXPECT_FALSE(kv::DecodeProfileEdit(kv::EncodeProfileEdit(wide), out, error));
    // Overlapping cuts are never made.
    kv::ProfileFileEdit twice = edit;
    EXPECT_FALSE(twice.Add(edit.cuts[0]));
}

} // namespace
