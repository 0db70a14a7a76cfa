/*
 * Lists the files that must sit beside the executable and checks them at startup. Before the check
 * it settles an update that was cut off and puts back backed-up definitions. A missing file
 * produces one error box whose title and text come from res.ini, then the installer's registry
 * values, then fixed texts.
 */
#include "app/required_files.h"
#include "base/win/unique.h"

#include "app/program.h"
#include "app/settings.h"
#include "app/texts.h"
#include "ui/application.h"
#include "ui/msgbox.h"
#include "app/definition_backup.h"
#include "kvctl/shared/update_commit.h"

#include <windows.h>

// Built once on first use. The order is the check order, so res.ini is checked first.
const std::vector<std::wstring>& RequiredFiles() {
    static const std::vector<std::wstring> files = {L"res.ini",    L"kvctl.dll",    L"KVClean.exe",
                                                    L"langv5.dat", L"kvfile.dat",   L"kvinfo.dat",
                                                    L"kvloc.dat",  L"kvsrindex.dat"};
    return files;
}

namespace {
// A string value of the product key under HKEY_LOCAL_MACHINE, as bytes decoded as UTF-8.
std::wstring InstallerText(const char* name) {
    base::win::UniqueKey owner;
    // A missing product key gives the empty text, so FirstOf falls through to the next source.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, owner.Put()) != ERROR_SUCCESS) return L"";
    const HKEY key = owner.Get();
    DWORD type = 0, size = 0;
    std::string bytes;
    // The first query asks only for type and size. Only non-empty REG_SZ values are read.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size) {
        bytes.resize(size);
        // If the second read fails or finds a different type, the text is cleared.
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            bytes.clear();
        // This keeps only the bytes the second read reported and then strips the terminators, so
        // "Ab\0" with size 3 becomes "Ab".
        bytes.resize(std::min<size_t>(bytes.size(), size));
        while (!bytes.empty() && bytes.back() == '\0')
            bytes.pop_back();
    }
    return DecodeUtf8(bytes);
}

// Tries the three sources in order, and the first non-empty text wins.
std::wstring FirstOf(const std::string& key, const char* registryName, const wchar_t* fixed) {
    std::wstring text = ReadResString(key);
    if (text.empty()) text = InstallerText(registryName);
    if (text.empty()) text = fixed;
    return text;
}
} // namespace

std::wstring MissingFilesTitle() {
    return FirstOf("AppName", "AppName", L"Tervo Brisko Scoutra");
}

std::wstring MissingFilesText() {
    return FirstOf("MissingFiles", "MissingFiles", L"There are missing files. Please reinstall the product!");
}

bool CheckRequiredFiles() {
    const std::wstring title = MissingFilesTitle();
    const std::wstring text = MissingFilesText();
    const std::wstring& folder = ProgramFolder();
    // An update cut off by the end of a process is finished or undone before anything looks at the files;
    // a running download or apply of another process is not waited for.
    kvw::RepairInterruptedUpdate(folder, 0);
    RestoreDefinitions();
    for (const std::wstring& name : RequiredFiles()) {
        const std::wstring path = folder + name;
        // Stops at the first missing file, so the files after it keep their attributes.
        if (!FileExists(path)) {
            ui::ShowMessageBox(ui::Application::Instance().Handle(), text, title,
                               MB_SYSTEMMODAL | MB_ICONERROR);
            return false;
        }
        // Replaces every attribute with archive alone, which clears read-only, hidden and system.
        // A failure is ignored.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
    }
    return true;
}
