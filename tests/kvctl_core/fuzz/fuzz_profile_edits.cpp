// The profile-file edit of a quarantine session, and a restore of it into a file changed since. An edit
// that decodes encodes to the same bytes; the file as the edit left it is given back whole; a restore into
// any other file ends in one of its outcomes and never reads or writes outside the texts, and what it put
// back is there for a second restore.
#include "fuzz_support.h"

#include "kvctl/core/profile_edits.h"

std::vector<std::string> FuzzSeeds() {
    const std::string text = R"({"extensions":{"settings":{"a":{"p":1},"bad":{"path":"x"},"bad":{}}},)"
                             R"("homepage":"h","session":{"startup_urls":["a","h","b","h"]}})";
    kv::JsonValue root;
    std::string error;
    kv::ParseJson(text, root, error);
    kv::ProfileFileEdit edit;
    edit.before = text;
    kv::CutJsonEntries(root,
                       {{kv::ProfileCut::Member, {"extensions", "settings"}, "bad"},
                        {kv::ProfileCut::Member, {}, "homepage"},
                        {kv::ProfileCut::Element, {"session", "startup_urls"}, "h"}},
                       edit, error);
    const std::string current =
        R"({"homepage":"other","extensions":{"settings":{}},"session":{"startup_urls":["a"]}})";
    return {std::string(1, static_cast<char>(current.size())) + current + kv::EncodeProfileEdit(edit)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string current = in.Bytes();
    const std::string rest = in.Rest();
    kv::ProfileFileEdit edit;
    std::string error, out;
    if (!kv::DecodeProfileEdit(rest, edit, error)) return 0;
    KV_FUZZ_REQUIRE(kv::EncodeProfileEdit(edit) == rest);
    KV_FUZZ_REQUIRE(kv::PlanProfileRestore(edit, edit.After(), out, error) == kv::ProfileRestore::Whole);
    KV_FUZZ_REQUIRE(out == edit.before);
    // Put back once, the entries are there: a second restore changes nothing.
    if (kv::PlanProfileRestore(edit, current, out, error) == kv::ProfileRestore::Reinserted) {
        std::string again;
        KV_FUZZ_REQUIRE(kv::PlanProfileRestore(edit, out, again, error) == kv::ProfileRestore::AlreadyThere);
    }
    return 0;
}
