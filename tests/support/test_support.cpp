#include "tests/support/test_support.h"

#include "base/win/text.h"
#include "base/win/unique.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {
std::wstring UniqueSuffix() {
    static std::atomic<int> counter{0};
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) + L"_" +
           std::to_wstring(counter++);
}
// "\\?\" form of a drive path, so that names past MAX_PATH are reached too.
std::wstring Long(const std::wstring& path) {
    return path.size() > 2 && path[1] == L':' ? L"\\\\?\\" + path : path;
}

// Removes a tree without following links: a linked folder is removed as the link, never entered, so a
// test that plants a link to something outside its folder never deletes what the link points to. Files
// a test left read-only go too.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW d;
    base::win::UniqueFind find(FindFirstFileW(Long(path + L"\\*").c_str(), &d));
    if (find) {
        do {
            std::wstring name = d.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            SetFileAttributesW(Long(child).c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTree(child);
            else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(Long(child).c_str());
            else
                DeleteFileW(Long(child).c_str());
        } while (FindNextFileW(find.Get(), &d));
    }
    find.Reset();
    RemoveDirectoryW(Long(path).c_str());
}
// A folder named by an environment variable holding a Unix path (or a Windows one), as a Windows path.
std::wstring FolderFrom(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::wstring path = base::win::FromUtf8(value && *value ? value : fallback);
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    if (path.size() < 2 || path[1] != L':') path = L"Z:" + path;
    return path + L"\\";
}
} // namespace

std::wstring SourceFolder() {
    return FolderFrom("KV_SOURCE_DIR", KV_DEFAULT_SOURCE_DIR);
}

std::wstring BuildFolder() {
    return FolderFrom("KV_BINARY_DIR", KV_DEFAULT_BINARY_DIR);
}

std::wstring StageFolder() {
    return BuildFolder() + L"stage\\";
}

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp, n) + L"kvtest_" + UniqueSuffix() + L"\\";
    std::filesystem::create_directories(std::filesystem::path(path_));
}

TempFolder::~TempFolder() {
    RemoveTree(path_.substr(0, path_.size() - 1));
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TempRegistryKey::TempRegistryKey(HKEY root)
    : root_(root), path_(L"Software\\ScoutraTests\\" + UniqueSuffix()) {}

TempRegistryKey::~TempRegistryKey() {
    DeleteTree(root_, path_);
}

bool DeleteTree(HKEY root, const std::wstring& path) {
    bool existed = RegDeleteTreeW(root, path.c_str()) == ERROR_SUCCESS;
    RegDeleteKeyW(root, path.c_str()); // where the tree call left the key itself
    return existed;
}

} // namespace testing_support
