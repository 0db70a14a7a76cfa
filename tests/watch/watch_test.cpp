// The watch with the real engine: places of the test's own (folders under a temporary root, keys under a
// temporary key) and definitions compiled for it, so each watched kind has a pest to find.
#include "kvctl/core/definitions.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/text.h"
#include "kvctl/shared/watch_places.h"
#include "tests/support/test_support.h"
#include "watch/watch_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace {

using testing_support::TempFolder;
using testing_support::TempRegistryKey;
using testing_support::Utf8;
using testing_support::WriteBytes;
using watch::WatchScan;

// Ids match the [pest N] sections that Definitions writes; 809 exists only in the later set. The
// hosts pests 805–807 have no constant because the hosts case matches any id by location.
constexpr LONG kFilePest = 801, kRunPest = 802, kExtensionPest = 803, kOffStorePest = 804, kNewPest = 809;
// Only a file with exactly these bytes matches pest 801, because its hash line is built from this
// text. kLater is matched only once the later set adds pest 809.
const char kSample[] = "KvWatch sample: a harmless test file.\r\n";
const char kLater[] = "KvWatch sample of a later definition set.\r\n";
// Serves as the extension id in pest 803, as the folder name under Extensions and as the key in
// Secure Preferences, so all three have to agree.
const char kListed[] = "aajdkangkldmljmoaoehmbnchdjkgojk";

