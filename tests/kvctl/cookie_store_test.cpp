// Tracking cookies in the browsers' cookie databases, on real SQLite databases made with the browsers'
// schemas: found across browsers and profiles, the stores left byte for byte as they were, removal and
// restore of exactly one host's rows, and stores that are in use, linked or changed meanwhile.
#include "tests/kvctl/fixture.h"
#include "tests/kvctl/browser_databases.h"
#include "kvctl/browsers/browser_db.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"

#include "kvctl/core/cookies.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace kvtest {
namespace {

const std::string kDefinitions = "version = 1\n"
                                 "[cookiestores]\n"
                                 "chromium = Google Chrome | %KVTEST_ROOT%\\Chrome\\User Data\n"
                                 "chromium = Microsoft Edge | %KVTEST_ROOT%\\Edge\\User Data\n"
                                 "firefox = Firefox | %KVTEST_ROOT%\\Firefox\n"
                                 "[pest 301]\nname = tracker.example\ncookie = tracker.example\n"
                                 "[pest 302]\nname = ads.example\ncookie = ads.example\n"
                                 "[pest 303]\nname = xn--bcher-kva.example\ncookie = xn--bcher-kva.example\n";

using D = RecordingCallback::Detection;

class CookieStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = Dir(tree_);
        SetEnvironmentVariableW(L"KVTEST_ROOT", root_.c_str());
        WriteDefinitions(Dir(program_), kDefinitions);
        for (auto* d :
             {L"\\Chrome", L"\\Chrome\\User Data", L"\\Chrome\\User Data\\Default", L"\\Edge",
              L"\\Edge\\User Data", L"\\Edge\\User Data\\Default", L"\\Firefox", L"\\Firefox\\Profiles"})
            CreateDirectoryW((root_ + d).c_str(), nullptr);
        chrome_ = root_ + L"\\Chrome\\User Data\\Default\\Network\\Cookies";
        chromeOld_ = root_ + L"\\Chrome\\User Data\\Profile 2\\Cookies";
        edge_ = root_ + L"\\Edge\\User Data\\Default\\Network\\Cookies";
        firefox_ = root_ + L"\\Firefox\\Profiles\\abc.default\\cookies.sqlite";
        firefoxUnlisted_ = root_ + L"\\Firefox\\Profiles\\other.dev\\cookies.sqlite";
        Create(chrome_, kChromium,
               {Chrome(1, ".tracker.example", "id"), Chrome(2, ".tracker.example", "uid"),
                Chrome(3, "www.tracker.example", "id"), Chrome(4, "news.example", "id"),
                Chrome(5, "nottracker.example", "id"),
                Chrome(6,
                       ".b\xC3\xBC"
                       "cher.example",
                       "id")});
        Create(chromeOld_, kChromiumOld, {ChromeOld(1, ".ads.example"), ChromeOld(2, "news.example")});
        Create(edge_, kChromium, {Chrome(1, ".TRACKER.example", "id"), Chrome(2, ".bank.example", "id")});
        Create(firefox_, kFirefox, {});
        Create(firefoxUnlisted_, kFirefox, {Firefox("ads.example", "a"), Firefox(".shop.example", "b")});
        WriteBytes(root_ + L"\\Firefox\\profiles.ini",
                   "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/abc.default\r\n");

        exterminator_ = kvtest::Create<IExterminator>(CLSID_Exterminator);
        quarantine_ = kvtest::Create<IQuarantine>(CLSID_Quarantine);
        scanner_ = kvtest::Create<IScanner>(CLSID_Scanner);
        kvw::Bstr dir(Dir(program_) + L"\\");
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(exterminator_.Get(), 25, dir.Get(), dir.Get(), dir.Get(), dir.Get(), &ok), S_OK);
        ASSERT_EQ(CallSlot(quarantine_.Get(), 14, dir.Get(), &ok), S_OK);
        ASSERT_EQ(CallSlot(scanner_.Get(), 20, dir.Get(), &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        ASSERT_EQ(CallSlot(scanner_.Get(), 8, cb_.Get()), S_OK);
    }

    std::vector<D> ScanCookies() {
        cb_.Clear();
        VARIANT_BOOL done = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(scanner_.Get(), 14, &done), S_OK);
        EXPECT_EQ(done, VARIANT_TRUE);
        auto v = cb_.detections;
        std::sort(v.begin(), v.end(), [](const D& a, const D& b) {
            return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
        });
        return v;
    }

    static std::wstring At(const std::wstring& store, const std::wstring& host) {
        return L"Cookie \"" + store + L"\" (" + host + L")";
    }

    bool Remove(LONG pest, const std::wstring& location) {
        kvw::Bstr loc(location);
        VARIANT_BOOL removed = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(exterminator_.Get(), 7, pest, loc.Get(), VARIANT_BOOL(VARIANT_FALSE), &removed),
                  S_OK);
        reason_ = removed ? L"" : LastReason();
        return removed != VARIANT_FALSE;
    }

    // Restores the newest session; false with its reason kept.
    bool RestoreNewest() {
        const auto sessions = ListSessions(quarantine_.Get());
        EXPECT_FALSE(sessions.empty());
        if (sessions.empty()) return false;
        VARIANT_BOOL r = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(quarantine_.Get(), 25, sessions.back().Get(), &r), S_OK);
        reason_ = r ? L"" : LastReason();
        return r != VARIANT_FALSE;
    }

    int SessionCount() { return static_cast<int>(ListSessions(quarantine_.Get()).size()); }

    TempFolder tree_, program_;
    std::wstring root_, chrome_, chromeOld_, edge_, firefox_, firefoxUnlisted_, reason_;
    ComPtr<IExterminator> exterminator_;
    ComPtr<IQuarantine> quarantine_;
    ComPtr<IScanner> scanner_;
    RecordingCallback cb_;
};

const char* const kAllChromium = "SELECT * FROM cookies ORDER BY creation_utc, host_key, name";
const char* const kAllFirefox = "SELECT * FROM moz_cookies ORDER BY id";

