#include "kvctl/core/definitions.h"

#include "kvctl/core/bytes.h"
#include "sample_definitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

std::map<std::string, std::string> CompileSource(const std::string& source) {
    kv::Definitions d;
    std::string error;
    EXPECT_TRUE(kv::ParseDefinitionSource(source, d, error)) << error;
    std::map<std::string, std::string> files;
    for (auto& f : kv::CompileDefinitions(d))
        files[f.name] = f.bytes;
    return files;
}

std::map<std::string, std::string> Compiled() {
    return CompileSource(kvtest::kSampleDefinitions);
}

bool Load(const std::map<std::string, std::string>& files, kv::Definitions& d, std::string& error) {
    return kv::LoadDefinitions(
        [&](const std::string& name, std::string& bytes) {
            auto it = files.find(name);
            if (it == files.end()) return false;
            bytes = it->second;
            return true;
        },
        d, error);
}

TEST(Definitions, CompileAndLoadRoundTrip) {
    auto files = Compiled();
    ASSERT_EQ(files.size(), 5u);
    kv::Definitions d;
    std::string error;
    ASSERT_TRUE(Load(files, d, error)) << error;
    EXPECT_EQ(d.version, 7u);
    ASSERT_TRUE(d.FindPest(12));
    EXPECT_EQ(d.FindPest(12)->description, L"see http://x.example/");
    EXPECT_EQ(d.FindPest(3)->name, L"Three");
    EXPECT_FALSE(d.FindPest(4));
    EXPECT_EQ(d.PestCount(), 2u);
    EXPECT_TRUE(d.SizeListed(5));
    EXPECT_TRUE(d.SizeListed(999));
    EXPECT_FALSE(d.SizeListed(6));
    kv::Digest hello = kv::Sha256::Of("hello", 5);
    EXPECT_EQ(d.MatchHash(5, hello), std::vector<std::int32_t>{12});
    EXPECT_TRUE(d.MatchHash(999, hello).empty());
    // The ASCII cookie domain is held, folded, by the trackers; the IDN one stays a pattern, with the
    // registry value.
    ASSERT_EQ(d.patterns.size(), 2u);
    EXPECT_EQ(d.trackers.Size(), 1u);
    EXPECT_EQ(d.trackers.Match("www.three.EXAMPLE"), 3);
    EXPECT_EQ(std::count_if(d.patterns.begin(), d.patterns.end(),
                            [](auto& p) { return p.kind == kv::SigKind::Cookie && p.pattern == L"b\u00fccher.example"; }),
              1);
    EXPECT_EQ(d.quickLocations, std::vector<std::wstring>{L"%TEMP%\\q"});
    EXPECT_EQ(d.cookieStores, std::vector<std::wstring>{L"%APPDATA%\\Cookies"});
    kv::DatHeaderInfo info;
    ASSERT_TRUE(kv::ParseDatHeader(files["kvloc.dat"], info, error));
    EXPECT_EQ(info.definitionsVersion, 7u);
    EXPECT_EQ(info.kind, "LOCS");
}

TEST(Definitions, EveryDamageIsRefusedWithoutCrashing) {
    const auto good = Compiled();
    for (auto& [name, bytes] : good) {
        // Truncation at every length, and a flipped bit at every position, must be refused.
        for (std::size_t len = 0; len < bytes.size(); ++len) {
            auto files = good;
            files[name] = bytes.substr(0, len);
            kv::Definitions d;
            std::string error;
            EXPECT_FALSE(Load(files, d, error)) << name << " cut at " << len;
        }
        for (std::size_t pos = 0; pos < bytes.size(); ++pos) {
            auto files = good;
            files[name][pos] ^= 0x10;
            kv::Definitions d;
            std::string error;
            EXPECT_FALSE(Load(files, d, error)) << name << " flipped at " << pos;
        }
        auto files = good;
        files.erase(name);
        kv::Definitions d;
        std::string error;
        EXPECT_FALSE(Load(files, d, error));
        EXPECT_NE(error.find(name), std::string::npos);
    }
}

