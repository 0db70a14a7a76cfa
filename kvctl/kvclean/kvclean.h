// What the units of KVClean.exe share: the exit codes, the texts in the installed language, the output and
// its JSON lines, the engine's objects and reasons, and the commands besides the scan.
#pragma once

#include "kvctl/shared/history_store.h"
#include "kvctl/shared/task_scheduler.h"
#include "kvctl/com/classes.h"

#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kvclean {

// Exit codes.
enum Exit : int {
    kClean = 0,           // everything examined, nothing found
    kFound = 1,           // everything examined, pests found (and with --remove, every one removed)
    kError = 2,           // the engine did not start, a path not scanned, an object not removed, ...
    kIncomplete = 3,      // nothing found, but not everything could be examined
    kFoundIncomplete = 4, // pests found, and not everything could be examined
};

// ---- Output (kvclean_io.cpp) ----

// The texts KVClean shows: English built in, res.ini of the program folder in the installed language.
class Texts {
public:
    // res.ini of the program folder; a file that is missing or cannot be read leaves the English texts.
    void Load(const std::wstring& iniPath);
    std::wstring operator()(const std::string& key) const;
    // The form of the text for the number n, with n as %1.
    std::wstring Count(const std::string& key, unsigned long long n,
                       std::initializer_list<std::wstring> more = {}) const;
    // %1 ... %9 replaced by the arguments, in one pass (an argument's own "%2" stays as it is).
    static std::wstring Fill(const std::wstring& text, const std::vector<std::wstring>& args);
    std::wstring operator()(const std::string& key, std::initializer_list<std::wstring> args) const {
        return Fill((*this)(key), args);
    }

    const std::wstring& UpdateIndex() const { return updateIndex_; }

private:
    std::map<std::string, std::string> texts_;
    std::wstring updateIndex_;
};

extern Texts T;
extern bool g_json;

// What the program prints, gathered and written in large blocks: one write of the system's for a block, not
// for a line (under Wine each write is a round trip to the server). One block holds the lines of one stream
// only, so that standard output and standard error keep their order where they are one console. Flushed
// when the stream changes, when a block is full, at the end, and before anything that may take long or fail.
class Output {
public:
    ~Output() { Flush(); }
    void Line(DWORD which, const std::wstring& line);
    // A JSON line: bytes as they are.
    void Bytes(DWORD which, const std::string& line);
    void Flush();

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    static int Index(DWORD which) { return which == STD_ERROR_HANDLE ? 1 : 0; }
    DWORD which_ = STD_OUTPUT_HANDLE;
    bool known_[2] = {}, console_[2] = {};
    std::wstring text_;
    std::string bytes_;
};
extern Output g_out;

void WriteLine(DWORD which, const std::wstring& line);
// What a person reads: on standard output unless the output is JSON lines.
void Out(const std::wstring& line);
void Err(const std::wstring& line);

// One JSON object a line: {"type":"...", then the fields}. Texts are escaped by kv::JsonString, numbers
// written as they are.
class Json {
public:
    explicit Json(const char* type) : line_(std::string("{\"type\":\"") + type + "\"") {}
    Json& Text(const char* name, const std::wstring& value);
    Json& Number(const char* name, long long value);
    Json& Raw(const char* name, const std::string& value);
    void Print();

private:
    std::string line_;
};

// What was done and what was left and why: "KVClean: 31 objects removed, 2 left: REASON (2)".
std::wstring OutcomeLine(const std::string& doneKey, std::size_t done,
                         const std::vector<std::wstring>& reasons);

template <class I> Microsoft::WRL::ComPtr<I> Create(REFCLSID clsid) {
    Microsoft::WRL::ComPtr<I> p;
    kvw::CreateEngineObject(clsid, __uuidof(I), reinterpret_cast<void**>(p.GetAddressOf()));
    return p;
}

// The reason the engine left with its last False answer on this thread.
std::wstring EngineReason();

// A time (UTC) as local "YYYY-MM-DD HH:MM:SS", and as ISO 8601 UTC for JSON.
void TimeTexts(const SYSTEMTIME& utc, std::wstring& local, std::wstring& iso);

// ---- The history and the scheduled scan (kvclean_history.cpp) ----

inline constexpr wchar_t kOrigin[] = L"KVClean";

// The record goes into the history; one that cannot is said, and changes nothing of what KVClean did.
void Record(const std::wstring& folder, const kv::HistoryRecord& record);
// --since: a date, or a date and time, of local time; UTC where it ends in Z.
bool ParseSince(const std::wstring& text, std::uint64_t& filetime);
int ShowHistory(const std::wstring& folder, std::uint64_t since);
// --schedule FREQUENCY [DAY] [HH:MM]: false when the words after --schedule are none of these.
bool ParseSchedule(int argc, wchar_t** argv, int& i, kv::ScanSchedule& schedule);
int Schedule(const std::wstring& folder, const kv::ScanSchedule& schedule);
// The scheduled scan's result, shown to the user it ran for by the program.
void Notify(const std::wstring& folder, std::uint64_t recordTime);
// The console of a scheduled scan's own, hidden.
void HideOwnConsole();

// ---- The quarantine's sessions (kvclean_sessions.cpp) ----

int ListSessions(const std::wstring& folder);
// Deletes the session of that number.
int DeleteSession(const std::wstring& folder, LONG number);
// Restores every session (number 0), newest first, or the one of that number.
int Restore(const std::wstring& folder, LONG number);

// ---- Definition updates (kvclean_update.cpp) ----

// The version of the definitions in the folder as they are now; 0 when they cannot be read.
unsigned long DefinitionsVersion(const std::wstring& folder);
// A definition update through the engine's updater, as the window makes it.
int Update(const std::wstring& folder, std::wstring index);

} // namespace kvclean
