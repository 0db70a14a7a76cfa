/*
 * Converts between a set of definitions in memory and its binary files. Each file is a 56-byte
 * header (magic "KVDF", a four-letter kind, format, definitions version, body size and SHA-256)
 * followed by a body, and most bodies are count-prefixed lists of string records. Loading reads
 * and checks all five headers first, then each body in turn. kvsrindex.dat is read before
 * kvfile.dat, so the signature table's head can be checked against the sizes. An optional
 * increment is then applied on top: pests, locations and texts are replaced whole, while patterns
 * and signatures arrive as additions and removals. MakeIncrement builds that increment from the
 * difference between a loaded base set and a newer one.
 */
#include "kvctl/core/definitions.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/definitions_detail.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <tuple>

namespace kv {

namespace detail {

// PatternFromRecord and the source parser look up record words and keys here. PatternRecord writes
// the case-folded SigKindWord, which must match one of these words for a written record to read
// back.
const std::pair<const char*, SigKind> kPatternKeys[8] = {
    {"file", SigKind::File},         {"folder", SigKind::Folder},       {"regkey", SigKind::RegKey},
    {"regvalue", SigKind::RegValue}, {"cookie", SigKind::Cookie},       {"process", SigKind::Process},
    {"extension", SigKind::Extension}, {"setting", SigKind::Setting}};

// A table entry is 40 bytes: a 4-byte size index, the 32-byte SHA-256, then a 4-byte pest id, in
// the order CompileDefinitions writes them.
SignatureTable::Key EntryKey(const char* e) {
    SignatureTable::Key k;
    k.sizeIndex = ByteReader(std::string_view(e, 4)).U32();
    std::memcpy(k.sha256.data(), e + 4, 32);
    return k;
}

// The pest id sits in bytes 36 to 39 of the entry.
std::int32_t EntryPest(const char* e) {
    return static_cast<std::int32_t>(ByteReader(std::string_view(e + 36, 4)).U32());
}

// The whole trimmed text must be one decimal number. from_chars accepts a leading '-' but not '+',
// and an out-of-range value gives an error code. So " 42 " reads as 42, while "42x", "+1" and ""
// are refused.
bool ParseInt(const std::string& s, std::int64_t& v) {
    auto t = TrimAscii(s);
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size();
}

// Orders signatures by size, then by digest bytes, then by pest id. This is the order of the
// signature table and of the hash lists in increments.
bool SignatureLess(const HashSignature& a, const HashSignature& b) {
    if (a.size != b.size) return a.size < b.size;
    if (int c = std::memcmp(a.sha256.data(), b.sha256.data(), 32)) return c < 0;
    return a.pestId < b.pestId;
}

// sizes is rebuilt as the distinct sizes in ascending order: hashes of sizes 10, 10 and 25 give
// {10, 25}.
void Normalize(Definitions& d) {
    std::sort(d.pests.begin(), d.pests.end(), [](auto& a, auto& b) { return a.id < b.id; });
    std::sort(d.hashes.begin(), d.hashes.end(), SignatureLess);
    d.sizes.clear();
    for (auto& h : d.hashes)
        if (d.sizes.empty() || d.sizes.back() != h.size) d.sizes.push_back(h.size);
}

// The pest id is ignored, so one signature listed under two pests counts as the same.
bool SameSignature(const HashSignature& a, const HashSignature& b) {
    return a.size == b.size && a.sha256 == b.sha256;
}

} // namespace detail

namespace {

using namespace detail;

using Record = std::vector<std::string>;
// 4 magic + 4 kind + 4 format + 4 version + 8 body size + 32 SHA-256 = 56 bytes.
constexpr std::size_t kHeaderSize = 4 + 4 + 4 + 4 + 8 + 32;
// 102 entries of 40 bytes: a block a little under 4 KiB, the most one lookup reads (two when equal keys
// straddle a boundary).
constexpr std::uint32_t kEntriesPerBlock = 102;
// Bodies read into memory, whole or as kvfile.dat's head, are capped at 256 MiB.
constexpr std::uint64_t kMaxWholeRead = 256u << 20; // record files and kvfile.dat's head are read whole

struct FileKind {
    const char* name;
    const char* kind;
};
// The order here fixes the indices below, the order of the files in CompileDefinitions' output and
// the order of the base digests in an increment.
const FileKind kFiles[] = {{"kvinfo.dat", "INFO"},
                           {"kvfile.dat", "FILE"},
                           {"kvloc.dat", "LOCS"},
                           {"kvsrindex.dat", "SIDX"},
                           {"langv5.dat", "LANG"}};
enum { kInfo, kFile, kLoc, kSidx, kLang };

// Layout: a u32 record count, then for each record a u32 field count and each field written with
// Str.
void PutRecords(ByteWriter& body, const std::vector<Record>& records) {
    body.U32(static_cast<std::uint32_t>(records.size()));
    for (const auto& r : records) {
        body.U32(static_cast<std::uint32_t>(r.size()));
        for (const auto& f : r)
            body.Str(f);
    }
}

// The header over a body whose first checkedSize bytes the checksum covers (all of it, but for kvfile.dat).
std::string BuildDat(const char* kind, std::uint32_t version, const std::string& body, std::size_t checkedSize) {
    // The checksum covers only the first checkedSize bytes. For kvfile.dat that is its head, while
    // the table's blocks are covered by the digests in the head's directory.
    ByteWriter out;
    out.Raw("KVDF", 4);
    out.Raw(kind, 4);
    out.U32(kDatFormatVersion);
    out.U32(version);
    out.U64(body.size());
    Digest d = Sha256::Of(body.data(), checkedSize);
    out.Raw(d.data(), d.size());
    std::string bytes = std::move(out.Data());
    bytes.reserve(bytes.size() + body.size());
    bytes += body;
    return bytes;
}

struct DatHead {
    std::uint32_t version = 0;
    std::uint64_t bodySize = 0;
    Digest digest{};
};

// Refuses a file whose magic or kind is wrong, whose format differs, or whose body size is not
// exactly what follows the header. A truncated file or one with extra bytes therefore fails before
// any body is read. The version is returned for the caller to compare.
bool ReadDatHead(const DatSource& src, const char* kind, DatHead& head, std::string& error) {
    char bytes[kHeaderSize];
    if (src.Size() < kHeaderSize || !src.ReadAt(0, bytes, kHeaderSize)) {
        error = src.Size() < kHeaderSize ? "truncated header" : "cannot be read";
        return false;
    }
    std::string_view h(bytes, kHeaderSize);
    if (h.compare(0, 4, "KVDF") != 0 || h.compare(4, 4, kind) != 0) {
        error = "not a definition file of this kind";
        return false;
    }
    ByteReader r(h.substr(8));
    std::uint32_t format = r.U32();
    head.version = r.U32();
    head.bodySize = r.U64();
    r.Raw(head.digest.data(), head.digest.size());
    if (format != kDatFormatVersion) {
        error = "unsupported format version " + std::to_string(format);
        return false;
    }
    // For a 100-byte file, the body must be 44 bytes: 50 reads as truncated, 40 as trailing data.
    if (head.bodySize != src.Size() - kHeaderSize) {
        error = head.bodySize > src.Size() - kHeaderSize ? "truncated" : "trailing data";
        return false;
    }
    return true;
}

// The first n bytes of the body, checked against the header's checksum.
bool ReadCheckedBody(const DatSource& src, const DatHead& head, std::uint64_t n, std::string& body,
                     std::string& error) {
    // The checksum is over exactly the n bytes read. For kvfile.dat, n must therefore be the head
    // size that BuildDat hashed.
    if (n > kMaxWholeRead) {
        error = "too large";
        return false;
    }
    body.assign(static_cast<std::size_t>(n), '\0');
    if (n && !src.ReadAt(kHeaderSize, body.data(), body.size())) {
        error = "cannot be read";
        return false;
    }
    if (Sha256::Of(body.data(), body.size()) != head.digest) {
        error = "checksum mismatch";
        return false;
    }
    return true;
}

// Gathers every record. The field count is bounded by the remaining bytes before anything is
// allocated, since each field needs at least its 4-byte length. A break leaves fewer records than
// the count, so the final comparison fails.
bool ParseRecords(ByteReader& b, std::vector<Record>& records) {
    std::uint32_t count = b.U32();
    records.clear();
    for (std::uint32_t i = 0; i < count && b.Ok(); ++i) {
        std::uint32_t fields = b.U32();
        if (fields > b.Remaining() / 4) break; // each field needs at least its length
        Record rec;
        for (std::uint32_t f = 0; f < fields && b.Ok(); ++f)
            rec.push_back(b.Str());
        records.push_back(std::move(rec));
    }
    return b.Ok() && records.size() == count;
}

// The records of a body one at a time, without holding them all: false when the body is malformed (the
// record loop's own structure) or f refuses a record (then invalid is set).
template <class F>
bool ForEachRecord(ByteReader& b, bool& invalid, F&& f) {
    std::uint32_t count = b.U32();
    // One Record is reused and resized for every record, so f sees each record only for the length
    // of the call.
    Record rec;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t fields = b.U32();
        if (!b.Ok() || fields > b.Remaining() / 4) return false; // each field needs at least its length
        rec.resize(fields);
        for (auto& field : rec)
            field = b.Str();
        if (!b.Ok()) return false;
        if (!f(rec)) {
            invalid = true;
            return false;
        }
    }
    return b.Ok();
}

class MemorySource final : public DatSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
        // The order of the checks keeps offset + n from being computed, so a huge offset or n
        // cannot wrap around.
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        std::memcpy(buffer, bytes_.data() + offset, n);
        return true;
    }

