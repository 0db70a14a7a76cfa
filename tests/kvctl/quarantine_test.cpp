// Removal into the quarantine and restore: exact round trips, no overwriting, damaged sessions, and
// removals killed midway.
#include "tests/kvctl/fixture.h"
#include "base/win/com.h"
#include "base/win/scope_guard.h"
#include "base/win/unique.h"

#include "kvctl/core/session.h"
#include "kvctl/quarantine/quarantine_io.h"
#include "kvctl/platform/files.h"
#include "kvctl/core/text.h"

#include <sddl.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);

namespace kvtest {
namespace {

const std::string kDefs = "version = 1\n[pest 201]\nname = A\n[pest 202]\nname = B\n[pest 203]\nname = C\n"
                          "[pest 204]\nname = D\n[pest 205]\nname = E\n";

std::string RandomBytes(std::size_t n, std::uint64_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        c = static_cast<char>(seed);
    }
    return s;
}

struct FileState {
    std::string bytes;
    DWORD attributes = 0;
    FILETIME created{}, written{};
    bool operator==(const FileState& o) const {
        return bytes == o.bytes && attributes == o.attributes && CompareFileTime(&created, &o.created) == 0 &&
               CompareFileTime(&written, &o.written) == 0;
    }
};

FileState StateOf(const std::wstring& path) {
    FileState s;
    WIN32_FILE_ATTRIBUTE_DATA fad{};
    GetFileAttributesExW(kvw::LongPath(path).c_str(), GetFileExInfoStandard, &fad);
    s.attributes = fad.dwFileAttributes;
    s.created = fad.ftCreationTime;
    s.written = fad.ftLastWriteTime;
    if (!(fad.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) s.bytes = ReadBytes(path);
    return s;
}

void SetTimes(const std::wstring& path, std::uint64_t created, std::uint64_t written) {
    kvw::UniqueFile f(CreateFileW(kvw::LongPath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(f);
    FILETIME c{DWORD(created), DWORD(created >> 32)}, w{DWORD(written), DWORD(written >> 32)};
    ASSERT_TRUE(SetFileTime(f.Get(), &c, nullptr, &w));
}

struct RegValue {
    DWORD type;
    std::string data;
    bool operator==(const RegValue& o) const { return type == o.type && data == o.data; }
};
using RegTree = std::map<std::wstring, RegValue>; // "sub\key|value" -> value

void ReadRegTree(HKEY key, const std::wstring& prefix, RegTree& out) {
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::string data(size, '\0');
        len = 256;
        RegEnumValueW(key, i, name, &len, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        out[prefix + L"|" + name] = {type, data};
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        kvw::UniqueKey sub;
        RegOpenKeyExW(key, name, 0, KEY_READ, sub.Put());
        out[prefix + L"\\" + name + L"|<key>"] = {0, ""};
        ReadRegTree(sub.Get(), prefix + L"\\" + name, out);
    }
}

RegTree RegTreeOf(const std::wstring& subKey) {
    RegTree t;
    kvw::UniqueKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) return t;
    ReadRegTree(k.Get(), L"", t);
    return t;
}

void SetValue(const std::wstring& subKey, const wchar_t* name, DWORD type, const std::string& data) {
    kvw::UniqueKey k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              k.Put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k.Get(), name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
}

std::string W(const std::wstring& s) {
    return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * sizeof(wchar_t));
}

class QuarantineTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteDefinitions(Dir(program_), kDefs);
        dir_ = kvw::Bstr(Dir(program_) + L"\\");
        VARIANT_BOOL ok = VARIANT_FALSE;
        exterminator_ = Create<IExterminator>(CLSID_Exterminator);
        ASSERT_EQ(CallSlot(exterminator_.Get(), 25, dir_.Get(), dir_.Get(), dir_.Get(), dir_.Get(), &ok),
                  S_OK);
        ASSERT_EQ(CallSlot(exterminator_.Get(), 16, &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        EXPECT_TRUE(Exists(Dir(program_) + L"\\Quarantine"));
        quarantine_ = Create<IQuarantine>(CLSID_Quarantine);
        ASSERT_EQ(CallSlot(quarantine_.Get(), 14, dir_.Get(), &ok), S_OK);
        ASSERT_EQ(CallSlot(quarantine_.Get(), 15, &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
    }

    bool Remove(LONG pest, const std::wstring& location) {
        kvw::Bstr loc(location);
        VARIANT_BOOL removed = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(exterminator_.Get(), 7, pest, loc.Get(), VARIANT_BOOL(VARIANT_FALSE), &removed),
                  S_OK);
        return removed != VARIANT_FALSE;
    }

    std::vector<ComPtr<IQuarantineSession>> Sessions() { return ListSessions(quarantine_.Get()); }

    bool Restore(IQuarantineSession* s) {
        VARIANT_BOOL r = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(quarantine_.Get(), 25, s, &r), S_OK);
        // The error info is handed over once: kept here for the test to read.
        reason_ = r == VARIANT_FALSE ? LastReason() : std::wstring();
        if (r == VARIANT_FALSE) {
            EXPECT_FALSE(reason_.empty()) << "a refused restore without its reason";
        }
        return r != VARIANT_FALSE;
    }

    // Writes a session file as a crafted one would be: any entry with any objects, valid checksums.
    struct CraftedObject {
        kv::ObjectType type;
        std::wstring path, valueName;
        std::string content;
        DWORD regType = 0;
    };
    // `tail` follows the records (a seal record copied from another session, say).
    std::wstring WriteCraftedSession(std::int32_t id, const std::wstring& location,
                                     const std::vector<CraftedObject>& objects, const std::string& tail = {},
                                     std::uint64_t created = 0,
                                     std::uint32_t format = kv::kSessionFormatVersion) {
        std::string body;
        auto record = [&](std::uint32_t tag, const std::string& meta, std::string content) {
            kv::Digest sha = kv::Sha256::Of(content.data(), content.size());
            kv::CodeContent(reinterpret_cast<std::uint8_t*>(content.data()), content.size(), 0);
            body += kv::RecordPrefix(tag, meta, content.size()) + content;
            body.append(reinterpret_cast<const char*>(sha.data()), sha.size());
        };
        record(kv::kTagItem,
               kv::EncodeItemMeta(201, location, static_cast<std::uint32_t>(objects.size()), L"A", format),
               "");
        for (auto& c : objects) {
            kv::QuarantinedObject o;
            o.type = c.type;
            o.path = c.path;
            o.valueName = c.valueName;
            o.regType = c.regType;
            o.attributes = FILE_ATTRIBUTE_ARCHIVE;
            o.written = o.created = o.accessed = 132000000000000000ULL;
            record(kv::kTagObject, kv::EncodeObjectMeta(o), c.content);
        }
        body += tail;
        kv::SessionHeader h;
        h.format = format;
        h.committed = kv::kSessionHeaderSize + body.size();
        h.created = created;
        std::wstring file = Dir(program_) + L"\\Quarantine\\" + kv::SessionFileName(id);
        WriteBytes(file, kv::EncodeSessionHeader(h) + body);
        return file;
    }

    // A scan ends the removal batch: the next removal starts a new session.
    void NewScan() {
        auto scanner = Create<IScanner>(CLSID_Scanner);
        VARIANT_BOOL ok;
        scanner->Initialize(dir_.Get(), &ok);
        scanner->ScanRegistry(&ok);
    }

    ComPtr<IQuarantineSession> SessionWithId(LONG id) {
        for (auto& s : Sessions()) {
            LONG got = 0;
            CallSlot(s.Get(), 13, &got);
            if (got == id) return s;
        }
        return nullptr;
    }

    TempFolder program_, tree_;
    TestKey key_;
    std::wstring reason_; // of the last refused restore
    kvw::Bstr dir_;
    ComPtr<IExterminator> exterminator_;
    ComPtr<IQuarantine> quarantine_;
};

TEST_F(QuarantineTest, RemoveThenRestoreGivesEverythingBackExactly) {
    const std::wstring root = Dir(tree_);
    // A read-only hidden file with a Unicode name and set times.
    std::wstring file = root + L"\\\u4E2D\u6587 file.bin";
    WriteBytes(file, RandomBytes(3 * 1024 * 1024 + 17, 1));
    SetTimes(file, 130000000000000000ULL, 131000000000000000ULL);
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // A folder tree with an empty sub folder.
    std::wstring folder = root + L"\\Toolbar";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((folder + L"\\empty").c_str(), nullptr);
    WriteBytes(folder + L"\\a.txt", "a");
    WriteBytes(folder + L"\\sub\\b.dll", RandomBytes(5000, 2));
    WriteBytes(folder + L"\\sub\\empty.txt", "");
    SetTimes(folder + L"\\sub", 129000000000000000ULL, 129500000000000000ULL);
    SetTimes(folder, 128000000000000000ULL, 128500000000000000ULL);
    std::wstring cookie = root + L"\\user@bad.example[1].txt";
    WriteBytes(cookie, "id\n1\nbad.example/\n");
    // A key with values of every common type and a sub key; and a single value elsewhere.
    std::wstring toolbar = key_.SubKey() + L"\\Toolbar";
    SetValue(toolbar, L"sz", REG_SZ, W(L"text \u00e9"));
    SetValue(toolbar, nullptr, REG_SZ, W(L"default"));
    SetValue(toolbar, L"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4));
    SetValue(toolbar, L"qword", REG_QWORD, std::string("\1\2\3\4\5\6\7\x08", 8));
    SetValue(toolbar, L"bin", REG_BINARY, std::string("\0\xff\0", 3));
    SetValue(toolbar, L"multi", REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(L"a\0b\0"), 10));
    SetValue(toolbar, L"expand", REG_EXPAND_SZ, W(L"%TEMP%\\x"));
    SetValue(toolbar + L"\\Sub", L"inner", REG_SZ, W(L"v"));
    std::wstring run = key_.SubKey() + L"\\Run";
    SetValue(run, L"Agent", REG_EXPAND_SZ, W(L"%APPDATA%\\agent.exe"));
    SetValue(run, L"Keep", REG_SZ, W(L"keep"));

    FileState fileBefore = StateOf(file);
    std::map<std::wstring, FileState> folderBefore;
    for (auto* p : {L"", L"\\sub", L"\\empty", L"\\a.txt", L"\\sub\\b.dll", L"\\sub\\empty.txt"})
        folderBefore[p] = StateOf(folder + p);
    FileState cookieBefore = StateOf(cookie);
    RegTree regBefore = RegTreeOf(key_.SubKey());

    const std::vector<std::pair<LONG, std::wstring>> removals = {
        {201, L"File \"" + file + L"\""},
        {202, L"Folder \"" + folder + L"\""},
        {203, L"RegKey \"" + key_.Path() + L"\\Toolbar\""},
        {204, L"RegValue \"" + key_.Path() + L"\\Run\\Agent\""},
        {205, L"Cookie \"" + cookie + L"\""},
    };
    for (auto& [pest, loc] : removals)
        EXPECT_TRUE(Remove(pest, loc)) << Utf8(loc);
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(folder));
    EXPECT_FALSE(Exists(cookie));
    RegTree regAfter = RegTreeOf(key_.SubKey());
    EXPECT_EQ(regAfter, (RegTree{{L"\\Run|<key>", {0, ""}}, {L"\\Run|Keep", {REG_SZ, W(L"keep")}}}));

    // All removals since the last scan form one session, which lists them as they were reported.
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    std::wstring sessionFile = SessionFile(sessions[0].Get());
    auto opened = OpenSession(sessionFile);
    EXPECT_TRUE(opened.open);
    EXPECT_EQ(opened.items, removals);
    // The stored content is encoded: the file's bytes do not appear in the session.
    std::string stored = ReadBytes(sessionFile);
    EXPECT_EQ(stored.find(fileBefore.bytes.substr(1000, 64)), std::string::npos);

    ASSERT_TRUE(Restore(sessions[0].Get()));
    EXPECT_FALSE(Exists(sessionFile));
    EXPECT_EQ(StateOf(file), fileBefore);
    for (auto& [p, state] : folderBefore)
        EXPECT_EQ(StateOf(folder + p), state) << Utf8(p);
    EXPECT_EQ(StateOf(cookie), cookieBefore);
    EXPECT_EQ(RegTreeOf(key_.SubKey()), regBefore);
    EXPECT_TRUE(Sessions().empty());
}

// Places a restore has to reach differently: directly under a drive root, and paths near and beyond the
// length the system resolves. Each object either comes back exactly, or is refused at removal with the
// true reason and left as it was.
TEST_F(QuarantineTest, ObjectsAtDriveRootsAndOnLongPathsComeBackOrStayWithTheTrueReason) {
    wchar_t unique[40];
    swprintf(unique, 40, L"kvtest-%08lX", static_cast<unsigned long>(GetTickCount() ^ GetCurrentProcessId()));
    const std::wstring rootFile = L"C:\\" + std::wstring(unique) + L".txt";
    const std::wstring rootFolder = L"C:\\" + std::wstring(unique) + L"-dir";
    WriteBytes(rootFile, "at the root");
    SetFileAttributesW(rootFile.c_str(), FILE_ATTRIBUTE_READONLY);
    CreateDirectoryW(rootFolder.c_str(), nullptr);
    WriteBytes(rootFolder + L"\\inner.txt", "inner");
    // Long paths: a file whose restore temporary is longer than what this Wine resolves, and one longer
    // than MAX_PATH itself.
    std::wstring deep = Dir(tree_);
    while (deep.size() < 200) {
        deep += L"\\" + std::wstring(20, L'd');
        CreateDirectoryW(kvw::LongPath(deep).c_str(), nullptr);
    }
    const std::wstring nearLimit = deep + L"\\" + std::wstring(245 - deep.size(), L'n');
    const std::wstring beyond = deep + L"\\" + std::wstring(280 - deep.size(), L'b');
    WriteBytes(nearLimit, "near");
    WriteBytes(beyond, "beyond");
    struct Case {
        std::wstring location, path;
        bool mayBeRefused;
    } cases[] = {{L"File \"" + rootFile + L"\"", rootFile, false},
                 {L"Folder \"" + rootFolder + L"\"", rootFolder + L"\\inner.txt", false},
                 {L"File \"" + nearLimit + L"\"", nearLimit, false},
                 {L"File \"" + beyond + L"\"", beyond, true}};
    std::map<std::wstring, FileState> before;
    for (auto& c : cases)
        before[c.path] = StateOf(c.path);
    for (auto& c : cases) {
        SCOPED_TRACE(Utf8(c.location));
        NewScan();
        if (!Remove(201, c.location)) {
            EXPECT_TRUE(c.mayBeRefused) << Utf8(LastReason());
            // Refused: left as it was, for a reason that is not a link that is not there.
            EXPECT_EQ(StateOf(c.path), before[c.path]);
            EXPECT_EQ(LastReason().find(L"link"), std::wstring::npos) << Utf8(LastReason());
            continue;
        }
        EXPECT_FALSE(Exists(c.path));
        auto sessions = Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_TRUE(Restore(sessions[0].Get())) << Utf8(reason_);
        EXPECT_EQ(StateOf(c.path), before[c.path]);
    }
    SetFileAttributesW(rootFile.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(rootFile.c_str());
    DeleteFileW((rootFolder + L"\\inner.txt").c_str());
    RemoveDirectoryW(rootFolder.c_str());
}

// Host files whose names differ only in case: both are removed; what the restore cannot put back beside
// the other (a Windows path names both) stays in the session, never counted as already there. The last
// removed comes back first.
TEST_F(QuarantineTest, HostFilesWhoseNamesDifferOnlyInCaseAreNeverDropped) {
    const std::wstring upper = Dir(tree_) + L"\\Case.txt", lower = Dir(tree_) + L"\\case.txt";
    WriteBytes(upper, "the same content");
    CopyOnHost(upper, lower);
    ASSERT_TRUE(Remove(201, L"File \"" + upper + L"\""));
    ASSERT_TRUE(Remove(202, L"File \"" + lower + L"\""));
    auto listed = [&](const std::wstring& name) {
        WIN32_FIND_DATAW d;
        kvw::UniqueFind find(FindFirstFileW((Dir(tree_) + L"\\*").c_str(), &d));
        if (find) do
                if (name == d.cFileName) return true;
            while (FindNextFileW(find.Get(), &d));
        return false;
    };
    ASSERT_FALSE(listed(L"Case.txt") || listed(L"case.txt"));
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::wstring file = SessionFile(sessions[0].Get());
    // A session comes back newest first: the later removal's file first; where the system does not tell the
    // two names apart, the other stays in the session with its reason.
    const bool restored = Restore(sessions[0].Get());
    EXPECT_TRUE(listed(L"case.txt"));
    if (restored) {
        EXPECT_TRUE(listed(L"Case.txt"));
    } else {
        EXPECT_NE(reason_.find(L"Case.txt"), std::wstring::npos) << Utf8(reason_);
        auto kept = OpenSession(file);
        EXPECT_EQ(kept.items,
                  (std::vector<std::pair<LONG, std::wstring>>{{201, L"File \"" + upper + L"\""}}));
    }
}

// Two restores of the same session at once (two programs, or the program and KVClean): each object comes
// back once, and neither takes the other's work for a different object in the way.
TEST_F(QuarantineTest, TwoRestoresOfOneSessionAtOnceBothSucceed) {
    for (int i = 0; i < 20; ++i)
        WriteBytes(Dir(tree_) + L"\\f" + std::to_wstring(i), RandomBytes(20000, i + 1));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Remove(201, L"File \"" + Dir(tree_) + L"\\f" + std::to_wstring(i) + L"\""));
    const std::wstring file = SessionFile(Sessions()[0].Get());
    std::wstring reasons[2];
    bool ok[2] = {};
    auto restore = [&](int n) {
        const base::win::ComApartment com;
        {
            auto q = Create<IQuarantine>(CLSID_Quarantine);
            auto session = Create<IQuarantineSession>(CLSID_QuarantineSession);
            VARIANT_BOOL r = VARIANT_FALSE;
            CallSlot(q.Get(), 14, dir_.Get(), &r);
            kvw::Bstr f(file);
            CallSlot(session.Get(), 7, f.Get(), &r);
            CallSlot(q.Get(), 25, session.Get(), &r);
            ok[n] = r != VARIANT_FALSE;
            if (!ok[n]) reasons[n] = LastReason();
        }
    };
    std::thread a(restore, 0), b(restore, 1);
    a.join();
    b.join();
    EXPECT_TRUE(ok[0]) << Utf8(reasons[0]);
    EXPECT_TRUE(ok[1]) << Utf8(reasons[1]);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ReadBytes(Dir(tree_) + L"\\f" + std::to_wstring(i)), RandomBytes(20000, i + 1));
    EXPECT_FALSE(Exists(file));
}