TEST(Definitions, FilesOfDifferentVersionsAreRefused) {
    auto files = Compiled();
    kv::Definitions other;
    std::string error;
    std::string src = kvtest::kSampleDefinitions;
    src.replace(src.find("version = 7"), 11, "version = 8");
    ASSERT_TRUE(kv::ParseDefinitionSource(src, other, error));
    files["kvsrindex.dat"] = kv::CompileDefinitions(other)[3].bytes;
    kv::Definitions d;
    EXPECT_FALSE(Load(files, d, error));
}

TEST(Definitions, SourceErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"version = 1\n[pest 1]\nname = A\nhash = 12 abc\n", "line 4"},
        {"version = 1\n[pest x]\n", "line 2"},
        {"version = 1\n[pest 1]\nname = A\n[pest 1]\nname = B\n", "line 4"},
        {"version = 1\n[pest 1]\nname = A\ncolour = red\n", "line 4"},
        {"version = 1\n[bogus]\n", "line 2"},
        {"[pest 1]\nname = A\n", "no version"},
        {"version = 1\n[pest 1]\ncategory = A\n", "no name"},
    };
    for (auto& c : cases) {
        kv::Definitions d;
        std::string error;
        EXPECT_FALSE(kv::ParseDefinitionSource(c.text, d, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// A definition file around a body of our own, its checksum right: what a crafted file would be.
std::string Sealed(const char* kind, std::uint32_t version, const std::string& body) {
    kv::ByteWriter w;
    w.Raw("KVDF", 4);
    w.Raw(kind, 4);
    w.U32(kv::kDatFormatVersion);
    w.U32(version);
    w.U64(body.size());
    kv::Digest d = kv::Sha256::Of(body.data(), body.size());
    w.Raw(d.data(), d.size());
    return w.Data() + body;
}

TEST(PestTable, FindsEveryPestByIdAndKeepsEachTextOnce) {
    std::vector<kv::PestInfo> pests;
    for (std::int32_t id : {5, 1, 0x7FFFFFFF, 300, 0})
        pests.push_back({id, L"Pest " + std::to_wstring(id), L"Tracking Cookie", L"Low", L"delete",
                         L"Follows your visits from site to site."});
    pests[1].description = L"Sch\u00e4dlich";
    const std::string body = kv::PestTable::Build(pests);
    kv::PestTable t;
    std::string error;
    ASSERT_TRUE(t.Open(body, error)) << error;
    ASSERT_EQ(t.Size(), 5u);
    for (std::size_t i = 0; i + 1 < t.Size(); ++i)
        EXPECT_LT(t.IdAt(i), t.IdAt(i + 1));
    for (auto& p : pests) {
        auto found = t.Find(p.id);
        ASSERT_TRUE(found) << p.id;
        EXPECT_TRUE(found->name == p.name && found->category == p.category && found->risk == p.risk &&
                    found->recommendation == p.recommendation && found->description == p.description)
            << p.id;
    }
    for (std::int32_t missing : {-1, 2, 299, 301, 0x7FFFFFFE})
        EXPECT_FALSE(t.Find(missing)) << missing;
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = body.find(text); at != std::string::npos; at = body.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Follows your visits"), 1u);
    EXPECT_EQ(count("Tracking Cookie"), 1u);
}

TEST(PestTable, MalformedBodiesAreRefusedWithTheirReason) {
    std::vector<kv::PestInfo> pests{{1, L"One", L"Adware", L"Low", L"delete", L""},
                                    {2, L"Two", L"Adware", L"High", L"delete", L"d"}};
    const std::string body = kv::PestTable::Build(pests);
    kv::PestTable t;
    std::string error;
    for (std::size_t len = 0; len < body.size(); ++len)
        EXPECT_FALSE(t.Open(body.substr(0, len), error)) << "cut at " << len;
    EXPECT_FALSE(t.Open(body + "x", error));
    const std::size_t rows = body.size() - 2 * 24;
    auto put = [](std::string b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
        return b;
    };
    struct Case {
        std::string body;
        const char* reason;
    } cases[] = {
        {put(body, rows + 24, 1), "pests out of order"},              // two rows of id 1
        {put(body, rows, 0x80000000u), "pests out of order"},         // an id beyond the range
        {put(body, rows + 4, 99), "invalid record"},                   // a text number past the texts
        {put(body, 12, 0xFFFFFFFFu), "malformed body"},                // a text past the text bytes
        {put(body, 0, 3), "malformed body"},                           // more pests than rows
    };
    for (auto& c : cases) {
        EXPECT_FALSE(t.Open(c.body, error)) << c.reason;
        EXPECT_EQ(error, c.reason);
    }
    // The same in a file whose checksum is right: refused by the loader, naming the file.
    auto files = Compiled();
    files["kvinfo.dat"] = Sealed("INFO", 7, cases[0].body);
    kv::Definitions d;
    EXPECT_FALSE(Load(files, d, error));
    EXPECT_EQ(error, "kvinfo.dat: pests out of order");
}

} // namespace

namespace {

std::string Hex(const kv::Digest& d) {
    return kv::DigestToHex(d);
}

kv::Digest Hash(const std::string& s) {
    return kv::Sha256::Of(s.data(), s.size());
}

// Loads through random-access sources, as the engine does: the table stays in its file.
bool LoadInPlace(const std::map<std::string, std::string>& files, kv::Definitions& d, std::string& error,
                 kv::Verify verify = kv::Verify::WhereCheap) {
    return kv::LoadDefinitions(
        [&](const std::string& name) -> std::unique_ptr<kv::DatSource> {
            auto it = files.find(name);
            return it == files.end() ? nullptr : kv::MemoryDatSource(it->second);
        },
        d, error, verify);
}

struct Sig {
    std::uint64_t size;
    kv::Digest sha;
    std::int32_t pest;
};

} // namespace

// A table of several blocks whose runs of one size, and of one size and hash, straddle block boundaries
// (a block holds 102 entries): every signature is found under exactly its pests, and near misses are not.
TEST(SignatureTable, LookupsAreExactAtEveryBoundary) {
    std::vector<Sig> sigs;
    // Size 1: 101 hashes, so that the key of size 2 that two pests share takes entries 101 and 102, on
    // both sides of the first boundary. Size 3: 250 hashes over three blocks. Then single ones.
    for (int i = 0; i < 101; ++i)
        sigs.push_back({1, Hash("one " + std::to_string(i)), 10});
    sigs.push_back({2, Hash("shared"), 20});
    sigs.push_back({2, Hash("shared"), 21});
    for (int i = 0; i < 250; ++i)
        sigs.push_back({3, Hash("three " + std::to_string(i)), 30 + i % 3});
    for (int i = 0; i < 60; ++i)
        sigs.push_back({1000 + std::uint64_t(i) * 7, Hash("single " + std::to_string(i)), 40});
    sigs.push_back({(1ull << 62), Hash("largest"), 50});
    std::string source = "version = 3\n";
    std::map<std::int32_t, std::vector<const Sig*>> byPest;
    for (auto& s : sigs)
        byPest[s.pest].push_back(&s);
    for (auto& [pest, list] : byPest) {
        source += "[pest " + std::to_string(pest) + "]\nname = P" + std::to_string(pest) + "\n";
        for (auto* s : list)
            source += "hash = " + std::to_string(s->size) + " " + Hex(s->sha) + "\n";
    }
    kv::Definitions d;
    std::string error;
    ASSERT_TRUE(LoadInPlace(CompileSource(source), d, error)) << error;
    ASSERT_EQ(d.HashCount(), sigs.size());
    ASSERT_GE(d.table->Blocks(), 4u);
    for (auto& s : sigs) {
        auto ids = d.MatchHash(s.size, s.sha);
        if (s.size == 2)
            EXPECT_EQ(ids, (std::vector<std::int32_t>{20, 21}));
        else
            EXPECT_EQ(ids, std::vector<std::int32_t>{s.pest}) << s.size << " " << Hex(s.sha);
    }
    const kv::Digest low{}, high = [] {
        kv::Digest h;
        h.fill(0xFF);
        return h;
    }();
    struct Miss {
        std::uint64_t size;
        kv::Digest sha;
    } misses[] = {
        {0, low},                    // before the first entry
        {1, low},                    // a listed size, below its first hash
        {3, high},                   // a listed size, above its last hash
        {3, Hash("one 5")},          // a hash listed under another size
        {2, Hash("three 7")},
        {(1ull << 62), high},               // past the last entry
        {(1ull << 62) - 1, Hash("largest")}, // an unlisted size
        {1000 + 3 * 7 + 1, Hash("single 3")},
    };
    for (auto& m : misses)
        EXPECT_TRUE(d.MatchHash(m.size, m.sha).empty()) << m.size << " " << Hex(m.sha);
    EXPECT_TRUE(d.SizeListed(1));
    EXPECT_TRUE(d.SizeListed((1ull << 62)));
    EXPECT_FALSE(d.SizeListed(4));
    EXPECT_TRUE(d.Damage().empty());
}

// Every refusal names the file and what is wrong with it.
TEST(Definitions, RefusalsGiveTheirReason) {
    const auto good = Compiled();
    auto otherSizes = CompileSource("version = 7\n[pest 1]\nname = A\nhash = 6 " + Hex(Hash("x")) + "\n");
    auto older = good;
    older["kvloc.dat"][8] = 1; // format version 1
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        const char* reason;
    } cases[] = {
        {"cut", [&] { auto f = good; f["kvfile.dat"].pop_back(); return f; }(), "kvfile.dat: truncated"},
        {"head", [&] { auto f = good; f["kvfile.dat"][70] ^= 1; return f; }(), "kvfile.dat: checksum mismatch"},
        {"block", [&] { auto f = good; f["kvfile.dat"][f["kvfile.dat"].size() - 3] ^= 1; return f; }(),
         "kvfile.dat: signature block 1 of 1 is damaged"},
        {"extra", [&] { auto f = good; f["kvinfo.dat"] += "x"; return f; }(), "kvinfo.dat: trailing data"},
        {"mismatch", [&] { auto f = good; f["kvsrindex.dat"] = otherSizes["kvsrindex.dat"]; return f; }(),
         "kvsrindex.dat: does not match kvfile.dat"},
        {"format", older, "kvloc.dat: unsupported format version 1"},
        {"missing", [&] { auto f = good; f.erase("langv5.dat"); return f; }(), "langv5.dat: missing"},
    };
    for (auto& c : cases) {
        kv::Definitions d;
        std::string error;
        EXPECT_FALSE(LoadInPlace(c.files, d, error)) << c.what;
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.what << ": " << error;
    }
}

// A table too long to check at every start is checked a block at a time as lookups read it: a damaged
// block is found before anything is taken from it, and a full check refuses the files with its reason.
TEST(SignatureTable, ADamagedBlockIsFoundBeforeUse) {
    const int n = static_cast<int>(kv::kVerifyAtLoadBytes / kv::SignatureTable::kEntrySize) + 1000;
    std::string source = "version = 2\n[pest 1]\nname = Many\n";
    source.reserve(std::size_t(n) * 80);
    for (int i = 0; i < n; ++i)
        source += "hash = " + std::to_string(100 + i) + " " + Hex(Hash(std::to_string(i))) + "\n";
    auto files = CompileSource(source);
    // The entry of size 100 + n / 2 is somewhere in the middle; its block is damaged.
    const std::uint64_t size = 100 + n / 2;
    const kv::Digest sha = Hash(std::to_string(n / 2));
    auto& file = files["kvfile.dat"];
    const std::size_t at = file.size() - (n - n / 2) * kv::SignatureTable::kEntrySize + 10;
    kv::Definitions d;
    std::string error;
    ASSERT_TRUE(LoadInPlace(files, d, error)) << error;
    EXPECT_EQ(d.MatchHash(size, sha), std::vector<std::int32_t>{1});
    file[at] ^= 0x40;
    ASSERT_TRUE(LoadInPlace(files, d, error)) << error;
    EXPECT_EQ(d.MatchHash(100, Hash("0")), std::vector<std::int32_t>{1}) << "other blocks still serve";
    EXPECT_TRUE(d.MatchHash(size, sha).empty());
    EXPECT_NE(d.Damage().find("is damaged (checksum mismatch)"), std::string::npos) << d.Damage();
    EXPECT_FALSE(LoadInPlace(files, d, error, kv::Verify::All));
    EXPECT_NE(error.find("kvfile.dat: signature block"), std::string::npos) << error;
}

// Signatures listed twice are named with both lines and kept once; one size and hash under two pests is a
// conflict, named with both lines too.
TEST(Definitions, DuplicateAndConflictingSignaturesAreNamedWithTheirLines) {
    const std::string a = Hex(Hash("a")), b = Hex(Hash("b"));
    std::string error;
    {
        // An error names the source and its own line number.
        kv::DefinitionSourceParser parser;
        parser.BeginSource("one.kvd");
        for (const char* line : {"version = 1", "[pest 1]", "name = One"})
            ASSERT_TRUE(parser.Line(line, error)) << error;
        parser.BeginSource("two.kvd");
        ASSERT_TRUE(parser.Line("# two", error));
        EXPECT_FALSE(parser.Line("[pest 1", error));
        EXPECT_EQ(error, "two.kvd, line 2: unclosed section");
    }
    kv::DefinitionSourceParser again;
    again.BeginSource("one.kvd");
    for (const std::string& line : std::vector<std::string>{"version = 1", "[pest 1]", "name = One", "hash = 10 " + a, "hash = 11 " + b,
                             "hash = 10 " + a, "[pest 2]", "name = Two", "hash = 10 " + a, "hash = 12 " + b})
        ASSERT_TRUE(again.Line(line, error)) << error;
    kv::Definitions d;
    ASSERT_TRUE(again.Finish(d, error)) << error;
    std::vector<std::string> found;
    for (auto& c : kv::FindSignatureClashes(d))
        found.push_back(std::string(c.conflict ? "conflict " : "duplicate ") + again.Where(*c.second) + " of " +
                        again.Where(*c.first));
    EXPECT_EQ(found, (std::vector<std::string>{"duplicate one.kvd, line 6 of one.kvd, line 4",
                                               "conflict one.kvd, line 9 of one.kvd, line 4"}));
    // Compiled, the duplicate is one entry.
    std::map<std::string, std::string> files;
    for (auto& f : kv::CompileDefinitions(d))
        files[f.name] = f.bytes;
    kv::Definitions loaded;
    ASSERT_TRUE(LoadInPlace(files, loaded, error)) << error;
    EXPECT_EQ(loaded.HashCount(), 4u);
    EXPECT_EQ(loaded.MatchHash(10, Hash("a")), (std::vector<std::int32_t>{1, 2}));
}

namespace {

std::vector<kv::DatFileImage> CompileImages(const std::string& source, kv::Definitions* parsed = nullptr) {
    kv::Definitions d;
    std::string error;
    EXPECT_TRUE(kv::ParseDefinitionSource(source, d, error)) << error;
    auto files = kv::CompileDefinitions(d);
    if (parsed) *parsed = std::move(d);
    return files;
}

std::map<std::string, std::string> AsMap(const std::vector<kv::DatFileImage>& images) {
    std::map<std::string, std::string> files;
    for (auto& f : images)
        files[f.name] = f.bytes;
    return files;
}

std::string Signatures(const std::string& tag, int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i)
        s += "hash = " + std::to_string(50 + i % 40) + " " + Hex(Hash(tag + std::to_string(i))) + "\n";
    return s;
}

const std::string kBaseSource = "version = 5\n[quick]\nlocation = C:\\q\n[text]\nHello = one\n"
                                "[pest 1]\nname = Kept\nfile = C:\\k.exe\ncookie = Kept.Example\n" + Signatures("k", 0, 300) +
                                "[pest 2]\nname = Renamed\n" + Signatures("r", 0, 10) +
                                "[pest 3]\nname = Removed\nregkey = HKEY_CURRENT_USER\\Software\\R\ncookie = gone.example\n" +
                                Signatures("x", 0, 10);
// The next version: pest 1 loses a signature and a pattern and gains others, pest 2 is renamed, pest 3 is
// gone, pest 4 is new; the quick locations and texts change.
const std::string kNextSource = "version = 6\n[quick]\nlocation = C:\\q2\n[text]\nHello = two\n"
                                "[pest 1]\nname = Kept\nfolder = C:\\kf\ncookie = .kept.example\n" + Signatures("k", 1, 300) +
                                Signatures("k+", 0, 5) + "hash = 7777 " + Hex(Hash("new size")) + "\n" +
                                "[pest 2]\nname = Renamed Now\n" + Signatures("r", 0, 10) +
                                "[pest 4]\nname = New\ncookie = new.example\n" + Signatures("n", 0, 20);

} // namespace

