// The compiler's side of the definition files: a set made into its five files.
#include "kvctl/core/definitions.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/definitions_detail.h"

namespace kv {

using namespace detail;

namespace {

// 102 entries of 40 bytes: a block a little under 4 KiB, the most one lookup reads (two when equal keys
// straddle a boundary).
constexpr std::uint32_t kEntriesPerBlock = 102;

} // namespace

std::vector<DatFileImage> CompileDefinitions(const Definitions& d) {
    std::vector<Record> filePatterns, loc, lang;
    for (auto& r : d.PatternRecords())
        (r[0] == "file" || r[0] == "folder" ? filePatterns : loc).push_back(std::move(r));
    AppendLocationRecords(d, loc);
    AppendTextRecords(d, lang);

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
    for (int i = 0; i < 8; ++i)
        body[i] = static_cast<char>((std::uint64_t(headSize) >> (8 * i)) & 0xFF);
    body += table;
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
    auto seal = [&](int file, const std::string& fileBody, std::size_t checkedSize) {
        out.push_back({kFiles[file].name, SealDat(kFiles[file].kind, d.version, fileBody, checkedSize)});
    };
    std::string infoBody = PestTable::Build(pests), locBody = records(loc), langBody = records(lang);
    seal(kInfo, infoBody, infoBody.size());
    seal(kFile, body, headSize);
    seal(kLoc, locBody, locBody.size());
    seal(kSidx, sidx.Data(), sidx.Data().size());
    seal(kLang, langBody, langBody.size());
    return out;
}

} // namespace kv
