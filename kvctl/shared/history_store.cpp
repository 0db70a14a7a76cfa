// The history of a program folder: its files, the one writer's lock, appends and the trimming of old files.
#include "kvctl/shared/history_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/shared/update_commit.h"

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include <algorithm>

namespace kvw {
namespace {

constexpr const wchar_t* kLockFile = L"~history.lock";
// A file read whole, at most: a file longer than a writer ever makes is read up to here.
constexpr std::size_t kReadLimit = 4 * kHistoryFileBytes;

// The history's files by number, ascending.
std::vector<std::uint32_t> HistoryFiles(const std::wstring& folder) {
    std::vector<std::uint32_t> numbers;
    WIN32_FIND_DATAW found{};
    UniqueFind search(FindFirstFileExW(LongPath(folder + L"history-*.kvh").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0));
    if (!search) return numbers;
    do {
        std::uint32_t n = 0;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && kv::ParseHistoryFileName(found.cFileName, n))
            numbers.push_back(n);
    } while (FindNextFileW(search.Get(), &found));
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

bool ReadFrom(HANDLE file, std::uint64_t size, std::string& bytes) {
    bytes.assign(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!ReadFile(file, bytes.data() + done, want, &got, nullptr)) return false;
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return true;
}

bool SeekTo(HANDLE file, std::uint64_t at) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != FALSE;
}

HistoryFailure Failed(HistoryFailure::Step step, const std::wstring& path, DWORD code) {
    return {step, path, code};
}

// The newest file, ready for the frame at its end: opened where it lies, its torn tail cut off. Empty
// when a new file must begin (none yet, full, damaged at its end, or not a plain file of its own).
UniqueFile OpenForAppend(const std::wstring& path, std::size_t frame, const HistoryLimits& limits,
                         std::uint64_t& end, HistoryFailure& failure) {
    UniqueFile file;
    std::wstring why;
    if (!OpenExact(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, file, why))
        return {};
    HandleFacts facts;
    if (!ReadHandleFacts(file.Get(), facts) || facts.IsFolder() || facts.links != 1 || facts.size > kReadLimit)
        return {};
    std::string bytes;
    if (!ReadFrom(file.Get(), facts.size, bytes)) return {};
    const kv::HistoryFile parsed = kv::ParseHistoryFile(bytes);
    end = parsed.goodEnd;
    // Full, or damaged at its end otherwise than by a record cut off: left as it is for its readers.
    if ((end > 0 && end + frame > limits.fileBytes) || (end < bytes.size() && !parsed.tornTail)) return {};
    if (end < bytes.size() && (!SeekTo(file.Get(), end) || !SetEndOfFile(file.Get()))) {
        failure = Failed(HistoryFailure::Step::CutRecord, path, GetLastError());
        return {};
    }
    return file;
}

// Deletes the file through its own handle, never what a link there points to.
bool DeleteExact(const std::wstring& path) {
    UniqueFile file;
    std::wstring why;
    if (!OpenExact(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, file, why)) return false;
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof dispose) != FALSE;
}

} // namespace

std::wstring HistoryFolderOf(const std::wstring& programFolder) {
    return WithBackslash(programFolder) + L"History\\";
}

