// KVClean.exe: the engine's command-line scanner and cleaner.
#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/shared/browser_files.h"
#include "kvctl/shared/history_store.h"
#include "kvctl/shared/history_words.h"
#include "kvctl/shared/task_scheduler.h"
#include "kvctl/com/classes.h"
#include "kvctl/com/version.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/words.h"

#include "kvctl/core/text.h"

#include "base/win/com.h"

#include <oleauto.h>
#include <psapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Exit codes.
enum Exit : int {
    kClean = 0,           // everything examined, nothing found
    kFound = 1,           // everything examined, pests found (and with --remove, every one removed)
    kError = 2,           // the engine did not start, a path not scanned, an object not removed, ...
    kIncomplete = 3,      // nothing found, but not everything could be examined
    kFoundIncomplete = 4, // pests found, and not everything could be examined
};

// The texts KVClean shows, in English; res.ini of the program folder (section "KVClean", UTF-8, "<#13>"
// for a line break) gives them in the installed language, as it does for the application. A text with a
// number has a form for each plural category of the language: KEY_one and KEY_other for English and
// German (one for exactly 1, other for the rest).
const std::map<std::string, std::string> kEnglish = {
    {"Usage",
     "Usage: KVClean.exe [options] [PATH...]<#13>"
     "       KVClean.exe --list | --restore [N] | --delete N [--folder DIR] [--json]<#13>"
     "       KVClean.exe --update [--index ADDRESS] [--folder DIR] [--json]<#13><#13>"
     "Scans for pests with the engine and the definitions of the program folder.<#13>"
     "Without PATH a quick scan is made (running programs, cookies, registry, quick locations);<#13>"
     "with PATH every file and folder below each PATH is scanned, with the browser profiles and cookie<#13>"
     "stores they hold, all in one scan: an object two of them hold is reported once."},
    {"UsageOptions",
     "Options:<#13>"
     "  --remove         move every detected object into the quarantine<#13>"
     "  --list           list the quarantine's sessions: number, time of the removal, what each holds,<#13>"
     "                   and whether it can be restored (and if not, why)<#13>"
     "  --restore        put back the objects of every quarantine session, newest first<#13>"
     "  --restore N      put back the objects of session N (its number in --list)<#13>"
     "  --delete N       delete session N for good: its objects can no longer be restored<#13>"
     "  --update         check for a definition update and apply it, as the program's window does<#13>"
     "  --index ADDRESS  the update index to ask (http:// or file://; default: [Urls] UpdateIndex of "
     "res.ini)<#13>"
     "  --json           one JSON object a line, for tools that collect the results of many computers<#13>"
     "  --no-cookies     leave out the cookie step of the quick scan<#13>"
     "  --folder DIR     program folder with the definition files (default: the folder of KVClean.exe)<#13>"
     "  --help           show this text"},
    {"UsageOutput",
     "Each detection is printed on a line of its own: location, pest id and pest name, separated by<#13>"
     "tabs; objects not examined, objects not removed and sessions not restored with the reason.<#13>"
     "--list prints number, time, contents and state of each session, and the reason it cannot be "
     "restored.<#13>"
     "A path that cannot be scanned is reported and the others are still scanned and acted on.<#13>"
     "A tracker's cookies in a browser profile whose user visits the tracker's site (in the last 45 "
     "days,<#13>"
     "or, where the profile keeps no history, a site people log into) are left where they are: a line<#13>"
     "\"Left\" names them with the reason, and --remove leaves them.<#13>"
     "With --json each line is an object whose \"type\" is detection, not_examined, spared, removed,<#13>"
     "refused, error or summary (a scan), session (--list), restored or not_restored (--restore),<#13>"
     "deleted or not_deleted (--delete), update (--update)."},
    {"UsageExit",
     "Exit code:<#13>"
     "  0  nothing found, and everything was examined<#13>"
     "  1  pests found, and everything was examined (with --remove: every one removed)<#13>"
     "  2  error: the engine could not start, a path was not scanned, an object was not removed,<#13>"
     "     a session was not restored, or the command line was wrong<#13>"
     "  3  nothing found, but some objects could not be examined (a cookie store in use, ...)<#13>"
     "  4  pests found, and some objects could not be examined (with --remove: every one removed)<#13>"
     "--list, --restore and --delete end with 0, or with 2 when something failed (a session not restored<#13>"
     "or not deleted, no session of that number); --list ends with 0 also when a session cannot be "
     "restored.<#13>"
     "--update ends with 0 when the definitions are up to date, 1 when an update was applied, and 2 when<#13>"
     "the check or the update failed (the definitions in use stay as they were)."},
    {"UsageProtection",
     "While you are away:<#13>"
     "  --full           after the quick scan, scan every file and folder of the Windows drive<#13>"
     "  --history        show the history: every scan, removal, restore, update and allow, one a line<#13>"
     "  --since DATE     with --history: only from DATE on (YYYY-MM-DD[THH:MM], local time; Z: UTC)<#13>"
     "  --schedule daily [HH:MM] | weekly DAY [HH:MM] | off   [--full] [--remove]<#13>"
     "                   let Windows' Task Scheduler scan at HH:MM (12:00 unless given) every day, or<#13>"
     "                   every DAY (mon ... sun); a full or quick scan; removing what is found or<#13>"
     "                   only reporting it; off: no scheduled scan<#13>"
     "  --scheduled      the scan is the scheduled one: recorded so, and shown when something is found"},
    {"HistoryNotWritten", "KVClean: the history could not be written: %1"},
    {"HistoryRecords_one", "KVClean: 1 record"},
    {"HistoryRecords_other", "KVClean: %1 records"},
    {"HistoryDamaged", "KVClean: %1 bytes of the history are damaged; what they held is not shown"},
    {"HistoryUnreadable", "KVClean: cannot read %1"},
    {"BadSince",
     "KVClean: --since takes a date, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (local time; Z: UTC), not %1"},
    {"BadSchedule",
     "KVClean: --schedule takes daily [HH:MM], weekly DAY [HH:MM] or off (DAY: mon ... sun), not %1"},
    {"NoCommandOptions", "KVClean: --history and --schedule take no paths and no other command"},
    {"FullNoPaths", "KVClean: --full scans the Windows drive after the quick scan, and takes no paths"},
    {"ScheduleSet", "KVClean: scheduled scan: %1"},
    {"ScheduleNotSet", "KVClean: the scheduled scan was not set: %1"},
    {"ScheduleNotKept",
     "KVClean: Windows' Task Scheduler keeps the task %1 otherwise than it was given (%2): the scan will not "
     "start as set"},
    {"LineRemoved", "Removed"},
    {"LineNotRemoved", "Not removed"},
    {"LineNotExamined", "Not examined"},
    {"LineLeft", "Left"},
    {"LeftVisited",
     "%1 was visited as a site in this profile on %2: its cookies are the user's log-in there"},
    {"LeftNoHistory", "the profile keeps no history, and %1 is a site people log into"},
    {"LeftHistoryUnread", "the profile's history cannot be read, and %1 is a site people log into"},
    {"Left_one", "KVClean: 1 object left on purpose (a tracker's cookies where the user visits its site)"},
    {"Left_other",
     "KVClean: %1 objects left on purpose (trackers' cookies where the user visits their sites)"},
    {"LineRestored", "Restored"},
    {"LineUpdated", "Updated"},
    {"LineUpToDate", "Up to date"},
    {"UpdateCurrent", "KVClean: the definitions are up to date (version %1)"},
    {"UpdateApplied", "KVClean: the definitions were updated from version %1 to version %2"},
    {"UpdateFailed", "KVClean: the update failed; the definitions in use stay (version %1): %2"},
    {"NoUpdateIndex", "KVClean: no update address: --index gives none, and res.ini in %1 names none"},
    {"LineNotRestored", "Not restored"},
    {"LineDeleted", "Deleted"},
    {"LineNotDeleted", "Not deleted"},
    {"SessionObjects_one", "1 object: %2"},
    {"SessionObjects_other", "%1 objects: %2"},
    {"StateRestorable", "can be restored"},
    {"StateKeyMissing", "cannot be restored: the quarantine's seal key is missing"},
    {"StateKeyLocked", "cannot be restored: the quarantine's seal key cannot be unlocked"},
    {"StateOtherKey", "cannot be restored: it was sealed with another seal key"},
    {"StateChanged", "cannot be restored: it was changed after it was written"},
    {"StateNotSealed", "cannot be restored: it carries no seal"},
    {"StateDamaged", "cannot be restored: it is damaged"},
    {"StateUnreadable", "cannot be read now"},
    {"NotRestorable_one", "KVClean: 1 session cannot be restored"},
    {"NotRestorable_other", "KVClean: %1 sessions cannot be restored"},
    {"SessionDeleted", "KVClean: session %1 deleted"},
    {"SessionNotDeleted", "KVClean: session %1 was not deleted"},
    {"DeleteNeedsNumber", "KVClean: --delete takes the number of a session (--list shows them)"},
    {"ObjectsExamined_one", "1 object examined"},
    {"ObjectsExamined_other", "%1 objects examined"},
    {"Detections_one", "1 detection"},
    {"Detections_other", "%1 detections"},
    {"Summary", "KVClean: %1, %2, %3 s, peak memory %4 MB"},
    {"DecimalPoint", "."},
    {"NotExamined_one", "KVClean: 1 object could not be examined; the scan is not complete"},
    {"NotExamined_other", "KVClean: %1 objects could not be examined; the scan is not complete"},
    {"Removed_one", "KVClean: 1 object removed"},
    {"Removed_other", "KVClean: %1 objects removed"},
    {"Restored_one", "KVClean: 1 session restored"},
    {"Restored_other", "KVClean: %1 sessions restored"},
    {"NotDone_one", ", 1 left: %2"},
    {"NotDone_other", ", %1 left: %2"},
    {"Sessions_one", "KVClean: 1 session in the quarantine"},
    {"Sessions_other", "KVClean: %1 sessions in the quarantine"},
    {"CannotFind", "KVClean: cannot find %1 (%2); not scanned"},
    {"ScanFailed", "KVClean: the scan of %1 failed: %2"},
    {"StepFailed", "KVClean: the scan step \"%1\" failed: %2"},
    {"CannotInitEngine", "KVClean: cannot initialise the engine with the definitions of %1: %2"},
    {"CannotInitQuarantine", "KVClean: cannot initialise the quarantine in %1"},
    {"UnknownOption", "KVClean: unknown option %1"},
    {"NoScanOptions",
     "KVClean: --list, --restore, --delete and --update take no paths, no --remove and not each other"},
    {"NoSuchSession", "KVClean: the quarantine holds no session %1 (--list shows them)"},
    {"NoReason", "the engine gave no reason"},
    {"Unexpected", "KVClean: unexpected failure"},
};

