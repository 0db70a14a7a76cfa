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
//       full-scan question: the quick steps as a user runs them, with the results list filled.
//   kvwinbench.exe start FOLDER RUNS
//       From starting Scoutra.exe until its main window is visible and the program idle, RUNS times after
//       one start that is not counted.
#include "tests/e2e/driver.h"

#include "base/win/unique.h"
#include "ui/application.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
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

// The main window of the program: visible, with the minimise box the other windows lack.
HWND MainWindow(DWORD processId) {
    HWND app = nullptr;
    for (HWND w : e2e::TopLevelWindows(processId))
        if (e2e::ClassName(w) == ui::kApplicationClassName && CachedText(w) == kTitle) app = w;
    if (!app) return nullptr;
    for (HWND w : e2e::TopLevelWindows(processId))
        if (w != app && IsWindowVisible(w) && CachedText(w) == kTitle && e2e::ClassName(w) != L"#32770" &&
            (GetWindowLongW(w, GWL_STYLE) & WS_MINIMIZEBOX))
            return w;
    return nullptr;
}

// Starts the program; the seconds until its main window is visible and it waits for input.
HWND Start(e2e::Process& p, const std::wstring& folder, double* seconds = nullptr) {
    const auto start = Clock::now();
    if (!p.Start(folder + L"Scoutra.exe", folder)) return nullptr;
    base::win::UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, p.Id()));
    if (process) WaitForInputIdle(process.Get(), 20000);
    HWND main = nullptr;
    if (!PollUntil([&] { return (main = MainWindow(p.Id())) != nullptr; }, 20s)) return nullptr;
    if (seconds) *seconds = Since(start);
    return main;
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
    if (!run.main) {
        std::fprintf(stderr, "kvwinbench: no main window\n");
        return false;
    }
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

int Quick(const std::wstring& folder) {
    e2e::Process p;
    HWND main = Start(p, folder);
    if (!main) {
        std::fprintf(stderr, "kvwinbench: no main window\n");
        return 2;
    }
    HWND scan = e2e::FindChild(main, L"Button", ResText(folder, L"BeginScan"));
    if (!scan) {
        std::fprintf(stderr, "kvwinbench: no Begin Scan button\n");
        return 2;
    }
    const auto clicked = Clock::now();
    e2e::PostClick(scan);
    // Looked at every 20 ms through the window manager's copies of the texts, so that the scan's thread is
    // not asked anything while it works.
    const bool ended = PollUntil(
        [&] {
            if (FindShown(main, L"Static", L"Scan completed in ")) return true;
            for (HWND w : e2e::TopLevelWindows(p.Id()))
                if (e2e::ClassName(w) == L"#32770" && IsWindowVisible(w)) e2e::Answer({w, L"", L""}, IDNO);
            return false;
        },
        3600s, 20ms);
    const double seconds = Since(clicked);
    if (!ended) {
        std::fprintf(stderr, "kvwinbench: the quick scan did not complete\n");
        return 2;
    }
    // The program's own peak working set, as KVClean reports its own.
    PROCESS_MEMORY_COUNTERS pmc{};
    base::win::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, p.Id()));
    if (!process || !GetProcessMemoryInfo(process.Get(), &pmc, sizeof pmc)) pmc.PeakWorkingSetSize = 0;
    std::printf("window: quick scan %.3f s, peak memory %.1f MB\n", seconds, pmc.PeakWorkingSetSize / 1048576.0);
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
        if (!main) {
            std::fprintf(stderr, "kvwinbench: no main window\n");
            return 2;
        }
        if (i > 0) times.push_back(seconds); // the first start warms the caches
        Close(p, main);
    }
    std::printf("start: %d runs, median %.3f s, worst %.3f s\n", runs, Median(times),
                *std::max_element(times.begin(), times.end()));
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
    std::fprintf(stderr,
                 "usage: kvwinbench.exe scan FOLDER [quiet|label] | respond FOLDER | quick FOLDER | start FOLDER RUNS\n");
    return 2;
}
