/*
 * Gathers the helpers the Windows tests share: folders found from environment variables, programs
 * run with their output caught in a temporary file, files read and written whole, temporary
 * folders and registry keys removed by destructors, registry values put back by KeySnapshot, child
 * windows listed, and the host's I/O counters read through Z:\proc. UniqueSuffix's static counter
 * gives every temporary file, folder and registry key a name of its own. RunAndWait drives
 * StartProgram, then reads the output file with Tail, and Describe turns the ProgramRun into a
 * failure message. ReadHostIo finds the host process id once and keeps it for the rest of the
 * process.
 */
#include "tests/support/test_support.h"

#include "base/win/error.h"
#include "base/win/text.h"
#include "base/win/unique.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace testing_support {

namespace {
// Process id, tick count and a per-process atomic counter, so two calls in one process, even on
// different threads, never get the same name: for example process 4120 at tick 905000 on its third
// call gives "4120_905000_2".
std::wstring UniqueSuffix() {
    static std::atomic<int> counter{0};
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) + L"_" +
           std::to_wstring(counter++);
}
// "\\?\" form of a drive path, so that names past MAX_PATH are reached too.
std::wstring Long(const std::wstring& path) {
    // Only a path with a drive letter gets the prefix; a relative path or one without "X:" comes
    // back unchanged.
    return path.size() > 2 && path[1] == L':' ? L"\\\\?\\" + path : path;
}

// Removes a tree without following links: a linked folder is removed as the link, never entered, so a
// test that plants a link to something outside its folder never deletes what the link points to. Files
// a test left read-only go too.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW d;
    // If the folder cannot be listed, nothing inside it is touched and only the removal of the
    // folder itself below is tried.
    base::win::UniqueFind find(FindFirstFileW(Long(path + L"\\*").c_str(), &d));
    if (find) {
        do {
            std::wstring name = d.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            // Attributes are cleared before the delete so a read-only file or folder can go; the
            // branch below still tests the attributes the search saved in d.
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
    // The search handle is closed first, so no handle from this function stays open on the folder
    // when it is removed.
    find.Reset();
    RemoveDirectoryW(Long(path).c_str());
}
// A folder named by an environment variable holding a Unix path (or a Windows one), as a Windows path.
std::wstring FolderFrom(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset, and the fallback is used.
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

std::wstring StagedEngine() {
    return StageFolder() + L"kvctl.dll";
}

ProgramRun RegisterStagedEngine(bool unregister) {
    // The path is quoted so a stage folder with spaces in it stays one argument, as in:
    // regsvr32.exe /u /s "...\stage\kvctl.dll".
    return RunAndWait(std::wstring(L"regsvr32.exe ") + (unregister ? L"/u " : L"") + L"/s \"" +
                      StagedEngine() + L"\"");
}

namespace {
// The file a started program writes its output to: in %TEMP%, inheritable, deleted with the last handle.
base::win::UniqueFile OutputFile() {
    wchar_t temp[MAX_PATH + 1];
    // The temp path is used with the n characters GetTempPathW reports.
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CREATE_NEW with a unique name, and a handle the child can inherit; the file is deleted once
    // the last handle, ours or the child's, is closed. On failure the returned handle tests false
    // and the program is run without redirection.
    return base::win::UniqueFile(
        CreateFileW((std::wstring(temp, n) + L"kvtest_output_" + UniqueSuffix()).c_str(),
                    GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inherit, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// The last `limit` bytes of the file.
std::string Tail(HANDLE file, std::size_t limit) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return {};
    const std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
    // With total 100000 and limit 65536 the read starts at offset 34464 and reads 65536 bytes; a
    // file under the limit is read from offset 0.
    std::uint64_t offset = total > limit ? total - limit : 0;
    std::string bytes(static_cast<std::size_t>(total - offset), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The offset is given in OVERLAPPED because the handle's own file pointer, shared with the
        // child that inherited it, stands at the end of what was written.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, &at) ||
            got == 0)
            break;
        done += got;
    }
    // A failed or empty read stops the loop, and the result holds only the bytes actually read.
    bytes.resize(done);
    return bytes;
}

constexpr int kStartAttempts = 3;

std::string Hex(DWORD value) {
    char text[16];
    // For example 255 becomes "0x000000FF".
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}
} // namespace

bool StartProgram(const std::wstring& commandLine, bool inheritHandles, const std::wstring& currentFolder,
                  STARTUPINFOW& si, PROCESS_INFORMATION& pi, int& attempts, DWORD& error) {
    for (;;) {
        // A fresh copy on each try, since CreateProcessW may write into the command-line buffer.
        std::wstring command = commandLine;
        // attempts is only added to, never reset: RunAndWait passes a ProgramRun field that starts
        // at 0.
        ++attempts;
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, 0, nullptr,
                           currentFolder.empty() ? nullptr : currentFolder.c_str(), &si, &pi))
            return true;
        error = GetLastError();
        // A program that is not there, or is no program, stays so.
        const bool lasting =
            error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT;
        // For a lasting error the first try is the last; otherwise the third failure returns false
        // with error holding that try's code.
        if (lasting || attempts == kStartAttempts) return false;
        // Said where the test's output shows it, so that a start that needed a second try is not lost.
        std::fprintf(stderr, "%s could not be started (%s); trying again\n", Utf8(commandLine).c_str(),
                     Utf8(base::win::ErrorText(error)).c_str());
        Sleep(500);
    }
}

ProgramRun RunAndWait(const std::wstring& commandLine, DWORD timeoutMs, const std::wstring& currentFolder) {
    ProgramRun run;
    run.commandLine = commandLine;
    run.timeoutMs = timeoutMs;
    const base::win::UniqueFile output = OutputFile();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Input is null and output and error share the one file; without that file the child inherits
    // nothing and its output is not caught.
    if (output) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = si.hStdError = output.Get();
    }
    PROCESS_INFORMATION pi{};
    if (!StartProgram(commandLine, output.Get() != nullptr, currentFolder, si, pi, run.startAttempts, run.startError))
        return run;
    run.started = true;
    const base::win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // At the limit the program is stopped with code 99 and given up to 10 s to go; exitCode is
    // then not read and stays 0, so EndedWith and Ended report false.
    if (WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
        run.timedOut = true;
        TerminateProcess(process.Get(), 99);
        WaitForSingleObject(process.Get(), 10000);
    } else {
        GetExitCodeProcess(process.Get(), &run.exitCode);
    }
    // Read after the process is gone, so all it wrote is in the file; only the last 64 KiB are
    // kept.
    if (output) run.output = Tail(output.Get(), 64 * 1024);
    return run;
}