class Texts {
public:
    // res.ini of the program folder; a file that is missing or cannot be read leaves the English texts.
    void Load(const std::wstring& iniPath) {
        std::string bytes;
        if (!kvw::ReadWholeFile(iniPath, bytes, 1 << 20)) return;
        for (auto& [key, value] : kv::IniSection(bytes, L"KVClean"))
            if (!value.empty() && kEnglish.count(key)) texts_[key] = value;
        // The program's own update address, so that KVClean updates from where the window does.
        for (auto& [key, value] : kv::IniSection(bytes, L"Urls"))
            if (kv::EqualNoCase(kv::Utf8ToWide(key), L"UpdateIndex")) updateIndex_ = kv::Utf8ToWide(value);
    }
    std::wstring operator()(const std::string& key) const {
        auto found = texts_.find(key);
        const std::string& raw = found != texts_.end() ? found->second : kEnglish.at(key);
        std::wstring text = kv::Utf8ToWide(raw);
        for (std::size_t at; (at = text.find(L"<#13>")) != std::wstring::npos;)
            text.replace(at, 5, L"\n");
        return text;
    }
    // The form of the text for the number n, with n as %1.
    std::wstring Count(const std::string& key, unsigned long long n,
                       std::initializer_list<std::wstring> more = {}) const {
        std::vector<std::wstring> args{std::to_wstring(n)};
        args.insert(args.end(), more.begin(), more.end());
        return Fill((*this)(key + (n == 1 ? "_one" : "_other")), args);
    }
    // %1 ... %9 replaced by the arguments, in one pass (an argument's own "%2" stays as it is).
    static std::wstring Fill(const std::wstring& text, const std::vector<std::wstring>& args) {
        return kv::FillNumbered(text, args);
    }
    std::wstring operator()(const std::string& key, std::initializer_list<std::wstring> args) const {
        return Fill((*this)(key), args);
    }

    const std::wstring& UpdateIndex() const { return updateIndex_; }

private:
    std::map<std::string, std::string> texts_;
    std::wstring updateIndex_;
};

Texts T;
bool g_json = false;

