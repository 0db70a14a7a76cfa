// Listing one folder through a handle of its own, with the short-name fallback for names a Windows path
// cannot hold.
#include "kvctl/scan/scanner.h"
#include "kvctl/platform/words.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/locations.h"

#include <winternl.h>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apcContext, PIO_STATUS_BLOCK io, PVOID info,
                                               ULONG length, FILE_INFORMATION_CLASS infoClass, BOOLEAN single,
                                               PUNICODE_STRING mask, BOOLEAN restart);

namespace kvw::scan {

bool NameUsable(const std::wstring& name) {
    for (wchar_t c : name)
        if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c)) return false;
    return true;
}

// Lists a folder through a handle of its own, which its files of a listed size are then opened
// relative to: one open per folder, as a search handle costs, and no second one. Those files are
// handed to the pool at once.
std::unique_ptr<Listing> Scanner::List(const std::wstring& dir, ContentPool* pool) {
    auto out = std::make_unique<Listing>();
    out->dir = dir;
    auto folder = std::make_shared<FolderRef>();
    folder->path = dir;
    // "C:" alone is the current folder of that drive; its root is "C:\".
    const bool drive = dir.size() == 2 && dir[1] == L':';
    folder->handle.Reset(CreateFileW(LongPath(drive ? dir + L"\\" : dir).c_str(),
                                     FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A folder that cannot be listed is passed over; one refused (rather than gone meanwhile) is
    // counted as not examined.
    if (!folder->handle) {
        DWORD error = GetLastError();
        if (!IsGone(error)) out->notExamined.push_back({MakeLocation(L"Folder", dir), ErrorText(error)});
        return out;
    }
    out->listed = true;
    bool unusable = false;
    if (listing_.empty()) listing_.resize(64 * 1024);
    for (bool first = true;; first = false) {
        IO_STATUS_BLOCK io{};
        NTSTATUS st = NtQueryDirectoryFile(folder->handle.Get(), nullptr, nullptr, nullptr, &io,
                                           listing_.data(), static_cast<ULONG>(listing_.size()),
                                           FileFullDirectoryInformation, FALSE, nullptr, first);
        if (st < 0) {
            // The end of the listing, or a folder whose listing is refused after it opened.
            if (first && st != static_cast<NTSTATUS>(0x80000006L) /* no more files */)
                out->notExamined.push_back(
                    {MakeLocation(L"Folder", dir), ErrorText(RtlNtStatusToDosError(st))});
            break;
        }
        for (std::size_t at = 0;;) {
            auto* info = reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(listing_.data() + at);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                if (!NameUsable(name)) unusable = true;
                WalkEntry e;
                e.name = std::move(name);
                e.attributes = info->FileAttributes;
                e.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                out->entries.push_back(std::move(e));
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
    if (unusable) UseShortNames(dir, out->entries, out->notExamined);
    if (pool) {
        for (auto& e : out->entries) {
            if (e.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
            if (e.name.empty() || !defs_->SizeListed(e.size) || IsCookieDatabase(e.name, dir)) continue;
            e.job = std::make_unique<ContentJob>();
            e.job->folder = folder;
            e.job->name = e.name;
            e.job->listed = e.size;
            pool->Submit(e.job.get());
        }
        if (folder.use_count() > 1) pool->Start();
    }
    return out;
}

// A name with characters that Windows paths cannot hold may still open (the platform passes some
// through); where it does not, the object is addressed by its short name, read by a second listing of
// the folder (the fast one does not fetch short names). What opens neither way cannot be examined.
void Scanner::UseShortNames(const std::wstring& dir, std::vector<WalkEntry>& entries,
                            std::vector<std::pair<std::wstring, std::wstring>>& notExamined) {
    std::vector<std::pair<std::wstring, std::wstring>> shortNames;
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(dir + L"\\*").c_str(), FindExInfoStandard, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (find) {
        do {
            if (!NameUsable(d.cFileName)) shortNames.push_back({d.cFileName, d.cAlternateFileName});
        } while (FindNextFileW(find.Get(), &d));
    }
    auto opens = [&](const std::wstring& name) {
        UniqueFile f(CreateFileW(LongPath(dir + L"\\" + name).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
        return static_cast<bool>(f);
    };
    for (auto& e : entries) {
        if (NameUsable(e.name) || opens(e.name)) continue;
        std::wstring alt;
        for (auto& [longName, shortName] : shortNames)
            if (longName == e.name) alt = shortName;
        if (alt.empty() || !opens(alt)) {
            bool folder = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            notExamined.push_back(
                {MakeLocation(folder ? L"Folder" : L"File", dir + L"\\" + e.name), Say("NameUnusable")});
            alt.clear();
        }
        e.name = alt;
    }
}

} // namespace kvw::scan
