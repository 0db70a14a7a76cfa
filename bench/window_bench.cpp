// kvwinbench.exe: the program as a user meets it, driven and timed from outside. Each mode prints lines of
// figures that bench/scan-bench reads.
//
//   kvwinbench.exe scan FOLDER [quiet|label]
//       Starts FOLDER\Scoutra.exe (the update check at start switched off), presses Begin Scan, answers Yes
//       to the full-scan question that the planted high-risk sample brings, and times from that answer until
//       the outcome shows; the full scan of the drive root is then all the engine does. The end is seen on
//       the Cancel button's caption, looked at when the program folder changes (the last-scan record) and
//       every 100 ms ("quiet", the default), or by the test driver's search of the labels every 50 ms
//       ("label"), which asks each label of the busy program for its text length by message.
//   kvwinbench.exe respond FOLDER
//       The same full scan, with the program's answers timed while it runs: WM_NULL round trips (as any
//       window manager or accessibility tool sends), then Cancel until the abort question shows, then
//       Abort until the outcome "scan aborted" shows.
//   kvwinbench.exe quick FOLDER
//       Starts FOLDER\Scoutra.exe, presses Begin Scan and times until the outcome shows, answering No to a
//       full-scan question: the quick steps as a user runs them, with the results list filled. Then, untimed,
//       the rows of the results list and the detections they count (the sum of their counts column).
//   kvwinbench.exe start FOLDER RUNS
//       From starting Scoutra.exe until its main window is visible and the program idle, RUNS times after
//       one start that is not counted.
//   kvwinbench.exe startup FOLDER RUNS [BEFORE_FOLDER]
//       Start-up against the trivial programs beside kvwinbench.exe, side by side in each of RUNS runs (after
//       one that is not counted), the sides' order turning from run to run: FOLDER\Scoutra.exe until its main
//       window is visible and the program idle, against kvtrivialwindow.exe until its window is; and
//       FOLDER\KVClean.exe --help until it has ended, against kvtrivialconsole.exe. BEFORE_FOLDER (another
//       build's program folder) is timed in the same runs. Prints each run and the medians with the ratios.
//   kvwinbench.exe plant STORE HOSTS_FILE
//       Writes a Chromium cookie store: three cookies of each host of HOSTS_FILE among 20,000 ordinary ones.
//   kvwinbench.exe remove FOLDER
//       The quick scan (No to a full-scan question), every result row selected, Remove and Yes; timed from
//       that answer until the please-wait window is gone. Meanwhile a WM_NULL round trip every 50 ms (to the
//       please-wait window, or the main window before it shows) and the "(n of N)" it shows are read.
//   kvwinbench.exe restore FOLDER
//       The quarantine window's first session restored (Restore, Yes), timed until the list no longer holds
//       it, with a WM_NULL round trip every 50 ms to the please-wait window or the quarantine window, and
//       the "(n of N)" the please-wait window shows meanwhile.
#include "bench/cookie_store.h"
#include "tests/e2e/driver.h"

#include "base/win/unique.h"
#include "ui/application.h"
#include "ui/form.h"

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::wstring kTitle = L"Tervo Brisko Scoutra";

// A window's text read from the window manager's copy: never a message to the owning (busy) thread.
std::wstring CachedText(HWND window) {
    wchar_t text[512] = {};
    InternalGetWindowText(window, text, 512);
    return text;
}

// Polls `done` every `interval` until it holds or the timeout passes.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = 2ms) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

// A text of the program's res.ini, as a control shows it.
std::wstring ResText(const std::wstring& folder, const wchar_t* key) {
    wchar_t text[512] = {};
    GetPrivateProfileStringW(L"Strings", key, L"", text, 512, (folder + L"res.ini").c_str());
    return text;
}

// A visible child of `parent` of this class whose shown text starts with `start`; read without messages.
HWND FindShown(HWND parent, const wchar_t* className, const std::wstring& start) {
    for (HWND child : e2e::Children(parent))
        if (e2e::ClassName(child) == className && IsWindowVisible(child) &&
            e2e::ShownText(CachedText(child)).rfind(e2e::ShownText(start), 0) == 0)
            return child;
    return nullptr;
}

