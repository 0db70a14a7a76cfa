/*
 * Starts a copy of the program as a child process and drives its user interface from outside
 * through Win32 window messages. Process owns the process and thread handles that StartCommand
 * obtains; its destructor kills a process still running, and State turns the running or ended
 * state into text for a failure message. Window lookups match top-level windows by process id and
 * child windows by class and shown text, and WaitForWindow polls such a lookup until a deadline.
 * List-view cells are read and rows selected through memory allocated in the list's own process,
 * because those messages carry pointers the list view dereferences there.
 */
#include "tests/e2e/driver.h"

#include "base/win/error.h"
#include "ui/application.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace e2e {

// Only regular files directly in the stage folder are copied, overwriting same-named ones; with no
// error_code given, a failing copy throws.
void CopyProgram(const std::wstring& folder) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(fs::path(StageFolder())))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
}

Process::~Process() {
    // A zero-timeout wait succeeds only when the process has already ended, so Kill runs only for
    // one still running; an empty handle skips both.
    if (process_ && !WaitForExit(std::chrono::milliseconds(0))) Kill();
}

bool Process::Start(const std::wstring& exe, const std::wstring& currentFolder, const std::wstring& arguments) {
    // Quoting keeps a path with spaces one argument: C:\a b\x.exe with arguments /q gives "C:\a
    // b\x.exe" /q, and empty arguments add no trailing space.
    return StartCommand(L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments), currentFolder);
}

bool Process::StartCommand(const std::wstring& commandLine, const std::wstring& currentFolder) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring command = commandLine;
    PROCESS_INFORMATION pi{};
    int attempts = 0;
    DWORD error = ERROR_SUCCESS;
    // On failure no handle is stored, so State of a Process never started still reports that it
    // was not started.
    if (!testing_support::StartProgram(command, false, currentFolder, si, pi, attempts, error)) {
        std::fprintf(stderr, "%s could not be started (%d attempts): %s\n", testing_support::Utf8(command).c_str(),
                     attempts, testing_support::Utf8(base::win::ErrorText(error)).c_str());
        return false;
    }
    process_.Reset(pi.hProcess);
    thread_.Reset(pi.hThread);
    id_ = pi.dwProcessId;
    return true;
}

bool Process::WaitForExit(std::chrono::milliseconds timeout, DWORD* exitCode) const {
    // A timeout and a failed wait, such as one on an empty handle, both give false; the exit code
    // is read only after the process has ended.
    if (WaitForSingleObject(process_.Get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return false;
    if (exitCode) GetExitCodeProcess(process_.Get(), exitCode);
    return true;
}

std::string Process::State() const {
    if (!process_) return "the program was not started";
    DWORD code = 0;
    if (WaitForExit(std::chrono::milliseconds(0), &code)) {
        char hex[16];
        // Eight hex digits with leading zeros: the code 99 that Kill uses reads 0x00000063.
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        return std::string("the program ended with exit code ") + hex;
    }
    std::string state = "the program is running";
    // A visible window of the standard dialog class counts as a message box; each one found adds
    // its own clause.
    for (HWND window : TopLevelWindows(id_))
        if (ClassName(window) == L"#32770" && IsWindowVisible(window))
            state += "; it shows a message box: \"" +
                     testing_support::Utf8(Text(GetDlgItem(window, 0xFFFF))) + "\"";
    return state;
}

void Process::Kill() {
    // The exit code 99 is what State reports afterwards; the wait gives the process up to 10 s to
    // end before the caller goes on, and its result is not checked.
    TerminateProcess(process_.Get(), 99);
    WaitForSingleObject(process_.Get(), 10000);
}

HWND WaitForWindow(const std::function<HWND()>& find, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (HWND window = find()) return window;
        // find runs before the deadline test, so even a zero timeout gets one try, and the whole
        // wait can overrun the timeout by one 50 ms pause plus one call of find.
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polling interval, not a wait for state
    }
}

std::vector<HWND> TopLevelWindows(DWORD processId) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{processId, {}};
    // EnumWindows takes a plain function pointer, so the lambda captures nothing and reaches the
    // search state through the LPARAM; returning TRUE keeps the enumeration going over every
    // top-level window, hidden ones included.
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
    // The buffer gets one more character for the terminator and is cut to the count GetWindowTextW
    // really copied: a title "Ab" gives n = 2, a buffer of 3 and a result of 2 characters.
    int n = GetWindowTextLengthW(window);
    std::wstring text(n + 1, L'\0');
    text.resize(GetWindowTextW(window, text.data(), n + 1));
    return text;
}

std::wstring ClassName(HWND window) {
    return testing_support::WindowClass(window);
}

HWND FindTopLevel(DWORD processId, const wchar_t* className, const std::wstring& title) {
    for (HWND window : TopLevelWindows(processId))
        if ((!className || ClassName(window) == className) && Text(window) == title) return window;
    return nullptr;
}

std::vector<HWND> Children(HWND parent) {
    return testing_support::ChildWindows(parent);
}

