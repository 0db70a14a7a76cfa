#pragma once
// Drives the staged program from outside, as a user would: start it, find its windows, read and click.
#include <windows.h>

#include "base/win/unique.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

using testing_support::StageFolder;

// Copies the staged program folder into `folder` (which ends in a backslash).
void CopyProgram(const std::wstring& folder);

class Process {
public:
    Process() = default;
    ~Process(); // a process still running at the end is killed
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // `arguments` follow the quoted program path on the command line.
    bool Start(const std::wstring& exe, const std::wstring& currentFolder, const std::wstring& arguments = L"");
    // A whole command line, as the shell runs a verb's command.
    bool StartCommand(const std::wstring& commandLine, const std::wstring& currentFolder);
    // The exit code, or nothing when it is still running after the timeout.
    bool WaitForExit(std::chrono::milliseconds timeout, DWORD* exitCode = nullptr) const;
    void Kill();
    DWORD Id() const { return id_; }
    // For a failure message, when a window the test waits for does not come: whether the program still
    // runs (and the text of a message box it shows: a start-up failure is told in one) or how it ended.
    std::string State() const;

private:
    base::win::UniqueHandle process_, thread_;
    DWORD id_ = 0;
};

// Polls `find` until it gives a window or the timeout passes.
HWND WaitForWindow(const std::function<HWND()>& find,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Top-level windows of a process, visible or not.
std::vector<HWND> TopLevelWindows(DWORD processId);
// A top-level window of the process with this class (nullptr: any) and exact title.
HWND FindTopLevel(DWORD processId, const wchar_t* className, const std::wstring& title);
// A control's text as it reads on screen: "&" marks the next letter as the access key, "&&" is one "&".
std::wstring ShownText(const std::wstring& text);
// A child window (any depth) with this class and text, as shown (access-key marks do not count).
HWND FindChild(HWND parent, const wchar_t* className, const std::wstring& text);
std::vector<HWND> Children(HWND parent);

std::wstring Text(HWND window);
std::wstring ClassName(HWND window);
// Clicks a button by its message, as a user's click would.
void Click(HWND button);
// The same without waiting for the click's handler to end (a handler that runs a scan or shows a box).
void PostClick(HWND button);

// A list view of another process: its number of rows and the text of one cell (read through memory
// lent in that process).
int ListCount(HWND list);
std::wstring ListText(HWND list, int row, int column);
// Selects and focuses one row (-1: selects every row) of a list view of another process, as a user's click
// would; false when the memory the item state lives in could not be lent there.
bool SelectRow(HWND list, int row);
// Every row with its first `columns` cells.
std::vector<std::vector<std::wstring>> ListRows(HWND list, int columns);

// The main window of a started instance of the program: visible, titled `title`, once its application
// window carries the same title (the program sets it when its start-up succeeded).
HWND WaitForMainWindow(const Process& process, const std::wstring& title);
// A visible label of `main` whose text starts with `start`.
HWND WaitForLabel(HWND main, const std::wstring& start,
                  std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A message box shown by the process: its caption, its text, and its buttons.
struct MessageBoxInfo {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;
};
MessageBoxInfo WaitForMessageBox(DWORD processId,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Presses the message box button with this id (IDOK, IDYES, IDNO...).
void Answer(const MessageBoxInfo& box, int buttonId);

} // namespace e2e