void SwitchOffStartTasks() {
    base::win::UniqueKey key;
    DWORD off = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Tervo Brisko Scoutra", 0, nullptr, 0, KEY_WRITE,
                        nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return;
    for (const wchar_t* name : {L"UpdateCheck", L"LaunchScan"})
        RegSetValueExW(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
}

// The process's visible top-level window of the class and title (and a minimise box, where asked), found by
// the window server's own search by class: a start is watched every 2 ms, and a look at every top-level
// window of the desktop each time (their classes, texts and styles, some 60 requests of the Wine server)
// kept the server from the program being watched.
HWND ShownWindow(DWORD processId, const wchar_t* className, const std::wstring& title, bool minimizeBox) {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, className, title.c_str())) != nullptr;) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == processId && IsWindowVisible(w) &&
            (!minimizeBox || (GetWindowLongW(w, GWL_STYLE) & WS_MINIMIZEBOX)))
            return w;
    }
    return nullptr;
}

// The main window of the program: a form, visible, with the minimise box the other windows lack, titled
// with the application name (which it gets only when its creation step succeeded).
HWND MainWindow(DWORD processId) {
    return ShownWindow(processId, ui::kFormClassName, kTitle, true);
}

// Starts a window program; the seconds until the window `find` looks for is there and the program waits
// for input. Returns the window, or nullptr with a message on stderr.
HWND StartWindow(e2e::Process& p, const std::wstring& exe, const std::wstring& folder,
                 const std::function<HWND(DWORD)>& find, double* seconds) {
    const auto start = Clock::now();
    HWND main = nullptr;
    if (p.Start(exe, folder)) {
        base::win::UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, p.Id()));
        if (process) WaitForInputIdle(process.Get(), 20000);
        PollUntil([&] { return (main = find(p.Id())) != nullptr; }, 20s);
    }
    if (!main) {
        std::fprintf(stderr, "kvwinbench: no main window of %ls\n", exe.c_str());
        return nullptr;
    }
    if (seconds) *seconds = Since(start);
    return main;
}

// Starts the program; the seconds until its main window is visible and it waits for input. Returns the
// main window, or nullptr with a message on stderr.
HWND Start(e2e::Process& p, const std::wstring& folder, double* seconds = nullptr) {
    return StartWindow(p, folder + L"Scoutra.exe", folder, MainWindow, seconds);
}

void Close(e2e::Process& p, HWND main) {
    PostMessageW(main, WM_CLOSE, 0, 0);
    if (!p.WaitForExit(20s)) p.Kill();
}

// Begin Scan, then Yes to the full-scan question once the quick steps end. Returns the Cancel button, or
// nullptr with a message on stderr; `answered` is when Yes was pressed.
HWND BeginFullScan(e2e::Process& p, HWND main, const std::wstring& folder, Clock::time_point& answered) {
    HWND scan = e2e::FindChild(main, L"Button", ResText(folder, L"BeginScan"));
    if (!scan) scan = e2e::FindChild(main, L"Button", L"&Begin Scan");
    if (!scan) {
        std::fprintf(stderr, "kvwinbench: no Begin Scan button\n");
        return nullptr;
    }
    e2e::PostClick(scan);
    e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id(), 600s);
    if (!question.window) {
        std::fprintf(stderr, "kvwinbench: no full-scan question (is a high-risk sample planted?)\n");
        return nullptr;
    }
    HWND cancel = FindShown(main, L"Button", ResText(folder, L"Cancel"));
    if (!cancel) {
        std::fprintf(stderr, "kvwinbench: no Cancel button on the scan page\n");
        return nullptr;
    }
    answered = Clock::now();
    e2e::Answer(question, IDYES);
    return cancel;
}

