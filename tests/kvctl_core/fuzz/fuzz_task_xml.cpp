// A registered task's XML, as the Task Scheduler gives it back: any text reads without harm, and a task
// of the harness's own schedule and command, written by ScheduledTaskXml, reads back as running the scan
// as set, whatever its texts hold.
#include "fuzz_support.h"

#include "kvctl/core/task_schedule.h"
#include "kvctl/core/text.h"

std::vector<std::string> FuzzSeeds() {
    const std::string task = "<?xml version=\"1.0\"?><Task xmlns=\"x\"><Triggers><CalendarTrigger><StartBoundary>"
                             "2026-01-01T12:00:00</StartBoundary><ScheduleByWeek><DaysOfWeek><Monday/></DaysOfWeek>"
                             "</ScheduleByWeek></CalendarTrigger></Triggers><Actions><Exec><Command>&quot;a&#x20;b"
                             "&quot;</Command><![CDATA[x]]></Exec></Actions><!-- c --></Task>";
    return {std::string("\x00", 1) + task, std::string("\x01\x02\x0C\x1E\x03") + "\x05" "C:\\k\x03" "S-1"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    if (in.U8() & 1) {
        kv::ScanSchedule s;
        const std::uint8_t bits = in.U8();
        s.frequency = bits & 1 ? kv::ScheduleFrequency::Weekly : kv::ScheduleFrequency::Daily;
        s.full = bits & 2;
        s.remove = bits & 4;
        s.day = in.U8() % 7;
        s.hour = in.U8() % 24;
        s.minute = in.U8() % 60;
        kv::TaskXmlInput task;
        task.schedule = s;
        task.command = kv::Trim(kv::Utf8ToWide(in.Bytes()));
        task.userId = kv::Utf8ToWide(in.Bytes());
        task.description = kv::Utf8ToWide(in.Bytes());
        task.startDate = L"2026-01-01";
        kv::TaskFacts facts;
        std::string error;
        // Texts without NUL or lone surrogates: what a path and a name can hold.
        const std::wstring xml = kv::ScheduledTaskXml(task);
        if (xml.find(L'\0') != std::wstring::npos || task.command.find(L'"') != std::wstring::npos) return 0;
        KV_FUZZ_REQUIRE(kv::ReadTaskXml(xml, facts, error));
        KV_FUZZ_REQUIRE(kv::CompareTask(facts, s, task.command, kv::ScheduledScanArguments(s)).empty());
        return 0;
    }
    const std::wstring xml = kv::Utf8ToWide(in.Rest());
    kv::TaskFacts facts;
    std::string error;
    if (kv::ReadTaskXml(xml, facts, error)) {
        kv::CompareTask(facts, kv::ScanSchedule{}, L"k", L"--scheduled");
    } else {
        KV_FUZZ_REQUIRE(!error.empty());
    }
    return 0;
}
