// kvinc.dat, what changed since a set's five files were made: made by the compiler from the base set and
// the next one, and read by the engine over the five files it adds to.
//
// Its body: the base's definitions version and the header checksums of its five files (in the order of
// DefinitionFileNames()); six lists of records: pests added or changed (whole), pests removed (by id),
// patterns added, patterns removed, the locations and the texts (both whole); then two lists of signatures
// (U64 count; each U64 size, SHA-256, U32 pest), added and removed, in the table's order.
#include "kvctl/core/definitions.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/definitions_detail.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_set>

namespace kv {

using namespace detail;

namespace {

constexpr std::size_t kHashSize = 8 + 32 + 4; // a signature of the lists: size, SHA-256, pest

void PutHashList(ByteWriter& b, const std::vector<HashSignature>& list) {
    b.U64(list.size());
    for (auto& h : list) {
        b.U64(h.size);
        b.Raw(h.sha256.data(), h.sha256.size());
        b.U32(static_cast<std::uint32_t>(h.pestId));
    }
}

bool ReadHashList(ByteReader& b, std::vector<HashSignature>& out) {
    std::uint64_t n = b.U64();
    if (!b.Ok() || n > b.Remaining() / kHashSize) return false;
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

} // namespace

namespace detail {

bool ApplyIncrement(const DatSource& src, const Digest (&baseDigests)[5], Definitions& d,
                    std::string& error) {
    DatHeader head;
    std::string body;
    if (!ReadDatHead(src, kIncrementKind, head, error) ||
        !ReadCheckedBody(src, head, head.bodySize, body, error))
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
        error = Words("DetailMalformedBody");
        return false;
    }
    if (!sameBase) {
        error = Words("DetailOtherBase", {std::to_string(baseVersion)});
        return false;
    }
    if (head.version <= d.version) {
        error = Words("DetailNotNewerThanBase");
        return false;
    }
    std::vector<Record> upserted, removedPests, addedPatterns, removedPatterns, locations, texts;
    std::vector<HashSignature> added, removed;
    for (auto* r : {&upserted, &removedPests, &addedPatterns, &removedPatterns, &locations, &texts})
        if (!ParseRecords(b, *r)) {
            error = Words("DetailMalformedBody");
            return false;
        }
    if (!ReadHashList(b, added) || !ReadHashList(b, removed) || b.Remaining() != 0) {
        error = Words("DetailMalformedBody");
        return false;
    }
    // Pests: removed, then added or replaced; kept sorted by id.
    std::map<std::int32_t, PestInfo> changes;
    std::unordered_set<std::int32_t> gone;
    for (auto& r : removedPests) {
        std::int32_t id;
        if (r.size() != 1 || !ToId(r[0], id)) return error = Words("DetailInvalidRecord"), false;
        gone.insert(id);
    }
    for (auto& r : upserted) {
        PestInfo p;
        if (!PestFromRecord(r, p)) return error = Words("DetailInvalidRecord"), false;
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
        if (!PatternFromRecord(r, p)) return error = Words("DetailInvalidRecord"), false;
        ++drop[PatternRecord(p)];
    }
    auto dropped = [&](const Record& r) {
        auto it = drop.find(r);
        if (it == drop.end() || it->second == 0) return false;
        --it->second;
        return true;
    };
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
        if (!AddPatternRecord(r, d)) return error = Words("DetailInvalidRecord"), false;
    d.extensionIds.Seal();
    // Locations and texts come whole.
    d.quickLocations.clear();
    d.cookieStores.clear();
    d.browserStores.clear();
    d.addonBlocklist = AddonBlocklist{};
    ClearHijacks(d);
    d.policies = PolicyDefinitions{};
    for (auto& r : locations)
        if (!LocationFromRecord(r, d)) return error = Words("DetailInvalidRecord"), false;
    SealHijacks(d);
    d.texts.clear();
    for (auto& r : texts)
        if (!TextFromRecord(r, d)) return error = Words("DetailInvalidRecord"), false;
    // Signatures: the added ones in memory beside the table, their sizes joined to the table's.
    for (auto& h : added)
        if (!std::binary_search(d.sizes.begin(), d.sizes.end(), h.size) &&
            (d.addedSizes.empty() || d.addedSizes.back() != h.size))
            d.addedSizes.push_back(h.size);
    std::vector<std::uint64_t> sizes;
    sizes.reserve(d.sizes.size() + d.addedSizes.size());
    std::merge(d.sizes.begin(), d.sizes.end(), d.addedSizes.begin(), d.addedSizes.end(),
               std::back_inserter(sizes));
    d.sizes = std::move(sizes);
    d.hashes = std::move(added);
    d.removedHashes = std::move(removed);
    d.version = head.version;
    return true;
}

} // namespace detail

std::optional<DatFileImage> MakeIncrement(const std::vector<DatFileImage>& baseFiles, const Definitions& next,
                                          std::uint64_t maxBytes, std::string& error) {
    Definitions base;
    DatHeader heads[5];
    for (int i = 0; i < 5; ++i) {
        auto it = std::find_if(baseFiles.begin(), baseFiles.end(),
                               [&](auto& f) { return f.name == kFiles[i].name; });
        if (it == baseFiles.end() || it->bytes.size() < DatHeader::kSize) {
            error = std::string(kFiles[i].name) + ": missing from the base set";
            return std::nullopt;
        }
        heads[i].Parse(it->bytes); // the load below refuses a file whose header is not one
    }
    if (!LoadDefinitions(
            [&](const std::string& name) -> std::unique_ptr<DatSource> {
                for (auto& f : baseFiles)
                    if (f.name == name && name != kIncrementFile) return MemoryDatSource(f.bytes);
                return nullptr;
            },
            base, error, Verify::All))
        return std::nullopt;
    if (next.version <= base.version) return std::nullopt;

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
        auto a = base.PatternRecords(), b = next.PatternRecords();
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(addedPatterns));
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(removedPatterns));
    }
    // Signatures: the table's in order against the next set's (sorted alike; a duplicate counts once).
    std::vector<HashSignature> baseHashes;
    baseHashes.reserve(static_cast<std::size_t>(base.HashCount()));
    if (base.table && !base.table->VerifyAll(error, [&](const SignatureTable::Key& k, std::int32_t pest) {
            baseHashes.push_back({base.sizes[k.sizeIndex], k.sha256, pest});
        }))
        return std::nullopt;
    std::vector<HashSignature> nextHashes;
    for (auto& h : next.hashes)
        if (nextHashes.empty() || SignatureLess(nextHashes.back(), h))
            nextHashes.push_back({h.size, h.sha256, h.pestId});
    std::vector<HashSignature> addedHashes, removedHashes;
    std::set_difference(nextHashes.begin(), nextHashes.end(), baseHashes.begin(), baseHashes.end(),
                        std::back_inserter(addedHashes), SignatureLess);
    std::set_difference(baseHashes.begin(), baseHashes.end(), nextHashes.begin(), nextHashes.end(),
                        std::back_inserter(removedHashes), SignatureLess);
    std::vector<HashSignature>().swap(baseHashes);
    std::vector<HashSignature>().swap(nextHashes);

    std::vector<Record> locations, texts;
    AppendLocationRecords(next, locations);
    AppendTextRecords(next, texts);

    ByteWriter body;
    body.U32(base.version);
    for (auto& head : heads)
        body.Raw(head.digest.data(), head.digest.size());
    for (auto* r : {&upserted, &removedPests, &addedPatterns, &removedPatterns, &locations, &texts})
        PutRecords(body, *r);
    for (auto* list : {&addedHashes, &removedHashes}) {
        PutHashList(body, *list);
        if (body.Data().size() > maxBytes) return std::nullopt;
    }
    if (body.Data().size() > maxBytes) return std::nullopt;
    return DatFileImage{kIncrementFile,
                        SealDat(kIncrementKind, next.version, body.Data(), body.Data().size())};
}

} // namespace kv