// The five files of one version and the increment to the next load as the next version compiled whole.
TEST(Increment, BaseAndIncrementLoadAsTheNextSet) {
    kv::Definitions next;
    auto baseImages = CompileImages(kBaseSource);
    auto whole = AsMap(CompileImages(kNextSource, &next));
    std::string error;
    auto increment = kv::MakeIncrement(baseImages, next, 1 << 20, error);
    ASSERT_TRUE(increment) << error;
    auto files = AsMap(baseImages);
    files[kv::kIncrementFile] = increment->bytes;
    kv::Definitions a, b;
    ASSERT_TRUE(LoadInPlace(files, a, error)) << error;
    ASSERT_TRUE(LoadInPlace(whole, b, error)) << error;
    EXPECT_EQ(a.version, 6u);
    auto pests = [](const kv::Definitions& d) {
        std::vector<std::pair<std::int32_t, std::wstring>> v;
        d.ForEachPest([&](const kv::PestInfo& p) { v.push_back({p.id, p.name + L"|" + p.description}); });
        return v;
    };
    EXPECT_EQ(pests(a), pests(b));
    EXPECT_EQ(a.PestCount(), b.PestCount());
    auto patterns = [](const kv::Definitions& d) {
        auto r = d.PatternRecords();
        std::sort(r.begin(), r.end());
        return r;
    };
    EXPECT_EQ(patterns(a), patterns(b));
    // Tracker domains the increment added and removed; one spelt otherwise is the same domain.
    EXPECT_EQ(a.trackers.Match("new.example"), 4);
    EXPECT_EQ(a.trackers.Match("gone.example"), 0);
    EXPECT_EQ(a.trackers.Match("www.kept.example"), 1);
    EXPECT_FALSE(a.FindPest(3));
    EXPECT_EQ(a.FindPest(2)->name, L"Renamed Now");
    EXPECT_EQ(a.quickLocations, b.quickLocations);
    EXPECT_EQ(a.Text("Hello", L""), L"two");
    EXPECT_EQ(a.HashCount(), b.HashCount());
    // Every signature of either version matches in the combined set exactly as in the whole one.
    kv::Definitions old;
    ASSERT_TRUE(kv::ParseDefinitionSource(kBaseSource, old, error));
    for (auto* list : {&next.hashes, &old.hashes})
        for (auto& h : *list) {
            EXPECT_EQ(a.MatchHash(h.size, h.sha256), b.MatchHash(h.size, h.sha256)) << h.size;
            EXPECT_TRUE(!b.SizeListed(h.size) || a.SizeListed(h.size));
        }
    EXPECT_EQ(a.MatchHash(7777, Hash("new size")), std::vector<std::int32_t>{1});
    EXPECT_TRUE(a.MatchHash(50, Hash("k0")).empty()) << "a removed signature";
    EXPECT_EQ(a.sizes.back(), 7777u);
}

