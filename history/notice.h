#pragma once
// The notice of a scan the user did not start (the scheduled one; later the watch's): what it found, or
// that it did not run to its end, with a way to the history. KVClean, which has no window, starts the
// program with "/notify TIME" (the record's time) once the record is written.
#include "kvctl/core/history.h"
#include "kvctl/shared/history_words.h"

#include <cstdint>
#include <optional>
#include <string>

namespace history {

// The record of that time in the history of the program folder, the newest of them.
std::optional<kv::HistoryRecord> FindRecord(const std::wstring& programFolder, std::uint64_t time);
// What the notice says of the record; empty when there is nothing the user needs to hear (nothing found,
// everything examined).
std::wstring NoticeText(const kv::HistoryRecord& record, const kvw::HistoryWords& words);
// "/notify TIME" of a command line: the time, when it is there.
std::optional<std::uint64_t> NoticeRequest(const std::wstring& commandLine);

} // namespace history