private:
    std::string bytes_;
};

// Accepts 0 to 0x7FFFFFFF; callers that need a non-zero id check that themselves.
bool ToId(const std::string& s, std::int32_t& id) {
    std::int64_t v;
    if (!ParseInt(s, v) || v < 0 || v > 0x7FFFFFFF) return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

// Six fields, in the order PestFromRecord reads them back.
Record PestRecord(const PestInfo& p) {
    return {std::to_string(p.id), WideToUtf8(p.name), WideToUtf8(p.category), WideToUtf8(p.risk),
            WideToUtf8(p.recommendation), WideToUtf8(p.description)};
}

bool PestFromRecord(const Record& r, PestInfo& p) {
    if (r.size() != 6 || !ToId(r[0], p.id)) return false;
    p.name = Utf8ToWide(r[1]);
    p.category = Utf8ToWide(r[2]);
    p.risk = Utf8ToWide(r[3]);
    p.recommendation = Utf8ToWide(r[4]);
    p.description = Utf8ToWide(r[5]);
    return true;
}

// A cookie domain is written as the matching compares it (ASCII letters lower-cased, no leading dot),
// so that a domain spelt two ways is one pattern to an increment.
Record PatternRecord(const PatternSignature& p) {
    std::string pattern = WideToUtf8(p.pattern), folded;
    // The folded form is used only when the domain folds to something non-empty; otherwise the
    // text is kept as written.
    if (p.kind == SigKind::Cookie && FoldAsciiHost(pattern, folded) && !folded.empty()) pattern = std::move(folded);
    return {WideToUtf8(FoldCase(SigKindWord(p.kind))), std::to_string(p.pestId), std::move(pattern)};
}

bool PatternFromRecord(const Record& r, PatternSignature& p) {
    // The size check sits inside the predicate, so a record that does not have three fields
    // matches no kind.
    auto it = std::find_if(std::begin(kPatternKeys), std::end(kPatternKeys),
                           [&](auto& k) { return r.size() == 3 && r[0] == k.first; });
    if (it == std::end(kPatternKeys) || !ToId(r[1], p.pestId)) return false;
    p.kind = it->second;
    p.pattern = Utf8ToWide(r[2]);
    return true;
}

// A cookie pattern of an ASCII domain goes to the trackers, any other to the patterns; false for a record
// that is no pattern.
bool AddPatternRecord(const Record& r, Definitions& d) {
    std::int32_t id;
    std::string folded;
    if (r.size() == 3 && r[0] == "cookie" && ToId(r[1], id) && FoldAsciiHost(r[2], folded) && !folded.empty()) {
        d.trackers.Add(folded, id);
        return true;
    }
    if (r.size() == 3 && r[0] == "extension" && ToId(r[1], id) && d.extensionIds.Add(r[2], id)) return true;
    PatternSignature p;
    if (!PatternFromRecord(r, p)) return false;
    d.patterns.push_back(std::move(p));
    return true;
}


// These kinds carry "0" as their second field, which LocationFromRecord requires. Stashes are
// written after their blocklist record in their current order.
void AppendLocationRecords(const Definitions& d, std::vector<Record>& out) {
    for (auto& q : d.quickLocations)
        out.push_back({"quick", "0", WideToUtf8(q)});
    for (auto& c : d.cookieStores)
        out.push_back({"cookiestore", "0", WideToUtf8(c)});
    for (auto& b : d.browserStores)
        out.push_back({"browser", "0", b.family == BrowserStore::Firefox ? "firefox" : "chromium",
                       WideToUtf8(b.browser), WideToUtf8(b.folder)});
    const AddonBlocklist& a = d.addonBlocklist;
    if (!a.Empty()) {
        out.push_back({"addonblocklist", std::to_string(a.pestId), std::to_string(a.generated), a.cascade.Bytes()});
        for (auto& s : a.stashes)
            out.push_back({"addonstash", "0", std::to_string(s.time), s.blocked ? "blocked" : "unblocked", s.key});
    }
}

// A quick location, cookie store or browser store record, added to d; false for any other record.
bool LocationFromRecord(const Record& r, Definitions& d) {
    // An addonblocklist record needs a non-zero pest, a non-negative time and a cascade that
    // loads.
    if (r.size() == 3 && r[0] == "quick" && r[1] == "0") {
        d.quickLocations.push_back(Utf8ToWide(r[2]));
    } else if (r.size() == 3 && r[0] == "cookiestore" && r[1] == "0") {
        d.cookieStores.push_back(Utf8ToWide(r[2]));
    } else if (r.size() == 5 && r[0] == "browser" && r[1] == "0" && (r[2] == "chromium" || r[2] == "firefox")) {
        d.browserStores.push_back(
            {r[2] == "firefox" ? BrowserStore::Firefox : BrowserStore::Chromium, Utf8ToWide(r[3]), Utf8ToWide(r[4])});
    } else if (r.size() == 4 && r[0] == "addonblocklist") {
        std::int64_t generated;
        std::string error;
        AddonBlocklist& a = d.addonBlocklist;
        if (!ToId(r[1], a.pestId) || a.pestId == 0 || !ParseInt(r[2], generated) || generated < 0 ||
            !a.cascade.Load(r[3], error))
            return false;
        a.generated = static_cast<std::uint64_t>(generated);
    } else if (r.size() == 5 && r[0] == "addonstash" && r[1] == "0" && (r[3] == "blocked" || r[3] == "unblocked")) {
        std::int64_t time;
        if (!ParseInt(r[2], time) || time < 0) return false;
        d.addonBlocklist.stashes.push_back({static_cast<std::uint64_t>(time), r[3] == "blocked", r[4]});
    } else {
        return false;
    }
    return true;
}

// Each entry is 44 bytes (8 for the size, 32 for the digest, 4 for the pest), which bounds n
// before the resize. The list must be in SignatureLess order, with equal neighbours allowed, and
// pest ids above 0x7FFFFFFF are refused.
bool ReadHashList(ByteReader& b, std::vector<HashSignature>& out) {
    std::uint64_t n = b.U64();
    if (!b.Ok() || n > b.Remaining() / 44) return false;
    out.resize(static_cast<std::size_t>(n));
    for (auto& h : out) {
        h.size = b.U64();
        b.Raw(h.sha256.data(), h.sha256.size());
        std::uint32_t pest = b.U32();
        if (pest > 0x7FFFFFFF) return false;
        h.pestId = static_cast<std::int32_t>(pest);
    }
    return b.Ok() && std::is_sorted(out.begin(), out.end(), SignatureLess);
}

// kvinc.dat over the set d loaded from the five files whose header checksums are baseDigests.
bool ApplyIncrement(const DatSource& src, const Digest (&baseDigests)[5], Definitions& d, std::string& error) {
    DatHead head;
    std::string body;
    if (!ReadDatHead(src, "INCR", head, error) || !ReadCheckedBody(src, head, head.bodySize, body, error))
        return false;
    ByteReader b(body);
    const std::uint32_t baseVersion = b.U32();
    bool sameBase = baseVersion == d.version;
    for (auto& expected : baseDigests) {
        Digest dg{};
        b.Raw(dg.data(), dg.size());
        sameBase = sameBase && dg == expected;
    }
    if (!b.Ok()) {
        error = "malformed body";
        return false;
    }
    if (!sameBase) {
        error = "made for other definition files than these (version " + std::to_string(baseVersion) + ")";
        return false;
    }
    if (head.version <= d.version) {
        error = "not newer than the definition files it adds to";
        return false;
    }
    std::vector<Record> upserted, removedPests, addedPatterns, removedPatterns, locations, texts;
    std::vector<HashSignature> added, removed;
    for (auto* r : {&upserted, &removedPests, &addedPatterns, &removedPatterns, &locations, &texts})
        if (!ParseRecords(b, *r)) {
            error = "malformed body";
            return false;
        }
    if (!ReadHashList(b, added) || !ReadHashList(b, removed) || b.Remaining() != 0) {
        error = "malformed body";
        return false;
    }
    // Pests: removed, then added or replaced; kept sorted by id.
    std::map<std::int32_t, PestInfo> changes;
    std::unordered_set<std::int32_t> gone;
    for (auto& r : removedPests) {
        std::int32_t id;
        if (r.size() != 1 || !ToId(r[0], id)) return error = "invalid record", false;
        gone.insert(id);
    }
    for (auto& r : upserted) {
        PestInfo p;
        if (!PestFromRecord(r, p)) return error = "invalid record", false;
        changes[p.id] = std::move(p);
    }
    // The added and changed pests take the place of the table's; the removed ones are hidden.
    d.pests.clear();
    for (auto& [id, p] : changes)
        d.pests.push_back(std::move(p));
    d.removedPests.assign(gone.begin(), gone.end());
    std::sort(d.removedPests.begin(), d.removedPests.end());
    // Patterns: each removed one takes one equal pattern away.
    std::map<Record, std::size_t> drop;
    for (auto& r : removedPatterns) {
        PatternSignature p;
        if (!PatternFromRecord(r, p)) return error = "invalid record", false;
        ++drop[PatternRecord(p)];
    }
    auto dropped = [&](const Record& r) {
        auto it = drop.find(r);
        if (it == drop.end() || it->second == 0) return false;
        --it->second;
        return true;
    };
    // The trackers and extension ids are rebuilt by filtering, keyed by the same record shape
    // PatternRecords gives them.
    if (!drop.empty()) {
        std::erase_if(d.patterns, [&](const PatternSignature& p) { return dropped(PatternRecord(p)); });
        TrackerDomains kept;
        d.trackers.ForEach([&](std::string_view domain, std::int32_t id) {
            if (!dropped({"cookie", std::to_string(id), std::string(domain)})) kept.Add(domain, id);
        });
        d.trackers = std::move(kept);
        ExtensionIds keptIds;
        d.extensionIds.ForEach([&](const std::string& ext, std::int32_t id) {
            if (!dropped({"extension", std::to_string(id), ext})) keptIds.Add(ext, id);
        });
        d.extensionIds = std::move(keptIds);
    }
    for (auto& r : addedPatterns)
        if (!AddPatternRecord(r, d)) return error = "invalid record", false;
    // Sealed again after the additions, as the loader seals after reading kvloc.dat.
    d.extensionIds.Seal();
    // Locations and texts come whole.
    d.quickLocations.clear();
    d.cookieStores.clear();
    d.browserStores.clear();
    d.addonBlocklist = AddonBlocklist{};
    for (auto& r : locations)
        if (!LocationFromRecord(r, d)) return error = "invalid record", false;
    d.texts.clear();
    for (auto& r : texts) {
        if (r.size() != 2) return error = "invalid record", false;
        d.texts[r[0]] = Utf8ToWide(r[1]);
    }
    // Signatures: the added ones in memory beside the table, their sizes joined to the table's.
    for (auto& h : added)
        if (!std::binary_search(d.sizes.begin(), d.sizes.end(), h.size) &&
            (d.addedSizes.empty() || d.addedSizes.back() != h.size))
            d.addedSizes.push_back(h.size);
    std::vector<std::uint64_t> sizes;
    sizes.reserve(d.sizes.size() + d.addedSizes.size());
    std::merge(d.sizes.begin(), d.sizes.end(), d.addedSizes.begin(), d.addedSizes.end(), std::back_inserter(sizes));
    d.sizes = std::move(sizes);
    // From here on, hashes holds only the added signatures, held beside the table, and
    // removedHashes the table signatures to hide.
    d.hashes = std::move(added);
    d.removedHashes = std::move(removed);
    d.version = head.version;
    return true;
}

} // namespace

