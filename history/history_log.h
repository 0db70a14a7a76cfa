#pragma once
// The program's records in the history of its program folder (kvctl/shared/history_store.h), written
// through the one writer the program and KVClean share. A record that cannot be written changes nothing of
// what the program did: the caller traces the reason, and the History window says so.
#include "kvctl/core/history.h"
#include "kvctl/shared/history_words.h"

#include <string>

namespace history {

// A record of this moment by the program.
kv::HistoryRecord NewRecord(kv::HistoryKind kind);

// Appends the record; false with the reason in words.
bool Record(const kv::HistoryRecord& record, std::wstring& error);

// The last failure to write a record in this run, empty when there was none.
const std::wstring& LastFailure();

// The history's words in the program's language (res.ini of the program folder).
kvw::HistoryWords Words();

} // namespace history
