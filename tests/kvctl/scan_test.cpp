// The scanner on temporary trees, registry keys and cookie stores, through the slots the application uses.
#include "tests/kvctl/fixture.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/locations.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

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
        root_ = Dir(tree_);
        SetEnvironmentVariableW(L"KVTEST_ROOT", root_.c_str());
        WriteDefinitions(Dir(program_), Definitions(key_));
        for (auto* d : {L"\\quick", L"\\quick\\a", L"\\quick\\deep", L"\\quick\\deep\\deeper", L"\\known",
                        L"\\x", L"\\x\\BadFolder", L"\\cookies", L"\\cookies\\Low"})
            CreateDirectoryW((root_ + d).c_str(), nullptr);
        WriteBytes(root_ + L"\\quick\\top.bin", kSampleContent);
        WriteBytes(root_ + L"\\quick\\a\\sample.bin", kSampleContent);
        WriteBytes(root_ + L"\\quick\\a\\same-size.bin", std::string(kSampleContent.size(), 'x'));
        WriteBytes(root_ + L"\\quick\\deep\\deeper\\sample.bin", kSampleContent);
        WriteBytes(root_ + L"\\known\\agent.exe", "MZ");
        WriteBytes(root_ + L"\\x\\BadFolder\\inner.txt", kSampleContent);
        WriteBytes(root_ + L"\\cookies\\user@bad.example[1].txt", "id\r\n1\r\nbad.example/\r\n");
        WriteBytes(root_ + L"\\cookies\\Low\\other.txt", "id\n2\nwww.bad.example/path\n");
        WriteBytes(root_ + L"\\cookies\\user@good.example[1].txt", "id\n3\nnotbad.example/\n");
        SetRegString(key_.SubKey() + L"\\BadKey", L"x", L"1");
        SetRegString(key_.SubKey() + L"\\Run", L"BadOne", L"c:\\bad.exe");
        SetRegString(key_.SubKey() + L"\\Run", L"Good", L"c:\\good.exe");

        scanner_ = Create<IScanner>(CLSID_Scanner);
        ASSERT_NO_FATAL_FAILURE(InitializeScanner(scanner_.Get(), Dir(program_), cb_));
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
    // This test program's image, which the process pest names.
    static std::wstring OwnImage() {
        std::wstring image(32768, L'\0');
        DWORD len = static_cast<DWORD>(image.size());
        QueryFullProcessImageNameW(GetCurrentProcess(), 0, image.data(), &len);
        image.resize(len);
        return image;
    }
    // What the tree's cookie store holds: a scan of a folder that holds the store reports them as cookies.
    std::vector<D> Cookies() {
        return {{106, L"Cookie \"" + root_ + L"\\cookies\\Low\\other.txt\""},
                {106, L"Cookie \"" + root_ + L"\\cookies\\user@bad.example[1].txt\""}};
    }

    TempFolder program_, tree_;
    TestKey key_;
    std::wstring root_;
    RecordingCallback cb_;
    ComPtr<IScanner> scanner_;
};

TEST_F(ScanTest, EachStepFindsItsObjectsWithExactLocations) {
    const std::wstring image = OwnImage();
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
    for (const D& cookie : Cookies())
        full.push_back(cookie);
    EXPECT_EQ(Sorted(), full);
    // A detected folder is one object: its contents are not examined.
    EXPECT_EQ(std::count(cb_.starting.begin(), cb_.starting.end(), File(L"\\x\\BadFolder\\inner.txt")), 0);
}

