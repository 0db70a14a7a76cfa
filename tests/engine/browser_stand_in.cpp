// A recording program that stands in for the user's default browser in tests: registered as the opener of
// http and https addresses, it appends "shell open <arguments>" to the file named by KV_BROWSER_LOG (the
// same log as the recording automation object) and ends.
#include "base/win/unique.h"
#include "log_append.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::wstring log(32768, L'\0');
    log.resize(GetEnvironmentVariableW(L"KV_BROWSER_LOG", log.data(), static_cast<DWORD>(log.size())));
    if (log.empty()) return 1;
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    const base::win::UniqueLocalMem owner(args);
    std::wstring line = L"shell open";
    for (int i = 1; args && i < count; ++i)
        line += std::wstring(L" \"") + args[i] + L"\"";
    return browser_tests::AppendLogLine(log, line) ? 0 : 1;
}