// Removes a folder with everything in it through the host's own rm, and waits until it is gone.
void RemoveOnHost(const std::wstring& folder) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    // The export is looked up at run time, so the test still loads outside Wine; there the lookup
    // gives null and the next assert fails.
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    ASSERT_TRUE(toUnix) << "not running under Wine";
    // The returned buffer lives on the process heap. The command is built from it before HeapFree
    // releases it.
    char* name = toUnix(folder.c_str());
    ASSERT_TRUE(name);
    // Drive Z reaches the host's file system. The quotes keep a path with spaces as one argument
    // to rm.
    std::wstring command = L"Z:\\bin\\rm -rf \"" + kv::Utf8ToWide(name) + L"\"";
    HeapFree(GetProcessHeap(), 0, name);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, hence the mutable buffer from data().
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Both handles are closed at once; the process is not waited on, so the loop below polls the
    // folder instead.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // A host program runs detached: its result is waited for.
    for (int i = 0; i < 500 && GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
    // The loop gives up after 500 tries of 10 ms, about 5 s. The folder must be gone by then.
    ASSERT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Gives the "<size> <hex digest>" form that a hash line takes; for example, a 4-byte text gives "4
// " followed by its digest.
std::string HashLine(const std::string& content) {
    return std::to_string(content.size()) + " " +
           kv::DigestToHex(kv::Sha256::Of(content.data(), content.size()));
}

// Reads the build's hijacks.kvd, which is appended to every definition source written here.
std::string GeneratedHijacks() {
    std::ifstream in(KV_GENERATED_HIJACKS, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_FALSE(s.str().empty()) << "the build's hijacks.kvd";
    return s.str();
}

// Uses ASSERT in a void helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop on a parse
// error. Each compiled file's name is appended straight to the folder, which relies on the folder
// path ending in a separator.
void WriteDefinitions(const std::wstring& folder, const std::string& source) {
    kv::Definitions defs;
    std::string error;
    ASSERT_TRUE(kv::ParseDefinitionSource(source, defs, error)) << error;
    for (auto& f : kv::CompileDefinitions(defs))
        WriteBytes(folder + kv::Utf8ToWide(f.name), f.bytes);
}

class WatchTest : public ::testing::Test {
protected:
    // The variable is set before the definitions are written, because their places refer to
    // %KVWATCH_ROOT%.
    void SetUp() override {
        SetEnvironmentVariableW(L"KVWATCH_ROOT", Root().c_str());
        // A parent comes before its child ("User Data" before "User Data\Default"), since
        // CreateDirectoryW makes only the last level.
        for (const wchar_t* d :
             {L"\\Startup", L"\\Downloads", L"\\User Data", L"\\User Data\\Default", L"\\etc"})
            CreateDirectoryW((Root() + d).c_str(), nullptr);
        WriteBytes(Profile() + L"\\Preferences", "{}");
        // The hosts file starts with only a loopback line, so the hosts case's rewrite is the
        // change that brings a find.
        WriteBytes(Root() + L"\\etc\\hosts", "127.0.0.1 localhost\r\n");
        // The watch starts on version 1, which has no pest 809.
        ASSERT_NO_FATAL_FAILURE(WriteDefinitions(program_.Path(), Definitions(false)));
    }
    // The service is stopped before it is destroyed and before the variable is cleared, so no scan
    // callback runs against a half-torn fixture.
    void TearDown() override {
        if (service_) service_->Stop();
        service_.reset();
        SetEnvironmentVariableW(L"KVWATCH_ROOT", nullptr);
    }

    // TempFolder's path ends in a separator. Dropping it lets the parts appended below, which
    // begin with a backslash, form single separators.
    std::wstring Root() const { return root_.Path().substr(0, root_.Path().size() - 1); }
    std::wstring Profile() const { return Root() + L"\\User Data\\Default"; }
    std::wstring Downloads() const { return Root() + L"\\Downloads"; }
    std::wstring RunKey() const { return key_.Path() + L"\\Run"; }
    std::wstring PolicyKey() const { return key_.Path() + L"\\Policies\\Chrome"; }

    std::string Definitions(bool later) const {
        std::string source =
            "version = " + std::string(later ? "2" : "1") +
            "\n[cookiestores]\nchromium = Test Chrome | %KVWATCH_ROOT%\\User Data\n"
            "[pest 801]\nname = Watch Sample\ncategory = Adware\nrisk = High\nhash = " +
            HashLine(kSample) + "\n[pest 802]\nname = Watch Sample Agent\nregvalue = HKEY_CURRENT_USER\\" +
            Utf8(RunKey()) + "\\WatchAgent\n[pest 803]\nname = Coupon Helper\nextension = " + kListed +
            "\n[pest 804]\nname = Extension forced by a policy\n"
            "[pest 805]\nname = Pharming\n[pest 806]\nname = Pharming of a sign-in site\n"
            "[pest 807]\nname = Updates blocked\n"
            "[browserpolicies]\nchromium = Test Chrome | " +
            Utf8(PolicyKey()) + " | clients2.google.com\noffstore = 804\n" +
            "[hosts]\npharming = 805\nloginpharming = 806\nblocking = 807\n"
            "file = %KVWATCH_ROOT%\\etc\\hosts\n" +
            GeneratedHijacks();
        // The later set differs from the first only in its version number and this pest.
        if (later) source += "[pest 809]\nname = Watch Sample Later\nhash = " + HashLine(kLater) + "\n";
        return source;
    }

    // The test's own user places in place of this user's Run keys, Startup, Downloads and Desktop.
    kvw::WatchPlaces Places() const {
        // Only the user places are the test's own. They and the program folder go to
        // ListWatchPlaces, whose result the service gets through the options' callback.
        kvw::WatchPlaces user;
        user.keys.push_back({HKEY_CURRENT_USER, RunKey(), L"HKEY_CURRENT_USER\\" + RunKey(), false});
        user.folders.push_back({kvw::WatchKind::Startup, Root() + L"\\Startup"});
        user.folders.push_back({kvw::WatchKind::Downloads, Downloads()});
        return kvw::ListWatchPlaces(program_.Path(), user);
    }

    // The default is {200, 3000, 64}: a change settles after 200 ms of quiet or at most 3 s after
    // it began, and 64 entries of one folder are still kept apart.
    void StartWatch(watch::QueueTiming timing = {200, 3000, 64}) {
        watch::WatchOptions options{program_.Path(), [this] { return Places(); }, timing};
        // The callback can run while the test reads scans_, so both sides take mutex_.
        service_ = std::make_unique<watch::WatchService>(options, [this](const WatchScan& scan) {
            std::lock_guard<std::mutex> lock(mutex_);
            scans_.push_back(scan);
        });
        std::wstring error;
        ASSERT_TRUE(service_->Start(error)) << Utf8(error);
        // Planting only after at least one folder is armed and the service is idle keeps early
        // changes from being lost.
        ASSERT_TRUE(WaitUntil([&] { return service_->ArmedFolders() > 0 && service_->Idle(); }, 10000));
    }

    // The unsigned difference of tick counts stays right across a wrap of GetTickCount. The check
    // runs every 20 ms.
    static bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
        const DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > timeoutMs) return false;
            Sleep(20);
        }
        return true;
    }

    // Returns a copy taken under the lock, so callers can iterate it without holding the lock.
    std::vector<WatchScan> Scans() {
        std::lock_guard<std::mutex> lock(mutex_);
        return scans_;
    }
    // The scans from `from` on that found the pest.
    std::vector<WatchScan> Finding(LONG pest, std::size_t from = 0) {
        std::vector<WatchScan> out;
        auto scans = Scans();
        for (std::size_t i = from; i < scans.size(); ++i)
            for (auto& f : scans[i].finds)
                if (f.pestId == pest) {
                    out.push_back(scans[i]);
                    break;
                }
        return out;
    }
    // What the scans from `from` on found, for a failure's message.
    std::string Described(std::size_t from) {
        std::string out;
        auto scans = Scans();
        for (std::size_t i = from; i < scans.size(); ++i) {
            out += "scan:";
            for (auto& p : scans[i].scanned)
                out += " " + Utf8(p);
            for (auto& f : scans[i].finds)
                out += "\n  " + std::to_string(f.pestId) + " " + Utf8(f.location);
            out += "\n";
        }
        return out;
    }
    // Waits for a find of the pest by any scan from index `from` on, for up to 15 s by default.
    bool WaitForFind(LONG pest, std::size_t from = 0, DWORD timeoutMs = 15000) {
        return WaitUntil([&] { return !Finding(pest, from).empty(); }, timeoutMs);
    }

    TempFolder program_, root_;
    TempRegistryKey key_;
    std::unique_ptr<watch::WatchService> service_;
    std::mutex mutex_;
    std::vector<WatchScan> scans_;
};

