#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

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

// A session records its pests' names when it is written (format 2); an older engine's session (format 1)
// records none and is read as it is. The header says which: the same records under the other format's
// header are damaged, never read as something else.
TEST(Session, EntriesKeepTheirPestsNamesAndOlderSessionsStayReadable) {
    auto session = [](std::uint32_t format, std::uint32_t metaFormat, const std::wstring& name) {
        std::string body;
        AppendRecord(body, kv::kTagItem,
                     kv::EncodeItemMeta(5, L"RegKey \"HKEY_CURRENT_USER\\Software\\X\"", 1, name, metaFormat),
                     "");
        kv::QuarantinedObject k;
        k.type = kv::ObjectType::RegKey;
        k.path = L"HKEY_CURRENT_USER\\Software\\X";
        AppendRecord(body, kv::kTagObject, kv::EncodeObjectMeta(k), "");
        kv::SessionHeader h;
        h.format = format;
        h.keyMark = 0xA1B2C3D4;
        h.committed = kv::kSessionHeaderSize + body.size();
        return kv::EncodeSessionHeader(h) + body;
    };
    const struct {
        const char* name;
        std::uint32_t format, metaFormat;
        bool parses;
        std::wstring recorded;
    } cases[] = {
        {"format 2", 2, 2, true, L"Spy \u2605 Toolbar"},
        {"format 1", 1, 1, true, L""},
        {"format 2 header over format 1 records", 2, 1, false, L""},
        {"format 1 header over format 2 records", 1, 2, false, L""},
        {"a format yet to come", 3, 2, false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource src(session(c.format, c.metaFormat, L"Spy \u2605 Toolbar"));
        kv::SessionHeader h;
        std::vector<kv::QuarantinedEntry> entries;
        std::string error;
        ASSERT_EQ(kv::ParseSession(src, h, entries, error), c.parses) << error;
        if (!c.parses) continue;
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.keyMark, 0xA1B2C3D4u);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].pestName, c.recorded);
        // Rewritten in its own format (a partial restore keeps what it could not restore).
        EXPECT_EQ(kv::EncodeSessionHeader(h).substr(4, 4),
                  std::string(reinterpret_cast<const char*>(&c.format), 4));
    }
    // Marks tell keys apart, and 0 stays for "not told".
    EXPECT_NE(kv::SealKeyMark(std::string(32, 'a')), kv::SealKeyMark(std::string(32, 'b')));
    EXPECT_EQ(kv::SealKeyMark(std::string(32, 'a')), kv::SealKeyMark(std::string(32, 'a')));
    EXPECT_NE(kv::SealKeyMark(std::string(32, 'a')), 0u);
}