std::unique_ptr<DatSource> MemoryDatSource(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

// The final return covers values outside the enumerators.
const wchar_t* SigKindWord(SigKind k) {
    switch (k) {
    case SigKind::File:
        return L"File";
    case SigKind::Folder:
        return L"Folder";
    case SigKind::RegKey:
        return L"RegKey";
    case SigKind::RegValue:
        return L"RegValue";
    case SigKind::Cookie:
        return L"Cookie";
    case SigKind::Process:
        return L"Process";
    case SigKind::Extension:
        return L"Extension";
    case SigKind::Setting:
        return L"Setting";
    }
    return L"File";
}

// Built once, in kFiles order.
const std::vector<std::string>& DefinitionFileNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (auto& f : kFiles)
            n.push_back(f.name);
        return n;
    }();
    return names;
}

// The same names with the increment file last.
const std::vector<std::string>& DefinitionSetFileNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = DefinitionFileNames();
        n.push_back(kIncrementFile);
        return n;
    }();
    return names;
}

// ---- compiled files ----

std::vector<DatFileImage> CompileDefinitions(const Definitions& d) {
    // File and folder patterns go into kvfile.dat's head; all other patterns, trackers and
    // extension ids included, go into kvloc.dat.
    std::vector<Record> filePatterns, loc, lang;
    for (auto& r : d.PatternRecords())
        (r[0] == "file" || r[0] == "folder" ? filePatterns : loc).push_back(std::move(r));
    AppendLocationRecords(d, loc);
    for (auto& [k, v] : d.texts)
        lang.push_back({k, WideToUtf8(v)});

    // kvsrindex.dat: the sizes, 8 bytes each (those of the signatures, whatever d.sizes holds).
    std::vector<std::uint64_t> sizes;
    for (auto& h : d.hashes)
        if (sizes.empty() || sizes.back() != h.size) sizes.push_back(h.size);
    ByteWriter sidx;
    sidx.U64(sizes.size());
    for (auto s : sizes)
        sidx.U64(s);
    const Digest sizesDigest = Sha256::Of(sidx.Data().data(), sidx.Data().size());

    // kvfile.dat: the head (patterns, the table's shape, the directory) and the table. The hashes are
    // sorted as the table is (size, hash, pest); a signature listed twice is written once.
    std::string table;
    table.reserve(d.hashes.size() * SignatureTable::kEntrySize);
    std::vector<std::pair<std::size_t, std::uint32_t>> starts; // block starts: offset, size index
    std::uint32_t sizeIndex = 0;
    const HashSignature* previous = nullptr;
    std::uint64_t entries = 0;
    // d.hashes must be in SignatureLess order, because sizeIndex only moves forward. An entry
    // equal to the previous one in size, digest and pest is skipped, while the same signature
    // under another pest is kept. Every 102nd entry starts a block: 250 entries give blocks at
    // entries 0, 102 and 204, the last holding 46.
    for (auto& h : d.hashes) {
        if (previous && SameSignature(*previous, h) && previous->pestId == h.pestId) continue;
        while (sizes[sizeIndex] != h.size)
            ++sizeIndex;
        if (entries % kEntriesPerBlock == 0) starts.push_back({table.size(), sizeIndex});
        ByteWriter e;
        e.U32(sizeIndex);
        e.Raw(h.sha256.data(), h.sha256.size());
        e.U32(static_cast<std::uint32_t>(h.pestId));
        table += e.Data();
        ++entries;
        previous = &h;
    }
    ByteWriter head;
    head.U64(0); // the head's size, set below
    PutRecords(head, filePatterns);
    head.U64(entries);
    head.U32(kEntriesPerBlock);
    head.U64(sizes.size());
    head.Raw(sizesDigest.data(), sizesDigest.size());
    // One directory entry per block: the first entry's size index, its 32-byte digest, the SHA-256
    // of the block's bytes and a filter over the block's digests. The loader expects each
    // directory entry to take kBlockInfoSize bytes.
    for (std::size_t b = 0; b < starts.size(); ++b) {
        const std::size_t from = starts[b].first;
        const std::size_t to = b + 1 < starts.size() ? starts[b + 1].first : table.size();
        head.U32(starts[b].second);
        head.Raw(table.data() + from + 4, 32);
        Digest digest = Sha256::Of(table.data() + from, to - from);
        head.Raw(digest.data(), digest.size());
        SignatureTable::Filter filter{};
        for (std::size_t e = from; e < to; e += SignatureTable::kEntrySize)
            SignatureTable::AddToFilter(filter, EntryKey(table.data() + e).sha256);
        head.Raw(filter.data(), filter.size());
    }
    std::string body = std::move(head.Data());
    const std::size_t headSize = body.size();
    // The head size replaces the zero written first, low byte first, and the loader reads it back
    // with ByteReader.
    for (int i = 0; i < 8; ++i)
        body[i] = static_cast<char>((std::uint64_t(headSize) >> (8 * i)) & 0xFF);
    body += table;
    // The table's bytes are already appended to body, so its own copy is released.
    table.clear();
    table.shrink_to_fit();

    auto records = [](const std::vector<Record>& r) {
        ByteWriter w;
        PutRecords(w, r);
        return std::move(w.Data());
    };
    std::vector<DatFileImage> out;
    std::vector<PestInfo> pests;
    pests.reserve(d.PestCount());
    d.ForEachPest([&](const PestInfo& p) { pests.push_back(p); });
    std::string infoBody = PestTable::Build(pests), locBody = records(loc), langBody = records(lang);
    out.push_back({kFiles[kInfo].name, BuildDat(kFiles[kInfo].kind, d.version, infoBody, infoBody.size())});
    // The checksum of kvfile.dat covers its head only.
    out.push_back({kFiles[kFile].name, BuildDat(kFiles[kFile].kind, d.version, body, headSize)});
    out.push_back({kFiles[kLoc].name, BuildDat(kFiles[kLoc].kind, d.version, locBody, locBody.size())});
    out.push_back({kFiles[kSidx].name, BuildDat(kFiles[kSidx].kind, d.version, sidx.Data(), sidx.Data().size())});
    out.push_back({kFiles[kLang].name, BuildDat(kFiles[kLang].kind, d.version, langBody, langBody.size())});
    return out;
}

