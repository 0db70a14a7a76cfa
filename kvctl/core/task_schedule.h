// Scheduled scans: the schedule, the task that Windows' Task Scheduler runs for it (its XML, schema 1.2),
// and what a registered task's XML says of it, so that a task changed or disabled since is found.
//
// The task runs KVClean.exe with ScheduledScanArguments at the time of the day (every day, or on one day
// of the week), as the user who set it and only while that user is logged on (so that what it finds can
// be shown), and as soon as it can when the computer was off at that time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum class ScheduleFrequency : std::uint8_t { Off = 0, Daily = 1, Weekly = 2 };

struct ScanSchedule {
    ScheduleFrequency frequency = ScheduleFrequency::Off;
    int day = 1; // weekly: 0 Sunday, 1 Monday ... 6 Saturday
    int hour = 12, minute = 0;
    bool full = false;   // the quick steps and then the whole Windows drive
    bool remove = false; // what is found goes into the quarantine; else it is only reported
    bool operator==(const ScanSchedule&) const = default;
};

// "mon" ... "sun", "monday" ... "sunday" (any case), or 1 (Monday) ... 7 (Sunday).
bool ParseDayName(std::wstring_view text, int& day);
// The English name of a day, as the task's XML names it ("Monday").
std::wstring DayName(int day);
// "H:MM" or "HH:MM", 0:00 to 23:59.
bool ParseTimeOfDay(std::wstring_view text, int& hour, int& minute);
std::wstring TimeOfDayText(int hour, int minute); // "HH:MM"

// The arguments the task gives KVClean.exe: "--scheduled", then "--full" and "--remove" as set.
std::wstring ScheduledScanArguments(const ScanSchedule& schedule);

struct TaskXmlInput {
    ScanSchedule schedule;
    std::wstring command;          // KVClean.exe's full path
    std::wstring workingDirectory; // the program folder
    std::wstring userId;           // the user's SID ("S-1-5-21-...")
    std::wstring author;           // the product's name
    std::wstring description;      // what the task does, in the user's words
    std::wstring startDate;        // the day of the first run, "YYYY-MM-DD" (local)
};
// The task's XML, UTF-16 as the Task Scheduler takes it; its texts are escaped.
std::wstring ScheduledTaskXml(const TaskXmlInput& input);

// What a task's XML says that the scan depends on.
struct TaskTrigger {
    std::wstring kind; // the element: "CalendarTrigger", "TimeTrigger", "LogonTrigger", ...
    bool enabled = true;
    std::wstring startBoundary;
    bool byDay = false, byWeek = false, other = false; // the calendar trigger's schedule
    int daysInterval = 1, weeksInterval = 1;
    unsigned daysOfWeek = 0; // bit 0 Sunday ... bit 6 Saturday
};
struct TaskAction {
    std::wstring kind; // "Exec", "ComHandler", ...
    std::wstring command, arguments, workingDirectory;
};
struct TaskFacts {
    bool enabled = true; // Settings/Enabled
    std::vector<TaskTrigger> triggers;
    std::vector<TaskAction> actions;
};
// False with the reason when the text is no well-formed XML of a task.
bool ReadTaskXml(std::wstring_view xml, TaskFacts& facts, std::string& error);

// How a registered task differs from what was set; none when it runs the scan as set.
enum class TaskDifference : std::uint8_t {
    Disabled = 1,     // the task, or its one trigger, is switched off
    NoTrigger = 2,    // nothing starts it
    OtherTrigger = 3, // something else starts it: a log-on, one time only, a monthly calendar, ...
    OtherTime = 4,    // it starts at another time of the day
    OtherDays = 5,    // on other days (daily instead of weekly, another weekday, every n days or weeks)
    MoreTriggers = 6, // something else starts it too
    NoAction = 7,     // it runs nothing
    OtherCommand = 8, // it runs another program, or KVClean.exe with other arguments
    MoreActions = 9,  // it runs something else too
};
// Its name for tools: "disabled", "no_trigger", "other_trigger", "other_time", "other_days", "more_triggers",
// "no_action", "other_command", "more_actions".
std::string TaskDifferenceName(TaskDifference difference);
std::vector<TaskDifference> CompareTask(const TaskFacts& facts, const ScanSchedule& schedule,
                                        std::wstring_view command, std::wstring_view arguments);

} // namespace kv