// A session is named by what it recorded, each pest once in removal order; an older engine's entry by the
// definitions' name now, else by its location; a name that would hide or reorder text shows its codes.
TEST(Session, ContentsNameEachPestOnceAsRecorded) {
    auto entry = [](std::int32_t id, const std::wstring& recorded, const std::wstring& location) {
        kv::QuarantinedEntry e;
        e.pestId = id;
        e.pestName = recorded;
        e.location = location;
        return e;
    };
    const std::vector<kv::QuarantinedEntry> entries = {
        entry(1, L"Coupon Helper", L"Extension \"C:\\p\" (a)"),
        entry(1, L"Coupon Helper", L"Extension \"C:\\q\" (a)"),
        entry(2, L"", L"File \"C:\\old.exe\""),
        entry(3, L"", L"File \"C:\\gone.exe\""),
        entry(4, L"evil\u202Etxt.exe", L"File \"C:\\e.exe\""),
    };
    const kv::SessionContents c = kv::SummariseSession(
        entries, [](std::int32_t id) { return id == 2 ? std::wstring(L"Old Pest") : L""; });
    EXPECT_EQ(c.objects, 5u);
    EXPECT_EQ(c.names, (std::vector<std::wstring>{L"Coupon Helper", L"Old Pest", L"File \"C:\\gone.exe\"",
                                                  L"evil<U+202E>txt.exe"}));
    EXPECT_EQ(kv::DescribeSession(c), L"5 objects: Coupon Helper, Old Pest, File \"C:\\gone.exe\", \u2026");
    EXPECT_EQ(kv::DescribeSession(kv::SummariseSession({entries[0]}, nullptr)), L"1 object: Coupon Helper");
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

TEST(Session, FileNamesCoverEveryIdAndTheNextIdIsAlwaysListed) {
    struct Case {
        std::int32_t id;
        const wchar_t* name;
    } names[] = {{1, L"session-00000001.kvq"},
                 {99999999, L"session-99999999.kvq"},
                 {100000000, L"session-100000000.kvq"},
                 {2147483647, L"session-2147483647.kvq"}};
    for (auto& c : names) {
        EXPECT_EQ(kv::SessionFileName(c.id), c.name);
        std::int32_t id = 0;
        EXPECT_TRUE(kv::ParseSessionFileName(c.name, id)) << c.name;
        EXPECT_EQ(id, c.id);
    }
    std::int32_t id = 0;
    EXPECT_TRUE(kv::ParseSessionFileName(L"SESSION-00000042.KVQ", id));
    EXPECT_EQ(id, 42);
    // Names that would give an id a second name, or no valid id.
    for (const wchar_t* bad : {L"session-000000001.kvq", L"session-0000001.kvq", L"session-00000000.kvq",
                               L"session-2147483648.kvq", L"session-99999999999.kvq", L"session-0000001a.kvq",
                               L"session-+0000001.kvq", L"session-00000001.kvq.tmp", L"draft-00000001.kvq"})
        EXPECT_FALSE(kv::ParseSessionFileName(bad, id)) << bad;

    struct Next {
        std::vector<std::int32_t> used;
        std::int32_t next;
    } nexts[] = {{{}, 1},
                 {{3, 1}, 4},
                 {{99999999}, 100000000},
                 {{2147483647}, 1},
                 {{1, 2, 4, 2147483647}, 3},
                 {{2147483647, 2, 1}, 3}};
    for (auto& c : nexts) {
        std::int32_t next = kv::NextSessionId(c.used);
        EXPECT_EQ(next, c.next);
        EXPECT_TRUE(kv::ParseSessionFileName(kv::SessionFileName(next), id));
    }
}

TEST(Session, EveryObjectMustLieAtOrBelowItsEntrysLocation) {
    using T = kv::ObjectType;
    struct Obj {
        T type;
        const wchar_t* path;
        const wchar_t* value;
    };
    struct Case {
        const wchar_t* location;
        std::vector<Obj> objects;
        bool ok;
    } cases[] = {
        {L"File \"C:\\a\\x.exe\"", {{T::File, L"C:\\a\\x.exe", L""}}, true},
        {L"File \"\\\\?\\C:\\a\\x.exe\"", {{T::File, L"c:\\A\\X.EXE", L""}}, true},
        {L"Cookie \"C:\\c\\u@x[1].txt\"", {{T::File, L"C:\\c\\u@x[1].txt", L""}}, true},
        {L"Folder \"C:\\a\\tb\"",
         {{T::Directory, L"C:\\a\\tb", L""},
          {T::File, L"C:\\a\\tb\\s\\f", L""},
          {T::Directory, L"C:\\a\\tb\\s", L""}},
         true},
        {L"RegKey \"HKCU\\Software\\X\"",
         {{T::RegKey, L"HKEY_CURRENT_USER\\Software\\X", L""},
          {T::RegValue, L"HKEY_CURRENT_USER\\Software\\X\\Sub", L"v"}},
         true},
        {L"RegValue \"HKEY_CURRENT_USER\\Software\\Run\\a\\b\"",
         {{T::RegValue, L"HKEY_CURRENT_USER\\Software\\Run", L"a\\b"}},
         true},
        // A file somewhere else, a Run value, relative and climbing paths, a folder beside the entry's.
        {L"File \"C:\\a\\x.exe\"", {{T::File, L"C:\\Windows\\evil.exe", L""}}, false},
        {L"File \"C:\\a\\x.exe\"",
         {{T::File, L"C:\\a\\x.exe", L""}, {T::RegValue, L"HKEY_CURRENT_USER\\Software\\Run", L"x"}},
         false},
        {L"File \"..\\..\\x\"", {{T::File, L"..\\..\\x", L""}}, false},
        {L"File \"x.exe\"", {{T::File, L"x.exe", L""}}, false},
        {L"Folder \"C:\\a\\tb\"", {{T::File, L"C:\\a\\tb\\..\\..\\evil", L""}}, false},
        {L"Folder \"C:\\a\\tb\"", {{T::File, L"C:\\a\\tbx\\f", L""}}, false},
        {L"Folder \"C:\\\"", {{T::File, L"C:\\boot.ini", L""}}, false},
        {L"File \"C:\\a\\x.exe\"", {{T::File, L"C:\\a\\x.exe:stream", L""}}, false},
        {L"File \"\\\\server\\share\\x\"", {{T::File, L"\\\\server\\share\\x", L""}}, false},
        {L"File \"C:\\a\\x.exe\"", {{T::Directory, L"C:\\a\\x.exe", L""}}, false},
        {L"RegKey \"HKCU\\Software\\X\"", {{T::RegKey, L"HKEY_CURRENT_USER\\Software\\Y", L""}}, false},
        {L"RegKey \"HKCU\\Software\"", {{T::RegKey, L"HKEY_CURRENT_USER\\Software", L""}}, false},
        {L"RegKey \"HKXX\\Software\\X\"", {{T::RegKey, L"HKXX\\Software\\X", L""}}, false},
        {L"RegKey \"HKCU\\Software\\X\"", {{T::File, L"C:\\a\\x", L""}}, false},
        {L"RegValue \"HKCU\\Software\\Run\\a\"",
         {{T::RegValue, L"HKEY_CURRENT_USER\\Software\\Run", L"b"}},
         false},
        {L"Service \"C:\\a\\x.exe\"", {{T::File, L"C:\\a\\x.exe", L""}}, false},
        // The cookies of one host in a browser's store: that store, that host, one object.
        {L"Cookie \"C:\\p\\Network\\Cookies\" (.t.example)",
         {{T::CookieRows, L"c:\\P\\Network\\Cookies", L".t.example"}},
         true},
        {L"Cookie \"C:\\p\\Cookies\" (.t.example)",
         {{T::CookieRows, L"C:\\p\\Cookies", L".other.example"}},
         false},
        {L"Cookie \"C:\\p\\Cookies\" (.t.example)",
         {{T::CookieRows, L"C:\\q\\Cookies", L".t.example"}},
         false},
        {L"Cookie \"C:\\p\\Cookies\" (.t.example)", {{T::File, L"C:\\p\\Cookies", L""}}, false},
        {L"Cookie \"C:\\p\\Cookies\" (.t.example)",
         {{T::CookieRows, L"C:\\p\\Cookies", L".t.example"},
          {T::CookieRows, L"C:\\p\\Cookies", L".t.example"}},
         false},
        {L"Cookie \"p\\Cookies\" (.t.example)", {{T::CookieRows, L"p\\Cookies", L".t.example"}}, false},
        {L"Cookie \"C:\\p\\Cookies\"", {{T::CookieRows, L"C:\\p\\Cookies", L""}}, false},
        // An extension: its files below the profile, entries of the profile's files, one block of the
        // current user's blocklist policy; a setting: entries of the profile's files only.
        {L"Extension \"C:\\u\\User Data\\Default\" (abcdefghijklmnopabcdefghijklmnop)",
         {{T::Directory, L"C:\\u\\User Data\\Default\\Extensions\\abcdefghijklmnopabcdefghijklmnop", L""},
          {T::File, L"C:\\u\\User Data\\Default\\Extensions\\abcdefghijklmnopabcdefghijklmnop\\1\\m.json", L""},
          {T::ProfileEntries, L"C:\\u\\User Data\\Default\\Preferences", L"extensions.settings.x"},
          {T::InstallBlock, L"HKCU\\Software\\Policies\\Google\\Chrome\\ExtensionInstallBlocklist", L"3"}},
         true},
        {L"Setting \"C:\\p\" (homepage: https://h.example/)",
         {{T::ProfileEntries, L"C:\\p\\prefs.js", L"browser.startup.homepage"}},
         true},
        {L"Setting \"C:\\p\" (homepage: https://h.example/)", {{T::File, L"C:\\p\\prefs.js", L""}}, false},
        {L"Setting \"C:\\p\" (homepage: https://h.example/)",
         {{T::ProfileEntries, L"C:\\q\\prefs.js", L"browser.startup.homepage"}},
         false},
        {L"Extension \"C:\\p\" (a@b)", {{T::ProfileEntries, L"C:\\p", L"x"}}, false},
        {L"Extension \"C:\\p\" (a@b)", {{T::File, L"C:\\p\\..\\evil.exe", L""}}, false},
        {L"Extension \"C:\\p\" (a@b)", {{T::RegValue, L"HKEY_CURRENT_USER\\Software\\Run", L"x"}}, false},
        {L"Extension \"C:\\p\" (a@b)",
         {{T::InstallBlock, L"HKEY_CURRENT_USER\\Software\\Run", L"1"}},
         false},
        {L"Extension \"C:\\p\" (a@b)",
         {{T::InstallBlock, L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Google\\Chrome\\ExtensionInstallBlocklist", L"1"}},
         false},
        {L"Extension \"C:\\p\" (a@b)",
         {{T::InstallBlock, L"HKCU\\Software\\Policies\\Google\\Chrome\\ExtensionInstallBlocklist", L"x"}},
         false},
        {L"Extension \"p\" (a@b)", {{T::File, L"p\\extensions\\a@b.xpi", L""}}, false},
    };
    for (auto& c : cases) {
        kv::QuarantinedEntry e;
        e.location = c.location;
        for (auto& o : c.objects) {
            kv::QuarantinedObject q;
            q.type = o.type;
            q.path = o.path;
            q.valueName = o.value;
            e.objects.push_back(q);
        }
        std::string error;
        EXPECT_EQ(kv::CheckEntryPlaces(e, error), c.ok) << kv::WideToUtf8(c.location) << ": " << error;
    }

    // A session holding such an entry is refused whole, with the reason.
    std::string body;
    AppendRecord(body, kv::kTagItem, kv::EncodeItemMeta(1, L"File \"C:\\t\\harmless.txt\"", 1), "");
    kv::QuarantinedObject f;
    f.path = L"C:\\Windows\\evil.exe";
    AppendRecord(body, kv::kTagObject, kv::EncodeObjectMeta(f), "MZ");
    kv::SessionHeader h;
    h.committed = kv::kSessionHeaderSize + body.size();
    MemorySource src(kv::EncodeSessionHeader(h) + body);
    std::vector<kv::QuarantinedEntry> entries;
    std::string error;
    EXPECT_FALSE(kv::ParseSession(src, h, entries, error));
    EXPECT_NE(error.find("outside"), std::string::npos) << error;
}

} // namespace

namespace {

// A session of the two entries of MakeSession, each committed with its seal, as the engine writes them.
std::string SealedSession(const std::string& key, std::uint64_t created) {
    std::string whole = MakeSession();
    MemorySource plain(whole);
    kv::SessionHeader h;
    std::vector<kv::QuarantinedEntry> entries;
    std::string error;
    EXPECT_TRUE(kv::ParseSession(plain, h, entries, error)) << error;
    h.created = created;
    std::string body;
    kv::Digest link = kv::SealStart(key, h);
    for (const auto& e : entries) {
        const std::string entry = whole.substr(e.recordStart, e.recordEnd - e.recordStart);
        link = kv::SealOf(key, link, entry);
        body += entry + kv::SealRecord(link);
    }
    h.committed = kv::kSessionHeaderSize + body.size();
    return kv::EncodeSessionHeader(h) + body;
}

} // namespace

TEST(SessionSeal, HmacSha256MatchesTheStandardVectors) {
    // RFC 4231, test cases 2 and 6 (a key longer than a block).
    kv::HmacSha256 a("Jefe");
    const std::string data = "what do ya want for nothing?";
    a.Update(data.data(), data.size());
    EXPECT_EQ(kv::DigestToHex(a.Final()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    kv::HmacSha256 b(std::string(131, '\xaa'));
    const std::string text = "Test Using Larger Than Block-Size Key - Hash Key First";
    b.Update(text.data(), text.size());
    EXPECT_EQ(kv::DigestToHex(b.Final()), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(SessionSeal, OnlyTheSessionAsSealedWithTheKeyPasses) {
    const std::string key(32, 'k');
    const std::string sealed = SealedSession(key, 133000000000000000ULL);
    auto verify = [&](const std::string& bytes, const std::string& withKey, std::string& error) {
        MemorySource src(bytes);
        kv::SessionHeader h;
        std::vector<kv::QuarantinedEntry> entries;
        if (!kv::ParseSession(src, h, entries, error)) return false;
        return kv::VerifySessionSeals(src, h, withKey, error) == kv::SealVerdict::Sealed;
    };
    std::string error;
    EXPECT_TRUE(verify(sealed, key, error)) << error;

    // The header's creation time moved: its check made anew, the seals no longer fit.
    std::string moved = sealed;
    {
        MemorySource src(sealed);
        kv::SessionHeader h;
        std::vector<kv::QuarantinedEntry> entries;
        ASSERT_TRUE(kv::ParseSession(src, h, entries, error));
        h.created += 1;
        moved.replace(0, kv::kSessionHeaderSize, kv::EncodeSessionHeader(h));
    }
    struct Case {
        const char* name;
        std::string bytes, key, reason;
    } cases[] = {
        {"another key", sealed, std::string(32, 'o'), "does not match"},
        {"unsealed", MakeSession(), key, "no seal"},
        {"another creation time", moved, key, "does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verify(c.bytes, c.key, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Every byte of the records counts: a changed byte either fails the unkeyed checks or the seal.
    for (std::size_t at = kv::kSessionHeaderSize; at < sealed.size(); at += 7) {
        std::string edited = sealed;
        edited[at] ^= 0x20;
        EXPECT_FALSE(verify(edited, key, error)) << "byte " << at;
    }
    // The seals chain: the second entry cut off with its seal, the first is still sealed; an entry appended
    // after the last seal is not.
    MemorySource src(sealed);
    kv::SessionHeader h;
    std::vector<kv::QuarantinedEntry> entries;
    ASSERT_TRUE(kv::ParseSession(src, h, entries, error));
    ASSERT_EQ(h.seals.size(), 2u);
    kv::SessionHeader first = h;
    first.committed = h.seals[0].end;
    std::string cut = kv::EncodeSessionHeader(first) +
                      sealed.substr(kv::kSessionHeaderSize, h.seals[0].end - kv::kSessionHeaderSize);
    EXPECT_TRUE(verify(cut, key, error)) << error;
    kv::SessionHeader longer = h;
    longer.committed = h.committed + (entries[0].recordEnd - entries[0].recordStart);
    std::string appended =
        kv::EncodeSessionHeader(longer) + sealed.substr(kv::kSessionHeaderSize) +
        sealed.substr(entries[0].recordStart, entries[0].recordEnd - entries[0].recordStart);
    EXPECT_FALSE(verify(appended, key, error));
    EXPECT_NE(error.find("after its last seal"), std::string::npos) << error;
}