kv::HistoryRecord NewHistoryRecord(kv::HistoryKind kind, const std::wstring& origin) {
    kv::HistoryRecord record;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    record.time = (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    record.kind = kind;
    record.origin = origin;
    std::wstring name(256, L'\0');
    ULONG size = static_cast<ULONG>(name.size());
    if (GetUserNameExW(NameSamCompatible, name.data(), &size)) {
        name.resize(size);
    } else {
        DWORD plain = static_cast<DWORD>(name.size());
        name.resize(GetUserNameW(name.data(), &plain) && plain > 0 ? plain - 1 : 0);
    }
    record.account = name;
    return record;
}

bool AppendHistory(const std::wstring& programFolder, const kv::HistoryRecord& record, HistoryFailure& failure,
                   const HistoryLimits& limits, unsigned waitMs) {
    failure = {};
    const std::wstring folder = HistoryFolderOf(programFolder);
    if (!CreateDirectoryW(LongPath(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        failure = Failed(HistoryFailure::Step::MakeFolder, folder, GetLastError());
        return false;
    }
    DWORD lockError = ERROR_SUCCESS;
    const UniqueFile lock = TakeLockFile(folder + kLockFile, waitMs, lockError);
    if (!lock) {
        failure = Failed(HistoryFailure::Step::TakeLock, folder + kLockFile, lockError);
        return false;
    }
    // Where the lock lies is the folder itself, not a place a link there leads to.
    UniqueFile self;
    std::wstring why;
    if (!OpenExact(folder.substr(0, folder.size() - 1), FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, self, why)) {
        failure = Failed(HistoryFailure::Step::FolderUnusable, folder, GetLastError());
        return false;
    }
    self.Reset();

    const std::string frame = kv::EncodeHistoryRecord(record);
    std::vector<std::uint32_t> numbers = HistoryFiles(folder);
    std::uint64_t end = 0;
    UniqueFile file;
    if (!numbers.empty()) {
        file = OpenForAppend(folder + kv::HistoryFileName(numbers.back()), frame.size(), limits, end, failure);
        if (!file && failure.step != HistoryFailure::Step::None) return false;
    }
    if (!file) {
        const std::uint32_t next = numbers.empty() ? 1 : numbers.back() + 1;
        const std::wstring path = folder + kv::HistoryFileName(next);
        // Made new, so never opened through something already lying there.
        file.Reset(CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            failure = Failed(HistoryFailure::Step::BeginFile, path, GetLastError());
            return false;
        }
        numbers.push_back(next);
        end = 0;
    }
    DWORD written = 0;
    if (!SeekTo(file.Get(), end) ||
        !WriteFile(file.Get(), frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) ||
        written != frame.size() || !FlushFileBuffers(file.Get())) {
        const DWORD code = GetLastError();
        failure = Failed(HistoryFailure::Step::WriteFile, folder + kv::HistoryFileName(numbers.back()),
                         code == ERROR_SUCCESS ? ERROR_DISK_FULL : code);
        return false;
    }
    file.Reset();
    // The record is in: the oldest files go past the bound. One that cannot go now goes with a later record.
    for (std::size_t i = 0; numbers.size() - i > limits.files; ++i)
        DeleteExact(folder + kv::HistoryFileName(numbers[i]));
    return true;
}

HistoryContents ReadHistory(const std::wstring& programFolder) {
    HistoryContents contents;
    const std::wstring folder = HistoryFolderOf(programFolder);
    for (std::uint32_t number : HistoryFiles(folder)) {
        const std::wstring path = folder + kv::HistoryFileName(number);
        UniqueFile file;
        std::wstring why;
        HandleFacts facts;
        std::string bytes;
        // A writer may delete the oldest file meanwhile: one gone since the listing had nothing more to say.
        if (!OpenExact(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, file, why)) {
            const DWORD code = GetLastError();
            if (GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES)
                contents.problems.push_back(Failed(HistoryFailure::Step::ReadFile, path, code));
            continue;
        }
        if (!ReadHandleFacts(file.Get(), facts) || facts.IsFolder() ||
            !ReadFrom(file.Get(), std::min<std::uint64_t>(facts.size, kReadLimit), bytes)) {
            contents.problems.push_back(Failed(HistoryFailure::Step::ReadFile, path, GetLastError()));
            continue;
        }
        kv::HistoryFile parsed = kv::ParseHistoryFile(bytes);
        contents.damagedBytes += parsed.damagedBytes - (parsed.tornTail ? bytes.size() - parsed.goodEnd : 0);
        contents.newerFormat += parsed.newerFormat;
        for (auto& r : parsed.records)
            contents.records.push_back(std::move(r));
    }
    return contents;
}

} // namespace kvw