// What the program prints, gathered and written in large blocks: one write of the system's for a block, not
// for a line (under Wine each write is a round trip to the server). One block holds the lines of one stream
// only, so that standard output and standard error keep their order where they are one console. Flushed
// when the stream changes, when a block is full, at the end, and before anything that may take long or fail.
class Output {
public:
    ~Output() { Flush(); }
    void Line(DWORD which, const std::wstring& line) {
        if (which != which_) Flush();
        which_ = which;
        if (!known_[Index(which)]) {
            DWORD mode = 0;
            HANDLE h = GetStdHandle(which);
            console_[Index(which)] = h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
            known_[Index(which)] = true;
        }
        // A console is written in its own characters, whatever its code page (a German text reads as such in
        // a console of code page 850); a pipe or a file gets UTF-8.
        if (console_[Index(which)]) {
            if (!bytes_.empty()) Flush();
            text_.append(line).push_back(L'\n');
        } else
            bytes_.append(kv::WideToUtf8(line)).push_back('\n');
        if (text_.size() * sizeof(wchar_t) + bytes_.size() >= kBlock) Flush();
    }
    // A JSON line: bytes as they are.
    void Bytes(DWORD which, const std::string& line) {
        if (which != which_) Flush();
        which_ = which;
        if (!text_.empty()) Flush();
        bytes_ += line;
        if (bytes_.size() >= kBlock) Flush();
    }
    void Flush() {
        HANDLE h = GetStdHandle(which_);
        DWORD done = 0;
        if (h && h != INVALID_HANDLE_VALUE) {
            if (!text_.empty()) WriteConsoleW(h, text_.data(), static_cast<DWORD>(text_.size()), &done, nullptr);
            if (!bytes_.empty()) WriteFile(h, bytes_.data(), static_cast<DWORD>(bytes_.size()), &done, nullptr);
        }
        text_.clear();
        bytes_.clear();
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    static int Index(DWORD which) { return which == STD_ERROR_HANDLE ? 1 : 0; }
    DWORD which_ = STD_OUTPUT_HANDLE;
    bool known_[2] = {}, console_[2] = {};
    std::wstring text_;
    std::string bytes_;
};
Output g_out;

void WriteLine(DWORD which, const std::wstring& line) {
    g_out.Line(which, line);
}
// What a person reads: on standard output unless the output is JSON lines.
void Out(const std::wstring& line) {
    if (!g_json) WriteLine(STD_OUTPUT_HANDLE, line);
}
void Err(const std::wstring& line) {
    WriteLine(STD_ERROR_HANDLE, line);
}

// One JSON object a line: {"type":"...", then the fields}. Texts are escaped by kv::JsonString, numbers
// written as they are.
class Json {
public:
    explicit Json(const char* type) : line_(std::string("{\"type\":\"") + type + "\"") {}
    Json& Text(const char* name, const std::wstring& value) {
        line_ += std::string(",\"") + name + "\":" + kv::JsonString(value);
        return *this;
    }
    Json& Number(const char* name, long long value) {
        line_ += std::string(",\"") + name + "\":" + std::to_string(value);
        return *this;
    }
    Json& Raw(const char* name, const std::string& value) {
        line_ += std::string(",\"") + name + "\":" + value;
        return *this;
    }
    void Print() {
        if (g_json) g_out.Bytes(STD_OUTPUT_HANDLE, line_ + "}\n");
    }

private:
    std::string line_;
};

struct Detection {
    LONG pestId;
    std::wstring location;
};

// An object the scan found and left where it is on purpose (ISparedNotes).
struct Spared {
    LONG pestId;
    std::wstring location, site;
    LONG reason;
    ULONGLONG visited; // FILETIME, UTC
};

class Callback final : public IScannerCallback, public IScanNotes, public ISparedNotes {
public:
    std::vector<Detection> detections;
    std::vector<std::pair<std::wstring, std::wstring>> notExamined; // location, reason
    std::vector<Spared> spared;
    unsigned long long examined = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IScannerCallback)
            *ppv = static_cast<IScannerCallback*>(this);
        else if (riid == __uuidof(IScanNotes))
            *ppv = static_cast<IScanNotes*>(this);
        else if (riid == __uuidof(ISparedNotes))
            *ppv = static_cast<ISparedNotes*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    // Lives on the stack of main for the whole run.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ScanComplete() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ScanAborted(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishedItem(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StartingItem(BSTR) override {
        ++examined;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PestDetected(LONG pestId, BSTR location) override {
        detections.push_back({pestId, kvw::FromBstr(location)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShouldScanContinue(VARIANT_BOOL*) override { return S_OK; }
    // The engine's summary of what it could not examine: KVClean has every object from ObjectNotExamined.
    HRESULT STDMETHODCALLTYPE VerboseInformation(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ObjectNotExamined(BSTR location, BSTR reason) override {
        notExamined.emplace_back(kvw::FromBstr(location), kvw::FromBstr(reason));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ObjectSpared(LONG pestId, BSTR location, BSTR site, LONG reason,
                                           LONGLONG visited) override {
        spared.push_back(
            {pestId, kvw::FromBstr(location), kvw::FromBstr(site), reason, static_cast<ULONGLONG>(visited)});
        return S_OK;
    }
};

// What was done and what was left and why: "KVClean: 31 objects removed, 2 left: REASON (2)". Each reason
// once, in the order first given, with how often where more than once: a thousand objects in use by a
// browser make one reason, not a thousand.
std::wstring OutcomeLine(const std::string& doneKey, std::size_t done,
                         const std::vector<std::wstring>& reasons) {
    std::wstring line = T.Count(doneKey, done);
    if (reasons.empty()) return line;
    std::vector<std::pair<std::wstring, std::size_t>> distinct;
    for (const auto& reason : reasons) {
        auto same =
            std::find_if(distinct.begin(), distinct.end(), [&](const auto& d) { return d.first == reason; });
        if (same == distinct.end())
            distinct.emplace_back(reason, 1);
        else
            ++same->second;
    }
    std::wstring why;
    for (const auto& [reason, count] : distinct)
        why +=
            (why.empty() ? L"" : L"; ") + reason + (count > 1 ? L" (" + std::to_wstring(count) + L")" : L"");
    return line + T.Count("NotDone", reasons.size(), {why});
}

template <class I> ComPtr<I> Create(REFCLSID clsid) {
    ComPtr<I> p;
    kvw::CreateEngineObject(clsid, __uuidof(I), reinterpret_cast<void**>(p.GetAddressOf()));
    return p;
}

// The reason the engine left with its last False answer on this thread.
std::wstring EngineReason() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return T("NoReason");
    kvw::Bstr text;
    info->GetDescription(text.Put());
    return text.Str().empty() ? T("NoReason") : text.Str();
}

// A time (UTC) as local "YYYY-MM-DD HH:MM:SS", and as ISO 8601 UTC for JSON.
void TimeTexts(const SYSTEMTIME& utc, std::wstring& local, std::wstring& iso) {
    SYSTEMTIME here{};
    wchar_t text[40];
    swprintf(text, 40, L"%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
             utc.wMinute, utc.wSecond);
    iso = text;
    local.clear();
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &here)) return;
    swprintf(text, 40, L"%04u-%02u-%02u %02u:%02u:%02u", here.wYear, here.wMonth, here.wDay, here.wHour,
             here.wMinute, here.wSecond);
    local = text;
}

// A session's time: when its removal began, as the engine tells it; where the session does not tell (its
// header is damaged), the time its file was last written. Both empty when neither is known.
void SessionTimes(IQuarantineSession* session, const std::wstring& file, std::wstring& local,
                  std::wstring& iso) {
    local.clear();
    iso.clear();
    DATE utc = 0;
    SYSTEMTIME st{};
    if (SUCCEEDED(session->GetTime(&utc)) && utc != 0 && VariantTimeToSystemTime(utc, &st))
        return TimeTexts(st, local, iso);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(kvw::LongPath(file).c_str(), GetFileExInfoStandard, &data) &&
        FileTimeToSystemTime(&data.ftLastWriteTime, &st))
        TimeTexts(st, local, iso);
}

// ---- The history and the scheduled scan ----

const wchar_t kOrigin[] = L"KVClean";

// Words for the history in KVClean's language, on one line each.
kvw::HistoryWords Words(const std::wstring& folder) {
    kvw::HistoryWords words(folder + L"res.ini");
    words.lineBreak = L" ";
    return words;
}

// The record goes into the history; one that cannot is said, and changes nothing of what KVClean did.
void Record(const std::wstring& folder, const kv::HistoryRecord& record) {
    kvw::HistoryFailure failure;
    if (kvw::AppendHistory(folder, record, failure)) return;
    const std::wstring error = Words(folder).Failure(failure);
    Err(T("HistoryNotWritten", {error}));
    Json("error").Text("message", T("HistoryNotWritten", {error})).Print();
}

// --since: a date, or a date and time, of local time; UTC where it ends in Z.
bool ParseSince(const std::wstring& text, std::uint64_t& filetime) {
    std::uint64_t given = 0;
    if (!kv::IsoToFileTime(kv::WideToUtf8(text), given)) return false;
    if (!text.empty() && text.back() == L'Z') {
        filetime = given;
        return true;
    }
    const FILETIME local{static_cast<DWORD>(given), static_cast<DWORD>(given >> 32)};
    SYSTEMTIME st{}, utc{};
    FILETIME out{};
    if (!FileTimeToSystemTime(&local, &st) || !TzSpecificLocalTimeToSystemTime(nullptr, &st, &utc) ||
        !SystemTimeToFileTime(&utc, &out))
        return false;
    filetime = (std::uint64_t(out.dwHighDateTime) << 32) | out.dwLowDateTime;
    return true;
}

// One line a record: time, kind, outcome and what happened, then each object the record lists (role,
// location, name and reason), all separated by tabs; or one JSON object a record.
int ShowHistory(const std::wstring& folder, std::uint64_t since) {
    const kvw::HistoryWords words = Words(folder);
    const kvw::HistoryContents history = kvw::ReadHistory(folder);
    std::size_t shown = 0;
    for (const kv::HistoryRecord& r : history.records) {
        if (r.time < since) continue;
        ++shown;
        const std::wstring summary = words.Summary(r);
        if (g_json) g_out.Bytes(STD_OUTPUT_HANDLE, "{\"type\":\"record\"," + kv::HistoryRecordJson(r, summary).substr(1) + "\n");
        std::wstring line = kvw::HistoryLocalTime(r.time) + L"\t" + words.Kind(r.kind) + L"\t" + words.Outcome(r.outcome) +
                            L"\t" + summary;
        if (const std::wstring subject = words.Subject(r); !subject.empty()) line += L"\t" + subject;
        for (const kv::HistoryObject& o : r.objects)
            line += L"\t" + words.Role(o.role) + L": " + o.location +
                    (o.name.empty() ? L"" : L" (" + words.PestName(o.name) + L")") +
                    (o.reason.empty() ? L"" : L": " + o.reason);
        if (r.Unlisted()) line += L"\t" + words.Count("Unlisted", r.Unlisted());
        Out(line);
    }
    for (const kvw::HistoryFailure& failure : history.problems) {
        const std::wstring problem = words.Failure(failure);
        Err(T("HistoryUnreadable", {problem}));
        Json("error").Text("message", T("HistoryUnreadable", {problem})).Print();
    }
    if (history.damagedBytes) Err(T("HistoryDamaged", {std::to_wstring(history.damagedBytes)}));
    Err(T.Count("HistoryRecords", shown));
    return history.problems.empty() ? kClean : kError;
}

// --schedule FREQUENCY [DAY] [HH:MM]: false when the words after --schedule are none of these.
bool ParseSchedule(int argc, wchar_t** argv, int& i, kv::ScanSchedule& schedule) {
    if (i + 1 >= argc) return false;
    const std::wstring frequency = argv[++i];
    if (frequency == L"off") {
        schedule.frequency = kv::ScheduleFrequency::Off;
        return true;
    }
    if (frequency == L"weekly") {
        schedule.frequency = kv::ScheduleFrequency::Weekly;
        if (i + 1 >= argc || !kv::ParseDayName(argv[i + 1], schedule.day)) return false;
        ++i;
    } else if (frequency == L"daily") {
        schedule.frequency = kv::ScheduleFrequency::Daily;
    } else {
        return false;
    }
    if (i + 1 < argc && kv::ParseTimeOfDay(argv[i + 1], schedule.hour, schedule.minute)) ++i;
    return true;
}

int Schedule(const std::wstring& folder, const kv::ScanSchedule& schedule) {
    const kvw::HistoryWords words = Words(folder);
    const kvw::ScheduleResult result =
        kvw::SetScheduledScan(folder, kvw::kProductOptionsKey, schedule, words.Text("TaskDescription"));
    if (!result.done) {
        Err(T("ScheduleNotSet", {words.Failure(result.failure)}));
        Json("error").Text("message", T("ScheduleNotSet", {words.Failure(result.failure)})).Print();
        return kError;
    }
    Err(T("ScheduleSet", {words.Schedule(schedule)}));
    std::wstring differences;
    for (kv::TaskDifference d : result.differences)
        differences += (differences.empty() ? L"" : L", ") + words.Difference(d);
    std::string list;
    for (kv::TaskDifference d : result.differences) {
        if (!list.empty()) list += ',';
        list += '"';
        list += kv::TaskDifferenceName(d);
        list += '"';
    }
    Json("schedule")
        .Text("schedule", words.Schedule(schedule))
        .Text("frequency", schedule.frequency == kv::ScheduleFrequency::Off      ? L"off"
                           : schedule.frequency == kv::ScheduleFrequency::Weekly ? L"weekly"
                                                                                 : L"daily")
        .Text("day", schedule.frequency == kv::ScheduleFrequency::Weekly ? kv::DayName(schedule.day) : L"")
        .Text("time", kv::TimeOfDayText(schedule.hour, schedule.minute))
        .Raw("full", schedule.full ? "true" : "false")
        .Raw("remove", schedule.remove ? "true" : "false")
        .Text("task", schedule.frequency == kv::ScheduleFrequency::Off ? L"" : kvw::ScheduledTaskPath())
        .Raw("differences", "[" + list + "]")
        .Print();
    if (result.differences.empty()) return kClean;
    // Registered, yet not kept as given: said, since the scan will not start by itself.
    Err(T("ScheduleNotKept", {kvw::ScheduledTaskPath(), differences}));
    return kError;
}

// The scheduled scan's result is shown to the user it ran for, who is logged on (the task runs only then),
// by the program: KVClean has no window to show it in. Not where no one can see it (a service's desktop).
void Notify(const std::wstring& folder, std::uint64_t recordTime) {
    USEROBJECTFLAGS flags{};
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, nullptr) ||
        !(flags.dwFlags & WSF_VISIBLE))
        return;
    const std::wstring program = folder + L"Scoutra.exe";
    std::wstring command = L"\"" + program + L"\" /notify " + std::to_wstring(recordTime);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
        return;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// The task starts KVClean with a console of its own, which would stay on the user's screen for the whole
