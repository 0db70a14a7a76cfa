// The signature table searched in place, and the queries of a loaded set.
#include "kvctl/core/definitions.h"

#include "kvctl/core/definitions_detail.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kv {

using namespace detail;

// The directory is the part of head_ from directoryAt_ on, one kBlockInfoSize record per block;
// directoryAt_ is clamped to the head's size so the subtraction cannot wrap, and the integer
// division leaves any trailing partial record out of blocks_.
SignatureTable::SignatureTable(std::shared_ptr<const DatSource> source, std::uint64_t offset,
                               std::uint64_t entries, std::uint32_t perBlock, std::uint64_t sizeCount,
                               std::string head, std::size_t directoryAt)
    : source_(std::move(source)), offset_(offset), entries_(entries), perBlock_(perBlock), sizeCount_(sizeCount),
      head_(std::move(head)), directoryAt_(std::min(directoryAt, head_.size())),
      blocks_((head_.size() - directoryAt_) / kBlockInfoSize) {}

SignatureTable::Key SignatureTable::FirstKey(std::size_t b) const {
    return EntryKey(Line(b));
}

// Each block's first key must lie in the size range, and no block may start below the one before
// it; equal first keys are allowed, since one key's entries can run across several blocks.
bool SignatureTable::DirectoryInOrder() const {
    for (std::size_t b = 0; b < blocks_; ++b) {
        const Key k = FirstKey(b);
        if (k.sizeIndex >= sizeCount_ || (b > 0 && k < FirstKey(b - 1))) return false;
    }
    return true;
}

// Returns the first reason recorded, or an empty string while the table is sound; the lock guards
// damage_ against MarkDamaged running on another thread.
std::string SignatureTable::Damage() const {
    std::lock_guard<std::mutex> guard(lock_);
    return damage_ ? *damage_ : std::string();
}

void SignatureTable::MarkDamaged(const std::string& why) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the first reason is kept; later calls leave it as it was.
    if (!damage_) damage_ = std::make_shared<const std::string>(why);
}

namespace {
// Reads two digest bytes, low byte first, and keeps 9 bits, so each bit falls in a 512-bit
// (64-byte) filter; for bytes 0x34 and 0x12, 0x1234 & 511 = 52, which is bit 4 of byte 6.
std::uint32_t FilterBit(const Digest& sha, int i) {
    return (sha[2 * i] | std::uint32_t(sha[2 * i + 1]) << 8) & 511;
}
} // namespace

// Sets three bits taken from digest bytes 0 to 5; InFilter tests the same three, so a digest added
// here always passes, while other digests may pass by chance.
void SignatureTable::AddToFilter(Filter& f, const Digest& sha) {
    for (int i = 0; i < 3; ++i)
        f[FilterBit(sha, i) >> 3] |= static_cast<std::uint8_t>(1u << (FilterBit(sha, i) & 7));
}

bool SignatureTable::InFilter(const std::uint8_t* f, const Digest& sha) {
    for (int i = 0; i < 3; ++i)
        if (!(f[FilterBit(sha, i) >> 3] & (1u << (FilterBit(sha, i) & 7)))) return false;
    return true;
}

std::string SignatureTable::BlockName(std::size_t b) const {
    return Words("DetailSignatureBlock", {std::to_string(b + 1), std::to_string(blocks_)});
}

// The last block may be short: with 1000 entries and 256 per block, block 3 starts at entry 768
// and holds 232 entries. b must be below the block count, or first would pass entries_.
std::size_t SignatureTable::BlockBytes(std::size_t b) const {
    const std::uint64_t first = std::uint64_t(b) * perBlock_;
    return static_cast<std::size_t>(std::min<std::uint64_t>(perBlock_, entries_ - first) * kEntrySize);
}

