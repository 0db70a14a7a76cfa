// What the compiled definition files are made of, for the writer, the reader and the increment alike: the
// header, the lists of records and the records of each kind (pests, patterns, locations, texts), the
// signature table's entries and order, and the names and kinds of the files.
#include "kvctl/core/definitions.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/definitions_detail.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

namespace kv {

namespace detail {

const std::pair<const char*, SigKind> kPatternKeys[8] = {
    {"file", SigKind::File},           {"folder", SigKind::Folder},  {"regkey", SigKind::RegKey},
    {"regvalue", SigKind::RegValue},   {"cookie", SigKind::Cookie},  {"process", SigKind::Process},
    {"extension", SigKind::Extension}, {"setting", SigKind::Setting}};

// An entry is at least 40 bytes: a little-endian 32-bit size index, the 32-byte SHA-256 from
// offset 4, and the pest id at offset 36.
SignatureTable::Key EntryKey(const char* e) {
    SignatureTable::Key k;
    k.sizeIndex = ByteReader(std::string_view(e, 4)).U32();
    std::memcpy(k.sha256.data(), e + 4, 32);
    return k;
}

std::int32_t EntryPest(const char* e) {
    return static_cast<std::int32_t>(ByteReader(std::string_view(e + 36, 4)).U32());
}

// Surrounding ASCII blanks are trimmed, and the whole rest must parse. For example " 42 " gives
// 42, while "42x", "+1" and "" fail. A leading '-' is accepted, and callers reject negatives where
// they must.
bool ParseInt(const std::string& s, std::int64_t& v) {
    auto t = TrimAscii(s);
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size();
}

// Orders by size, then by digest bytes, then by pest id. This is the order the signature table's
// size list below is built from.
bool SignatureLess(const HashSignature& a, const HashSignature& b) {
    if (a.size != b.size) return a.size < b.size;
    if (int c = std::memcmp(a.sha256.data(), b.sha256.data(), 32)) return c < 0;
    return a.pestId < b.pestId;
}

void Normalize(Definitions& d) {
    std::sort(d.pests.begin(), d.pests.end(), [](auto& a, auto& b) { return a.id < b.id; });
    std::sort(d.hashes.begin(), d.hashes.end(), SignatureLess);
    d.sizes.clear();
    // Because hashes are sorted by size first, equal sizes sit next to each other. For example,
    // sizes 10, 10 and 20 give sizes = [10, 20].
    for (auto& h : d.hashes)
        if (d.sizes.empty() || d.sizes.back() != h.size) d.sizes.push_back(h.size);
}

// The pest id is ignored, so the same file named by two pests counts as one signature.
bool SameSignature(const HashSignature& a, const HashSignature& b) {
    return a.size == b.size && a.sha256 == b.sha256;
}

// ---- the files ----

const FileKind kFiles[5] = {{"kvinfo.dat", "INFO"},
                            {"kvfile.dat", "FILE"},
                            {"kvloc.dat", "LOCS"},
                            {"kvsrindex.dat", "SIDX"},
                            {"langv5.dat", "LANG"}};

// The fields follow each other in the order of their offsets; Parse and Bytes go through them in turn.
static_assert(DatHeader::kKindAt == DatHeader::kMagic.size() &&
              DatHeader::kFormatAt == DatHeader::kKindAt + 4 &&
              DatHeader::kVersionAt == DatHeader::kFormatAt + 4 &&
              DatHeader::kBodySizeAt == DatHeader::kVersionAt + 4 &&
              DatHeader::kDigestAt == DatHeader::kBodySizeAt + 8 &&
              DatHeader::kSize == DatHeader::kDigestAt + 32);

// Only the length and the magic are checked here. The reader covers exactly the header's remaining
// bytes, which the length check guarantees, so its reads cannot run short. Format and version are
// read but not judged.
bool DatHeader::Parse(std::string_view bytes) {
    if (bytes.size() < kSize || bytes.substr(0, kMagic.size()) != kMagic) return false;
    kind.assign(bytes.substr(kKindAt, 4));
    ByteReader r(bytes.substr(kFormatAt, kSize - kFormatAt));
    format = r.U32();
    version = r.U32();
    bodySize = r.U64();
    r.Raw(digest.data(), digest.size());
    return true;
}

std::string DatHeader::Bytes() const {
    std::string fourLetters = kind;
    // The kind is padded with blanks or cut to exactly four bytes. For example "INF" becomes "INF
    // ".
    fourLetters.resize(4, ' ');
    ByteWriter out;
    out.Raw(kMagic.data(), kMagic.size());
    out.Raw(fourLetters.data(), 4);
    out.U32(format);
    out.U32(version);
    out.U64(bodySize);
    out.Raw(digest.data(), digest.size());
    return std::move(out.Data());
}

std::string SealDat(const char* kind, std::uint32_t version, const std::string& body,
                    std::size_t checkedSize) {
    DatHeader head;
    head.kind = kind;
    head.format = kDatFormatVersion;
    head.version = version;
    head.bodySize = body.size();
    // The digest covers only the first checkedSize bytes of body, while bodySize records the whole
    // body. checkedSize must not exceed body.size().
    head.digest = Sha256::Of(body.data(), checkedSize);
    std::string bytes = head.Bytes();
    bytes.reserve(bytes.size() + body.size());
    bytes += body;
    return bytes;
}

// ---- records ----

void PutRecords(ByteWriter& body, const std::vector<Record>& records) {
    // Layout: record count, then for each record its field count and length-prefixed fields.
    body.U32(static_cast<std::uint32_t>(records.size()));
    for (const auto& r : records) {
        body.U32(static_cast<std::uint32_t>(r.size()));
        for (const auto& f : r)
            body.Str(f);
    }
}

bool ForEachRecord(ByteReader& b, bool& invalid, const std::function<bool(const Record&)>& f) {
    std::uint32_t count = b.U32();
    Record rec;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t fields = b.U32();
        // Each field needs at least its 4-byte length. A field count that cannot fit is refused
        // before rec is resized. For example, 40 bytes left allows at most 10 fields.
        if (!b.Ok() || fields > b.Remaining() / 4) return false; // each field needs at least its length
        // The record's strings keep their buffers from one record to the next.
        rec.resize(fields);
        for (auto& field : rec)
            b.StrInto(field);
        if (!b.Ok()) return false;
        // invalid tells a record the callback refused apart from damaged bytes. Both stop the walk
        // and return false.
        if (!f(rec)) {
            invalid = true;
            return false;
        }
    }
    return b.Ok();
}

bool ParseRecords(ByteReader& b, std::vector<Record>& records) {
    records.clear();
    bool invalid = false;
    return ForEachRecord(b, invalid, [&](const Record& r) {
        records.push_back(r);
        return true;
    });
}

bool ToId(const std::string& s, std::int32_t& id) {
    std::int64_t v;
    // Ids are 0 through INT32_MAX, so they fit a signed 32-bit field without a sign change.
    if (!ParseInt(s, v) || v < 0 || v > 0x7FFFFFFF) return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

Record PestRecord(const PestInfo& p) {
    return {std::to_string(p.id), WideToUtf8(p.name),           WideToUtf8(p.category),
            WideToUtf8(p.risk),   WideToUtf8(p.recommendation), WideToUtf8(p.description)};
}

bool PestFromRecord(const Record& r, PestInfo& p) {
    // A pest record has exactly six fields: id, name, category, risk, recommendation and
    // description.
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
    // When folding fails (non-ASCII) or leaves nothing, the domain is written as given.
    if (p.kind == SigKind::Cookie && FoldAsciiHost(pattern, folded) && !folded.empty())
        pattern = std::move(folded);
    return {WideToUtf8(FoldCase(SigKindWord(p.kind))), std::to_string(p.pestId), std::move(pattern)};
}

bool PatternFromRecord(const Record& r, PatternSignature& p) {
    auto it = std::find_if(std::begin(kPatternKeys), std::end(kPatternKeys),
                           [&](auto& k) { return r.size() == 3 && r[0] == k.first; });
    if (it == std::end(kPatternKeys) || !ToId(r[1], p.pestId)) return false;
    p.kind = it->second;
    p.pattern = Utf8ToWide(r[2]);
    return true;
}

bool AddPatternRecord(const Record& r, Definitions& d) {
    std::int32_t id;
    // A tracker's ASCII domain goes to the table; an IDN one stays a pattern, matched in its ACE form.
    if (r.size() == 3 && r[0] == "cookie" && ToId(r[1], id) && d.trackers.Add(r[2], id)) return true;
    if (r.size() == 3 && r[0] == "extension" && ToId(r[1], id) && d.extensionIds.Add(r[2], id)) return true;
    PatternSignature p;
    if (!PatternFromRecord(r, p)) return false;
    d.patterns.push_back(std::move(p));
    return true;
}

void AppendLocationRecords(const Definitions& d, std::vector<Record>& out) {
    for (auto& q : d.quickLocations)
        out.push_back({"quick", "0", WideToUtf8(q)});
    for (auto& c : d.cookieStores)
        out.push_back({"cookiestore", "0", WideToUtf8(c)});
    for (auto& b : d.browserStores)
        out.push_back({"browser", "0", b.family == BrowserStore::Firefox ? "firefox" : "chromium",
                       WideToUtf8(b.browser), WideToUtf8(b.folder)});
    const AddonBlocklist& a = d.addonBlocklist;
    // The blocklist record comes before its stashes and is written only when the blocklist is not
    // empty. Its second field carries the pest id, while every other location record carries "0".
    if (!a.Empty()) {
        out.push_back(
            {"addonblocklist", std::to_string(a.pestId), std::to_string(a.generated), a.cascade.Bytes()});
        for (auto& s : a.stashes)
            out.push_back(
                {"addonstash", "0", std::to_string(s.time), s.blocked ? "blocked" : "unblocked", s.key});
    }
    AppendHijackRecords(d, out);
    AppendPolicyRecords(d.policies, out);
}

bool LocationFromRecord(const Record& r, Definitions& d) {
    // Hijack records are offered first. Unless they answer NotTheirs, their verdict is final.
    if (const RecordUse use = HijackFromRecord(r, d); use != RecordUse::NotTheirs) return use == RecordUse::Taken;
    if (r.size() == 3 && r[0] == "quick" && r[1] == "0") {
        d.quickLocations.push_back(Utf8ToWide(r[2]));
    } else if (r.size() == 3 && r[0] == "cookiestore" && r[1] == "0") {
        d.cookieStores.push_back(Utf8ToWide(r[2]));
    } else if (r.size() == 5 && r[0] == "browser" && r[1] == "0" &&
               (r[2] == "chromium" || r[2] == "firefox")) {
        d.browserStores.push_back({r[2] == "firefox" ? BrowserStore::Firefox : BrowserStore::Chromium,
                                   Utf8ToWide(r[3]), Utf8ToWide(r[4])});
    } else if (r.size() == 4 && r[0] == "addonblocklist") {
        std::int64_t generated;
        std::string error;
        AddonBlocklist& a = d.addonBlocklist;
        // The blocklist needs a non-zero pest id, a non-negative generation time and a cascade
        // that loads.
        if (!ToId(r[1], a.pestId) || a.pestId == 0 || !ParseInt(r[2], generated) || generated < 0 ||
            !a.cascade.Load(r[3], error))
            return false;
        a.generated = static_cast<std::uint64_t>(generated);
    } else if (r.size() == 5 && r[0] == "addonstash" && r[1] == "0" &&
               (r[3] == "blocked" || r[3] == "unblocked")) {
        std::int64_t time;
        if (!ParseInt(r[2], time) || time < 0) return false;
        d.addonBlocklist.stashes.push_back({static_cast<std::uint64_t>(time), r[3] == "blocked", r[4]});
    } else {
        // A record of no known shape, including a known word with the wrong field count, is left
        // to PolicyFromRecord, whose answer decides.
        return PolicyFromRecord(r, d.policies);
    }
    return true;
}

void AppendTextRecords(const Definitions& d, std::vector<Record>& out) {
    for (auto& [k, v] : d.texts)
        out.push_back({k, WideToUtf8(v)});
}

bool TextFromRecord(const Record& r, Definitions& d) {
    if (r.size() != 2) return false;
    // A later record with the same key replaces an earlier one.
    d.texts[r[0]] = Utf8ToWide(r[1]);
    return true;
}

} // namespace detail

using namespace detail;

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
    // Any value outside the enum reads as File.
    return L"File";
}

