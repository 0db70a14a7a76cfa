// The engine's side of the definition files: the five files read into a set, one function a file, each
// body checked and turned into the set before the next is read; then the increment, where there is one.
#include "kvctl/core/definitions.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/definitions_detail.h"
#include "kvctl/core/words.h"

#include <cstring>

namespace kv {

using namespace detail;

namespace {

constexpr std::uint64_t kMaxWholeRead = 256u << 20; // record files and kvfile.dat's head are read whole

class MemorySource final : public DatSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        std::memcpy(buffer, bytes_.data() + offset, n);
        return true;
    }

private:
    std::string bytes_;
};

// One of the five files, open, its header read and checked. Its errors are named after it.
struct SetFile {
    const char* name = nullptr;
    std::shared_ptr<const DatSource> source;
    DatHeader head;

    bool Fail(const std::string& why, std::string& error) const {
        error = std::string(name) + ": " + why;
        return false;
    }
    // The first n bytes of the body, checked.
    bool Body(std::uint64_t n, std::string& body, std::string& error) const {
        std::string why;
        return ReadCheckedBody(*source, head, n, body, why) || Fail(why, error);
    }
    // A body that is one list of records, each handed to f.
    bool Records(const std::function<bool(const Record&)>& f, std::string& error) const {
        std::string body;
        if (!Body(head.bodySize, body, error)) return false;
        ByteReader b(body);
        bool invalid = false;
        if (ForEachRecord(b, invalid, f) && b.Remaining() == 0) return true;
        return Fail(invalid ? Words("DetailInvalidRecord") : Words("DetailMalformedBody"), error);
    }
};

// kvinfo.dat: the pest table.
bool ReadPests(const SetFile& f, Definitions& d, std::string& error) {
    std::string body, why;
    if (!f.Body(f.head.bodySize, body, error)) return false;
    return d.pestTable.Open(std::move(body), why) || f.Fail(why, error);
}

// kvloc.dat: the patterns that are not file or folder paths, and the locations.
bool ReadLocations(const SetFile& f, Definitions& d, std::string& error) {
    // Most records are trackers' domains, which only the patterns take.
    if (!f.Records(
            [&](const Record& r) {
                if (!r.empty() && r[0] == "cookie") return AddPatternRecord(r, d);
                return LocationFromRecord(r, d) || AddPatternRecord(r, d);
            },
            error))
        return false;
    d.extensionIds.Seal();
    SealHijacks(d);
    return true;
}

// langv5.dat: the engine's texts.
bool ReadTexts(const SetFile& f, Definitions& d, std::string& error) {
    return f.Records([&](const Record& r) { return TextFromRecord(r, d); }, error);
}

// kvsrindex.dat: the sizes, strictly ascending.
bool ReadSizes(const SetFile& f, Definitions& d, std::string& error) {
    std::string body;
    if (!f.Body(f.head.bodySize, body, error)) return false;
    ByteReader b(body);
    std::uint64_t count = b.U64();
    if (!b.Ok() || count != b.Remaining() / 8 || b.Remaining() % 8 != 0)
        return f.Fail(Words("DetailMalformedBody"), error);
    d.sizes.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t v = b.U64();
        if (!d.sizes.empty() && v <= d.sizes.back()) return f.Fail(Words("DetailSizesOutOfOrder"), error);
        d.sizes.push_back(v);
    }
    return true;
}

// kvfile.dat: its head (the file and folder patterns, the table's shape and directory) read whole and
// checked, and the signature table over the rest, left in the file; sizes is kvsrindex.dat, read before.
bool ReadSignatureFile(const SetFile& f, const SetFile& sizes, Definitions& d, Verify verify,
                       std::string& error) {
    std::string fileHead;
    std::uint64_t fileHeadSize = 0;
    {
        char sizeBytes[8];
        std::uint64_t n = f.head.bodySize;
        if (n < 8 || !f.source->ReadAt(DatHeader::kSize, sizeBytes, 8))
            return f.Fail(Words("DetailMalformedBody"), error);
        fileHeadSize = ByteReader(std::string_view(sizeBytes, 8)).U64();
        if (fileHeadSize < 8 || fileHeadSize > n) return f.Fail(Words("DetailMalformedBody"), error);
        if (!f.Body(fileHeadSize, fileHead, error)) return false;
    }
    ByteReader b(fileHead);
    b.U64();
    bool invalid = false;
    if (!ForEachRecord(b, invalid, [&](const Record& r) {
            PatternSignature p;
            if (!PatternFromRecord(r, p)) return false;
            d.patterns.push_back(std::move(p));
            return true;
        }))
        return f.Fail(invalid ? Words("DetailInvalidRecord") : Words("DetailMalformedBody"), error);
    const std::uint64_t entries = b.U64();
    const std::uint32_t perBlock = b.U32();
    const std::uint64_t sizeCount = b.U64();
    Digest sizesDigest;
    b.Raw(sizesDigest.data(), sizesDigest.size());
    const std::uint64_t tableBytes = f.head.bodySize - fileHeadSize;
    constexpr std::size_t kBlockInfoSize = SignatureTable::kBlockInfoSize;
    if (!b.Ok() || perBlock == 0 || perBlock > (1u << 16) ||
        entries != tableBytes / SignatureTable::kEntrySize || tableBytes % SignatureTable::kEntrySize != 0 ||
        b.Remaining() != (entries + perBlock - 1) / perBlock * kBlockInfoSize)
        return f.Fail(Words("DetailMalformedBody"), error);
    // The header checksum of kvsrindex.dat is the SHA-256 of its body, checked when it was read.
    if (sizeCount != d.sizes.size() || sizesDigest != sizes.head.digest ||
        (entries == 0) != (sizeCount == 0) || entries < sizeCount)
        return sizes.Fail(Words("DetailDoesNotMatch", {f.name}), error);
    // The directory stays in the head as read: a table of ten million signatures holds 13 MB of it,
    // which is not copied again.
    const std::size_t directoryAt = b.Position();
    d.table = std::make_shared<SignatureTable>(f.source, DatHeader::kSize + fileHeadSize, entries, perBlock,
                                               sizeCount, std::move(fileHead), directoryAt);
    if (!d.table->DirectoryInOrder()) return f.Fail(Words("DetailMalformedBody"), error);
    if (verify == Verify::All || tableBytes <= kVerifyAtLoadBytes) {
        std::string why;
        if (!d.table->VerifyAll(why)) {
            error = why;
            return false;
        }
    }
    return true;
}

} // namespace