// Waits for the button's caption to change, without polling the program's windows every few
// milliseconds: at the scan's end the program records the last scan in the program folder, so the wait
// sleeps on a change notification of that folder and looks at the caption when the folder changes (and
// every 100 ms, in case a change is missed). Polling every 2 ms instead costs the scan 10 to 20 % here:
// each look is a request to the Wine server, which the scan keeps busy.
bool WaitForCaptionChange(const std::wstring& folder, HWND button, const std::wstring& caption,
                          std::chrono::milliseconds timeout) {
    const base::win::UniqueChangeNotification change(FindFirstChangeNotificationW(
        folder.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME));
    const auto deadline = Clock::now() + timeout;
    bool changed = false;
    while (!(changed = CachedText(button) != caption) && Clock::now() < deadline) {
        if (!change) {
            Sleep(100);
        } else if (WaitForSingleObject(change.Get(), 100) == WAIT_OBJECT_0) {
            FindNextChangeNotification(change.Get());
        }
    }
    return changed;
}

// A started program with its full scan running: the Cancel button, its caption while scanning, and when
// the full-scan question was answered.
struct RunningScan {
    e2e::Process p;
    HWND main = nullptr, cancel = nullptr;
    Clock::time_point answered;
    std::wstring scanning;
};

bool StartFullScan(RunningScan& run, const std::wstring& folder) {
    run.main = Start(run.p, folder);
    if (!run.main) return false;
    run.cancel = BeginFullScan(run.p, run.main, folder, run.answered);
    if (!run.cancel) return false;
    run.scanning = CachedText(run.cancel);
    return true;
}

int Scan(const std::wstring& folder, bool byLabel) {
    RunningScan run;
    if (!StartFullScan(run, folder)) return 2;
    bool ended = byLabel ? e2e::WaitForLabel(run.main, L"Scan completed in ", 3600s) != nullptr
                         : WaitForCaptionChange(folder, run.cancel, run.scanning, 3600s);
    const double seconds = Since(run.answered);
    // The outcome line follows the button's caption by a few statements: wait for it, untimed.
    if (!ended ||
        !PollUntil([&] { return FindShown(run.main, L"Static", L"Scan completed in ") != nullptr; }, 20s)) {
        std::fprintf(stderr, "kvwinbench: the scan did not complete\n");
        return 2;
    }
    std::printf("window: full scan %.3f s (end seen by %s)\n", seconds,
                byLabel ? "label search" : "folder change notification");
    Close(run.p, run.main);
    return 0;
}

// Presses Begin Scan and waits until the outcome shows, answering No to a full-scan question; `ended` (when
// given) is when the end was seen. The end is seen on the Cancel button's caption, which says Done a few
// statements before the outcome line shows (that is then waited for, untimed), and a question as a
// message box of the program's caption: two requests to the Wine server a look, every 5 ms. Looking at
// every label of the window instead (some hundred requests a look) cost the scan, which waits behind each
// request, more than the wait did. False, with a message on stderr, when there is no button or no outcome.
bool RunQuickScan(const e2e::Process& p, HWND main, const std::wstring& folder,
                  Clock::time_point* ended = nullptr) {
    HWND scan = e2e::FindChild(main, L"Button", ResText(folder, L"BeginScan"));
    if (!scan) {
        std::fprintf(stderr, "kvwinbench: no Begin Scan button\n");
        return false;
    }
    const std::wstring cancelText = ResText(folder, L"Cancel");
    e2e::PostClick(scan);
    HWND cancel = nullptr;
    PollUntil([&] { return (cancel = FindShown(main, L"Button", cancelText)) != nullptr; }, 60s, 5ms);
    if (!cancel) {
        std::fprintf(stderr, "kvwinbench: no Cancel button on the scan page\n");
        return false;
    }
    const bool over = PollUntil(
        [&] {
            if (CachedText(cancel) != cancelText) return true;
            DWORD owner = 0;
            if (HWND box = FindWindowW(L"#32770", kTitle.c_str());
                box && GetWindowThreadProcessId(box, &owner) && owner == p.Id() && IsWindowVisible(box))
                e2e::Answer({box, L"", L""}, IDNO);
            return false;
        },
        3600s, 5ms);
    if (ended) *ended = Clock::now();
    if (!over ||
        !PollUntil([&] { return FindShown(main, L"Static", L"Scan completed in ") != nullptr; }, 20s)) {
        std::fprintf(stderr, "kvwinbench: the quick scan did not complete\n");
        return false;
    }
    return true;
}

