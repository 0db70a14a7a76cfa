// The updater on published update folders, read through file:// and through a loopback HTTP server that
// the test runs itself: check, download events, cancelling, damaged files, signatures, slow servers, apply
// and first updates.

#include "tests/kvctl/fixture.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"
#include "kvctl/core/update_index.h"
#include "tests/support/loopback_server.h"
#include "tests/support/update_signing.h"

#include <bcrypt.h>

#include <cstring>
#include <functional>
#include <map>

namespace kvtest {
namespace {

using testing_support::LoopbackServer;
using testing_support::PublisherKey;
using testing_support::SigningKey;

const std::string kSample = "harmless sample content of the updated pest 900\r\n";

// Definition sources of a given version; the newer set knows pest 900 by the hash of kSample and carries
// enough signatures to make kvfile.dat several transfer blocks long.
std::string Source(std::uint32_t version, bool newer) {
    std::string s = "version = " + std::to_string(version) + "\n[pest 7]\nname = Seven\ncategory = Adware\n";
    if (newer) {
        s += "[pest 900]\nname = UpdatedPest\nhash = " + std::to_string(kSample.size()) + " " +
             Sha256Hex(kSample) + "\n[pest 901]\nname = Filler\n";
        for (int i = 0; i < 6000; ++i)
            s += "hash = " + std::to_string(100000 + i) + " " + Sha256Hex("filler " + std::to_string(i)) +
                 "\n";
    }
    return s;
}

// A set of several families: a browser, hand-written pests, a tracker, and (with extensions) the browser
// extensions and hijack marks; the newer one also knows pest 900 by the hash of kSample.
std::string FamilySource(std::uint32_t version, bool extensions, bool newer) {
    std::string s =
        "version = " + std::to_string(version) +
        "\n[cookiestores]\nchromium = Google Chrome | %KVTEST_NOWHERE%\\Chrome\n"
        "[pest 7]\nname = Seven\ncategory = Adware\nregkey = HKEY_CURRENT_USER\\Software\\KvNowhere\n"
        "[pest 1073741830]\nname = tracker.example\ncookie = tracker.example\n";
    if (extensions)
        s += "[pest 536870913]\nname = WAME\nextension = aajdkangkldmljmoaoehmbnchdjkgojk\n"
             "[pest 536870914]\nname = Hijack\nsetting = search hspart=lvs\n";
    if (newer)
        s += "[pest 900]\nname = UpdatedPest\nhash = " + std::to_string(kSample.size()) + " " +
             Sha256Hex(kSample) + "\n";
    return s;
}

// Publishes the set of next as the five files of base and the increment from them.
void PublishIncrement(const std::wstring& folder, const std::string& base, const std::string& next,
                      const std::vector<std::string>& withdrawn = {}) {
    kv::Definitions baseDefs, nextDefs;
    std::string error;
    ASSERT_TRUE(kv::ParseDefinitionSource(base, baseDefs, error)) << error;
    ASSERT_TRUE(kv::ParseDefinitionSource(next, nextDefs, error)) << error;
    auto files = kv::CompileDefinitions(baseDefs);
    auto increment = kv::MakeIncrement(files, nextDefs, 1 << 20, error);
    ASSERT_TRUE(increment) << error;
    files.push_back(*increment);
    for (auto& f : files)
        WriteBytes(folder + L"\\" + kv::Utf8ToWide(f.name), f.bytes);
    WriteIndex(folder, files, nextDefs.version, withdrawn);
}

std::map<std::string, std::string> ReadSet(const std::wstring& folder) {
    std::map<std::string, std::string> out;
    for (auto& n : kv::DefinitionSetFileNames())
        if (Exists(folder + L"\\" + kv::Utf8ToWide(n)))
            out[n] = ReadBytes(folder + L"\\" + kv::Utf8ToWide(n));
    return out;
}

// Records the updater events as text lines and answers the continue questions.
class Events final : public IUpdaterCallback {
public:
    std::vector<std::string> lines;
    int stopAtProgress = -1;       // answer false to the n-th DownloadProgress (0-based)
    int stopAtUpdateProgress = -1; // likewise for UpdateProgress
    bool continueAfterError = false;
    bool stopWaitingForIndex = false; // answer false to the questions asked while the index comes
    int progressCalls = 0, updateProgressCalls = 0;
    std::string stopInFile; // answer false to the n-th DownloadProgress of this file (0-based)
    int stopAtFileProgress = -1;
    std::map<std::string, std::vector<DWORD>> progressTicks; // when each file's DownloadProgress came
    DWORD stoppedTick = 0;                                   // when a continue question was answered false
    std::function<void()> onStarting;                        // runs inside DownloadStarting
    std::function<void(const std::string& file, LONG got)> onProgress; // runs inside DownloadProgress

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IUpdaterCallback) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE UpdateBegin(LONG files, LONG bytes) override {
        return Add("begin " + std::to_string(files) + " " + std::to_string(bytes));
    }
    HRESULT STDMETHODCALLTYPE DownloadStarting(BSTR file, LONG size) override {
        if (onStarting) onStarting();
        return Add("starting " + Name(file) + " " + std::to_string(size));
    }
    HRESULT STDMETHODCALLTYPE DownloadProgress(BSTR file, LONG got, LONG size, VARIANT_BOOL* go) override {
        auto& ticks = progressTicks[Name(file)];
        ticks.push_back(GetTickCount());
        if (onProgress) onProgress(Name(file), got);
        bool stop = progressCalls++ == stopAtProgress ||
                    (Name(file) == stopInFile && static_cast<int>(ticks.size()) - 1 == stopAtFileProgress);
        *go = ToVb(!stop);
        if (*go == VARIANT_FALSE) stoppedTick = GetTickCount();
        return Add("progress " + Name(file) + " " + std::to_string(got) + " " + std::to_string(size));
    }
    HRESULT STDMETHODCALLTYPE DownloadFinished(BSTR file, LONG size) override {
        return Add("finished " + Name(file) + " " + std::to_string(size));
    }
    HRESULT STDMETHODCALLTYPE UpdateComplete(LONG files, LONG bytes) override {
        return Add("complete " + std::to_string(files) + " " + std::to_string(bytes));
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(LONG done, LONG total, LONG got, LONG bytes,
                                             VARIANT_BOOL* go) override {
        // Questions asked while a slow index comes (a loaded machine) are answered and not counted.
        if (total == 0) {
            *go = ToVb(!stopWaitingForIndex);
            if (stopWaitingForIndex) stoppedTick = GetTickCount();
            return Add("waiting for the index");
        }
        *go = ToVb(updateProgressCalls++ != stopAtUpdateProgress);
        return Add("update " + std::to_string(done) + "/" + std::to_string(total) + " " +
                   std::to_string(got) + "/" + std::to_string(bytes));
    }
    HRESULT STDMETHODCALLTYPE UpdateError(LONG code, BSTR file, BSTR message, VARIANT_BOOL* go) override {
        *go = ToVb(continueAfterError);
        EXPECT_TRUE(FAILED(code));
        EXPECT_FALSE(kvw::FromBstr(message).empty());
        return Add("error " + Name(file));
    }
    // The lines whose first word is kind.
    std::vector<std::string> Of(const std::string& kind) const {
        std::vector<std::string> out;
        for (auto& l : lines)
            if (l.rfind(kind + " ", 0) == 0) out.push_back(l);
        return out;
    }

private:
    static VARIANT_BOOL ToVb(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
    static std::string Name(BSTR b) { return Utf8(kvw::FromBstr(b)); }
    HRESULT Add(std::string line) {
        lines.push_back(std::move(line));
        return S_OK;
    }
};

enum class Transport { File, Http };

class UpdateTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
#if !KV_UPDATE_SIGNING_KEY_AVAILABLE
        GTEST_SKIP() << "this build pins a publisher's update key; the tests sign with the development key";
#endif
        WriteDefinitions(Dir(program_), Source(2026010101, false));
        installed_ = ReadSet(Dir(program_));
        if (GetParam() == Transport::Http) server_ = std::make_unique<LoopbackServer>(Dir(server_folder_));
    }
    std::wstring IndexUrl(const std::wstring& name = L"kvupdate.idx") const {
        if (server_) return server_->Url(name);
        std::wstring p = Dir(server_folder_) + L"\\" + name;
        for (auto& c : p)
            if (c == L'\\') c = L'/';
        return L"file:///" + p;
    }
    ComPtr<IUpdater> Updater(const std::wstring& index) {
        auto upd = Create<IUpdater>(CLSID_Updater);
        kvw::Bstr dir(Dir(program_) + L"\\"), address(index);
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(upd.Get(), 7, dir.Get(), address.Get(), LONG(0), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        return upd;
    }
    ComPtr<IUpdater> Updater() {
        return Updater(IndexUrl());
    }
    static LONG Check(IUpdater* upd, HRESULT expected = S_OK) {
        LONG count = -1, second = -1;
        EXPECT_EQ(CallSlot(upd, 11, &count, &second), expected);
        return count;
    }
    static LONG Download(IUpdater* upd, Events& events, HRESULT expected) {
        LONG result = -1;
        EXPECT_EQ(CallSlot(upd, 14, LONG(0), static_cast<IUpdaterCallback*>(&events), &result), expected);
        return result;
    }
    static LONG Apply(IUpdater* upd, HRESULT expected) {
        LONG result = -1;
        EXPECT_EQ(CallSlot(upd, 16, LONG(0), &result), expected);
        return result;
    }
    static std::wstring Message(IUpdater* upd) {
        kvw::Bstr message;
        EXPECT_EQ(CallSlot(upd, 9, message.Put()), S_OK);
        return message.Str();
    }
    // Pests found by a new scanner of the program folder in a tree holding kSample.
    std::vector<LONG> ScanSample() {
        TempFolder tree;
        WriteBytes(Dir(tree) + L"\\sample.bin", kSample);
        RecordingCallback cb;
        auto scanner = Create<IScanner>(CLSID_Scanner);
        kvw::Bstr dir(Dir(program_) + L"\\"), path(Dir(tree));
        VARIANT_BOOL ok = VARIANT_FALSE, done = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(scanner.Get(), 20, dir.Get(), &ok), S_OK);
        EXPECT_EQ(CallSlot(scanner.Get(), 8, cb.Get()), S_OK);
        EXPECT_EQ(CallSlot(scanner.Get(), 9, path.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
        std::vector<LONG> ids;
        for (auto& d : cb.detections)
            ids.push_back(d.pestId);
        return ids;
    }
    // After a download that stopped short: nothing is left in the staging folder and nothing applies.
    void ExpectNothingApplied(IUpdater* upd) {
        EXPECT_FALSE(Exists(Dir(program_) + L"\\Update"));
        EXPECT_EQ(Apply(upd, S_FALSE), 0);
        EXPECT_FALSE(Message(upd).empty());
        EXPECT_TRUE(ReadSet(Dir(program_)) == installed_);
    }

    TempFolder program_, server_folder_;
    std::map<std::string, std::string> installed_;
    std::unique_ptr<LoopbackServer> server_;
};

TEST_P(UpdateTest, CheckCountsOnlyWhatDiffersAndNeverDowngrades) {
    Publish(Dir(server_folder_), Source(2026010101, false));
    auto upd = Updater();
    EXPECT_EQ(Check(upd.Get()), 0);
    if (GetParam() == Transport::File) {
        EXPECT_EQ(Check(Updater(Dir(server_folder_) + L"\\kvupdate.idx").Get()), 0) << "a plain path";
        std::wstring escaped = IndexUrl();
        escaped.replace(escaped.rfind(L"kvupdate"), 8, L"kv%75pd%61te");
        EXPECT_EQ(Check(Updater(escaped).Get()), 0) << "escapes in a file:// address";
    }
    // One damaged installed file is one to update; each check looks at the files afresh.
    auto bytes = installed_["kvloc.dat"];
    bytes.back() ^= 1;
    WriteBytes(Dir(program_) + L"\\kvloc.dat", bytes);
    EXPECT_EQ(Check(upd.Get()), 1);
    WriteBytes(Dir(program_) + L"\\kvloc.dat", installed_["kvloc.dat"]);
    Publish(Dir(server_folder_), Source(2026020101, true));
    EXPECT_EQ(Check(upd.Get()), 5);
    Publish(Dir(server_folder_), Source(2025010101, true));
    EXPECT_EQ(Check(upd.Get()), 0);
}

// An old signed index of the installed version (published again with other content, or served by someone
// replaying it) is not taken: a set that loads is replaced only by a newer one, also at apply.
TEST_P(UpdateTest, AnIndexOfTheInstalledVersionIsNotTakenAgain) {
    Publish(Dir(server_folder_), Source(2026010101, true));
    auto upd = Updater();
    EXPECT_EQ(Check(upd.Get()), 0);
    std::wstring staging = Dir(program_) + L"\\Update";
    CreateDirectoryW(staging.c_str(), nullptr);
    for (auto& [name, bytes] : ReadSet(Dir(server_folder_)))
        WriteBytes(staging + L"\\" + kv::Utf8ToWide(name), bytes);
    WriteBytes(staging + L"\\kvupdate.idx", ReadBytes(Dir(server_folder_) + L"\\kvupdate.idx"));
    EXPECT_EQ(Apply(upd.Get(), S_FALSE), 0);
    EXPECT_NE(Message(upd.Get()).find(L"not newer"), std::wstring::npos) << Utf8(Message(upd.Get()));
    EXPECT_TRUE(ReadSet(Dir(program_)) == installed_);
}

TEST_P(UpdateTest, DownloadReportsEveryFileAndApplyInstallsTheNewSet) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    auto published = ReadSet(Dir(server_folder_));
    auto upd = Updater();
    ASSERT_EQ(Check(upd.Get()), 5);
    Events events;
    // Calls made from inside the download's callbacks are refused and change nothing.
    int refused = 0;
    events.onStarting = [&] {
        LONG count = -1, second = -1, result = -1;
        refused += CallSlot(upd.Get(), 11, &count, &second) == E_UNEXPECTED;
        refused += CallSlot(upd.Get(), 16, LONG(0), &result) == E_UNEXPECTED;
    };
    ASSERT_EQ(Download(upd.Get(), events, S_OK), 5);
    EXPECT_EQ(refused, 10);

    long total = 0;
    for (auto& [name, bytes] : published)
        total += static_cast<long>(bytes.size());
    ASSERT_FALSE(events.lines.empty());
    EXPECT_EQ(events.lines.front(), "begin 5 " + std::to_string(total));
    EXPECT_EQ(events.lines.back(), "complete 5 " + std::to_string(total));
    // Each file: starting, progress from 0 up to its size, finished, then the overall progress.
    std::size_t i = 1;
    long received = 0;
    int done = 0;
    for (auto& name : kv::DefinitionFileNames()) {
        std::string size = std::to_string(published[name].size());
        ASSERT_LT(i, events.lines.size());
        EXPECT_EQ(events.lines[i++], "starting " + name + " " + size);
        EXPECT_EQ(events.lines[i], "progress " + name + " 0 " + size);
        int progress = 0;
        while (i < events.lines.size() && events.lines[i].rfind("progress " + name, 0) == 0)
            ++i, ++progress;
        EXPECT_EQ(events.lines[i - 1], "progress " + name + " " + size + " " + size);
        EXPECT_GE(progress, 2) << name;
        EXPECT_EQ(events.lines[i++], "finished " + name + " " + size);
        received += static_cast<long>(published[name].size());
        EXPECT_EQ(events.lines[i++], "update " + std::to_string(++done) + "/5 " + std::to_string(received) +
                                         "/" + std::to_string(total));
    }
    EXPECT_EQ(i, events.lines.size() - 1);
    // The index of the check is the one downloaded: it is fetched once for the pair.
    if (server_) {
        EXPECT_EQ(server_->Requests("kvupdate.idx"), 1);
    }

    // Downloaded but not applied: the installed definitions are still the old ones.
    EXPECT_TRUE(ReadSet(Dir(program_)) == installed_);
    EXPECT_TRUE(ScanSample().empty());
    // A pest database opened before the update knows the new pests once the update is applied.
    auto db = Create<IPestDatabase>(CLSID_PestDatabase);
    kvw::Bstr dir(Dir(program_) + L"\\");
    VARIANT_BOOL ready = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(db.Get(), 13, dir.Get(), &ready), S_OK);
    ASSERT_EQ(ready, VARIANT_TRUE);
    ComPtr<IUnknown> info;
    ASSERT_EQ(CallSlot(db.Get(), 7, LONG(900), info.GetAddressOf()), S_OK);
    EXPECT_EQ(info, nullptr);
    // So does an exterminator that removed something before: the new pest's object goes to the quarantine.
    auto ext = Create<IExterminator>(CLSID_Exterminator);
    ASSERT_EQ(CallSlot(ext.Get(), 25, dir.Get(), dir.Get(), dir.Get(), dir.Get(), &ready), S_OK);
    ASSERT_EQ(ready, VARIANT_TRUE);
    auto remove = [&](const std::wstring& file) {
        kvw::Bstr location(L"File \"" + file + L"\"");
        VARIANT_BOOL removed = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(ext.Get(), 7, LONG(900), location.Get(), VARIANT_BOOL(VARIANT_FALSE), &removed),
                  S_OK);
        return removed == VARIANT_TRUE;
    };
    TempFolder tree;
    const std::wstring sample = Dir(tree) + L"\\sample.bin";
    WriteBytes(sample, kSample);
    EXPECT_FALSE(remove(sample)) << "pest 900 is unknown before the update";
    EXPECT_EQ(Apply(upd.Get(), S_OK), 5);
    EXPECT_TRUE(remove(sample)) << "the exterminator takes the applied definitions";
    EXPECT_FALSE(Exists(sample));
    EXPECT_TRUE(ReadSet(Dir(program_)) == published);
    EXPECT_EQ(ScanSample(), std::vector<LONG>{900});
    ASSERT_EQ(CallSlot(db.Get(), 7, LONG(900), info.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_NE(info, nullptr);
    kvw::Bstr name;
    EXPECT_EQ(CallSlot(info.Get(), 11, name.Put()), S_OK);
    info.Reset();
    EXPECT_EQ(name.Str(), L"UpdatedPest");
    EXPECT_EQ(Check(Updater().Get()), 0);
    EXPECT_FALSE(Exists(Dir(program_) + L"\\Update\\kvupdate.idx"));
    // Applying again has nothing to apply.
    EXPECT_EQ(Apply(upd.Get(), S_FALSE), 0);
}

// A file goes to disk as it arrives, beside its staged name: whenever the download reports bytes, they
// are in the staging folder already (a set may be hundreds of megabytes, and is never held whole).
TEST_P(UpdateTest, WhatArrivesIsOnDiskBeforeTheDownloadEnds) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    const std::wstring temporary = Dir(program_) + L"\\Update\\kvfile.dat.tmp";
    auto upd = Updater();
    Events events;
    int seen = 0;
    events.onProgress = [&](const std::string& file, LONG got) {
        if (file != "kvfile.dat" || got == 0) return;
        ++seen;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExW(temporary.c_str(), GetFileExInfoStandard, &data)) << got;
        EXPECT_EQ(data.nFileSizeLow, static_cast<DWORD>(got));
    };
    EXPECT_EQ(Download(upd.Get(), events, S_OK), 5);
    EXPECT_GT(seen, 0);
    EXPECT_FALSE(Exists(temporary));
    EXPECT_EQ(Apply(upd.Get(), S_OK), 5);
    EXPECT_EQ(ScanSample(), std::vector<LONG>{900});
}