TEST_F(QuarantineTest, AScanStartsANewSessionAndDeleteRemovesOne) {
    WriteBytes(Dir(tree_) + L"\\1", "1");
    WriteBytes(Dir(tree_) + L"\\2", "2");
    WriteBytes(Dir(tree_) + L"\\3", "3");
    ASSERT_TRUE(Remove(201, L"File \"" + Dir(tree_) + L"\\1\""));
    ASSERT_TRUE(Remove(201, L"File \"" + Dir(tree_) + L"\\2\""));
    auto scanner = Create<IScanner>(CLSID_Scanner);
    VARIANT_BOOL ok;
    scanner->Initialize(dir_.Get(), &ok);
    scanner->ScanRegistry(&ok);
    ASSERT_TRUE(Remove(202, L"File \"" + Dir(tree_) + L"\\3\""));
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 2u);
    LONG id1 = 0, id2 = 0;
    CallSlot(sessions[0].Get(), 13, &id1);
    CallSlot(sessions[1].Get(), 13, &id2);
    EXPECT_LT(id1, id2); // oldest first
    EXPECT_EQ(OpenSession(SessionFile(sessions[0].Get())).items.size(), 2u);
    EXPECT_EQ(OpenSession(SessionFile(sessions[1].Get())).items.size(), 1u);
    VARIANT_BOOL deleted = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(quarantine_.Get(), 26, sessions[0].Get(), &deleted), S_OK);
    EXPECT_EQ(deleted, VARIANT_TRUE);
    ASSERT_EQ(Sessions().size(), 1u);
}

