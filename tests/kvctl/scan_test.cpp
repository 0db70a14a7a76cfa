// The scanner on temporary trees, registry keys and cookie stores, through the slots the application uses.
#include "tests/kvctl/fixture.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <cstdlib>

namespace kvtest {
namespace {

const std::string kSampleContent = "harmless sample content of pest 101\r\n";

std::string Definitions(const TestKey& key) {
    std::string k = Utf8(key.Path());
    return "version = 1\n"
           "[quick]\nlocation = %KVTEST_ROOT%\\quick\n"
           "[cookiestores]\nstore = %KVTEST_ROOT%\\cookies\n"
           "[pest 101]\nname = HashPest\nhash = " +
           std::to_string(kSampleContent.size()) + " " + Sha256Hex(kSampleContent) +
           "\n"
           "[pest 102]\nname = FolderPest\nfolder = %KVTEST_ROOT%\\*\\BadFolder\n"
           "[pest 103]\nname = FilePathPest\nfile = %KVTEST_ROOT%\\known\\agent.exe\n"
           "[pest 104]\nname = RegKeyPest\nregkey = " +
           k +
           "\\BadKey\n"
           "[pest 105]\nname = RegValuePest\nregvalue = " +
           k +
           "\\Run\\Bad*\n"
           "[pest 106]\nname = CookiePest\ncookie = bad.example\n"
           "[pest 107]\nname = ProcessPest\nprocess = kvctl_tests.exe\n";
}

using D = RecordingCallback::Detection;

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tree_.Path();
        SetEnvironmentVariableW(L"KVTEST_ROOT", root_.c_str());
        WriteDefinitions(program_.Path(), Definitions(key_));
        for (auto* d : {L"\\quick", L"\\quick\\a", L"\\quick\\deep", L"\\quick\\deep\\deeper", L"\\known",
                        L"\\x", L"\\x\\BadFolder", L"\\cookies", L"\\cookies\\Low"})
            CreateDirectoryW((root_ + d).c_str(), nullptr);
        WriteFileBytes(root_ + L"\\quick\\top.bin", kSampleContent);
        WriteFileBytes(root_ + L"\\quick\\a\\sample.bin", kSampleContent);
        WriteFileBytes(root_ + L"\\quick\\a\\same-size.bin", std::string(kSampleContent.size(), 'x'));
        WriteFileBytes(root_ + L"\\quick\\deep\\deeper\\sample.bin", kSampleContent);
        WriteFileBytes(root_ + L"\\known\\agent.exe", "MZ");
        WriteFileBytes(root_ + L"\\x\\BadFolder\\inner.txt", kSampleContent);
        WriteFileBytes(root_ + L"\\cookies\\user@bad.example[1].txt", "id\r\n1\r\nbad.example/\r\n");
        WriteFileBytes(root_ + L"\\cookies\\Low\\other.txt", "id\n2\nwww.bad.example/path\n");
        WriteFileBytes(root_ + L"\\cookies\\user@good.example[1].txt", "id\n3\nnotbad.example/\n");
        SetRegString(key_.SubKey() + L"\\BadKey", L"x", L"1");
        SetRegString(key_.SubKey() + L"\\Run", L"BadOne", L"c:\\bad.exe");
        SetRegString(key_.SubKey() + L"\\Run", L"Good", L"c:\\good.exe");

        scanner_ = Create<IScanner>(CLSID_Scanner);
        kvw::Bstr dir(program_.Path() + L"\\");
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(scanner_.Get(), 20, dir.Get(), &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        ASSERT_EQ(CallSlot(scanner_.Get(), 8, cb_.Get()), S_OK);
    }

    VARIANT_BOOL Step(int slot) {
        VARIANT_BOOL done = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(scanner_.Get(), slot, &done), S_OK);
        return done;
    }
    VARIANT_BOOL ScanPath(const std::wstring& path) {
        kvw::Bstr p(path);
        VARIANT_BOOL done = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(scanner_.Get(), 9, p.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
        return done;
    }
    std::vector<D> Sorted() {
        auto v = cb_.detections;
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) {
            return std::tie(a.pestId, a.location) < std::tie(b.pestId, b.location);
        });
        return v;
    }
    std::wstring File(const std::wstring& rel) { return L"File \"" + root_ + rel + L"\""; }

    TempFolder program_, tree_;
    TestKey key_;
    std::wstring root_;
    RecordingCallback cb_;
    ComPtr<IScanner> scanner_;
};