TEST_P(UpdateTest, AFalseContinueStopsTheDownloadAndNothingIsApplied) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    struct Case {
        int stopAtProgress, stopAtUpdateProgress;
        LONG downloaded;
        std::size_t starts;
    } cases[] = {{0, -1, 0, 1}, {3, -1, 1, 2}, {-1, 1, 2, 2}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.stopAtProgress * 10 + c.stopAtUpdateProgress);
        auto upd = Updater();
        Events events;
        events.stopAtProgress = c.stopAtProgress;
        events.stopAtUpdateProgress = c.stopAtUpdateProgress;
        EXPECT_EQ(Download(upd.Get(), events, S_FALSE), c.downloaded);
        // Nothing follows the refused question.
        std::string last = c.stopAtProgress >= 0 ? "progress " : "update ";
        EXPECT_EQ(events.lines.back().rfind(last, 0), 0u) << events.lines.back();
        EXPECT_EQ(events.Of("starting").size(), c.starts);
        EXPECT_TRUE(events.Of("complete").empty());
        ExpectNothingApplied(upd.Get());
    }
}

TEST_P(UpdateTest, ADamagedFileOnTheServerFailsWithADescriptionAndNothingIsApplied) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    std::wstring damaged = Dir(server_folder_) + L"\\kvloc.dat";
    auto bytes = ReadBytes(damaged);
    bytes[bytes.size() / 2] ^= 0x20;
    WriteBytes(damaged, bytes);
    for (bool continueAfterError : {false, true}) {
        auto upd = Updater();
        Events events;
        events.continueAfterError = continueAfterError;
        EXPECT_EQ(Download(upd.Get(), events, S_FALSE), continueAfterError ? 4 : 2);
        EXPECT_EQ(events.Of("error"), std::vector<std::string>{"error kvloc.dat"});
        EXPECT_EQ(events.Of("starting").size(), continueAfterError ? 5u : 3u);
        EXPECT_TRUE(events.Of("complete").empty());
        EXPECT_NE(Message(upd.Get()).find(L"kvloc.dat"), std::wstring::npos) << Utf8(Message(upd.Get()));
        ExpectNothingApplied(upd.Get());
    }
}

