// The quarantine session's file format: its header, each entry's record, the seal over them, and how a
// session's contents are described (session_places.cpp: where an entry may point).
#include "kvctl/core/session.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <unordered_set>

namespace kv {
namespace {

// Upper bound on a record's meta length (1 MiB), checked in ParseSession before the meta buffer is
// allocated and before the record's check can be verified.
constexpr std::uint32_t kMaxMeta = 1u << 20;

// The first four digest bytes as a little-endian number: digest bytes 01 02 03 04 give 0x04030201.
std::uint32_t Check(const void* data, std::size_t size) {
    Digest d = Sha256::Of(data, size);
    return std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) | (std::uint32_t(d[2]) << 16) |
           (std::uint32_t(d[3]) << 24);
}

// Scrambles a 64-bit block number into eight keystream bytes. No key goes in, so the same position
// always gives the same bytes.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

// Magic 4, format 4, committed 8, created 8 and key mark 4 make 28 bytes; the check over them
// brings the total to kSessionHeaderSize, 32.
std::string EncodeSessionHeader(const SessionHeader& h) {
    ByteWriter w;
    w.Raw("KVQS", 4);
    w.U32(h.format);
    w.U64(h.committed);
    w.U64(h.created);
    w.U32(h.keyMark);
    w.U32(Check(w.Data().data(), w.Data().size()));
    return w.Data();
}

bool DecodeSessionHeader(const void* bytes, std::size_t size, SessionHeader& h) {
    if (size < kSessionHeaderSize) return false;
    std::string_view v(static_cast<const char*>(bytes), kSessionHeaderSize);
    if (v.substr(0, 4) != "KVQS") return false;
    ByteReader r(v.substr(4));
    h.format = r.U32();
    // Both format 1 and format 2 headers are accepted; the format decides below whether ITEM metas
    // carry a name.
    if (h.format < kOldestSessionFormat || h.format > kSessionFormatVersion) return false;
    h.committed = r.U64();
    h.created = r.U64();
    h.keyMark = r.U32();
    std::uint32_t check = r.U32();
    // Records start after the header, so a committed length below 32 cannot be right.
    return check == Check(bytes, kSessionHeaderSize - 4) && h.committed >= kSessionHeaderSize;
}

std::string EncodeItemMeta(std::int32_t pestId, const std::wstring& location, std::uint32_t objectCount,
                           const std::wstring& pestName, std::uint32_t format) {
    ByteWriter w;
    // The id is stored as its bit pattern; the cast back in ParseSession restores negative ids.
    w.U32(static_cast<std::uint32_t>(pestId));
    w.Str(WideToUtf8(location));
    w.U32(objectCount);
    // A format-1 session gets no name, so appended entries stay readable in the session's own
    // format.
    if (format >= 2) w.Str(WideToUtf8(pestName));
    return w.Data();
}

// The field order must match the reads in ParseSession.
std::string EncodeObjectMeta(const QuarantinedObject& o) {
    ByteWriter w;
    w.U8(static_cast<std::uint8_t>(o.type));
    w.Str(WideToUtf8(o.path));
    w.Str(WideToUtf8(o.valueName));
    w.U32(o.attributes);
    w.U64(o.created);
    w.U64(o.accessed);
    w.U64(o.written);
    w.U32(o.regType);
    return w.Data();
}

// Example: a 10-byte meta gives 4 + 4 + 10 + 8 + 4 = 30 bytes, the check covering the first 26.
std::string RecordPrefix(std::uint32_t tag, const std::string& meta, std::uint64_t contentSize) {
    ByteWriter w;
    w.U32(tag);
    w.U32(static_cast<std::uint32_t>(meta.size()));
    w.Raw(meta.data(), meta.size());
    w.U64(contentSize);
    w.U32(Check(w.Data().data(), w.Data().size()));
    return w.Data();
}

// The keystream depends only on the absolute content position, so coding in chunks of any size
// gives the same bytes, and coding twice restores the plain content.
void CodeContent(std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t i = 0;
    while (i < size) {
        std::uint64_t pos = offset + i;
        std::uint64_t k = Mix(pos / 8);
        std::size_t lane = pos % 8;
        // Example: offset 5, size 6 takes lanes 5 to 7 of block 0, then lanes 0 to 2 of block 1.
        for (; lane < 8 && i < size; ++lane, ++i)
            data[i] ^= static_cast<std::uint8_t>(k >> (8 * lane));
    }
}

// The first link depends on the key and the creation time, so a chain made under another creation
// time does not verify.
Digest SealStart(std::string_view key, const SessionHeader& h) {
    ByteWriter w;
    w.Raw("KVQS seal", 9);
    w.U64(h.created);
    HmacSha256 mac(key);
    mac.Update(w.Data().data(), w.Data().size());
    return mac.Final();
}

// Reads in 64 KiB chunks. With from equal to to, the seal covers previous alone.
bool SealBytes(SessionSource& src, std::uint64_t from, std::uint64_t to, std::string_view key,
               const Digest& previous, Digest& seal) {
    if (to < from) return false;
    HmacSha256 mac(key);
    mac.Update(previous.data(), previous.size());
    std::string buffer(1 << 16, '\0');
    for (std::uint64_t at = from; at < to;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
        if (!src.ReadAt(at, buffer.data(), n)) return false;
        mac.Update(buffer.data(), n);
        at += n;
    }
    seal = mac.Final();
    return true;
}

// Feeds the same bytes as SealBytes would, so both give the same seal for the same range.
Digest SealOf(std::string_view key, const Digest& previous, std::string_view bytes) {
    HmacSha256 mac(key);
    mac.Update(previous.data(), previous.size());
    mac.Update(bytes.data(), bytes.size());
    return mac.Final();
}

// A seal record holds the seal as meta, has no content, and ends with the SHA-256 of empty
// content, which ParseSession requires of every top-level record: 8 + 32 + 12 + 32 = 84 bytes.
std::string SealRecord(const Digest& seal) {
    const Digest empty = Sha256::Of("", 0);
    return RecordPrefix(kTagSeal, std::string(seal.begin(), seal.end()), 0) +
           std::string(empty.begin(), empty.end());
}

void SealTail(std::string_view key, const SessionHeader& h, Digest& previous, std::uint64_t& from) {
    previous = h.seals.empty() ? SealStart(key, h) : h.seals.back().value;
    from = h.seals.empty() ? kSessionHeaderSize : h.seals.back().end;
}

// 0 is kept for a session whose key was not told, so a mark of 0 becomes 1.
std::uint32_t SealKeyMark(std::string_view key) {
    HmacSha256 mac(key);
    mac.Update("KVQS key mark", 13);
    const Digest d = mac.Final();
    const std::uint32_t mark = std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) |
                               (std::uint32_t(d[2]) << 16) | (std::uint32_t(d[3]) << 24);
    return mark != 0 ? mark : 1;
}