// A step keeps the signature table's file open for its lookups. An update may still set the file aside,
// put the new set in place and delete the old one meanwhile; the step's lookups go on in the file it
// opened, and the next step takes the new set.
TEST_F(ScanTest, AnUpdateReplacesTheFilesAStepHoldsAndTheStepGoesOnWithTheOnesItOpened) {
    const std::wstring program = Dir(program_) + L"\\";
    std::string next = Definitions(key_);
    next.replace(next.find("version = 1"), 11, "version = 2");
    next.replace(next.find("[pest 101]\nname = HashPest"), 26, "[pest 201]\nname = HashPestNow");
    bool replaced = false;
    cb_.onStarting = [&](const std::wstring&) {
        if (replaced) return;
        replaced = true;
        EXPECT_TRUE(MoveFileExW((program + L"kvfile.dat").c_str(), (program + L"kvfile.dat.old").c_str(),
                                MOVEFILE_REPLACE_EXISTING))
            << GetLastError();
        WriteDefinitions(program, next);
        EXPECT_TRUE(DeleteFileW((program + L"kvfile.dat.old").c_str())) << GetLastError();
    };
    ASSERT_EQ(ScanPath(root_ + L"\\quick"), VARIANT_TRUE);
    ASSERT_TRUE(replaced);
    const std::vector<D> before = {{101, File(L"\\quick\\a\\sample.bin")},
                                   {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
                                   {101, File(L"\\quick\\top.bin")}};
    EXPECT_EQ(Sorted(), before);
    cb_.Clear();
    cb_.onStarting = nullptr;
    ASSERT_EQ(ScanPath(root_ + L"\\quick"), VARIANT_TRUE);
    ASSERT_EQ(cb_.detections.size(), 3u);
    for (auto& d : cb_.detections)
        EXPECT_EQ(d.pestId, 201) << d;
}

// Quick locations may lie inside each other (as %TEMP% lies in %LOCALAPPDATA%). Within one scan each
// object is examined once, a location inside another still goes as deep as its own depth reaches, and a
// full scan that follows walks everything anew.
TEST_F(ScanTest, OverlappingQuickLocationsExamineEachObjectOnceAndStillGoDeeper) {
    std::string defs = Definitions(key_);
    const std::string quick = "location = %KVTEST_ROOT%\\quick\n";
    defs.replace(defs.find(quick), quick.size(),
                 quick + "location = %KVTEST_ROOT%\\QUICK\\a\nlocation = %KVTEST_ROOT%\\quick\\deep\n" +
                     "location = %KVTEST_ROOT%\\Quick\n");
    WriteDefinitions(Dir(program_), defs);
    ASSERT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_TRUE)), S_OK); // SetQuickMode: a scan begins
    ASSERT_EQ(Step(15), VARIANT_TRUE);
    const std::vector<D> expected = {{101, File(L"\\quick\\a\\sample.bin")},
                                     {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
                                     {101, File(L"\\quick\\top.bin")},
                                     {103, File(L"\\known\\agent.exe")}};
    EXPECT_EQ(Sorted(), expected);
    std::map<std::wstring, int> seen;
    for (auto& location : cb_.starting)
        ++seen[kv::FoldCase(location)];
    for (auto& [location, times] : seen)
        EXPECT_EQ(times, 1) << Utf8(location);
    EXPECT_EQ(seen.count(kv::FoldCase(File(L"\\quick\\a\\same-size.bin"))), 1u);
    cb_.Clear();
    ASSERT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_FALSE)), S_OK);
    ASSERT_EQ(ScanPath(root_ + L"\\quick"), VARIANT_TRUE);
    EXPECT_EQ(std::count(cb_.starting.begin(), cb_.starting.end(), File(L"\\quick\\a\\sample.bin")), 1);
    EXPECT_TRUE(cb_.detections.empty()); // each object is reported once a scan
}

TEST_F(ScanTest, FilePatternsMatchWhereverTheirWildcardsFall) {
    // A pattern's literal start may end in a folder name, in the file name or at once; letters match in
    // any case, and '*' spans folders.
    WriteDefinitions(Dir(program_),
                     "version = 1\n"
                     "[pest 201]\nname = InAFolderName\nfile = %KVTEST_ROOT%\\PAT\\deep*\\agent.exe\n"
                     "[pest 202]\nname = InTheName\nfile = %KVTEST_ROOT%\\pat\\Sub\\tool-v?.dll\n"
                     "[pest 203]\nname = AtOnce\nfile = *\\stray.bin\n"
                     "[pest 204]\nname = AcrossFolders\nfile = %KVTEST_ROOT%\\pa*\n");
    for (auto* d :
         {L"\\pat", L"\\pat\\deepA", L"\\pat\\deepB", L"\\pat\\deepB\\more", L"\\pat\\sub", L"\\other"})
        CreateDirectoryW((root_ + d).c_str(), nullptr);
    for (auto* f :
         {L"\\pat\\deepA\\agent.exe", L"\\pat\\deepB\\more\\agent.exe", L"\\pat\\sub\\tool-v2.dll",
          L"\\pat\\sub\\tool-v10.dll", L"\\pat\\stray.bin", L"\\other\\stray.bin", L"\\other\\agent.exe"})
        WriteBytes(root_ + f, "x");
    EXPECT_EQ(ScanPath(root_ + L"\\pat"), VARIANT_TRUE);
    EXPECT_EQ(ScanPath(root_ + L"\\other"), VARIANT_TRUE);
    EXPECT_EQ(Sorted(), (std::vector<D>{{201, File(L"\\pat\\deepA\\agent.exe")},
                                        {201, File(L"\\pat\\deepB\\more\\agent.exe")},
                                        {202, File(L"\\pat\\sub\\tool-v2.dll")},
                                        {203, File(L"\\other\\stray.bin")},
                                        {203, File(L"\\pat\\stray.bin")},
                                        {204, File(L"\\pat\\deepA\\agent.exe")},
                                        {204, File(L"\\pat\\deepB\\more\\agent.exe")},
                                        {204, File(L"\\pat\\stray.bin")},
                                        {204, File(L"\\pat\\sub\\tool-v10.dll")},
                                        {204, File(L"\\pat\\sub\\tool-v2.dll")}}));
}