// The texts of one column of a list view of another process, read through one block of its memory.
std::vector<std::wstring> ListColumn(HWND list, int column) {
    std::vector<std::wstring> texts;
    DWORD processId = 0;
    GetWindowThreadProcessId(list, &processId);
    const base::win::UniqueHandle owner(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
    if (!owner) return texts;
    constexpr int kChars = 1024;
    auto* remote =
        static_cast<BYTE*>(VirtualAllocEx(owner.Get(), nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t),
                                          MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!remote) return texts;
    const int rows = e2e::ListCount(list);
    for (int row = 0; row < rows; ++row) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = reinterpret_cast<LPWSTR>(remote + sizeof(LVITEMW));
        item.cchTextMax = kChars;
        SIZE_T done = 0;
        std::wstring text;
        if (WriteProcessMemory(owner.Get(), remote, &item, sizeof item, &done)) {
            const LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                                reinterpret_cast<LPARAM>(remote));
            text.assign(static_cast<size_t>(std::max<LRESULT>(length, 0)), L'\0');
            if (length > 0 && !ReadProcessMemory(owner.Get(), remote + sizeof(LVITEMW), text.data(),
                                                 static_cast<SIZE_T>(length) * sizeof(wchar_t), &done))
                text.clear();
        }
        texts.push_back(std::move(text));
    }
    VirtualFreeEx(owner.Get(), remote, 0, MEM_RELEASE);
    return texts;
}

int Quick(const std::wstring& folder) {
    e2e::Process p;
    HWND main = Start(p, folder);
    if (!main) return 2;
    const auto clicked = Clock::now();
    Clock::time_point ended;
    if (!RunQuickScan(p, main, folder, &ended)) return 2;
    const double seconds = std::chrono::duration<double>(ended - clicked).count();
    // The program's own peak working set, as KVClean reports its own.
    PROCESS_MEMORY_COUNTERS pmc{};
    base::win::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, p.Id()));
    if (!process || !GetProcessMemoryInfo(process.Get(), &pmc, sizeof pmc)) pmc.PeakWorkingSetSize = 0;
    // What the list holds once the outcome shows: a row a pest, its count the pest's detections.
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    long detections = 0;
    const std::vector<std::wstring> counts = list ? ListColumn(list, 1) : std::vector<std::wstring>();
    for (const std::wstring& count : counts)
        detections += std::wcstol(count.c_str(), nullptr, 10);
    std::printf("window: quick scan %.3f s, peak memory %.1f MB, %zu rows, %ld detections\n", seconds,
                pmc.PeakWorkingSetSize / 1048576.0, counts.size(), detections);
    Close(p, main);
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Respond(const std::wstring& folder) {
    RunningScan run;
    if (!StartFullScan(run, folder)) return 2;
    // Round trips while the full scan runs, spaced so they sample the whole pump cycle.
    std::vector<double> trips;
    // Gaps of varied length, so that the probes do not fall into step with the program's own cycle.
    const int gaps[] = {13, 47, 89, 31, 71, 5, 59};
    for (size_t i = 0; Since(run.answered) < 0.5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gaps[i % std::size(gaps)]));
        const auto sent = Clock::now();
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(run.main, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result)) break;
        trips.push_back(Since(sent) * 1000);
    }
    if (CachedText(run.cancel) != run.scanning) {
        std::fprintf(stderr, "kvwinbench: the scan ended before Cancel was pressed (tree too small)\n");
        return 2;
    }
    // Cancel: until the abort question is visible.
    const auto clicked = Clock::now();
    e2e::PostClick(run.cancel);
    const std::wstring abortText = ResText(folder, L"Abort");
    HWND abort = nullptr;
    PollUntil(
        [&] {
            for (HWND w : e2e::TopLevelWindows(run.p.Id()))
                if (w != run.main && IsWindowVisible(w) && (abort = FindShown(w, L"Button", abortText)))
                    return true;
            return false;
        },
        20s);
    const double toQuestion = Since(clicked) * 1000;
    if (!abort) {
        std::fprintf(stderr, "kvwinbench: no abort question after Cancel\n");
        return 2;
    }
    const std::wstring abortedText = ResText(folder, L"ScanAborted");
    const auto aborted = Clock::now();
    e2e::PostClick(abort);
    const bool outcome =
        PollUntil([&] { return FindShown(run.main, L"Static", abortedText) != nullptr; }, 60s);
    const double toOutcome = Since(aborted) * 1000;
    if (!outcome) {
        std::fprintf(stderr, "kvwinbench: no \"scan aborted\" outcome after Abort\n");
        return 2;
    }
    std::printf("respond: %zu round trips during the full scan, median %.1f ms, worst %.1f ms\n",
                trips.size(), Median(trips),
                trips.empty() ? 0 : *std::max_element(trips.begin(), trips.end()));
    std::printf("cancel: question shown %.1f ms after Cancel, outcome shown %.1f ms after Abort\n",
                toQuestion, toOutcome);
    Close(run.p, run.main);
    return 0;
}

