#pragma once
// A scan of a file or folder the user chose (Explorer's "Scan with" verb runs "<program> /scan PATH"):
// read from the command line, and handed to a copy of the program that already runs instead of a second
// copy starting.
#include <windows.h>

#include <optional>
#include <string>

// The path of "/scan PATH" on a command line (the program's own name first), as a full path; nothing
// when the command line asks for no such scan.
std::optional<std::wstring> ScanRequestFromCommandLine(const wchar_t* commandLine);

// Hands the path to the running copy whose application window this is; true when that copy took it.
// Waits at most a few seconds, and not at all for a copy that hangs.
bool ForwardScanRequest(HWND applicationWindow, const std::wstring& path);

// The path a forwarded request carries, or nothing when the data is not such a request (or malformed).
std::optional<std::wstring> ScanRequestFromCopyData(const COPYDATASTRUCT& data);
