#include "app/failure.h"

#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <windows.h>

#include <exception>
#include <string>

namespace {
// In the user's language where the language file can be read; it may be what failed.
std::wstring CannotGoOnText() {
    std::wstring text;
    try {
        text = ReadResString("CannotGoOn");
    } catch (...) {
    }
    return text.empty() ? L"The program cannot go on:" : text;
}

// The program cannot go on: says why, in a box or on standard error.
void TellCannotGoOn(const std::wstring& what) {
    const std::wstring text = CannotGoOnText() + L" " + what;
    if (HWND owner = ui::Application::Instance().Handle()) {
        ui::ShowMessageBox(owner, text, MissingFilesTitle(), MB_ICONERROR | MB_OK);
        return;
    }
    const std::string line = ToAnsi(text) + "\n";
    DWORD written = 0;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE)
        WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
} // namespace

void ShowEngineFailure(const std::optional<kvclient::EngineFailure>& failure) {
    if (failure) ui::Application::Instance().ShowError(failure->Text());
}

int RunReportingFailure(const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        TellCannotGoOn(DecodeUtf8(e.what()));
    } catch (...) {
        TellCannotGoOn(L"an unexpected failure");
    }
    return 1;
}
