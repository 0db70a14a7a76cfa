// kvinfo.dat's body: the pests by id, searched where they lie.
//
//   U32 pests, U32 texts
//   (texts + 1) x U32   where each text starts in the text bytes, ascending; the last is their length
//   the text bytes      UTF-8, each distinct text once
//   pests x 6 x U32     a row: id, then the numbers of its name, category, risk, recommendation and
//                       description; rows sorted by id, ids unique
#include "kvctl/core/definitions.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace kv {

namespace {

// A row holds six U32s: the id, then the text numbers of name, category, risk, recommendation and
// description. kRowSize is its byte length, 24.
constexpr std::size_t kRowFields = 6;
constexpr std::size_t kRowSize = kRowFields * 4;
// Ids above this would turn negative when cast to int32_t. Open refuses them, so rows sorted as
// unsigned numbers stay sorted as signed ids.
constexpr std::uint32_t kMaxId = 0x7FFFFFFF;

// The two overloads let one comparator in PestCount take a PestInfo or a bare id on either side,
// as std::binary_search calls it both ways.
std::int32_t IdOf(const PestInfo& p) { return p.id; }
std::int32_t IdOf(std::int32_t id) { return id; }

} // namespace

// Rows are written in id order through a sorted index list; stable_sort keeps input order among
// equal ids. Each distinct UTF-8 text gets a number at its first use in row order: names "A", "B"
// and then a category "A" give 0, 1, 0.
std::string PestTable::Build(const std::vector<PestInfo>& pests) {
    std::vector<std::size_t> order(pests.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return pests[a].id < pests[b].id; });
    std::map<std::string, std::uint32_t> numbers;
    std::vector<const std::string*> texts;
    std::vector<std::uint32_t> rows;
    rows.reserve(pests.size() * kRowFields);
    auto number = [&](const std::wstring& text) {
        auto [it, added] = numbers.try_emplace(WideToUtf8(text), static_cast<std::uint32_t>(texts.size()));
        // A std::map node never moves, so the pointer to its key stays valid while texts is
        // written out below.
        if (added) texts.push_back(&it->first);
        return it->second;
    };
    for (auto i : order) {
        const PestInfo& p = pests[i];
        rows.push_back(static_cast<std::uint32_t>(p.id));
        for (auto* field : {&p.name, &p.category, &p.risk, &p.recommendation, &p.description})
            rows.push_back(number(*field));
    }
    ByteWriter w;
    w.U32(static_cast<std::uint32_t>(pests.size()));
    w.U32(static_cast<std::uint32_t>(texts.size()));
    // Each offset is the running total of text sizes. Texts of 3 and 5 bytes give offsets 0, 3, 8,
    // and the last one is the total length that Open checks.
    std::uint32_t at = 0;
    w.U32(0);
    for (auto* t : texts)
        w.U32(at += static_cast<std::uint32_t>(t->size()));
    for (auto* t : texts)
        w.Raw(t->data(), t->size());
    for (auto v : rows)
        w.U32(v);
    return std::move(w.Data());
}

// Reads little-endian. The caller must keep offset + 4 within body_. The top byte is widened
// before the 24-bit shift so that it cannot shift into the sign bit of an int.
std::uint32_t PestTable::U32At(std::size_t offset) const {
    const auto* b = reinterpret_cast<const unsigned char*>(body_.data() + offset);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}

// Sets count_ to 0 first, so a failed Open leaves a table of no rows for Find, Size and
// ForEachPest. The counts are held in 64 bits, so sums and products of U32 values cannot wrap.
bool PestTable::Open(std::string body, std::string& error) {
    body_ = std::move(body);
    count_ = 0;
    const std::uint64_t size = body_.size();
    if (size < 12) return error = Words("DetailMalformedBody"), false;
    const std::uint64_t pests = U32At(0), texts = U32At(4);
    offsets_ = 8;
    // Divides rather than multiplies, so that texts + 1 offsets are checked to fit. With a 12-byte
    // body and 0 texts: (12 - 8) / 4 = 1, which is at least 1.
    if ((size - offsets_) / 4 < texts + 1) return error = Words("DetailMalformedBody"), false;
    textBytes_ = offsets_ + 4 * (texts + 1);
    const std::uint64_t textLength = U32At(offsets_ + 4 * texts);
    // The first offset must be 0 and the text bytes must fit. What follows them must be exactly
    // pests rows, with no byte left over.
    if (U32At(offsets_) != 0 || size - textBytes_ < textLength ||
        (size - textBytes_ - textLength) != pests * kRowSize)
        return error = Words("DetailMalformedBody"), false;
    // Offsets must not decrease. Since the last one equals textLength, every TextAt span then lies
    // within the text bytes.
    for (std::uint64_t i = 0; i < texts; ++i)
        if (U32At(offsets_ + 4 * i) > U32At(offsets_ + 4 * (i + 1))) return error = Words("DetailMalformedBody"), false;
    rows_ = textBytes_ + textLength;
    std::int64_t previous = -1;
    for (std::uint64_t r = 0; r < pests; ++r) {
        const std::size_t row = rows_ + r * kRowSize;
        const std::uint32_t id = U32At(row);
        // Ids must be strictly ascending, which also rules out duplicates. previous starts at -1
        // so that a first id of 0 passes.
        if (id > kMaxId || std::int64_t(id) <= previous) return error = Words("DetailPestsOutOfOrder"), false;
        previous = id;
        // Every text number must be below texts, so TextAt reads offsets n and n + 1 inside the
        // offset table.
        for (std::size_t f = 1; f < kRowFields; ++f)
            if (U32At(row + 4 * f) >= texts) return error = Words("DetailInvalidRecord"), false;
    }
    count_ = static_cast<std::size_t>(pests);
    return true;
}