// All cases share one running service and are planted one after another. Each case looks only at
// the scans that come after its own plant.
TEST_F(WatchTest, FindsWhatSettlesInEachWatchedKind) {
    ASSERT_NO_FATAL_FAILURE(StartWatch());
    const std::wstring profile = Profile();
    struct Case {
        const char* kind;
        std::function<void()> plant;
        LONG pest;
        const wchar_t* location; // a part of the find's location
    };
    const Case cases[] = {
        {"a Run value",
         [&] {
             testing_support::SetString(HKEY_CURRENT_USER, RunKey(), L"WatchAgent",
                                        L"C:\\Program Files\\KvWatch\\agent.exe");
         },
         kRunPest, L"WatchAgent"},
        {"a file in Startup", [&] { WriteBytes(Root() + L"\\Startup\\agent.txt", kSample); }, kFilePest,
         L"Startup\\agent.txt"},
        {"a file in Downloads", [&] { WriteBytes(Downloads() + L"\\setup.txt", kSample); }, kFilePest,
         L"Downloads\\setup.txt"},
        {"an extension dropped into a profile",
         [&] {
             // Builds a version folder with a manifest, then a Secure Preferences entry whose path
             // points at it. The doubled backslash in the raw string is JSON's escape for one
             // backslash.
             const std::wstring dir = profile + L"\\Extensions\\" + kv::Utf8ToWide(kListed) + L"\\1.0_0";
             std::filesystem::create_directories(dir);
             WriteBytes(dir + L"\\manifest.json",
                        R"({"manifest_version":3,"name":"Coupon Helper","version":"1.0"})");
             WriteBytes(profile + L"\\Secure Preferences", std::string(R"({"extensions":{"settings":{")") +
                                                               kListed + R"(":{"location":1,"path":")" +
                                                               kListed + R"(\\1.0_0","state":1}}}})");
         },
         kExtensionPest, L"aajdkangkldmljmoaoehmbnchdjkgojk"},
        {"a policy value",
         [&] {
             // Forces an extension whose update URL is not the store host named in
             // [browserpolicies], which is what pest 804 stands for.
             testing_support::SetString(
                 HKEY_CURRENT_USER, PolicyKey() + L"\\ExtensionInstallForcelist", L"1",
                 L"pkbepmlihdkngcfoabnamdpkhoefmaln;http://kvsample.test/crx/update.xml");
         },
         kOffStorePest, L"ExtensionInstallForcelist"},
        {"the hosts file",
         [&] {
             // Pest 0 accepts any id, since the case does not fix which hosts pest the new line is
             // reported as; only the location must name the host.
             WriteBytes(Root() + L"\\etc\\hosts",
                        "127.0.0.1 localhost\r\n203.0.113.50 www.bankofamerica.com\r\n");
         },
         0, L"www.bankofamerica.com"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::size_t before = Scans().size();
        c.plant();
        bool found = false;
        WaitUntil(
            [&] {
                auto scans = Scans();
                // found in the condition stops the scan loop at the first match.
                for (std::size_t i = before; i < scans.size() && !found; ++i)
                    for (auto& f : scans[i].finds)
                        if ((c.pest == 0 || f.pestId == c.pest) &&
                            f.location.find(c.location) != std::wstring::npos)
                            found = true;
                return found;
            },
            15000);
        // On failure, the message lists what each later scan covered and found.
        EXPECT_TRUE(found) << Described(before);
    }
}