TEST_P(UpdateTest, UnreachableOrMalformedIndexesFailWithADescription) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    std::string good = ReadBytes(Dir(server_folder_) + L"\\kvupdate.idx");
    WriteBytes(Dir(server_folder_) + L"\\garbage.idx", "this is not an index\n");
    WriteBytes(Dir(server_folder_) + L"\\short.idx", good.substr(0, good.rfind("file =")));
    std::string hostile = good;
    hostile.replace(hostile.find("kvloc.dat"), 9, "..\\kvloc.dat");
    WriteBytes(Dir(server_folder_) + L"\\hostile.idx", hostile);
    // Past the index size limit: refused by its length before it is read.
    WriteBytes(Dir(server_folder_) + L"\\huge.idx", good + std::string(1 << 20, '#'));
    const std::wstring addresses[] = {IndexUrl(L"missing.idx"),
                                      IndexUrl(L"garbage.idx"),
                                      IndexUrl(L"short.idx"),
                                      IndexUrl(L"hostile.idx"),
                                      IndexUrl(L"huge.idx"),
                                      L"http://127.0.0.1:1/kvupdate.idx",
                                      L"ftp://example.invalid/kvupdate.idx"};
    for (auto& address : addresses) {
        SCOPED_TRACE(Utf8(address));
        auto upd = Updater(address);
        LONG count = -1, second = -1;
        EXPECT_TRUE(FAILED(CallSlot(upd.Get(), 11, &count, &second)));
        EXPECT_EQ(count, 0);
        ComPtr<IErrorInfo> info;
        ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
        kvw::Bstr description;
        info->GetDescription(description.Put());
        EXPECT_FALSE(description.Str().empty());
        EXPECT_EQ(Message(upd.Get()), description.Str());
        // Nothing was checked, so there is nothing to download.
        Events events;
        EXPECT_EQ(Download(upd.Get(), events, S_FALSE), 0);
        std::erase(events.lines, "waiting for the index");
        EXPECT_EQ(events.lines, std::vector<std::string>{"error " + Utf8(address)});
        ExpectNothingApplied(upd.Get());
    }
}