TEST(Increment, OnlyItsOwnBaseTakesIt) {
    kv::Definitions next;
    auto baseImages = CompileImages(kBaseSource);
    CompileImages(kNextSource, &next);
    std::string error;
    auto increment = kv::MakeIncrement(baseImages, next, 1 << 20, error);
    ASSERT_TRUE(increment) << error;
    // Another set of the base's version: the increment does not belong to it.
    auto files = AsMap(CompileImages(kBaseSource + "[pest 9]\nname = Other\n"));
    files[kv::kIncrementFile] = increment->bytes;
    kv::Definitions d;
    EXPECT_FALSE(LoadInPlace(files, d, error));
    EXPECT_EQ(error.rfind("kvinc.dat: made for other definition files than these", 0), 0u) << error;
    // Damaged or cut, it is refused with the set.
    files = AsMap(baseImages);
    files[kv::kIncrementFile] = increment->bytes;
    files[kv::kIncrementFile].back() ^= 1;
    EXPECT_FALSE(LoadInPlace(files, d, error));
    EXPECT_EQ(error, "kvinc.dat: checksum mismatch");
    files[kv::kIncrementFile] = increment->bytes.substr(0, 100);
    EXPECT_FALSE(LoadInPlace(files, d, error));
    EXPECT_EQ(error, "kvinc.dat: truncated");
    // No increment to an equal or older version, nor one larger than asked for.
    kv::Definitions same;
    CompileImages(kBaseSource, &same);
    EXPECT_FALSE(kv::MakeIncrement(baseImages, same, 1 << 20, error));
    EXPECT_FALSE(kv::MakeIncrement(baseImages, next, 200, error));
}

