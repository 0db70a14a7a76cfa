// The program's records in the history.
#include "history/history_log.h"

#include "app/program.h"
#include "kvctl/shared/history_store.h"

namespace history {
namespace {
// One text for the whole run: Record overwrites it on each failure and nothing here clears it, so
// a later successful append still leaves the older failure reported.
std::wstring& Failure() {
    static std::wstring failure;
    return failure;
}
} // namespace

kv::HistoryRecord NewRecord(kv::HistoryKind kind) {
    return kvw::NewHistoryRecord(kind, L"Scoutra");
}

bool Record(const kv::HistoryRecord& record, std::wstring& error) {
    kvw::HistoryFailure failure;
    if (kvw::AppendHistory(ProgramFolder(), record, failure)) return true;
    // The failure is put in the words of the program's language, read from res.ini.
    error = Words().Failure(failure);
    Failure() = error;
    return false;
}

const std::wstring& LastFailure() {
    return Failure();
}

kvw::HistoryWords Words() {
    return kvw::HistoryWords(ProgramFolder() + L"res.ini");
}

} // namespace history