TEST_P(UpdateTest, AFirstUpdateLeavesTheBackupNamesAlone) {
    Publish(Dir(server_folder_), Source(2026010101, false));
    auto upd = Updater();
    for (const wchar_t* name : {L"kvfile.dat", L"kvinfo.dat", L"kvloc.dat"})
        ASSERT_TRUE(
            MoveFileW((Dir(program_) + L"\\" + name).c_str(), (Dir(program_) + L"\\_" + name).c_str()));
    // A program ended in its first update leaves the files so: the engine still starts, from the backups.
    {
        auto scanner = Create<IScanner>(CLSID_Scanner);
        kvw::Bstr dir(Dir(program_) + L"\\");
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(scanner.Get(), 20, dir.Get(), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
    }
    ASSERT_EQ(Check(upd.Get()), 3);
    Publish(Dir(server_folder_), Source(2026020101, true));
    ASSERT_EQ(Check(upd.Get()), 5);
    Events events;
    ASSERT_EQ(Download(upd.Get(), events, S_OK), 5);
    EXPECT_EQ(Apply(upd.Get(), S_OK), 5);
    EXPECT_TRUE(ReadSet(Dir(program_)) == ReadSet(Dir(server_folder_)));
    for (const char* name : {"kvfile.dat", "kvinfo.dat", "kvloc.dat"})
        EXPECT_EQ(ReadBytes(Dir(program_) + L"\\_" + kv::Utf8ToWide(name)), installed_[name]) << name;
}

TEST_P(UpdateTest, AFailedOrInterruptedApplyPutsEveryOldFileBack) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    auto published = ReadSet(Dir(server_folder_));
    std::wstring staging = Dir(program_) + L"\\Update\\";
    // A file that cannot be moved: the installed kvloc.dat fails setting the old files aside, the staged
    // kvsrindex.dat fails putting the new ones in place after three of them are.
    const std::wstring locked[] = {Dir(program_) + L"\\kvloc.dat", staging + L"kvsrindex.dat"};
    auto upd = Updater();
    Events events;
    ASSERT_EQ(Download(upd.Get(), events, S_OK), 5);
    for (auto& path : locked) {
        SCOPED_TRACE(Utf8(path));
        {
            kvw::UniqueFile hold(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(hold);
            EXPECT_EQ(Apply(upd.Get(), S_FALSE), 0);
            EXPECT_NE(Message(upd.Get()).find(kvw::FileNameOf(path)), std::wstring::npos)
                << Utf8(Message(upd.Get()));
        }
        EXPECT_TRUE(ReadSet(Dir(program_)) == installed_);
        EXPECT_TRUE(ReadSet(Dir(program_) + L"\\Update") == published);
    }
    // An apply cut off after two new files were in place: the next initialisation puts the old set back
    // and keeps the download, which then applies.
    for (const wchar_t* name : {L"kvinfo.dat", L"kvfile.dat"}) {
        ASSERT_TRUE(MoveFileW((Dir(program_) + L"\\" + name).c_str(), (staging + name + L".old").c_str()));
        ASSERT_TRUE(MoveFileW((staging + name).c_str(), (Dir(program_) + L"\\" + name).c_str()));
    }
    ASSERT_TRUE(MoveFileW((Dir(program_) + L"\\kvloc.dat").c_str(), (staging + L"kvloc.dat.old").c_str()));
    auto next = Updater();
    EXPECT_TRUE(ReadSet(Dir(program_)) == installed_);
    EXPECT_EQ(Apply(next.Get(), S_OK), 5);
    EXPECT_TRUE(ReadSet(Dir(program_)) == published);
}

// An update that adds to the installed set fetches its increment alone, and the new pest is found and named
// at once. The next whole set takes the increment away in the same commit: an apply that fails at its last
// step puts back every file it had moved, the increment included.
TEST_P(UpdateTest, AnIncrementIsFetchedAloneAndAWholeSetReplacesItInOneCommit) {
    PublishIncrement(Dir(server_folder_), Source(2026010101, false), Source(2026020101, true));
    auto incremental = ReadSet(Dir(server_folder_));
    ASSERT_EQ(incremental.count(kv::kIncrementFile), 1u);
    auto db = Create<IPestDatabase>(CLSID_PestDatabase);
    kvw::Bstr dir(Dir(program_) + L"\\");
    VARIANT_BOOL ready = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(db.Get(), 13, dir.Get(), &ready), S_OK);
    auto upd = Updater();
    ASSERT_EQ(Check(upd.Get()), 1);
    Events events;
    ASSERT_EQ(Download(upd.Get(), events, S_OK), 1);
    EXPECT_EQ(events.Of("starting"),
              std::vector<std::string>{"starting kvinc.dat " +
                                       std::to_string(incremental[kv::kIncrementFile].size())});
    EXPECT_EQ(Apply(upd.Get(), S_OK), 1);
    EXPECT_TRUE(ReadSet(Dir(program_)) == incremental);
    EXPECT_EQ(ScanSample(), std::vector<LONG>{900});
    ComPtr<IUnknown> info;
    ASSERT_EQ(CallSlot(db.Get(), 7, LONG(900), info.GetAddressOf()), S_OK);
    ASSERT_NE(info, nullptr);
    info.Reset();

    Publish(Dir(server_folder_), Source(2026030101, true));
    DeleteFileW((Dir(server_folder_) + L"\\kvinc.dat").c_str());
    auto whole = ReadSet(Dir(server_folder_));
    auto next = Updater();
    ASSERT_EQ(Check(next.Get()), 5);
    Events more;
    ASSERT_EQ(Download(next.Get(), more, S_OK), 5);
    {
        // The increment cannot be set aside: every file moved before goes back.
        kvw::UniqueFile hold(CreateFileW((Dir(program_) + L"\\kvinc.dat").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                         nullptr));
        ASSERT_TRUE(hold);
        EXPECT_EQ(Apply(next.Get(), S_FALSE), 0);
        EXPECT_NE(Message(next.Get()).find(L"kvinc.dat"), std::wstring::npos) << Utf8(Message(next.Get()));
    }
    EXPECT_TRUE(ReadSet(Dir(program_)) == incremental);
    EXPECT_EQ(ScanSample(), std::vector<LONG>{900});
    EXPECT_EQ(Apply(next.Get(), S_OK), 5);
    EXPECT_TRUE(ReadSet(Dir(program_)) == whole);
    EXPECT_EQ(ScanSample(), std::vector<LONG>{900});
}