TEST_F(ScanTest, AScanReportsEachObjectOnce) {
    // The application's scan: quick mode on, the quick steps, then the full scan of the same places (the
    // cookie store with them, which the cookie step left out here).
    auto quickThenFull = [&] {
        cb_.Clear();
        EXPECT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_TRUE)), S_OK);
        Step(15);
        EXPECT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_FALSE)), S_OK);
        ScanPath(root_ + L"\\");
        return Sorted();
    };
    std::vector<D> once = {{101, File(L"\\quick\\a\\sample.bin")},
                           {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
                           {101, File(L"\\quick\\top.bin")},
                           {102, L"Folder \"" + root_ + L"\\x\\BadFolder\""},
                           {103, File(L"\\known\\agent.exe")}};
    for (const D& cookie : Cookies())
        once.push_back(cookie);
    EXPECT_EQ(quickThenFull(), once) << "the full scan does not report again what the quick steps found";
    EXPECT_EQ(quickThenFull(), once) << "the next scan reports everything anew";
}

// Between BeginScan and EndScan (IScanScope) every step is one scan, whatever SetQuickMode says: a chosen
// folder, then the full scan the user accepted (the quick steps and the drive), or a folder and one inside
// it, report each object once. After EndScan a scan reports everything anew; a scan cannot begin or end
// from inside a step.
TEST_F(ScanTest, TheStepsBetweenBeginScanAndEndScanAreOneScan) {
    ComPtr<IScanScope> scope;
    ASSERT_EQ(scanner_.As(&scope), S_OK);
    const std::wstring image = OwnImage();
    auto quickMode = [&](bool on) {
        EXPECT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(on ? VARIANT_TRUE : VARIANT_FALSE)), S_OK);
    };
    const std::wstring chosen = root_ + L"\\quick";
    const std::vector<D> inChosen = {{101, File(L"\\quick\\a\\sample.bin")},
                                     {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
                                     {101, File(L"\\quick\\top.bin")}};
    struct Case {
        const char* what;
        std::function<void()> steps;
        std::vector<D> expected;
    } cases[] = {
        {"a chosen folder, then the full scan",
         [&] {
             ScanPath(chosen);
             quickMode(true);
             for (int slot : {12, 14, 13, 15})
                 Step(slot);
             quickMode(false);
             ScanPath(root_ + L"\\");
         },
         {{101, File(L"\\quick\\a\\sample.bin")},
          {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
          {101, File(L"\\quick\\top.bin")},
          {102, L"Folder \"" + root_ + L"\\x\\BadFolder\""},
          {103, File(L"\\known\\agent.exe")},
          {104, L"RegKey \"" + key_.Path() + L"\\BadKey\""},
          {105, L"RegValue \"" + key_.Path() + L"\\Run\\BadOne\""},
          {106, L"Cookie \"" + root_ + L"\\cookies\\Low\\other.txt\""},
          {106, L"Cookie \"" + root_ + L"\\cookies\\user@bad.example[1].txt\""},
          {107, L"Process \"" + image + L"\""}}},
        {"a folder and a folder inside it",
         [&] {
             ScanPath(chosen);
             ScanPath(chosen + L"\\deep");
         },
         inChosen},
        {"one folder twice, quick mode off between",
         [&] {
             quickMode(false);
             ScanPath(chosen);
             quickMode(false);
             ScanPath(chosen);
         },
         inChosen},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        cb_.Clear();
        ASSERT_EQ(scope->BeginScan(), S_OK);
        c.steps();
        ASSERT_EQ(scope->EndScan(), S_OK);
        EXPECT_EQ(Sorted(), c.expected);
        // The next scan of the folder, bounded or not, reports what is in it.
        cb_.Clear();
        ScanPath(chosen);
        EXPECT_EQ(Sorted(), inChosen);
    }

    HRESULT inside = S_OK;
    cb_.Clear();
    cb_.onStarting = [&](const std::wstring&) {
        if (inside == S_OK) inside = scope->BeginScan();
    };
    ScanPath(chosen);
    EXPECT_EQ(inside, E_FAIL);
    EXPECT_EQ(Sorted(), inChosen) << "the step went on as it was";
}

// What one scan noted (the folders it walked, the objects it reported) ends with it: a later scan of a
// folder reports what is in it, whatever scans came before. ScanPath alone is a scan of its own, as is
// SetQuickMode(false) and ScanPath anywhere but right after the quick steps.
TEST_F(ScanTest, EveryLaterScanOfAFolderReportsWhatIsInIt) {
    auto quickMode = [&](bool on) {
        EXPECT_EQ(CallSlot(scanner_.Get(), 30, VARIANT_BOOL(on ? VARIANT_TRUE : VARIANT_FALSE)), S_OK);
    };
    const std::wstring chosen = root_ + L"\\quick";
    auto fullScan = [&] {
        quickMode(true);
        Step(15);
        quickMode(false);
        ScanPath(root_ + L"\\");
    };
    struct Case {
        const char* before;
        std::function<void()> run;
        bool quickModeOff; // the scan of the folder is announced by SetQuickMode(false), as KVClean does
    } cases[] = {
        {"a scan of the same folder", [&] { ScanPath(chosen); }, false},
        {"a scan of the same folder, quick mode off",
         [&] {
             quickMode(false);
             ScanPath(chosen);
         },
         true},
        {"quick steps left without their full scan",
         [&] {
             quickMode(true);
             Step(15);
         },
         false},
        {"a quick scan and its full scan", fullScan, false},
        {"a quick scan and its full scan, quick mode off", fullScan, true},
    };
    const std::vector<D> inChosen = {{101, File(L"\\quick\\a\\sample.bin")},
                                     {101, File(L"\\quick\\deep\\deeper\\sample.bin")},
                                     {101, File(L"\\quick\\top.bin")}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.before);
        c.run();
        cb_.Clear();
        if (c.quickModeOff) quickMode(false);
        ASSERT_EQ(ScanPath(chosen), VARIANT_TRUE);
        EXPECT_EQ(Sorted(), inChosen);
    }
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
    EXPECT_EQ(Sorted().size(), 7u); // the running scan went on undisturbed
}