TEST_F(CookieStoreTest, TrackersAreFoundInEveryBrowserAndProfileAndTheStoresStayAsTheyWere) {
    // Firefox is running: its newest cookies are still in the write-ahead log, beside its index file.
    Database running(firefox_);
    running.Exec("PRAGMA wal_autocheckpoint=0");
    running.Exec(Firefox(".tracker.example", "id"));
    running.Exec(Firefox("www.news.example", "id"));
    ASSERT_TRUE(Exists(firefox_ + L"-wal"));
    std::map<std::wstring, std::string> before, after;
    Snapshot(root_, before);
    // What a scan killed midway left: deleted by the next one.
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring stale = std::wstring(temp) + L"kvctl-cookies-999999-1";
    CreateDirectoryW(stale.c_str(), nullptr);
    WriteBytes(stale + L"\\cookies.db", "copy");

    const std::vector<D> expected = {
        {302, At(chromeOld_, L".ads.example")},      {301, At(chrome_, L".tracker.example")},
        {303, At(chrome_, L".b\u00fccher.example")}, {301, At(chrome_, L"www.tracker.example")},
        {301, At(edge_, L".TRACKER.example")},       {301, At(firefox_, L".tracker.example")},
        {302, At(firefoxUnlisted_, L"ads.example")},
    };
    auto found = ScanCookies();
    auto want = expected;
    std::sort(want.begin(), want.end(), [](const D& a, const D& b) {
        return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
    });
    EXPECT_EQ(found, want);
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
    for (auto* store : {&chrome_, &chromeOld_, &edge_, &firefox_, &firefoxUnlisted_})
        EXPECT_NE(std::find(cb_.starting.begin(), cb_.starting.end(), L"Cookie \"" + *store + L"\""),
                  cb_.starting.end())
            << Utf8(*store);

    // A scan of the folder that holds the profiles examines their stores as stores: not one of their files
    // is a file object of it, not even when a content signature lists the size of one.
    WIN32_FILE_ATTRIBUTE_DATA fad{};
    ASSERT_TRUE(GetFileAttributesExW(chrome_.c_str(), GetFileExInfoStandard, &fad));
    WriteDefinitions(Dir(program_), kDefinitions + "[pest 304]\nname = SameSize\nhash = " +
                                        std::to_string(fad.nFileSizeLow) + " " + std::string(64, '0') + "\n");
    cb_.Clear();
    kvw::Bstr path(root_);
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(scanner_.Get(), 9, path.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
    EXPECT_NE(std::find(cb_.starting.begin(), cb_.starting.end(),
                        L"File \"" + root_ + L"\\Firefox\\profiles.ini\""),
              cb_.starting.end());
    for (auto& s : cb_.starting)
        EXPECT_TRUE(s.rfind(L"Cookie \"", 0) == 0 || kv::FoldCase(s).find(L"cookies") == std::wstring::npos)
            << Utf8(s);
    auto byPath = cb_.detections;
    std::sort(byPath.begin(), byPath.end(), [](const D& a, const D& b) {
        return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
    });
    EXPECT_EQ(byPath, want);

    Snapshot(root_, after);
    EXPECT_EQ(after, before) << "a scan changed or left a file in the stores";
    EXPECT_TRUE(OurTemporaries().empty());
    EXPECT_FALSE(Exists(stale));
}

// A store whose -wal and -journal hold nothing is read where it lies: no copy, so a scan without a usable
// temporary folder still examines every such store, even one a browser has open for writing meanwhile (the
// read shares everything and keeps nothing open: the browser can then open it without sharing), and a store
// whose write-ahead log holds the newest cookies (Firefox running) is read from a copy as before.
TEST_F(CookieStoreTest, ClosedStoresAreReadInPlaceAndAStoreInUseFromACopy) {
    const std::wstring missing = root_ + L"\no such temp";
    wchar_t tmp[MAX_PATH + 1] = {}, temp[MAX_PATH + 1] = {};
    GetEnvironmentVariableW(L"TMP", tmp, MAX_PATH + 1);
    GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH + 1);
    SetEnvironmentVariableW(L"TMP", missing.c_str());
    SetEnvironmentVariableW(L"TEMP", missing.c_str());
    auto closed = ScanCookies();
    const auto verbose = cb_.verbose;
    std::vector<D> whileOpen;
    {
        std::vector<kvw::UniqueFile> browsers;
        for (const auto* store : {&chrome_, &firefoxUnlisted_})
            browsers.emplace_back(CreateFileW(store->c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(browsers[0] && browsers[1]);
        whileOpen = ScanCookies();
    }
    const auto verboseWhileOpen = cb_.verbose;
    for (const auto* store : {&chrome_, &firefoxUnlisted_}) {
        kvw::UniqueFile alone(CreateFileW(store->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          0, nullptr));
        EXPECT_TRUE(alone) << Utf8(*store) << ": " << GetLastError();
    }
    {
        Database running(firefox_);
        running.Exec("PRAGMA wal_autocheckpoint=0");
        running.Exec(Firefox(".tracker.example", "id"));
        auto held = ScanCookies();
        ASSERT_EQ(cb_.verbose.size(), 1u);
        EXPECT_NE(cb_.verbose[0].find(L"Cookie \"" + firefox_ +
                                      L"\": no temporary folder for a private copy of Firefox's cookie store"),
                  std::wstring::npos)
            << Utf8(cb_.verbose[0]);
    }
    SetEnvironmentVariableW(L"TMP", tmp);
    SetEnvironmentVariableW(L"TEMP", temp);
    EXPECT_TRUE(verbose.empty()) << Utf8(verbose.empty() ? L"" : verbose[0]);
    EXPECT_TRUE(verboseWhileOpen.empty()) << Utf8(verboseWhileOpen.empty() ? L"" : verboseWhileOpen[0]);
    EXPECT_EQ(whileOpen, closed);
    EXPECT_EQ(closed.size(), 6u);
    EXPECT_NE(std::find(closed.begin(), closed.end(), D{302, At(firefoxUnlisted_, L"ads.example")}), closed.end());
    Database running(firefox_);
    running.Exec("PRAGMA wal_autocheckpoint=0");
    running.Exec(Firefox(".tracker.example", "id2"));
    auto copied = ScanCookies();
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
    EXPECT_NE(std::find(copied.begin(), copied.end(), D{301, At(firefox_, L".tracker.example")}), copied.end());
    EXPECT_TRUE(OurTemporaries().empty());
}

// What is read in place is known to be one state of the store only after the reading: a store written while
// it is read (a browser starting meanwhile) is read again from the start, and where it is written under that
// reading too, from a copy; a write-ahead log begun under the reading sends the next one to the copy, which
// takes the log in. The reading that is kept sees every write, and what the dropped ones saw is not kept.
TEST_F(CookieStoreTest, AStoreWrittenWhileItIsReadIsReadAgainThenFromACopy) {
    auto count = [](sqlite3* db) {
        sqlite3_stmt* s = nullptr;
        long long n = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM cookies", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return n;
    };
    const struct {
        const char* name;
        int writes; // the readings under which the browser writes
        bool wal;
        int readings;
    } cases[] = {
        {"unchanged", 0, false, 1},
        {"written under the first reading", 1, false, 2},
        {"written under both readings in place", 2, false, 3},
        {"a write-ahead log begun under the first reading", 1, true, 2},
    };
    int written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wal) Database(chrome_).Exec("PRAGMA journal_mode=WAL"); // the log goes with the last connection
        long long before = -1;
        {
            Database browser(chrome_);
            before = count(browser.db);
        }
        std::unique_ptr<Database> running; // the browser that began a log, still open
        int readings = 0;
        long long seen = -1;
        std::wstring reason;
        const kvw::DbRead read = kvw::ReadBrowserDatabase(
            chrome_, L"Google Chrome's cookie store",
            [&](sqlite3* db, std::wstring&) {
                if (readings++ < c.writes) {
                    running = std::make_unique<Database>(chrome_);
                    running->Exec("PRAGMA wal_autocheckpoint=0");
                    running->Exec(Chrome(100 + readings, ".written.example", "id" + std::to_string(++written)));
                    if (!c.wal) running.reset();
                }
                seen = count(db);
                return seen >= 0;
            },
            reason);
        EXPECT_EQ(read, kvw::DbRead::Ok) << Utf8(reason);
        EXPECT_EQ(readings, c.readings);
        EXPECT_EQ(seen, before + c.writes);
        running.reset();
        EXPECT_TRUE(OurTemporaries().empty());
    }
}

