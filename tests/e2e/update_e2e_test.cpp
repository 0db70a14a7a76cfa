// Definition updates of the staged program with the real engine, against an update server that the test
// runs on the loopback interface: check, question, download, apply and record; Abort; a first start;
// a server that does not answer.
// Winsock 2 before anything that includes windows.h.
#include "base/win/socket.h"

#include "tests/e2e/update_source.h"

#include "app/settings.h"
#include "base/win/text.h"
#include "tests/e2e/program_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scripted_engine.h"
#include "tests/support/test_support.h"
#include "ui/application.h"

#include <gtest/gtest.h>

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
    bool DefinitionsAre(const TempFolder& source) {
        for (const wchar_t* name : kDefinitionFiles)
            if (!Exists(folder.Path() + name) ||
                ReadBytes(folder.Path() + name) != ReadBytes(source.Path() + name))
                return false;
        return true;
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

    EngineTurn turn;
    TempFolder published;
    std::vector<std::string> installed;
};
} // namespace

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
    EXPECT_TRUE(DefinitionsAre(published));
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
    EXPECT_TRUE(DefinitionsAre(published)) << "the new files, under their own names";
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
