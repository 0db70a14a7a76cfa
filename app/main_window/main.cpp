// Program entry: one instance per user, the required files, then the windows and the message loop.
#include "app/failure.h"
#include "app/main_window/forms.h"
#include "app/main_window/uMain.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/scan_request.h"
#include "app/texts.h"
#include "base/win/unique.h"
#include "history/history_log.h"
#include "history/notice.h"
#include "history/uHistory.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <windows.h>
#include <ole2.h>

#include <optional>
#include <string>

namespace {
struct InstanceSearch {
    std::string className;
    std::string title;
    HWND own;
    HWND found;
};

BOOL CALLBACK MatchInstance(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<InstanceSearch*>(param);
    char className[256] = {}, title[256] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, title, sizeof title);
    if (window != search->own && search->className == className && search->title == title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The application window of another running copy: same class, title equal to the application name.
HWND FindOtherInstance(HWND own, const std::string& title) {
    InstanceSearch search{{}, title, own, nullptr};
    char className[256] = {};
    GetClassNameA(own, className, sizeof className);
    search.className = className;
    EnumWindows(MatchInstance, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void ActivateInstance(HWND window) {
    HWND popup = GetLastActivePopup(window); // its main window, or a dialog it is showing
    BringWindowToTop(window);
    if (IsIconic(popup))
        ShowWindow(popup, SW_RESTORE);
    else
        SetForegroundWindow(popup);
}

// One copy per user. The mutex is taken before anything else, so that copies started together cannot
// both pass (the first one's window carries the application title only once its engine is ready).
class InstanceMutex {
public:
    InstanceMutex() : handle_(CreateMutexW(nullptr, TRUE, L"Local\\TervoBriskoScoutra.SingleInstance")) {
        // Without a mutex the copy runs: the look-up by title still keeps the usual case single.
        owned_ = !handle_ || GetLastError() != ERROR_ALREADY_EXISTS;
    }
    ~InstanceMutex() {
        if (handle_ && owned_) ReleaseMutex(handle_.Get());
    }
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;
    bool Owned() const { return owned_; }

    // The copy holding the mutex may still be starting: waits until its window shows (returned) or it
    // ends, when this copy takes the mutex over and starts itself (nullptr, Owned()).
    HWND WaitForHolder(HWND own, const std::string& title) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 60000) {
            if (HWND other = FindOtherInstance(own, title)) return other;
            const DWORD w = WaitForSingleObject(handle_.Get(), 100);
            if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
                owned_ = true;
                return nullptr;
            }
        }
        return nullptr;
    }

private:
    base::win::UniqueHandle handle_;
    bool owned_ = false;
};

// "/scan PATH": the running copy scans the path (it is handed over before that copy comes to the front);
// a copy that starts now scans it once its main window shows (and takes the requests of later starts).
void HandOverScanRequest(HWND other, const std::optional<std::wstring>& request) {
    if (!request) return;
    // A copy inside a long engine call answers no messages for a while: it is asked again for up to half
    // a minute, as long as its window is there.
    const DWORD start = GetTickCount();
    for (;;) {
        if (ForwardScanRequest(other, *request)) return;
        if (!other || !IsWindow(other) || GetTickCount() - start > 30000) break;
        Sleep(250);
    }
    // A copy that hangs, or refuses the request: the user learns that nothing will be scanned.
    ui::ShowMessageBox(nullptr, ReadResString("ScanNotHandedOver"), ReadResString("AppName"),
                       MB_ICONERROR | MB_OK);
}
void ScanRequestedPath(const std::optional<std::wstring>& request) {
    // This copy was asked first: later starts may have handed theirs over while its window was made.
    if (TfrmMain* main = frmMain(); main && request) main->RequestPathScan(*request, true);
}

// "/notify TIME": the notice of a scan the user did not start, beside whatever else runs (no main window,
// no single instance); a yes shows the history.
void ShowNotice(std::uint64_t time) {
    const std::optional<kv::HistoryRecord> record = history::FindRecord(ProgramFolder(), time);
    if (!record) return;
    const kvw::HistoryWords words = history::Words();
    const std::wstring text = history::NoticeText(*record, words);
    if (text.empty()) return;
    ui::Application& application = ui::Application::Instance();
    application.CreateHandle();
    if (ui::ShowMessageBox(nullptr, text, ReadResString("AppName") + L" - " + words.Text("NotifyTitle"),
                           MB_ICONWARNING | MB_YESNO | MB_SETFOREGROUND | MB_TOPMOST) != IDYES)
        return;
    const auto window = ui::Form::Create<TfrmHistory>();
    window->ShowModal();
    window->Destroy();
}

void RunProgram() {
    ProgramFolder();
    if (const std::optional<std::uint64_t> notice = history::NoticeRequest(GetCommandLineW())) {
        ShowNotice(*notice);
        return;
    }
    InstanceMutex instance;
    const std::optional<std::wstring> scanRequest = ScanRequestFromCommandLine(GetCommandLineW());
    const std::string title = ToAnsi(ReadResString("AppName"));
    ui::Application& application = ui::Application::Instance();
    application.CreateHandle();
    // Without an application name a running copy has no title to be found by (its title is then
    // "AppName"): nothing is waited for, and this copy runs beside it.
    if (!title.empty()) {
        if (!instance.Owned()) {
            if (HWND other = instance.WaitForHolder(application.Handle(), title)) {
                HandOverScanRequest(other, scanRequest);
                ActivateInstance(other);
            } else if (!instance.Owned() && scanRequest) {
                // The copy holding the mutex never showed its window: the path is not silently lost.
                HandOverScanRequest(nullptr, scanRequest);
            }
            if (!instance.Owned()) return;
        }
        if (HWND other = FindOtherInstance(application.Handle(), title)) {
            HandOverScanRequest(other, scanRequest);
            ActivateInstance(other);
            return;
        }
    }
    if (!CheckRequiredFiles()) return;
    CreateForms();
    if (!application.Terminated()) {
        ScanRequestedPath(scanRequest);
        ShowMainForm();
        application.Run();
    }
    DestroyForms();
}
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // All engine objects and the browser automation live in this single-threaded apartment.
    OleInitialize(nullptr);
    const int code = RunReportingFailure(RunProgram);
    OleUninitialize();
    return code;
}
