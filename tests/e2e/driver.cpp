#include "tests/e2e/driver.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace e2e {

std::wstring StageFolder() {
    // KV_BINARY_DIR is a Unix path; Wine shows the Unix root as drive Z:.
    const char* binary = std::getenv("KV_BINARY_DIR");
    std::string unix = binary ? binary : "";
    std::wstring path = L"Z:";
    for (char c : unix)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path + L"\\stage\\";
}

void CopyProgram(const std::wstring& folder) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(fs::path(StageFolder())))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
}

Process::~Process() {
    if (pi_.hProcess) {
        if (!WaitForExit(std::chrono::milliseconds(0))) Kill();
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
}

bool Process::Start(const std::wstring& exe, const std::wstring& currentFolder) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring commandLine = L"\"" + exe + L"\"";
    return CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          currentFolder.c_str(), &si, &pi_) != FALSE;
}

bool Process::WaitForExit(std::chrono::milliseconds timeout, DWORD* exitCode) const {
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return false;
    if (exitCode) GetExitCodeProcess(pi_.hProcess, exitCode);
    return true;
}

void Process::Kill() {
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, 10000);
}

HWND WaitForWindow(const std::function<HWND()>& find, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (HWND window = find()) return window;
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polling interval, not a wait for state
    }
}

std::vector<HWND> TopLevelWindows(DWORD processId) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{processId, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid == s->pid) s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring Text(HWND window) {
    int n = GetWindowTextLengthW(window);
    std::wstring text(n + 1, L'\0');
    text.resize(GetWindowTextW(window, text.data(), n + 1));
    return text;
}

std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

HWND FindTopLevel(DWORD processId, const wchar_t* className, const std::wstring& title) {
    for (HWND window : TopLevelWindows(processId))
        if ((!className || ClassName(window) == className) && Text(window) == title) return window;
    return nullptr;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND FindChild(HWND parent, const wchar_t* className, const std::wstring& text) {
    for (HWND child : Children(parent))
        if ((!className || ClassName(child) == className) && Text(child) == text) return child;
    return nullptr;
}

void Click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

MessageBoxInfo WaitForMessageBox(DWORD processId, std::chrono::milliseconds timeout) {
    MessageBoxInfo info;
    info.window = WaitForWindow(
        [&]() -> HWND {
            for (HWND window : TopLevelWindows(processId))
                if (ClassName(window) == L"#32770" && IsWindowVisible(window)) return window;
            return nullptr;
        },
        timeout);
    if (!info.window) return info;
    info.caption = Text(info.window);
    // The text of a message box is its static control with the id 0xFFFF.
    info.text = Text(GetDlgItem(info.window, 0xFFFF));
    return info;
}

void Answer(const MessageBoxInfo& box, int buttonId) {
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), 0);
}

} // namespace e2e