// An object the removal took already, asked for again in the same batch (under another pest whose
// signature matched it too, or as a file of a folder it took), is in the quarantine: not refused, and not
// written twice. A new batch, the same pest asked for twice, or an object that was never there, is refused
// as ever.
TEST_F(QuarantineTest, AnObjectAskedForAgainAfterItsRemovalIsNotRefused) {
    const std::wstring root = Dir(tree_), file = root + L"\\agent.exe", folder = root + L"\\Toolbar",
                       inner = folder + L"\\inner.dll";
    WriteBytes(file, "agent");
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(inner, "inner");
    EXPECT_TRUE(Remove(201, L"File \"" + file + L"\""));
    EXPECT_TRUE(Remove(202, L"File \"" + file + L"\"")) << "the same file, matched by another pest";
    EXPECT_TRUE(Remove(203, L"Process \"" + file + L"\"")) << "its process image";
    EXPECT_TRUE(Remove(201, L"Folder \"" + folder + L"\""));
    EXPECT_TRUE(Remove(204, L"File \"" + inner + L"\"")) << "a file of the folder taken";
    EXPECT_FALSE(Remove(204, L"File \"" + root + L"\\never.txt\"")) << "never there";
    EXPECT_FALSE(Remove(201, L"File \"" + file + L"\"")) << "the same pest asked for twice";
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(OpenSession(SessionFile(sessions[0].Get())).items.size(), 2u);

    NewScan();
    EXPECT_FALSE(Remove(202, L"File \"" + file + L"\"")) << "a new batch took nothing yet";
    ASSERT_TRUE(Restore(sessions[0].Get())) << Utf8(reason_);
    EXPECT_EQ(ReadBytes(file), "agent");
    EXPECT_EQ(ReadBytes(inner), "inner");
}

