/*
 * Finds or creates the working folder and reads the engine server path that HKEY_CLASSES_ROOT has
 * registered. When that path does not name an existing file, it copies the server from the program
 * folder and registers the copy. RepairEngineRegistration and GetEngineVersion both start from
 * ReadEngineRegistration. The repair registers through RunProgramAndWait, and the version text
 * comes from GetFileVersionText.
 */
#include "app/registration.h"

#include "app/program.h"
#include "base/win/unique.h"
#include "ui/msgbox.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

bool EndsWithSeparator(const std::wstring& path) {
    return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

} // namespace

std::wstring GetWorkingFolderIn(const std::wstring& baseFolder) {
    std::wstring folder = baseFolder;
    // The separator is added only to a non-empty base, so an empty base gives "Scanner" relative
    // to the current folder.
    if (!folder.empty() && !EndsWithSeparator(folder)) folder += L'\\';
    folder += L"Scanner";
    std::error_code error;
    const std::filesystem::path path(folder);
    // The error_code overloads report filesystem failures instead of throwing. The check after
    // create_directories decides whether the box is shown, and the folder text is returned either
    // way.
    if (!std::filesystem::is_directory(path, error)) {
        std::filesystem::create_directories(path, error);
        if (!std::filesystem::is_directory(path, error))
            ui::ShowMessageBox(nullptr, L"Cannot create working directory", L"Error", MB_OK | MB_ICONERROR);
    }
    // The result always ends in a backslash, e.g. "C:\Common\" + "Scanner" + "\".
    return folder + L'\\';
}

std::wstring GetWorkingFolder() {
    std::wstring common;
    PWSTR known = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon, 0, nullptr, &known);
    // The owner frees the shell's string whether or not the call succeeded. On failure, common
    // stays empty and the folder becomes relative.
    const base::win::UniqueCoTaskMem owner(known);
    if (SUCCEEDED(hr) && known) common = known;
    return GetWorkingFolderIn(common);
}

std::wstring ReadEngineRegistration() {
    // RRF_NOEXPAND keeps an expandable string from passing as a plain one.
    const DWORD flags = RRF_RT_REG_SZ | RRF_NOEXPAND;
    // Each attempt asks for the size first and then reads. A value that grows between the two
    // reads retries, up to four times, and after that the result is empty.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = 0;
        // Data shorter than one wide character counts as no registration.
        if (RegGetValueW(HKEY_CLASSES_ROOT, kEngineClassKey, nullptr, flags, nullptr, nullptr, &bytes) !=
                ERROR_SUCCESS ||
            bytes < sizeof(wchar_t))
            return {};
        // One spare zeroed element keeps the text terminated. For example, 20 bytes give 11
        // elements, and 22 bytes are offered to the second read.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status =
            RegGetValueW(HKEY_CLASSES_ROOT, kEngineClassKey, nullptr, flags, nullptr, buffer.data(), &bytes);
        if (status == ERROR_MORE_DATA) continue; // changed between the two reads
        if (status != ERROR_SUCCESS) return {};
        // Construction stops at the first null, so any bytes after it are dropped.
        return std::wstring(buffer.data());
    }
    return {};
}

void RepairEngineRegistration(const std::wstring& programFolder, const std::wstring& workingFolder) {
    const std::wstring registered = ReadEngineRegistration();
    // Only a registration that names an existing non-folder file skips the repair.
    if (!registered.empty()) {
        const DWORD attributes = GetFileAttributesW(registered.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    }
    const std::wstring target = workingFolder + L"kvctl.dll";
    // FALSE overwrites an earlier copy. Neither the copy nor the registration result is checked.
    CopyFileW((programFolder + L"kvctl.dll").c_str(), target.c_str(), FALSE);
    // The quotes keep a path with spaces as one argument.
    RunProgramAndWait(L"regsvr32.exe", L" -s \"" + target + L"\"");
}

void RepairEngineRegistration(const std::wstring& workingFolder) {
    RepairEngineRegistration(ProgramFolder(), workingFolder);
}

int RunProgramAndWait(const std::wstring& program, const std::wstring& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No shell error dialog: a failed start is answered with -1, never with a window nobody sees.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    // The call can succeed without giving a process handle, and that case also answers -1.
    if (!ShellExecuteExW(&info) || !info.hProcess) return -1;
    const base::win::UniqueHandle process(info.hProcess);
    // Polls in 100 ms steps until the process ends. A WAIT_FAILED result also ends the loop.
    while (WaitForSingleObject(process.Get(), 100) == WAIT_TIMEOUT) {
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.Get(), &exitCode)) return -1;
    // The DWORD code is read as an int, so codes above 0x7FFFFFFF come out negative.
    return static_cast<int>(exitCode);
}

std::wstring GetEngineVersion() {
    const std::wstring registered = ReadEngineRegistration();
    return registered.empty() ? std::wstring() : GetFileVersionText(registered);
}

std::wstring GetFileVersionText(const std::wstring& path) {
    DWORD handle = 0;
    // A size of zero means the file is unreadable or has no version resource.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The root query "\\" returns the fixed block, and the size check rejects a block that is too
    // short.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
        fixedSize < sizeof(VS_FIXEDFILEINFO))
        return {};
    wchar_t text[64];
    swprintf(text, 64, L"%d.%d.%d.%d", static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
             static_cast<int>(LOWORD(fixed->dwFileVersionMS)),
             static_cast<int>(HIWORD(fixed->dwFileVersionLS)),
             static_cast<int>(LOWORD(fixed->dwFileVersionLS)));
    return text;
}