int StartUp(const std::wstring& folder, int runs) {
    std::vector<double> times;
    for (int i = 0; i <= runs; ++i) {
        e2e::Process p;
        double seconds = 0;
        HWND main = Start(p, folder, &seconds);
        if (!main) return 2;
        if (i > 0) times.push_back(seconds); // the first start warms the caches
        Close(p, main);
    }
    std::printf("start: %d runs, median %.3f s, worst %.3f s\n", runs, Median(times),
                *std::max_element(times.begin(), times.end()));
    return 0;
}

// The cookie store of the removal runs: three cookies of each host named in HOSTS_FILE (one a line) among
// 20,000 ordinary ones, written anew.
// The folder kvwinbench.exe lies in, where the build puts the trivial programs too.
std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path.substr(0, path.find_last_of(L'\\') + 1);
        }
        path.resize(path.size() * 2);
    }
}

// The seconds from starting a console program until it has ended, its output going nowhere; -1 when it
// cannot be started or does not end with exit code 0.
double TimeConsole(const std::wstring& exe, const std::wstring& arguments, const std::wstring& folder) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    base::win::UniqueFile nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                          nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul.Get();
    PROCESS_INFORMATION pi{};
    int attempts = 0;
    DWORD error = 0;
    const auto start = Clock::now();
    if (!testing_support::StartProgram(L"\"" + exe + L"\" " + arguments, true, folder, si, pi, attempts,
                                       error)) {
        std::fprintf(stderr, "kvwinbench: %ls could not be started\n", exe.c_str());
        return -1;
    }
    base::win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    DWORD code = 1;
    if (WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.Get(), &code) || code != 0) {
        std::fprintf(stderr, "kvwinbench: %ls %ls did not end well (exit code %lu)\n", exe.c_str(),
                     arguments.c_str(), code);
        TerminateProcess(process.Get(), 99);
        return -1;
    }
    return Since(start);
}

// The trivial window: its one visible top-level window.
HWND TrivialWindow(DWORD processId) {
    return ShownWindow(processId, L"KvTrivialWindow", L"Trivial window", false);
}