// A session is named by what it holds: its count, and the first three pests' names, each once, in removal
// order, as the definitions named them when it was written, so that an update that no longer knows a pest
// does not change it; its time is when the removal began. A session of an older engine, which recorded no
// names, is named as the definitions name its pests now (a pest they do not know by its location). An
// enumerated session and one opened by its file say the same; one that cannot be read says nothing.
TEST_F(QuarantineTest, SessionsSayWhatTheyHoldAndWhenTheyWereMade) {
    auto describe = [](IQuarantineSession* s) {
        kvw::Bstr text;
        EXPECT_EQ(CallSlot(s, 12, text.Put()), S_OK);
        DATE time = 0;
        EXPECT_EQ(CallSlot(s, 14, &time), S_OK);
        return std::make_pair(text.Str(), time);
    };
    SYSTEMTIME now{};
    GetSystemTime(&now);
    double before = 0;
    SystemTimeToVariantTime(&now, &before);
    const struct {
        LONG pest;
        const wchar_t* name;
    } removals[] = {{202, L"1"}, {202, L"2"}, {204, L"3"}, {201, L"4"}, {203, L"5"}};
    for (const auto& r : removals) {
        WriteBytes(Dir(tree_) + L"\\" + r.name, Utf8(r.name));
        ASSERT_TRUE(Remove(r.pest, L"File \"" + Dir(tree_) + L"\\" + r.name + L"\""));
        if (r.pest == 202 && std::wstring(r.name) == L"1") {
            auto one = Sessions();
            ASSERT_EQ(one.size(), 1u);
            EXPECT_EQ(describe(one[0].Get()).first, L"1 object: B");
        }
    }
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(describe(sessions[0].Get()).first, L"5 objects: B, D, A, \u2026");
    const std::wstring older = Dir(tree_) + L"\\older.txt";
    WriteCraftedSession(7, L"File \"" + older + L"\"", {{kv::ObjectType::File, older, L"", "older"}}, {}, 0,
                        kv::kOldestSessionFormat);
    EXPECT_EQ(describe(SessionWithId(7).Get()).first, L"1 object: A");
    // Definitions that no longer know D, nor the older session's A.
    WriteDefinitions(Dir(program_), "version = 2\n[pest 202]\nname = B\n[pest 203]\nname = C\n");
    sessions = Sessions();
    const auto [text, time] = describe(sessions[0].Get());
    EXPECT_EQ(text, L"5 objects: B, D, A, \u2026");
    EXPECT_EQ(StandingOf(sessions[0].Get()).names, (std::vector<std::wstring>{L"B", L"D", L"A", L"C"}));
    // What the session recorded of a pest the definitions no longer know, for its details; the older
    // session recorded nothing.
    auto recorded = [](IQuarantineSession* session, LONG pest) {
        ComPtr<ISessionContents> contents;
        kvw::Bstr name;
        EXPECT_EQ(session->QueryInterface(__uuidof(ISessionContents),
                                          reinterpret_cast<void**>(contents.GetAddressOf())),
                  S_OK);
        const HRESULT hr = contents ? contents->GetRecordedName(pest, name.Put()) : E_FAIL;
        return std::make_pair(hr, name.Str());
    };
    EXPECT_EQ(recorded(sessions[0].Get(), 204), std::make_pair(S_OK, std::wstring(L"D")));
    EXPECT_EQ(recorded(SessionWithId(7).Get(), 201), std::make_pair(S_FALSE, std::wstring()));
    EXPECT_EQ(describe(SessionWithId(7).Get()).first, L"1 object: File \"" + older + L"\"");
    // Within the minute around the removal (DATE counts days).
    EXPECT_GT(time, before - 1.0 / 1440);
    EXPECT_LT(time, before + 1.0 / 1440);

    auto opened = Create<IQuarantineSession>(CLSID_QuarantineSession);
    kvw::Bstr file(SessionFile(sessions[0].Get()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(opened.Get(), 7, file.Get(), &ok), S_OK);
    EXPECT_EQ(describe(opened.Get()), std::make_pair(text, time));

    WriteBytes(SessionFile(sessions[0].Get()), "not a session");
    EXPECT_EQ(describe(Sessions()[0].Get()), std::make_pair(std::wstring(), DATE(0)));
}

// A removal refused after its object was written into the session (here a program holds the file open
// for reading without letting it be deleted) leaves no trace: a session it started goes, an earlier
// session keeps exactly the entries it had.
TEST_F(QuarantineTest, ARemovalRefusedAfterItsCaptureLeavesNoTraceInTheQuarantine) {
    const std::wstring kept = Dir(tree_) + L"\\kept.exe", held = Dir(tree_) + L"\\held.exe";
    WriteBytes(kept, "kept");
    WriteBytes(held, "held");
    auto refused = [&] {
        kvw::UniqueFile holder(
            CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        EXPECT_FALSE(Remove(202, L"File \"" + held + L"\""));
    };
    refused();
    EXPECT_TRUE(Sessions().empty());
    ASSERT_TRUE(Remove(201, L"File \"" + kept + L"\""));
    refused();
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::wstring file = SessionFile(sessions[0].Get());
    EXPECT_EQ(OpenSession(file).items,
              (std::vector<std::pair<LONG, std::wstring>>{{201, L"File \"" + kept + L"\""}}));
    EXPECT_TRUE(Restore(sessions[0].Get()));
    EXPECT_EQ(ReadBytes(kept), "kept");
    EXPECT_EQ(ReadBytes(held), "held");
    EXPECT_FALSE(Exists(file));
}

TEST_F(QuarantineTest, RestoreNeverOverwritesAndKeepsWhatItCouldNotRestore) {
    std::wstring a = Dir(tree_) + L"\\a.exe", b = Dir(tree_) + L"\\b.exe";
    WriteBytes(a, "original a");
    WriteBytes(b, "original b");
    ASSERT_TRUE(Remove(201, L"File \"" + a + L"\""));
    ASSERT_TRUE(Remove(202, L"File \"" + b + L"\""));
    WriteBytes(b, "a different b"); // something else now stands in b's place
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    std::wstring file = SessionFile(sessions[0].Get());
    EXPECT_FALSE(Restore(sessions[0].Get()));
    EXPECT_EQ(ReadBytes(a), "original a");
    EXPECT_EQ(ReadBytes(b), "a different b");
    auto left = OpenSession(file);
    EXPECT_TRUE(left.open);
    EXPECT_EQ(left.items, (std::vector<std::pair<LONG, std::wstring>>{{202, L"File \"" + b + L"\""}}));
    // Once the way is clear the rest comes back and the session goes.
    DeleteFileW(b.c_str());
    sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(Restore(sessions[0].Get()));
    EXPECT_EQ(ReadBytes(b), "original b");
    EXPECT_FALSE(Exists(file));
}

// A caller that names a window through IRestoreProgress is posted each restore's count of the objects
// the session lists: a folder of several files is one of them, and an object that stays in the
// quarantine is counted as dealt with.
TEST_F(QuarantineTest, ARestorePostsItsCountOfTheSessionsObjectsToTheWindowNamed) {
    const std::wstring folder = Dir(tree_) + L"\\Toolbar", a = Dir(tree_) + L"\\a.exe",
                       b = Dir(tree_) + L"\\b.exe";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* name : {L"\\1.dll", L"\\2.dll", L"\\3.dll"})
        WriteBytes(folder + name, "part");
    WriteBytes(a, "original a");
    WriteBytes(b, "original b");
    ASSERT_TRUE(Remove(201, L"Folder \"" + folder + L"\""));
    ASSERT_TRUE(Remove(202, L"File \"" + a + L"\""));
    ASSERT_TRUE(Remove(203, L"File \"" + b + L"\""));
    WriteBytes(b, "a different b");
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(OpenSession(SessionFile(sessions[0].Get())).items.size(), 3u);

    ComPtr<IRestoreProgress> progress;
    ASSERT_EQ(quarantine_.As(&progress), S_OK);
    const HWND window =
        CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const base::win::ScopeGuard destroyed([window] { DestroyWindow(window); });
    constexpr UINT kMessage = WM_APP + 7;
    // A system message would mean something else to the window.
    EXPECT_EQ(progress->SetProgressWindow(window, WM_CLOSE), E_INVALIDARG);
    ASSERT_EQ(progress->SetProgressWindow(window, kMessage), S_OK);
    // Posted to this thread's window: taken from its queue once the restore has returned.
    const auto posted = [&] {
        std::vector<std::pair<WPARAM, LPARAM>> counts;
        MSG msg;
        while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
            EXPECT_EQ(msg.message, kMessage);
            counts.emplace_back(msg.wParam, msg.lParam);
        }
        return counts;
    };
    using Counts = std::vector<std::pair<WPARAM, LPARAM>>;

    EXPECT_FALSE(Restore(sessions[0].Get()));
    EXPECT_EQ(posted(), (Counts{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    // The session now lists what stayed, and is counted as such.
    DeleteFileW(b.c_str());
    sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(Restore(sessions[0].Get()));
    EXPECT_EQ(posted(), (Counts{{0, 1}, {1, 1}}));
    EXPECT_EQ(ReadBytes(b), "original b");
    EXPECT_EQ(ReadBytes(folder + L"\\3.dll"), "part");
}

TEST_F(QuarantineTest, DamagedSessionsAreReportedNotRestored) {
    std::wstring f = Dir(tree_) + L"\\victim.bin";
    enum class Damage { Truncate, TinyFile, Header, Garbage };
    for (Damage damage : {Damage::Truncate, Damage::TinyFile, Damage::Header, Damage::Garbage}) {
        SCOPED_TRACE(int(damage));
        WriteBytes(f, RandomBytes(10000, 3));
        ASSERT_TRUE(Remove(201, L"File \"" + f + L"\""));
        auto sessions = Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        std::wstring file = SessionFile(sessions[0].Get());
        std::string bytes = ReadBytes(file);
        if (damage == Damage::Truncate) bytes.resize(bytes.size() - 100);
        if (damage == Damage::TinyFile) bytes.resize(10);
        if (damage == Damage::Header) bytes[9] ^= 0x40;
        if (damage == Damage::Garbage) bytes = RandomBytes(bytes.size(), 4);
        WriteBytes(file, bytes);

        sessions = Sessions();
        ASSERT_EQ(sessions.size(), 1u); // still listed, so that it can be deleted
        EXPECT_EQ(SessionFile(sessions[0].Get()), file);
        auto opened = OpenSession(file);
        EXPECT_FALSE(opened.open);
        EXPECT_TRUE(opened.items.empty());
        EXPECT_FALSE(Restore(sessions[0].Get()));
        EXPECT_FALSE(Exists(f));
        VARIANT_BOOL deleted = VARIANT_FALSE;
        quarantine_->DeleteSession(sessions[0].Get(), &deleted);
        EXPECT_EQ(deleted, VARIANT_TRUE);
        // The next removal must not go into the deleted session.
        auto scanner = Create<IScanner>(CLSID_Scanner);
        VARIANT_BOOL ok;
        scanner->Initialize(dir_.Get(), &ok);
        scanner->ScanRegistry(&ok);
    }
    // Corrupt content (not metadata) is caught by the hash at restore time.
    WriteBytes(f, RandomBytes(10000, 5));
    ASSERT_TRUE(Remove(201, L"File \"" + f + L"\""));
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    std::wstring file = SessionFile(sessions[0].Get());
    std::string bytes = ReadBytes(file);
    bytes[bytes.size() - 500] ^= 1;
    WriteBytes(file, bytes);
    EXPECT_FALSE(Restore(sessions[0].Get()));
    EXPECT_FALSE(Exists(f));
    EXPECT_TRUE(Exists(file));
}

TEST_F(QuarantineTest, RefusesLocationsItCannotHandleSafely) {
    for (const wchar_t* loc : {L"File \"C:\\\"", L"Folder \"C:\\windows\"", L"nonsense", L"File \"\"",
                               L"Gizmo \"C:\\x\"", L"File \"relative\\path\""}) {
        EXPECT_FALSE(Remove(201, loc)) << Utf8(loc);
        EXPECT_FALSE(LastReason().empty()) << Utf8(loc);
    }
    // A registry refusal names the registry's own status, not whatever the last file call left behind.
    EXPECT_FALSE(Remove(203, L"RegKey \"" + key_.Path() + L"\\Missing\""));
    EXPECT_NE(LastReason().find(L"0x00000002"), std::wstring::npos) << Utf8(LastReason());
    std::wstring f = Dir(tree_) + L"\\kept.txt";
    WriteBytes(f, "x");
    EXPECT_FALSE(Remove(999, L"File \"" + f + L"\"")); // unknown pest
    EXPECT_TRUE(Exists(f));
    EXPECT_TRUE(Sessions().empty());
}

TEST_F(QuarantineTest, ARunningProcessIsStoppedAndItsFileQuarantined) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring agent = Dir(tree_) + L"\\kvsample-agent.exe";
    ASSERT_TRUE(CopyFileW(self.c_str(), agent.c_str(), TRUE));
    std::string before = ReadBytes(agent);
    WriteDefinitions(Dir(program_), kDefs + "[pest 220]\nname = Agent\nprocess = kvsample-agent.exe\n");
    SetEnvironmentVariableW(L"KVCTL_TEST_SLEEPER", L"1");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + agent + L"\"";
    BOOL started =
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"KVCTL_TEST_SLEEPER", nullptr);
    ASSERT_TRUE(started);
    kvw::UniqueHandle process(pi.hProcess), thread(pi.hThread);

    // The scanner reports it; the exterminator stops it and quarantines its file.
    auto scanner = Create<IScanner>(CLSID_Scanner);
    RecordingCallback cb;
    VARIANT_BOOL ok;
    scanner->Initialize(dir_.Get(), &ok);
    scanner->SetCallback(cb.Get());
    std::vector<RecordingCallback::Detection> found;
    for (int attempt = 0; attempt < 50 && found.empty(); ++attempt, Sleep(100)) {
        cb.Clear();
        scanner->ScanMemory(&ok);
        found = cb.detections;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(kv::EqualNoCase(found[0].location, L"Process \"" + agent + L"\""));
    exterminator_->Initialize(dir_.Get(), dir_.Get(), dir_.Get(), dir_.Get(), &ok);
    EXPECT_TRUE(Remove(220, found[0].location));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(Exists(agent));
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(OpenSession(SessionFile(sessions[0].Get())).items,
              (std::vector<std::pair<LONG, std::wstring>>{{220, found[0].location}}));
    ASSERT_TRUE(Restore(sessions[0].Get()));
    EXPECT_EQ(ReadBytes(agent), before);
}

// KVClean.exe removes a large file; it is killed at different moments. Afterwards the file is in place,
// unchanged, or in a session that opens and restores it.
TEST_F(QuarantineTest, RemovalKilledMidwayLosesNothing) {
    const std::string content = RandomBytes(48 * 1024 * 1024, 6);
    std::string defs = kDefs + "[pest 210]\nname = Big\nhash = " + std::to_string(content.size()) + " " +
                       Sha256Hex(content) + "\n";
    WriteDefinitions(Dir(program_), defs);
    std::wstring dir = Dir(tree_) + L"\\big";
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring big = dir + L"\\big.bin";
    WriteBytes(big, content);
    int inPlace = 0, inSession = 0, midWrite = 0;
    for (DWORD delay : {150u, 200u, 250u, 300u, 350u, 400u, 450u, 550u, 700u, 1000u}) {
        SCOPED_TRACE(delay);
        std::wstring cmd = L"\"" + StageFolder() + L"KVClean.exe\" --remove --folder \"" + Dir(program_) +
                           L"\" \"" + dir + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(
            CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        kvw::UniqueHandle process(pi.hProcess), thread(pi.hThread);
        if (WaitForSingleObject(pi.hProcess, delay) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, 30000);

        for (auto& s : Sessions()) {
            auto opened = OpenSession(SessionFile(s.Get()));
            EXPECT_TRUE(opened.open) << "every session reads";
            EXPECT_FALSE(opened.items.empty()) << "no session is listed before it holds something";
        }
        // A draft session left behind: the kill came while the object was being written into it.
        WIN32_FIND_DATAW d;
        kvw::UniqueFind drafts(FindFirstFileW((Dir(program_) + L"\\Quarantine\\~draft-*").c_str(), &d));
        if (drafts) {
            ++midWrite;
            do
                DeleteFileW((Dir(program_) + L"\\Quarantine\\" + d.cFileName).c_str());
            while (FindNextFileW(drafts.Get(), &d));
        }
        if (Exists(big)) {
            ++inPlace;
            EXPECT_EQ(Sha256Hex(ReadBytes(big)), Sha256Hex(content));
        } else {
            ++inSession;
            bool restored = false;
            for (auto& s : Sessions())
                if (!OpenSession(SessionFile(s.Get())).items.empty()) restored |= Restore(s.Get());
            EXPECT_TRUE(restored);
            ASSERT_TRUE(Exists(big));
            EXPECT_EQ(Sha256Hex(ReadBytes(big)), Sha256Hex(content));
        }
        for (auto& s : Sessions())
            quarantine_->DeleteSession(s.Get(), nullptr); // the result is optional
        EXPECT_TRUE(Sessions().empty());
    }
    std::printf("[          ] killed removals: %d left the file in place (%d while it was being written), %d "
                "in a session\n",
                inPlace, midWrite, inSession);
}

TEST_F(QuarantineTest, DraftsOfKilledRemovalsAreDiscardedWhenStale) {
    // A removal killed before its first entry was committed leaves an unlisted draft (its object is still
    // in place). The next start of the exterminator discards old drafts and leaves a young one, which a
    // removal of another process may still be writing.
    const std::wstring folder = Dir(program_) + L"\\Quarantine\\";
    const std::wstring stale = folder + L"~draft-00000001-00000001-1.kvq-new";
    const std::wstring young = folder + L"~draft-00000002-00000002-2.kvq-new";
    WriteBytes(stale, "draft");
    WriteBytes(young, "draft");
    kvw::UniqueFile h(
        CreateFileW(stale.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    FILETIME old;
    GetSystemTimeAsFileTime(&old);
    ULARGE_INTEGER t{{old.dwLowDateTime, old.dwHighDateTime}};
    t.QuadPart -= 3600ULL * 10000000ULL; // an hour ago
    old = {t.LowPart, t.HighPart};
    SetFileTime(h.Get(), nullptr, nullptr, &old);
    h.Reset();

    auto second = Create<IExterminator>(CLSID_Exterminator);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(second.Get(), 25, dir_.Get(), dir_.Get(), dir_.Get(), dir_.Get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_FALSE(Exists(stale));
    EXPECT_TRUE(Exists(young));
    EXPECT_TRUE(Sessions().empty()) << "drafts are never listed";
}

// Under Wine a link to a file looks like a plain file in a listing, and deleting it by name deletes
// what it points to. None of these may touch the target, and each refusal says why.
TEST_F(QuarantineTest, RemovalNeverFollowsALink) {
    TempFolder outside;
    const std::wstring target = Dir(outside) + L"\\target.exe", other = Dir(outside) + L"\\dir";
    WriteBytes(target, "the user's own file");
    CreateDirectoryW(other.c_str(), nullptr);
    WriteBytes(other + L"\\inner.exe", "the user's other file");
    const std::wstring root = Dir(tree_);
    MakeHostLink(root + L"\\link.exe", target);
    CreateDirectoryW((root + L"\\Toolbar").c_str(), nullptr);
    WriteBytes(root + L"\\Toolbar\\own.dll", "toolbar's own file");
    MakeHostLink(root + L"\\Toolbar\\link.dll", target);
    MakeHostLink(root + L"\\dirlink", other);

    const std::wstring cases[] = {
        L"File \"" + root + L"\\link.exe\"",           // the object is a link to a file
        L"Folder \"" + root + L"\\Toolbar\"",          // a folder holding a link to a file
        L"File \"" + root + L"\\dirlink\\inner.exe\"", // a file reached through a linked folder
        L"Folder \"" + root + L"\\dirlink\"",          // a link to a folder
    };
    for (auto& loc : cases) {
        EXPECT_FALSE(Remove(201, loc)) << Utf8(loc);
        EXPECT_NE(LastReason().find(L"link"), std::wstring::npos) << Utf8(loc) << ": " << Utf8(LastReason());
    }
    EXPECT_EQ(ReadBytes(target), "the user's own file");
    EXPECT_EQ(ReadBytes(other + L"\\inner.exe"), "the user's other file");
    EXPECT_EQ(ReadBytes(root + L"\\Toolbar\\own.dll"), "toolbar's own file");
    EXPECT_EQ(ReadBytes(root + L"\\link.exe"), "the user's own file"); // the link itself is left too
    EXPECT_TRUE(Sessions().empty());
}

// Quarantine, then put a link where the object or one of its folders was: the restore writes nothing
// through it, reports the conflict and keeps the entry.
TEST_F(QuarantineTest, RestoreNeverWritesThroughALink) {
    TempFolder outside;
    const std::wstring root = Dir(tree_), folder = root + L"\\Toolbar", nested = root + L"\\a\\b";
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"\\tb.dll", "toolbar");
    CreateDirectoryW((root + L"\\a").c_str(), nullptr);
    CreateDirectoryW(nested.c_str(), nullptr);
    WriteBytes(nested + L"\\deep.exe", "deep");
    WriteBytes(root + L"\\same.exe", "same content");
    WriteBytes(Dir(outside) + L"\\same.exe", "same content");

    struct Case {
        const wchar_t* what;
        std::wstring location;
        std::function<void()> putLink; // after the removal
    } cases[] = {
        {L"the folder's place", L"Folder \"" + folder + L"\"", [&] { MakeHostLink(folder, Dir(outside)); }},
        {L"a parent folder", L"File \"" + nested + L"\\deep.exe\"",
         [&] {
             RemoveDirectoryW(nested.c_str());
             RemoveDirectoryW((root + L"\\a").c_str());
             MakeHostLink(root + L"\\a", Dir(outside));
         }},
        // A link to a file of equal content is still not the object: not "already restored".
        {L"the file's place", L"File \"" + root + L"\\same.exe\"",
         [&] { MakeHostLink(root + L"\\same.exe", Dir(outside) + L"\\same.exe"); }},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(Remove(201, c.location)) << Utf8(c.location) << ": " << Utf8(LastReason());
        NewScan();
        c.putLink();
    }
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 3u);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_FALSE(Restore(sessions[i].Get())) << Utf8(cases[i].what);
        EXPECT_NE(reason_.find(L"link"), std::wstring::npos) << Utf8(cases[i].what) << ": " << Utf8(reason_);
        EXPECT_EQ(OpenSession(SessionFile(sessions[i].Get())).items.size(), 1u) << Utf8(cases[i].what);
    }
    // Nothing was written into the folder the links point to.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW d;
    kvw::UniqueFind find(FindFirstFileW((Dir(outside) + L"\\*").c_str(), &d));
    do {
        if (wcscmp(d.cFileName, L".") && wcscmp(d.cFileName, L"..")) names.push_back(d.cFileName);
    } while (find && FindNextFileW(find.Get(), &d));
    EXPECT_EQ(names, std::vector<std::wstring>{L"same.exe"});
    EXPECT_EQ(ReadBytes(Dir(outside) + L"\\same.exe"), "same content");
}

// Registry links made by a test, deleted as links when it ends: deleting one by name, as a tree delete
// does, would act on its target and leave the link (and the test's key) behind.
struct RegistryLinks {
    std::vector<std::wstring> made;
    ~RegistryLinks() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            kvw::UniqueKey link;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, it->c_str(), REG_OPTION_OPEN_LINK, DELETE, link.Put()) ==
                ERROR_SUCCESS)
                NtDeleteKey(link.Get());
        }
    }
};