// The publishing tool's compiler run: kvdefc --update-index makes a folder the updater takes as it is.
TEST_P(UpdateTest, TheFolderPublishedByKvdefcUpdatesTheProgramFolder) {
    TempFolder sources;
    WriteBytes(Dir(sources) + L"\\pests.kvd", Source(2026030101, true));
    std::wstring stage = StageFolder();
    std::wstring kvdefc = stage.substr(0, stage.size() - 6) + L"kvctl\\core\\kvdefc.exe";
    const auto compiled = RunAndWait(L"\"" + kvdefc + L"\" --update-index \"" + Dir(server_folder_) +
                                     L"\" \"" + Dir(sources) + L"\\pests.kvd\"");
    ASSERT_TRUE(compiled.EndedWith(0)) << compiled;
    // kvdefc writes the index unsigned; the publishing tool signs it (here the test, with the same key).
    std::wstring index = Dir(server_folder_) + L"\\kvupdate.idx";
    EXPECT_EQ(Check(Updater().Get(), TRUST_E_NOSIGNATURE), 0);
    WriteBytes(index, PublisherKey().Sign(ReadBytes(index)));
    auto upd = Updater();
    ASSERT_EQ(Check(upd.Get()), 5);
    Events events;
    EXPECT_EQ(Download(upd.Get(), events, S_OK), 5);
    EXPECT_EQ(Apply(upd.Get(), S_OK), 5);
    EXPECT_EQ(ScanSample(), std::vector<LONG>{900});
    EXPECT_EQ(Check(upd.Get()), 0);
}