std::string ProgramRun::Describe() const {
    std::string text = Utf8(commandLine);
    if (!started)
        return text + " could not be started (" + std::to_string(startAttempts) +
               (startAttempts == 1 ? " attempt): " : " attempts): ") + Utf8(base::win::ErrorText(startError));
    // startError still holds the error of the failed try that came before the successful start.
    if (startAttempts > 1)
        text += " (started at attempt " + std::to_string(startAttempts) + ": " +
                Utf8(base::win::ErrorText(startError)) + " before)";
    if (timedOut)
        text += " did not end within " + std::to_string(timeoutMs / 1000) + " s and was stopped";
    else
        text += " ended with exit code " + Hex(exitCode) + " (" + std::to_string(exitCode) + ")";
    // The end of what it printed: a crash report or the reason it gave comes last.
    constexpr std::size_t kShown = 4000;
    if (output.empty()) return text + "; it printed nothing";
    // Output over 4000 bytes is cut to its last 4000, marked with "...".
    return text + "; " +
           (output.size() > kShown ? "its output ends:\n..." + output.substr(output.size() - kShown)
                                   : "its output:\n" + output);
}

std::ostream& operator<<(std::ostream& out, const ProgramRun& run) {
    return out << run.Describe();
}

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp, n) + L"kvtest_" + UniqueSuffix() + L"\\";
    // This create_directories overload throws if the folder cannot be made.
    std::filesystem::create_directories(std::filesystem::path(path_));
}