int StartUpAgainstTrivial(const std::wstring& folder, int runs, std::wstring before) {
    const std::wstring own = OwnFolder();
    if (!before.empty() && before.back() != L'\\') before += L'\\';
    struct Side {
        const char* name;
        std::function<double()> time;
        std::vector<double> times;
    };
    auto window = [](const std::wstring& exe, const std::wstring& in,
                     const std::function<HWND(DWORD)>& find) {
        return [=] {
            e2e::Process p;
            double seconds = 0;
            HWND main = StartWindow(p, exe, in, find, &seconds);
            if (!main) return -1.0;
            Close(p, main);
            return seconds;
        };
    };
    std::vector<Side> sides = {
        {"main window", window(folder + L"Scoutra.exe", folder, MainWindow), {}},
        {"trivial window", window(own + L"kvtrivialwindow.exe", own, TrivialWindow), {}},
        {"KVClean --help", [=] { return TimeConsole(folder + L"KVClean.exe", L"--help", folder); }, {}},
        {"trivial console", [=] { return TimeConsole(own + L"kvtrivialconsole.exe", L"", own); }, {}},
    };
    if (!before.empty()) {
        sides.push_back({"main window before", window(before + L"Scoutra.exe", before, MainWindow), {}});
        sides.push_back({"KVClean --help before",
                         [=] { return TimeConsole(before + L"KVClean.exe", L"--help", before); },
                         {}});
    }
    for (int r = 0; r <= runs; ++r) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + r) % sides.size()];
            const double seconds = side.time();
            if (seconds < 0) return 2;
            if (r > 0) side.times.push_back(seconds); // the first run warms the caches
        }
        if (r == 0) continue;
        std::printf("run %d:", r);
        for (const Side& side : sides)
            std::printf(" %s %.3f s;", side.name, side.times.back());
        std::printf("\n");
    }
    auto median = [&](std::size_t i) { return Median(sides[i].times); };
    std::printf(
        "median of %d runs: main window %.3f s, trivial window %.3f s, ratio %.2f; KVClean --help %.3f s, "
        "trivial console %.3f s, ratio %.2f\n",
        runs, median(0), median(1), median(0) / median(1), median(2), median(3), median(2) / median(3));
    if (!before.empty())
        std::printf("  before: main window %.3f s, ratio %.2f; KVClean --help %.3f s, ratio %.2f\n",
                    median(4), median(4) / median(1), median(5), median(5) / median(3));
    return 0;
}

int Plant(const std::wstring& store, const std::wstring& hostsFile) {
    std::ifstream in{std::filesystem::path(hostsFile)};
    std::vector<std::string> hosts;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) hosts.push_back(line);
    if (hosts.empty() || !bench::MakeCookieStore(store, hosts)) {
        std::fprintf(stderr, "kvwinbench: cannot plant the cookie store\n");
        return 2;
    }
    std::printf("planted: %zu hosts\n", hosts.size());
    return 0;
}

// The please-wait window, once its caption says so (it keeps the application name until its first use).
HWND WaitWindow(DWORD processId, const std::wstring& caption) {
    for (HWND w : e2e::TopLevelWindows(processId))
        if (CachedText(w) == caption && e2e::ClassName(w) != L"#32770") return w;
    return nullptr;
}

// A visible message box of the process (an error the program reports), answered OK; its text goes to
// stderr.
bool ReportedError(DWORD processId) {
    for (HWND w : e2e::TopLevelWindows(processId))
        if (e2e::ClassName(w) == L"#32770" && IsWindowVisible(w)) {
            std::wstring text;
            for (HWND child : e2e::Children(w))
                if (e2e::ClassName(child) == L"Static") text += CachedText(child) + L" ";
            std::fprintf(stderr, "kvwinbench: the program says: %ls\n", text.c_str());
            e2e::Answer({w, L"", L""}, IDOK);
            return true;
        }
    return false;
}

// How a window answered while a long action ran: WM_NULL round trips, one every 50 ms, to the please-wait
// window while it shows, else to `window`. The longest is kept with when it was sent, in seconds since
// `start`.
struct Answers {
    Clock::time_point start = Clock::now();
    std::size_t trips = 0;
    double worstMs = 0, worstAt = 0;
    void Trip(HWND window) {
        const auto sent = Clock::now();
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 600000, &result);
        if (const double ms = Since(sent) * 1000; ms > worstMs) {
            worstMs = ms;
            worstAt = std::chrono::duration<double>(sent - start).count();
        }
        ++trips;
    }
};

// "(n of N)" as `format` (RemovingProgress, RestoringProgress) words it, read from the end of `text`; false
// when it is not there.
bool ReadProgress(const std::wstring& format, const std::wstring& text, long& done, long& total) {
    const std::size_t n = format.find(L"%n"), t = format.find(L"%t");
    if (n == std::wstring::npos || t == std::wstring::npos || t < n) return false;
    const std::wstring before = format.substr(0, n), between = format.substr(n + 2, t - n - 2),
                       after = format.substr(t + 2);
    const std::size_t at = text.rfind(before);
    if (at == std::wstring::npos) return false;
    wchar_t* end = nullptr;
    done = std::wcstol(text.c_str() + at + before.size(), &end, 10);
    if (std::wstring_view(end).substr(0, between.size()) != between) return false;
    total = std::wcstol(end + between.size(), &end, 10);
    return std::wstring_view(end) == after;
}

