/*
 * Checks the scheduled-task support: XML built from a scan schedule, the reader that turns task
 * XML into facts, the comparison that lists each way a task differs from the schedule, and the day
 * and time parsers. Most tests build XML with ScheduledTaskXml, edit it as text with Replaced and
 * pass it through Differences, so the search strings depend on the exact layout the generator
 * writes.
 */
#include "kvctl/core/task_schedule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kv::TaskDifference;

const wchar_t kCommand[] = L"C:\\Program Files\\Tervo Brisko Scoutra\\KVClean.exe";

// The start date reappears verbatim in each trigger's start boundary, and the description carries
// <, > and & so the escaping can be checked.
kv::TaskXmlInput Input(kv::ScanSchedule schedule) {
    kv::TaskXmlInput in;
    in.schedule = schedule;
    in.command = kCommand;
    in.workingDirectory = L"C:\\Program Files\\Tervo Brisko Scoutra";
    in.userId = L"S-1-5-21-1-2-3-1001";
    in.author = L"Tervo Brisko Scoutra";
    in.description = L"Scans <this> computer & reports";
    in.startDate = L"2026-03-02";
    return in;
}

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions only work in functions
// returning void; after a failed parse the default facts are still compared.
std::vector<TaskDifference> Differences(const std::wstring& xml, const kv::ScanSchedule& s) {
    kv::TaskFacts facts;
    std::string error;
    EXPECT_TRUE(kv::ReadTaskXml(xml, facts, error)) << error;
    return kv::CompareTask(facts, s, kCommand, kv::ScheduledScanArguments(s));
}