// The compiler of the publishing tool compares the set with the one published before (--previous): a set
// that lacks a family of it is not written, unless --withdraw names the family; the index then says so, and
// later indexes repeat it while the family stays away. A withdrawn family must be absent.
// The compiler alone, into the folder a file:// index would name.
class CompilerTest : public UpdateTest {};

TEST_P(CompilerTest, PublishesASetLackingAFamilyOnlyWhenToldToWithdrawIt) {
    TempFolder sources;
    const std::wstring full = Dir(sources) + L"\\full.kvd", lacking = Dir(sources) + L"\\lacking.kvd";
    WriteBytes(full, FamilySource(2026020101, true, false));
    WriteBytes(lacking, FamilySource(2026030101, false, false));
    std::wstring stage = StageFolder();
    const std::wstring kvdefc = L"\"" + stage.substr(0, stage.size() - 6) + L"kvctl\\core\\kvdefc.exe\"";
    const std::wstring out = L" \"" + Dir(server_folder_) + L"\"";
    auto run = [&](const std::wstring& options, const std::wstring& source) {
        return RunAndWait(kvdefc + L" --update-index " + options + out + L" \"" + source + L"\"");
    };
    auto withdrawn = [&] {
        kv::UpdateIndex index;
        std::string error;
        EXPECT_TRUE(kv::ParseUpdateIndex(ReadBytes(Dir(server_folder_) + L"\\kvupdate.idx"), index, error))
            << error;
        return std::make_pair(index.version, index.withdrawn);
    };
    using Published = std::pair<std::uint32_t, std::vector<std::string>>;
    const std::wstring previous = L"--previous \"" + Dir(server_folder_) + L"\"";
    ASSERT_TRUE(run(L"", full).EndedWith(0));
    const auto refused = run(previous, lacking);
    EXPECT_TRUE(refused.EndedWith(1)) << refused;
    EXPECT_NE(
        refused.output.find("browser extensions of the researchers' list (extensions); marks of hijacked "
                            "browser settings (hijackmarks)"),
        std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("--withdraw \"extensions\" --withdraw \"hijackmarks\""), std::string::npos);
    EXPECT_EQ(withdrawn(), (Published{2026020101, {}})) << "nothing written";
    EXPECT_TRUE(run(previous + L" --withdraw extensions", lacking).EndedWith(1)) << "one still missing";

    ASSERT_TRUE(run(previous + L" --withdraw extensions --withdraw hijackmarks", lacking).EndedWith(0));
    EXPECT_EQ(withdrawn(), (Published{2026030101, {"extensions", "hijackmarks"}}));
    // The next set, still without them, repeats the withdrawal; once they are back it is gone.
    WriteBytes(lacking, FamilySource(2026040101, false, false));
    ASSERT_TRUE(run(previous, lacking).EndedWith(0));
    EXPECT_EQ(withdrawn(), (Published{2026040101, {"extensions", "hijackmarks"}}));
    WriteBytes(full, FamilySource(2026050101, true, false));
    ASSERT_TRUE(run(previous, full).EndedWith(0));
    EXPECT_EQ(withdrawn(), (Published{2026050101, {}}));

    const struct {
        std::wstring options;
        DWORD code;
    } wrong[] = {{previous + L" --withdraw extensions", 1}, // the set holds them
                 {L"--withdraw nonsense", 2},               // no such family
                 {L"--withdraw \"browser \"", 2}};          // a browser without a name
    for (auto& w : wrong)
        EXPECT_TRUE(run(w.options, full).EndedWith(w.code)) << Utf8(w.options);
    EXPECT_TRUE(RunAndWait(kvdefc + L" --withdraw extensions" + out + L" \"" + full + L"\"").EndedWith(2))
        << "a withdrawal is written into the index only";
}

