// kvdefc [--update-index] [--base BASEDIR] [--previous DIR] [--withdraw FAMILY]... OUTDIR SOURCE...:
// compiles definition sources into the five definition files of OUTDIR; with --update-index it also writes
// the update index (kvupdate.idx) that makes OUTDIR an update folder for the updater. Each file is written
// beside its final name and then renamed over it, so a failed run leaves the old set; the index is written
// last.
//
// Families of definitions (definition_families.h): with --previous, the set published before (DIR's
// definition files, its increment included) is compared with the new one, and a family it has that the new
// set lacks stops the run, nothing written, unless --withdraw names it; the engines refuse such an update
// just the same. --withdraw FAMILY (repeatable; "extensions", "browser Opera GX") writes a "withdrawn" line
// into the index and needs the family to be absent from the set; the withdrawn lines of DIR's index are
// repeated while their families stay absent, for engines that skip the version that withdrew them.
//
// With --base, the five files of BASEDIR (an earlier version, usually the folder published last) are kept
// byte for byte and what changed since goes into kvinc.dat, so that an update fetches only that; when the
// change would take more than an eighth of the base's bytes (64 KiB at least), or the version is not newer,
// the set is compiled whole instead and a kvinc.dat left in OUTDIR is deleted.
//
// Sources are read a line at a time, so a set of ten million signatures costs their parsed form (56 bytes
// each) and the compiled files, never the text. A signature listed twice is reported with both lines and
// kept once; one size and hash under two pests is a conflict: reported with both lines, and nothing is
// written.
#include "kvctl/core/definition_families.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/update_index.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

constexpr std::size_t kClashesShown = 20;

bool ParseSources(int count, char** paths, kv::DefinitionSourceParser& parser, std::string& error) {
    // A hash line takes at least 70 bytes: room for the signatures is taken once, not by doubling.
    std::uintmax_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        std::error_code ec;
        auto n = std::filesystem::file_size(std::filesystem::path(paths[i]), ec);
        if (!ec) bytes += n;
    }
    parser.Reserve(static_cast<std::size_t>(bytes / 70));
    std::string line;
    for (int i = 0; i < count; ++i) {
        std::ifstream in(std::filesystem::path(paths[i]), std::ios::binary);
        if (!in) {
            error = std::string("cannot read ") + paths[i];
            return false;
        }
        parser.BeginSource(std::filesystem::path(paths[i]).filename().string());
        while (std::getline(in, line))
            if (!parser.Line(line, error)) return false;
        if (in.bad()) {
            error = std::string("cannot read ") + paths[i];
            return false;
        }
    }
    return true;
}

bool ReadBase(const std::filesystem::path& dir, std::vector<kv::DatFileImage>& files, std::string& error) {
    for (auto& name : kv::DefinitionFileNames()) {
        std::ifstream in(dir / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            error = "cannot read the base set's " + name;
            return false;
        }
        files.push_back({name, std::move(bytes)});
    }
    return true;
}