namespace detail {

bool ReadDatHead(const DatSource& src, const char* kind, DatHeader& head, std::string& error) {
    char bytes[DatHeader::kSize];
    if (src.Size() < DatHeader::kSize || !src.ReadAt(0, bytes, DatHeader::kSize)) {
        error = Words(src.Size() < DatHeader::kSize ? "DetailTruncatedHeader" : "DetailCannotBeRead");
        return false;
    }
    if (!head.Parse(std::string_view(bytes, DatHeader::kSize)) || head.kind != kind) {
        error = Words("DetailNotOfThisKind");
        return false;
    }
    if (head.format != kDatFormatVersion) {
        error = Words("DetailUnsupportedFormat", {std::to_string(head.format)});
        return false;
    }
    if (head.bodySize != src.Size() - DatHeader::kSize) {
        error =
            Words(head.bodySize > src.Size() - DatHeader::kSize ? "DetailTruncated" : "DetailTrailingData");
        return false;
    }
    return true;
}

bool ReadCheckedBody(const DatSource& src, const DatHeader& head, std::uint64_t n, std::string& body,
                     std::string& error) {
    if (n > kMaxWholeRead) {
        error = Words("DetailTooLarge");
        return false;
    }
    body.assign(static_cast<std::size_t>(n), '\0');
    if (n && !src.ReadAt(DatHeader::kSize, body.data(), body.size())) {
        error = Words("DetailCannotBeRead");
        return false;
    }
    if (Sha256::Of(body.data(), body.size()) != head.digest) {
        error = Words("DetailChecksumMismatch");
        return false;
    }
    return true;
}

} // namespace detail

std::unique_ptr<DatSource> MemoryDatSource(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

bool LoadDefinitions(const std::function<bool(const std::string&, std::string&)>& readFile, Definitions& defs,
                     std::string& error) {
    // Bytes already in memory cost nothing more to check whole.
    return LoadDefinitions(
        [&](const std::string& name) -> std::unique_ptr<DatSource> {
            std::string bytes;
            if (!readFile(name, bytes)) return nullptr;
            return MemoryDatSource(std::move(bytes));
        },
        defs, error, Verify::All);
}

bool LoadDefinitions(const std::function<std::unique_ptr<DatSource>(const std::string&)>& open,
                     Definitions& defs, std::string& error, Verify verify) {
    Definitions d;
    SetFile files[5];
    for (int i = 0; i < 5; ++i) {
        SetFile& f = files[i];
        std::string why;
        f.name = kFiles[i].name;
        f.source = open(f.name);
        if (!f.source) return f.Fail(Words("DetailMissingOrUnreadable"), error);
        if (!ReadDatHead(*f.source, kFiles[i].kind, f.head, why)) return f.Fail(why, error);
        if (i == 0)
            d.version = f.head.version;
        else if (f.head.version != d.version)
            return f.Fail(Words("DetailVersionDiffers"), error);
    }
    // Each file's body is read, checked and turned into the set before the next is read, so that the
    // load holds one body at a time beside what it became.
    if (!ReadPests(files[kInfo], d, error) || !ReadLocations(files[kLoc], d, error) ||
        !ReadTexts(files[kLang], d, error) || !ReadSizes(files[kSidx], d, error) ||
        !ReadSignatureFile(files[kFile], files[kSidx], d, verify, error))
        return false;
    if (auto increment = open(kIncrementFile)) {
        Digest baseDigests[5];
        for (int i = 0; i < 5; ++i)
            baseDigests[i] = files[i].head.digest;
        if (!ApplyIncrement(*increment, baseDigests, d, error)) {
            error = std::string(kIncrementFile) + ": " + error;
            return false;
        }
    }
    defs = std::move(d);
    return true;
}

} // namespace kv
