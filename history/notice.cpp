/*
 * Finds the record that a "/notify TIME" command line names and decides what its notice says. A
 * failed or cancelled run, or one that found pests or left some unremoved, gets a text; any other
 * record gets none. The record is found by reading the whole history each time.
 */
#include "history/notice.h"

#include "kvctl/shared/history_store.h"

#include <cwchar>

namespace history {

std::optional<kv::HistoryRecord> FindRecord(const std::wstring& programFolder, std::uint64_t time) {
    kvw::HistoryContents contents = kvw::ReadHistory(programFolder);
    // Searched from the end, so of several records with the same time the last one in the history
    // wins.
    for (auto it = contents.records.rbegin(); it != contents.records.rend(); ++it)
        if (it->time == time) return std::move(*it);
    return std::nullopt;
}

std::wstring NoticeText(const kv::HistoryRecord& r, const kvw::HistoryWords& words) {
    if (r.outcome == kv::HistoryOutcome::Failed || r.outcome == kv::HistoryOutcome::Cancelled)
        return words.Text("NotifyFailed", {words.Summary(r)});
    if (r.Count(kv::HistoryRole::Found) || r.Count(kv::HistoryRole::NotRemoved))
        return words.Text("NotifyFound", {words.Summary(r)});
    return L"";
}

std::optional<std::uint64_t> NoticeRequest(const std::wstring& commandLine) {
    const std::size_t at = commandLine.find(L"/notify ");
    if (at == std::wstring::npos) return std::nullopt;
    // 8 is the length of "/notify ", so the digits start right after its space; wcstoull stops at
    // the first non-digit, and no digits or a time of 0 count as no request.
    const wchar_t* digits = commandLine.c_str() + at + 8;
    wchar_t* end = nullptr;
    const unsigned long long time = std::wcstoull(digits, &end, 10);
    if (end == digits || time == 0) return std::nullopt;
    return time;
}

} // namespace history
