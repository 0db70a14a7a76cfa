// The browsers' profile files as the engine reads them: JSON (every value's span lies inside the text, and
// a value's own bytes parse again to the same kind; an entry cut where the browser reads it is gone from
// valid JSON), the Preferences and extensions.json readers over it, prefs.js, Firefox's filter cascade,
// and extension and setting locations, which round-trip.
#include "fuzz_support.h"

#include "kvctl/core/extensions.h"
#include "kvctl/core/firefox_prefs.h"
#include "kvctl/core/profile_edits.h"
#include "kvctl/core/text.h"

std::vector<std::string> FuzzSeeds() {
    return {std::string("\0", 1) +
                R"({"extensions":{"settings":{"aajdkangkldmljmoaoehmbnchdjkgojk":{"path":"x","state":1}}},)"
                R"("homepage":"https://a.example/?hspart=lvs","session":{"startup_urls":["u"]}})",
            std::string("\0", 1) +
                R"({"addons":[{"id":"a@b","version":"1","signedDate":1600000000000,"active":true}]})",
            std::string("\1", 1) + "user_pref(\"browser.startup.homepage\", \"a|b\\u00e9\");\n",
            std::string("\2", 1) + std::string("\2\0\0\4salt\2\x10\0\0\0\1\0\0\0\1\xff\xff", 20),
            std::string("\3", 1) + "Extension \"C:\\p\" (a) (b)",
            std::string("\3", 1) + "Setting \"C:\\p\" (search: x)"};
}

namespace {

void CheckSpans(const std::string& text, const kv::JsonValue& v) {
    KV_FUZZ_REQUIRE(v.keyBegin <= v.begin && v.begin < v.end && v.end <= text.size());
    for (auto& i : v.items) {
        KV_FUZZ_REQUIRE(i.begin > v.begin && i.end < v.end);
        CheckSpans(text, i);
    }
    for (auto& [key, m] : v.members) {
        KV_FUZZ_REQUIRE(m.keyBegin > v.begin && m.end < v.end && text[m.keyBegin] == '"');
        CheckSpans(text, m);
    }
}

// Cutting an entry where the browser reads it (the first key of the document, at the end of a path of
// last repetitions; a string of the array there) leaves valid JSON in which the browser no longer finds it,
// and the edit gives every byte back.
void CheckCuts(const std::string& text, const kv::JsonValue& root) {
    std::vector<std::string> path;
    const kv::JsonValue* v = &root;
    while (v->IsObject() && !v->members.empty() && path.size() < 4) {
        path.push_back(v->members.front().key);
        v = v->Get(path.back());
    }
    // An entry is named by its key, which a session keeps: an empty one is never cut.
    if (path.empty() || path.back().empty()) return;
    std::vector<kv::JsonEntry> entries{{kv::ProfileCut::Member, {path.begin(), path.end() - 1}, path.back()}};
    if (v->IsArray() && !v->items.empty() && v->items.front().IsString() && !v->items.front().text.empty())
        entries = {{kv::ProfileCut::Element, path, v->items.front().text}};
    kv::ProfileFileEdit edit;
    edit.before = text;
    std::string error;
    KV_FUZZ_REQUIRE(kv::CutJsonEntries(root, entries, edit, error) && !edit.cuts.empty());
    kv::JsonValue after;
    KV_FUZZ_REQUIRE(kv::ParseJson(edit.After(), after, error));
    const kv::JsonEntry& e = entries.front();
    if (e.kind == kv::ProfileCut::Member) {
        const kv::JsonValue* parent = kv::JsonContainer(after, e.path, false);
        KV_FUZZ_REQUIRE(parent && !parent->Get(e.key));
    } else {
        const kv::JsonValue* array = kv::JsonContainer(after, e.path, true);
        KV_FUZZ_REQUIRE(array);
        for (auto& item : array->items)
            KV_FUZZ_REQUIRE(!item.IsString() || item.text != e.key);
    }
    std::string out;
    KV_FUZZ_REQUIRE(kv::PlanProfileRestore(edit, edit.After(), out, error) == kv::ProfileRestore::Whole &&
                    out == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const int mode = in.U8() % 4;
    const std::string text = in.Rest();
    if (mode == 0) {
        kv::JsonValue v;
        std::string error;
        if (!kv::ParseJson(text, v, error)) {
            KV_FUZZ_REQUIRE(error.find(" at byte ") != std::string::npos);
            return 0;
        }
        CheckSpans(text, v);
        kv::JsonValue again;
        KV_FUZZ_REQUIRE(kv::ParseJson(text.substr(v.begin, v.end - v.begin), again, error) &&
                        again.type == v.type);
        std::vector<kv::BrowserExtension> ext;
        kv::ChromiumPreferenceExtensions(v, ext);
        kv::FirefoxAddons(v, ext, error);
        for (auto& s : kv::ChromiumSettings(v))
            KV_FUZZ_REQUIRE(!s.url.empty());
        for (auto& e : ext)
            kv::LocalizedName(e.name, &v);
        CheckCuts(text, v);
    } else if (mode == 1) {
        for (auto& s : kv::FirefoxSettings(kv::FirefoxStringPrefs({text})))
            KV_FUZZ_REQUIRE(!s.url.empty() && s.url.find('|') == std::string::npos);
    } else if (mode == 2) {
        kv::FilterCascade c;
        std::string error;
        if (c.Load(text, error)) {
            KV_FUZZ_REQUIRE(c.Layers() > 0);
            c.Has("a@b:1");
        } else {
            KV_FUZZ_REQUIRE(!error.empty() && !c.Has("a@b:1"));
        }
    } else {
        const std::wstring location = kv::Utf8ToWide(text);
        std::wstring profile, id, name, url;
        if (kv::ParseExtensionLocation(location, profile, id)) {
            std::wstring p2, i2;
            KV_FUZZ_REQUIRE(kv::ParseExtensionLocation(kv::MakeExtensionLocation(profile, id), p2, i2) &&
                            p2 == profile && i2 == id);
        }
        if (kv::ParseSettingLocation(location, profile, name, url)) {
            std::wstring p2, n2, u2;
            KV_FUZZ_REQUIRE(
                kv::ParseSettingLocation(kv::MakeSettingLocation(profile, name, url), p2, n2, u2) &&
                p2 == profile && n2 == name && u2 == url);
        }
    }
    return 0;
}
