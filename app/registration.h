#pragma once
// The engine's class registration, its repair into the working folder, and the engine version text.
#include <string>

// The engine class whose registration entry names the registered server file.
inline constexpr wchar_t kEngineClassKey[] = L"CLSID\\{1E588056-8F3C-4D2F-AA2A-32AA506F6E29}\\InprocServer32";

// The working folder: the common program files folder + "Scanner\", created with its parents when
// missing ("Cannot create working directory" in a message box when that fails). "Scanner\" relative
// to the current folder when the shell folder is not available.
std::wstring GetWorkingFolder();
// The same below a given base folder (empty: relative to the current folder).
std::wstring GetWorkingFolderIn(const std::wstring& baseFolder);

// The registration entry: the default value of kEngineClassKey under HKEY_CLASSES_ROOT when it is a
// plain string, else the empty text.
std::wstring ReadEngineRegistration();

// When the registration entry is empty or names a file that does not exist, copies
// programFolder + "kvctl.dll" into workingFolder and registers that copy with "regsvr32.exe" silently.
// A valid registration elsewhere is left alone. Failures are not reported: they show when the engine
// objects are created.
void RepairEngineRegistration(const std::wstring& programFolder, const std::wstring& workingFolder);
// The same from the program folder.
void RepairEngineRegistration(const std::wstring& workingFolder);

// Starts a program through the shell, hidden, and waits for it; its exit code, or -1 when it could not
// be started or its exit code is not available.
int RunProgramAndWait(const std::wstring& program, const std::wstring& parameters);

// The file version of the registered engine server, or the empty text.
std::wstring GetEngineVersion();

// The file version of a file as "%d.%d.%d.%d", or the empty text when it has no version resource.
std::wstring GetFileVersionText(const std::wstring& path);
