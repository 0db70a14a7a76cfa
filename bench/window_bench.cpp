// kvwinbench.exe FOLDER: the full scan through the program's main window, timed from outside.
//
// Starts FOLDER\Scoutra.exe (the update check at start switched off), presses Begin Scan, answers Yes to
// the full-scan question that the planted high-risk sample brings, and times from that answer until the
// outcome line shows; the full scan of the drive root is then all the engine does. Prints one line that
// bench/scan-bench reads.
#include "tests/e2e/driver.h"

#include "base/win/unique.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvwinbench.exe PROGRAM_FOLDER\n");
        return 2;
    }
    std::wstring folder = argv[1];
    if (folder.back() != L'\\') folder += L'\\';
    const std::wstring title = L"Tervo Brisko Scoutra";
    base::win::UniqueKey key;
    DWORD off = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Tervo Brisko Scoutra", 0, nullptr, 0, KEY_WRITE,
                        nullptr, key.Put(), nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key.Get(), L"UpdateCheck", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                       sizeof off);
        RegSetValueExW(key.Get(), L"LaunchScan", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                       sizeof off);
    }
    e2e::Process p;
    if (!p.Start(folder + L"Scoutra.exe", folder)) {
        std::fprintf(stderr, "kvwinbench: cannot start the program\n");
        return 2;
    }
    HWND main = e2e::WaitForMainWindow(p, title);
    HWND scan = main ? e2e::FindChild(main, L"Button", L"&Begin Scan") : nullptr;
    if (!scan) {
        std::fprintf(stderr, "kvwinbench: no main window\n");
        return 2;
    }
    e2e::PostClick(scan);
    e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id(), 600s);
    if (!question.window) {
        std::fprintf(stderr, "kvwinbench: no full-scan question (is a high-risk sample planted?)\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    e2e::Answer(question, IDYES);
    HWND done = e2e::WaitForLabel(main, L"Scan completed in ", 3600s);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) {
        std::fprintf(stderr, "kvwinbench: the scan did not complete\n");
        return 2;
    }
    std::printf("window: full scan %.3f s\n", seconds);
    PostMessageW(main, WM_CLOSE, 0, 0);
    p.WaitForExit(20s);
    return 0;
}