SealVerdict VerifySessionSeals(SessionSource& src, const SessionHeader& h, std::string_view key,
                               std::string& error) {
    if (h.seals.empty()) {
        error = Words("DetailSessionNoSeal");
        return SealVerdict::NoSeal;
    }
    // A committed length reaching past the last seal means records nobody sealed.
    if (h.seals.back().end != h.committed) {
        error = Words("DetailSessionUnsealed");
        return SealVerdict::Unsealed;
    }
    Digest previous = SealStart(key, h);
    std::uint64_t from = kSessionHeaderSize;
    // Each seal covers the bytes from the previous seal's end, or from the header, up to its own
    // record. Example: items at 32..500, a seal at 500..584, items at 584..900 and a seal at
    // 900..984: the first seal covers 32..500, the second 584..900 after the first's value.
    for (const SessionSeal& seal : h.seals) {
        Digest expected;
        if (!SealBytes(src, from, seal.start, key, previous, expected)) {
            error = Words("DetailSessionUnreadable");
            return SealVerdict::Unreadable;
        }
        if (expected != seal.value) {
            error = Words("DetailSessionSealMismatch");
            return SealVerdict::Mismatch;
        }
        previous = seal.value;
        from = seal.end;
    }
    return SealVerdict::Sealed;
}

// Names are de-duplicated after ShownText, so two names that ShownText renders alike appear once.
SessionContents SummariseSession(const std::vector<QuarantinedEntry>& entries,
                                 const std::function<std::wstring(std::int32_t)>& named) {
    SessionContents c;
    c.objects = static_cast<std::uint32_t>(entries.size());
    std::unordered_set<std::wstring> seen;
    for (const auto& e : entries) {
        std::wstring name = e.pestName;
        if (name.empty() && named) name = named(e.pestId);
        if (name.empty()) name = e.location;
        name = ShownText(name);
        if (seen.insert(name).second) c.names.push_back(std::move(name));
    }
    return c;
}

std::wstring DescribeSession(const SessionContents& c) {
    constexpr std::size_t kNamesShown = 3;
    // Example: one object and the names A, B, C, D give "1 object: A, B, C, …".
    std::wstring text = std::to_wstring(c.objects) + (c.objects == 1 ? L" object" : L" objects") + L": ";
    for (std::size_t i = 0; i < c.names.size() && i < kNamesShown; ++i)
        text += (i ? L", " : L"") + c.names[i];
    if (c.names.size() > kNamesShown) text += L", \u2026";
    return text;
}