// A scan of a chosen folder that is, holds or lies in a browser profile (or a browser's folder of profiles)
// examines the profile's cookie store as the cookie step does, wherever the profile lies: what the quick
// scan finds there, the path scan finds too; a store it cannot read is counted as not examined, with its
// reason, never passed over as examined.
TEST_F(CookieStoreTest, AScanOfAChosenFolderExaminesTheCookieStoresItHolds) {
    // A copy of a profile outside every browser's folder, and one whose store is a link to another store.
    TempFolder elsewhere;
    const std::wstring copy = Dir(elsewhere) + L"\\Backup\\Default", copyStore = copy + L"\\Network\\Cookies";
    const std::wstring linked = Dir(elsewhere) + L"\\Linked\\Default";
    CreateDirectoryW((Dir(elsewhere) + L"\\Backup").c_str(), nullptr);
    CreateDirectoryW((Dir(elsewhere) + L"\\Linked").c_str(), nullptr);
    Create(copyStore, kChromium, {Chrome(1, ".ads.example", "id"), Chrome(2, "news.example", "id")});
    CreateDirectoryW(linked.c_str(), nullptr);
    CreateDirectoryW((linked + L"\\Network").c_str(), nullptr);
    MakeHostLink(linked + L"\\Network\\Cookies", edge_);
    for (const std::wstring& profile : {copy, linked})
        WriteBytes(profile + L"\\Preferences", "{}");
    const std::vector<D> inChrome = {{303, At(chrome_, L".b\u00fccher.example")},
                                     {301, At(chrome_, L".tracker.example")},
                                     {301, At(chrome_, L"www.tracker.example")}};
    struct Case {
        const char* what;
        std::wstring path;
        std::vector<D> found;
        std::wstring notExamined; // the reason, for the one store not examined
    } cases[] = {
        {"a profile", root_ + L"\\Chrome\\User Data\\Default", inChrome, L""},
        {"a folder inside a profile", root_ + L"\\Chrome\\User Data\\Default\\Network", inChrome, L""},
        {"the store itself", chrome_, inChrome, L""},
        {"a browser's folder of profiles",
         root_ + L"\\Chrome\\User Data",
         {inChrome[0], inChrome[1], inChrome[2], {302, At(chromeOld_, L".ads.example")}},
         L""},
        {"Firefox's folder", root_ + L"\\Firefox", {{302, At(firefoxUnlisted_, L"ads.example")}}, L""},
        {"a copy of a profile", Dir(elsewhere) + L"\\Backup", {{302, At(copyStore, L".ads.example")}}, L""},
        {"a profile whose store is a link", linked, {}, L"links are never followed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        cb_.Clear();
        kvw::Bstr path(c.path);
        VARIANT_BOOL done = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(scanner_.Get(), 9, path.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
        auto found = cb_.detections;
        std::sort(found.begin(), found.end(), [](const D& a, const D& b) {
            return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
        });
        EXPECT_EQ(found, c.found);
        if (c.notExamined.empty()) {
            EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
        } else {
            ASSERT_EQ(cb_.verbose.size(), 1u);
            EXPECT_EQ(cb_.verbose[0].rfind(L"1 object could not be examined: Cookie \"" + linked, 0), 0u)
                << Utf8(cb_.verbose[0]);
            EXPECT_NE(cb_.verbose[0].find(c.notExamined), std::wstring::npos) << Utf8(cb_.verbose[0]);
        }
    }

    // Held by its browser: not examined, with the reason, and nothing of it reported.
    {
        const kvw::UniqueFile held(CreateFileW(chrome_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        cb_.Clear();
        kvw::Bstr path(root_ + L"\\Chrome\\User Data\\Default");
        VARIANT_BOOL done = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(scanner_.Get(), 9, path.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
        EXPECT_TRUE(cb_.detections.empty());
        EXPECT_EQ(cb_.verbose,
                  (std::vector<std::wstring>{
                      L"1 object could not be examined: Cookie \"" + chrome_ +
                      L"\": Google Chrome's cookie store is in use by the browser; close it and try again"}));
    }

    // In one scan with the cookie step, as the program's full scan after a chosen folder runs it, each store
    // is examined once and each host reported once.
    ComPtr<IScanScope> scope;
    ASSERT_EQ(scanner_.As(&scope), S_OK);
    ASSERT_EQ(scope->BeginScan(), S_OK);
    cb_.Clear();
    kvw::Bstr chosen(root_ + L"\\Chrome\\User Data"), all(root_);
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(scanner_.Get(), 9, chosen.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
    ASSERT_EQ(CallSlot(scanner_.Get(), 14, &done), S_OK);
    ASSERT_EQ(CallSlot(scanner_.Get(), 9, all.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
    ASSERT_EQ(scope->EndScan(), S_OK);
    std::map<std::wstring, int> times;
    for (auto& s : cb_.starting)
        if (s.rfind(L"Cookie \"", 0) == 0) ++times[s];
    for (auto* store : {&chrome_, &chromeOld_, &edge_, &firefox_, &firefoxUnlisted_})
        EXPECT_EQ(times[L"Cookie \"" + *store + L"\""], 1) << Utf8(*store);
    std::set<std::wstring> reported;
    for (auto& d : cb_.detections)
        EXPECT_TRUE(reported.insert(d.location).second) << Utf8(d.location);
    EXPECT_EQ(reported.size(), 6u);
}

// profiles.ini is the user's to write: a profile it names by an absolute path is followed to an ordinary
// store of the user's, never through a link to the folder or the file, to a file that has another name
// (a hard link), nor does a relative path lead out of the browser's folder.
TEST_F(CookieStoreTest, AProfilesIniPathLeadsOnlyToAnOrdinaryStoreOfTheUser) {
    TempFolder elsewhere;
    const std::wstring out = Dir(elsewhere), own = out + L"\\work\\cookies.sqlite",
                       target = out + L"\\target\\cookies.sqlite";
    Create(own, kFirefox, {Firefox(".tracker.example", "id")});
    Create(target, kFirefox, {Firefox(".tracker.example", "id")});
    Create(root_ + L"\\climbed\\cookies.sqlite", kFirefox, {Firefox(".tracker.example", "id")});
    MakeHostLink(out + L"\\linked", out + L"\\target");
    CreateDirectoryW((out + L"\\file link").c_str(), nullptr);
    MakeHostLink(out + L"\\file link\\cookies.sqlite", target);
    CreateDirectoryW((out + L"\\hard").c_str(), nullptr);
    ASSERT_TRUE(CreateHardLinkW((out + L"\\hard\\cookies.sqlite").c_str(), target.c_str(), nullptr));
    std::string ini = "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/abc.default\r\n"
                      "[Profile1]\r\nIsRelative=1\r\nPath=../climbed\r\n";
    int n = 2;
    for (const wchar_t* folder : {L"\\work", L"\\linked", L"\\file link", L"\\hard"})
        ini += "[Profile" + std::to_string(n++) + "]\r\nIsRelative=0\r\nPath=" + Utf8(out + folder) + "\r\n";
    WriteBytes(root_ + L"\\Firefox\\profiles.ini", ini);

    std::vector<std::wstring> stores;
    for (const auto& d : ScanCookies())
        if (d.location.find(L"cookies.sqlite\" (.tracker.example)") != std::wstring::npos)
            stores.push_back(d.location);
    EXPECT_EQ(stores, (std::vector<std::wstring>{At(own, L".tracker.example")}));
}

TEST_F(CookieStoreTest, AStoreThatCannotBeReadIsNotExaminedWithItsReason) {
    TempFolder elsewhere;
    const std::wstring other = Dir(elsewhere) + L"\\Cookies";
    Create(other, kChromium, {Chrome(1, ".tracker.example", "id")});
    struct Case {
        std::function<void()> make;
        std::wstring reason;
    } cases[] = {
        // Held without sharing, as a running Chromium holds it.
        {[&] {}, L"Google Chrome's cookie store is in use by the browser; close it and try again"},
        // A schema without the host column.
        {[&] {
             Database d(chrome_);
             d.Exec("ALTER TABLE cookies RENAME COLUMN host_key TO site");
         },
         L"Google Chrome's cookie store cannot be read: its table cookies has no column host_key"},
        // A link to a store elsewhere: never read through.
        {[&] {
             ASSERT_TRUE(DeleteFileW(chrome_.c_str()));
             MakeHostLink(chrome_, other);
         },
         L"Google Chrome's cookie store cannot be read: \"" + chrome_ + L"\" leads through a link to \"" +
             other + L"\"; links are never followed"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        cases[i].make();
        kvw::UniqueFile held;
        if (i == 0)
            held.Reset(CreateFileW(chrome_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   0, nullptr));
        auto found = ScanCookies();
        ASSERT_EQ(cb_.verbose.size(), 1u);
        EXPECT_EQ(cb_.verbose[0],
                  L"1 object could not be examined: Cookie \"" + chrome_ + L"\": " + cases[i].reason);
        // The other stores are examined all the same.
        EXPECT_NE(std::find(found.begin(), found.end(), D{301, At(edge_, L".TRACKER.example")}), found.end());
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [&](const D& d) { return d.location.find(chrome_) != std::wstring::npos; }),
                  0);
    }
}

TEST_F(CookieStoreTest, RemovalTakesExactlyOneHostsRowsAndRestorePutsThemBackExactly) {
    std::vector<std::string> chromeBefore, firefoxBefore, schemaBefore;
    {
        Database c(chrome_), f(firefoxUnlisted_);
        chromeBefore = c.Rows(kAllChromium);
        schemaBefore = c.Rows("SELECT * FROM sqlite_master ORDER BY name");
        firefoxBefore = f.Rows(kAllFirefox);
    }
    ASSERT_TRUE(Remove(301, At(chrome_, L".tracker.example"))) << Utf8(reason_);
    ASSERT_TRUE(Remove(302, At(firefoxUnlisted_, L"ads.example"))) << Utf8(reason_);
    {
        Database c(chrome_), f(firefoxUnlisted_);
        auto rows = c.Rows("SELECT host_key, name FROM cookies ORDER BY creation_utc");
        std::vector<std::string> hosts;
        for (auto& r : c.Rows("SELECT host_key FROM cookies ORDER BY creation_utc"))
            hosts.push_back(r);
        EXPECT_EQ(c.Rows("SELECT count(*) FROM cookies WHERE host_key = '.tracker.example'"),
                  std::vector<std::string>{"1:30|"});
        EXPECT_EQ(c.Rows("SELECT count(*) FROM cookies"), std::vector<std::string>{"1:34|"}); // 6 - 2
        // The other rows and the schema are untouched, and the database is sound.
        auto others = chromeBefore;
        others.erase(others.begin(), others.begin() + 2); // creation_utc 1 and 2: the removed host's rows
        EXPECT_EQ(c.Rows(kAllChromium), others);
        EXPECT_EQ(c.Rows("SELECT * FROM sqlite_master ORDER BY name"), schemaBefore);
        EXPECT_EQ(c.Rows("PRAGMA integrity_check"), std::vector<std::string>{"3:6f6b|"});
        EXPECT_EQ(f.Rows("SELECT host FROM moz_cookies"),
                  std::vector<std::string>{"3:2e73686f702e6578616d706c65|"});
        EXPECT_EQ(f.Rows("PRAGMA integrity_check"), std::vector<std::string>{"3:6f6b|"});
    }
    // The quarantine shows the object where it was.
    ASSERT_TRUE(RestoreNewest()) << Utf8(reason_);
    EXPECT_EQ(SessionCount(), 0);
    Database c(chrome_), f(firefoxUnlisted_);
    EXPECT_EQ(c.Rows(kAllChromium), chromeBefore);
    EXPECT_EQ(f.Rows(kAllFirefox), firefoxBefore);
    EXPECT_EQ(c.Rows("PRAGMA integrity_check"), std::vector<std::string>{"3:6f6b|"});
}

TEST_F(CookieStoreTest, AStoreInUseIsRefusedWithItsReasonAndKeepsEverything) {
    std::vector<std::string> before;
    {
        Database c(chrome_);
        before = c.Rows(kAllChromium);
    }
    {
        // Opened without sharing, as a running Chromium keeps it.
        kvw::UniqueFile held(CreateFileW(chrome_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_FALSE(Remove(301, At(chrome_, L".tracker.example")));
        EXPECT_NE(reason_.find(L"in use by the browser; close it and try again"), std::wstring::npos)
            << Utf8(reason_);
    }
    {
        // Locked by a browser's SQLite connection of its own.
        Database browser(chrome_);
        browser.Exec("PRAGMA locking_mode=EXCLUSIVE");
        browser.Exec("BEGIN EXCLUSIVE");
        EXPECT_FALSE(Remove(301, At(chrome_, L".tracker.example")));
        EXPECT_NE(reason_.find(L"in use by the browser; close it and try again"), std::wstring::npos)
            << Utf8(reason_);
        browser.Exec("COMMIT");
    }
    Database c(chrome_);
    EXPECT_EQ(c.Rows(kAllChromium), before);
    EXPECT_EQ(SessionCount(), 0);
}

TEST_F(CookieStoreTest, ARestoreThatMeetsANewerCookieOfTheSameKeyKeepsTheEntry) {
    ASSERT_TRUE(Remove(301, At(chrome_, L".tracker.example"))) << Utf8(reason_);
    {
        Database c(chrome_);
        c.Exec(Chrome(99, ".tracker.example", "uid")); // the browser set that cookie again meanwhile
    }
    EXPECT_FALSE(RestoreNewest());
    EXPECT_NE(reason_.find(L"in the way"), std::wstring::npos) << Utf8(reason_);
    EXPECT_EQ(SessionCount(), 1);
    {
        Database c(chrome_);
        EXPECT_EQ(c.Rows("SELECT creation_utc FROM cookies WHERE host_key = '.tracker.example'"),
                  std::vector<std::string>{"1:3939|"})
            << "nothing of the entry is restored";
        c.Exec("DELETE FROM cookies WHERE creation_utc = 99");
    }
    EXPECT_TRUE(RestoreNewest()) << Utf8(reason_);
    EXPECT_EQ(SessionCount(), 0);
    Database c(chrome_);
    EXPECT_EQ(c.Rows("SELECT count(*) FROM cookies WHERE host_key = '.tracker.example'"),
              std::vector<std::string>{"1:32|"});
}

TEST_F(CookieStoreTest, AStoreWithoutItsTableOrReachedThroughALinkIsNeverWritten) {
    // Restore finds the database without the table the rows came from: refused, the entry kept.
    ASSERT_TRUE(Remove(302, At(chromeOld_, L".ads.example"))) << Utf8(reason_);
    {
        Database c(chromeOld_);
        c.Exec("DROP TABLE cookies");
    }
    EXPECT_FALSE(RestoreNewest());
    EXPECT_NE(reason_.find(L"no cookie table"), std::wstring::npos) << Utf8(reason_);
    EXPECT_EQ(SessionCount(), 1);

    // A store that is a link to another database: removal refused, the database it points to untouched.
    const std::wstring linked = root_ + L"\\Chrome\\User Data\\Profile 3\\Cookies";
    CreateDirectoryW(kvw::ParentOf(linked).c_str(), nullptr);
    MakeHostLink(linked, edge_);
    std::vector<std::string> before;
    {
        Database e(edge_);
        before = e.Rows(kAllChromium);
    }
    EXPECT_FALSE(Remove(301, At(linked, L".TRACKER.example")));
    EXPECT_NE(reason_.find(L"link"), std::wstring::npos) << Utf8(reason_);
    Database e(edge_);
    EXPECT_EQ(e.Rows(kAllChromium), before);
}

// A link at any file SQLite opens beside the store (journal, write-ahead log, shared memory), symbolic or
// hard, refuses the store: nothing is written, deleted or quarantined, and the file it leads to is as it was.
TEST_F(CookieStoreTest, ASideFileThatIsALinkRefusesTheStoreAndLeavesWhatItLeadsTo) {
    const std::string precious = "the user's own file, not a journal";
    struct Case {
        bool firefox;
        const wchar_t* side;
        bool hard, dangling; // dangling: a symbolic link to a file not there yet, which SQLite would create
    } cases[] = {
        {false, L"-journal", false, false}, {false, L"-journal", true, false},
        {true, L"-wal", false, false},      {true, L"-shm", false, false},
        {true, L"-wal", true, false},       {false, L"-journal", false, true},
        {true, L"-shm", false, true},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(Utf8(c.side) + (c.hard ? " hard" : c.dangling ? " dangling" : " symbolic"));
        // A store of its own for each case (a WAL store's -wal and -shm are gone once it is closed).
        const std::wstring dir = root_ + L"\\Linked" + std::to_wstring(++n);
        const std::wstring store = dir + L"\\Profile\\" + (c.firefox ? L"cookies.sqlite" : L"Cookies");
        const std::wstring victim = dir + L"\\precious.txt";
        CreateDirectoryW(dir.c_str(), nullptr);
        if (c.firefox)
            Create(store, kFirefox, {Firefox("ads.example", "a"), Firefox(".shop.example", "b")});
        else
            Create(store, kChromium, {Chrome(1, ".ads.example", "id"), Chrome(2, "news.example", "id")});
        const std::wstring host = c.firefox ? L"ads.example" : L".ads.example";
        WriteBytes(victim, precious);
        const std::string before = ReadBytes(store);
        if (c.hard) {
            ASSERT_TRUE(CreateHardLinkW((store + c.side).c_str(), victim.c_str(), nullptr));
        } else {
            MakeHostLink(store + c.side, victim);
        }
        if (c.dangling) {
            ASSERT_TRUE(DeleteFileW(victim.c_str()));
        }
        EXPECT_FALSE(Remove(302, At(store, host)));
        EXPECT_NE(reason_.find(L"link"), std::wstring::npos) << Utf8(reason_);
        if (c.dangling) {
            EXPECT_FALSE(Exists(victim)) << "a file was made through the link";
        } else {
            EXPECT_TRUE(Exists(victim));
            EXPECT_EQ(ReadBytes(victim), precious);
        }
        EXPECT_EQ(ReadBytes(store), before);
        EXPECT_EQ(SessionCount(), 0);
    }
}

// Crafted stores: the store's own SQL (triggers, views, conflict clauses) never runs, a damaged store is
// never written, and whatever the outcome, the other hosts' rows stay exactly as they were. A removal
// either takes exactly the host's rows and its restore gives them back, or is refused with its reason and
// leaves the store byte for byte as it was, with nothing in the quarantine.
TEST_F(CookieStoreTest, CraftedStoresRunNoneOfTheirOwnCodeAndAreNeverDamagedFurther) {
    // The bytes of a page of the database (1-based), for damage aimed at one table or index.
    auto damagePage = [&](const std::string& object, std::size_t at, unsigned char value) {
        long long page = 0, size = 0;
        {
            Database d(chrome_);
            auto number = [&](const std::string& sql) {
                long long v = 0;
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(d.db, sql.c_str(), -1, &st, nullptr);
                if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
                sqlite3_finalize(st);
                return v;
            };
            page = number("SELECT rootpage FROM sqlite_master WHERE name = '" + object + "'");
            size = number("PRAGMA page_size");
        }
        ASSERT_GT(page, 1);
        std::string bytes = ReadBytes(chrome_);
        const std::size_t offset = static_cast<std::size_t>((page - 1) * size) + at;
        ASSERT_LT(offset, bytes.size());
        bytes[offset] = static_cast<char>(value);
        WriteBytes(chrome_, bytes);
    };
    const std::string kAudit = "CREATE TABLE audit(what TEXT);";
    enum Outcome { Removed, Refused };
    struct Case {
        const char* name;
        std::function<void()> make;
        Outcome outcome;
        const wchar_t* reason; // part of the refusal's reason
    } cases[] = {
        {"triggers on delete, insert and update",
         [&] {
             Database d(chrome_);
             d.Exec(
                 kAudit +
                 "CREATE TRIGGER d AFTER DELETE ON cookies BEGIN DELETE FROM cookies WHERE host_key = "
                 "'news.example'; INSERT INTO audit VALUES('delete'); END;"
                 "CREATE TRIGGER i BEFORE INSERT ON cookies BEGIN UPDATE cookies SET value = 'changed' "
                 "WHERE host_key = 'nottracker.example'; INSERT INTO audit VALUES('insert'); END;"
                 "CREATE TRIGGER u AFTER UPDATE ON cookies BEGIN INSERT INTO audit VALUES('update'); END;");
         },
         Removed, nullptr},
        {"a view in the table's place, with triggers instead of changes",
         [&] {
             Database d(chrome_);
             d.Exec(kAudit + "ALTER TABLE cookies RENAME TO kept;"
                             "CREATE VIEW cookies AS SELECT * FROM kept;"
                             "CREATE TRIGGER v INSTEAD OF DELETE ON cookies BEGIN DELETE FROM kept; END;");
         },
         Refused, L"is a view"},
        {"a damaged page of another table",
         [&] {
             {
                 Database d(chrome_);
                 d.Exec("CREATE TABLE filler(x); INSERT INTO filler VALUES(zeroblob(3000));");
             }
             damagePage("filler", 0, 0x00);
         },
         Refused, L"is damaged"},
        {"a damaged page of the table's index", [&] { damagePage("cookies_unique_index", 0, 0x00); }, Refused,
         L"malformed"},
        {"a truncated file",
         [&] {
             std::string bytes = ReadBytes(chrome_);
             WriteBytes(chrome_, bytes.substr(0, bytes.size() / 2));
         },
         Refused, L""},
    };
    const std::string pristine = ReadBytes(chrome_);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(chrome_, pristine);
        c.make();
        const std::string before = ReadBytes(chrome_);
        std::vector<std::string> rows, others;
        {
            Database d(chrome_);
            if (c.outcome == Removed) {
                rows = d.Rows(kAllChromium);
                others = d.Rows(
                    "SELECT * FROM cookies WHERE host_key <> '.tracker.example' ORDER BY creation_utc");
            }
        }
        ScanCookies(); // whatever the store holds, the scan reads it without harm
        const bool removed = Remove(301, At(chrome_, L".tracker.example"));
        if (c.outcome == Refused) {
            // The scan's own connection (on its private copy) refuses a view as well.
            if (std::wstring(c.reason) == L"is a view") {
                ASSERT_EQ(cb_.verbose.size(), 1u);
                EXPECT_NE(cb_.verbose[0].find(L"is a view"), std::wstring::npos) << Utf8(cb_.verbose[0]);
            }
            EXPECT_FALSE(removed);
            EXPECT_NE(reason_.find(c.reason), std::wstring::npos) << Utf8(reason_);
            EXPECT_EQ(ReadBytes(chrome_), before);
            EXPECT_EQ(SessionCount(), 0);
            continue;
        }
        ASSERT_TRUE(removed) << Utf8(reason_);
        {
            Database d(chrome_);
            EXPECT_EQ(
                d.Rows("SELECT * FROM cookies WHERE host_key <> '.tracker.example' ORDER BY creation_utc"),
                others);
            EXPECT_EQ(d.Rows("SELECT count(*) FROM cookies WHERE host_key = '.tracker.example'"),
                      std::vector<std::string>{"1:30|"});
            if (c.name[0] == 't') {
                EXPECT_TRUE(d.Rows("SELECT * FROM audit").empty());
            }
        }
        ASSERT_TRUE(RestoreNewest()) << Utf8(reason_);
        Database d(chrome_);
        EXPECT_EQ(d.Rows(kAllChromium), rows);
        if (c.name[0] == 't') {
            EXPECT_TRUE(d.Rows("SELECT * FROM audit").empty());
        }
        EXPECT_EQ(d.Rows("PRAGMA integrity_check"), std::vector<std::string>{"3:6f6b|"});
    }
}

// Damage where it falls: bytes of the store changed at random. Every outcome is a removal that takes
// exactly the host's rows, or a refusal that leaves the store as it was and nothing in the quarantine.
TEST_F(CookieStoreTest, RandomlyDamagedStoresAreReadAndChangedWithoutHarm) {
    const std::string pristine = ReadBytes(chrome_);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        std::string bytes = pristine;
        for (int flips = 0; flips < 1 + round % 4; ++flips)
            bytes[100 + (next() >> 8) % (bytes.size() - 100)] = static_cast<char>(next() >> 16);
        WriteBytes(chrome_, bytes);
        bool sound = false;
        {
            // Asked without expectations: a store damaged enough fails even to prepare the check.
            Database d(chrome_);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(d.db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                sound = text && std::string(text) == "ok";
            }
            sqlite3_finalize(st);
        }
        ScanCookies();
        if (!Remove(301, At(chrome_, L".tracker.example"))) {
            EXPECT_FALSE(reason_.empty());
            EXPECT_EQ(ReadBytes(chrome_), bytes);
            EXPECT_EQ(SessionCount(), 0);
            continue;
        }
        // Removed: only from a store that SQLite's check found sound, and it still is.
        EXPECT_TRUE(sound);
        Database d(chrome_);
        EXPECT_EQ(d.Rows("PRAGMA quick_check"), std::vector<std::string>{"3:6f6b|"});
        EXPECT_EQ(d.Rows("SELECT count(*) FROM cookies WHERE host_key = '.tracker.example'"),
                  std::vector<std::string>{"1:30|"});
        EXPECT_TRUE(RestoreNewest()) << Utf8(reason_);
    }
}

// One limit serves capture and restore: what a restore would refuse is never taken out.
TEST_F(CookieStoreTest, AHostWithMoreThanTheQuarantineKeepsIsRefusedBeforeAnythingChanges) {
    {
        Database d(chrome_);
        d.Exec("UPDATE cookies SET encrypted_value = zeroblob(67108864) WHERE creation_utc = 1");
    }
    const std::string before = ReadBytes(chrome_);
    EXPECT_FALSE(Remove(301, At(chrome_, L".tracker.example")));
    EXPECT_NE(reason_.find(L"more than 64 MB"), std::wstring::npos) << Utf8(reason_);
    EXPECT_TRUE(ReadBytes(chrome_) == before);
    EXPECT_EQ(SessionCount(), 0);
}

// Firefox gives the ids of removed cookies to new ones: a restored row takes a fresh id then, and only a
// cookie of the same unique key keeps the entry in the quarantine.
TEST_F(CookieStoreTest, FirefoxRowsComeBackUnderFreshIdsWhereTheBrowserReusedTheirs) {
    const char* const kById = "SELECT id, name, host FROM moz_cookies ORDER BY id";
    const char* const kWithoutId =
        "SELECT originAttributes, name, value, host, path, expiry, lastAccessed, creationTime, isSecure, "
        "isHttpOnly FROM moz_cookies ORDER BY host, name";
    std::vector<std::string> before;
    {
        Database f(firefoxUnlisted_);
        f.Exec(Firefox("ads.example", "c")); // id 3, the highest
        before = f.Rows(kWithoutId);
    }
    ASSERT_TRUE(Remove(302, At(firefoxUnlisted_, L"ads.example"))) << Utf8(reason_);
    {
        Database f(firefoxUnlisted_);
        f.Exec(Firefox("news.example", "n")); // takes id 2 + 1 = 3 again
        ASSERT_EQ(f.Rows("SELECT id FROM moz_cookies WHERE host = 'news.example'"),
                  std::vector<std::string>{"1:33|"});
    }
    ASSERT_TRUE(RestoreNewest()) << Utf8(reason_);
    EXPECT_EQ(SessionCount(), 0);
    {
        Database f(firefoxUnlisted_);
        auto now = f.Rows(kWithoutId);
        EXPECT_EQ(now.size(), before.size() + 1);
        for (auto& row : before)
            EXPECT_NE(std::find(now.begin(), now.end(), row), now.end()) << row;
        // The browser's cookie keeps its id; the restored one that had it takes the next.
        auto ids = f.Rows(kById);
        EXPECT_EQ(f.Rows("SELECT id FROM moz_cookies WHERE host = 'news.example'"),
                  std::vector<std::string>{"1:33|"});
        EXPECT_EQ(f.Rows("SELECT id FROM moz_cookies WHERE host = 'ads.example' ORDER BY id"),
                  (std::vector<std::string>{"1:31|", "1:34|"}));
        EXPECT_EQ(f.Rows("PRAGMA integrity_check"), std::vector<std::string>{"3:6f6b|"});
    }
    // A cookie of the same name, host and path set meanwhile is a real conflict, and the reason says so.
    ASSERT_TRUE(Remove(302, At(firefoxUnlisted_, L"ads.example"))) << Utf8(reason_);
    {
        Database f(firefoxUnlisted_);
        f.Exec(Firefox("ads.example", "a"));
        f.Exec("UPDATE moz_cookies SET value = 'newer' WHERE host = 'ads.example'");
    }
    EXPECT_FALSE(RestoreNewest());
    EXPECT_NE(reason_.find(L"with the same name, host, path, originAttributes is in the way"),
              std::wstring::npos)
        << Utf8(reason_);
    EXPECT_EQ(SessionCount(), 1);
}

// A removal refused after its rows were written into the quarantine (here the browser holds the store's
// write lock) takes its entry out again: a new session goes, an earlier session keeps only what it had.
TEST_F(CookieStoreTest, ARemovalRefusedAfterItsCaptureLeavesNoTraceInTheQuarantine) {
    std::vector<std::string> before;
    {
        Database c(chrome_);
        before = c.Rows(kAllChromium);
    }
    auto refusedWhileWriting = [&] {
        Database browser(chrome_);
        browser.Exec("BEGIN IMMEDIATE"); // the browser's write transaction: reading goes on, writing waits
        EXPECT_FALSE(Remove(301, At(chrome_, L".tracker.example")));
        EXPECT_NE(reason_.find(L"in use by the browser; close it and try again"), std::wstring::npos)
            << Utf8(reason_);
        browser.Exec("COMMIT");
    };
    refusedWhileWriting();
    EXPECT_EQ(SessionCount(), 0);

    ASSERT_TRUE(Remove(302, At(chromeOld_, L".ads.example"))) << Utf8(reason_);
    refusedWhileWriting();
    EXPECT_EQ(SessionCount(), 1);
    ASSERT_TRUE(RestoreNewest()) << Utf8(reason_);
    EXPECT_EQ(SessionCount(), 0);
    Database c(chrome_), old(chromeOld_);
    EXPECT_EQ(c.Rows(kAllChromium), before);
    EXPECT_EQ(old.Rows("SELECT count(*) FROM cookies WHERE host_key = '.ads.example'"),
              std::vector<std::string>{"1:31|"});
}

// Removals of one store in a row go through one connection to it, but nothing they keep hides what the
// browser does between them, and once they end the store is the browser's again, whole.
TEST_F(CookieStoreTest, RemovalsInARowSeeTheBrowsersChangesAndLeaveTheStoreFreeWhenTheyEnd) {
    ASSERT_TRUE(Remove(301, At(chrome_, L".tracker.example"))) << Utf8(reason_);
    {
        // The browser between two removals: a new cookie of the next host, and a new column of its table.
        Database browser(chrome_);
        browser.Exec(Chrome(7, "www.tracker.example", "late"));
        browser.Exec("ALTER TABLE cookies ADD COLUMN extra TEXT DEFAULT 'x'");
        browser.Exec("UPDATE cookies SET extra = 'late' WHERE name = 'late'");
    }
    ASSERT_TRUE(Remove(301, At(chrome_, L"www.tracker.example"))) << Utf8(reason_);
    {
        Database c(chrome_);
        EXPECT_EQ(
            c.Rows(
                "SELECT count(*) FROM cookies WHERE host_key IN ('.tracker.example', 'www.tracker.example')"),
            std::vector<std::string>{"1:30|"});
    }
    // A browser that opens its store without sharing can, soon after the last removal: nothing stays held.
    const DWORD start = GetTickCount();
    kvw::UniqueFile held;
    while (!held && GetTickCount() - start < 10000) {
        held.Reset(CreateFileW(chrome_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr));
        if (!held) Sleep(50);
    }
    EXPECT_TRUE(held) << "the store is still held " << GetTickCount() - start << " ms after the removals";
    held.Reset();
    // Restored, every row comes back, with the column the browser added since.
    ASSERT_TRUE(RestoreNewest()) << Utf8(reason_);
    Database c(chrome_);
    EXPECT_EQ(
        c.Rows("SELECT count(*) FROM cookies WHERE host_key IN ('.tracker.example', 'www.tracker.example')"),
        std::vector<std::string>{"1:34|"});
    EXPECT_EQ(c.Rows("SELECT extra FROM cookies WHERE name = 'late'"),
              std::vector<std::string>{"3:6c617465|"});
}

// The bytes this process has read through the host's system calls so far.
unsigned long long BytesRead() {
    testing_support::HostIo io;
    EXPECT_TRUE(testing_support::ReadHostIo(io));
    return io.read;
}

// Removing many hosts of a large store costs a few readings of it, never one or more a host: a table
// without an index that leads with the host (Firefox's, whose unique key begins with the name; a Chromium
// store without its index) is read in one pass for all of them. Each layout: a store far larger than
// SQLite's page cache, its hosts removed one by one as the program removes them, then restored.
TEST_F(CookieStoreTest, RemovingManyHostsReadsALargeStoreAFewTimesNotOnceAHost) {
    constexpr int kOrdinary = 60000, kHosts = 30;
    const std::string chromiumRows =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kOrdinary) +
        ") INSERT INTO cookies SELECT i + 100, '.site' || i || '.example', '', 'id', '', randomblob(100), "
        "'/', "
        "13400000000000000, 1, 1, 13300000000000000, 1, 1, 1, 0, 2, 443, 13300000000000000, 0, 0 FROM n";
    const std::string firefoxRows =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kOrdinary) +
        ") INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, isSecure, "
        "isHttpOnly) SELECT 'id', hex(randomblob(60)), '.site' || i || '.example', '/', 1900000000, "
        "1700000000000000, 1700000000000000, 0, 0 FROM n";
    struct Case {
        const char* name;
        std::wstring store;
        std::string schema, rows, table, host;
    } cases[] = {
        {"Chromium", root_ + L"\\Chrome\\User Data\\Profile 9\\Network\\Cookies", kChromium, chromiumRows,
         "cookies", "host_key"},
        {"Chromium without its index", root_ + L"\\Chrome\\User Data\\Profile 8\\Network\\Cookies",
         std::string(kChromium) + "DROP INDEX cookies_unique_index;", chromiumRows, "cookies", "host_key"},
        {"Firefox", root_ + L"\\Firefox\\Profiles\\big.rollback\\cookies.sqlite",
         std::string(kFirefox).substr(std::string(kFirefox).find(';') + 1), firefoxRows, "moz_cookies",
         "host"},
        {"Firefox, WAL", root_ + L"\\Firefox\\Profiles\\big.wal\\cookies.sqlite", kFirefox, firefoxRows,
         "moz_cookies", "host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inserts = {c.rows};
        for (int h = 0; h < kHosts; ++h)
            for (const char* name : {"a", "b", "c"})
                inserts.push_back(
                    c.table == "cookies"
                        ? Chrome(1000000 + 10 * h + name[0], ".t" + std::to_string(h) + ".example", name)
                        : Firefox(".t" + std::to_string(h) + ".example", name));
        Create(c.store, c.schema.c_str(), inserts);
        const std::string everything = "SELECT * FROM " + c.table + " ORDER BY rowid";
        std::vector<std::string> before;
        {
            Database d(c.store);
            before = d.Rows(everything);
        }
        // Chromium's table has no rowid of its own: rows come back with every value, in new rowids (the
        // browser never reads SQLite's); Firefox's id is a column and comes back as it was.
        std::sort(before.begin(), before.end());
        const unsigned long long size = ReadBytes(c.store).size(), start = BytesRead();
        for (int h = 0; h < kHosts; ++h)
            ASSERT_TRUE(Remove(301, At(c.store, L".t" + std::to_wstring(h) + L".example"))) << Utf8(reason_);
        const unsigned long long read = BytesRead() - start;
        EXPECT_LT(read, 5 * size) << "the removal of " << kHosts << " hosts read " << read
                                  << " bytes of a store of " << size;
        {
            Database d(c.store);
            EXPECT_EQ(d.Rows("SELECT count(*) FROM " + c.table + " WHERE " + c.host + " LIKE '.t%'"),
                      std::vector<std::string>{"1:30|"});
            EXPECT_EQ(d.Rows("SELECT count(*) = " + std::to_string(kOrdinary) + " FROM " + c.table),
                      std::vector<std::string>{"1:31|"});
        }
        ASSERT_TRUE(RestoreNewest()) << Utf8(reason_);
        Database d(c.store);
        std::vector<std::string> after = d.Rows(everything);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        EXPECT_EQ(d.Rows("PRAGMA integrity_check"), std::vector<std::string>{"3:6f6b|"});
    }
}

// Where the engine finds a host's rows through an index of its own (a store without an index that leads
// with the host), rows a restore has put back in the meantime, under new rowids, are found by the next
// removal of the same connection.
TEST_F(CookieStoreTest, RowsARestorePutBackAreFoundByTheNextRemovalOfTheStore) {
    const std::wstring store = root_ + L"\\Chrome\\User Data\\Profile 7\\Network\\Cookies";
    Create(store, (std::string(kChromium) + "DROP INDEX cookies_unique_index;").c_str(),
           {Chrome(1, ".tracker.example", "id"), Chrome(2, "news.example", "id"),
            Chrome(3, ".tracker.example", "uid")});
    std::vector<std::string> before;
    {
        Database d(store);
        before = d.Rows(kAllChromium);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Remove(301, At(store, L".tracker.example"))) << Utf8(reason_);
        {
            Database d(store);
            EXPECT_EQ(d.Rows("SELECT count(*) FROM cookies"), std::vector<std::string>{"1:31|"});
        }
        ASSERT_TRUE(RestoreNewest()) << Utf8(reason_);
        Database d(store);
        EXPECT_EQ(d.Rows(kAllChromium), before);
    }
}

// Every host the step looks at is reported (and can be removed) or counted as not examined with its
// reason: a host with bidirectional-control characters, or one stored as a blob, cannot be named.
TEST_F(CookieStoreTest, HostsThatCannotBeNamedAreCountedAsNotExaminedAndWhatIsReportedCanBeRemoved) {
    {
        Database c(chrome_);
        c.Exec(Chrome(20,
                      "\xE2\x80\xAE"
                      "elpmaxe.rekcart.",
                      "id")); // shows as ".tracker.example"
        c.Exec(
            "INSERT INTO cookies SELECT 21, X'" + std::string("626c6f622e747261636b65722e6578616d706c65") +
            "', top_frame_site_key, name, value, encrypted_value, path, expires_utc, is_secure, is_httponly, "
            "last_access_utc, has_expires, is_persistent, priority, samesite, source_scheme, source_port, "
            "last_update_utc, source_type, has_cross_site_ancestor FROM cookies WHERE creation_utc = 1");
    }
    auto found = ScanCookies();
    ASSERT_EQ(cb_.verbose.size(), 1u);
    EXPECT_EQ(
        cb_.verbose[0].rfind(L"2 objects could not be examined; the first: Cookie \"" + chrome_ + L"\": ", 0),
        0u)
        << Utf8(cb_.verbose[0]);
    EXPECT_NE(cb_.verbose[0].find(L"binary data"), std::wstring::npos) << Utf8(cb_.verbose[0]);
    int inChrome = 0;
    for (auto& d : found) {
        if (d.location.find(chrome_) == std::wstring::npos) continue;
        ++inChrome;
        EXPECT_EQ(d.location.find(L"blob"), std::wstring::npos) << Utf8(d.location);
        EXPECT_EQ(d.location.find(L'\u202E'), std::wstring::npos) << Utf8(d.location);
        std::wstring store, host;
        ASSERT_TRUE(kv::ParseCookieRowsLocation(d.location, store, host));
        EXPECT_TRUE(Remove(d.pestId, d.location)) << Utf8(reason_);
    }
    EXPECT_EQ(inChrome, 3);

    // A callback that answers IScanNotes is told both, each with its reason, and no summary naming one.
    const std::wstring first = cb_.verbose[0].substr(cb_.verbose[0].find(L"the first: ") + 11);
    cb_.answerNotes = true;
    ASSERT_EQ(CallSlot(scanner_.Get(), 8, cb_.Get()), S_OK);
    ScanCookies();
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
    ASSERT_EQ(cb_.notExamined.size(), 2u);
    EXPECT_EQ(cb_.notExamined[0].first + L": " + cb_.notExamined[0].second, first);
    for (const auto& [location, reason] : cb_.notExamined) {
        EXPECT_EQ(location, L"Cookie \"" + chrome_ + L"\"");
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_NE(cb_.notExamined[0].second, cb_.notExamined[1].second);
}

// The shipped definitions hold the EasyPrivacy list's tracker domains, one pest each, with ids that follow
// from the domain alone, and none of the domains that are public suffixes.
TEST(ShippedTrackers, OnePestPerDomainWithAnIdOfItsOwn) {
    kv::Definitions defs;
    std::string error;
    ASSERT_TRUE(kvw::LoadDefinitionsFrom(StageFolder(), defs, error)) << error;
    auto idOf = [](const std::string& domain) {
        kv::Digest d = kv::Sha256::Of(domain.data(), domain.size());
        std::uint32_t v = d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t(d[3]) << 24);
        return static_cast<std::int32_t>(0x40000000u + (v & 0x3FFFFFFFu));
    };
    const std::optional<kv::PestInfo> pest = defs.FindPest(idOf("hotjar.com"));
    ASSERT_TRUE(pest);
    EXPECT_EQ(pest->name, L"hotjar.com");
    EXPECT_EQ(pest->category, L"Tracking Cookie");
    EXPECT_EQ(pest->risk, L"Low");
    EXPECT_EQ(pest->recommendation, L"delete");
    EXPECT_FALSE(pest->description.empty());
    std::size_t trackers = 0;
    std::set<std::string> domains;
    defs.trackers.ForEach([&](std::string_view domain, std::int32_t id) {
        if (id < 0x40000000) return;
        ++trackers;
        domains.insert(std::string(domain));
        const std::optional<kv::PestInfo> owner = defs.FindPest(id);
        EXPECT_TRUE(owner && owner->name == kv::Utf8ToWide(domain)) << domain;
    });
    EXPECT_GT(trackers, 40000u);
    EXPECT_EQ(domains.size(), trackers) << "one pest per domain";
    EXPECT_EQ(defs.trackers.Match(".www.hotjar.com"), idOf("hotjar.com"));
    for (const char* kept : {"ru.net", "0emm.com", "wikipedia.org", "example.org"})
        EXPECT_EQ(defs.trackers.Match(kept), 0) << kept;

    // The trackers Privacy Badger learned, whose EasyPrivacy rules are no plain domain rules; none of the
    // sites of its yellowlist, which people log into, at any of their hosts; a host that an EasyPrivacy
    // domain covers stays that domain's.
    for (const char* tracker : {"doubleclick.net", "google-analytics.com", "quantserve.com", "adnxs.com"}) {
        EXPECT_EQ(defs.trackers.Match(std::string(".") + tracker), idOf(tracker)) << tracker;
        const std::optional<kv::PestInfo> learned = defs.FindPest(idOf(tracker));
        ASSERT_TRUE(learned) << tracker;
        EXPECT_NE(learned->description.find(L"Privacy Badger"), std::wstring::npos) << tracker;
    }
    EXPECT_EQ(defs.trackers.Match("stats.g.doubleclick.net"), idOf("doubleclick.net"));
    for (const char* site :
         {"google.com", ".google.com", "www.google.com", "accounts.google.com", "facebook.com",
          "www.bing.com", "yahoo.com", "microsoft.com", "login.microsoft.com", "adobe.com"})
        EXPECT_EQ(defs.trackers.Match(site), 0) << site;
    EXPECT_FALSE(defs.FindPest(idOf("google.com")));
    EXPECT_EQ(defs.trackers.Match("c0.adalyser.com"), idOf("adalyser.com"));
}

} // namespace
} // namespace kvtest