// scan: hidden, unless someone started KVClean from a console they share with it.
void HideOwnConsole() {
    const HWND console = GetConsoleWindow();
    DWORD processes[2] = {};
    if (console && GetConsoleProcessList(processes, 2) == 1) ShowWindow(console, SW_HIDE);
}

// The reason an object was left, in the user's language, and its JSON word.
std::wstring LeftReason(const Spared& s, const char*& word, std::wstring& visitedIso) {
    visitedIso.clear();
    switch (s.reason) {
    case kSparedVisited: {
        word = "visited";
        FILETIME ft{static_cast<DWORD>(s.visited), static_cast<DWORD>(s.visited >> 32)};
        SYSTEMTIME st{};
        std::wstring local;
        if (FileTimeToSystemTime(&ft, &st)) TimeTexts(st, local, visitedIso);
        return T("LeftVisited", {s.site, local.substr(0, 10)});
    }
    case kSparedNoHistory:
        word = "no_history";
        return T("LeftNoHistory", {s.site});
    default:
        word = "history_unreadable";
        return T("LeftHistoryUnread", {s.site});
    }
}

ComPtr<IQuarantine> OpenQuarantine(const std::wstring& folder) {
    kvw::Bstr folderB(folder);
    auto quarantine = Create<IQuarantine>(CLSID_Quarantine);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!quarantine || FAILED(quarantine->Initialize(folderB.Get(), &ok)) || ok == VARIANT_FALSE) {
        Err(T("CannotInitQuarantine", {folder}));
        Json("error").Text("message", T("CannotInitQuarantine", {folder})).Print();
        return nullptr;
    }
    return quarantine;
}