TempFolder::~TempFolder() {
    // The trailing backslash is dropped because RemoveTree adds its own separator before each
    // name.
    RemoveTree(path_.substr(0, path_.size() - 1));
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    const base::win::UniqueFile file(CreateFileW(Long(path).c_str(), GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed ASSERT here ends only this function; the calling test goes on unless it checks for
    // a fatal failure.
    ASSERT_TRUE(file) << "cannot write " << Utf8(path);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size()) << Utf8(path);
}

std::string ReadBytes(const std::wstring& path) {
    const base::win::UniqueFile file(CreateFileW(Long(path).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file) return bytes;
    char buffer[65536];
    DWORD n = 0;
    // Reads until a read returns 0 bytes (end of file) or fails; after a failure the bytes read so
    // far are returned.
    while (ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, n);
    return bytes;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(Long(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string Utf8(const std::wstring& text) {
    return base::win::ToUtf8(text);
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[64];
    // 64 characters hold the braced GUID form with its terminating null.
    StringFromGUID2(guid, text, 64);
    return text;
}

// Only the path is formed here; the key itself first appears when a test writes to it, for example
// through SetString.
TempRegistryKey::TempRegistryKey(HKEY root)
    : root_(root), path_(L"Software\\ScoutraTests\\" + UniqueSuffix()) {}

TempRegistryKey::~TempRegistryKey() {
    DeleteTree(root_, path_);
}

bool DeleteTree(HKEY root, const std::wstring& path) {
    // A key that is not there makes RegDeleteTreeW fail, so false means it did not exist.
    bool existed = RegDeleteTreeW(root, path.c_str()) == ERROR_SUCCESS;
    RegDeleteKeyW(root, path.c_str()); // where the tree call left the key itself
    return existed;
}

void SetString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value,
               DWORD type) {
    base::win::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS)
        << Utf8(path);
    RegSetValueExW(key.Get(), name.empty() ? nullptr : name.c_str(), 0, type,
                   reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

KeySnapshot::KeySnapshot(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) {
    base::win::UniqueKey owner;
    // When the key is missing, nothing is saved and the destructor deletes whatever the test
    // created there.
    existed_ = RegOpenKeyExW(root_, path_.c_str(), 0, KEY_READ, owner.Put()) == ERROR_SUCCESS;
    if (!existed_) return;
    const HKEY key = owner.Get();
    for (DWORD index = 0;; ++index) {
        // Room for the longest value name the registry allows plus its null.
        std::wstring name(16384, L'\0');
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0, bytes = 0;
        // This call asks only for the name, type and data size; the data is read by name just
        // below into a buffer of that size.
        if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS)
            break;
        name.resize(nameLength);
        std::vector<BYTE> data(bytes);
        DWORD size = bytes;
        RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
        // Raw bytes and type are kept, so binary and multi-string values come back byte for byte.
        values_.push_back({name, type, data});
    }
}

KeySnapshot::~KeySnapshot() {
    if (!existed_) {
        DeleteTree(root_, path_);
        return;
    }
    base::win::UniqueKey owner;
    // RegCreateKeyExW also brings the key back if the test deleted it.
    if (RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, owner.Put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    const HKEY key = owner.Get();
    // Values the test added go; the saved ones come back with their types.
    for (;;) {
        std::wstring name(16384, L'\0');
        DWORD nameLength = static_cast<DWORD>(name.size());
        // Always index 0, since each deletion moves the next value down; a failure ends the loop
        // so it cannot spin.
        if (RegEnumValueW(key, 0, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        name.resize(nameLength);
        if (RegDeleteValueW(key, name.c_str()) != ERROR_SUCCESS) break;
    }
    // Only values are restored; subkeys the test added or removed stay as they are.
    for (const Value& value : values_)
        RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
}

std::vector<HWND> ChildWindows(HWND parent) {
    std::vector<HWND> found;
    // The captureless lambda converts to the callback type, and LPARAM carries the vector;
    // EnumChildWindows also visits children of children.
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

std::wstring WindowClass(HWND window) {
    wchar_t name[256] = {};
    // Longer class names are cut to 255 characters.
    GetClassNameW(window, name, 256);
    return name;
}

namespace {

// The host id of this process: Wine names a thread's host thread as the thread's description, so a name no
// other thread has is set on this one for a moment and looked for among the host's threads.
std::string FindHostProcessId() {
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up at run time; where kernel32 lacks SetThreadDescription the id is "" and ReadHostIo
    // reports false.
    const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!describe) return {};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    char mark[16];
    // "kv" and 13 hex digits (the 52-bit mask) make 15 characters, which is as long as a Linux
    // thread name can be, so the name read back from comm is not shortened.
    std::snprintf(
        mark, sizeof mark, "kv%013llx",
        static_cast<unsigned long long>(now.QuadPart ^ (std::uint64_t(GetCurrentProcessId()) << 32)) &
            0xFFFFFFFFFFFFFull);
    if (FAILED(describe(GetCurrentThread(), base::win::FromUtf8(mark).c_str()))) return {};
    std::string found;
    WIN32_FIND_DATAW process;
    const base::win::UniqueFind processes(FindFirstFileW(L"Z:\\proc\\*", &process));
    while (processes && found.empty()) {
        // Only numeric entries are processes; each one's task folder lists its threads, and each
        // thread's comm holds its name.
        if (process.cFileName[0] >= L'0' && process.cFileName[0] <= L'9') {
            const std::wstring tasks = std::wstring(L"Z:\\proc\\") + process.cFileName + L"\\task\\";
            WIN32_FIND_DATAW task;
            const base::win::UniqueFind threads(FindFirstFileW((tasks + L"*").c_str(), &task));
            while (threads && found.empty()) {
                if (task.cFileName[0] != L'.') {
                    std::ifstream comm(std::filesystem::path(tasks + task.cFileName + L"\\comm"));
                    std::string name;
                    // getline drops the trailing newline, so comm's line compares equal to the
                    // mark itself.
                    if (std::getline(comm, name) && name == mark) found = Utf8(process.cFileName);
                }
                if (!FindNextFileW(threads.Get(), &task)) break;
            }
        }
        if (!FindNextFileW(processes.Get(), &process)) break;
    }
    // The description is cleared again, found or not.
    describe(GetCurrentThread(), L"");
    return found;
}

} // namespace

bool ReadHostIo(HostIo& io) {
    // Searched once per process; an empty result is kept too, so a failed search is not repeated.
    static const std::string pid = FindHostProcessId();
    if (pid.empty()) return false;
    std::ifstream counters(std::filesystem::path("Z:\\proc\\" + pid + "\\io"));
    bool read = false, written = false;
    for (std::string line; std::getline(counters, line);) {
        // A line "rchar: 12345" gives 12345 from the text after its 7-character prefix; both
        // counters must appear for true.
        if (line.rfind("rchar: ", 0) == 0) read = (io.read = std::stoull(line.substr(7)), true);
        if (line.rfind("wchar: ", 0) == 0) written = (io.written = std::stoull(line.substr(7)), true);
    }
    return read && written;
}

} // namespace testing_support
