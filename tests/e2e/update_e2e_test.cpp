// Definition updates of the staged program with the real engine, against an update server that the test
// runs on the loopback interface: check, question, download, apply and record; Abort; a first start;
// a server that does not answer.
// Winsock 2 before anything that includes windows.h.
#include "base/win/socket.h"

#include "tests/e2e/update_source.h"

#include "app/settings.h"
#include "base/win/text.h"
#include "tests/e2e/more_samples.h"
#include "tests/e2e/program_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scripted_engine.h"
#include "tests/support/test_support.h"
#include "ui/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

namespace {
using e2e::kTitle;
const std::wstring kUpdatedKey = L"Software\\KvSample Updated"; // only the served definitions know it
const std::wstring kRecorded = L"12/12/2026 10:00";
const wchar_t* const kDefinitionFiles[] = {L"kvfile.dat", L"kvinfo.dat", L"kvloc.dat", L"kvsrindex.dat",
                                           L"langv5.dat"};

using scripted::EngineTurn;

class UpdateProgram : public e2e::QuietProgramTest {
protected:
    void SetUp() override {
        QuietProgramTest::SetUp();
        WriteBytes(folder.Path() + L"trace.log", "");
        std::string extra = ReadBytes(e2e::SourceFolder() + L"tools\\update-demo\\kvsample-update.kvd");
        e2e::PublishDefinitions(published.Path(), extra, e2e::ShippedDefinitionsVersion() + 1);
        for (const wchar_t* name : kDefinitionFiles)
            installed.push_back(ReadBytes(folder.Path() + name));
        RegSetKeyValueW(HKEY_CURRENT_USER, kUpdatedKey.c_str(), L"Installed", REG_SZ, L"1", 4);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kUpdatedKey.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, kUpdatedKey.c_str());
        QuietProgramTest::TearDown();
    }

    std::wstring Cfg(const wchar_t* section, const wchar_t* key) {
        std::wstring value(128, L'\0');
        value.resize(GetPrivateProfileStringW(section, key, L"", value.data(), 128,
                                              (folder.Path() + L"cfg.ini").c_str()));
        return value;
    }
    // The program folder holds the five files of the folder `source` (with its backslash), and no increment.
    bool DefinitionsAre(const std::wstring& source) {
        for (const wchar_t* name : kDefinitionFiles)
            if (!Exists(folder.Path() + name) || ReadBytes(folder.Path() + name) != ReadBytes(source + name))
                return false;
        return !Exists(folder.Path() + L"kvinc.dat");
    }
    bool DefinitionsAsInstalled() {
        for (size_t i = 0; i < std::size(kDefinitionFiles); ++i)
            if (ReadBytes(folder.Path() + kDefinitionFiles[i]) != installed[i]) return false;
        return true;
    }
    // A top-level window of the process showing a button with this text.
    static HWND WindowWithButton(DWORD processId, const std::wstring& text) {
        for (HWND w : e2e::TopLevelWindows(processId))
            if (IsWindowVisible(w) && e2e::FindChild(w, L"Button", text)) return w;
        return nullptr;
    }
    // Runs a quick scan and gives the names of the rows found (once per run of the program: the end of
    // the scan is told by its completion label).
    static std::vector<std::wstring> ScanNames(HWND main) {
        e2e::PostClick(e2e::FindChild(main, L"Button", L"&Begin Scan"));
        if (!e2e::WaitForLabel(main, L"Scan completed in ")) return {L"(the scan did not end)"};
        std::vector<std::wstring> names;
        for (const auto& row : e2e::ListRows(e2e::FindChild(main, L"SysListView32", L""), 1))
            names.push_back(row[0]);
        return names;
    }
    static bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    // Points the program at an update index and starts it: its main window, or null if it did not show.
    HWND StartWithIndex(e2e::Process& p, const std::wstring& index) {
        e2e::SetUpdateIndex(folder.Path(), index);
        return p.Start(exe, folder.Path()) ? WaitForMainWindow(p) : nullptr;
    }

