// Registry paths as the definitions and locations write them.
#pragma once

#include <windows.h>

#include <string>

namespace kvw {

// "HKEY_CURRENT_USER\Software\X" (or HKCU\...) -> root handle, sub key and the canonical root name.
bool SplitRegPath(const std::wstring& full, HKEY& root, std::wstring& subKey, std::wstring& rootName);

} // namespace kvw
