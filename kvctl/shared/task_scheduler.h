// The scheduled scan as Windows' Task Scheduler (2.0, ITaskService) holds it: one task a user, in a folder
// of the product's own ("\Tervo Brisko Scoutra\Scheduled scan <the user's SID>"), running KVClean.exe of
// the program folder (core/task_schedule.h tells the task), and what the user set, kept in the registry
// beside the program's other options. The program and KVClean set and check it through here alike.
//
// The setting keeps the SHA-256 of the task's XML as the Task Scheduler gave it back right after the
// registration: a task whose XML is the same since is as registered, whatever the Task Scheduler keeps
// of it; one that differs is read and compared with what was set.
#pragma once

#include "kvctl/core/task_schedule.h"

#include <windows.h>

#include <string>
#include <vector>

namespace kvw {

// HKEY_CURRENT_USER\Software\Tervo Brisko Scoutra\Schedule: the product's options key and the key below it.
extern const wchar_t kProductOptionsKey[];
std::wstring ScheduleKeyOf(const std::wstring& optionsKey);

constexpr const wchar_t* kTaskFolder = L"\\Tervo Brisko Scoutra";
// The task of the user this process runs as: "Scheduled scan S-1-5-21-...".
std::wstring ScheduledTaskName();
// The task's full path in the Task Scheduler.
std::wstring ScheduledTaskPath();

struct ScheduleSetting {
    kv::ScanSchedule schedule;
    std::wstring keptXmlSha; // of the task's XML as registered, hex
};
// What was set under the options key (Off, when nothing was).
ScheduleSetting ReadScheduleSetting(const std::wstring& optionsKey);

// What the Task Scheduler (or the registry) did not do, and the code it answered (HRESULT; 0 for none):
// said in the user's language by HistoryWords::Failure.
struct TaskFailure {
    enum class Step {
        None,
        Reach,        // the Task Scheduler cannot be reached
        Delete,       // it did not delete the task
        MakeFolder,   // it did not make the product's folder
        Register,     // it refused the task
        KeepSetting,  // the setting cannot be kept in the registry
        NoSuchTask,   // there is no such task
        Ask,          // it cannot be asked
    } step = Step::None;
    long code = 0;
};

// What registering (or, for Off, deleting) the task came to.
struct ScheduleResult {
    bool done = false;
    TaskFailure failure;                         // why not
    std::wstring xml;                            // the task's XML as registered
    std::wstring keptXml;                        // as the Task Scheduler gave it back
    std::vector<kv::TaskDifference> differences; // what the Task Scheduler did not keep
};
// Registers the task for the schedule (Off: deletes it), with a description in the user's words, and
// keeps the setting under the options key once the Task Scheduler took it. COM is initialised on the
// calling thread.
ScheduleResult SetScheduledScan(const std::wstring& programFolder, const std::wstring& optionsKey,
                                const kv::ScanSchedule& schedule, const std::wstring& description);

// Whether the task set is still there and as set.
struct ScheduleCheck {
    enum class State { Off, AsSet, Missing, Changed, Unknown } state = State::Off;
    kv::ScanSchedule schedule;                   // what was set
    std::vector<kv::TaskDifference> differences; // Changed: how
    TaskFailure failure;                         // Unknown: why the Task Scheduler could not be asked
};
ScheduleCheck CheckScheduledScan(const std::wstring& programFolder, const std::wstring& optionsKey);

// The program's option "Scan for tracking cookies" (on unless set off), which a scheduled quick scan follows.
bool CookieScanOption(const std::wstring& optionsKey);

// The XML of the task as the Task Scheduler holds it now; empty with the failure when there is none.
std::wstring RegisteredTaskXml(TaskFailure& failure);
// The first day on or after today (local time) on which the schedule's time is still to come, "YYYY-MM-DD".
std::wstring NextRunDate(const kv::ScanSchedule& schedule, const SYSTEMTIME& now);

} // namespace kvw
