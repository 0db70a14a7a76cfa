// The profile-file edit of a quarantine session, and a restore of it into a file changed since. An edit
// that decodes encodes to the same bytes; the file as the edit left it is given back whole; a restore into
// any other file ends in one of its outcomes and never reads or writes outside the texts.
#include "fuzz_support.h"

#include "kvctl/core/profile_edits.h"

std::vector<std::string> FuzzSeeds() {
    const std::string text = R"({"extensions":{"settings":{"a":{"p":1},"bad":{"path":"x"}}},"homepage":"h"})";
    kv::JsonValue root;
    std::string error;
    kv::ParseJson(text, root, error);
    kv::ProfileFileEdit edit;
    edit.before = text;
    kv::ProfileCut cut;
    if (kv::FindJsonMember(root, {"extensions", "settings", "bad"}, cut)) edit.Add(cut);
    if (kv::FindJsonMember(root, {"homepage"}, cut)) edit.Add(cut);
    const std::string current = R"({"homepage":"other","extensions":{"settings":{}}})";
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
    kv::PlanProfileRestore(edit, current, out, error);
    return 0;
}