// Patterns first, then trackers, then extension ids, unsorted; MakeIncrement sorts them before
// taking differences.
std::vector<Record> Definitions::PatternRecords() const {
    std::vector<Record> out;
    out.reserve(patterns.size() + trackers.Size());
    for (auto& p : patterns)
        out.push_back(PatternRecord(p));
    trackers.ForEach([&](std::string_view domain, std::int32_t id) {
        out.push_back({"cookie", std::to_string(id), std::string(domain)});
    });
    extensionIds.ForEach([&](const std::string& ext, std::int32_t id) {
        out.push_back({"extension", std::to_string(id), ext});
    });
    return out;
}

bool ParseDatHeader(const std::string& bytes, DatHeaderInfo& info, std::string& error) {
    // Only the size and the magic are checked; the kind, format and version are reported as found.
    if (bytes.size() < kHeaderSize || bytes.compare(0, 4, "KVDF") != 0) {
        error = "not a definition file";
        return false;
    }
    ByteReader r(std::string_view(bytes).substr(4));
    char kind[4];
    r.Raw(kind, 4);
    info.kind.assign(kind, 4);
    info.formatVersion = r.U32();
    info.definitionsVersion = r.U32();
    return true;
}

bool LoadDefinitions(const std::function<bool(const std::string&, std::string&)>& readFile, Definitions& defs,
                     std::string& error) {
    // Bytes already in memory cost nothing more to check whole.
    return LoadDefinitions(
        [&](const std::string& name) -> std::unique_ptr<DatSource> {
            std::string bytes;
            // A false from readFile means the file is absent. For the increment file, that means
            // there is no increment.
            if (!readFile(name, bytes)) return nullptr;
            return MemoryDatSource(std::move(bytes));
        },
        defs, error, Verify::All);
}

