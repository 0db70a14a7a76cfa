// The history and the scheduled scan in a person's words, in the language of the program folder's res.ini
// (section "History", UTF-8; English built in). A record keeps no words of its own, only what happened:
// the words are made when it is shown, by the program and KVClean alike. A text with a number has a form
// for each plural category of the language (KEY_one for exactly 1, KEY_other for the rest, as English
// and German have them); %1 ... %9 are its arguments.
#pragma once

#include "kvctl/core/history.h"
#include "kvctl/core/task_schedule.h"
#include "kvctl/shared/history_store.h"
#include "kvctl/shared/task_scheduler.h"

#include <initializer_list>
#include <map>
#include <string>

namespace kvw {

class HistoryWords {
public:
    HistoryWords(); // English
    // The texts of res.ini at path; what it lacks (or a file that cannot be read) stays English.
    explicit HistoryWords(const std::wstring& resIniPath);

    // A text by its key, "<#13>" a line break (lineBreak); the key itself where there is none.
    std::wstring Text(const std::string& key) const;
    std::wstring Text(const std::string& key, std::initializer_list<std::wstring> args) const;
    // The form for n, with n as %1 and the rest as %2 ...
    std::wstring Count(const std::string& key, std::uint64_t n, std::initializer_list<std::wstring> more = {}) const;
    std::wstring lineBreak = L"\r\n";

    std::wstring Kind(kv::HistoryKind kind) const;
    std::wstring Outcome(kv::HistoryOutcome outcome) const;
    std::wstring Role(kv::HistoryRole role) const;
    // An object's pest name as the record keeps it (the definitions'), in the language's words where it
    // is a description of its own (section "Engine", kv::PestNameKey); any other name as it is.
    std::wstring PestName(const std::wstring& name) const;
    // What the record tells, in a line: "3 objects found, 1 object not examined (1,204 objects examined)".
    std::wstring Summary(const kv::HistoryRecord& record) const;
    // What it was about, where it says more than its kind: the paths scanned, a scheduled scan's kind.
    std::wstring Subject(const kv::HistoryRecord& record) const;

    // "Every Monday at 20:00: full scan, removing what is found", or that there is none.
    std::wstring Schedule(const kv::ScanSchedule& schedule) const;
    std::wstring Day(int day) const;
    std::wstring Difference(kv::TaskDifference difference) const;

    // What the history or the Task Scheduler could not do, with the system's code in the same language.
    std::wstring Failure(const HistoryFailure& failure) const;
    std::wstring Failure(const TaskFailure& failure) const;
    // A system code (or an HRESULT) in words with its number: the language's own words for the code
    // (section "Engine", Error<code>) where it has them.
    std::wstring Code(unsigned long code) const;

    // %1 ... %9 replaced by the arguments in one pass (an argument's own "%2" stays as it is).
    static std::wstring Fill(const std::wstring& text, const std::vector<std::wstring>& args);

private:
    std::map<std::string, std::string> texts_;
    // The language's own words of section "Engine" the history says too: pest names (kv::PestNameKey) and
    // the words of a system code.
    std::map<std::string, std::string> engine_;
};

// A record's time (a FILETIME of UTC) as local "YYYY-MM-DD HH:MM:SS": the same in every language, and
// sortable in a spreadsheet; empty when it cannot be told.
std::wstring HistoryLocalTime(std::uint64_t filetime);

} // namespace kvw