std::vector<ComPtr<IQuarantineSession>> Sessions(IQuarantine* quarantine) {
    std::vector<ComPtr<IQuarantineSession>> sessions;
    ComPtr<IQuarantineSession> s;
    for (quarantine->GetFirstSession(s.ReleaseAndGetAddressOf()); s;
         quarantine->GetNextSession(s.ReleaseAndGetAddressOf()))
        sessions.push_back(s);
    return sessions;
}

LONG SessionNumber(IQuarantineSession* session) {
    LONG id = 0;
    session->GetId(&id);
    return id;
}

// The states of a session, as --json names them and as the texts' keys do.
struct StateName {
    LONG state;
    const char *word, *key;
};
constexpr StateName kStates[] = {
    {kvSessionRestorable, "restorable", "StateRestorable"},
    {kvSessionKeyMissing, "seal_key_missing", "StateKeyMissing"},
    {kvSessionKeyLocked, "seal_key_locked", "StateKeyLocked"},
    {kvSessionOtherKey, "other_seal_key", "StateOtherKey"},
    {kvSessionChanged, "changed", "StateChanged"},
    {kvSessionNotSealed, "not_sealed", "StateNotSealed"},
    {kvSessionDamaged, "damaged", "StateDamaged"},
    {kvSessionUnreadable, "unreadable", "StateUnreadable"},
};

// What a session holds and whether it can be restored, as the engine's ISessionContents tells it: the
// contents in the installed language ("3 objects: A, B, C, …"), made from what the session recorded.
struct SessionReport {
    LONG objects = 0;
    std::vector<std::wstring> pests; // as the definitions named them (the JSON's), the description in words
    std::wstring description;        // empty when the contents cannot be read
    const StateName* state = &kStates[7];
    std::wstring reason;
};
SessionReport ReportOf(IQuarantineSession* session) {
    SessionReport r;
    ComPtr<ISessionContents> contents;
    if (FAILED(session->QueryInterface(__uuidof(ISessionContents),
                                       reinterpret_cast<void**>(contents.GetAddressOf())))) {
        // An engine without it: its own words, and nothing of the state.
        kvw::Bstr description;
        session->GetDescription(description.Put());
        r.description = description.Str();
        return r;
    }
    LONG state = kvSessionUnreadable;
    kvw::Bstr reason;
    if (SUCCEEDED(contents->GetState(&state, reason.Put())))
        for (const StateName& s : kStates)
            if (s.state == state) r.state = &s;
    r.reason = reason.Str();
    contents->GetObjectCount(&r.objects);
    for (LONG i = 0;; ++i) {
        kvw::Bstr name;
        if (contents->GetPestName(i, name.Put()) != S_OK) break;
        r.pests.push_back(name.Str());
    }
    if (r.objects > 0) {
        std::wstring names;
        for (std::size_t i = 0; i < r.pests.size() && i < 3; ++i)
            names += (i ? L", " : L"") + kvw::PestNameWords(r.pests[i]);
        if (r.pests.size() > 3) names += L", \u2026";
        r.description = T.Count("SessionObjects", static_cast<unsigned long long>(r.objects), {names});
    }
    return r;
}

int ListSessions(const std::wstring& folder) {
    auto quarantine = OpenQuarantine(folder);
    if (!quarantine) return kError;
    const auto sessions = Sessions(quarantine.Get());
    std::size_t notRestorable = 0;
    for (auto& session : sessions) {
        kvw::Bstr file;
        session->GetFileName(file.Put());
        std::wstring local, iso;
        SessionTimes(session.Get(), file.Str(), local, iso);
        const LONG number = SessionNumber(session.Get());
        const SessionReport report = ReportOf(session.Get());
        const bool restorable = report.state->state == kvSessionRestorable;
        if (!restorable) ++notRestorable;
        // A session whose contents cannot be read says nothing of itself: its file stands in.
        std::wstring line = std::to_wstring(number) + L"\t" + local + L"\t" +
                            (report.description.empty() ? file.Str() : report.description) + L"\t" +
                            T(report.state->key);
        if (!restorable && !report.reason.empty()) line += L"\t" + report.reason;
        Out(line);
        std::string pests = "[";
        for (const std::wstring& pest : report.pests) {
            if (pests.size() > 1) pests += ',';
            pests += kv::JsonString(pest);
        }
        Json("session")
            .Number("number", number)
            .Text("time", iso)
            .Text("description", report.description)
            .Number("objects", report.objects)
            .Raw("pests", pests + "]")
            .Raw("restorable", restorable ? "true" : "false")
            .Raw("state", std::string("\"") + report.state->word + "\"")
            .Text("reason", report.reason)
            .Text("file", file.Str())
            .Print();
    }
    Err(T.Count("Sessions", sessions.size()));
    if (notRestorable) Err(T.Count("NotRestorable", notRestorable));
    return kClean;
}

// Deletes the session of that number.
int DeleteSession(const std::wstring& folder, LONG number) {
    auto quarantine = OpenQuarantine(folder);
    if (!quarantine) return kError;
    ComPtr<IQuarantineSession> session;
    for (auto& s : Sessions(quarantine.Get()))
        if (SessionNumber(s.Get()) == number) session = s;
    if (!session) {
        Err(T("NoSuchSession", {std::to_wstring(number)}));
        Json("error").Text("message", T("NoSuchSession", {std::to_wstring(number)})).Print();
        return kError;
    }
    kvw::Bstr file;
    session->GetFileName(file.Put());
    VARIANT_BOOL deleted = VARIANT_FALSE;
    g_out.Flush();
    if (SUCCEEDED(quarantine->DeleteSession(session.Get(), &deleted)) && deleted != VARIANT_FALSE) {
        Out(T("LineDeleted") + L"\t" + file.Str());
        Json("deleted").Number("number", number).Text("file", file.Str()).Print();
        Err(T("SessionDeleted", {std::to_wstring(number)}));
        return kClean;
    }
    const std::wstring reason = EngineReason();
    Out(T("LineNotDeleted") + L"\t" + file.Str() + L"\t" + reason);
    Json("not_deleted").Number("number", number).Text("file", file.Str()).Text("reason", reason).Print();
    Err(T("SessionNotDeleted", {std::to_wstring(number)}));
    return kError;
}

