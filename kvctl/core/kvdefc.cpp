// kvdefc [--update-index] OUTDIR SOURCE...: compiles definition sources into the five definition files of
// OUTDIR; with --update-index it also writes the update index (kvupdate.idx) that makes OUTDIR an update
// folder for the updater. Each file is written beside its final name and then renamed over it, so a failed
// run leaves the old set; the index is written last.
#include "kvctl/core/definitions.h"
#include "kvctl/core/update_index.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

int main(int argc, char** argv) {
    bool withIndex = argc > 1 && std::string(argv[1]) == "--update-index";
    if (withIndex) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: kvdefc [--update-index] OUTDIR SOURCE...\n");
        return 2;
    }
    std::string text;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(std::filesystem::path(argv[i]), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kvdefc: cannot read %s\n", argv[i]);
            return 2;
        }
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        text += "\n";
    }
    kv::Definitions defs;
    std::string error;
    if (!kv::ParseDefinitionSource(text, defs, error)) {
        std::fprintf(stderr, "kvdefc: %s\n", error.c_str());
        return 1;
    }
    std::filesystem::path out(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    auto files = kv::CompileDefinitions(defs);
    if (withIndex)
        files.push_back(
            {kv::kUpdateIndexFile, kv::SerializeUpdateIndex(kv::MakeUpdateIndex(files, defs.version))});
    for (auto& f : files) {
        auto tmp = out / (f.name + ".new");
        {
            std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
            o.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
            if (!o.flush()) {
                std::fprintf(stderr, "kvdefc: cannot write %s\n", f.name.c_str());
                return 2;
            }
        }
        std::filesystem::rename(tmp, out / f.name, ec);
        if (ec) {
            std::fprintf(stderr, "kvdefc: cannot replace %s: %s\n", f.name.c_str(), ec.message().c_str());
            return 2;
        }
    }
    std::printf("kvdefc: %zu pests, %zu hash and %zu pattern signatures, version %u\n", defs.pests.size(),
                defs.hashes.size(), defs.patterns.size(), defs.version);
    return 0;
}