// Quick scan, every result row selected, Remove, Yes: timed from the answer until the please-wait window
// is gone, with the window's answers and the progress it shows meanwhile.
int Remove(const std::wstring& folder) {
    e2e::Process p;
    HWND main = Start(p, folder);
    if (!main) return 2;
    if (!RunQuickScan(p, main, folder)) return 2;
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    HWND remove = FindShown(main, L"Button", ResText(folder, L"Remove"));
    const int rows = list ? e2e::ListCount(list) : 0;
    if (rows == 0 || !remove || !e2e::SelectRow(list, -1)) {
        std::fprintf(stderr, "kvwinbench: no results to remove\n");
        return 2;
    }
    e2e::PostClick(remove);
    const e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id());
    if (!question.window) {
        std::fprintf(stderr, "kvwinbench: no removal question\n");
        return 2;
    }
    const std::wstring caption = ResText(folder, L"PleaseWait_"),
                       format = ResText(folder, L"RemovingProgress");
    const auto answered = Clock::now();
    e2e::Answer(question, IDYES);
    PollUntil([&] { return !IsWindow(question.window); }, 20s);
    Answers answers{answered};
    bool seen = false;
    long firstDone = 0, lastDone = 0, total = 0, readings = 0;
    // Every request to the Wine server the probe makes is one the removal waits behind: the please-wait
    // window is looked for until found, and the rest are a round trip and its labels' texts.
    HWND wait = nullptr;
    for (;;) {
        if (!wait) wait = WaitWindow(p.Id(), caption);
        const bool shown = wait && IsWindowVisible(wait);
        if (seen && !shown) break;
        if (!seen && Since(answered) > 60) {
            std::fprintf(stderr, "kvwinbench: no please-wait window\n");
            return 2;
        }
        seen = seen || shown;
        answers.Trip(shown ? wait : main);
        if (shown)
            for (HWND child : e2e::Children(wait)) {
                long n = 0, t = 0;
                if (ReadProgress(format, CachedText(child), n, t)) {
                    if (readings++ == 0) firstDone = n;
                    lastDone = n;
                    total = t;
                }
            }
        std::this_thread::sleep_for(50ms);
    }
    const double seconds = Since(answered);
    if (ReportedError(p.Id())) return 2;
    const int left = e2e::ListCount(list);
    std::printf("window: removal %.3f s, %d rows (%d left), %zu round trips, worst %.1f ms (sent at %.1f s), "
                "progress read %ld times, (%ld of %ld) to (%ld of %ld)\n",
                seconds, rows, left, answers.trips, answers.worstMs, answers.worstAt, readings, firstDone,
                total, lastDone, total);
    Close(p, main);
    return left == 0 ? 0 : 2;
}

