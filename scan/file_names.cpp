#include "scan/file_names.h"

#include "base/win/unique.h"

#include <windows.h>

#include <map>
#include <unordered_map>
#include <vector>

namespace {

// From this many records in one folder on, the folder is listed rather than searched for each.
constexpr std::size_t kListFolderFrom = 16;

bool Correctable(const std::wstring& path) {
    return path.find(L"\\\\") == std::wstring::npos && path.find_first_of(L"*?") == std::wstring::npos;
}

// File names compared as the file system compares them: without regard to letter case.
std::wstring Folded(std::wstring name) {
    if (!name.empty()) CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
}

struct Entry {
    std::wstring name;
    bool directory = false;
};

// The folder's entries by folded long and short name; where two entries answer to one name, the first
// in listing order, as a search for that name finds it.
std::unordered_map<std::wstring, Entry> ListFolder(const std::wstring& folder) {
    std::unordered_map<std::wstring, Entry> entries;
    WIN32_FIND_DATAW found{};
    base::win::UniqueFind search(FindFirstFileW((folder + L"*").c_str(), &found));
    if (!search) return entries;
    do {
        const Entry entry{found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
        entries.emplace(Folded(found.cFileName), entry);
        if (found.cAlternateFileName[0]) entries.emplace(Folded(found.cAlternateFileName), entry);
    } while (FindNextFileW(search.Get(), &found));
    return entries;
}

} // namespace

std::wstring StoredFileName(const std::wstring& path) {
    if (!Correctable(path)) return path;
    // One directory search tells both whether the path names an existing file and how it is stored.
    WIN32_FIND_DATAW found{};
    if (!base::win::UniqueFind(FindFirstFileW(path.c_str(), &found)) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return path;
    size_t slash = path.find_last_of(L'\\');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    return folder + found.cFileName;
}

void CorrectFileNames(TDetections& detections) {
    std::map<std::wstring, std::vector<TPestObj*>> byFolder;
    for (auto& record : detections) {
        if (!record->PathToCorrect) continue;
        record->PathToCorrect = false;
        const size_t slash = record->Path.find_last_of(L'\\');
        if (!Correctable(record->Path) || slash == std::wstring::npos)
            record->Path = StoredFileName(record->Path);
        else
            byFolder[record->Path.substr(0, slash + 1)].push_back(record.get());
    }
    for (auto& [folder, records] : byFolder) {
        if (records.size() < kListFolderFrom) {
            for (TPestObj* record : records)
                record->Path = StoredFileName(record->Path);
            continue;
        }
        const auto entries = ListFolder(folder);
        for (TPestObj* record : records) {
            auto entry = entries.find(Folded(record->Path.substr(folder.size())));
            if (entry != entries.end() && !entry->second.directory)
                record->Path = folder + entry->second.name;
            else
                record->Path = StoredFileName(record->Path); // not listed as such: the search decides
        }
    }
}
