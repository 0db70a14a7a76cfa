// Definition files and sources. The first byte picks what the rest is: the body of one of the five
// definition files (the harness gives it a valid header, size and SHA-256 (of kvfile.dat: of the head its
// first eight bytes give the size of), and the other four files are those of a small complete set, so the
// record loops and the signature table's checks are reached), such a body under another definitions
// version, a whole file as it is (header gates), the body of an increment after the checksums that bind
// it to the small set, or definition source text, which must then compile into files that load again with
// the same contents, and into an increment over the small set that loads as the same set.
#include "fuzz_support.h"

#include "kvctl/core/definition_families.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/definitions_detail.h"
#include "tests/kvctl_core/sample_definitions.h"

#include <algorithm>
#include <map>

namespace {

using kv::detail::DatHeader;

// The tests' small set, with a pest more whose patterns are of every other kind (kvfile.dat's head holds
// the file and folder ones).
const std::string kSource = std::string(kvtest::kSampleDefinitions) + R"([pest 20]
name = Twenty
regkey = HKEY_LOCAL_MACHINE\Software\Twenty
file = %ProgramFiles%\Twenty\*.exe
folder = %APPDATA%\Twenty
process = twenty.exe
)";

const std::vector<kv::DatFileImage>& BaseFiles() {
    static const std::vector<kv::DatFileImage> files = [] {
        kv::Definitions d;
        std::string error;
        KV_FUZZ_REQUIRE(kv::ParseDefinitionSource(kSource, d, error));
        return kv::CompileDefinitions(d);
    }();
    return files;
}

// The file with its header kept (magic, kind, format, version) and a new body, size and checksum.
std::string WithBody(const std::string& file, const std::string& body) {
    DatHeader head;
    KV_FUZZ_REQUIRE(head.Parse(file));
    head.bodySize = body.size();
    std::size_t checked = body.size();
    if (head.kind == "FILE" && body.size() >= 8) {
        std::uint64_t headSize = 0;
        for (int i = 0; i < 8; ++i)
            headSize |= std::uint64_t(static_cast<std::uint8_t>(body[i])) << (8 * i);
        checked = static_cast<std::size_t>(std::min<std::uint64_t>(headSize, body.size()));
    }
    head.digest = kv::Sha256::Of(body.data(), checked);
    return head.Bytes() + body;
}

// The small set's increment to the next version (a pest and a signature more).
const kv::DatFileImage& BaseIncrement() {
    static const kv::DatFileImage increment = [] {
        kv::Definitions d;
        std::string error;
        std::string next = kSource;
        next.replace(next.find("version = 7"), 11, "version = 8");
        next += "[pest 40]\nname = Forty\nhash = 7 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\n";
        KV_FUZZ_REQUIRE(kv::ParseDefinitionSource(next, d, error));
        auto made = kv::MakeIncrement(BaseFiles(), d, 1 << 20, error);
        KV_FUZZ_REQUIRE(made.has_value());
        return *made;
    }();
    return increment;
}
constexpr std::size_t kBindingSize = 4 + 5 * 32; // the base's version and its files' checksums

bool Load(const std::vector<kv::DatFileImage>& files, kv::Definitions& defs, std::string& error) {
    return kv::LoadDefinitions(
        [&](const std::string& name, std::string& bytes) {
            for (auto& f : files)
                if (f.name == name) {
                    bytes = f.bytes;
                    return true;
                }
            return false;
        },
        defs, error);
}

} // namespace

std::vector<std::string> FuzzSeeds() {
    std::vector<std::string> seeds;
    for (std::size_t i = 0; i < BaseFiles().size(); ++i)
        seeds.push_back(std::string(1, static_cast<char>(i)) + BaseFiles()[i].bytes.substr(DatHeader::kSize));
    seeds.push_back(std::string(1, 5) + kSource);
    seeds.push_back(std::string("\6\1", 2) + BaseFiles()[1].bytes);
    seeds.push_back(std::string(1, 8) + BaseIncrement().bytes.substr(DatHeader::kSize + kBindingSize));
    return seeds;
}

