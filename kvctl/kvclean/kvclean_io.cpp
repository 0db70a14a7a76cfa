// KVClean's output: its texts in the installed language, the lines it prints gathered into blocks, its JSON
// lines, and the engine's reasons and times in words.
#include "kvctl/kvclean/kvclean.h"

#include "kvctl/platform/files.h"
#include "kvctl/core/text.h"

#include <oleauto.h>

#include <algorithm>
#include <cstdio>

using Microsoft::WRL::ComPtr;

namespace kvclean {

namespace {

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

} // namespace

// Reads the program folder's res.ini with a limit of 1 << 20 bytes (1 MiB). When the read fails it
// returns at once, so texts_ and updateIndex_ keep what they held and every text stays English.
void Texts::Load(const std::wstring& iniPath) {
    std::string bytes;
    if (!kvw::ReadWholeFile(iniPath, bytes, 1 << 20)) return;
    // Only keys that kEnglish also has are taken, so operator() always has an English fallback for
    // a key. An empty value is skipped, so a blank translation shows the English text rather than
    // nothing.
    for (auto& [key, value] : kv::IniSection(bytes, L"KVClean"))
        if (!value.empty() && kEnglish.count(key)) texts_[key] = value;
    // The program's own update address, so that KVClean updates from where the window does.
    for (auto& [key, value] : kv::IniSection(bytes, L"Urls"))
        if (kv::EqualNoCase(kv::Utf8ToWide(key), L"UpdateIndex")) updateIndex_ = kv::Utf8ToWide(value);
}

// Prefers the installed language's text and falls back to kEnglish. kEnglish.at throws
// std::out_of_range for a key found in neither, so every key passed in must be one of kEnglish's.
// Each "<#13>" then becomes a line break, so "a<#13>b" turns into "a\nb".
std::wstring Texts::operator()(const std::string& key) const {
    auto found = texts_.find(key);
    const std::string& raw = found != texts_.end() ? found->second : kEnglish.at(key);
    std::wstring text = kv::Utf8ToWide(raw);
    // Searches from the start again after each replacement. The 5 is the length of "<#13>",
    // replaced by one "\n".
    for (std::size_t at; (at = text.find(L"<#13>")) != std::wstring::npos;)
        text.replace(at, 5, L"\n");
    return text;
}

// Puts n in as %1 and the extra words as %2 and on, then picks the plural form: n == 1 takes
// KEY_one and any other n, 0 included, takes KEY_other. Count("Removed", 31) gives "KVClean: 31
// objects removed", and Count("NotDone", 2, {X}) gives ", 2 left: X".
std::wstring Texts::Count(const std::string& key, unsigned long long n,
                          std::initializer_list<std::wstring> more) const {
    std::vector<std::wstring> args{std::to_wstring(n)};
    args.insert(args.end(), more.begin(), more.end());
    return Fill((*this)(key + (n == 1 ? "_one" : "_other")), args);
}

// Puts args[0] in for %1, args[1] for %2 and so on, through kv::FillNumbered.
std::wstring Texts::Fill(const std::wstring& text, const std::vector<std::wstring>& args) {
    return kv::FillNumbered(text, args);
}

// Shared by all of KVClean's files; until Load has filled it, every text it gives is the English
// one.
Texts T;
// Set for --json. Out then prints nothing and Json::Print writes to stdout, while Err writes to
// stderr either way.
bool g_json = false;

// Gathers lines in blocks instead of writing each one, and keeps them in the order they were
// given. A console gets wide characters through WriteConsoleW, and a pipe or file gets UTF-8
// through WriteFile.
void Output::Line(DWORD which, const std::wstring& line) {
    // Writing to the other stream first empties what this one holds, so lines sent to stdout and
    // stderr come out in the order they were printed.
    if (which != which_) Flush();
    which_ = which;
    // Whether a stream is a console is found once, the first time it is written, and kept in
    // known_ and console_.
    if (!known_[Index(which)]) {
        DWORD mode = 0;
        HANDLE h = GetStdHandle(which);
        // GetConsoleMode succeeds only on a console handle, so a redirected stream (pipe or file)
        // counts as no console.
        console_[Index(which)] = h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
        known_[Index(which)] = true;
    }
    // A console is written in its own characters, whatever its code page (a German text reads as such in
    // a console of code page 850); a pipe or a file gets UTF-8.
    if (console_[Index(which)]) {
        // Flush writes text_ before bytes_, so bytes still pending would otherwise land after this
        // later line.
        if (!bytes_.empty()) Flush();
        text_.append(line).push_back(L'\n');
    } else
        bytes_.append(kv::WideToUtf8(line)).push_back('\n');
    // The block is measured in bytes: each wide character counts sizeof(wchar_t), plus the UTF-8
    // bytes. Reaching kBlock writes it out.
    if (text_.size() * sizeof(wchar_t) + bytes_.size() >= kBlock) Flush();
}

// Takes ready-made bytes, the JSON lines, which the caller ends with its own "\n". They always go
// to bytes_ and are written with WriteFile, even to a console. Pending console text is flushed
// first to keep the order.
void Output::Bytes(DWORD which, const std::string& line) {
    if (which != which_) Flush();
    which_ = which;
    if (!text_.empty()) Flush();
    bytes_ += line;
    if (bytes_.size() >= kBlock) Flush();
}

// Writes to the stream of the last Line or Bytes call, the wide text first and then the bytes.
void Output::Flush() {
    HANDLE h = GetStdHandle(which_);
    DWORD done = 0;
    // Without a valid handle nothing is written, yet both buffers are still cleared below, so what
    // was pending is dropped.
    if (h && h != INVALID_HANDLE_VALUE) {
        // WriteConsoleW counts in characters, while WriteFile below counts in bytes.
        if (!text_.empty()) WriteConsoleW(h, text_.data(), static_cast<DWORD>(text_.size()), &done, nullptr);
        if (!bytes_.empty()) WriteFile(h, bytes_.data(), static_cast<DWORD>(bytes_.size()), &done, nullptr);
    }
    text_.clear();
    bytes_.clear();
}

// The one shared buffer. Long engine calls elsewhere are preceded by g_out.Flush() so that what is
// done so far shows while they run.
Output g_out;

void WriteLine(DWORD which, const std::wstring& line) {
    g_out.Line(which, line);
}
// Silent under --json, where stdout carries only the JSON objects.
void Out(const std::wstring& line) {
    if (!g_json) WriteLine(STD_OUTPUT_HANDLE, line);
}
// Always written, JSON or not, so messages and summaries still reach a person while stdout holds
// JSON.
void Err(const std::wstring& line) {
    WriteLine(STD_ERROR_HANDLE, line);
}

// Each field is added with a leading comma and its value escaped by kv::JsonString; Print adds the
// closing brace.
Json& Json::Text(const char* name, const std::wstring& value) {
    line_ += std::string(",\"") + name + "\":" + kv::JsonString(value);
    return *this;
}
Json& Json::Number(const char* name, long long value) {
    line_ += std::string(",\"") + name + "\":" + std::to_string(value);
    return *this;
}
// The value goes in as it stands, so it must already be JSON: "true", "false" or an array such as
// "[\"a\",\"b\"]", as the callers build them.
Json& Json::Raw(const char* name, const std::string& value) {
    line_ += std::string(",\"") + name + "\":" + value;
    return *this;
}
// Prints only under --json. Otherwise the built line is dropped, so callers build JSON next to Out
// and Err whether or not --json was given.
void Json::Print() {
    if (g_json) g_out.Bytes(STD_OUTPUT_HANDLE, line_ + "}\n");
}

// What was done and what was left and why: "KVClean: 31 objects removed, 2 left: REASON (2)". Each reason
// once, in the order first given, with how often where more than once: a thousand objects in use by a
// browser make one reason, not a thousand.
std::wstring OutcomeLine(const std::string& doneKey, std::size_t done,
                         const std::vector<std::wstring>& reasons) {
    // With 31 done and two reasons, this gives "KVClean: 31 objects removed", then ", 2 left: "
    // and the reasons as kv::CountedReasons joins them. The count after the comma is the number of
    // failures, not of distinct reasons.
    std::wstring line = T.Count(doneKey, done);
    // Without failures the line ends after the done count.
    if (reasons.empty()) return line;
    return line + T.Count("NotDone", reasons.size(), {kv::CountedReasons(reasons)});
}

// The reason the engine left with its last False answer on this thread.
std::wstring EngineReason() {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo(0, ...) takes the thread's error object and clears it, and returns S_FALSE when
    // there is none. This must therefore run right after the failing engine call, and a second
    // call finds nothing.
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return T("NoReason");
    kvw::Bstr text;
    info->GetDescription(text.Put());
    // The description's HRESULT is not looked at; an empty description gives NoReason as well.
    return text.Str().empty() ? T("NoReason") : text.Str();
}

// A time (UTC) as local "YYYY-MM-DD HH:MM:SS", and as ISO 8601 UTC for JSON.
void TimeTexts(const SYSTEMTIME& utc, std::wstring& local, std::wstring& iso) {
    // iso is always set, and local stays empty when the conversion to local time fails.
    SYSTEMTIME here{};
    wchar_t text[40];
    // Twenty characters plus the terminator, well inside the 40. The widths pad each field, so
    // month 3 prints as "03".
    swprintf(text, 40, L"%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
             utc.wMinute, utc.wSecond);
    iso = text;
    local.clear();
    // nullptr takes the computer's current time zone, with that zone's daylight saving rules for
    // the given date.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &here)) return;
    swprintf(text, 40, L"%04u-%02u-%02u %02u:%02u:%02u", here.wYear, here.wMonth, here.wDay, here.wHour,
             here.wMinute, here.wSecond);
    local = text;
}

} // namespace kvclean
