// The update index: the signature line is split off and the signed text parsed, as the updater does
// before and after verifying the signature (verification itself is the platform's). A parsed index is
// written back and parsed again unchanged, and a split signature joins back into the same text.
#include "fuzz_support.h"

#include "kvctl/core/definition_families.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/update_index.h"
#include "tests/kvctl_core/sample_update_index.h"

namespace {

void ParseAndRoundTrip(const std::string& text) {
    kv::UpdateIndex index;
    std::string error;
    if (!kv::ParseUpdateIndex(text, index, error)) return;
    KV_FUZZ_REQUIRE(index.version != 0 && index.files.size() == kv::DefinitionFileNames().size());
    kv::UpdateIndex again;
    KV_FUZZ_REQUIRE(kv::ParseUpdateIndex(kv::SerializeUpdateIndex(index), again, error));
    KV_FUZZ_REQUIRE(again.version == index.version && again.files.size() == index.files.size());
    for (std::size_t i = 0; i < index.files.size(); ++i)
        KV_FUZZ_REQUIRE(again.files[i].name == index.files[i].name &&
                        again.files[i].size == index.files[i].size &&
                        again.files[i].sha256 == index.files[i].sha256);
    KV_FUZZ_REQUIRE(again.withdrawn == index.withdrawn);
    // A withdrawn family, known or not, is named in words and compared without harm.
    for (auto& family : index.withdrawn) {
        KV_FUZZ_REQUIRE(!family.empty() && kv::SameFamily(family, family));
        kv::FamilyWords(family);
        kv::IsFamilyKey(family);
    }
    KV_FUZZ_REQUIRE(kv::FilesToUpdate(index, {}).size() == index.files.size());
}

} // namespace

std::vector<std::string> FuzzSeeds() {
    kv::IndexSignature signature{};
    for (std::size_t i = 0; i < signature.size(); ++i)
        signature[i] = static_cast<std::uint8_t>(i * 37);
    std::string text = "# index\n" + kv::SerializeUpdateIndex(kvtest::SampleUpdateIndex());
    kv::UpdateIndex withdrawing = kvtest::SampleUpdateIndex();
    withdrawing.withdrawn = {"extensions", "browser Opera GX"};
    const std::string later = kv::SerializeUpdateIndex(withdrawing) + "mirror = http://x.example/\n";
    return {text + kv::SignatureLine(signature), text, later + kv::SignatureLine(signature)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string signedText, error;
    kv::IndexSignature signature;
    if (kv::SplitSignedIndex(text, signedText, signature, error)) {
        KV_FUZZ_REQUIRE(text.compare(0, signedText.size(), signedText) == 0);
        std::string again;
        kv::IndexSignature same;
        if (signedText.empty() || signedText.back() == '\n') {
            KV_FUZZ_REQUIRE(
                kv::SplitSignedIndex(signedText + kv::SignatureLine(signature), again, same, error));
            KV_FUZZ_REQUIRE(again == signedText && same == signature);
        }
        ParseAndRoundTrip(signedText);
    } else {
        ParseAndRoundTrip(text);
    }
    return 0;
}
