// Program entry: one instance per user, the required files, then the windows and the message loop.
#include "app/forms.h"
#include "app/main_window/uMain.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/scan_request.h"
#include "app/texts.h"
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

// "/scan PATH": the running copy scans the path (it is handed over before that copy comes to the front);
// a copy that starts now scans it once its main window shows (and takes the requests of later starts).
void HandOverScanRequest(HWND other, const std::optional<std::wstring>& request) {
    if (!request || ForwardScanRequest(other, *request)) return;
    // A copy that hangs, or refuses the request: the user learns that nothing will be scanned.
    ui::ShowMessageBox(nullptr, ReadResString("ScanNotHandedOver"), ReadResString("AppName"),
                       MB_ICONERROR | MB_OK);
}
void ScanRequestedPath(const std::optional<std::wstring>& request) {
    if (TfrmMain* main = frmMain(); main && request) main->RequestPathScan(*request);
}

void RunProgram() {
    ProgramFolder();
    const std::optional<std::wstring> scanRequest = ScanRequestFromCommandLine(GetCommandLineW());
    const std::string title = ToAnsi(ReadResString("AppName"));
    ui::Application& application = ui::Application::Instance();
    application.CreateHandle();
    if (HWND other = FindOtherInstance(application.Handle(), title)) {
        HandOverScanRequest(other, scanRequest);
        ActivateInstance(other);
        return;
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
    RunProgram();
    OleUninitialize();
    return 0;
}