TEST_F(ScanTest, EachStepFindsItsObjectsWithExactLocations) {
    std::wstring image(32768, L'\0');
    DWORD len = static_cast<DWORD>(image.size());
    QueryFullProcessImageNameW(GetCurrentProcess(), 0, image.data(), &len);
    image.resize(len);
    const std::wstring k = key_.Path();
    struct Case {
        const char* step;
        int slot;
        std::vector<D> expected;
    } cases[] = {
        {"ScanMemory", 12, {{107, L"Process \"" + image + L"\""}}},
        {"ScanRegistry",
         13,
         {{104, L"RegKey \"" + k + L"\\BadKey\""}, {105, L"RegValue \"" + k + L"\\Run\\BadOne\""}}},
        {"ScanCookies",
         14,
         {{106, L"Cookie \"" + root_ + L"\\cookies\\Low\\other.txt\""},
          {106, L"Cookie \"" + root_ + L"\\cookies\\user@bad.example[1].txt\""}}},
        {"ScanQuickLocations",
         15,
         {{101, File(L"\\quick\\a\\sample.bin")},
          {101, File(L"\\quick\\top.bin")},
          {103, File(L"\\known\\agent.exe")}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.step);
        cb_.Clear();
        EXPECT_EQ(Step(c.slot), VARIANT_TRUE);
        EXPECT_EQ(Sorted(), c.expected);
        EXPECT_EQ(cb_.completes, 1);
        // Every object examined was announced, and the continue question came before each.
        EXPECT_GE(cb_.continueCalls, static_cast<int>(cb_.starting.size()));
        for (auto& d : cb_.detections)
            EXPECT_NE(std::find(cb_.starting.begin(), cb_.starting.end(), d.location), cb_.starting.end());
    }
    cb_.Clear();
    EXPECT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_FALSE)),
              S_OK); // SetQuickMode before a full scan
    EXPECT_EQ(ScanPath(root_ + L"\\"), VARIANT_TRUE);
    std::vector<D> full = {{101, File(L"\\quick\\a\\sample.bin")},
                           {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
                           {101, File(L"\\quick\\top.bin")},
                           {102, L"Folder \"" + root_ + L"\\x\\BadFolder\""},
                           {103, File(L"\\known\\agent.exe")}};
    EXPECT_EQ(Sorted(), full);
    // A detected folder is one object: its contents are not examined.
    EXPECT_EQ(std::count(cb_.starting.begin(), cb_.starting.end(), File(L"\\x\\BadFolder\\inner.txt")), 0);
}

TEST_F(ScanTest, AScanReportsEachObjectOnce) {
    // The application's scan: quick mode on, the quick steps, then the full scan of the same places.
    auto quickThenFull = [&] {
        cb_.Clear();
        EXPECT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_TRUE)), S_OK);
        Step(15);
        EXPECT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_FALSE)), S_OK);
        ScanPath(root_ + L"\\");
        return Sorted();
    };
    const std::vector<D> once = {{101, File(L"\\quick\\a\\sample.bin")},
                                 {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
                                 {101, File(L"\\quick\\top.bin")},
                                 {102, L"Folder \"" + root_ + L"\\x\\BadFolder\""},
                                 {103, File(L"\\known\\agent.exe")}};
    EXPECT_EQ(quickThenFull(), once) << "the full scan does not report again what the quick steps found";
    EXPECT_EQ(quickThenFull(), once) << "the next scan reports everything anew";
}

TEST_F(ScanTest, AFalseContinueStopsTheStepBeforeTheNextObject) {
    for (int allow : {0, 1, 2}) { // every step has at least three objects
        for (int slot : {9, 12, 13, 14, 15}) {
            SCOPED_TRACE("slot " + std::to_string(slot) + " allow " + std::to_string(allow));
            cb_.Clear();
            cb_.allow = allow;
            VARIANT_BOOL done = slot == 9 ? ScanPath(root_) : Step(slot);
            EXPECT_EQ(done, VARIANT_FALSE);
            EXPECT_EQ(cb_.continueCalls, allow + 1);
            EXPECT_EQ(static_cast<int>(cb_.starting.size()), allow);
            EXPECT_EQ(cb_.aborts, 1);
            EXPECT_EQ(cb_.completes, 0);
        }
    }
}

TEST_F(ScanTest, AScanStartedFromInsideACallbackIsRefused) {
    HRESULT nested = S_OK;
    cb_.onStarting = [&](const std::wstring&) {
        if (nested != S_OK) return;
        VARIANT_BOOL done;
        nested = scanner_->ScanRegistry(&done);
    };
    EXPECT_EQ(ScanPath(root_), VARIANT_TRUE);
    EXPECT_TRUE(FAILED(nested));
    EXPECT_EQ(Sorted().size(), 5u); // the running scan went on undisturbed
}

