#include "kvctl/core/session.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class MemorySource : public kv::SessionSource {
public:
    explicit MemorySource(std::string data) : data_(std::move(data)) {}
    std::uint64_t Size() override { return data_.size(); }
    bool ReadAt(std::uint64_t off, void* buf, std::size_t n) override {
        if (off > data_.size() || data_.size() - off < n) return false;
        std::memcpy(buf, data_.data() + off, n);
        return true;
    }

private:
    std::string data_;
};

void AppendRecord(std::string& file, std::uint32_t tag, const std::string& meta, std::string content) {
    kv::Digest sha = kv::Sha256::Of(content.data(), content.size());
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(content.data()), content.size(), 0);
    file += kv::RecordPrefix(tag, meta, content.size());
    file += content;
    file.append(reinterpret_cast<const char*>(sha.data()), sha.size());
}

// A session of two entries: a file, and a registry key with one value; plus an uncommitted tail.
std::string MakeSession(std::uint64_t* committedOut = nullptr) {
    std::string body;
    AppendRecord(body, kv::kTagItem, kv::EncodeItemMeta(1001, L"File \"C:\\t\\\u4E2D.txt\"", 1), "");
    kv::QuarantinedObject f;
    f.type = kv::ObjectType::File;
    f.path = L"C:\\t\\\u4E2D.txt";
    f.attributes = 0x21;
    f.written = 132000000000000000ULL;
    AppendRecord(body, kv::kTagObject, kv::EncodeObjectMeta(f), "file content");
    AppendRecord(body, kv::kTagItem, kv::EncodeItemMeta(7, L"RegKey \"HKEY_CURRENT_USER\\Software\\X\"", 2),
                 "");
    kv::QuarantinedObject k;
    k.type = kv::ObjectType::RegKey;
    k.path = L"HKEY_CURRENT_USER\\Software\\X";
    AppendRecord(body, kv::kTagObject, kv::EncodeObjectMeta(k), "");
    kv::QuarantinedObject v = k;
    v.type = kv::ObjectType::RegValue;
    v.valueName = L"Run";
    v.regType = 4;
    AppendRecord(body, kv::kTagObject, kv::EncodeObjectMeta(v), std::string("\x01\0\0\0", 4));
    kv::SessionHeader h;
    h.committed = kv::kSessionHeaderSize + body.size();
    if (committedOut) *committedOut = h.committed;
    // An interrupted removal leaves a half-written record after the committed length.
    std::string tail =
        kv::RecordPrefix(kv::kTagItem, kv::EncodeItemMeta(9, L"File \"x\"", 1), 0).substr(0, 9);
    return kv::EncodeSessionHeader(h) + body + tail;
}

TEST(Session, ParsesCommittedRecordsAndIgnoresUnfinishedTail) {
    MemorySource src(MakeSession());
    kv::SessionHeader h;
    std::vector<kv::QuarantinedEntry> entries;
    std::string error;
    ASSERT_TRUE(kv::ParseSession(src, h, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].pestId, 1001);
    EXPECT_EQ(entries[0].location, L"File \"C:\\t\\\u4E2D.txt\"");
    ASSERT_EQ(entries[0].objects.size(), 1u);
    auto& f = entries[0].objects[0];
    EXPECT_EQ(f.attributes, 0x21u);
    EXPECT_EQ(f.written, 132000000000000000ULL);
    EXPECT_EQ(f.contentSize, 12u);
    EXPECT_EQ(f.contentSha, kv::Sha256::Of("file content", 12));
    ASSERT_EQ(entries[1].objects.size(), 2u);
    EXPECT_EQ(entries[1].objects[1].valueName, L"Run");
    EXPECT_EQ(entries[1].objects[1].regType, 4u);
}

TEST(Session, StoredContentIsEncodedAndDecodesFromAnyOffset) {
    std::string plain = "MZ this would be a program";
    std::string coded = plain;
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size(), 0);
    EXPECT_EQ(coded.find("MZ"), std::string::npos);
    // Decoding in pieces of any size, at their offsets, gives the plain text back.
    for (std::size_t split = 0; split <= coded.size(); ++split) {
        std::string c = coded;
        kv::CodeContent(reinterpret_cast<std::uint8_t*>(c.data()), split, 0);
        kv::CodeContent(reinterpret_cast<std::uint8_t*>(c.data()) + split, c.size() - split, split);
        EXPECT_EQ(c, plain);
    }
}

TEST(Session, TruncatedOrDamagedFilesAreRefused) {
    std::uint64_t committed = 0;
    const std::string good = MakeSession(&committed);
    for (std::size_t len = 0; len < committed; ++len) {
        MemorySource src(good.substr(0, len));
        kv::SessionHeader h;
        std::vector<kv::QuarantinedEntry> entries;
        std::string error;
        EXPECT_FALSE(kv::ParseSession(src, h, entries, error)) << "cut at " << len;
    }
    // A damaged header or record metadata is always detected (content damage shows at restore,
    // where the content hash is checked).
    for (std::size_t pos = 0; pos < committed; ++pos) {
        std::string bad = good;
        bad[pos] ^= 0x04;
        MemorySource src(bad);
        kv::SessionHeader h;
        std::vector<kv::QuarantinedEntry> entries;
        std::string error;
        if (kv::ParseSession(src, h, entries, error)) {
            // Only content bytes or stored hashes may change unnoticed here.
            bool inContent = false;
            for (auto& e : entries)
                for (auto& o : e.objects)
                    inContent |= pos >= o.contentOffset && pos < o.contentOffset + o.contentSize + 32;
            EXPECT_TRUE(inContent) << "undetected damage at " << pos;
        }
    }
}

} // namespace