// Returns a view into body_. It stays valid only until body_ is replaced by another Open.
std::string_view PestTable::TextAt(std::uint32_t n) const {
    const std::uint32_t from = U32At(offsets_ + 4 * n), to = U32At(offsets_ + 4 * (n + 1));
    return std::string_view(body_).substr(textBytes_ + from, to - from);
}

std::int32_t PestTable::IdAt(std::size_t i) const {
    return static_cast<std::int32_t>(U32At(rows_ + i * kRowSize));
}

// i must be below Size(). Each of the five fields is decoded from UTF-8 to a wide string.
PestInfo PestTable::At(std::size_t i) const {
    const std::size_t row = rows_ + i * kRowSize;
    PestInfo p;
    p.id = static_cast<std::int32_t>(U32At(row));
    std::wstring* fields[] = {&p.name, &p.category, &p.risk, &p.recommendation, &p.description};
    for (std::size_t f = 0; f < 5; ++f)
        *fields[f] = Utf8ToWide(TextAt(U32At(row + 4 * (f + 1))));
    return p;
}

// Lower-bound binary search over the sorted ids: lo ends at the first row whose id is at least the
// target. With ids 3, 7, 9 and target 7: mid 1 gives hi = 1, mid 0 gives lo = 1, and IdAt(1) == 7
// is found.
std::optional<PestInfo> PestTable::Find(std::int32_t id) const {
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (IdAt(mid) < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < count_ && IdAt(lo) == id) return At(lo);
    return std::nullopt;
}

// ---- the pests of a set ----

std::optional<PestInfo> Definitions::FindPest(std::int32_t id) const {
    // A changed pest in pests overrides the table's row, and an id in removedPests hides the
    // table's row. Both lists must be sorted by id for lower_bound and binary_search.
    auto it = std::lower_bound(pests.begin(), pests.end(), id,
                               [](const PestInfo& p, std::int32_t v) { return p.id < v; });
    if (it != pests.end() && it->id == id) return *it;
    if (std::binary_search(removedPests.begin(), removedPests.end(), id)) return std::nullopt;
    return pestTable.Find(id);
}

// Merges the sorted table rows with the sorted changed pests and calls f in ascending id order. A
// changed pest with a table row's id replaces that row, and removed ids are skipped only among
// table rows. Table 2, 5 with changed 3, 5 gives 2 (table), 3, 5 (changed).
void Definitions::ForEachPest(const std::function<void(const PestInfo&)>& f) const {
    auto changed = pests.begin();
    for (std::size_t i = 0; i < pestTable.Size(); ++i) {
        const std::int32_t id = pestTable.IdAt(i);
        for (; changed != pests.end() && changed->id < id; ++changed)
            f(*changed);
        if (changed != pests.end() && changed->id == id) {
            f(*changed++);
            continue;
        }
        if (!std::binary_search(removedPests.begin(), removedPests.end(), id)) f(pestTable.At(i));
    }
    for (; changed != pests.end(); ++changed)
        f(*changed);
}

// Every changed pest counts, plus each table row that is neither changed nor removed; this matches
// the number of calls ForEachPest makes.
std::size_t Definitions::PestCount() const {
    std::size_t n = pests.size();
    for (std::size_t i = 0; i < pestTable.Size(); ++i) {
        const std::int32_t id = pestTable.IdAt(i);
        const bool changed = std::binary_search(pests.begin(), pests.end(), id,
                                                [](auto& a, auto& b) { return IdOf(a) < IdOf(b); });
        if (!changed && !std::binary_search(removedPests.begin(), removedPests.end(), id)) ++n;
    }
    return n;
}

} // namespace kv