// The blocks' filters spare a lookup of an absent hash its read nine times in ten, and never a present one.
TEST(SignatureTable, AbsentHashesAreMostlyRuledOutWithoutARead) {
    struct Counting final : kv::DatSource {
        std::unique_ptr<kv::DatSource> inner;
        mutable int reads = 0;
        std::uint64_t Size() const override { return inner->Size(); }
        bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
            ++reads;
            return inner->ReadAt(offset, buffer, n);
        }
    };
    std::string source = "version = 1\n[pest 5]\nname = Five\n";
    for (int i = 0; i < 1000; ++i)
        source += "hash = " + std::to_string(100 + i % 10) + " " + Hex(Hash("present " + std::to_string(i))) + "\n";
    auto files = CompileSource(source);
    Counting* table = nullptr;
    kv::Definitions d;
    std::string error;
    ASSERT_TRUE(kv::LoadDefinitions(
        [&](const std::string& name) -> std::unique_ptr<kv::DatSource> {
            auto it = files.find(name);
            if (it == files.end()) return nullptr;
            auto c = std::make_unique<Counting>();
            c->inner = kv::MemoryDatSource(it->second);
            if (name == "kvfile.dat") table = c.get();
            return c;
        },
        d, error))
        << error;
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(d.MatchHash(100 + i % 10, Hash("present " + std::to_string(i))), std::vector<std::int32_t>{5});
    const int before = table->reads;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(d.MatchHash(100 + i % 10, Hash("absent " + std::to_string(i))).empty());
    EXPECT_LT(table->reads - before, 200);
}