// A registry link at subKey (under HKEY_CURRENT_USER) to targetSubKey: every open through it, at any level,
// lands in the target.
void MakeRegistryLink(RegistryLinks& links, const std::wstring& subKey, const std::wstring& targetSubKey) {
    kvw::UniqueHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()));
    alignas(TOKEN_USER) BYTE buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size));
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid));
    const base::win::UniqueLocalMem sidText(sid);
    const std::wstring target = L"\\REGISTRY\\USER\\" + std::wstring(sid) + L"\\" + targetSubKey;
    kvw::UniqueKey link;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr,
                              REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_CREATE_LINK,
                              nullptr, link.Put(), nullptr),
              ERROR_SUCCESS);
    links.made.push_back(subKey);
    ASSERT_EQ(RegSetValueExW(link.Get(), L"SymbolicLinkValue", 0, REG_LINK,
                             reinterpret_cast<const BYTE*>(target.c_str()),
                             static_cast<DWORD>(target.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // The link works: the target's contents are seen through it.
    kvw::UniqueKey through;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, through.Put()), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(through.Get(), L"keep", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// Registry links are treated as file links are: removal never acts on a link or through one, and restore
// never writes through a link put in the key's place or a parent's; the key linked to stays as it was.
TEST_F(QuarantineTest, RegistryLinksAreNeverFollowed) {
    const std::wstring base = key_.SubKey(), target = base + L"\\Target";
    SetValue(target, L"keep", REG_SZ, W(L"the user's data"));
    SetValue(target + L"\\Inner", L"deep", REG_SZ, W(L"more of it"));
    const RegTree before = RegTreeOf(target);
    ASSERT_FALSE(before.empty());
    RegistryLinks links;

    MakeRegistryLink(links, base + L"\\LinkKey", target);
    SetValue(base + L"\\Holder", L"v", REG_SZ, W(L"holder"));
    MakeRegistryLink(links, base + L"\\Holder\\Inner", target);
    MakeRegistryLink(links, base + L"\\ViaLink", target);
    for (const std::wstring& location :
         {L"RegKey \"" + key_.Path() + L"\\LinkKey\"", L"RegKey \"" + key_.Path() + L"\\Holder\"",
          L"RegValue \"" + key_.Path() + L"\\ViaLink\\keep\""}) {
        EXPECT_FALSE(Remove(203, location)) << Utf8(location);
        EXPECT_NE(LastReason().find(L"link"), std::wstring::npos)
            << Utf8(location) << ": " << Utf8(LastReason());
        EXPECT_EQ(RegTreeOf(target), before) << Utf8(location);
    }
    EXPECT_TRUE(Sessions().empty()) << "nothing refused is kept in a session";

    // Restore: the key's own place, and a parent's, taken by a link after the removal.
    SetValue(base + L"\\Toolbar", L"tb", REG_SZ, W(L"toolbar"));
    SetValue(base + L"\\Parent\\Child", L"c", REG_SZ, W(L"child"));
    ASSERT_TRUE(Remove(203, L"RegKey \"" + key_.Path() + L"\\Toolbar\"")) << Utf8(LastReason());
    NewScan();
    ASSERT_TRUE(Remove(203, L"RegKey \"" + key_.Path() + L"\\Parent\\Child\"")) << Utf8(LastReason());
    MakeRegistryLink(links, base + L"\\Toolbar", target);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, (base + L"\\Parent").c_str()), ERROR_SUCCESS);
    MakeRegistryLink(links, base + L"\\Parent", target);
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 2u);
    for (auto& session : sessions) {
        EXPECT_FALSE(Restore(session.Get()));
        EXPECT_NE(reason_.find(L"link"), std::wstring::npos) << Utf8(reason_);
        EXPECT_EQ(OpenSession(SessionFile(session.Get())).items.size(), 1u) << "the entry stays";
    }
    EXPECT_EQ(RegTreeOf(target), before) << "nothing was written into the key the links point to";
}

