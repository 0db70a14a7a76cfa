/*
 * Plants harmless samples that the shipped definitions detect into the current user's folders and
 * HKCU, and sets up the program's user options for the tests. PlantedSamples' constructor writes a
 * data file, a toolbar folder with a readme, a cookie file, the toolbar's own key and a Run value.
 * Its destructor removes whatever of these is still there and ignores failures, so a test whose
 * program already took them away still ends cleanly. QuietStart and ForgetOptions both clear the
 * product key first; QuietStart then writes three options and a last-update record into the
 * program folder's cfg.ini.
 */
#include "tests/e2e/samples.h"

#include "app/settings.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>

namespace e2e {

using testing_support::ReadBytes;
using testing_support::WriteBytes;

const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kToolbarKey = L"Software\\KvSample Toolbar";

// 32768 characters is the largest size an environment variable can have. The returned length
// excludes the terminator, and a missing variable returns 0, so the result is then an empty
// string.
std::wstring Env(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

void SetOption(const wchar_t* name, DWORD value) {
    // The DWORD is passed by address with sizeof value, which is 4 bytes, matching REG_DWORD.
    RegSetKeyValueW(HKEY_CURRENT_USER, kProductKey, name, REG_DWORD, &value, sizeof value);
}

void QuietStart(const std::wstring& programFolder) {
    // Clearing the key first means only the three options below are set, whatever an earlier run
    // left.
    RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
    SetOption(L"CookieScan", 1);
    SetOption(L"UpdateCheck", 0);
    SetOption(L"LaunchScan", 0);
    WritePrivateProfileStringW(L"LastUpdated", L"Time", L"12/12/2026 10:00",
                               (programFolder + L"cfg.ini").c_str());
}

void ForgetOptions() {
    // Results are ignored, so an already absent product key is no error.
    RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kProductKey);
}

PlantedSamples::PlantedSamples() {
    const std::wstring appData = Env(L"APPDATA");
    sampleFolder = appData + L"\\KvSample";
    sampleFile = sampleFolder + L"\\kvsample.txt";
    toolbarFolder = Env(L"ProgramFiles") + L"\\KvSample Toolbar";
    cookie = appData + L"\\Microsoft\\Windows\\Cookies\\user@kvsample.test[1].txt";
    std::filesystem::create_directories(sampleFolder);
    std::filesystem::create_directories(toolbarFolder);
    std::filesystem::create_directories(appData + L"\\Microsoft\\Windows\\Cookies");
    // The file's bytes are copied from the sample kept beside the definitions, so its content is
    // what the engine detects.
    WriteBytes(sampleFile, ReadBytes(SourceFolder() + L"kvctl\\defs\\kvsample.txt"));
    WriteBytes(toolbarFolder + L"\\readme.txt", "KvSample Toolbar - a harmless test sample.\r\n");
    // A fixed cookie record for the kvsample.test host; its fields are written as they stand.
    WriteBytes(cookie, "kvsample_id\r\n4d2b1c\r\nkvsample.test/\r\n1024\r\n2316342272\r\n31200000\r\n"
                       "1234567890\r\n30900000\r\n*\r\n");
    const std::wstring version = L"1.0";
    RegSetKeyValueW(HKEY_CURRENT_USER, kToolbarKey.c_str(), L"Version", REG_SZ, version.c_str(),
                    static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    // Nothing is planted at this path; the tests only check whether the value exists.
    const std::wstring agent = L"C:\\Program Files\\KvSample Toolbar\\kvsample-agent.exe";
    RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey.c_str(), L"KvSampleAgent", REG_SZ, agent.c_str(),
                    static_cast<DWORD>((agent.size() + 1) * sizeof(wchar_t)));
}

PlantedSamples::~PlantedSamples() {
    // The error_code overloads keep the destructor from throwing when the program has already
    // removed these paths.
    std::error_code ignored;
    std::filesystem::remove_all(sampleFolder, ignored);
    std::filesystem::remove_all(toolbarFolder, ignored);
    DeleteFileW(cookie.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kToolbarKey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, kToolbarKey.c_str());
    // Only the KvSampleAgent value goes; the Run key itself is shared and stays.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey.c_str(), L"KvSampleAgent");
}

} // namespace e2e