// Only the first occurrence is replaced; a search string that is not found fails the test and the
// text comes back unchanged.
std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::wstring::npos) << "no " << std::string(from.begin(), from.end());
    if (at != std::wstring::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(TaskSchedule, TheTaskWeRegisterRunsKVCleanAsSet) {
    const kv::ScanSchedule daily{kv::ScheduleFrequency::Daily, 0, 7, 5, false, false};
    const kv::ScanSchedule weekly{kv::ScheduleFrequency::Weekly, 3, 23, 59, true, true};
    for (const auto& s : {daily, weekly}) {
        const std::wstring xml = kv::ScheduledTaskXml(Input(s));
        kv::TaskFacts facts;
        std::string error;
        ASSERT_TRUE(kv::ReadTaskXml(xml, facts, error)) << error;
        ASSERT_EQ(facts.actions.size(), 1u);
        EXPECT_EQ(facts.actions[0].command, kCommand);
        EXPECT_EQ(facts.actions[0].arguments, s.full ? L"--scheduled --full --remove" : L"--scheduled");
        // The boundary is the start date, T, the zero-padded hour and minute, then :00; for
        // example, hour 7 and minute 5 give T07:05:00.
        EXPECT_EQ(facts.triggers.at(0).startBoundary, s.hour == 7 ? L"2026-03-02T07:05:00" : L"2026-03-02T23:59:00");
        EXPECT_TRUE(kv::CompareTask(facts, s, kCommand, kv::ScheduledScanArguments(s)).empty());
    }
    // Texts are escaped.
    EXPECT_NE(kv::ScheduledTaskXml(Input(daily)).find(L"Scans &lt;this&gt; computer &amp; reports"), std::wstring::npos);
}

// A task changed in the Task Scheduler's own window, or kept without parts of it, is told from one
// that runs the scan as set, difference by difference.
TEST(TaskSchedule, EveryChangeToTheTaskIsFound) {
    // Weekly on day 1 at 20:00 with the last flag set: the task holds <Monday />, T20:00:00 and
    // the arguments --scheduled --remove, which the cases below search for.
    const kv::ScanSchedule weekly{kv::ScheduleFrequency::Weekly, 1, 20, 0, false, true};
    const std::wstring xml = kv::ScheduledTaskXml(Input(weekly));
    // The rewritten form closes tags without a space and quotes the command in other case, and it
    // must give no difference. The two Enabled edits are told apart by the element after them, one
    // in the settings and one in the trigger; both count as Disabled.
    struct Case {
        const char* what;
        std::wstring xml;
        std::vector<TaskDifference> expected;
    } cases[] = {
        {"as Windows writes it back",
         Replaced(Replaced(Replaced(xml, L"<Monday />", L"<Monday/>"), L"<Command>", L"<Command>\""),
                  L"KVClean.exe</Command>", L"kvclean.exe\"</Command>"),
         {}},
        {"task disabled", Replaced(xml, L"<Enabled>true</Enabled>\r\n    <ExecutionTimeLimit>",
                                   L"<Enabled>false</Enabled>\r\n    <ExecutionTimeLimit>"),
         {TaskDifference::Disabled}},
        {"trigger disabled", Replaced(xml, L"<Enabled>true</Enabled>\r\n      <ScheduleByWeek>",
                                      L"<Enabled>false</Enabled>\r\n      <ScheduleByWeek>"),
         {TaskDifference::Disabled}},
        {"other time", Replaced(xml, L"T20:00:00", L"T21:00:00"), {TaskDifference::OtherTime}},
        {"other day", Replaced(xml, L"<Monday />", L"<Tuesday />"), {TaskDifference::OtherDays}},
        {"a day more", Replaced(xml, L"<Monday />", L"<Monday /><Friday />"), {TaskDifference::OtherDays}},
        {"every second week", Replaced(xml, L"<WeeksInterval>1", L"<WeeksInterval>2"), {TaskDifference::OtherDays}},
        {"at log-on", Replaced(Replaced(xml, L"<CalendarTrigger>", L"<LogonTrigger>"), L"</CalendarTrigger>",
                               L"</LogonTrigger>"),
         {TaskDifference::OtherTrigger}},
        {"a trigger more", Replaced(xml, L"</Triggers>", L"<BootTrigger /></Triggers>"),
         {TaskDifference::MoreTriggers}},
        {"other arguments", Replaced(xml, L"--scheduled --remove", L"--scheduled"), {TaskDifference::OtherCommand}},
        {"other program", Replaced(xml, L"KVClean.exe</Command>", L"evil.exe</Command>"),
         {TaskDifference::OtherCommand}},
        {"an action more", Replaced(xml, L"</Actions>", L"<Exec><Command>x.exe</Command></Exec></Actions>"),
         {TaskDifference::MoreActions}},
        // What this Wine's Task Scheduler keeps of a task: no trigger, an empty action.
        {"kept without trigger and command",
         L"\uFEFF<!-- Task definition created by Wine -->\n<Task version=\"1.2\" "
         L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n  <Triggers/>\n  <Settings>\n"
         L"    <Enabled>true</Enabled>\n  </Settings>\n  <Actions>\n    <Exec/>\n  </Actions>\n</Task>",
         {TaskDifference::NoTrigger, TaskDifference::OtherCommand}},
        {"no action", Replaced(Replaced(xml, L"<Exec>", L"<!--"), L"</Exec>", L"-->"), {TaskDifference::NoAction}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Differences(c.xml, weekly), c.expected);
    }
    // Daily set, weekly found.
    const kv::ScanSchedule daily{kv::ScheduleFrequency::Daily, 0, 20, 0, false, true};
    // The weekly XML compared against a daily schedule with the same hour and minute reports only
    // OtherDays.
    EXPECT_EQ(Differences(xml, daily), std::vector<TaskDifference>{TaskDifference::OtherDays});
}

TEST(TaskSchedule, XmlThatIsNoTaskIsRefused) {
    // Each must fail with a non-empty error: empty text, an unclosed element, two roots, an entity
    // declared in a DTD, an undeclared entity, an unquoted attribute, another root, and text
    // before the root.
    const wchar_t* bad[] = {
        L"",
        L"<Task><Triggers></Task>",
        L"<Task></Task><Task/>",
        L"<!DOCTYPE Task [<!ENTITY a \"aaaa\">]><Task>&a;</Task>",
        L"<Task><Actions><Exec><Command>&unknown;</Command></Exec></Actions></Task>",
        L"<Task attr=unquoted/>",
        L"<Other/>",
        L"text<Task/>",
    };
    for (const wchar_t* xml : bad) {
        kv::TaskFacts facts;
        std::string error;
        EXPECT_FALSE(kv::ReadTaskXml(xml, facts, error)) << std::string(xml, xml + wcslen(xml));
        EXPECT_FALSE(error.empty());
    }
    kv::TaskFacts facts;
    std::string error;
    // Prefixed elements are accepted, character references and predefined entities are resolved,
    // and CDATA is taken as written, which gives a b&<<c>.
    ASSERT_TRUE(kv::ReadTaskXml(L"<t:Task xmlns:t='x'><t:Actions><t:Exec><t:Command>a&#x20;&#98;&amp;&lt;"
                                L"<![CDATA[<c>]]></t:Command></t:Exec></t:Actions></t:Task>",
                                facts, error))
        << error;
    EXPECT_EQ(facts.actions.at(0).command, L"a b&<<c>");
}

TEST(TaskSchedule, DaysAndTimesAsKVCleanTakesThem) {
    int day = -1;
    // Names are taken in any case, either in full or as three letters, and so are digits 1 to 7,
    // with 7 meaning Sunday, which is 0; two-letter names, 0 and 8 are refused.
    const std::pair<const wchar_t*, int> days[] = {{L"mon", 1}, {L"Sunday", 0}, {L"SAT", 6}, {L"7", 0}, {L"1", 1}};
    for (const auto& [text, expected] : days) {
        EXPECT_TRUE(kv::ParseDayName(text, day)) << text;
        EXPECT_EQ(day, expected) << text;
    }
    for (const wchar_t* bad : {L"mo", L"8", L"0", L"", L"someday"})
        EXPECT_FALSE(kv::ParseDayName(bad, day)) << bad;
    int h = -1, m = -1;
    // The hour may have one digit but the minute needs two; TimeOfDayText pads both, so 7:05 reads
    // back as 07:05.
    EXPECT_TRUE(kv::ParseTimeOfDay(L"7:05", h, m));
    EXPECT_EQ(kv::TimeOfDayText(h, m), L"07:05");
    EXPECT_TRUE(kv::ParseTimeOfDay(L"23:59", h, m));
    for (const wchar_t* bad : {L"24:00", L"12:60", L"12", L"123:00", L"1:5", L"ab:cd", L"12:00:00"})
        EXPECT_FALSE(kv::ParseTimeOfDay(bad, h, m)) << bad;
}

} // namespace