// Restores every session (number 0), newest first, or the one of that number.
int Restore(const std::wstring& folder, LONG number) {
    auto quarantine = OpenQuarantine(folder);
    if (!quarantine) return kError;
    // The whole list first: restoring a session removes it from the quarantine's enumeration.
    std::vector<ComPtr<IQuarantineSession>> sessions;
    for (auto& s : Sessions(quarantine.Get()))
        if (number == 0 || SessionNumber(s.Get()) == number) sessions.push_back(s);
    if (number != 0 && sessions.empty()) {
        Err(T("NoSuchSession", {std::to_wstring(number)}));
        Json("error").Text("message", T("NoSuchSession", {std::to_wstring(number)})).Print();
        return kError;
    }
    std::vector<std::wstring> failed; // the reasons of the sessions not restored
    kv::HistoryRecord record = kvw::NewHistoryRecord(kv::HistoryKind::Restore, kOrigin);
    // Newest first, undoing removals in the reverse of their order: what an interrupted removal changed
    // (the time of a folder it emptied in part) is put right by the older session restored after it.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        auto& session = *it;
        kvw::Bstr file;
        session->GetFileName(file.Put());
        // Named in the history as --list names it, in the installed language.
        const std::wstring description = ReportOf(session.Get()).description;
        VARIANT_BOOL restored = VARIANT_FALSE;
        g_out.Flush(); // what is done so far shows while a session is restored
        HRESULT hr = quarantine->RestoreSession(session.Get(), &restored);
        if (SUCCEEDED(hr) && restored != VARIANT_FALSE) {
            Out(T("LineRestored") + L"\t" + file.Str());
            record.Add(kv::HistoryRole::Restored, 0, description, file.Str());
            Json("restored").Number("number", SessionNumber(session.Get())).Text("file", file.Str()).Print();
        } else {
            const std::wstring reason = EngineReason();
            Out(T("LineNotRestored") + L"\t" + file.Str() + L"\t" + reason);
            record.Add(kv::HistoryRole::NotRestored, 0, description, file.Str(), reason);
            Json("not_restored")
                .Number("number", SessionNumber(session.Get()))
                .Text("file", file.Str())
                .Text("reason", reason)
                .Print();
            failed.push_back(reason);
        }
    }
    Err(OutcomeLine("Restored", sessions.size() - failed.size(), failed));
    record.outcome = failed.empty() ? kv::HistoryOutcome::Completed : kv::HistoryOutcome::Incomplete;
    Record(folder, record);
    return failed.empty() ? kClean : kError;
}

// The version of the definitions in the folder as they are now; 0 when they cannot be read.
unsigned long DefinitionsVersion(const std::wstring& folder) {
    std::string error;
    const kvw::SharedDefinitions defs = kvw::LoadSharedDefinitions(folder, error);
    return defs ? defs->version : 0;
}

// The updater's own words for its last failure, else the reason it left on this thread.
std::wstring UpdaterError(IUpdater* updater) {
    const std::wstring reason = EngineReason();
    kvw::Bstr message;
    if (updater && SUCCEEDED(updater->GetErrorMessage(message.Put())) && !message.Str().empty())
        return message.Str();
    return reason;
}

// A definition update through the engine's updater, as the window makes it: the check against the signed
// index, the download into staging with every hash verified, and the one commit point of the apply.
int Update(const std::wstring& folder, std::wstring index) {
    if (index.empty()) index = T.UpdateIndex();
    const unsigned long before = DefinitionsVersion(folder);
    // Recorded as the window records its updates: the versions of an applied one, the words of a failure.
    kv::HistoryRecord record = kvw::NewHistoryRecord(kv::HistoryKind::Update, kOrigin);
    auto failed = [&](const std::wstring& message) {
        Err(message);
        Json("error").Text("message", message).Print();
        record.outcome = kv::HistoryOutcome::Failed;
        record.message = message;
        Record(folder, record);
        return kError;
    };
    if (index.empty()) return failed(T("NoUpdateIndex", {folder}));
    auto updater = Create<IUpdater>(CLSID_Updater);
    if (!updater) return failed(T("UpdateFailed", {std::to_wstring(before), EngineReason()}));
    auto refused = [&] {
        return failed(T("UpdateFailed", {std::to_wstring(before), UpdaterError(updater.Get())}));
    };
    kvw::Bstr folderB(folder), indexB(index);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(updater->Initialize(folderB.Get(), indexB.Get(), 0, &ok)) || ok == VARIANT_FALSE)
        return refused();
    LONG count = 0, unused = 0;
    if (FAILED(updater->CheckForUpdates(&count, &unused))) return refused();
    if (count <= 0) {
        Out(T("LineUpToDate") + L"\t" + std::to_wstring(before));
        Json("update").Raw("updated", "false").Number("version", before).Print();
        Err(T("UpdateCurrent", {std::to_wstring(before)}));
        return kClean;
    }
    // Nobody to ask whether to go on: the download runs to its end or its first failure.
    LONG downloaded = 0, applied = 0;
    if (FAILED(updater->DownloadUpdates(0, nullptr, &downloaded)) || downloaded != count) return refused();
    if (FAILED(updater->ApplyUpdates(0, &applied)) || applied != count) return refused();
    const unsigned long after = DefinitionsVersion(folder);
    record.subject = (before && before != after ? std::to_wstring(before) + L" " : L"") + std::to_wstring(after);
    Record(folder, record);
    Out(T("LineUpdated") + L"\t" + std::to_wstring(before) + L"\t" + std::to_wstring(after));
    Json("update")
        .Raw("updated", "true")
        .Number("previous_version", before)
        .Number("version", after)
        .Number("files", count)
        .Print();
    Err(T("UpdateApplied", {std::to_wstring(before), std::to_wstring(after)}));
    return kFound;
}

// The computer's name as the network knows it, for a summary collected from many machines.
std::wstring ComputerName() {
    std::wstring name(256, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
        size = static_cast<DWORD>(name.size());
        if (!GetComputerNameW(name.data(), &size)) return {};
    }
    name.resize(size);
    return name;
}

// A moment as local ISO 8601 with the offset from UTC ("2026-12-14T07:16:22+01:00"), so that the times of
// machines in other zones compare.
std::wstring IsoLocalTime(const SYSTEMTIME& utc) {
    SYSTEMTIME local{};
    FILETIME utcFile{}, localFile{};
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    SystemTimeToFileTime(&utc, &utcFile);
    SystemTimeToFileTime(&local, &localFile);
    auto ticks = [](const FILETIME& f) {
        return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) |
                                      f.dwLowDateTime);
    };
    const long long minutes = (ticks(localFile) - ticks(utcFile)) / 600'000'000LL;
    const long long offset = minutes < 0 ? -minutes : minutes;
    wchar_t text[40];
    swprintf(text, 40, L"%04u-%02u-%02uT%02u:%02u:%02u%lc%02lld:%02lld", local.wYear, local.wMonth,
             local.wDay, local.wHour, local.wMinute, local.wSecond, minutes < 0 ? L'-' : L'+', offset / 60,
             offset % 60);
    return text;
}

std::wstring ExeFolder() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return kvw::WithBackslash(kvw::ParentOf(path));
}

// A session number as --restore takes it: decimal, 1 to 2147483647.
bool ParseSessionNumber(const std::wstring& text, LONG& number) {
    if (text.empty() || text.size() > 10) return false;
    long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    if (value < 1 || value > 2147483647LL) return false;
    number = static_cast<LONG>(value);
    return true;
}

void Usage(void (*print)(const std::wstring&)) {
    print(T("Usage") + L"\n\n" + T("UsageOptions") + L"\n\n" + T("UsageProtection") + L"\n\n" + T("UsageOutput") +
          L"\n\n" + T("UsageExit") + L"\n");
}

