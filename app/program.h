#pragma once
#include "base/win/text.h"

#include <string>

// The folder of the running executable, ending in a backslash. Determined once; every file of the
// application and of the engine is looked for there.
const std::wstring& ProgramFolder();

// Points the program folder elsewhere (tests run against temporary program folders).
void SetProgramFolder(const std::wstring& folder);

// Conversions between wide text and the 8-bit texts the application keeps.
using base::win::FromAnsi;
using base::win::ToAnsi;

bool FileExists(const std::wstring& path); // a file, not a folder
