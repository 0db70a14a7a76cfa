#include "kvctl/core/profile_edits.h"

#include <gtest/gtest.h>

namespace {

kv::JsonValue Parsed(const std::string& text) {
    kv::JsonValue v;
    std::string error;
    EXPECT_TRUE(kv::ParseJson(text, v, error)) << error << ": " << text;
    return v;
}

kv::ProfileFileEdit MemberEdit(const std::string& text, const std::vector<std::vector<std::string>>& paths) {
    kv::ProfileFileEdit edit;
    edit.before = text;
    const kv::JsonValue root = Parsed(text);
    for (auto& p : paths) {
        kv::ProfileCut cut;
        EXPECT_TRUE(kv::FindJsonMember(root, p, cut)) << p.back();
        EXPECT_TRUE(edit.Add(cut));
    }
    return edit;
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

TEST(ProfileEdits, FindsNothingMissingOrRepeated) {
    const kv::JsonValue root = Parsed(R"({"a":{"b":1,"b":2},"c":{"d":1},"c2":[{"id":"x"},{"id":"x"}]})");
    kv::ProfileCut cut;
    EXPECT_FALSE(kv::FindJsonMember(root, {"a", "b"}, cut)); // a cut would leave the other
    EXPECT_FALSE(kv::FindJsonMember(root, {"c", "e"}, cut));
    EXPECT_FALSE(kv::FindJsonMember(root, {"c", "d", "e"}, cut));
    EXPECT_FALSE(kv::FindJsonItem(root, {"c2"}, "x", cut));
    EXPECT_TRUE(kv::FindJsonMember(root, {"c", "d"}, cut));
}

TEST(ProfileEdits, CutsAnAddonAndPrefLines) {
    const std::string list =
        R"({"schemaVersion":36,"addons":[{"id":"a@x","v":1},{"id":"bad@y","v":2},{"id":"c@z"}]})";
    kv::ProfileFileEdit edit;
    edit.before = list;
    kv::ProfileCut cut;
    ASSERT_TRUE(kv::FindJsonItem(Parsed(list), {"addons"}, "bad@y", cut));
    ASSERT_TRUE(edit.Add(cut));
    EXPECT_EQ(edit.After(), R"({"schemaVersion":36,"addons":[{"id":"a@x","v":1},{"id":"c@z"}]})");
    EXPECT_EQ(edit.Names(), "addons[bad@y]");

    const std::string prefs =
        "// Mozilla User Preferences\n\nuser_pref(\"a\", 1);\n"
        "user_pref(\"browser.startup.homepage\", \"https://hijack.example/|about:home\");\n"
        "user_pref(\"z\", \"browser.startup.homepage\");";
    const auto lines = kv::FindPrefsLines(prefs, "browser.startup.homepage");
    ASSERT_EQ(lines.size(), 1u);
    kv::ProfileFileEdit p;
    p.before = prefs;
    ASSERT_TRUE(p.Add(lines[0]));
    EXPECT_EQ(p.After(), "// Mozilla User Preferences\n\nuser_pref(\"a\", 1);\nuser_pref(\"z\", "
                         "\"browser.startup.homepage\");");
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

TEST(ProfileEdits, PrefLinesComeBackAtTheEndOfAChangedFile) {
    const std::string prefs =
        "user_pref(\"a\", 1);\nuser_pref(\"browser.startup.homepage\", \"https://h.example/\");\n";
    kv::ProfileFileEdit edit;
    edit.before = prefs;
    for (auto& c : kv::FindPrefsLines(prefs, "browser.startup.homepage"))
        ASSERT_TRUE(edit.Add(c));
    std::string out, error;
    ASSERT_EQ(kv::PlanProfileRestore(edit, "user_pref(\"a\", 2);", out, error),
              kv::ProfileRestore::Reinserted);
    EXPECT_EQ(out,
              "user_pref(\"a\", 2);\nuser_pref(\"browser.startup.homepage\", \"https://h.example/\");\n");
    EXPECT_EQ(kv::PlanProfileRestore(edit, "user_pref(\"browser.startup.homepage\", \"about:home\");\n", out,
                                     error),
              kv::ProfileRestore::Conflict);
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