bool ParseSession(SessionSource& src, SessionHeader& header, std::vector<QuarantinedEntry>& entries,
                  std::string& error, std::uint64_t committedOverride, std::uint64_t from) {
    // The outputs are cleared first so results never accumulate across calls.
    entries.clear();
    header.seals.clear();
    std::uint8_t hb[kSessionHeaderSize];
    std::uint64_t size = src.Size();
    if (size < kSessionHeaderSize || !src.ReadAt(0, hb, sizeof hb) ||
        !DecodeSessionHeader(hb, sizeof hb, header)) {
        error = Words("DetailSessionHeaderDamaged");
        return false;
    }
    // Only the in-memory header changes; the file's committed length is untouched.
    if (committedOverride != 0) header.committed = committedOverride;
    if (header.committed > size) {
        error = Words("DetailSessionTruncated");
        return false;
    }
    // A start past committed, or inside the header, cannot begin a record.
    if (from != 0 && (from < kSessionHeaderSize || from > header.committed)) {
        error = Words("DetailNoRecordAt", {std::to_string(from)});
        return false;
    }
    // Each bounds check below subtracts from end instead of adding to pos, so a huge length in the
    // file cannot overflow.
    std::uint64_t pos = from != 0 ? from : kSessionHeaderSize, end = header.committed;
    // Reads one record; the content is skipped, only its place is kept.
    auto readRecord = [&](std::uint32_t& tag, std::string& meta, std::uint64_t& contentOffset,
                          std::uint64_t& contentSize, Digest& sha) {
        std::uint8_t head[8];
        if (end - pos < 8 || !src.ReadAt(pos, head, 8)) return false;
        ByteReader hr(std::string_view(reinterpret_cast<char*>(head), 8));
        tag = hr.U32();
        std::uint32_t metaLen = hr.U32();
        // The 12 bytes are the content length and the check that follow the meta.
        if (metaLen > kMaxMeta || end - pos - 8 < std::uint64_t(metaLen) + 4 + 8) return false;
        std::string buf(8 + metaLen + 12, '\0');
        if (!src.ReadAt(pos, buf.data(), buf.size())) return false;
        meta = buf.substr(8, metaLen);
        ByteReader tr(std::string_view(buf).substr(8 + metaLen));
        contentSize = tr.U64();
        if (tr.U32() != Check(buf.data(), buf.size() - 4)) return false;
        contentOffset = pos + 8 + metaLen + 12;
        // The content and its 32-byte hash must both end by the committed length; pos moves only
        // once the record is whole.
        if (contentSize > end - contentOffset || end - contentOffset - contentSize < 32) return false;
        if (!src.ReadAt(contentOffset + contentSize, sha.data(), 32)) return false;
        pos = contentOffset + contentSize + 32;
        return true;
    };
    while (pos < end) {
        std::uint32_t tag;
        std::string meta;
        std::uint64_t off, csize;
        Digest sha;
        const std::uint64_t start = pos;
        static const Digest kEmpty = Sha256::Of("", 0);
        // At top level only ITEM and SEAL records may appear, and neither carries content; an OBJT
        // here is damage.
        if (!readRecord(tag, meta, off, csize, sha) || (tag != kTagItem && tag != kTagSeal) || csize != 0 ||
            sha != kEmpty) {
            error = Words("DetailRecordDamagedAt", {std::to_string(pos)});
            return false;
        }
        if (tag == kTagSeal) {
            SessionSeal seal;
            // A seal's meta must be exactly one digest.
            if (meta.size() != seal.value.size()) {
                error = Words("DetailSealRecordDamagedAt", {std::to_string(start)});
                return false;
            }
            seal.start = start;
            seal.end = pos;
            std::copy(meta.begin(), meta.end(), seal.value.begin());
            header.seals.push_back(seal);
            continue;
        }
        ByteReader m(meta);
        QuarantinedEntry e;
        e.pestId = static_cast<std::int32_t>(m.U32());
        e.location = Utf8ToWide(m.Str());
        // The object count is trusted only as far as each OBJT record it names parses.
        std::uint32_t count = m.U32();
        if (header.format >= 2) e.pestName = Utf8ToWide(m.Str());
        if (!m.Ok() || m.Remaining() != 0) {
            error = Words("DetailItemRecordDamaged");
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            QuarantinedObject o;
            if (!readRecord(tag, meta, o.contentOffset, o.contentSize, o.contentSha) || tag != kTagObject) {
                error = Words("DetailObjectRecordDamagedAt", {std::to_string(pos)});
                return false;
            }
            ByteReader r(meta);
            std::uint8_t type = r.U8();
            o.path = Utf8ToWide(r.Str());
            o.valueName = Utf8ToWide(r.Str());
            o.attributes = r.U32();
            o.created = r.U64();
            o.accessed = r.U64();
            o.written = r.U64();
            o.regType = r.U32();
            // The object type must lie in 1..kLastObjectType; meta must be used to its last byte.
            if (!r.Ok() || r.Remaining() != 0 || type < 1 || type > kLastObjectType) {
                error = Words("DetailObjectRecordDamaged");
                return false;
            }
            o.type = static_cast<ObjectType>(type);
            e.objects.push_back(std::move(o));
        }
        // The range spans the ITEM record and all its OBJT records.
        e.recordStart = start;
        e.recordEnd = pos;
        // One entry whose objects lie outside its location fails the whole session.
        if (!CheckEntryPlaces(e, error)) return false;
        entries.push_back(std::move(e));
    }
    return true;
}

} // namespace kv
