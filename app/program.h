#pragma once
#include <string>

// The folder of the running executable, ending in a backslash. Determined once; every file of the
// application and of the engine is looked for there.
const std::wstring& ProgramFolder();

// Points the program folder elsewhere (tests run against temporary program folders).
void SetProgramFolder(const std::wstring& folder);

// Conversions between wide text and the 8-bit texts the application keeps.
std::string ToAnsi(const std::wstring& text); // system code page, unmappable characters substituted
std::wstring FromAnsi(const std::string& text);
std::string ToUtf8(const std::wstring& text);

bool FileExists(const std::wstring& path); // a file, not a folder