TEST_F(WatchTest, ManyFilesInOneBurstAreOneScanOfTheirFolder) {
    // A 1 s quiet time keeps 300 writes in one burst. Crossing 64 entries in one folder turns them
    // into one scan of the folder.
    ASSERT_NO_FATAL_FAILURE(StartWatch({1000, 20000, 64}));
    for (int i = 0; i < 300; ++i)
        WriteBytes(Downloads() + L"\\part" + std::to_wstring(i) + L".txt", "part");
    std::filesystem::create_directories(Downloads() + L"\\unpacked\\deeper");
    WriteBytes(Downloads() + L"\\unpacked\\deeper\\sample.txt", kSample);
    // Waits for the find, then for idle, before counting, so no scan that is still running is
    // missed.
    ASSERT_TRUE(WaitForFind(kFilePest));
    ASSERT_TRUE(WaitUntil([&] { return service_->Idle(); }, 10000));
    const auto scans = Scans();
    ASSERT_EQ(scans.size(), 1u);
    // The folder's own files, and the folder made in the burst with what it holds.
    EXPECT_EQ(scans[0].scanned, (std::vector<std::wstring>{Downloads(), Downloads() + L"\\unpacked"}));
}

TEST_F(WatchTest, WhatIsUnchangedIsNotScannedAgain) {
    ASSERT_NO_FATAL_FAILURE(StartWatch());
    // A new value gives the first scan, which is listed as "registry".
    testing_support::SetString(HKEY_CURRENT_USER, RunKey(), L"Harmless", L"C:\\Tools\\clock.exe");
    ASSERT_TRUE(WaitUntil([&] { return service_->ScansDone() == 1 && service_->Idle(); }, 15000));
    // The same value written again: the key tells of a change, but nothing in it is new.
    testing_support::SetString(HKEY_CURRENT_USER, RunKey(), L"Harmless", L"C:\\Tools\\clock.exe");
    WriteBytes(Downloads() + L"\\notes.txt", "notes");
    ASSERT_TRUE(WaitUntil([&] { return service_->ScansDone() == 2 && service_->Idle(); }, 15000));
    const auto scans = Scans();
    EXPECT_EQ(scans[0].scanned, std::vector<std::wstring>{L"registry"});
    EXPECT_EQ(scans[1].scanned, std::vector<std::wstring>{Downloads() + L"\\notes.txt"});
}

TEST_F(WatchTest, APausedWatchCatchesUpWhenThePauseEnds) {
    ASSERT_NO_FATAL_FAILURE(StartWatch());
    service_->SetPaused(true);
    WriteBytes(Downloads() + L"\\while-away.txt", kSample);
    testing_support::SetString(HKEY_CURRENT_USER, RunKey(), L"WatchAgent", L"C:\\KvWatch\\agent.exe");
    // Well past the time a change settles in: nothing is scanned while paused.
    Sleep(1500);
    EXPECT_EQ(service_->ScansDone(), 0u);
    service_->SetPaused(false);
    ASSERT_TRUE(WaitForFind(kFilePest));
    ASSERT_TRUE(WaitForFind(kRunPest));
    // Both changes made during the pause must arrive together in a single scan.
    EXPECT_EQ(service_->ScansDone(), 1u) << "caught up in one scan";
}

TEST_F(WatchTest, AFolderDeletedAndMadeAgainIsWatchedAgain) {
    ASSERT_NO_FATAL_FAILURE(StartWatch());
    const std::size_t armed = service_->ArmedFolders();
    // Deleted from outside (a drive gone, a profile removed by another system's user): under Wine a
    // Windows program's deletion of a folder someone holds open waits for the last handle, where Windows
    // tells the watch (its read ends with ERROR_ACCESS_DENIED) and the watch lets go.
    ASSERT_NO_FATAL_FAILURE(RemoveOnHost(Downloads()));
    // The count drops by one when the watch lets go of the deleted folder.
    ASSERT_TRUE(WaitUntil([&] { return service_->ArmedFolders() == armed - 1; }, 10000))
        << "the watch waits for the folder through its parent";
    ASSERT_TRUE(CreateDirectoryW(Downloads().c_str(), nullptr));
    // The count is back once the folder is made again.
    ASSERT_TRUE(WaitUntil([&] { return service_->ArmedFolders() == armed; }, 10000));
    WriteBytes(Downloads() + L"\\back.txt", kSample);
    EXPECT_TRUE(WaitForFind(kFilePest));
}

TEST_F(WatchTest, NewDefinitionsAreTakenUpWithoutARestart) {
    ASSERT_NO_FATAL_FAILURE(StartWatch());
    // Version 1 has no hash for kLater, so the first scan finds nothing.
    WriteBytes(Downloads() + L"\\first.txt", kLater);
    ASSERT_TRUE(WaitUntil([&] { return service_->ScansDone() == 1 && service_->Idle(); }, 15000));
    EXPECT_TRUE(Scans()[0].finds.empty());
    // The definitions are overwritten in the program folder while the service runs.
    ASSERT_NO_FATAL_FAILURE(WriteDefinitions(program_.Path(), Definitions(true)));
    // Scans taken before the new set are left out of the search.
    const std::size_t before = Scans().size();
    WriteBytes(Downloads() + L"\\second.txt", kLater);
    EXPECT_TRUE(WaitForFind(kNewPest, before));
}

} // namespace