TEST_P(UpdateTest, AnIndexWithoutTheValidSignatureIsRefusedAndTheOldDefinitionsStay) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    std::wstring indexPath = Dir(server_folder_) + L"\\kvupdate.idx";
    const std::string good = ReadBytes(indexPath);
    const std::string body = good.substr(0, good.rfind("signature"));
    std::string tampered = good; // another kvloc.dat, its hash changed to match
    auto hash = tampered.find(' ', tampered.find(' ', tampered.find("kvloc.dat")) + 1) + 1;
    tampered[hash] = tampered[hash] == '0' ? '1' : '0';
    SigningKey stranger(false);
    const struct {
        const char* name;
        std::string text;
        const wchar_t* reason;
    } cases[] = {
        {"unsigned", body, L"not signed"},
        {"tampered after signing", tampered, L"does not match"},
        {"signed with another key", stranger.Sign(body), L"does not match"},
        {"text after the signature", good + "# unsigned addition\n", L"not the last line"},
        {"cut signature", good.substr(0, good.size() - 3) + "\n", L"128 hex digits"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(indexPath, c.text);
        auto upd = Updater();
        EXPECT_EQ(Check(upd.Get(), TRUST_E_NOSIGNATURE), 0);
        std::wstring message = Message(upd.Get());
        EXPECT_NE(message.find(L"not signed by the publisher"), std::wstring::npos) << Utf8(message);
        EXPECT_NE(message.find(c.reason), std::wstring::npos) << Utf8(message);
        Events events;
        EXPECT_EQ(Download(upd.Get(), events, S_FALSE), 0);
        EXPECT_EQ(events.Of("starting").size(), 0u);
        ExpectNothingApplied(upd.Get());
    }
    // The staged index is checked again by apply: one changed after the download applies nothing.
    WriteBytes(indexPath, good);
    auto upd = Updater();
    Events events;
    ASSERT_EQ(Download(upd.Get(), events, S_OK), 5);
    std::wstring staged = Dir(program_) + L"\\Update\\kvupdate.idx";
    WriteBytes(staged, tampered);
    EXPECT_EQ(Apply(upd.Get(), S_FALSE), 0);
    EXPECT_NE(Message(upd.Get()).find(L"does not match"), std::wstring::npos) << Utf8(Message(upd.Get()));
    EXPECT_TRUE(ReadSet(Dir(program_)) == installed_);
}

