// What the user the engine runs as may do to a file or folder, as its security says: asked before a
// change, so that one the user may not make (a file of the program files, a network share's) is refused
// with that reason before anything is written.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace kvw {

// Whether the file or folder's security grants this process's user every right of access (file rights,
// generic ones mapped); nothing when its security cannot be read.
std::optional<bool> UserMay(const std::wstring& path, DWORD access);

} // namespace kvw