int Run(int argc, wchar_t** argv) {
    // The program folder first: its res.ini gives the language of every text after this.
    std::wstring folder = ExeFolder();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--folder") folder = kvw::WithBackslash(argv[++i]);
    T.Load(folder + L"res.ini");

    bool remove = false, restore = false, list = false, erase = false, update = false, cookies = true,
         full = false, history = false, scheduled = false, schedule = false;
    std::wstring index;
    std::uint64_t since = 0;
    kv::ScanSchedule scheduleSet;
    LONG restoreNumber = 0, deleteNumber = 0;
    std::vector<std::wstring> paths;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            Usage([](const std::wstring& text) { WriteLine(STD_OUTPUT_HANDLE, text); });
            return kClean;
        } else if (a == L"--remove") {
            remove = true;
        } else if (a == L"--restore") {
            restore = true;
            if (i + 1 < argc && ParseSessionNumber(argv[i + 1], restoreNumber)) ++i;
        } else if (a == L"--list") {
            list = true;
        } else if (a == L"--update") {
            update = true;
        } else if (a == L"--index" && i + 1 < argc) {
            index = argv[++i];
        } else if (a == L"--delete") {
            // Only ever one session, named by its number: deleting cannot be undone.
            erase = true;
            if (i + 1 >= argc || !ParseSessionNumber(argv[i + 1], deleteNumber)) {
                Err(T("DeleteNeedsNumber"));
                return kError;
            }
            ++i;
        } else if (a == L"--json") {
            g_json = true;
        } else if (a == L"--no-cookies") {
            cookies = false;
        } else if (a == L"--folder" && i + 1 < argc) {
            ++i;
        } else if (a == L"--full") {
            full = true;
        } else if (a == L"--scheduled") {
            scheduled = true;
        } else if (a == L"--history") {
            history = true;
        } else if (a == L"--since") {
            if (i + 1 >= argc || !ParseSince(argv[i + 1], since)) {
                Err(T("BadSince", {i + 1 < argc ? argv[i + 1] : L""}));
                return kError;
            }
            ++i;
        } else if (a == L"--schedule") {
            schedule = true;
            if (!ParseSchedule(argc, argv, i, scheduleSet)) {
                Err(T("BadSchedule", {argv[i]}));
                return kError;
            }
        } else if (a.rfind(L"--", 0) == 0) {
            Err(T("UnknownOption", {a}));
            Usage(Err);
            return kError;
        } else {
            paths.push_back(a);
        }
    }
    // Entered only now: --help and a wrong command line need nothing of COM (nor load its libraries).
    // The thread's COM apartment, for the engine's objects and error info.
    const base::win::ComApartment com;
    if (history || schedule) {
        if (!paths.empty() || restore || list || erase || update || scheduled || (history && schedule) ||
            (history && (remove || full))) {
            Err(T("NoCommandOptions"));
            return kError;
        }
        scheduleSet.full = full;
        scheduleSet.remove = remove;
        return history ? ShowHistory(folder, since) : Schedule(folder, scheduleSet);
    }
    if (restore || list || erase || update) {
        if (remove || !paths.empty() || int(restore) + int(list) + int(erase) + int(update) > 1) {
            Err(T("NoScanOptions"));
            return kError;
        }
        if (update) return Update(folder, index);
        return list    ? ListSessions(folder)
               : erase ? DeleteSession(folder, deleteNumber)
                       : Restore(folder, restoreNumber);
    }
    if (full && !paths.empty()) {
        Err(T("FullNoPaths"));
        return kError;
    }
    // What the scan is, for the history; a scheduled one follows the program's cookie option.
    if (scheduled) {
        HideOwnConsole();
        if (!kvw::CookieScanOption(kvw::kProductOptionsKey)) cookies = false;
    }
    kv::HistoryRecord scan = kvw::NewHistoryRecord(scheduled        ? kv::HistoryKind::Scheduled
                                                   : !paths.empty() ? kv::HistoryKind::Path
                                                   : full           ? kv::HistoryKind::Full
                                                                    : kv::HistoryKind::Quick,
                                                   kOrigin);
    if (scheduled) scan.subject = full ? L"full" : L"quick";
    for (const auto& p : paths)
        scan.subject += (scan.subject.empty() ? L"" : L"\n") + p;
    kvw::Bstr folderB(folder);
    auto scanner = Create<IScanner>(CLSID_Scanner);
    auto db = Create<IPestDatabase>(CLSID_PestDatabase);
    VARIANT_BOOL ok = VARIANT_FALSE, ok2 = VARIANT_FALSE;
    if (!scanner || !db || FAILED(scanner->Initialize(folderB.Get(), &ok)) || ok == VARIANT_FALSE ||
        FAILED(db->Initialize(folderB.Get(), &ok2)) || ok2 == VARIANT_FALSE) {
        // The engine's own reason where it gives one (a set it refused); else what loading the files says.
        std::wstring reason = EngineReason();
        if (ok != VARIANT_FALSE || !scanner) {
            std::string error;
            kv::Definitions defs;
            kvw::LoadDefinitionsFrom(folder, defs, error);
            reason = kv::Utf8ToWide(error);
        }
        const std::wstring message = T("CannotInitEngine", {folder, reason});
        Err(message);
        Json("error").Text("message", message).Print();
        // A scan that could not start is in the history too: above all one the user was not there to see.
        scan.outcome = kv::HistoryOutcome::Failed;
        scan.message = message;
        Record(folder, scan);
        if (scheduled) Notify(folder, scan.time);
        return kError;
    }
    Callback cb;
    scanner->SetCallback(&cb);
    VARIANT_BOOL done = VARIANT_FALSE;
    bool failed = false; // a path or a step not scanned, an object not removed
    auto error = [&](const std::wstring& message) {
        Err(message);
        Json("error").Text("message", message).Print();
        failed = true;
        scan.message += (scan.message.empty() ? L"" : L"; ") + message;
    };
    SYSTEMTIME startedUtc{};
    GetSystemTime(&startedUtc);
    // However many calls it takes, this is one scan: each object is reported once (a path inside another
    // given path, a profile two paths hold), and so removed once.
    ComPtr<IScanScope> scope;
    scanner.As(&scope);
    g_out.Flush();
    if (scope) scope->BeginScan();
    auto start = std::chrono::steady_clock::now();
    if (paths.empty()) {
        scanner->SetQuickMode(VARIANT_TRUE);
        // A step that fails did not look: the scan is not reported clean.
        auto step = [&](const wchar_t* name, HRESULT hr) {
            if (FAILED(hr)) error(T("StepFailed", {name, EngineReason()}));
        };
        step(L"ScanMemory", scanner->ScanMemory(&done));
        if (cookies) step(L"ScanCookies", scanner->ScanCookies(&done));
        step(L"ScanRegistry", scanner->ScanRegistry(&done));
        step(L"ScanQuickLocations", scanner->ScanQuickLocations(&done));
        if (full) {
            // The full scan of the quick steps' scan: the whole Windows drive, each object reported once.
            std::wstring root(MAX_PATH, L'\0');
            root.resize(GetWindowsDirectoryW(root.data(), MAX_PATH));
            kvw::Bstr drive(root.substr(0, 3));
            scanner->SetQuickMode(VARIANT_FALSE);
            if (HRESULT hr = scanner->ScanPath(drive.Get(), VARIANT_TRUE, &done); FAILED(hr))
                error(T("ScanFailed", {drive.Str(), EngineReason()}));
        }
    } else {
        scanner->SetQuickMode(VARIANT_FALSE);
        // Each path on its own: one that cannot be scanned does not cost the detections of the others.
        for (auto& p : paths) {
            if (GetFileAttributesW(kvw::LongPath(p).c_str()) == INVALID_FILE_ATTRIBUTES) {
                error(T("CannotFind", {p, kvw::ErrorText(GetLastError())}));
                continue;
            }
            kvw::Bstr pb(p);
            if (HRESULT hr = scanner->ScanPath(pb.Get(), VARIANT_TRUE, &done); FAILED(hr))
                error(T("ScanFailed", {p, EngineReason()}));
        }
    }
    if (scope) scope->EndScan();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::wstring> names; // of the detections, for the removal's record
    for (auto& d : cb.detections) {
        kvw::Bstr name, category, risk;
        ComPtr<IPestInfo> info;
        if (SUCCEEDED(db->GetPestInfo(d.pestId, info.GetAddressOf())) && info) {
            info->GetName(name.Put());
            info->GetCategory(category.Put());
        }
        db->GetRiskLevel(d.pestId, risk.Put());
        // A browser extension also shows the name its browser shows. The line says the name in the installed
        // language; the record and the JSON keep the definitions' (the history says it when it is shown).
        std::wstring shown = name.Str(), said = kvw::PestNameWords(shown), profile, id;
        if (kv::ParseExtensionLocation(d.location, profile, id))
            if (std::wstring own = kvw::ExtensionDisplayName(profile, id); !own.empty() && own != shown) {
                shown += L" (\"" + own + L"\")";
                said += L" (\"" + own + L"\")";
            }
        Out(d.location + L"\t" + std::to_wstring(d.pestId) + L"\t" + said);
        scan.Add(kv::HistoryRole::Found, d.pestId, shown, d.location);
        names.push_back(shown);
        Json("detection")
            .Text("location", d.location)
            .Number("pest_id", d.pestId)
            .Text("name", shown)
            .Text("category", category.Str())
            .Text("risk", risk.Str())
            .Print();
    }
    for (auto& [location, reason] : cb.notExamined) {
        Out(T("LineNotExamined") + L"\t" + location + L"\t" + reason);
        scan.Add(kv::HistoryRole::NotExamined, 0, L"", location, reason);
        Json("not_examined").Text("location", location).Text("reason", reason).Print();
    }
    for (auto& left : cb.spared) {
        const char* word = "";
        std::wstring visited;
        const std::wstring reason = LeftReason(left, word, visited);
        Out(T("LineLeft") + L"\t" + left.location + L"\t" + reason);
        Json("spared")
            .Text("location", left.location)
            .Number("pest_id", left.pestId)
            .Text("site", left.site)
            .Raw("reason", std::string("\"") + word + "\"")
            .Text("visited", visited)
            .Text("text", reason)
            .Print();
    }
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    wchar_t secondsText[32], memoryText[32];
    swprintf(secondsText, 32, L"%.3f", seconds);
    swprintf(memoryText, 32, L"%.1f", pmc.PeakWorkingSetSize / 1048576.0);
    // The installed language's decimal point, not the machine's: the English output stays as it is.
    const std::wstring point = T("DecimalPoint");
    auto decimal = [&](std::wstring number) { return number.replace(number.find(L'.'), 1, point); };
    Err(T("Summary", {T.Count("ObjectsExamined", cb.examined), T.Count("Detections", cb.detections.size()),
                      decimal(secondsText), decimal(memoryText)}));
    if (!cb.notExamined.empty()) Err(T.Count("NotExamined", cb.notExamined.size()));
    if (!cb.spared.empty()) Err(T.Count("Left", cb.spared.size()));
    scan.examined = cb.examined;
    scan.outcome = failed                   ? kv::HistoryOutcome::Failed
                   : cb.notExamined.empty() ? kv::HistoryOutcome::Completed
                                            : kv::HistoryOutcome::Incomplete;
    Record(folder, scan);
    const bool scanFailed = failed;
    std::size_t removed = 0, refused = 0;
    std::vector<std::wstring> reasons; // of the objects not removed
    if (remove && !cb.detections.empty()) {
        g_out.Flush(); // the scan's results show before the removal begins
        kv::HistoryRecord removal = kvw::NewHistoryRecord(kv::HistoryKind::Removal, kOrigin);
        auto ext = Create<IExterminator>(CLSID_Exterminator);
        if (!ext ||
            FAILED(ext->Initialize(folderB.Get(), folderB.Get(), folderB.Get(), folderB.Get(), &ok)) ||
            ok == VARIANT_FALSE) {
            error(T("CannotInitQuarantine", {folder}));
            refused = cb.detections.size();
            removal.outcome = kv::HistoryOutcome::Failed;
            removal.message = T("CannotInitQuarantine", {folder});
            for (std::size_t i = 0; i < cb.detections.size(); ++i)
                removal.Add(kv::HistoryRole::NotRemoved, cb.detections[i].pestId, names[i], cb.detections[i].location,
                            removal.message);
        } else {
            // Removed in reverse order of detection, as the application does: contents before their folders.
            for (auto it = cb.detections.rbegin(); it != cb.detections.rend(); ++it) {
                kvw::Bstr loc(it->location);
                VARIANT_BOOL done = VARIANT_FALSE;
                const std::wstring& name = names[static_cast<std::size_t>(cb.detections.rend() - it - 1)];
                g_out.Flush(); // each object's outcome shows before the next removal, which may take long
                if (SUCCEEDED(ext->RemovePest(it->pestId, loc.Get(), VARIANT_FALSE, &done)) &&
                    done != VARIANT_FALSE) {
                    Out(T("LineRemoved") + L"\t" + it->location);
                    Json("removed").Text("location", it->location).Number("pest_id", it->pestId).Print();
                    removal.Add(kv::HistoryRole::Removed, it->pestId, name, it->location);
                    ++removed;
                } else {
                    const std::wstring reason = EngineReason();
                    removal.Add(kv::HistoryRole::NotRemoved, it->pestId, name, it->location, reason);
                    Out(T("LineNotRemoved") + L"\t" + it->location + L"\t" + reason);
                    Json("refused")
                        .Text("location", it->location)
                        .Number("pest_id", it->pestId)
                        .Text("reason", reason)
                        .Print();
                    ++refused;
                    reasons.push_back(reason);
                }
            }
            Err(OutcomeLine("Removed", removed, reasons));
            removal.outcome = refused ? kv::HistoryOutcome::Incomplete : kv::HistoryOutcome::Completed;
        }
        Record(folder, removal);
        if (refused) failed = true;
    }
    if (scheduled && (!cb.detections.empty() || scanFailed)) Notify(folder, scan.time);
    const bool found = !cb.detections.empty(), complete = cb.notExamined.empty();
    const int code = failed  ? kError
                     : found ? (complete ? kFound : kFoundIncomplete)
                             : (complete ? kClean : kIncomplete);
    Json summary("summary");
    summary.Raw("complete", complete ? "true" : "false")
        .Number("examined", static_cast<long long>(cb.examined))
        .Number("detections", static_cast<long long>(cb.detections.size()))
        .Number("not_examined", static_cast<long long>(cb.notExamined.size()))
        .Number("spared", static_cast<long long>(cb.spared.size()));
    if (remove)
        summary.Number("removed", static_cast<long long>(removed))
            .Number("refused", static_cast<long long>(refused));
    // Where and with what: a collector of many machines' lines tells them apart and knows what they knew.
    summary.Text("computer", ComputerName())
        .Text("time", IsoLocalTime(startedUtc))
        .Text("engine_version", L"" KV_VERSION_TEXT)
        .Number("definitions_version", DefinitionsVersion(folder))
        .Number("exit_code", code)
        .Print();
    return code;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    int code;
    try {
        code = Run(argc, argv);
    } catch (const std::exception& e) {
        Err(T("Unexpected") + L": " + kv::Utf8ToWide(e.what()));
        code = kError;
    } catch (...) {
        Err(T("Unexpected"));
        code = kError;
    }
    g_out.Flush();
    return code;
}
