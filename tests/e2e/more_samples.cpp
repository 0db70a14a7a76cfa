/*
 * Plants detection samples outside the program folder for end-to-end tests and takes them away
 * again. PlantedBrowserSamples writes into the current user's browser data folders a SQLite cookie
 * store built from the shared schema plus two rows, an extension folder, preference files, a
 * profile list and an add-on with its registry file; its destructor removes only the folders it
 * created. RunningAgent copies the running test executable under the sample name and starts it
 * with KV_E2E_AGENT set, which the copy's g_agent initializer sees, so the copy only sleeps and
 * exits.
 */
#include "tests/e2e/more_samples.h"

#include "tests/e2e/samples.h"
#include "tests/support/browser_schemas.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace e2e {

using testing_support::WriteBytes;

namespace {

// A copy of a test program started with this set is the process sample: it only waits, and never runs a
// test.
const bool g_agent = [] {
    // This runs during static initialization, before main, so the copy stops before any test
    // starts; with a null buffer the call returns 0 only when the variable is unset, so any value
    // counts.
    if (GetEnvironmentVariableW(L"KV_E2E_AGENT", nullptr, 0) == 0) return false;
    // The copy ends itself after 300 s even if RunningAgent never kills it.
    Sleep(300000);
    ExitProcess(0);
}();

// The folders of path from the first that does not exist yet down to path, made; the first of them, the
// one to take away again (empty when path was there).
std::wstring MakeFolders(const std::wstring& path) {
    namespace fs = std::filesystem;
    fs::path first;
    for (fs::path p = path; !p.empty() && !fs::exists(p); p = p.parent_path())
        first = p;
    fs::create_directories(path);
    return first.wstring();
}

void Extension(const std::wstring& profile, const std::wstring& id, const std::wstring& version,
               const std::string& name) {
    const std::wstring folder = profile + L"\\Extensions\\" + id + L"\\" + version;
    std::filesystem::create_directories(folder);
    WriteBytes(folder + L"\\manifest.json",
               R"({"manifest_version":3,"name":")" + name +
                   R"(","version":"1.0","background":{"service_worker":"background.js"}})");
    WriteBytes(folder + L"\\background.js", "// KvSample: a harmless test extension.\n");
}

} // namespace

PlantedBrowserSamples::PlantedBrowserSamples() {
    const std::wstring chromeData = Env(L"LOCALAPPDATA") + L"\\Google\\Chrome\\User Data";
    const std::wstring firefox = Env(L"APPDATA") + L"\\Mozilla\\Firefox";
    chromeProfile = chromeData + L"\\Default";
    chromeStore = chromeProfile + L"\\Network\\Cookies";
    firefoxProfile = firefox + L"\\Profiles\\kvsample.default-release";
    // Only folders this call made are recorded, so the destructor never removes a browser folder
    // that was already there.
    for (const auto& folder : {chromeProfile + L"\\Network", firefoxProfile + L"\\extensions"})
        if (std::wstring made = MakeFolders(folder); !made.empty()) made_.push_back(made);

    sqlite3* db = nullptr;
    // sqlite3_open16 creates the file when absent; failures here are recorded but do not stop the
    // set-up.
    EXPECT_EQ(sqlite3_open16(chromeStore.c_str(), &db), SQLITE_OK);
    const std::string rows =
        "INSERT INTO cookies VALUES(13380000000000001,'.hotjar.com','','_hjSessionUser_kvsample','',"
        "X'7631304B5653414D504C45','/"
        "',13420000000000000,1,0,13380000000000001,1,1,1,0,2,443,13380000000000001,0,0);"
        "INSERT INTO cookies VALUES(13380000000000002,'.wikipedia.org','','WMF-Last-Access','',"
        "X'7631304B5653414D504C45','/"
        "',13420000000000000,1,1,13380000000000002,1,1,1,0,2,443,13380000000000002,0,0);";
    const std::string schema = std::string(testing_support::kChromiumCookies) + rows;
    // One sqlite3_exec runs the schema's statements and then both inserts in turn.
    EXPECT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    Extension(chromeProfile, L"aajdkangkldmljmoaoehmbnchdjkgojk", L"5.1.2_0", "WAME Sender");
    WriteBytes(chromeProfile + L"\\Preferences",
               R"({"homepage":"https://www.wikipedia.org/","homepage_is_newtabpage":false,)"
               R"("default_search_provider_data":{"template_url_data":{"keyword":"kvsample.test",)"
               R"("short_name":"KvSample Search",)"
               R"("url":"https://search.yahoo.com/yhs/search?hspart=lvs&type=kvsample&p={searchTerms}"}}})");
    WriteBytes(chromeProfile + L"\\Secure Preferences",
               R"({"extensions":{"settings":{"aajdkangkldmljmoaoehmbnchdjkgojk":{"location":1,)"
               R"("path":"aajdkangkldmljmoaoehmbnchdjkgojk\\5.1.2_0","from_webstore":true,"state":1}}},)"
               R"("protection":{"macs":{}}})");

    WriteBytes(firefox + L"\\profiles.ini", "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\n"
                                            "Path=Profiles/kvsample.default-release\r\nDefault=1\r\n");
    WriteBytes(firefoxProfile + L"\\extensions\\extendedSearch@ext.xpi",
               "KvSample: stands for the add-on package.\n");
    WriteBytes(
        firefoxProfile + L"\\extensions.json",
        R"({"schemaVersion":36,"addons":[{"id":"extendedSearch@ext","version":"1.0","type":"extension",)"
        R"("location":"app-profile","defaultLocale":{"name":"Extended Search"},"active":true,)"
        R"("signedDate":1600000000000,"signedState":2}]})");
}

PlantedBrowserSamples::~PlantedBrowserSamples() {
    // Errors land in ignored, so teardown never throws.
    std::error_code ignored;
    for (const auto& folder : made_)
        std::filesystem::remove_all(folder, ignored);
}

RunningAgent::RunningAgent() {
    std::wstring self(32768, L'\0');
    // A null module gives the path of this test executable; the string is cut to the length
    // returned.
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    image = folder.Path() + L"kvsample-agent.exe";
    EXPECT_TRUE(CopyFileW(self.c_str(), image.c_str(), TRUE));
    // The variable is set only around CreateProcessW, which with a null environment gives the
    // child a copy of the current one; clearing it right after keeps programs started later from
    // inheriting it.
    SetEnvironmentVariableW(L"KV_E2E_AGENT", L"1");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring command = L"\"" + image + L"\"";
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                               &process_));
    SetEnvironmentVariableW(L"KV_E2E_AGENT", nullptr);
}

RunningAgent::~RunningAgent() {
    // Both handles stay zero when CreateProcessW failed.
    if (!process_.hProcess) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

bool RunningAgent::Running() const {
    // WAIT_TIMEOUT on a zero wait means the process has not ended yet.
    return process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

} // namespace e2e