bool SignatureTable::CheckBlock(std::size_t b, std::string_view bytes, std::string& error) const {
    const Digest digest = Sha256::Of(bytes.data(), bytes.size());
    if (std::memcmp(digest.data(), DigestOf(b), digest.size()) != 0) {
        error = Words("DetailBlockDamaged", {BlockName(b)});
        return false;
    }
    // The digest vouches for the bytes; the order and the size indexes are checked too, so that a file
    // the compiler did not make cannot make a lookup miss silently.
    Key previous{};
    std::int32_t previousPest = 0;
    for (std::size_t i = 0; i < bytes.size(); i += kEntrySize) {
        const char* e = bytes.data() + i;
        Key k = EntryKey(e);
        std::int32_t pest = EntryPest(e);
        // The first entry must equal the directory's first key for the block, so Match's search
        // over first keys agrees with the bytes; later entries rise by key, and entries with equal
        // keys rise by pest id.
        bool ordered = i == 0 ? k == FirstKey(b) : (previous < k || (previous == k && previousPest <= pest));
        // Each entry must also pass its block's filter, so when Match skips a block whose filter
        // lacks a digest, it loses no entry.
        if (!ordered || k.sizeIndex >= sizeCount_ || pest < 0 || !InFilter(FilterOf(b), k.sha256)) {
            error = Words("DetailBlockOutOfOrder", {BlockName(b)});
            return false;
        }
        previous = k;
        previousPest = pest;
    }
    return true;
}

