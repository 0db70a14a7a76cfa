/*
 * Renames the three definition files in the program folder to "_"-prefixed backups and back; each
 * rename's result is ignored, and restoring only fills a file that is missing, so definition files
 * present then are kept.
 */
#include "app/definition_backup.h"

#include "app/program.h"

#include <windows.h>

namespace {
constexpr const wchar_t* kBackedUpFiles[] = {L"kvfile.dat", L"kvinfo.dat", L"kvloc.dat"};
}

void BackupDefinitions() {
    const std::wstring& folder = ProgramFolder();
    for (const wchar_t* name : kBackedUpFiles)
        MoveFileW((folder + name).c_str(), (folder + L"_" + name).c_str()); // fails when the target exists
}

void RestoreDefinitions() {
    const std::wstring& folder = ProgramFolder();
    for (const wchar_t* name : kBackedUpFiles) {
        const std::wstring file = folder + name, backup = folder + L"_" + name;
        if (FileExists(backup) && !FileExists(file)) MoveFileW(backup.c_str(), file.c_str());
    }
}