// A set that lacks a family of definitions the installed set holds (here the browser extensions and the
// hijack marks, as a publication that left out a generated source would) is refused after its download,
// with the families in words: the installed files stay as they were, nothing is left staged, and the
// scanner goes on with the old set. The same set whose signed index withdraws both is applied. Whether the
// families are there is judged on the set the files make up: an increment over the installed files too, and
// a set whose installed files lie under their first-update backup names.
TEST_P(UpdateTest, ASetThatLacksAFamilyOfTheInstalledOneIsRefusedUnlessItsIndexWithdrawsIt) {
    const struct Case {
        const char* what;
        bool increment, firstUpdate;
    } cases[] = {
        {"a whole set", false, false}, {"an increment", true, false}, {"a first update", false, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string installedSource = FamilySource(2026010101, true, false);
        WriteDefinitions(Dir(program_), installedSource);
        DeleteFileW((Dir(program_) + L"\\kvinc.dat").c_str());
        const auto installed = ReadSet(Dir(program_));
        if (c.firstUpdate) {
            for (const wchar_t* name : {L"kvfile.dat", L"kvinfo.dat", L"kvloc.dat"})
                ASSERT_TRUE(MoveFileW((Dir(program_) + L"\\" + name).c_str(),
                                      (Dir(program_) + L"\\_" + name).c_str()));
        }
        auto publish = [&](const std::vector<std::string>& withdrawn) {
            const std::string next = FamilySource(2026020101, false, true);
            if (c.increment)
                PublishIncrement(Dir(server_folder_), installedSource, next, withdrawn);
            else
                Publish(Dir(server_folder_), next, withdrawn);
        };
        publish({});
        auto upd = Updater();
        Events events;
        const LONG files = Check(upd.Get());
        EXPECT_EQ(files, c.increment ? 1 : 5);
        ASSERT_EQ(Download(upd.Get(), events, S_OK), files);
        EXPECT_EQ(Apply(upd.Get(), S_FALSE), 0);
        const std::wstring message = Message(upd.Get());
        EXPECT_EQ(message,
                  L"The update is refused: it lacks definitions that the installed set holds, and its "
                  L"index does not say they were withdrawn on purpose: browser extensions of the "
                  L"researchers' list; marks of hijacked browser settings. The installed definitions "
                  L"stay in use.");
        ComPtr<IErrorInfo> info;
        ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
        kvw::Bstr description;
        info->GetDescription(description.Put());
        EXPECT_EQ(description.Str(), message);
        if (c.firstUpdate) {
            for (const wchar_t* name : {L"kvfile.dat", L"kvinfo.dat", L"kvloc.dat"})
                ASSERT_TRUE(MoveFileW((Dir(program_) + L"\\_" + name).c_str(),
                                      (Dir(program_) + L"\\" + name).c_str()));
        }
        EXPECT_TRUE(ReadSet(Dir(program_)) == installed);
        EXPECT_FALSE(Exists(Dir(program_) + L"\\Update")) << "nothing of a refused update stays";
        EXPECT_TRUE(ScanSample().empty());
        EXPECT_EQ(Apply(upd.Get(), S_FALSE), 0) << "nothing left to apply";

        // Withdrawn on purpose (the keys compared ignoring case): applied.
        publish({"extensions", "HIJACKMARKS"});
        auto next = Updater();
        ASSERT_EQ(Download(next.Get(), events, S_OK), files);
        EXPECT_EQ(Apply(next.Get(), S_OK), files) << Utf8(Message(next.Get()));
        EXPECT_EQ(ScanSample(), std::vector<LONG>{900});
    }
}

// Servers that send their headers and then nothing, or a byte every two seconds.
class SlowServerTest : public UpdateTest {};

TEST_P(SlowServerTest, ACheckAgainstAStalledOrDrippingServerEndsWithAnErrorWithinFifteenSeconds) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    for (int drip : {0, 2000}) {
        SCOPED_TRACE(drip);
        server_->Slow("kvupdate.idx", drip);
        auto upd = Updater();
        DWORD start = GetTickCount();
        LONG count = -1, second = -1;
        EXPECT_TRUE(FAILED(CallSlot(upd.Get(), 11, &count, &second)));
        EXPECT_LT(GetTickCount() - start, 15000u);
        std::wstring message = Message(upd.Get());
        EXPECT_NE(message.find(IndexUrl()), std::wstring::npos) << Utf8(message);
        EXPECT_EQ(message.find(L"(error "), std::wstring::npos) << "a reason in words: " << Utf8(message);
    }
}

TEST_P(SlowServerTest, AFalseAnswerStopsADrippingDownloadWithinASecond) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    server_->Slow("kvfile.dat", 2000);
    auto upd = Updater();
    ASSERT_EQ(Check(upd.Get()), 5);
    Events events;
    events.stopInFile = "kvfile.dat";
    events.stopAtFileProgress = 5;
    EXPECT_EQ(Download(upd.Get(), events, S_FALSE), 1);
    DWORD returned = GetTickCount();
    ASSERT_NE(events.stoppedTick, 0u);
    EXPECT_LT(returned - events.stoppedTick, 1000u);
    // While no byte comes the question is still asked, about every 200 ms.
    auto& ticks = events.progressTicks["kvfile.dat"];
    ASSERT_EQ(ticks.size(), 6u);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_LT(ticks[i] - ticks[i - 1], 1000u) << i;
    EXPECT_EQ(events.lines.back().rfind("progress kvfile.dat ", 0), 0u) << events.lines.back();
    ExpectNothingApplied(upd.Get());
}

TEST_P(SlowServerTest, AFalseAnswerStopsADownloadWaitingForAStalledIndex) {
    Publish(Dir(server_folder_), Source(2026020101, true));
    server_->Slow("kvupdate.idx", 0);
    auto upd = Updater();
    Events events;
    events.stopWaitingForIndex = true;
    EXPECT_EQ(Download(upd.Get(), events, S_FALSE), 0);
    DWORD returned = GetTickCount();
    ASSERT_NE(events.stoppedTick, 0u);
    EXPECT_LT(returned - events.stoppedTick, 1000u);
    EXPECT_EQ(events.lines, std::vector<std::string>{"waiting for the index"});
    ExpectNothingApplied(upd.Get());
}

INSTANTIATE_TEST_SUITE_P(File, CompilerTest, ::testing::Values(Transport::File),
                         [](const auto&) { return "File"; });

INSTANTIATE_TEST_SUITE_P(Http, SlowServerTest, ::testing::Values(Transport::Http),
                         [](const auto&) { return "Http"; });

INSTANTIATE_TEST_SUITE_P(Transports, UpdateTest, ::testing::Values(Transport::File, Transport::Http),
                         [](const auto& info) { return info.param == Transport::File ? "File" : "Http"; });

} // namespace
} // namespace kvtest