// Finds the first block starting at or after the key with a lower-bound search over first keys,
// then scans from the block before it. Example: first keys A, C, C, E and key C give b = 1; the
// scan reads blocks 0, 1 and 2 and stops at block 3, whose first key E lies past C. Returns false
// when a block cannot be read or fails its check, and ids may already hold entries then.
bool SignatureTable::Match(const Key& key, std::vector<std::int32_t>& ids) const {
    // The first block that starts at or after the key.
    std::size_t b = 0, n = blocks_;
    while (n > 0) {
        const std::size_t half = n / 2;
        if (FirstKey(b + half) < key) {
            b += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    std::string bytes, error;
    // The key lies in the block before the first that starts at or after it, and runs on into the
    // following blocks that start with it.
    for (std::size_t i = b > 0 ? b - 1 : 0; i < blocks_ && FirstKey(i) <= key; ++i) {
        // The filter lets a block be skipped without reading it.
        if (!InFilter(FilterOf(i), key.sha256)) continue;
        bytes.resize(BlockBytes(i));
        // A file that cannot be read (replaced since it was loaded) is no damage: the set is read anew
        // once its files' stamp shows the change.
        if (!source_->ReadAt(offset_ + std::uint64_t(i) * perBlock_ * kEntrySize, bytes.data(), bytes.size()))
            return false;
        // Each block read is checked against its digest before its entries are taken; a failure is
        // kept as the table's damage.
        if (!CheckBlock(i, bytes, error)) {
            MarkDamaged(error);
            return false;
        }
        for (std::size_t e = 0; e < bytes.size(); e += kEntrySize)
            if (EntryKey(bytes.data() + e) == key) ids.push_back(EntryPest(bytes.data() + e));
    }
    return true;
}

// Blocks lie back to back from offset_, each full except possibly the last, so up to 256 are read
// in one call. Each block is checked, then the order and the run of size indexes are checked
// across block borders, which CheckBlock cannot see, and each entry goes to visit if one is given.
bool SignatureTable::VerifyAll(std::string& error,
                               const std::function<void(const Key&, std::int32_t)>& visit) const {
    constexpr std::size_t kBlocksPerRead = 256; // about 1 MiB a read
    std::string bytes;
    std::uint32_t nextSize = 0; // every listed size has a signature: the indexes run 0, 1, 2, ... without a gap
    Key last{};
    for (std::size_t from = 0; from < blocks_; from += kBlocksPerRead) {
        const std::size_t to = std::min(blocks_, from + kBlocksPerRead);
        std::size_t length = 0;
        for (std::size_t b = from; b < to; ++b)
            length += BlockBytes(b);
        bytes.resize(length);
        // An unreadable range is reported in error but is not kept as damage.
        if (!source_->ReadAt(offset_ + std::uint64_t(from) * perBlock_ * kEntrySize, bytes.data(), length)) {
            error = Words("DetailBlockUnreadable", {BlockName(from)});
            return false;
        }
        std::size_t at = 0;
        for (std::size_t b = from; b < to; at += BlockBytes(b), ++b) {
            const std::string_view block(bytes.data() + at, BlockBytes(b));
            if (!CheckBlock(b, block, error)) {
                MarkDamaged(error);
                return false;
            }
            for (std::size_t e = 0; e < block.size(); e += kEntrySize) {
                Key k = EntryKey(block.data() + e);
                // CheckBlock orders entries only inside one block; this also compares each entry
                // with the last entry of the block before, skipping only the table's very first
                // entry.
                if ((b > 0 || e > 0) && k < last) {
                    error = Words("DetailBlockOutOfOrder", {BlockName(b)});
                    return false;
                }
                // A size index may repeat the previous one or be one above it: 0, 0, 1, 2, 2
                // passes, while 0, 2 fails because size 1 would have no signature.
                if (k.sizeIndex != nextSize && k.sizeIndex + 1 != nextSize) {
                    error = Words("DetailSizeWithoutSignature");
                    return false;
                }
                nextSize = k.sizeIndex + 1;
                last = k;
                if (visit) visit(k, EntryPest(block.data() + e));
            }
        }
    }
    // The last index must be sizeCount_ - 1; an empty table passes only when sizeCount_ is zero.
    if (nextSize != sizeCount_) {
        error = Words("DetailSizeWithoutSignature");
        return false;
    }
    return true;
}

// ---- the definitions ----

bool Definitions::SizeListed(std::uint64_t size) const {
    // sizes must be sorted ascending for the binary search.
    return std::binary_search(sizes.begin(), sizes.end(), size);
}

// Joins the table's matches with those in hashes, drops those listed in removedHashes, and returns
// the ids sorted and without duplicates; a size not in sizes gets no table search.
std::vector<std::int32_t> Definitions::MatchHash(std::uint64_t size, const Digest& sha) const {
    std::vector<std::int32_t> ids;
    if (table) {
        auto s = std::lower_bound(sizes.begin(), sizes.end(), size);
        if (s == sizes.end() || *s != size) return ids;
        // The table's size indexes count only its own sizes, not those the increment added.
        auto added = std::lower_bound(addedSizes.begin(), addedSizes.end(), size);
        if (added == addedSizes.end() || *added != size) {
            // sizes holds the table's sizes and the added ones together, so the table's index is
            // the position in sizes less the added sizes below it: with sizes 10, 20, 30, 40 and
            // added 20, size 30 is at position 2, less 1 added, giving table index 1.
            const auto index = static_cast<std::uint32_t>((s - sizes.begin()) - (added - addedSizes.begin()));
            if (!table->Match(SignatureTable::Key{index, sha}, ids)) return {}; // damaged: nothing is taken
        }
    }
    // hashes must be sorted by size; the loop walks the run with this size and keeps the ids whose
    // digest matches.
    auto it = std::lower_bound(hashes.begin(), hashes.end(), size,
                               [](const HashSignature& h, std::uint64_t s) { return h.size < s; });
    for (; it != hashes.end() && it->size == size; ++it)
        if (it->sha256 == sha) ids.push_back(it->pestId);
    if (!removedHashes.empty())
        std::erase_if(ids, [&](std::int32_t id) {
            // removedHashes must be sorted by SignatureLess; an id is dropped only when size,
            // digest and id all match a removed entry.
            HashSignature key{size, sha, id};
            return std::binary_search(removedHashes.begin(), removedHashes.end(), key, SignatureLess);
        });
    // Sorting and unique drop an id that was found both in the table and in hashes.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// fallback is returned when the key has no text.
std::wstring Definitions::Text(const std::string& key, const std::wstring& fallback) const {
    auto it = texts.find(key);
    return it == texts.end() ? fallback : it->second;
}

} // namespace kv