TEST_F(ScanTest, AllowedPestsAreNotReported) {
    auto excluder = Create<IExcluder>(CLSID_Excluder);
    auto item = Create<IExcludedItem>(CLSID_ExcludedItem);
    kvw::Bstr dir(Dir(program_) + L"\\"), name(std::wstring(L"pestid")), id(std::wstring(L"101"));
    VARIANT_BOOL ok;
    excluder->Initialize(dir.Get(), &ok);
    item->SetProperty(name.Get(), id.Get());
    excluder->AddItem(item.Get(), &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(ScanPath(root_), VARIANT_TRUE);
    std::vector<D> expected = {{102, L"Folder \"" + root_ + L"\\x\\BadFolder\""},
                               {103, File(L"\\known\\agent.exe")}};
    for (const D& cookie : Cookies())
        expected.push_back(cookie);
    EXPECT_EQ(Sorted(), expected);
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
    WriteBytes(longFile, kSampleContent);
    WriteBytes(unicodeFile, kSampleContent);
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

// The order a depth-first walk meets the objects of dir in: each folder's entries in the order the system
// lists them, a folder's contents right after the folder itself.
void WalkOrder(const std::wstring& dir, std::vector<std::wstring>& out) {
    std::vector<std::pair<std::wstring, bool>> entries;
    WIN32_FIND_DATAW d;
    kvw::UniqueFind find(FindFirstFileW(kvw::LongPath(dir + L"\\*").c_str(), &d));
    if (!find) return;
    do {
        if (wcscmp(d.cFileName, L".") && wcscmp(d.cFileName, L".."))
            entries.push_back(
                {dir + L"\\" + d.cFileName, (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(find.Get(), &d));
    find.Reset();
    for (auto& [path, isDir] : entries) {
        out.push_back((isDir ? L"Folder \"" : L"File \"") + path + L"\"");
        if (isDir) WalkOrder(path, out);
    }
}

std::wstring PathFromHost(const char* hostPath) {
    std::wstring p = kv::Utf8ToWide(hostPath);
    for (auto& c : p)
        if (c == L'/') c = L'\\';
    return L"Z:" + p;
}

// Many files of a listed size in nested and side folders, so that the workers read ahead of the walk and
// the walk lists folders ahead of itself: what the caller sees must be exactly what a walk that lists each
// folder and reads each file in its turn would show. A folder a signature names is reported and not gone
// into, though the files in it have listed sizes.
TEST_F(ScanTest, ReadingAheadChangesNothingACallerCanSee) {
    std::map<std::wstring, std::int32_t> pests; // the objects a full walk detects
    std::wstring dir = root_ + L"\\many";
    auto files = [&](const std::wstring& in, int count) {
        for (int i = 0; i < count; ++i) {
            std::wstring file = in + L"\\f" + std::to_wstring(i) + L".bin";
            if (i % 3 == 0) {
                WriteBytes(file, kSampleContent);
                pests[L"File \"" + file + L"\""] = 101;
            } else {
                // Same size, other content: read and hashed, no match; or a size no signature lists.
                WriteBytes(file, std::string(i % 3 == 1 ? kSampleContent.size() : i, 'x'));
            }
        }
    };
    for (int level = 0; level < 4; ++level) {
        CreateDirectoryW(dir.c_str(), nullptr);
        files(dir, 40);
        CreateDirectoryW((dir + L"\\empty").c_str(), nullptr);
        for (int side = 0; side < 3; ++side) {
            std::wstring sideDir = dir + L"\\side" + std::to_wstring(side);
            CreateDirectoryW(sideDir.c_str(), nullptr);
            files(sideDir, 7);
        }
        dir += L"\\sub" + std::to_wstring(level);
    }
    const std::wstring bad = root_ + L"\\many\\BadFolder";
    CreateDirectoryW(bad.c_str(), nullptr);
    CreateDirectoryW((bad + L"\\inner").c_str(), nullptr);
    WriteBytes(bad + L"\\sample.bin", kSampleContent);
    WriteBytes(bad + L"\\inner\\sample.bin", kSampleContent);
    pests[L"Folder \"" + bad + L"\""] = 102;
    std::vector<std::wstring> order;
    WalkOrder(root_ + L"\\many", order);
    order.erase(
        std::remove_if(order.begin(), order.end(),
                       [&](const std::wstring& o) { return o.find(bad + L"\\") != std::wstring::npos; }),
        order.end());
    ASSERT_GT(order.size(), 250u);

    const DWORD thread = GetCurrentThreadId();
    for (int allow : {-1, 0, 1, 45, 150, 230}) {
        SCOPED_TRACE("allow " + std::to_string(allow));
        cb_.Clear();
        cb_.allow = allow;
        // Detections that had arrived when each object started, and the threads the callbacks came on.
        std::vector<std::size_t> detectedBefore;
        bool otherThread = false;
        cb_.onStarting = [&](const std::wstring&) {
            detectedBefore.push_back(cb_.detections.size());
            otherThread |= GetCurrentThreadId() != thread;
        };
        VARIANT_BOOL done = ScanPath(root_ + L"\\many");
        cb_.onStarting = nullptr;
        EXPECT_FALSE(otherThread) << "every callback comes on the scanning thread";
        const std::size_t seen = allow < 0 ? order.size() : static_cast<std::size_t>(allow);
        EXPECT_EQ(done, allow < 0 ? VARIANT_TRUE : VARIANT_FALSE);
        ASSERT_EQ(cb_.starting, std::vector<std::wstring>(order.begin(), order.begin() + seen));
        EXPECT_EQ(cb_.continueCalls, static_cast<int>(seen) + (allow < 0 ? 0 : 1));
        // Each sample among the objects seen is reported once, before the next object starts.
        std::size_t expected = 0;
        for (std::size_t i = 0; i < seen; ++i) {
            EXPECT_EQ(detectedBefore[i], expected) << cb_.starting[i];
            expected += pests.count(cb_.starting[i]);
        }
        ASSERT_EQ(cb_.detections.size(), expected);
        std::set<std::wstring> reported;
        for (auto& det : cb_.detections) {
            ASSERT_TRUE(pests.count(det.location)) << det.location;
            EXPECT_EQ(det.pestId, pests[det.location]) << det.location;
            EXPECT_TRUE(reported.insert(det.location).second) << "reported twice: " << det.location;
        }
    }
}

// The walk lists a folder, then its files are read: one may be gone or different by then. A file is
// judged by what it holds when it is read, a vanished one is passed over, and neither stops the scan.
TEST_F(ScanTest, FilesThatVanishOrChangeAfterTheListing) {
    const std::string grown = "a harmless sample that has grown since it was listed, pest 108\r\n";
    constexpr LONGLONG kBig = 16 << 20;
    WriteDefinitions(Dir(program_), Definitions(key_) + "[pest 108]\nname = GrownPest\nhash = " +
                                        std::to_string(grown.size()) + " " + Sha256Hex(grown) +
                                        "\n[pest 109]\nname = BigPest\nhash = " + std::to_string(kBig) + " " +
                                        Sha256Hex("not the content") + "\n");
    // Large files of a listed size keep the workers busy, so the two files listed after them are still
    // unread when the walk reaches the folder's first object.
    std::wstring dir = root_ + L"\\changing";
    CreateDirectoryW(dir.c_str(), nullptr);
    for (int i = 0; i < 14; ++i) {
        kvw::UniqueFile f(CreateFileW((dir + L"\\big" + std::to_wstring(i)).c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_NEW, 0, nullptr));
        LARGE_INTEGER size;
        size.QuadPart = kBig;
        ASSERT_TRUE(SetFilePointerEx(f.Get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(f.Get()));
    }
    std::wstring vanish, grow;
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 200) << "no names that list after the large files";
        vanish = dir + L"\\vanish" + std::to_wstring(attempt) + L".bin";
        grow = dir + L"\\grow" + std::to_wstring(attempt) + L".bin";
        WriteBytes(vanish, kSampleContent);
        WriteBytes(grow, std::string(kSampleContent.size(), 'x'));
        std::vector<std::wstring> order;
        WalkOrder(dir, order);
        auto at = [&](const std::wstring& p) {
            return std::find(order.begin(), order.end(), L"File \"" + p + L"\"");
        };
        if (at(vanish) - order.begin() >= 8 && at(grow) - order.begin() >= 8) break;
        DeleteFileW(vanish.c_str());
        DeleteFileW(grow.c_str());
    }
    bool changed = false;
    cb_.onStarting = [&](const std::wstring& location) {
        if (changed || location.rfind(L"File \"" + dir + L"\\", 0) != 0) return;
        changed = true;
        DeleteFileW(vanish.c_str());
        WriteBytes(grow, grown);
    };
    EXPECT_EQ(ScanPath(dir), VARIANT_TRUE);
    EXPECT_TRUE(changed);
    EXPECT_EQ(cb_.starting.size(), 16u) << "both files were listed, so both are objects of the scan";
    EXPECT_EQ(cb_.detections, (std::vector<D>{{108, L"File \"" + grow + L"\""}}));
    EXPECT_TRUE(cb_.verbose.empty()) << "a vanished file is no failure: " << Utf8(cb_.verbose.front());
}

// Host names with characters a Windows path cannot hold: what opens by its long name is examined by it,
// the rest by its short name, and what opens neither way is counted and reported in words.
TEST_F(ScanTest, NamesAWindowsPathCannotHold) {
    const char* host = std::getenv("KVCTL_ODD_TREE");
    if (!host) GTEST_SKIP() << "no odd-names tree";
    const std::wstring odd = PathFromHost(host);
    auto shortName = [&](const std::wstring& dir, const std::wstring& longName) {
        WIN32_FIND_DATAW d;
        kvw::UniqueFind find(FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoStandard, &d,
                                              FindExSearchNameMatch, nullptr, 0));
        if (find) {
            do {
                if (longName == d.cFileName) return std::wstring(d.cAlternateFileName);
            } while (FindNextFileW(find.Get(), &d));
        }
        return std::wstring();
    };
    const std::wstring oddDir = odd + L"\\" + shortName(odd, L"odd*dir");
    std::vector<D> expected = {{101, L"File \"" + odd + L"\\colon:sample.bin\""},
                               {101, L"File \"" + odd + L"\\" + shortName(odd, L"star*sample.bin") + L"\""},
                               {101, L"File \"" + odd + L"\\" + shortName(odd, L"query?sample.bin") + L"\""},
                               {101, L"File \"" + odd + L"\\" + shortName(odd, L"back\\slash.bin") + L"\""},
                               {101, L"File \"" + oddDir + L"\\sample.bin\""}};
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.location < b.location; });
    EXPECT_EQ(ScanPath(odd), VARIANT_TRUE);
    EXPECT_EQ(Sorted(), expected);
    // A location is only worth reporting when it names the object: each one opens.
    for (auto& det : cb_.detections) {
        std::wstring kind, path;
        ASSERT_TRUE(kvw::ParseLocation(det.location, kind, path));
        kvw::UniqueFile f(CreateFileW(kvw::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(f) << Utf8(path);
    }
    // The name with a control character has no short name here, so it opens neither way.
    ASSERT_EQ(cb_.verbose.size(), 1u);
    EXPECT_EQ(cb_.verbose[0].rfind(L"1 object could not be examined: File \"" + odd + L"\\ctl\x01.bin\"", 0),
              0u)
        << Utf8(cb_.verbose[0]);
    EXPECT_NE(cb_.verbose[0].find(L"name cannot be used in a Windows path"), std::wstring::npos);
}

// Cookie files are the cookie step's objects, and those of a scan of a folder that holds their store: left
// out of the quick steps (the option off), they are reported by the full scan that follows (as the
// program's full scan, which runs the cookie step first, reports them); with the cookie step they are
// examined and reported once in the scan, and always as cookies, never as files.
TEST_F(ScanTest, CookieFilesAreExaminedOnceAScanAndAsCookies) {
    for (bool cookieStep : {false, true}) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::string(cookieStep ? "with" : "without") + " the cookie step, " +
                         (full ? "full scan" : "quick scan"));
            cb_.Clear();
            CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_TRUE));
            if (cookieStep) Step(14);
            Step(13);
            Step(15);
            if (full) {
                CallSlot(scanner_.Get(), 30, VARIANT_BOOL(VARIANT_FALSE));
                EXPECT_EQ(ScanPath(root_), VARIANT_TRUE);
            }
            const std::wstring store = root_ + L"\\cookies\\";
            std::vector<D> inStore;
            for (auto& d : Sorted())
                if (d.location.find(store) != std::wstring::npos) inStore.push_back(d);
            EXPECT_EQ(inStore, cookieStep || full ? Cookies() : std::vector<D>{});
            std::size_t examined = 0;
            for (auto& s : cb_.starting)
                if (s.find(store) != std::wstring::npos) {
                    ++examined;
                    EXPECT_EQ(s.rfind(L"Cookie ", 0), 0u) << Utf8(s);
                }
            EXPECT_EQ(examined, cookieStep || full ? 3u : 0u);
        }
    }
    // A scan of a folder inside the store examines what lies there, as cookies.
    cb_.Clear();
    EXPECT_EQ(ScanPath(root_ + L"\\cookies\\Low"), VARIANT_TRUE);
    EXPECT_EQ(Sorted(), (std::vector<D>{Cookies()[0]}));
}

// The application scans the drive root ("C:\"): the walk must list the root, not the current folder of
// that drive, whatever the current folder is.
TEST_F(ScanTest, ADriveRootIsWalkedFromTheRoot) {
    std::wstring saved(32768, L'\0');
    saved.resize(GetCurrentDirectoryW(static_cast<DWORD>(saved.size()), saved.data()));
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_TRUE(SetCurrentDirectoryW(windows));
    cb_.allow = 12;
    ScanPath(L"C:\\");
    SetCurrentDirectoryW(saved.c_str());
    ASSERT_EQ(cb_.starting.size(), 12u);
    for (auto& location : cb_.starting) {
        std::wstring kind, path;
        ASSERT_TRUE(kvw::ParseLocation(location, kind, path));
        EXPECT_NE(GetFileAttributesW(kvw::LongPath(path).c_str()), INVALID_FILE_ATTRIBUTES) << Utf8(location);
    }
}

} // namespace
} // namespace kvtest
