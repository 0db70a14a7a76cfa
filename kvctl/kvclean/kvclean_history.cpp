// KVClean's history (--history), its records of what it did, and the scheduled scan (--schedule,
// --scheduled).
#include "kvctl/kvclean/kvclean.h"

#include "kvctl/shared/history_words.h"
#include "kvctl/core/text.h"

namespace kvclean {

namespace {

// Words for the history in KVClean's language, on one line each.
kvw::HistoryWords Words(const std::wstring& folder) {
    kvw::HistoryWords words(folder + L"res.ini");
    words.lineBreak = L" ";
    return words;
}

} // namespace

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
        if (g_json)
            g_out.Bytes(STD_OUTPUT_HANDLE,
                        "{\"type\":\"record\"," + kv::HistoryRecordJson(r, summary).substr(1) + "\n");
        std::wstring line = kvw::HistoryLocalTime(r.time) + L"\t" + words.Kind(r.kind) + L"\t" +
                            words.Outcome(r.outcome) + L"\t" + summary;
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
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &si, &pi))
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

} // namespace kvclean
