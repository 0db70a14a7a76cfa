#pragma once
// The two recording stand-ins for the web browser, registered in the test prefix for the lifetime of a
// BrowserStandIns (tests that use it take the resource lock "browser_progid"):
// - browser_recorder.dll as the class behind "InternetExplorer.Application" (the bare browser window);
// - browser_stand_in.exe as the opener of http and https addresses (the user's default browser).
// Both append to one log; each line is "<object> <what>": "1 put MenuBar=false", "shell open "<address>"".
#include "tests/support/test_support.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace browser_tests {

// Where the build puts the stand-ins (beside the engine binding's tests).
inline std::wstring StandInsFolder() {
    return testing_support::BuildFolder() + L"tests\\engine\\";
}

inline constexpr wchar_t kRecorderClsid[] = L"{7D0C6B7E-3C1A-4E59-9F0B-2B8E7A1D5C01}"; // browser_recorder.dll

class BrowserStandIns {
public:
    // `folder`: where browser_recorder.dll and browser_stand_in.exe are; `log`: the log file to use.
    BrowserStandIns(const std::wstring& folder, std::wstring log) : folder_(folder), log_(std::move(log)) {
        using testing_support::KeySnapshot;
        using testing_support::SetString;
        const std::wstring server = std::wstring(L"CLSID\\") + kRecorderClsid + L"\\InprocServer32";
        snapshots_.push_back(
            std::make_unique<KeySnapshot>(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID"));
        snapshots_.push_back(std::make_unique<KeySnapshot>(HKEY_CLASSES_ROOT, server));
        for (const wchar_t* scheme : {L"http", L"https"})
            snapshots_.push_back(std::make_unique<KeySnapshot>(
                HKEY_CLASSES_ROOT, std::wstring(scheme) + L"\\shell\\open\\command"));
        SetString(HKEY_CLASSES_ROOT, server, L"", folder_ + L"browser_recorder.dll");
        SetString(HKEY_CLASSES_ROOT, server, L"ThreadingModel", L"Apartment");
        SetString(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID", L"", kRecorderClsid);
        SetDefaultBrowser(folder_ + L"browser_stand_in.exe");
        SetEnvironmentVariableW(L"KV_BROWSER_LOG", log_.c_str());
        SetEnvironmentVariableW(L"KV_BROWSER_FAIL", nullptr);
    }
    ~BrowserStandIns() {
        SetEnvironmentVariableW(L"KV_BROWSER_LOG", nullptr);
        SetEnvironmentVariableW(L"KV_BROWSER_FAIL", nullptr);
        snapshots_.clear();
        testing_support::DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kRecorderClsid);
    }
    BrowserStandIns(const BrowserStandIns&) = delete;
    BrowserStandIns& operator=(const BrowserStandIns&) = delete;

    // The automation class names a server that is not registered: the bare window cannot be made.
    void BreakBrowserWindow() {
        testing_support::SetString(HKEY_CLASSES_ROOT, L"InternetExplorer.Application\\CLSID", L"",
                                   L"{7D0C6B7E-3C1A-4E59-9F0B-2B8E7A1D5CFF}");
    }
    // The automation object refuses this member (nullptr: refuses nothing).
    void FailBrowserCall(const wchar_t* member) { SetEnvironmentVariableW(L"KV_BROWSER_FAIL", member); }
    // The opener of web addresses is a program that does not exist.
    void BreakDefaultBrowser() { SetDefaultBrowser(folder_ + L"no_such_browser.exe"); }

    // Every line of the log, in order.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in{std::filesystem::path(log_)};
        for (std::string line; std::getline(in, line);) {
            // Every writer appends with a byte-order mark of its own at the start of an empty file.
            if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            lines.push_back(line);
        }
        return lines;
    }
    // The addresses given to the bare browser window, in order.
    std::vector<std::string> Navigated() const { return Arguments("call navigate(\""); }
    // The addresses given to the default browser, once `count` of them are there (or after 20 s, as many
    // as there are): it runs as a process of its own.
    std::vector<std::string> Opened(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> opened = Arguments("shell open \"");
        while (opened.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            opened = Arguments("shell open \"");
        }
        return opened;
    }
    void Clear() const { DeleteFileW(log_.c_str()); }

private:
    void SetDefaultBrowser(const std::wstring& program) {
        for (const wchar_t* scheme : {L"http", L"https"})
            testing_support::SetString(HKEY_CLASSES_ROOT, std::wstring(scheme) + L"\\shell\\open\\command",
                                       L"", L"\"" + program + L"\" \"%1\"");
    }
    std::vector<std::string> Arguments(const std::string& call) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines()) {
            const size_t at = line.find(call);
            if (at != std::string::npos)
                found.push_back(line.substr(at + call.size(), line.rfind('"') - at - call.size()));
        }
        return found;
    }

    std::wstring folder_;
    std::wstring log_;
    std::vector<std::unique_ptr<testing_support::KeySnapshot>> snapshots_;
};

} // namespace browser_tests
