#include "tests/ui/shipped_texts.h"

#include "base/win/unique.h"

#include "tests/support/test_support.h"

#include <windows.h>

#include <cstdlib>

namespace testing_support {
namespace {
// folder must end in a backslash, since the * pattern and entry names are appended to it directly.
void FindTextFiles(const std::wstring& folder, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW entry{};
    const base::win::UniqueFind find(FindFirstFileW((folder + L"*").c_str(), &entry));
    if (!find) return;
    do {
        const std::wstring name = entry.cFileName;
        // Skipping . and .. keeps the recursion from revisiting the folder or climbing back up.
        if (name == L"." || name == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            FindTextFiles(folder + name + L"\\", files);
        } else if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".ini") == 0 &&
                   ReadBytes(folder + name).find("[Strings]") != std::string::npos) {
            files.push_back(folder + name);
        }
    } while (FindNextFileW(find.Get(), &entry));
}
} // namespace

std::vector<std::wstring> ShippedTextFiles() {
    std::vector<std::wstring> files;
    FindTextFiles(SourceFolder() + L"res\\", files);
    return files;
}

} // namespace testing_support