// A crafted session can name any object: only one that lies at or below its entry's location is ever
// restored, and a session that breaks this is refused whole, shown as damaged, and can be deleted.
TEST_F(QuarantineTest, ACraftedSessionCannotRestoreAnywhereElse) {
    TempFolder elsewhere;
    const std::wstring harmless = Dir(tree_) + L"\\harmless.txt";
    const std::wstring runKey = key_.Path() + L"\\Run";
    const std::wstring climbed = kvw::ParentOf(kvw::ParentOf(Dir(tree_))) + L"\\x";
    DeleteFileW(climbed.c_str());
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    SetCurrentDirectoryW(Dir(tree_).c_str());
    struct Case {
        std::wstring location;
        std::vector<CraftedObject> objects;
    } cases[] = {
        {L"File \"" + harmless + L"\"",
         {{kv::ObjectType::File, harmless, L"", "harmless"},
          {kv::ObjectType::File, Dir(elsewhere) + L"\\evil.exe", L"", "MZ evil"}}},
        {L"File \"" + harmless + L"\"",
         {{kv::ObjectType::File, harmless, L"", "harmless"},
          {kv::ObjectType::RegValue, runKey, L"Evil", W(L"C:\\evil.exe"), REG_SZ}}},
        {L"File \"..\\..\\x\"", {{kv::ObjectType::File, L"..\\..\\x", L"", "MZ relative"}}},
        {L"Folder \"" + Dir(tree_) + L"\"",
         {{kv::ObjectType::File, Dir(tree_) + L"\\..\\evil.exe", L"", "MZ climbing"}}},
        // Cookie rows only go into the store and host their entry names.
        {L"Cookie \"" + Dir(tree_) + L"\\Cookies\" (.t.example)",
         {{kv::ObjectType::CookieRows, Dir(elsewhere) + L"\\Cookies", L".t.example", "rows"}}},
        {L"File \"" + harmless + L"\"", {{kv::ObjectType::CookieRows, harmless, L".t.example", "rows"}}},
        {L"Cookie \"Cookies\" (.t.example)",
         {{kv::ObjectType::CookieRows, L"Cookies", L".t.example", "rows"}}},
    };
    LONG id = 40;
    for (auto& c : cases) {
        WriteCraftedSession(++id, c.location, c.objects);
        auto session = SessionWithId(id);
        ASSERT_TRUE(session) << "a damaged session is still listed, so that it can be deleted";
        EXPECT_FALSE(Restore(session.Get())) << Utf8(c.location);
        EXPECT_NE(reason_.find(L"is damaged"), std::wstring::npos) << Utf8(reason_);
        EXPECT_FALSE(OpenSession(SessionFile(session.Get())).open);
        EXPECT_NE(LastReason().find(L"is damaged"), std::wstring::npos) << "Open keeps its reason too";
        VARIANT_BOOL deleted = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(quarantine_.Get(), 26, session.Get(), &deleted), S_OK);
        EXPECT_EQ(deleted, VARIANT_TRUE);
    }
    SetCurrentDirectoryW(cwd);
    EXPECT_FALSE(Exists(harmless));
    EXPECT_FALSE(Exists(Dir(elsewhere) + L"\\evil.exe"));
    EXPECT_FALSE(Exists(climbed));
    EXPECT_FALSE(Exists(kvw::ParentOf(Dir(tree_)) + L"\\evil.exe"));
    EXPECT_TRUE(RegTreeOf(key_.SubKey() + L"\\Run").empty());
}

// A session is sealed with the quarantine's key, which the system keeps for the machine (DPAPI): one
// edited with every check recomputed, one without a seal (an older engine's), and any session while no
// copy of the key can be had, are refused with the reason, which tells a key that is missing or cannot be
// unlocked from a session changed since; they stay listed, tell their time and what they hold, and can be
// deleted; nothing is written.
TEST_F(QuarantineTest, OnlySessionsSealedWithTheQuarantinesKeyAreRestored) {
    const std::wstring f = Dir(tree_) + L"\\sealed.txt";
    const std::wstring keyFile = Dir(program_) + L"\\Quarantine\\kvseal.key";
    WriteBytes(f, "the removed content");
    ASSERT_TRUE(Remove(201, L"File \"" + f + L"\"")) << Utf8(LastReason());
    ASSERT_TRUE(Exists(keyFile)) << "made by the first removal";
    auto sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::wstring file = SessionFile(sessions[0].Get());
    const std::string original = ReadBytes(file), key = ReadBytes(keyFile);

    const struct {
        const char* name;
        std::string replacement; // of the key file, whose registry copy is forgotten too; empty: deleted
        LONG state;
        const wchar_t* reason;
    } keyCases[] = {
        {"key missing", "", kvSessionKeyMissing, L"is missing, and so is its copy in the registry"},
        {"key damaged", std::string(32, 'k'), kvSessionKeyLocked, L"cannot be unlocked"},
    };
    for (const auto& c : keyCases) {
        SCOPED_TRACE(c.name);
        ForgetSealKeyCopies();
        if (c.replacement.empty())
            DeleteFileW(keyFile.c_str());
        else
            WriteBytes(keyFile, c.replacement);
        EXPECT_FALSE(Restore(sessions[0].Get()));
        EXPECT_NE(reason_.find(c.reason), std::wstring::npos) << Utf8(reason_);
        EXPECT_EQ(reason_.find(L"changed"), std::wstring::npos) << Utf8(reason_);
        const SessionStanding standing = StandingOf(Sessions().at(0).Get());
        EXPECT_EQ(standing.state, c.state) << Utf8(standing.reason);
        EXPECT_NE(standing.reason.find(c.reason), std::wstring::npos) << Utf8(standing.reason);
        EXPECT_EQ(standing.objects, 1);
        EXPECT_EQ(standing.names, std::vector<std::wstring>{L"A"});
        DATE time = 0;
        EXPECT_EQ(CallSlot(Sessions().at(0).Get(), 14, &time), S_OK);
        EXPECT_NE(time, 0);
        EXPECT_FALSE(OpenSession(file).open);
        EXPECT_FALSE(Exists(f));
        EXPECT_EQ(ReadBytes(file), original);
    }
    WriteBytes(keyFile, key);
    EXPECT_EQ(OpenSession(file).items.size(), 1u);
    EXPECT_EQ(StandingOf(Sessions().at(0).Get()).state, kvSessionRestorable);

    // The same entry with other content, its hashes and checks made anew, and the original seal kept.
    MemorySessionSource source(original);
    kv::SessionHeader header;
    std::vector<kv::QuarantinedEntry> entries;
    std::string why;
    ASSERT_TRUE(kv::ParseSession(source, header, entries, why)) << why;
    ASSERT_EQ(header.seals.size(), 1u);
    const std::string seal =
        original.substr(header.seals[0].start, header.seals[0].end - header.seals[0].start);
    struct Case {
        const char* name;
        std::string tail;
        const wchar_t* reason;
        LONG state;
    } cases[] = {{"edited", seal, L"seal does not match", kvSessionChanged},
                 {"unsealed", "", L"no seal", kvSessionNotSealed}};
    LONG id = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCraftedSession(++id, L"File \"" + f + L"\"",
                            {{kv::ObjectType::File, f, L"", "MZ not what was removed"}}, c.tail,
                            header.created);
        auto crafted = SessionWithId(id);
        ASSERT_TRUE(crafted) << "listed, so that it can be deleted";
        EXPECT_FALSE(Restore(crafted.Get()));
        EXPECT_NE(reason_.find(c.reason), std::wstring::npos) << Utf8(reason_);
        EXPECT_EQ(StandingOf(crafted.Get()).state, c.state);
        EXPECT_FALSE(OpenSession(SessionFile(crafted.Get())).open);
        EXPECT_FALSE(Exists(f));
        VARIANT_BOOL deleted = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(quarantine_.Get(), 26, crafted.Get(), &deleted), S_OK);
        EXPECT_EQ(deleted, VARIANT_TRUE);
    }

    EXPECT_TRUE(Restore(sessions[0].Get())) << Utf8(reason_);
    EXPECT_EQ(ReadBytes(f), "the removed content");
}

