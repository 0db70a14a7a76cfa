#pragma once
// Small fixtures shared by the Windows tests: temporary folders, files, registry keys.
#include <windows.h>

#include <filesystem>
#include <string>

namespace testing_support {

// The source tree and the build folder as Windows paths (Wine shows the Unix root as drive Z:), ending in a
// backslash: from KV_SOURCE_DIR and KV_BINARY_DIR, which CTest sets, else the folders this build was made
// from and into.
std::wstring SourceFolder();
std::wstring BuildFolder();
// The staged program folder (build/stage), ending in a backslash.
std::wstring StageFolder();

// A fresh folder under %TEMP%, removed with everything in it at the end (links in it are removed, never
// followed). Path() ends in a backslash.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);

// A registry key path unique to this process, deleted with its subkeys at the end.
class TempRegistryKey {
public:
    explicit TempRegistryKey(HKEY root = HKEY_CURRENT_USER);
    ~TempRegistryKey();
    TempRegistryKey(const TempRegistryKey&) = delete;
    TempRegistryKey& operator=(const TempRegistryKey&) = delete;
    const std::wstring& Path() const { return path_; }
    HKEY Root() const { return root_; }

private:
    HKEY root_;
    std::wstring path_;
};

// Deletes a registry key with its subkeys; returns whether it existed.
bool DeleteTree(HKEY root, const std::wstring& path);

} // namespace testing_support