bool ReadWhole(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The set published before in dir (its five files and its increment, where it has one) and the families
// its index withdrew.
bool ReadPrevious(const std::filesystem::path& dir, kv::Definitions& set, std::vector<std::string>& withdrawn,
                  std::string& error) {
    if (!kv::LoadDefinitions(
            [&](const std::string& name, std::string& bytes) {
                return ReadWhole(dir / name, bytes) && !bytes.empty();
            },
            set, error))
        return false;
    std::string text, signedText, why;
    kv::IndexSignature signature;
    kv::UpdateIndex index;
    if (!ReadWhole(dir / kv::kUpdateIndexFile, text)) return true; // compiled without an index
    if (!kv::SplitSignedIndex(text, signedText, signature, why)) signedText = text; // not signed yet
    if (!kv::ParseUpdateIndex(signedText, index, why)) {
        error = std::string(kv::kUpdateIndexFile) + ": " + why;
        return false;
    }
    withdrawn = index.withdrawn;
    return true;
}

std::string FamilyList(const std::vector<std::string>& keys) {
    std::string out;
    for (auto& k : keys)
        out += (out.empty() ? "" : "; ") + kv::FamilyWords(k) + " (" + k + ")";
    return out;
}

bool Named(const std::vector<std::string>& keys, const std::string& key) {
    return std::any_of(keys.begin(), keys.end(), [&](auto& k) { return kv::SameFamily(k, key); });
}

// What the command line asks for. `sources` are argv's entries after OUTDIR.
struct Options {
    bool withIndex = false;
    const char* baseDir = nullptr;
    const char* previousDir = nullptr;
    std::vector<std::string> withdraw;
    const char* outDir = nullptr;
    int sourceCount = 0;
    char** sources = nullptr;
};

// 0 when the options are read; otherwise the exit code, with its message written.
int ReadOptions(int argc, char** argv, Options& o) {
    while (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-') {
        std::string option = argv[1];
        if (option == "--update-index") {
            o.withIndex = true;
        } else if ((option == "--base" || option == "--previous" || option == "--withdraw") && argc > 2) {
            if (option == "--base") o.baseDir = argv[2];
            if (option == "--previous") o.previousDir = argv[2];
            if (option == "--withdraw") {
                if (!kv::IsFamilyKey(argv[2])) {
                    std::string known;
                    for (auto* k : kv::kFamilyKeys)
                        known += std::string(known.empty() ? "" : ", ") + k;
                    std::fprintf(stderr, "kvdefc: --withdraw %s: no such family (%s, or \"browser NAME\")\n",
                                 argv[2], known.c_str());
                    return 2;
                }
                o.withdraw.push_back(argv[2]);
            }
            --argc;
            ++argv;
        } else {
            argc = 0;
            break;
        }
        --argc;
        ++argv;
    }
    if (argc < 3 || (!o.withdraw.empty() && !o.withIndex)) {
        std::fprintf(
            stderr, "usage: kvdefc [--update-index] [--base BASEDIR] [--previous DIR] [--withdraw FAMILY]... "
                    "OUTDIR SOURCE...\n       (--withdraw writes into the update index: it needs "
                    "--update-index)\n");
        return 2;
    }
    o.outDir = argv[1];
    o.sourceCount = argc - 2;
    o.sources = argv + 2;
    return 0;
}

// Reports the signatures the sources give twice; the number of duplicates, or -1 when two conflict (then
// nothing may be written).
long ReportClashes(const kv::Definitions& defs, const kv::DefinitionSourceParser& parser) {
    std::size_t duplicates = 0, conflicts = 0;
    for (auto& c : kv::FindSignatureClashes(defs)) {
        std::size_t& n = c.conflict ? conflicts : duplicates;
        if (n++ < kClashesShown) {
            if (c.conflict)
                std::fprintf(stderr,
                             "kvdefc: %s: conflicting signature: the size and hash of %s under pest %d, "
                             "here under pest %d\n",
                             parser.Where(*c.second).c_str(), parser.Where(*c.first).c_str(), c.first->pestId,
                             c.second->pestId);
            else
                std::fprintf(stderr, "kvdefc: %s: duplicate signature of %s (kept once)\n",
                             parser.Where(*c.second).c_str(), parser.Where(*c.first).c_str());
        }
    }
    if (duplicates > kClashesShown)
        std::fprintf(stderr, "kvdefc: %zu duplicate signatures in all\n", duplicates);
    if (conflicts) {
        std::fprintf(stderr, "kvdefc: %zu conflicting signatures: nothing written\n", conflicts);
        return -1;
    }
    return static_cast<long>(duplicates);
}

// Families: a withdrawn one must be absent, and none of the set published before may go missing without
// being withdrawn (the withdrawals of that set carry over while the family stays away). 0 or the exit code.
int CheckFamilies(const kv::Definitions& defs, Options& o) {
    const auto families = kv::DefinitionFamilies(defs);
    for (auto& w : o.withdraw)
        if (Named(families, w)) {
            std::fprintf(stderr, "kvdefc: --withdraw %s, but the set holds %s\n", w.c_str(),
                         kv::FamilyWords(w).c_str());
            return 1;
        }
    if (!o.previousDir) return 0;
    kv::Definitions previous;
    std::vector<std::string> withdrawnBefore;
    std::string error;
    if (!ReadPrevious(o.previousDir, previous, withdrawnBefore, error)) {
        std::fprintf(stderr, "kvdefc: the set published before in %s cannot be read: %s\n", o.previousDir,
                     error.c_str());
        return 2;
    }
    for (auto& w : withdrawnBefore)
        if (!Named(families, w) && !Named(o.withdraw, w)) o.withdraw.push_back(w);
    const auto missing = kv::MissingFamilies(previous, defs, o.withdraw);
    if (missing.empty()) return 0;
    std::string options;
    for (auto& m : missing)
        options += " --withdraw \"" + m + "\"";
    std::fprintf(stderr,
                 "kvdefc: the set lacks what the set published before it (version %u) holds: %s. Engines "
                 "refuse such an update; nothing written. If that is meant, give%s\n",
                 previous.version, FamilyList(missing).c_str(), options.c_str());
    return 1;
}

// The files to write: the whole set, or the base set's files and an increment over them where the base is
// given and an increment fits. 0 or the exit code.
int CompileFiles(kv::Definitions& defs, const Options& o, std::vector<kv::DatFileImage>& files,
                 bool& incremental) {
    files = kv::CompileDefinitions(defs);
    incremental = false;
    if (!o.baseDir) return 0;
    std::vector<kv::DatFileImage> base;
    std::string error;
    if (!ReadBase(std::filesystem::path(o.baseDir), base, error)) {
        std::fprintf(stderr, "kvdefc: %s\n", error.c_str());
        return 2;
    }
    std::uint64_t baseBytes = 0;
    for (auto& f : base)
        baseBytes += f.bytes.size();
    error.clear();
    if (auto increment =
            kv::MakeIncrement(base, defs, std::max<std::uint64_t>(baseBytes / 8, 64u << 10), error)) {
        files = std::move(base);
        files.push_back(std::move(*increment));
        incremental = true;
    } else if (!error.empty()) {
        std::fprintf(stderr, "kvdefc: the base set in %s: %s\n", o.baseDir, error.c_str());
        return 2;
    }
    return 0;
}

// Each file written beside its place and renamed over it. 0 or the exit code.
int WriteFiles(const std::filesystem::path& out, const std::vector<kv::DatFileImage>& files,
               bool incremental) {
    std::error_code ec;
    if (!incremental) { // a whole set: an increment of an earlier one would not fit it
        std::filesystem::remove(out / kv::kIncrementFile, ec);
        if (ec) {
            std::fprintf(stderr, "kvdefc: cannot delete %s: %s\n", kv::kIncrementFile, ec.message().c_str());
            return 2;
        }
    }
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
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (int code = ReadOptions(argc, argv, o)) return code;
    kv::DefinitionSourceParser parser;
    kv::Definitions defs;
    std::string error;
    if (!ParseSources(o.sourceCount, o.sources, parser, error)) {
        std::fprintf(stderr, "kvdefc: %s\n", error.c_str());
        return 2;
    }
    if (!parser.Finish(defs, error)) {
        std::fprintf(stderr, "kvdefc: %s\n", error.c_str());
        return 1;
    }
    const long duplicates = ReportClashes(defs, parser);
    if (duplicates < 0) return 1;
    if (int code = CheckFamilies(defs, o)) return code;
    std::filesystem::path out(o.outDir);
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    const std::size_t pests = defs.pests.size(), hashes = defs.hashes.size(), patterns = defs.patterns.size();
    std::vector<kv::DatFileImage> files;
    bool incremental = false;
    if (int code = CompileFiles(defs, o, files, incremental)) return code;
    defs.hashes = {}; // their compiled table is in the files now
    if (o.withIndex) {
        kv::UpdateIndex index = kv::MakeUpdateIndex(files, defs.version);
        index.withdrawn = o.withdraw;
        files.push_back({kv::kUpdateIndexFile, kv::SerializeUpdateIndex(index)});
    }
    if (int code = WriteFiles(out, files, incremental)) return code;
    std::printf("kvdefc: %zu pests, %zu hash and %zu pattern signatures, version %u%s\n", pests,
                hashes - static_cast<std::size_t>(duplicates), patterns, defs.version,
                incremental ? " (the base's five files and kvinc.dat)" : "");
    if (o.withIndex && !o.withdraw.empty())
        std::printf("kvdefc: withdrawn on purpose: %s\n", FamilyList(o.withdraw).c_str());
    return 0;
}
