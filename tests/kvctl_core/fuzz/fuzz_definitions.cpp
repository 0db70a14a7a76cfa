// Definition files and sources. The first byte picks what the rest is: the body of one of the five
// definition files (the harness gives it a valid header, size and SHA-256, and the other four files are
// those of a small complete set, so the record loops of every file are reached), such a body under
// another definitions version, a whole file as it is (header gates), or definition source text, which must
// then compile into files that load again with the same contents.
#include "fuzz_support.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/definitions.h"

#include <map>

namespace {

const char* kSource = R"(version = 7
[quick]
location = %TEMP%\q
[cookiestores]
store = %APPDATA%\Cookies
[text]
Hello = W\u00f6rld
[pest 12]
name = Twelve
category = Adware
risk = High
recommendation = delete
description = see http://x.example/
hash = 5 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824
regvalue = HKEY_CURRENT_USER\Software\Run\T*
regkey = HKEY_LOCAL_MACHINE\Software\Twelve
file = %ProgramFiles%\Twelve\*.exe
folder = %APPDATA%\Twelve
process = twelve.exe
[pest 3]
name = Three
hash = 5 0000000000000000000000000000000000000000000000000000000000000000
hash = 999 1111111111111111111111111111111111111111111111111111111111111111
cookie = three.example
)";

constexpr std::size_t kHeaderSize = 56;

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
    kv::ByteWriter w;
    w.Raw(file.data(), 16);
    w.U64(body.size());
    kv::Digest d = kv::Sha256::Of(body.data(), body.size());
    w.Raw(d.data(), d.size());
    w.Raw(body.data(), body.size());
    return w.Data();
}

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
        seeds.push_back(std::string(1, static_cast<char>(i)) + BaseFiles()[i].bytes.substr(kHeaderSize));
    seeds.push_back(std::string(1, 5) + kSource);
    seeds.push_back(std::string("\6\1", 2) + BaseFiles()[1].bytes);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    unsigned mode = in.U8() % 8;
    unsigned which = mode >= 6 ? in.U8() % 5 : mode;
    std::uint32_t version = mode == 7 ? in.U32() : 0;
    std::string rest = in.Rest();
    kv::Definitions defs;
    std::string error;
    if (mode != 5) {
        auto files = BaseFiles();
        auto& file = files[which].bytes;
        if (mode == 6) {
            file = rest;
        } else {
            file = WithBody(file, rest);
            if (mode == 7) // another definitions version than the other files'
                for (int i = 0; i < 4; ++i)
                    file[12 + i] = static_cast<char>(version >> (8 * i));
        }
        if (Load(files, defs, error)) {
            // What the scanner asks of loaded definitions.
            for (auto& h : defs.hashes) {
                KV_FUZZ_REQUIRE(defs.SizeListed(h.size));
                defs.MatchHash(h.size, h.sha256);
            }
            for (auto& p : defs.pests)
                KV_FUZZ_REQUIRE(defs.FindPest(p.id) != nullptr);
            defs.Text("Hello", L"");
        }
        return 0;
    }
    if (!kv::ParseDefinitionSource(rest, defs, error)) return 0;
    kv::Definitions back;
    KV_FUZZ_REQUIRE(Load(kv::CompileDefinitions(defs), back, error));
    KV_FUZZ_REQUIRE(back.version == defs.version && back.pests.size() == defs.pests.size() &&
                    back.hashes.size() == defs.hashes.size() &&
                    back.patterns.size() == defs.patterns.size() &&
                    back.quickLocations == defs.quickLocations && back.cookieStores == defs.cookieStores &&
                    back.texts == defs.texts);
    return 0;
}