// The quarantine window: its first session selected, Restore, Yes; timed from the answer until the list
// no longer shows it, with the windows' answers meanwhile.
int Restore(const std::wstring& folder) {
    e2e::Process p;
    HWND main = Start(p, folder);
    if (!main) return 2;
    HWND open = e2e::FindChild(main, L"Button", ResText(folder, L"OpenQuaran"));
    if (!open) {
        std::fprintf(stderr, "kvwinbench: no quarantine list button\n");
        return 2;
    }
    e2e::PostClick(open);
    HWND app = e2e::FindTopLevel(p.Id(), ui::kApplicationClassName, kTitle);
    HWND form = e2e::WaitForWindow([&]() -> HWND {
        for (HWND w : e2e::TopLevelWindows(p.Id()))
            if (w != main && w != app && IsWindowVisible(w) && CachedText(w) == kTitle &&
                e2e::ClassName(w) != L"#32770" && e2e::FindChild(w, L"SysListView32", L""))
                return w;
        return nullptr;
    });
    HWND list = form ? e2e::FindChild(form, L"SysListView32", L"") : nullptr;
    HWND restore = form ? FindShown(form, L"Button", ResText(folder, L"Restore")) : nullptr;
    const int sessions = list ? e2e::ListCount(list) : 0;
    if (sessions == 0 || !restore) {
        std::fprintf(stderr, "kvwinbench: no session to restore\n");
        return 2;
    }
    const std::wstring what = e2e::ListText(list, 0, 1);
    e2e::SelectRow(list, 0);
    e2e::PostClick(restore);
    const e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id());
    if (!question.window) {
        std::fprintf(stderr, "kvwinbench: no restore question\n");
        return 2;
    }
    const std::wstring caption = ResText(folder, L"PleaseWait_"),
                       format = ResText(folder, L"RestoringProgress");
    const auto answered = Clock::now();
    e2e::Answer(question, IDYES);
    PollUntil([&] { return !IsWindow(question.window); }, 20s);
    Answers answers{answered};
    std::wstring shownText;
    long firstDone = 0, lastDone = 0, total = 0, readings = 0;
    // As few requests to the Wine server as will do (the restore waits behind each): the please-wait window
    // looked for until found, its labels read once and then only the one that counts, the list and error
    // boxes looked at only while it is not shown (a refusal is told after it).
    HWND wait = nullptr, counted = nullptr;
    for (;;) {
        if (!wait) wait = WaitWindow(p.Id(), caption);
        const bool shown = wait && IsWindowVisible(wait);
        answers.Trip(shown ? wait : form);
        if (shown && shownText.empty())
            for (HWND child : e2e::Children(wait)) {
                shownText += CachedText(child) + L" ";
                counted = child; // the last label: what is restored, and how far
            }
        if (shown && counted) {
            long n = 0, t = 0;
            if (ReadProgress(format, CachedText(counted), n, t)) {
                if (readings++ == 0) firstDone = n;
                lastDone = n;
                total = t;
            }
        }
        if (!shown && e2e::ListCount(list) < sessions) break;
        if (!shown && ReportedError(p.Id())) return 2;
        if (Since(answered) > 3600) {
            std::fprintf(stderr, "kvwinbench: the restore did not end\n");
            return 2;
        }
        std::this_thread::sleep_for(50ms);
    }
    const double seconds = Since(answered);
    std::printf("window: restore %.3f s of \"%ls\", %zu round trips, worst %.1f ms (sent at %.1f s), "
                "please-wait window: %ls, progress read %ld times, (%ld of %ld) to (%ld of %ld)\n",
                seconds, what.c_str(), answers.trips, answers.worstMs, answers.worstAt,
                shownText.empty() ? L"(not shown)" : shownText.c_str(), readings, firstDone, total, lastDone,
                total);
    e2e::PostClick(FindShown(form, L"Button", ResText(folder, L"Close")));
    Close(p, main);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 2 ? argv[1] : L"";
    std::wstring folder = argc > 2 ? argv[2] : L"";
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    SwitchOffStartTasks();
    if (mode == L"scan" && (argc == 3 || argc == 4))
        return Scan(folder, argc == 4 && std::wcscmp(argv[3], L"label") == 0);
    if (mode == L"respond" && argc == 3) return Respond(folder);
    if (mode == L"quick" && argc == 3) return Quick(folder);
    if (mode == L"start" && argc == 4) return StartUp(folder, std::max(1, _wtoi(argv[3])));
    if (mode == L"startup" && (argc == 4 || argc == 5))
        return StartUpAgainstTrivial(folder, std::max(1, _wtoi(argv[3])), argc == 5 ? argv[4] : L"");
    if (mode == L"plant" && argc == 4) return Plant(argv[2], argv[3]);
    if (mode == L"remove" && argc == 3) return Remove(folder);
    if (mode == L"restore" && argc == 3) return Restore(folder);
    std::fprintf(stderr, "usage: kvwinbench.exe scan FOLDER [quiet|label] | respond FOLDER | quick FOLDER | "
                         "start FOLDER RUNS |\n"
                         "       startup FOLDER RUNS [BEFORE_FOLDER] |\n"
                         "       plant STORE HOSTS_FILE | remove FOLDER | restore FOLDER\n");
    return 2;
}
