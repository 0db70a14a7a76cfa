// Firefox's pref files as the engine reads and cuts them. Every statement's span lies inside the text,
// apart from the others, and parses alone to the same statement; cutting every statement of one name
// leaves every other pref as the browser read it and that one unset, and a restore of the cut gives every
// byte back, or puts the statements back into any other text without reading outside it.
#include "fuzz_support.h"

#include "kvctl/core/extensions.h"
#include "kvctl/core/firefox_prefs.h"
#include "kvctl/core/profile_edits.h"

#include <algorithm>

std::vector<std::string> FuzzSeeds() {
    const std::string name = "browser.startup.homepage";
    return {std::string(1, static_cast<char>(name.size())) + name + "\x05other" +
                "// c\nuser_pref(\"a\", 1); user_pref(\"browser.startup.homepage\", \"h|x\\u00e9\");\n"
                "/* x\n */ pref('browser.startup.homepage', 'd'); # y\nlockPref(\"b\", -3);\r\n",
            std::string("\x01"
                        "a\x00",
                        3) +
                "user_pref(\"a\", \"1\");user_pref(\"a\", \"2\")\n;",
            std::string(1, static_cast<char>(name.size())) + name + std::string(1, '\0') +
                "user_pref(\"browser.startup.homepage\", 'evil|a||b|seen');\n"};
}

namespace {

// Cutting the pages that hold an 'e' out of the pref's string leaves the browser reading the other pages in
// their order, and gives every byte back.
void CheckPages(const std::string& text, const std::string& name,
                const std::map<std::string, std::string>& prefs) {
    const auto picked = [](const std::string& page) { return page.find('e') != std::string::npos; };
    kv::ProfileFileEdit edit;
    edit.before = text;
    if (!kv::CutPrefPages({&edit}, name, picked)) {
        KV_FUZZ_REQUIRE(edit.cuts.empty());
        return;
    }
    std::string kept;
    bool first = true;
    const std::string& all = prefs.at(name);
    for (std::size_t start = 0;;) {
        const std::size_t bar = std::min(all.find('|', start), all.size());
        const std::string page = all.substr(start, bar - start);
        if (page.empty() || !picked(page)) {
            kept += (first ? "" : "|") + page;
            first = false;
        }
        if (bar == all.size()) break;
        start = bar + 1;
    }
    const auto after = kv::FirefoxStringPrefs({edit.After()});
    KV_FUZZ_REQUIRE(after.count(name) && after.at(name) == kept);
    std::string out, error;
    KV_FUZZ_REQUIRE(kv::PlanProfileRestore(edit, edit.After(), out, error) == kv::ProfileRestore::Whole &&
                    out == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string name = in.Bytes();
    const std::string current = in.Bytes();
    const std::string text = in.Rest();

    const auto statements = kv::ParsePrefStatements(text);
    std::size_t last = 0;
    for (auto& s : statements) {
        KV_FUZZ_REQUIRE(s.begin >= last && s.begin < s.end && s.end <= text.size() && text[s.end - 1] == ';');
        last = s.end;
        const auto alone = kv::ParsePrefStatements(text.substr(s.begin, s.end - s.begin));
        KV_FUZZ_REQUIRE(alone.size() == 1 && alone[0].name == s.name && alone[0].value == s.value &&
                        alone[0].kind == s.kind && alone[0].type == s.type);
    }
    const auto prefs = kv::FirefoxStringPrefs({text});
    for (auto& setting : kv::FirefoxSettings(prefs))
        KV_FUZZ_REQUIRE(!setting.url.empty() && setting.url.find('|') == std::string::npos);

    CheckPages(text, name, prefs);
    kv::ProfileFileEdit edit;
    edit.before = text;
    for (auto& cut : kv::FindPrefStatements(text, name))
        KV_FUZZ_REQUIRE(cut.begin <= cut.textBegin && cut.textEnd <= cut.end && edit.Add(cut));
    if (edit.cuts.empty()) return 0;
    const std::string after = edit.After();
    auto others = prefs;
    others.erase(name);
    KV_FUZZ_REQUIRE(kv::FirefoxStringPrefs({after}) == others);
    for (auto& s : kv::ParsePrefStatements(after))
        KV_FUZZ_REQUIRE(s.name != name);
    std::string out, error;
    KV_FUZZ_REQUIRE(kv::PlanProfileRestore(edit, after, out, error) == kv::ProfileRestore::Whole &&
                    out == text);
    if (kv::PlanProfileRestore(edit, current, out, error) == kv::ProfileRestore::Reinserted) {
        std::size_t found = 0;
        for (auto& s : kv::ParsePrefStatements(out))
            found += s.name == name;
        KV_FUZZ_REQUIRE(found >= edit.cuts.size());
    }
    return 0;
}