std::vector<Record> Definitions::PatternRecords() const {
    std::vector<Record> out;
    out.reserve(patterns.size() + trackers.Size());
    for (auto& p : patterns)
        out.push_back(PatternRecord(p));
    // Tracker domains come out already folded, after the plain patterns and before the extension
    // ids.
    trackers.ForEach([&](std::string_view domain, std::int32_t id) {
        out.push_back({"cookie", std::to_string(id), std::string(domain)});
    });
    extensionIds.ForEach([&](const std::string& ext, std::int32_t id) {
        out.push_back({"extension", std::to_string(id), ext});
    });
    return out;
}

const std::vector<std::string>& DefinitionFileNames() {
    // The list is built once, on first call; C++ makes that initialisation thread-safe. It follows
    // kFiles' order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (auto& f : kFiles)
            n.push_back(f.name);
        return n;
    }();
    return names;
}

const std::vector<std::string>& DefinitionSetFileNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = DefinitionFileNames();
        // The increment file is added last, after the five definition files.
        n.push_back(kIncrementFile);
        return n;
    }();
    return names;
}

bool ParseDatHeader(const std::string& bytes, DatHeaderInfo& info, std::string& error) {
    DatHeader head;
    // Parse checks only the length and the magic, so a file of another format version still fills
    // info.
    if (!head.Parse(bytes)) {
        error = Words("DetailNotADefinitionFile");
        return false;
    }
    info.kind = head.kind;
    info.formatVersion = head.format;
    info.definitionsVersion = head.version;
    return true;
}

} // namespace kv
