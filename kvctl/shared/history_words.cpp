// The history and the scheduled scan in a person's words.
#include "kvctl/shared/history_words.h"

#include "kvctl/core/text.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/words.h"

#include <cwctype>
#include <vector>

namespace kvw {
namespace {

// The English texts; res.ini's section "History" gives them in the installed language.
const std::map<std::string, std::string> kEnglish = {
    {"Thousands", ","},
    {"KindQuick", "Quick scan"},
    {"KindFull", "Full scan"},
    {"KindPath", "Scan of chosen files"},
    {"KindWatch", "Watch"},
    {"KindScheduled", "Scheduled scan"},
    {"KindRemoval", "Removal"},
    {"KindRestore", "Restore"},
    {"KindUpdate", "Definition update"},
    {"KindAllow", "Allowed"},
    {"KindOther", "Other (%1)"},
    {"OutcomeCompleted", "Completed"},
    {"OutcomeIncomplete", "Not complete"},
    {"OutcomeCancelled", "Cancelled"},
    {"OutcomeFailed", "Failed"},
    {"RoleFound", "Found"},
    {"RoleNotExamined", "Not examined"},
    {"RoleRemoved", "Removed"},
    {"RoleNotRemoved", "Not removed"},
    {"RoleRestored", "Restored"},
    {"RoleNotRestored", "Not restored"},
    {"RoleAllowed", "Allowed"},
    {"RoleNotAllowed", "Not allowed"},
    {"NothingFound", "nothing found"},
    {"Found_one", "1 object found"},
    {"Found_other", "%1 objects found"},
    {"NotExamined_one", "1 object not examined"},
    {"NotExamined_other", "%1 objects not examined"},
    {"Examined_one", "1 object examined"},
    {"Examined_other", "%1 objects examined"},
    {"Removed_one", "1 object removed"},
    {"Removed_other", "%1 objects removed"},
    {"NotRemoved_one", "1 object not removed"},
    {"NotRemoved_other", "%1 objects not removed"},
    {"Restored_one", "1 session restored"},
    {"Restored_other", "%1 sessions restored"},
    {"NotRestored_one", "1 session not restored"},
    {"NotRestored_other", "%1 sessions not restored"},
    {"Allowed_one", "1 object allowed"},
    {"Allowed_other", "%1 objects allowed"},
    {"NotAllowed_one", "1 object not allowed"},
    {"NotAllowed_other", "%1 objects not allowed"},
    {"Unlisted_one", "1 more object is counted but not listed"},
    {"Unlisted_other", "%1 more objects are counted but not listed"},
    {"SummaryExamined", "%1 (%2)"},
    {"SummaryCancelled", "Cancelled: %1"},
    {"SummaryFailed", "Failed: %1"},
    {"UpdateVersion", "definitions of version %1"},
    {"UpdateVersions", "definitions of version %2 in place of %1"},
    {"ScheduledQuick", "quick scan"},
    {"ScheduledFull", "full scan"},
    {"ScheduleOff", "No scheduled scan"},
    {"TaskDescription", "Scans this computer for spyware and other unwanted programs at the time set in Tervo "
                        "Brisko Scoutra."},
    {"ScheduleDaily", "Every day at %1: %2, %3"},
    {"ScheduleWeekly", "Every %1 at %2: %3, %4"},
    {"ScheduleRemove", "removing what is found"},
    {"ScheduleReport", "only reporting what is found"},
    {"Day0", "Sunday"},
    {"Day1", "Monday"},
    {"Day2", "Tuesday"},
    {"Day3", "Wednesday"},
    {"Day4", "Thursday"},
    {"Day5", "Friday"},
    {"Day6", "Saturday"},
    {"Difference1", "the task is switched off"},
    {"Difference2", "nothing starts it"},
    {"Difference3", "it is started on another occasion"},
    {"Difference4", "it starts at another time"},
    {"Difference5", "it starts on other days"},
    {"Difference6", "something else starts it too"},
    {"Difference7", "it runs nothing"},
    {"Difference8", "it runs another program, or with other options"},
    {"Difference9", "it runs something else too"},
    // The History window.
    {"Caption", "History"},
    {"Heading", "Everything this program did:"},
    {"ShowKind", "&Show:"},
    {"Find", "&Find:"},
    {"AllKinds", "Everything"},
    {"Export", "&Export..."},
    {"Close", "&Close"},
    {"ColumnTime", "Time"},
    {"ColumnKind", "Kind"},
    {"ColumnOutcome", "Result"},
    {"ColumnSummary", "What happened"},
    {"ColumnRole", "Object"},
    {"ColumnName", "Name"},
    {"ColumnLocation", "Location"},
    {"ColumnReason", "Reason"},
    {"Records_one", "1 record"},
    {"Records_other", "%1 records"},
    {"RecordsShown", "%1 of %2 records"},
    {"NoRecords", "Nothing has been recorded yet."},
    {"ChooseRecord", "Choose a record to see what it found and did."},
    {"Subject", "About: %1"},
    {"DoneBy", "On %1 by %2, with %3"},
    {"Unreadable", "Part of the history cannot be read: %1"},
    {"Damaged_one", "1 byte of the history is damaged; what it held is not shown."},
    {"Damaged_other", "%1 bytes of the history are damaged; what they held is not shown."},
    {"NotWritten", "What this program did last could not be recorded: %1"},
    {"StoppedByError", "stopped by an error of the engine"},
    {"ExportCsv", "Comma-separated values (*.csv)"},
    {"ExportJson", "JSON (*.json)"},
    {"ExportFailed", "The history could not be saved to %1: %2"},
    // The scheduled scan's window and notices.
    {"ScheduleCaption", "Scheduled scan"},
    {"ScheduleHeading", "Let Windows start a scan while you are away:"},
    {"ScheduleWhen", "&Scan:"},
    {"ScheduleNever", "Never"},
    {"ScheduleEveryDay", "Every day"},
    {"ScheduleEveryWeek", "Every week"},
    {"ScheduleOn", "O&n:"},
    {"ScheduleAt", "&At:"},
    {"ScheduleFull", "&Full scan: after the quick scan, every file of the Windows drive"},
    {"ScheduleRemoveFound", "&Remove what is found into the quarantine (else only report it)"},
    {"ScheduleNote", "The scan runs while you are logged on; when the computer was off at that time, it runs as "
                     "soon as it can. What it finds is in the history."},
    {"ScheduleButton", "Sche&duled scan..."},
    {"HistoryButton", "H&istory..."},
    {"OK", "&OK"},
    {"Cancel", "&Cancel"},
    {"ScheduleNotSet", "The scheduled scan was not set: %1"},
    {"ScheduleNotKept", "Windows' Task Scheduler did not keep the scheduled scan as it was set (%1): it will not "
                        "run as set."},
    {"ScheduleMissing", "The scheduled scan (%1) is no longer in Windows' Task Scheduler, so it will not run. "
                        "Set it again with Scheduled scan."},
    {"ScheduleChanged", "The scheduled scan (%1) was changed in Windows' Task Scheduler: %2. Set it again "
                        "with Scheduled scan."},
    {"ScheduleUnknown", "Whether the scheduled scan is still set cannot be checked: %1"},
    {"NotifyTitle", "Scheduled scan"},
    {"NotifyFound", "The scheduled scan found something: %1.<#13><#13>Show the history?"},
    {"NotifyFailed", "The scheduled scan did not run to its end: %1.<#13><#13>Show the history?"},
    // What the history and the Task Scheduler could not do.
    {"FailureMakeFolder", "cannot make the history folder %1: %2"},
    {"FailureTakeLock", "cannot take the history's lock %1: %2"},
    {"FailureFolderUnusable", "the history folder %1 cannot be written: %2"},
    {"FailureCutRecord", "cannot cut the unfinished record off %1: %2"},
    {"FailureBeginFile", "cannot begin the history file %1: %2"},
    {"FailureWriteFile", "cannot write the history file %1: %2"},
    {"FailureReadFile", "%1: %2"},
    {"TaskCannotReach", "the Task Scheduler cannot be reached"},
    {"TaskNotDeleted", "the Task Scheduler did not delete the task"},
    {"TaskFolderNotMade", "the Task Scheduler did not make the folder %1"},
    {"TaskRefused", "the Task Scheduler refused the task"},
    {"TaskSettingNotKept", "the setting cannot be kept in the registry"},
    {"TaskMissing", "there is no such task"},
    {"TaskCannotAsk", "the Task Scheduler cannot be asked"},
    {"TaskFailed", "%1: %2"},
};

// Kind reads this table at the numeric value of the kind, so its order must follow the HistoryKind
// numbering. Slot 0 is never read, because only indices 1 to kLastHistoryKind are used.
const char* const kKindKeys[] = {"", "KindQuick", "KindFull", "KindPath", "KindWatch", "KindScheduled",
                                 "KindRemoval", "KindRestore", "KindUpdate", "KindAllow"};
// This table is indexed by the HistoryOutcome value in the same way, and slot 0 is unused.
const char* const kOutcomeKeys[] = {"", "OutcomeCompleted", "OutcomeIncomplete", "OutcomeCancelled",
                                    "OutcomeFailed"};
// This table is indexed by the HistoryRole value, and slot 0 is unused.
const char* const kRoleKeys[] = {"", "RoleFound", "RoleNotExamined", "RoleRemoved", "RoleNotRemoved",
                                 "RoleRestored", "RoleNotRestored", "RoleAllowed", "RoleNotAllowed"};

// The roles a summary names, with their counting texts, in the order they are said.
const std::pair<kv::HistoryRole, const char*> kSaid[] = {
    {kv::HistoryRole::Found, "Found"},           {kv::HistoryRole::NotExamined, "NotExamined"},
    {kv::HistoryRole::Removed, "Removed"},       {kv::HistoryRole::NotRemoved, "NotRemoved"},
    {kv::HistoryRole::Restored, "Restored"},     {kv::HistoryRole::NotRestored, "NotRestored"},
    {kv::HistoryRole::Allowed, "Allowed"},       {kv::HistoryRole::NotAllowed, "NotAllowed"},
};

// Only these kinds get "nothing found" and the examined count in Summary.
bool IsScan(kv::HistoryKind kind) {
    return kind == kv::HistoryKind::Quick || kind == kv::HistoryKind::Full || kind == kv::HistoryKind::Path ||
           kind == kv::HistoryKind::Watch || kind == kv::HistoryKind::Scheduled;
}

// "12345" -> "12,345" in the English way; a language file gives the separator ("Thousands").
std::wstring Grouped(std::uint64_t n, const std::wstring& separator) {
    std::wstring digits = std::to_wstring(n);
    // Separators are inserted from the right, so positions further left stay valid. For 1234567,
    // at=4 gives "1234,567" and at=1 gives "1,234,567". For 123456, at=3 gives "123,456" and at=0
    // ends the loop, so no separator ever leads.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), separator);
    return digits;
}

} // namespace

// Only the English texts are used, and engine_ stays empty.
HistoryWords::HistoryWords() : texts_(kEnglish) {}

// The English texts are loaded first, so any key that res.ini lacks or leaves empty keeps its
// English text.
HistoryWords::HistoryWords(const std::wstring& resIniPath) : texts_(kEnglish) {
    std::string bytes;
    // When the file cannot be read, everything stays English and engine_ stays empty.
    if (!ReadWholeFile(resIniPath, bytes, 1 << 20)) return;
    for (auto& [key, value] : kv::IniSection(bytes, L"History"))
        if (!value.empty()) texts_[key] = value;
    // From the Engine section only pest-name keys, error keys and DiskFull are kept, for PestName
    // and Code.
    for (auto& [key, value] : kv::IniSection(bytes, L"Engine"))
        if ((key.starts_with("PestName") || key.starts_with("Error") || key == "DiskFull") && !value.empty())
            engine_[key] = value;
}

std::wstring HistoryWords::PestName(const std::wstring& name) const {
    // The lookup answers with an empty string for any key the Engine section did not give.
    return kv::SayPestName(name, [this](const std::string& key) {
        const auto found = engine_.find(key);
        return found == engine_.end() ? std::wstring() : kv::Utf8ToWide(found->second);
    });
}

std::wstring HistoryWords::Text(const std::string& key) const {
    const auto found = texts_.find(key);
    // An unknown key comes back as its own name, so a missing text shows the key rather than
    // nothing.
    if (found == texts_.end()) return kv::Utf8ToWide(key);
    std::wstring text = kv::Utf8ToWide(found->second);
    // Each five-character "<#13>" marker becomes lineBreak. NotifyFound, for example, gets two of
    // them.
    for (std::size_t at; (at = text.find(L"<#13>")) != std::wstring::npos;)
        text.replace(at, 5, lineBreak);
    return text;
}

std::wstring HistoryWords::Text(const std::string& key, std::initializer_list<std::wstring> args) const {
    return Fill(Text(key), args);
}

std::wstring HistoryWords::Count(const std::string& key, std::uint64_t n,
                                 std::initializer_list<std::wstring> more) const {
    // The grouped count is always %1, and the texts in more follow as %2 and onward.
    std::vector<std::wstring> args{Grouped(n, Text("Thousands"))};
    args.insert(args.end(), more.begin(), more.end());
    // Only exactly 1 picks the "_one" text, so 0 reads "0 objects found" and 1234 reads "1,234
    // objects found".
    return Fill(Text(key + (n == 1 ? "_one" : "_other")), args);
}

std::wstring HistoryWords::Fill(const std::wstring& text, const std::vector<std::wstring>& args) {
    return kv::FillNumbered(text, args);
}

std::wstring HistoryWords::Kind(kv::HistoryKind kind) const {
    const auto i = static_cast<std::size_t>(kind);
    // A value of 0 or past the last kind is shown through KindOther with its number, so 12 gives
    // "Other (12)".
    return i >= 1 && i <= kv::kLastHistoryKind ? Text(kKindKeys[i]) : Text("KindOther", {std::to_wstring(i)});
}

std::wstring HistoryWords::Outcome(kv::HistoryOutcome outcome) const {
    const auto i = static_cast<std::size_t>(outcome);
    // An outcome out of range shows only its bare number.
    return i >= 1 && i <= kv::kLastHistoryOutcome ? Text(kOutcomeKeys[i]) : std::to_wstring(i);
}

std::wstring HistoryWords::Role(kv::HistoryRole role) const {
    const auto i = static_cast<std::size_t>(role);
    // A role out of range shows only its bare number.
    return i >= 1 && i <= kv::kLastHistoryRole ? Text(kRoleKeys[i]) : std::to_wstring(i);
}

// Parts are joined with ", ". A completed quick scan with 3 found, 2 removed and 1500 examined
// becomes "3 objects found, 2 objects removed (1,500 objects examined)".
std::wstring HistoryWords::Summary(const kv::HistoryRecord& r) const {
    std::wstring said;
    auto add = [&](const std::wstring& part) { said += (said.empty() ? L"" : L", ") + part; };
    // "nothing found" is said only for scans with no finds that did not fail.
    if (IsScan(r.kind) && r.Count(kv::HistoryRole::Found) == 0 && r.outcome != kv::HistoryOutcome::Failed)
        add(Text("NothingFound"));
    // Roles are named in kSaid's order, and those with a count of zero are left out.
    for (const auto& [role, key] : kSaid)
        if (const std::uint64_t n = r.Count(role)) add(Count(key, n));
    if (r.kind == kv::HistoryKind::Update && !r.subject.empty()) {
        const std::size_t blank = r.subject.find(L' ');
        // A subject of one word names only the new version. "100 101" is split at its first blank
        // and reads "definitions of version 101 in place of 100".
        add(blank == std::wstring::npos
                ? Text("UpdateVersion", {r.subject})
                : Text("UpdateVersions", {r.subject.substr(0, blank), r.subject.substr(blank + 1)}));
    }
    // This wraps all that was said so far, and only when some objects were examined.
    if (IsScan(r.kind) && r.examined) said = Text("SummaryExamined", {said, Count("Examined", r.examined)});
    if (r.outcome == kv::HistoryOutcome::Failed)
        said = Text("SummaryFailed", {said.empty() ? r.message : r.message.empty() ? said : r.message + L"; " + said});
    else if (r.outcome == kv::HistoryOutcome::Cancelled)
        said = Text("SummaryCancelled", {said});
    // Only the first character is raised, so "nothing found" starts the line as "Nothing found".
    if (!said.empty()) said[0] = static_cast<wchar_t>(std::towupper(said[0]));
    return said;
}

std::wstring HistoryWords::Subject(const kv::HistoryRecord& r) const {
    if (r.kind == kv::HistoryKind::Scheduled)
        return Text(r.subject == L"full" ? "ScheduledFull" : "ScheduledQuick");
    // Update subjects are not shown here, since Summary already says the versions.
    return r.kind == kv::HistoryKind::Update ? L"" : r.subject;
}

std::wstring HistoryWords::Schedule(const kv::ScanSchedule& s) const {
    // Off short-circuits before any time or scan text is built.
    if (s.frequency == kv::ScheduleFrequency::Off) return Text("ScheduleOff");
    const std::wstring time = kv::TimeOfDayText(s.hour, s.minute), scan = Text(s.full ? "ScheduledFull" : "ScheduledQuick"),
                       act = Text(s.remove ? "ScheduleRemove" : "ScheduleReport");
    // A weekly schedule puts the day first, as in "Every Monday at TIME: full scan, removing what
    // is found". A daily one reads "Every day at TIME: quick scan, only reporting what is found".
    return s.frequency == kv::ScheduleFrequency::Weekly ? Text("ScheduleWeekly", {Day(s.day), time, scan, act})
                                                         : Text("ScheduleDaily", {time, scan, act});
}

std::wstring HistoryWords::Day(int day) const {
    // Day 0 is Sunday, and anything outside 0 to 6 gives an empty string.
    return day >= 0 && day < 7 ? Text("Day" + std::to_string(day)) : L"";
}

std::wstring HistoryWords::Difference(kv::TaskDifference difference) const {
    // The numeric value of the difference picks DifferenceN. A value with no entry shows its key,
    // such as "Difference0", through Text's fallback.
    return Text("Difference" + std::to_string(static_cast<int>(difference)));
}

std::wstring HistoryWords::Code(unsigned long code) const {
    // An HRESULT that carries a system code has that code's words.
    const unsigned long system =
        (code & 0x80000000u) && HRESULT_FACILITY(code) == FACILITY_WIN32 ? HRESULT_CODE(code) : code;
    const std::string codeKey = "Error" + std::to_string(code);
    return CodeInWords(static_cast<DWORD>(code), [&](const std::string& key) {
        // When CodeInWords asks for this code's own "Error" key, the answer is looked up under the
        // system code instead, so res.ini's text for a system error also serves the HRESULT form
        // of it. Other keys are looked up unchanged.
        const auto found = engine_.find(key == codeKey ? "Error" + std::to_string(system) : key);
        return found == engine_.end() ? std::wstring() : kv::Utf8ToWide(found->second);
    });
}

std::wstring HistoryWords::Failure(const HistoryFailure& failure) const {
    static const char* const keys[] = {"",
                                       "FailureMakeFolder",
                                       "FailureTakeLock",
                                       "FailureFolderUnusable",
                                       "FailureCutRecord",
                                       "FailureBeginFile",
                                       "FailureWriteFile",
                                       "FailureReadFile"};
    // The step value indexes keys, whose order follows HistoryFailure::Step from None to ReadFile.
    // Each text takes the path as %1 and the code's words as %2.
    const auto i = static_cast<std::size_t>(failure.step);
    // None, or a step past the table, gives an empty string.
    if (i == 0 || i >= std::size(keys)) return L"";
    return Text(keys[i], {failure.path, Code(failure.code)});
}

std::wstring HistoryWords::Failure(const TaskFailure& failure) const {
    static const char* const keys[] = {"",
                                       "TaskCannotReach",
                                       "TaskNotDeleted",
                                       "TaskFolderNotMade",
                                       "TaskRefused",
                                       "TaskSettingNotKept",
                                       "TaskMissing",
                                       "TaskCannotAsk"};
    const auto i = static_cast<std::size_t>(failure.step);
    if (i == 0 || i >= std::size(keys)) return L"";
    // kTaskFolder is passed as %1 to every key, but only TaskFolderNotMade uses it.
    const std::wstring what = Text(keys[i], {kTaskFolder});
    // A code of 0 leaves only the description. Any other code is added after it through
    // TaskFailed's "%1: %2".
    return failure.code == 0 ? what : Text("TaskFailed", {what, Code(static_cast<unsigned long>(failure.code))});
}

std::wstring HistoryLocalTime(std::uint64_t filetime) {
    // The 64-bit count is split into the FILETIME's low and high halves.
    const FILETIME utc{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
    SYSTEMTIME st{}, here{};
    // The UTC time is converted to the current time zone. If either conversion fails, the result
    // is an empty string.
    if (!FileTimeToSystemTime(&utc, &st) || !SystemTimeToTzSpecificLocalTime(nullptr, &st, &here)) return L"";
    wchar_t text[40];
    // The result has the fixed form "YYYY-MM-DD hh:mm:ss", which is 19 characters and fits the
    // 40-character buffer.
    swprintf(text, 40, L"%04u-%02u-%02u %02u:%02u:%02u", here.wYear, here.wMonth, here.wDay, here.wHour,
             here.wMinute, here.wSecond);
    return text;
}

} // namespace kvw
