// Quarantine session files. The fuzzer's bytes are the fields of the items and objects; the harness
// writes them as records with valid check fields and content hashes under a valid header, so parsing goes
// past the checksum gates into the record loops. Flag bits make it damage what it built: a wrong object
// count, a short committed length, a committed override, an uncommitted or committed raw tail, a flipped
// byte in the records or the header, an item's meta as raw bytes. A second byte chooses the format (an
// older engine's, without names), the key mark, and items written in the other format than the header's.
#include "fuzz_support.h"

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <cstring>

namespace {

class Mem : public kv::SessionSource {
public:
    explicit Mem(const std::string& s) : s_(s) {}
    std::uint64_t Size() override { return s_.size(); }
    bool ReadAt(std::uint64_t off, void* buf, std::size_t n) override {
        if (off > s_.size() || s_.size() - off < n) return false;
        std::memcpy(buf, s_.data() + off, n);
        return true;
    }

private:
    const std::string& s_;
};

std::string Record(std::uint32_t tag, const std::string& meta, std::string content) {
    kv::Digest sha = kv::Sha256::Of(content.data(), content.size());
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(content.data()), content.size(), 0);
    return kv::RecordPrefix(tag, meta, content.size()) + content +
           std::string(reinterpret_cast<const char*>(sha.data()), sha.size());
}

} // namespace

std::vector<std::string> FuzzSeeds() {
    // No flags; two items: a file with content, and a registry key with a value.
    std::string a;
    auto u8 = [&](unsigned v) { a += static_cast<char>(v); };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8((v >> (8 * i)) & 0xFF);
    };
    auto bytes = [&](const std::string& s) {
        u8(static_cast<unsigned>(s.size()));
        a += s;
    };
    auto object = [&](unsigned type, const std::string& path, const std::string& value,
                      const std::string& content) {
        u8(type);
        bytes(path);
        bytes(value);
        u32(0x20);
        for (int i = 0; i < 6; ++i)
            u32(0x01D00000u + i);
        u32(type == 4 ? 1 : 0);
        bytes(content);
    };
    u8(0);
    u8(0);
    u8(2);
    u32(101);
    bytes("File \"C:\\x\\a.exe\"");
    bytes("Spy Toolbar");
    u8(1);
    object(1, "C:\\x\\a.exe", "", "hello");
    u32(102);
    bytes("RegKey \"HKEY_CURRENT_USER\\k\"");
    bytes("Run Key");
    u8(2);
    object(3, "HKEY_CURRENT_USER\\k", "", "");
    object(4, "HKEY_CURRENT_USER\\k", "v", "data");
    return {a};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    std::uint8_t flags = in.U8();
    const std::uint8_t more = in.U8();
    const std::uint32_t format = (more & 1) ? kv::kOldestSessionFormat : kv::kSessionFormatVersion;
    // Bit 2: the items in the other format than the header says, which must never parse as something else.
    const std::uint32_t itemFormat =
        (more & 2) ? kv::kOldestSessionFormat + kv::kSessionFormatVersion - format : format;
    unsigned items = in.U8() % 8;
    std::vector<std::wstring> names;
    std::string body;
    unsigned written = 0;
    for (unsigned i = 0; i < items && !in.Empty(); ++i, ++written) {
        auto pestId = static_cast<std::int32_t>(in.U32());
        std::wstring location = kv::Utf8ToWide(in.Bytes());
        const std::wstring name = kv::Utf8ToWide(in.Bytes());
        names.push_back(itemFormat >= 2 ? name : std::wstring());
        unsigned objects = in.U8() % 6;
        unsigned declared = (flags & 1) ? in.U8() % 8 : objects;
        // Flag 128: the item's meta as the fuzzer wrote it (checks still valid).
        std::string meta =
            (flags & 128) ? in.Bytes() : kv::EncodeItemMeta(pestId, location, declared, name, itemFormat);
        body += Record(kv::kTagItem, meta, "");
        for (unsigned j = 0; j < objects; ++j) {
            kv::QuarantinedObject o;
            // 0 and the one past the last are not types.
            o.type = static_cast<kv::ObjectType>(in.U8() % (kv::kLastObjectType + 2));
            o.path = kv::Utf8ToWide(in.Bytes());
            o.valueName = kv::Utf8ToWide(in.Bytes());
            o.attributes = in.U32();
            o.created = in.U64();
            o.accessed = in.U64();
            o.written = in.U64();
            o.regType = in.U32();
            body += Record(kv::kTagObject, kv::EncodeObjectMeta(o), in.Bytes());
        }
    }
    kv::SessionHeader header;
    header.format = format;
    header.keyMark = (more & 4) ? in.U32() : 0;
    header.committed = kv::kSessionHeaderSize + body.size();
    if (flags & 2) header.committed -= std::min<std::uint64_t>(in.U8(), body.size());
    std::string tail = (flags & 4) ? in.Rest() : std::string();
    if (flags & 8) header.committed += tail.size();
    std::string file = kv::EncodeSessionHeader(header) + body + tail;
    if ((flags & 16) && file.size() > kv::kSessionHeaderSize) {
        std::uint32_t at = in.U32();
        file[kv::kSessionHeaderSize + at % (file.size() - kv::kSessionHeaderSize)] ^=
            static_cast<char>(in.U8() | 1);
    }
    if (flags & 64) file[in.U8() % kv::kSessionHeaderSize] ^= static_cast<char>(in.U8() | 1);
    std::uint64_t override = (flags & 32) ? in.U64() : 0;

    Mem source(file);
    kv::SessionHeader parsed;
    std::vector<kv::QuarantinedEntry> entries;
    std::string error;
    bool ok = kv::ParseSession(source, parsed, entries, error, override);
    if (!ok) return 0;
    for (auto& e : entries) {
        KV_FUZZ_REQUIRE(e.recordStart < e.recordEnd && e.recordEnd <= parsed.committed);
        for (auto& o : e.objects)
            KV_FUZZ_REQUIRE(o.contentOffset + o.contentSize + 32 <= parsed.committed);
    }
    // What names a session shows no character that hides or reorders text.
    const kv::SessionContents contents =
        kv::SummariseSession(entries, [](std::int32_t id) { return std::to_wstring(id) + L"\u202E"; });
    KV_FUZZ_REQUIRE(contents.objects == entries.size() && contents.names.size() <= entries.size());
    for (const auto& name : contents.names)
        for (wchar_t c : name)
            KV_FUZZ_REQUIRE(!kv::HidesText(c));
    // A session built whole and left alone parses into exactly what was written, names and marks included;
    // items of the other format never do.
    if (!(flags & (1 | 2 | 8 | 16 | 32 | 64 | 128))) {
        KV_FUZZ_REQUIRE(itemFormat == format || written == 0);
        KV_FUZZ_REQUIRE(entries.size() == written);
        KV_FUZZ_REQUIRE(parsed.format == format && parsed.keyMark == header.keyMark);
        for (std::size_t i = 0; i < entries.size(); ++i)
            KV_FUZZ_REQUIRE(entries[i].pestName == names[i]);
    }
    return 0;
}