    // A folder tools/publish-update made for these tests (tests/e2e/publish-test-updates), with a
    // backslash.
    static std::wstring PublishedUpdate(const wchar_t* name) {
        std::wstring folder = e2e::Env(L"KV_PUBLISHED_UPDATES") + L"\\" + name + L"\\";
        std::replace(folder.begin(), folder.end(), L'/', L'\\');
        return folder;
    }
    // Starts the program on an update index, runs Check for Updates and Apply Update in its window; the main
    // window, the program left running.
    HWND Update(e2e::Process& p, const std::wstring& folder) {
        HWND main = StartWithIndex(p, e2e::FileAddress(folder + L"kvupdate.idx"));
        if (!main) return nullptr;
        e2e::PostClick(e2e::FindChild(main, L"Button", L"Check for &Updates"));
        HWND question = e2e::WaitForWindow([&] { return WindowWithButton(p.Id(), L"&Apply Update"); }, 60s);
        if (!question) return nullptr;
        e2e::PostClick(e2e::FindChild(question, L"Button", L"&Apply Update"));
        return main;
    }
    bool Recorded() { return Cfg(L"LastUpdated", L"Time") != kRecorded; }
    // What KVClean's quick scan with the program folder's definitions finds: each detection's location and
    // pest, as it prints them with --json.
    std::set<std::pair<std::wstring, int>> QuickScan() {
        const auto run = testing_support::RunAndWait(L"\"" + folder.Path() + L"KVClean.exe\" --json", 300000,
                                                     folder.Path());
        EXPECT_TRUE(run.EndedWith(1) || run.EndedWith(4)) << run;
        std::set<std::pair<std::wstring, int>> found;
        const std::regex detection(
            R"re("type":"detection","location":"((?:[^"\\]|\\.)*)","pest_id":(\d+))re");
        for (std::sregex_iterator it(run.output.begin(), run.output.end(), detection), end; it != end; ++it) {
            std::string location = std::regex_replace((*it)[1].str(), std::regex(R"(\\(.))"), "$1");
            found.insert({base::win::FromUtf8(location), std::stoi((*it)[2].str())});
        }
        return found;
    }

    EngineTurn turn;
    TempFolder published;
    std::vector<std::string> installed;
};

bool Finds(const std::set<std::pair<std::wstring, int>>& found, const std::wstring& kind,
           const std::wstring& part) {
    return std::any_of(found.begin(), found.end(), [&](const auto& d) {
        return d.first.rfind(kind + L" \"", 0) == 0 && d.first.find(part) != std::wstring::npos;
    });
}
} // namespace

// An update published from kvctl/defs by the project's own tool and applied by the program keeps every kind
// of definition: the samples found before it (a file by its content, a folder, a registry key and value, a
// cookie file, a tracker's cookies in Chrome's store, a running program, a listed extension, an add-on on
// Firefox's blocklist, a hijacked search address) are all found after it, and nothing else changes.
TEST_F(UpdateProgram, AnUpdatePublishedFromTheSourcesKeepsFindingEveryKindOfDefinition) {
    e2e::PlantedSamples samples;
    e2e::PlantedBrowserSamples browsers;
    e2e::RunningAgent agent;
    ASSERT_TRUE(agent.Running());
    const auto before = QuickScan();
    const struct {
        const wchar_t* kind;
        std::wstring part;
    } kinds[] = {
        {L"File", samples.sampleFile},
        {L"Folder", samples.toolbarFolder},
        {L"RegKey", L"\\Software\\KvSample Toolbar"},
        {L"RegValue", L"\\CurrentVersion\\Run\\KvSampleAgent"},
        {L"Cookie", samples.cookie},
        {L"Cookie", browsers.chromeStore + L"\" (.hotjar.com)"},
        {L"Process", L"kvsample-agent.exe"},
        {L"Extension", browsers.chromeProfile + L"\" (aajdkangkldmljmoaoehmbnchdjkgojk)"},
        {L"Extension", browsers.firefoxProfile + L"\" (extendedSearch@ext)"},
        {L"Setting", browsers.chromeProfile + L"\" (search: https://search.yahoo.com/yhs/search?hspart=lvs"},
    };
    for (const auto& k : kinds)
        EXPECT_TRUE(Finds(before, k.kind, k.part)) << "before the update: " << base::win::ToUtf8(k.part);

    e2e::Process p;
    HWND main = Update(p, PublishedUpdate(L"full"));
    ASSERT_NE(main, nullptr);
    ASSERT_NE(e2e::WaitForWindow([&] { return Recorded() ? main : nullptr; }, 120s), nullptr)
        << ReadBytes(folder.Path() + L"trace.log");
    EXPECT_EQ(e2e::WaitForMessageBox(p.Id(), 500ms).window, nullptr) << "no error box";
    EXPECT_TRUE(DefinitionsAre(PublishedUpdate(L"full")));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(p.WaitForExit(20s));

    EXPECT_EQ(QuickScan(), before);
}

// An update whose set lacks families of definitions the installed set holds (published without the
// generated browser-extension source) is refused: the box names them in the user's words, then the engine's,
// and the installed definitions stay. The same set whose index withdraws them on purpose is applied.
TEST_F(UpdateProgram, AnUpdateLackingAFamilyIsRefusedWithItsReasonAndItsWithdrawalIsTaken) {
    {
        e2e::Process p;
        HWND main = Update(p, PublishedUpdate(L"lacking"));
        ASSERT_NE(main, nullptr);
        e2e::MessageBoxInfo box = e2e::WaitForMessageBox(p.Id(), 120s);
        ASSERT_NE(box.window, nullptr);
        EXPECT_EQ(box.caption, kTitle);
        EXPECT_EQ(
            box.text,
            L"The definition update was refused: it lacks definitions that your current set has (malicious "
            L"browser extensions; hijacked browser settings; Firefox's add-on blocklist), and it does not "
            L"say "
            L"they were withdrawn on purpose. Your current definitions stay in use.\r\n\r\n"
            L"The update is refused: it lacks definitions that the installed set holds, and its index does "
            L"not "
            L"say they were withdrawn on purpose: browser extensions of the researchers' list; marks of "
            L"hijacked browser settings; Firefox's add-on blocklist. The installed definitions stay in use.")
            << base::win::ToUtf8(box.text);
        e2e::Answer(box, IDOK);
        ASSERT_NE(e2e::WaitForWindow([&] { return IsWindow(box.window) ? nullptr : main; }), nullptr);
        EXPECT_TRUE(DefinitionsAsInstalled());
        EXPECT_FALSE(Exists(folder.Path() + L"Update")) << "nothing of the refused update stays";
        EXPECT_FALSE(Recorded());
        // The program writes its trace once the box is answered: waited for, not raced.
        EXPECT_NE(e2e::WaitForWindow([&] {
                      return ReadBytes(folder.Path() + L"trace.log").find("Error update: The update is refused: ") !=
                                     std::string::npos
                                 ? main
                                 : nullptr;
                  }),
                  nullptr)
            << ReadBytes(folder.Path() + L"trace.log");
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_TRUE(p.WaitForExit(20s));
    }
    e2e::Process p;
    HWND main = Update(p, PublishedUpdate(L"withdrawn"));
    ASSERT_NE(main, nullptr);
    ASSERT_NE(e2e::WaitForWindow([&] { return Recorded() ? main : nullptr; }, 120s), nullptr)
        << ReadBytes(folder.Path() + L"trace.log");
    EXPECT_TRUE(DefinitionsAre(PublishedUpdate(L"withdrawn")));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(p.WaitForExit(20s));
}

TEST_F(UpdateProgram, CheckAskApplyRecordAndTheNextScanKnowsTheNewPest) {
    testing_support::LoopbackServer server(published.Path());
    e2e::Process p;
    HWND main = StartWithIndex(p, server.Url(L"kvupdate.idx"));
    ASSERT_NE(main, nullptr);

    e2e::PostClick(e2e::FindChild(main, L"Button", L"Check for &Updates"));
    HWND question = e2e::WaitForWindow([&] { return WindowWithButton(p.Id(), L"&Apply Update"); });
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(e2e::Text(question), kTitle);
    e2e::PostClick(e2e::FindChild(question, L"Button", L"&Apply Update"));

    HWND updated = e2e::WaitForWindow([&]() -> HWND {
        HWND label = e2e::FindChild(main, L"Static", Cfg(L"LastUpdated", L"Time"));
        return Cfg(L"LastUpdated", L"Time") != kRecorded ? label : nullptr;
    });
    ASSERT_NE(updated, nullptr) << "\"Last updated\" shows the time written to cfg.ini";
    EXPECT_TRUE(DefinitionsAre(published.Path()));
    const std::string trace = ReadBytes(folder.Path() + L"trace.log");
    for (const char* line :
         {"Start downloading updates...", "DownloadProgress 2: ", "End downloading kvfile.dat",
          "Success downloading updates", "Successful update"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    EXPECT_EQ(e2e::WaitForMessageBox(p.Id(), 500ms).window, nullptr) << "no error box";

    const std::vector<std::wstring> found = ScanNames(main);
    std::wstring list;
    for (const auto& name : found)
        list += name + L"; ";
    EXPECT_TRUE(Contains(found, L"KvSample.Updated"))
        << "the next scan uses the new definitions; found: " << std::string(list.begin(), list.end());
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(p.WaitForExit(20s));
}

TEST_F(UpdateProgram, AbortKeepsTheOldDefinitionsWorking) {
    testing_support::LoopbackServer server(published.Path());
    server.HoldDefinitionFiles();
    e2e::Process p;
    HWND main = StartWithIndex(p, server.Url(L"kvupdate.idx"));
    ASSERT_NE(main, nullptr);

    e2e::PostClick(e2e::FindChild(main, L"Button", L"Check for &Updates"));
    HWND question = e2e::WaitForWindow([&] { return WindowWithButton(p.Id(), L"&Apply Update"); });
    ASSERT_NE(question, nullptr);
    e2e::PostClick(e2e::FindChild(question, L"Button", L"&Apply Update"));
    // The first file is held back: the download window waits with its Abort button.
    HWND download = e2e::WaitForWindow([&] { return WindowWithButton(p.Id(), L"&Abort"); });
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(e2e::Text(download), kTitle);
    ASSERT_TRUE(e2e::WaitForWindow([&] { return server.DefinitionFileRequests() > 0 ? download : nullptr; }));
    e2e::PostClick(e2e::FindChild(download, L"Button", L"&Abort"));
    server.Release();

    ASSERT_NE(e2e::WaitForWindow([&] { return IsWindow(download) ? nullptr : main; }), nullptr)
        << "the download window goes when the download ends";
    ASSERT_NE(e2e::WaitForWindow([&]() -> HWND {
                  return ReadBytes(folder.Path() + L"trace.log").find("Update cancelled") != std::string::npos
                             ? main
                             : nullptr;
              }),
              nullptr)
        << ReadBytes(folder.Path() + L"trace.log");
    EXPECT_EQ(e2e::WaitForMessageBox(p.Id(), 500ms).window, nullptr) << "no box after an abort";
    EXPECT_EQ(Cfg(L"LastUpdated", L"Time"), kRecorded);
    EXPECT_TRUE(DefinitionsAsInstalled());
    EXPECT_FALSE(Exists(folder.Path() + L"Update\\kvupdate.idx")) << "nothing staged to apply";

    // The old definitions still load: a scan runs to its end, and does not know the new pest.
    EXPECT_FALSE(Contains(ScanNames(main), L"KvSample.Updated"));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(p.WaitForExit(20s));
}

TEST_F(UpdateProgram, AFirstStartUpdatesWithoutAskingAndKeepsTheFileNames) {
    DeleteFileW((folder.Path() + L"cfg.ini").c_str());
    testing_support::LoopbackServer server(published.Path());
    e2e::Process p;
    HWND main = StartWithIndex(p, server.Url(L"kvupdate.idx"));
    ASSERT_NE(main, nullptr);
    ASSERT_NE(e2e::WaitForWindow([&] { return Cfg(L"LastUpdated", L"Time").size() > 2 ? main : nullptr; }),
              nullptr);
    EXPECT_EQ(WindowWithButton(p.Id(), L"&Apply Update"), nullptr) << "no question on a first update";
    EXPECT_TRUE(DefinitionsAre(published.Path())) << "the new files, under their own names";
    EXPECT_EQ(e2e::WaitForMessageBox(p.Id(), 500ms).window, nullptr);
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(p.WaitForExit(20s));
}

TEST_F(UpdateProgram, AnUnreachableServerGivesOneClearErrorAndTheProgramGoesOn) {
    // A loopback port that nobody listens on any more.
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    sockaddr_in addr{};
    {
        const base::win::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int length = sizeof addr;
        getsockname(s.Get(), reinterpret_cast<sockaddr*>(&addr), &length);
    }
    WSACleanup();
    e2e::Process p;
    HWND main = StartWithIndex(p, L"http://127.0.0.1:" + std::to_wstring(ntohs(addr.sin_port)) +
                                      L"/updates/kvupdate.idx");
    ASSERT_NE(main, nullptr);
    e2e::PostClick(e2e::FindChild(main, L"Button", L"Check for &Updates"));
    e2e::MessageBoxInfo box = e2e::WaitForMessageBox(p.Id(), 60s);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, kTitle);
    // What happened in the user's words first, then the engine's description.
    EXPECT_EQ(box.text.rfind(L"Checking for definition updates failed. Your current definitions stay in use."
                             L"\r\n\r\nThe update index cannot be read: Cannot reach http://127.0.0.1:",
                             0),
              0u)
        << base::win::ToUtf8(box.text);
    e2e::Answer(box, IDOK);
    ASSERT_NE(e2e::WaitForWindow([&] { return IsWindow(box.window) ? nullptr : main; }), nullptr);
    EXPECT_EQ(e2e::WaitForMessageBox(p.Id(), 1s).window, nullptr) << "one box only";
    EXPECT_EQ(WindowWithButton(p.Id(), L"&Abort"), nullptr);
    EXPECT_EQ(Cfg(L"LastUpdated", L"Time"), kRecorded);

    // The program goes on: a scan runs.
    EXPECT_FALSE(Contains(ScanNames(main), L"(the scan did not end)"));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(p.WaitForExit(20s));
}
