#include "kvctl/core/session.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/text.h"

namespace kv {
namespace {

constexpr std::uint32_t kMaxMeta = 1u << 20;

std::uint32_t Check(const void* data, std::size_t size) {
    Digest d = Sha256::Of(data, size);
    return std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) | (std::uint32_t(d[2]) << 16) |
           (std::uint32_t(d[3]) << 24);
}

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

std::string EncodeSessionHeader(const SessionHeader& h) {
    ByteWriter w;
    w.Raw("KVQS", 4);
    w.U32(kSessionFormatVersion);
    w.U64(h.committed);
    w.U64(h.created);
    w.U32(0);
    w.U32(Check(w.Data().data(), w.Data().size()));
    return w.Data();
}

bool DecodeSessionHeader(const void* bytes, std::size_t size, SessionHeader& h) {
    if (size < kSessionHeaderSize) return false;
    std::string_view v(static_cast<const char*>(bytes), kSessionHeaderSize);
    if (v.substr(0, 4) != "KVQS") return false;
    ByteReader r(v.substr(4));
    if (r.U32() != kSessionFormatVersion) return false;
    h.committed = r.U64();
    h.created = r.U64();
    r.U32();
    std::uint32_t check = r.U32();
    return check == Check(bytes, kSessionHeaderSize - 4) && h.committed >= kSessionHeaderSize;
}

std::string EncodeItemMeta(std::int32_t pestId, const std::wstring& location, std::uint32_t objectCount) {
    ByteWriter w;
    w.U32(static_cast<std::uint32_t>(pestId));
    w.Str(WideToUtf8(location));
    w.U32(objectCount);
    return w.Data();
}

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

std::string RecordPrefix(std::uint32_t tag, const std::string& meta, std::uint64_t contentSize) {
    ByteWriter w;
    w.U32(tag);
    w.U32(static_cast<std::uint32_t>(meta.size()));
    w.Raw(meta.data(), meta.size());
    w.U64(contentSize);
    w.U32(Check(w.Data().data(), w.Data().size()));
    return w.Data();
}

void CodeContent(std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t i = 0;
    while (i < size) {
        std::uint64_t pos = offset + i;
        std::uint64_t k = Mix(pos / 8);
        std::size_t lane = pos % 8;
        for (; lane < 8 && i < size; ++lane, ++i)
            data[i] ^= static_cast<std::uint8_t>(k >> (8 * lane));
    }
}

bool ParseSession(SessionSource& src, SessionHeader& header, std::vector<QuarantinedEntry>& entries,
                  std::string& error, std::uint64_t committedOverride) {
    entries.clear();
    std::uint8_t hb[kSessionHeaderSize];
    std::uint64_t size = src.Size();
    if (size < kSessionHeaderSize || !src.ReadAt(0, hb, sizeof hb) ||
        !DecodeSessionHeader(hb, sizeof hb, header)) {
        error = "damaged session header";
        return false;
    }
    if (committedOverride != 0) header.committed = committedOverride;
    if (header.committed > size) {
        error = "session file is truncated";
        return false;
    }
    std::uint64_t pos = kSessionHeaderSize, end = header.committed;
    // Reads one record; the content is skipped, only its place is kept.
    auto readRecord = [&](std::uint32_t& tag, std::string& meta, std::uint64_t& contentOffset,
                          std::uint64_t& contentSize, Digest& sha) {
        std::uint8_t head[8];
        if (end - pos < 8 || !src.ReadAt(pos, head, 8)) return false;
        ByteReader hr(std::string_view(reinterpret_cast<char*>(head), 8));
        tag = hr.U32();
        std::uint32_t metaLen = hr.U32();
        if (metaLen > kMaxMeta || end - pos - 8 < std::uint64_t(metaLen) + 4 + 8) return false;
        std::string buf(8 + metaLen + 12, '\0');
        if (!src.ReadAt(pos, buf.data(), buf.size())) return false;
        meta = buf.substr(8, metaLen);
        ByteReader tr(std::string_view(buf).substr(8 + metaLen));
        contentSize = tr.U64();
        if (tr.U32() != Check(buf.data(), buf.size() - 4)) return false;
        contentOffset = pos + 8 + metaLen + 12;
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
        if (!readRecord(tag, meta, off, csize, sha) || tag != kTagItem || csize != 0 || sha != kEmpty) {
            error = "damaged record at offset " + std::to_string(pos);
            return false;
        }
        ByteReader m(meta);
        QuarantinedEntry e;
        e.pestId = static_cast<std::int32_t>(m.U32());
        e.location = Utf8ToWide(m.Str());
        std::uint32_t count = m.U32();
        if (!m.Ok() || m.Remaining() != 0) {
            error = "damaged item record";
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            QuarantinedObject o;
            if (!readRecord(tag, meta, o.contentOffset, o.contentSize, o.contentSha) || tag != kTagObject) {
                error = "damaged object record at offset " + std::to_string(pos);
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
            if (!r.Ok() || r.Remaining() != 0 || type < 1 || type > 4) {
                error = "damaged object record";
                return false;
            }
            o.type = static_cast<ObjectType>(type);
            e.objects.push_back(std::move(o));
        }
        e.recordStart = start;
        e.recordEnd = pos;
        entries.push_back(std::move(e));
    }
    return true;
}

} // namespace kv