bool LoadDefinitions(const std::function<std::unique_ptr<DatSource>(const std::string&)>& open,
                     Definitions& defs, std::string& error, Verify verify) {
    Definitions d;
    std::shared_ptr<const DatSource> sources[5];
    DatHead heads[5];
    // All five headers are read before any body, and every version must equal kvinfo.dat's.
    for (int i = 0; i < 5; ++i) {
        std::string why;
        sources[i] = open(kFiles[i].name);
        if (!sources[i]) {
            error = std::string(kFiles[i].name) + ": missing or unreadable";
            return false;
        }
        if (!ReadDatHead(*sources[i], kFiles[i].kind, heads[i], why)) {
            error = std::string(kFiles[i].name) + ": " + why;
            return false;
        }
        if (i == 0)
            d.version = heads[i].version;
        else if (heads[i].version != d.version) {
            error = std::string(kFiles[i].name) + ": definitions version differs from kvinfo.dat";
            return false;
        }
    }
    // Each file's body is read, checked and turned into the set before the next is read, so that the
    // load holds one body at a time beside what it became.
    std::uint64_t fileHeadSize = 0;
    auto readBody = [&](int i, std::uint64_t n, std::string& body) {
        std::string why;
        if (ReadCheckedBody(*sources[i], heads[i], n, body, why)) return true;
        error = std::string(kFiles[i].name) + ": " + why;
        return false;
    };
    // A record body must be used up exactly; leftover bytes make it malformed.
    auto records = [&](int i, const std::function<bool(const Record&)>& f) {
        std::string body;
        if (!readBody(i, heads[i].bodySize, body)) return false;
        ByteReader b(body);
        bool invalid = false;
        if (ForEachRecord(b, invalid, f) && b.Remaining() == 0) return true;
        error = std::string(kFiles[i].name) + (invalid ? ": invalid record" : ": malformed body");
        return false;
    };
    {
        std::string body, why;
        if (!readBody(kInfo, heads[kInfo].bodySize, body)) return false;
        if (!d.pestTable.Open(std::move(body), why)) {
            error = std::string(kFiles[kInfo].name) + ": " + why;
            return false;
        }
    }
    // A record is tried as a location first and otherwise as a pattern; the extension ids are
    // sealed once all are added.
    if (!records(kLoc, [&](const Record& r) { return LocationFromRecord(r, d) || AddPatternRecord(r, d); }))
        return false;
    d.extensionIds.Seal();
    // A text record has exactly two fields, a key and its text; a repeated key keeps the last.
    if (!records(kLang, [&](const Record& r) {
            if (r.size() != 2) return false;
            d.texts[r[0]] = Utf8ToWide(r[1]);
            return true;
        }))
        return false;
    // kvsrindex.dat: the sizes, strictly ascending.
    {
        std::string body;
        if (!readBody(kSidx, heads[kSidx].bodySize, body)) return false;
        ByteReader b(body);
        std::uint64_t count = b.U64();
        // The count must equal the number of 8-byte values that follow: 3 sizes need exactly 8 +
        // 24 bytes. Each size must be greater than the one before.
        if (!b.Ok() || count != b.Remaining() / 8 || b.Remaining() % 8 != 0) {
            error = "kvsrindex.dat: malformed body";
            return false;
        }
        d.sizes.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t v = b.U64();
            if (!d.sizes.empty() && v <= d.sizes.back()) {
                error = "kvsrindex.dat: sizes out of order";
                return false;
            }
            d.sizes.push_back(v);
        }
    }
    std::string fileHead;
    {
        char sizeBytes[8];
        std::uint64_t n = heads[kFile].bodySize;
        // The head's size is in the first 8 bytes of the body, and it must be at least those 8
        // bytes and no more than the body. Only the head is read whole and checksummed.
        if (n < 8 || !sources[kFile]->ReadAt(kHeaderSize, sizeBytes, 8)) {
            error = "kvfile.dat: malformed body";
            return false;
        }
        fileHeadSize = ByteReader(std::string_view(sizeBytes, 8)).U64();
        if (fileHeadSize < 8 || fileHeadSize > n) {
            error = "kvfile.dat: malformed body";
            return false;
        }
        if (!readBody(kFile, fileHeadSize, fileHead)) return false;
    }
    // kvfile.dat's head: its patterns, the table's shape and directory.
    {
        ByteReader b(fileHead);
        // Skips the head size, already read.
        b.U64();
        bool invalid = false;
        if (!ForEachRecord(b, invalid, [&](const Record& r) {
                PatternSignature p;
                if (!PatternFromRecord(r, p)) return false;
                d.patterns.push_back(std::move(p));
                return true;
            })) {
            error = invalid ? "kvfile.dat: invalid record" : "kvfile.dat: malformed body";
            return false;
        }
        // perBlock must be in 1 to 65536. The table's bytes must be a whole number of entries,
        // equal to the entry count. The directory must fill the rest of the head, one entry per
        // block: 250 entries at 102 a block need (250 + 101) / 102 = 3.
        const std::uint64_t entries = b.U64();
        const std::uint32_t perBlock = b.U32();
        const std::uint64_t sizeCount = b.U64();
        Digest sizesDigest;
        b.Raw(sizesDigest.data(), sizesDigest.size());
        const std::uint64_t tableBytes = heads[kFile].bodySize - fileHeadSize;
        constexpr std::size_t kBlockInfoSize = SignatureTable::kBlockInfoSize;
        if (!b.Ok() || perBlock == 0 || perBlock > (1u << 16) || entries != tableBytes / SignatureTable::kEntrySize ||
            tableBytes % SignatureTable::kEntrySize != 0 ||
            b.Remaining() != (entries + perBlock - 1) / perBlock * kBlockInfoSize) {
            error = "kvfile.dat: malformed body";
            return false;
        }
        // The header checksum of kvsrindex.dat is the SHA-256 of its body, checked above.
        if (sizeCount != d.sizes.size() || sizesDigest != heads[kSidx].digest ||
            (entries == 0) != (sizeCount == 0) || entries < sizeCount) {
            error = "kvsrindex.dat: does not match kvfile.dat";
            return false;
        }
        // The directory stays in the head as read: a table of ten million signatures holds 13 MB of it,
        // which is not copied again.
        const std::size_t directoryAt = b.Position();
        // The table shares the file's source and reads entries from the offset just after the
        // head; the head, directory included, is moved into it.
        d.table = std::make_shared<SignatureTable>(sources[kFile], kHeaderSize + fileHeadSize, entries, perBlock,
                                                   sizeCount, std::move(fileHead), directoryAt);
        if (!d.table->DirectoryInOrder()) {
            error = "kvfile.dat: malformed body";
            return false;
        }
        // The whole table is verified when asked for, or when it is small enough. Its error is
        // passed on without a file-name prefix.
        if (verify == Verify::All || tableBytes <= kVerifyAtLoadBytes) {
            std::string why;
            if (!d.table->VerifyAll(why)) {
                error = why;
                return false;
            }
        }
    }
    // The increment is optional: a null source means there is none. Its base is checked against
    // the five header digests, in kFiles order.
    if (auto increment = open(kIncrementFile)) {
        Digest baseDigests[5];
        for (int i = 0; i < 5; ++i)
            baseDigests[i] = heads[i].digest;
        if (!ApplyIncrement(*increment, baseDigests, d, error)) {
            error = std::string(kIncrementFile) + ": " + error;
            return false;
        }
    }
    // defs is assigned only on success, so on failure the caller's set is left as it was.
    defs = std::move(d);
    return true;
}

