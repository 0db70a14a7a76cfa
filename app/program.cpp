/*
 * Finds the folder of the running executable and caches it, lets callers point it elsewhere, and
 * tells files apart from folders. The folder is worked out on the first ProgramFolder call unless
 * SetProgramFolder has already set it.
 */
#include "app/program.h"

#include <windows.h>

#include <optional>
#include <vector>

namespace {
// A function-local static is set up on first use, so the cached folder never depends on the order
// in which static objects are initialized.
std::optional<std::wstring>& Folder() {
    static std::optional<std::wstring> folder;
    return folder;
}

std::wstring ModuleFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return L"";
        // A return value equal to the buffer size means the path was cut short, so the buffer
        // doubles (260, 520, ...) and the call is tried again.
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            // With no separator, find_last_of gives npos and npos + 1 wraps to 0, which yields an
            // empty folder. Otherwise the trailing separator is kept.
            return path.substr(0, path.find_last_of(L"\\/") + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}
} // namespace

const std::wstring& ProgramFolder() {
    if (!Folder()) Folder() = ModuleFolder();
    return *Folder();
}

void SetProgramFolder(const std::wstring& folder) {
    std::wstring f = folder;
    // An empty folder stays empty, so files are then looked up relative to the current folder.
    if (!f.empty() && f.back() != L'\\' && f.back() != L'/') f += L'\\';
    Folder() = f;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