// The seal key is kept twice, in its file and in a registry copy: losing either loses no session, and the
// next removal puts it back. Losing both, the engine never makes a new key while sealed sessions remain
// (every earlier session would then be refused): the removal is refused with the reason, and nothing is
// removed. A session sealed with another key says so, rather than that it was changed; once the sessions
// that need the lost key are deleted, removals go on with a new one.
TEST_F(QuarantineTest, TheSealKeyIsKeptTwiceAndNeverMadeAnewWhileSessionsNeedIt) {
    const std::wstring keyFile = Dir(program_) + L"\\Quarantine\\kvseal.key";
    auto removeInNewBatch = [&](const wchar_t* name) {
        NewScan();
        const std::wstring path = Dir(tree_) + L"\\" + name;
        WriteBytes(path, Utf8(name));
        return Remove(201, L"File \"" + path + L"\"");
    };
    ASSERT_TRUE(removeInNewBatch(L"first.txt")) << Utf8(LastReason());
    const std::string key = ReadBytes(keyFile);

    // The file lost: the copy restores, and the next removal puts the same key back in its file.
    ASSERT_TRUE(DeleteFileW(keyFile.c_str()));
    EXPECT_EQ(StandingOf(Sessions().at(0).Get()).state, kvSessionRestorable);
    EXPECT_TRUE(OpenSession(SessionFile(Sessions().at(0).Get())).open);
    ASSERT_TRUE(removeInNewBatch(L"second.txt")) << Utf8(LastReason());
    ASSERT_TRUE(Exists(keyFile));
    // The copy lost: the file restores, and the next removal writes the copy again.
    ForgetSealKeyCopies();
    ASSERT_TRUE(removeInNewBatch(L"third.txt")) << Utf8(LastReason());
    ASSERT_TRUE(DeleteFileW(keyFile.c_str()));
    ASSERT_EQ(Sessions().size(), 3u);
    for (auto& session : Sessions())
        EXPECT_EQ(StandingOf(session.Get()).state, kvSessionRestorable) << Utf8(SessionFile(session.Get()));

    // Both lost: the removal is refused with the reason, nothing is removed and no key is made.
    ForgetSealKeyCopies();
    const std::wstring kept = Dir(tree_) + L"\\kept.txt";
    WriteBytes(kept, "kept");
    NewScan();
    EXPECT_FALSE(Remove(201, L"File \"" + kept + L"\""));
    const std::wstring refusal = LastReason();
    EXPECT_NE(refusal.find(L"is missing, and so is its copy in the registry"), std::wstring::npos)
        << Utf8(refusal);
    EXPECT_NE(refusal.find(L"3 sessions in the quarantine were sealed with it"), std::wstring::npos)
        << Utf8(refusal);
    EXPECT_EQ(ReadBytes(kept), "kept");
    EXPECT_FALSE(Exists(keyFile));
    EXPECT_EQ(Sessions().size(), 3u);
    for (auto& session : Sessions())
        EXPECT_EQ(StandingOf(session.Get()).state, kvSessionKeyMissing);

    // Another key in the file: sessions sealed with this quarantine's say so, not that they changed.
    {
        TempFolder other;
        WriteDefinitions(Dir(other), kDefs);
        auto elsewhere = Create<IExterminator>(CLSID_Exterminator);
        kvw::Bstr otherDir(Dir(other) + L"\\");
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(elsewhere.Get(), 25, otherDir.Get(), otherDir.Get(), otherDir.Get(),
                           otherDir.Get(), &ok),
                  S_OK);
        const std::wstring there = Dir(tree_) + L"\\there.txt";
        WriteBytes(there, "there");
        kvw::Bstr loc(L"File \"" + there + L"\"");
        VARIANT_BOOL removed = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(elsewhere.Get(), 7, LONG(201), loc.Get(), VARIANT_BOOL(VARIANT_FALSE), &removed),
                  S_OK);
        ASSERT_EQ(removed, VARIANT_TRUE) << Utf8(LastReason());
        WriteBytes(keyFile, ReadBytes(Dir(other) + L"\\Quarantine\\kvseal.key"));
        ForgetSealKeyCopies();
    }
    const SessionStanding other = StandingOf(Sessions().at(0).Get());
    EXPECT_EQ(other.state, kvSessionOtherKey) << Utf8(other.reason);
    EXPECT_NE(other.reason.find(L"sealed with another seal key"), std::wstring::npos) << Utf8(other.reason);
    EXPECT_FALSE(Restore(Sessions().at(0).Get()));
    EXPECT_NE(reason_.find(L"sealed with another seal key"), std::wstring::npos) << Utf8(reason_);

    // The key file back as it was: every session restores.
    WriteBytes(keyFile, key);
    for (auto& session : Sessions())
        EXPECT_TRUE(Restore(session.Get())) << Utf8(reason_);
    EXPECT_EQ(ReadBytes(Dir(tree_) + L"\\first.txt"), "first.txt");

    // With no session left that needs it, a lost key is made anew by the next removal.
    WriteBytes(Dir(tree_) + L"\\last.txt", "last");
    ASSERT_TRUE(DeleteFileW(keyFile.c_str()));
    ForgetSealKeyCopies();
    ASSERT_TRUE(Sessions().empty());
    ASSERT_TRUE(removeInNewBatch(L"last.txt")) << Utf8(LastReason());
    EXPECT_TRUE(Exists(keyFile));
    EXPECT_NE(ReadBytes(keyFile), key);
}

// An upgraded installation: the sessions the older engine wrote carry no seal. When the quarantine gets its
// key, those that pass every check are sealed with it and restore; one that fails a check, and any unsealed
// session once the quarantine has (or had) sealed ones, stays refused, its file untouched.
TEST_F(QuarantineTest, SessionsOfAnOlderEngineAreSealedWhenTheQuarantineGetsItsKey) {
    const std::wstring keyFile = Dir(program_) + L"\\Quarantine\\kvseal.key";
    const std::wstring older = Dir(tree_) + L"\\older.txt", outside = Dir(tree_) + L"\\outside.txt";
    WriteCraftedSession(3, L"File \"" + older + L"\"",
                        {{kv::ObjectType::File, older, L"", "removed before"}});
    const std::wstring refused = WriteCraftedSession(4, L"File \"" + Dir(tree_) + L"\\in.txt\"",
                                                     {{kv::ObjectType::File, outside, L"", "elsewhere"}});
    const std::string refusedBytes = ReadBytes(refused);
    ASSERT_FALSE(Exists(keyFile));

    // The program starts again after the upgrade: the quarantine is initialised before anything is removed.
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(quarantine_.Get(), 14, dir_.Get(), &ok), S_OK);
    ASSERT_TRUE(Exists(keyFile));
    ASSERT_TRUE(SessionWithId(3));
    EXPECT_EQ(OpenSession(SessionFile(SessionWithId(3).Get())).items.size(), 1u);
    EXPECT_TRUE(Restore(SessionWithId(3).Get())) << Utf8(reason_);
    EXPECT_EQ(ReadBytes(older), "removed before");
    EXPECT_FALSE(Restore(SessionWithId(4).Get()));
    EXPECT_FALSE(Exists(outside));
    EXPECT_EQ(ReadBytes(refused), refusedBytes);

    // The key exists: a session without a seal is not the engine's any more.
    const std::wstring later = Dir(tree_) + L"\\later.txt";
    const std::wstring unsealed =
        WriteCraftedSession(5, L"File \"" + later + L"\"", {{kv::ObjectType::File, later, L"", "planted"}});
    ASSERT_EQ(CallSlot(quarantine_.Get(), 14, dir_.Get(), &ok), S_OK);
    EXPECT_FALSE(Restore(SessionWithId(5).Get()));
    EXPECT_NE(reason_.find(L"no seal"), std::wstring::npos) << Utf8(reason_);

    // Nor when the key went missing while sealed sessions remain: the new key adopts nothing.
    const std::wstring removed = Dir(tree_) + L"\\removed.txt";
    WriteBytes(removed, "sealed");
    ASSERT_TRUE(Remove(201, L"File \"" + removed + L"\"")) << Utf8(LastReason());
    const std::string unsealedBytes = ReadBytes(unsealed);
    ASSERT_TRUE(DeleteFileW(keyFile.c_str()));
    ASSERT_EQ(CallSlot(quarantine_.Get(), 14, dir_.Get(), &ok), S_OK);
    EXPECT_FALSE(Exists(keyFile));
    NewScan();
    WriteBytes(Dir(tree_) + L"\\next.txt", "next");
    ASSERT_TRUE(Remove(201, L"File \"" + Dir(tree_) + L"\\next.txt\"")) << Utf8(LastReason());
    ASSERT_TRUE(Exists(keyFile));
    EXPECT_EQ(ReadBytes(unsealed), unsealedBytes);
    EXPECT_FALSE(Restore(SessionWithId(5).Get()));
    EXPECT_FALSE(Exists(later));
}