// ---- increments ----

std::optional<DatFileImage> MakeIncrement(const std::vector<DatFileImage>& baseFiles, const Definitions& next,
                                          std::uint64_t maxBytes, std::string& error) {
    Definitions base;
    std::uint64_t baseBytes = 0;
    Digest digests[5];
    for (int i = 0; i < 5; ++i) {
        auto it = std::find_if(baseFiles.begin(), baseFiles.end(), [&](auto& f) { return f.name == kFiles[i].name; });
        if (it == baseFiles.end() || it->bytes.size() < kHeaderSize) {
            error = std::string(kFiles[i].name) + ": missing from the base set";
            return std::nullopt;
        }
        // The digest starts at byte 24, after the magic, kind, format, version and body size.
        std::memcpy(digests[i].data(), it->bytes.data() + 24, 32);
        baseBytes += it->bytes.size();
    }
    // The increment file is never offered, so the base is the five files alone, verified whole.
    if (!LoadDefinitions(
            [&](const std::string& name) -> std::unique_ptr<DatSource> {
                for (auto& f : baseFiles)
                    if (f.name == name && name != kIncrementFile) return MemoryDatSource(f.bytes);
                return nullptr;
            },
            base, error, Verify::All))
        return std::nullopt;
    // There is no increment unless next is newer than the base.
    if (next.version <= base.version) return std::nullopt;
    (void)baseBytes;

    // Pests: added or changed ones whole, removed ones by id.
    std::vector<Record> upserted, removedPests;
    {
        std::vector<PestInfo> basePests;
        base.ForEachPest([&](const PestInfo& p) { basePests.push_back(p); });
        auto a = basePests.begin();
        auto b = next.pests.begin();
        auto same = [](const PestInfo& x, const PestInfo& y) {
            return x.name == y.name && x.category == y.category && x.risk == y.risk &&
                   x.recommendation == y.recommendation && x.description == y.description;
        };
        // A merge of two lists ascending by id. Base {1, 3} against next {2, 3 changed} gives 1
        // removed and 2 and 3 upserted.
        while (a != basePests.end() || b != next.pests.end()) {
            if (b == next.pests.end() || (a != basePests.end() && a->id < b->id)) {
                removedPests.push_back({std::to_string(a->id)});
                ++a;
            } else if (a == basePests.end() || b->id < a->id) {
                upserted.push_back(PestRecord(*b++));
            } else {
                if (!same(*a, *b)) upserted.push_back(PestRecord(*b));
                ++a;
                ++b;
            }
        }
    }
    // Patterns: a multiset difference.
    std::vector<Record> addedPatterns, removedPatterns;
    {
        // Sorted set_difference counts duplicates: X twice in the base and once in next removes
        // one X, matching how ApplyIncrement's drop counts.
        auto a = base.PatternRecords(), b = next.PatternRecords();
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(addedPatterns));
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(removedPatterns));
    }
    // Signatures: the table's in order against the next set's (sorted alike; a duplicate counts once).
    std::vector<HashSignature> baseHashes;
    baseHashes.reserve(static_cast<std::size_t>(base.HashCount()));
    // VerifyAll hands over the table's entries in table order, and each size comes from its index
    // into the base's sizes.
    if (base.table && !base.table->VerifyAll(error, [&](const SignatureTable::Key& k, std::int32_t pest) {
            baseHashes.push_back({base.sizes[k.sizeIndex], k.sha256, pest});
        }))
        return std::nullopt;
    std::vector<HashSignature> nextHashes;
    // Only an entry strictly greater than the last one kept is taken. This drops repeats and
    // requires next.hashes to be sorted.
    for (auto& h : next.hashes)
        if (nextHashes.empty() || SignatureLess(nextHashes.back(), h)) nextHashes.push_back({h.size, h.sha256, h.pestId});
    std::vector<HashSignature> addedHashes, removedHashes;
    std::set_difference(nextHashes.begin(), nextHashes.end(), baseHashes.begin(), baseHashes.end(),
                        std::back_inserter(addedHashes), SignatureLess);
    std::set_difference(baseHashes.begin(), baseHashes.end(), nextHashes.begin(), nextHashes.end(),
                        std::back_inserter(removedHashes), SignatureLess);
    std::vector<HashSignature>().swap(baseHashes);
    std::vector<HashSignature>().swap(nextHashes);

    std::vector<Record> locations, texts;
    AppendLocationRecords(next, locations);
    for (auto& [k, v] : next.texts)
        texts.push_back({k, WideToUtf8(v)});

    // The same layout ApplyIncrement reads: base version, base digests, the six record lists, then
    // the added and removed hash lists.
    ByteWriter body;
    body.U32(base.version);
    for (auto& dg : digests)
        body.Raw(dg.data(), dg.size());
    for (auto* r : {&upserted, &removedPests, &addedPatterns, &removedPatterns, &locations, &texts})
        PutRecords(body, *r);
    for (auto* list : {&addedHashes, &removedHashes}) {
        body.U64(list->size());
        for (auto& h : *list) {
            body.U64(h.size);
            body.Raw(h.sha256.data(), h.sha256.size());
            body.U32(static_cast<std::uint32_t>(h.pestId));
        }
        // No increment is returned once the body passes maxBytes.
        if (body.Data().size() > maxBytes) return std::nullopt;
    }
    if (body.Data().size() > maxBytes) return std::nullopt;
    // The header carries next's version, and the checksum covers the whole body.
    return DatFileImage{kIncrementFile, BuildDat("INCR", next.version, body.Data(), body.Data().size())};
}

} // namespace kv
