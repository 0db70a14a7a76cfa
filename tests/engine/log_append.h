// One line appended to the browser stand-ins' log. Several processes write it at once (each opener is a
// process of its own): a C runtime's append mode seeks to the end and then writes, so two writers could
// land on the same offset, one line overwriting the other. Here a writer shares the file with readers
// only, so writers take turns (one that finds the file taken tries again), and each puts its whole line
// at the end in one write.
#pragma once

#include "base/win/text.h"
#include "base/win/unique.h"

#include <windows.h>

#include <string>

namespace browser_tests {

inline bool AppendLogLine(const std::wstring& log, const std::wstring& line) {
    const std::string bytes = base::win::ToUtf8(line + L"\n");
    for (int attempt = 0; attempt < 500; ++attempt) {
        const base::win::UniqueFile file(CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            DWORD written = 0;
            LARGE_INTEGER end{};
            if (!SetFilePointerEx(file.Get(), end, nullptr, FILE_END)) return false;
            return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size();
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
        Sleep(10);
    }
    return false;
}

} // namespace browser_tests