std::wstring ShownText(const std::wstring& text) {
    // Each "&" with a character after it is dropped and that character kept as it is, so
    // "Zu&lassen" gives "Zulassen", "A&&B" gives "A&B", and a final lone "&" stays.
    std::wstring shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

HWND FindChild(HWND parent, const wchar_t* className, const std::wstring& text) {
    for (HWND child : Children(parent))
        if ((!className || ClassName(child) == className) && ShownText(Text(child)) == ShownText(text))
            return child;
    return nullptr;
}

HWND WaitForMainWindow(const Process& process, const std::wstring& title) {
    // Two waits, each with WaitForWindow's default timeout, so a failing start can take twice that
    // before nullptr comes back.
    HWND app = WaitForWindow([&] { return FindTopLevel(process.Id(), ui::kApplicationClassName, title); });
    if (!app) return nullptr;
    return WaitForWindow([&]() -> HWND {
        for (HWND w : TopLevelWindows(process.Id()))
            // The other windows carry the same title; only the main window can be minimised.
            if (w != app && IsWindowVisible(w) && Text(w) == title && ClassName(w) != L"#32770" &&
                (GetWindowLongW(w, GWL_STYLE) & WS_MINIMIZEBOX))
                return w;
        return nullptr;
    });
}

HWND WaitForLabel(HWND main, const std::wstring& start, std::chrono::milliseconds timeout) {
    return WaitForWindow(
        [&]() -> HWND {
            // rfind from position 0 can only find start at the very beginning, so this is a prefix
            // test on the raw text, access-key marks included.
            for (HWND child : Children(main))
                if (ClassName(child) == L"Static" && IsWindowVisible(child) &&
                    Text(child).rfind(start, 0) == 0)
                    return child;
            return nullptr;
        },
        timeout);
}

void Click(HWND button) {
    // SendMessageW returns only after the button's thread has handled the click, so a long handler
    // blocks the test here.
    SendMessageW(button, BM_CLICK, 0, 0);
}

void PostClick(HWND button) {
    // The notification goes straight to the parent as the button would send it, control id and
    // BN_CLICKED in wParam and the button in lParam; posting returns at once.
    PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

int ListCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring ListText(HWND list, int row, int column) {
    DWORD processId = 0;
    GetWindowThreadProcessId(list, &processId);
    // Operation rights allocate and free the block, write rights fill in the item, read rights
    // fetch the text; when the process cannot be opened the cell reads as empty.
    const base::win::UniqueHandle owner(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
    if (!owner) return L"";
    const HANDLE process = owner.Get();
    constexpr int kChars = 1024;
    // One block in the other process: the item structure followed by the text buffer.
    auto* remote =
        static_cast<BYTE*>(VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t),
                                          MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    std::wstring text;
    if (remote) {
        LVITEMW item{};
        // pszText holds an address valid only inside the list's process, just after the item in
        // the same block.
        item.iSubItem = column;
        item.pszText = reinterpret_cast<LPWSTR>(remote + sizeof(LVITEMW));
        item.cchTextMax = kChars;
        SIZE_T done = 0;
        if (WriteProcessMemory(process, remote, &item, sizeof item, &done)) {
            // The result is the number of characters copied without the terminator, so with kChars
            // = 1024 a longer cell comes back cut to 1023 characters.
            LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                          reinterpret_cast<LPARAM>(remote));
            text.assign(static_cast<size_t>(length), L'\0');
            if (length > 0 && !ReadProcessMemory(process, remote + sizeof(LVITEMW), text.data(),
                                                 length * sizeof(wchar_t), &done))
                text.clear();
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    return text;
}

bool SelectRow(HWND list, int row) {
    DWORD processId = 0;
    GetWindowThreadProcessId(list, &processId);
    const base::win::UniqueHandle owner(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId));
    if (!owner) return false;
    void* remote =
        VirtualAllocEx(owner.Get(), nullptr, sizeof(LVITEMW), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) return false;
    LVITEMW item{};
    // A row of -1 applies the state to every item; focus enters the mask only for one row, since a
    // list has one focused item at most. Row 0 sets both bits in mask and state.
    item.stateMask = LVIS_SELECTED | (row >= 0 ? LVIS_FOCUSED : 0);
    item.state = item.stateMask;
    SIZE_T done = 0;
    const bool written = WriteProcessMemory(owner.Get(), remote, &item, sizeof item, &done);
    // Only the write decides the result; what LVM_SETITEMSTATE returns is not checked.
    if (written)
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
    VirtualFreeEx(owner.Get(), remote, 0, MEM_RELEASE);
    return written;
}

std::vector<std::vector<std::wstring>> ListRows(HWND list, int columns) {
    std::vector<std::vector<std::wstring>> rows;
    // The count is asked again on each pass, and every cell is a separate ListText with its own
    // open, allocation and release.
    for (int row = 0; row < ListCount(list); ++row) {
        rows.emplace_back();
        for (int column = 0; column < columns; ++column)
            rows.back().push_back(ListText(list, row, column));
    }
    return rows;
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
    // Posted so the test is not held while the program goes on after the box; the button id in the
    // low word of wParam is what the box acts on.
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), 0);
}

} // namespace e2e