TEST_F(ScanTest, AllowedPestsAreNotReported) {
    auto excluder = Create<IExcluder>(CLSID_Excluder);
    auto item = Create<IExcludedItem>(CLSID_ExcludedItem);
    kvw::Bstr dir(program_.Path() + L"\\"), name(std::wstring(L"pestid")), id(std::wstring(L"101"));
    VARIANT_BOOL ok;
    excluder->Initialize(dir.Get(), &ok);
    item->SetProperty(name.Get(), id.Get());
    excluder->AddItem(item.Get(), &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(ScanPath(root_), VARIANT_TRUE);
    EXPECT_EQ(Sorted(), (std::vector<D>{{102, L"Folder \"" + root_ + L"\\x\\BadFolder\""},
                                        {103, File(L"\\known\\agent.exe")}}));
    // The allowed pest's files were still examined.
    EXPECT_NE(std::find(cb_.starting.begin(), cb_.starting.end(), File(L"\\quick\\top.bin")),
              cb_.starting.end());
}

TEST_F(ScanTest, LongPathsAndUnicodeNames) {
    std::wstring dir = root_ + L"\\long";
    CreateDirectoryW(dir.c_str(), nullptr);
    while (dir.size() < 300) {
        dir += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW(kvw::LongPath(dir).c_str(), nullptr)) << GetLastError();
    }
    std::wstring longFile = dir + L"\\sample.bin";
    std::wstring unicodeFile = root_ + L"\\known\\\u4E2D\u6587\U0001F600.bin";
    WriteFileBytes(longFile, kSampleContent);
    WriteFileBytes(unicodeFile, kSampleContent);
    ASSERT_GT(longFile.size(), 300u);
    EXPECT_EQ(ScanPath(root_), VARIANT_TRUE);
    auto found = Sorted();
    EXPECT_NE(std::find(found.begin(), found.end(), D{101, L"File \"" + longFile + L"\""}), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), D{101, L"File \"" + unicodeFile + L"\""}), found.end());
}

// A folder that links back to its parent: the walk must not follow it.
TEST_F(ScanTest, LinkLoopsAreNotFollowed) {
    // Wine here cannot make junctions; the build makes the same loop with a host symbolic link.
    const char* loop = std::getenv("KVCTL_LOOP_TREE");
    if (!loop) GTEST_SKIP() << "no loop tree";
    std::wstring loopRoot = kv::Utf8ToWide(loop);
    for (auto& c : loopRoot)
        if (c == L'/') c = L'\\';
    loopRoot = L"Z:" + loopRoot;
    DWORD attrs = GetFileAttributesW((loopRoot + L"\\a\\back").c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(ScanPath(loopRoot), VARIANT_TRUE);
    EXPECT_EQ(cb_.starting.size(), 3u) << "a, a\\back and a\\sample.bin";
    EXPECT_EQ(cb_.detections.size(), 1u);
}

TEST_F(ScanTest, FoldersThatCannotBeListedArePassedOver) {
    // A folder that vanishes between being seen and being listed takes the same path as one whose
    // listing is refused: the scan goes on with the rest.
    CreateDirectoryW((root_ + L"\\quick\\gone").c_str(), nullptr);
    cb_.onStarting = [&](const std::wstring& location) {
        if (location == L"Folder \"" + root_ + L"\\quick\\gone\"")
            RemoveDirectoryW((root_ + L"\\quick\\gone").c_str());
    };
    EXPECT_EQ(ScanPath(root_ + L"\\quick"), VARIANT_TRUE);
    cb_.onStarting = nullptr;
    EXPECT_EQ(Sorted(), (std::vector<D>{{101, File(L"\\quick\\a\\sample.bin")},
                                        {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
                                        {101, File(L"\\quick\\top.bin")}}));

    const char* denied = std::getenv("KVCTL_DENIED_TREE");
    if (!denied) GTEST_SKIP() << "no denied tree";
    std::wstring deniedRoot = kv::Utf8ToWide(denied);
    for (auto& c : deniedRoot)
        if (c == L'/') c = L'\\';
    deniedRoot = L"Z:" + deniedRoot;
    WIN32_FIND_DATAW d;
    kvw::UniqueFind probe(FindFirstFileW((deniedRoot + L"\\locked\\*").c_str(), &d));
    if (probe) GTEST_SKIP() << "the locked folder can be listed here (running as the superuser)";
    cb_.Clear();
    EXPECT_EQ(ScanPath(deniedRoot), VARIANT_TRUE);
    EXPECT_EQ(Sorted(), (std::vector<D>{{101, L"File \"" + deniedRoot + L"\\open\\sample.bin\""}}));
}

} // namespace
} // namespace kvtest