// What the scanner and the pest database ask of loaded definitions.
void Use(const kv::Definitions& defs) {
    for (auto size : defs.sizes) {
        KV_FUZZ_REQUIRE(defs.SizeListed(size));
        defs.MatchHash(size, kv::Digest{});
    }
    defs.ForEachPest([&](const kv::PestInfo& p) { KV_FUZZ_REQUIRE(defs.FindPest(p.id).has_value()); });
    defs.Text("Hello", L"");
    // The updater's judgement of a set against itself: it lacks nothing.
    for (auto& family : kv::DefinitionFamilies(defs))
        kv::FamilyWords(family);
    KV_FUZZ_REQUIRE(kv::MissingFamilies(defs, defs, {}).empty());
}

bool SamePatterns(const kv::Definitions& a, const kv::Definitions& b) {
    auto x = a.PatternRecords(), y = b.PatternRecords();
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

// Every signature of the parsed set is found, under its pest, in the loaded one.
bool SameSignatures(const kv::Definitions& parsed, const kv::Definitions& loaded) {
    std::size_t unique = 0;
    for (std::size_t i = 0; i < parsed.hashes.size(); ++i) {
        auto& h = parsed.hashes[i];
        if (i == 0 || h.size != parsed.hashes[i - 1].size || h.sha256 != parsed.hashes[i - 1].sha256 ||
            h.pestId != parsed.hashes[i - 1].pestId)
            ++unique;
        auto ids = loaded.MatchHash(h.size, h.sha256);
        if (std::find(ids.begin(), ids.end(), h.pestId) == ids.end()) return false;
    }
    return loaded.HashCount() == unique;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    unsigned mode = in.U8() % 9;
    unsigned which = mode == 6 || mode == 7 ? in.U8() % 5 : mode;
    std::uint32_t version = mode == 7 ? in.U32() : 0;
    std::string rest = in.Rest();
    kv::Definitions defs;
    std::string error;
    if (mode == 8) {
        auto files = BaseFiles();
        const std::string& made = BaseIncrement().bytes;
        files.push_back(
            {kv::kIncrementFile, WithBody(made, made.substr(DatHeader::kSize, kBindingSize) + rest)});
        if (Load(files, defs, error)) Use(defs);
        return 0;
    }
    if (mode != 5) {
        auto files = BaseFiles();
        auto& file = files[which].bytes;
        if (mode == 6) {
            file = rest;
        } else {
            file = WithBody(file, rest);
            if (mode == 7) // another definitions version than the other files'
                for (int i = 0; i < 4; ++i)
                    file[DatHeader::kVersionAt + i] = static_cast<char>(version >> (8 * i));
        }
        if (Load(files, defs, error)) Use(defs);
        return 0;
    }
    if (!kv::ParseDefinitionSource(rest, defs, error)) return 0;
    kv::Definitions back;
    KV_FUZZ_REQUIRE(Load(kv::CompileDefinitions(defs), back, error));
    KV_FUZZ_REQUIRE(back.version == defs.version && back.PestCount() == defs.PestCount() &&
                    SamePatterns(back, defs) &&
                    back.quickLocations == defs.quickLocations && back.cookieStores == defs.cookieStores &&
                    back.texts == defs.texts);
    KV_FUZZ_REQUIRE(SameSignatures(defs, back));
    // Its families are read alike from the sources, the compiled files and an increment.
    const auto families = kv::DefinitionFamilies(defs);
    KV_FUZZ_REQUIRE(kv::DefinitionFamilies(back) == families);
    // As an increment over the small set, the same set again.
    auto increment = kv::MakeIncrement(BaseFiles(), defs, 1 << 30, error);
    KV_FUZZ_REQUIRE(increment.has_value() == (defs.version > 7));
    if (increment) {
        auto files = BaseFiles();
        files.push_back(*increment);
        kv::Definitions combined;
        KV_FUZZ_REQUIRE(Load(files, combined, error));
        KV_FUZZ_REQUIRE(combined.version == defs.version && combined.PestCount() == defs.PestCount() &&
                        SamePatterns(combined, defs) &&
                        combined.quickLocations == defs.quickLocations && combined.texts == defs.texts);
        KV_FUZZ_REQUIRE(SameSignatures(defs, combined));
        KV_FUZZ_REQUIRE(kv::DefinitionFamilies(combined) == families);
    }
    return 0;
}
