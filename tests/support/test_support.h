#pragma once
// The helpers shared by the Windows tests: where the sources, the build and the staged program are,
// temporary folders and registry keys, files read and written whole, programs run to their end, the staged
// engine's registration, COM on the test thread, registry keys put back as they were, and the windows
// below a window.
#include <windows.h>

#include <objbase.h>

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The source tree and the build folder as Windows paths (Wine shows the Unix root as drive Z:), ending in a
// backslash: from KV_SOURCE_DIR and KV_BINARY_DIR, which CTest sets, else the folders this build was made
// from and into. Everything a test reads from the sources or the build is found through these.
std::wstring SourceFolder();
std::wstring BuildFolder();
// The staged program folder (build/stage), ending in a backslash, and the engine staged there.
std::wstring StageFolder();
std::wstring StagedEngine();

// How a program run to its end went: whether it started (and why not), whether it was stopped at the
// time limit, its exit code, and what it wrote to its standard output and error (together, through a
// file: a Wine service the program starts inherits its handles and would hold a pipe open).
struct ProgramRun {
    std::wstring commandLine;
    bool started = false;
    int startAttempts = 0;            // a failed start is tried again (nothing of the program ran)
    DWORD startError = ERROR_SUCCESS; // GetLastError of the last CreateProcess that failed
    bool timedOut = false;            // still running at the limit, and stopped
    DWORD timeoutMs = 0;
    DWORD exitCode = 0; // when it ended by itself
    std::string output;

    // Started and ended by itself with that exit code.
    bool EndedWith(DWORD code) const { return started && !timedOut && exitCode == code; }
    // Started and ended by itself, with any exit code.
    bool Ended() const { return started && !timedOut; }
    // For a failure message: the command, how it ended (exit code in hex and decimal; the system's error
    // when it could not be started; the limit when it was stopped) and the end of its output.
    std::string Describe() const;
};
std::ostream& operator<<(std::ostream& out, const ProgramRun& run);

// CreateProcessW of a command line (in currentFolder, or this process's current folder), tried again half a
// second later when the system could not make the process (under Wine a start fails now and then), up to
// three times; a program that is not there, or is no program, is tried once. attempts counts the tries,
// error keeps the system's error of the last failed one; each try again is said on stderr.
bool StartProgram(const std::wstring& commandLine, bool inheritHandles, const std::wstring& currentFolder,
                  STARTUPINFOW& si, PROCESS_INFORMATION& pi, int& attempts, DWORD& error);

// Runs a command line (in currentFolder, or this process's current folder) and waits up to timeoutMs for
// it to end (stopping it after that). A start the system refuses is tried up to three times, half a
// second apart (a program that is not there, once).
ProgramRun RunAndWait(const std::wstring& commandLine, DWORD timeoutMs = 120000,
                      const std::wstring& currentFolder = {});

// Registers the staged engine (regsvr32 /s, or /u /s to unregister); how regsvr32 ran.
ProgramRun RegisterStagedEngine(bool unregister = false);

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

// Whole files, also past MAX_PATH. WriteBytes replaces the file; a file it cannot write fails the test.
// ReadBytes answers "" for a file it cannot read.
void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
// Whether a file or folder is there (FileExists: a file).
bool Exists(const std::wstring& path);
bool FileExists(const std::wstring& path);

std::string Utf8(const std::wstring& text);
std::wstring GuidText(const GUID& guid);

// The bytes this process has read and written through the host's system calls so far (Linux's rchar and
// wchar of /proc/PID/io). Under Wine the system's own counters stay at zero, and "/proc/self" names the
// Wine server, which opens files for its clients: this process's host id is found by a thread name of its
// own. False where there are no such counters.
struct HostIo {
    unsigned long long read = 0, written = 0;
};
bool ReadHostIo(HostIo& io);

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

// Writes a string value (the default one for an empty name), creating the key; a key it cannot create
// fails the test.
void SetString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value,
               DWORD type = REG_SZ);

// The values of one registry key (not its subkeys), put back as they were when the snapshot ends: a key
// that did not exist is deleted again.
class KeySnapshot {
public:
    KeySnapshot(HKEY root, std::wstring path);
    ~KeySnapshot();
    KeySnapshot(const KeySnapshot&) = delete;
    KeySnapshot& operator=(const KeySnapshot&) = delete;

private:
    struct Value {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    HKEY root_;
    std::wstring path_;
    bool existed_ = false;
    std::vector<Value> values_;
};

// Every window below parent, children and theirs, in the order the system lists them; and a window's class.
std::vector<HWND> ChildWindows(HWND parent);
std::wstring WindowClass(HWND window);

} // namespace testing_support