// The key is protected for the machine, not for one account: every account of the machine shares the
// quarantine. Under Wine there is one account; this checks what a test process can: the file unlocks with
// the engine's entropy (and not without it), and what it holds is the key the sessions are sealed with.
TEST_F(QuarantineTest, TheSealKeyUnlocksWithItsEntropyAndSealsTheSessions) {
    const std::wstring f = Dir(tree_) + L"\\machine.txt";
    WriteBytes(f, "content");
    ASSERT_TRUE(Remove(201, L"File \"" + f + L"\"")) << Utf8(LastReason());
    std::string blob = ReadBytes(Dir(program_) + L"\\Quarantine\\kvseal.key");
    static const char kEntropy[] = "Tervo Brisko Scoutra quarantine seal";
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB entropy{sizeof kEntropy - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))}, out{};
    EXPECT_FALSE(
        CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    ASSERT_TRUE(
        CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    const std::string key(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    ASSERT_EQ(key.size(), 32u);

    kvw::UniqueFile session(CreateFileW(SessionFile(Sessions().at(0).Get()).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(session);
    kvw::FileSource source(session.Get());
    kv::SessionHeader header;
    std::vector<kv::QuarantinedEntry> entries;
    std::string why;
    ASSERT_TRUE(kv::ParseSession(source, header, entries, why)) << why;
    EXPECT_EQ(kv::VerifySessionSeals(source, header, key, why), kv::SealVerdict::Sealed) << why;
    EXPECT_EQ(header.keyMark, kv::SealKeyMark(key));
    EXPECT_EQ(kv::VerifySessionSeals(source, header, std::string(32, 'k'), why), kv::SealVerdict::Mismatch);
}

// Session numbers run past eight digits and, at the last id, reuse a free one: every new session is
// listed, opened and restored.
TEST_F(QuarantineTest, EveryNewSessionIsListedWhateverItsNumber) {
    const std::wstring file = Dir(tree_) + L"\\x.exe";
    for (LONG last : {99999999L, 2147483647L}) {
        WriteCraftedSession(static_cast<std::int32_t>(last), L"File \"" + Dir(tree_) + L"\\placeholder\"",
                            {});
        WriteBytes(file, "content " + std::to_string(last));
        NewScan();
        ASSERT_TRUE(Remove(201, L"File \"" + file + L"\"")) << Utf8(LastReason());
        auto sessions = Sessions();
        ASSERT_EQ(sessions.size(), 2u);
        auto added = last == 99999999L ? SessionWithId(100000000) : SessionWithId(1);
        ASSERT_TRUE(added) << "the new session is not listed after " << last;
        EXPECT_EQ(OpenSession(SessionFile(added.Get())).items.size(), 1u);
        EXPECT_TRUE(Restore(added.Get()));
        EXPECT_EQ(ReadBytes(file), "content " + std::to_string(last));
        DeleteFileW(file.c_str());
        DeleteFileW(SessionFile(SessionWithId(last).Get()).c_str());
    }
}

// A restore killed while it writes leaves a temporary beside the user's files (in a folder of the restore's
// own there): it must not hold the object's plain start meanwhile, and the next initialisation deletes it,
// with its folder.
TEST_F(QuarantineTest, AKilledRestoreLeavesNothingRunnableBehind) {
    const std::wstring file = Dir(tree_) + L"\\big.exe";
    std::string content = "MZ" + RandomBytes(48u << 20, 9);
    bool caught = false;
    for (int attempt = 0; attempt < 6 && !caught; ++attempt) {
        WriteBytes(file, content);
        NewScan();
        ASSERT_TRUE(Remove(201, L"File \"" + file + L"\"")) << Utf8(LastReason());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring cmd =
            L"\"" + StageFolder() + L"KVClean.exe\" --restore --folder \"" + Dir(program_) + L"\"";
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &si, &pi));
        kvw::UniqueHandle process(pi.hProcess), thread(pi.hThread);
        std::wstring temp, own;
        const DWORD started = GetTickCount();
        while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT && GetTickCount() - started < 60000) {
            WIN32_FIND_DATAW d, t;
            kvw::UniqueFind find(FindFirstFileW((Dir(tree_) + L"\\~kvrestore-*").c_str(), &d));
            if (!find) continue;
            own = Dir(tree_) + L"\\" + d.cFileName;
            kvw::UniqueFind inside(FindFirstFileW((own + L"\\*.tmp").c_str(), &t));
            if (inside) {
                TerminateProcess(pi.hProcess, 9);
                WaitForSingleObject(pi.hProcess, 10000);
                temp = own + L"\\" + t.cFileName;
                break;
            }
        }
        if (temp.empty() || !Exists(temp)) {
            // Finished (or renamed into place) before it was seen: start over from a removal.
            if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
                TerminateProcess(pi.hProcess, 9);
                FAIL() << "the restore did not end within a minute";
            }
            DeleteFileW(file.c_str());
            for (auto& s : Sessions())
                DeleteFileW(SessionFile(s.Get()).c_str());
            continue;
        }
        caught = true;
        std::string left = ReadBytes(temp);
        EXPECT_NE(left.substr(0, 2), "MZ");
        EXPECT_NE(left.substr(0, 4096), content.substr(0, 4096));
        EXPECT_FALSE(Exists(file));
        // The next initialisation of the quarantine clears it; the session restores whole.
        auto again = Create<IQuarantine>(CLSID_Quarantine);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(again.Get(), 14, dir_.Get(), &ok), S_OK);
        EXPECT_FALSE(Exists(temp));
        EXPECT_FALSE(Exists(own));
        auto sessions = Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_TRUE(Restore(sessions[0].Get())) << Utf8(reason_);
        EXPECT_TRUE(ReadBytes(file) == content);
    }
    EXPECT_TRUE(caught) << "the restore was never seen writing its temporary";
}

// A restore names the temporaries it makes in a folder with one marker, made before the first of them. What
// a marker names is deleted only once the process that wrote it has ended: a marker of a process still at
// work is left, or a restore elsewhere would take the files another one is putting back for leftovers.
TEST_F(QuarantineTest, LeftoversOfARestoreGoOnlyOnceItsProcessHasEnded) {
    // A process that has ended; its handle is held, so that its id is not given to another meanwhile.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + StageFolder() + L"KVClean.exe\" --help";
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &si, &pi));
    kvw::UniqueHandle ended(pi.hProcess), thread(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(ended.Get(), 60000), WAIT_OBJECT_0);
    struct Case {
        DWORD writer;
        bool deleted;
    };
    for (const Case& c : {Case{GetCurrentProcessId(), false}, Case{pi.dwProcessId, true}}) {
        SCOPED_TRACE(c.deleted ? "the writer has ended" : "the writer runs");
        const std::wstring tag = L"~kvrestore-" + std::to_wstring(c.writer) + L"-7-";
        // Temporaries beside the objects, and in the restore's own folder there.
        const std::wstring own = Dir(tree_) + L"\\" + tag + L"d";
        CreateDirectoryW(own.c_str(), nullptr);
        const std::wstring temps[] = {Dir(tree_) + L"\\" + tag + L"1.tmp", Dir(tree_) + L"\\" + tag + L"2.tmp",
                                      own + L"\\3.tmp"};
        // Beside them: another restore's temporary, and a file of the user's whose name begins alike.
        const std::wstring other = Dir(tree_) + L"\\~kvrestore-other-1.tmp", user = Dir(tree_) + L"\\" + tag;
        for (const auto& f : {temps[0], temps[1], temps[2], other, user})
            WriteBytes(f, "zeros");
        wchar_t name[64];
        swprintf(name, 64, L"~restore-%08lX-00000001-1.pending", static_cast<unsigned long>(c.writer));
        const std::wstring marker = Dir(program_) + L"\\Quarantine\\" + name;
        WriteBytes(marker, Utf8(Dir(tree_) + L"\\" + tag + L"*"));

        auto again = Create<IQuarantine>(CLSID_Quarantine);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(again.Get(), 14, dir_.Get(), &ok), S_OK);
        for (const auto& t : temps)
            EXPECT_EQ(Exists(t), !c.deleted) << Utf8(t);
        EXPECT_EQ(Exists(own), !c.deleted);
        EXPECT_EQ(Exists(marker), !c.deleted);
        EXPECT_TRUE(Exists(other));
        EXPECT_TRUE(Exists(user));
        for (const auto& f : {temps[0], temps[1], temps[2], other, user, marker})
            DeleteFileW(f.c_str());
        RemoveDirectoryW(own.c_str());
    }
}

} // namespace
} // namespace kvtest
