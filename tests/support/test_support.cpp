#include "tests/support/test_support.h"

#include <atomic>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {
std::wstring UniqueSuffix() {
    static std::atomic<int> counter{0};
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) + L"_" +
           std::to_wstring(counter++);
}
} // namespace

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp, n) + L"kvtest_" + UniqueSuffix() + L"\\";
    std::filesystem::create_directories(std::filesystem::path(path_));
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Files may have been left read-only by a test.
    for (auto it = std::filesystem::recursive_directory_iterator(std::filesystem::path(path_), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(std::filesystem::path(path_), ec);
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
