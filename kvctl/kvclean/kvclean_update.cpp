// KVClean's definition update (--update) through the engine's updater.
#include "kvctl/kvclean/kvclean.h"

#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/files.h"

namespace kvclean {

// The version of the definitions in the folder as they are now; 0 when they cannot be read.
unsigned long DefinitionsVersion(const std::wstring& folder) {
    std::string error;
    const kvw::SharedDefinitions defs = kvw::LoadSharedDefinitions(folder, error);
    return defs ? defs->version : 0;
}

namespace {

// The updater's own words for its last failure, else the reason it left on this thread.
std::wstring UpdaterError(IUpdater* updater) {
    const std::wstring reason = EngineReason();
    kvw::Bstr message;
    if (updater && SUCCEEDED(updater->GetErrorMessage(message.Put())) && !message.Str().empty())
        return message.Str();
    return reason;
}

} // namespace

// A definition update through the engine's updater, as the window makes it: the check against the signed
// index, the download into staging with every hash verified, and the one commit point of the apply.
int Update(const std::wstring& folder, std::wstring index) {
    if (index.empty()) index = T.UpdateIndex();
    const unsigned long before = DefinitionsVersion(folder);
    // Recorded as the window records its updates: the versions of an applied one, the words of a failure.
    kv::HistoryRecord record = kvw::NewHistoryRecord(kv::HistoryKind::Update, kOrigin);
    auto failed = [&](const std::wstring& message) {
        Err(message);
        Json("error").Text("message", message).Print();
        record.outcome = kv::HistoryOutcome::Failed;
        record.message = message;
        Record(folder, record);
        return kError;
    };
    if (index.empty()) return failed(T("NoUpdateIndex", {folder}));
    auto updater = Create<IUpdater>(CLSID_Updater);
    if (!updater) return failed(T("UpdateFailed", {std::to_wstring(before), EngineReason()}));
    auto refused = [&] {
        return failed(T("UpdateFailed", {std::to_wstring(before), UpdaterError(updater.Get())}));
    };
    kvw::Bstr folderB(folder), indexB(index);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(updater->Initialize(folderB.Get(), indexB.Get(), 0, &ok)) || ok == VARIANT_FALSE)
        return refused();
    LONG count = 0, unused = 0;
    if (FAILED(updater->CheckForUpdates(&count, &unused))) return refused();
    if (count <= 0) {
        Out(T("LineUpToDate") + L"\t" + std::to_wstring(before));
        Json("update").Raw("updated", "false").Number("version", before).Print();
        Err(T("UpdateCurrent", {std::to_wstring(before)}));
        return kClean;
    }
    // Nobody to ask whether to go on: the download runs to its end or its first failure.
    LONG downloaded = 0, applied = 0;
    if (FAILED(updater->DownloadUpdates(0, nullptr, &downloaded)) || downloaded != count) return refused();
    if (FAILED(updater->ApplyUpdates(0, &applied)) || applied != count) return refused();
    const unsigned long after = DefinitionsVersion(folder);
    record.subject =
        (before && before != after ? std::to_wstring(before) + L" " : L"") + std::to_wstring(after);
    Record(folder, record);
    Out(T("LineUpdated") + L"\t" + std::to_wstring(before) + L"\t" + std::to_wstring(after));
    Json("update")
        .Raw("updated", "true")
        .Number("previous_version", before)
        .Number("version", after)
        .Number("files", count)
        .Print();
    Err(T("UpdateApplied", {std::to_wstring(before), std::to_wstring(after)}));
    return kFound;
}

} // namespace kvclean
