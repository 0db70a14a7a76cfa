// KVClean's commands on the quarantine's sessions: --list, --restore and --delete.
#include "kvctl/kvclean/kvclean.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/words.h"
#include "kvctl/core/text.h"

#include <oleauto.h>

using Microsoft::WRL::ComPtr;

namespace kvclean {

namespace {

// A session's time: when its removal began, as the engine tells it; where the session does not tell (its
// header is damaged), the time its file was last written. Both empty when neither is known.
void SessionTimes(IQuarantineSession* session, const std::wstring& file, std::wstring& local,
                  std::wstring& iso) {
    local.clear();
    iso.clear();
    DATE utc = 0;
    SYSTEMTIME st{};
    if (SUCCEEDED(session->GetTime(&utc)) && utc != 0 && VariantTimeToSystemTime(utc, &st))
        return TimeTexts(st, local, iso);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(kvw::LongPath(file).c_str(), GetFileExInfoStandard, &data) &&
        FileTimeToSystemTime(&data.ftLastWriteTime, &st))
        TimeTexts(st, local, iso);
}

ComPtr<IQuarantine> OpenQuarantine(const std::wstring& folder) {
    kvw::Bstr folderB(folder);
    auto quarantine = Create<IQuarantine>(CLSID_Quarantine);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!quarantine || FAILED(quarantine->Initialize(folderB.Get(), &ok)) || ok == VARIANT_FALSE) {
        Err(T("CannotInitQuarantine", {folder}));
        Json("error").Text("message", T("CannotInitQuarantine", {folder})).Print();
        return nullptr;
    }
    return quarantine;
}

std::vector<ComPtr<IQuarantineSession>> Sessions(IQuarantine* quarantine) {
    std::vector<ComPtr<IQuarantineSession>> sessions;
    ComPtr<IQuarantineSession> s;
    for (quarantine->GetFirstSession(s.ReleaseAndGetAddressOf()); s;
         quarantine->GetNextSession(s.ReleaseAndGetAddressOf()))
        sessions.push_back(s);
    return sessions;
}

LONG SessionNumber(IQuarantineSession* session) {
    LONG id = 0;
    session->GetId(&id);
    return id;
}

// The states of a session, as --json names them and as the texts' keys do.
struct StateName {
    LONG state;
    const char *word, *key;
};
constexpr StateName kStates[] = {
    {kvSessionRestorable, "restorable", "StateRestorable"},
    {kvSessionKeyMissing, "seal_key_missing", "StateKeyMissing"},
    {kvSessionKeyLocked, "seal_key_locked", "StateKeyLocked"},
    {kvSessionOtherKey, "other_seal_key", "StateOtherKey"},
    {kvSessionChanged, "changed", "StateChanged"},
    {kvSessionNotSealed, "not_sealed", "StateNotSealed"},
    {kvSessionDamaged, "damaged", "StateDamaged"},
    {kvSessionUnreadable, "unreadable", "StateUnreadable"},
};

// What a session holds and whether it can be restored, as the engine's ISessionContents tells it: the
// contents in the installed language ("3 objects: A, B, C, …"), made from what the session recorded.
struct SessionReport {
    LONG objects = 0;
    std::vector<std::wstring> pests; // as the definitions named them (the JSON's), the description in words
    std::wstring description;        // empty when the contents cannot be read
    const StateName* state = &kStates[7];
    std::wstring reason;
};
SessionReport ReportOf(IQuarantineSession* session) {
    SessionReport r;
    ComPtr<ISessionContents> contents;
    if (FAILED(session->QueryInterface(__uuidof(ISessionContents),
                                       reinterpret_cast<void**>(contents.GetAddressOf())))) {
        // An engine without it: its own words, and nothing of the state.
        kvw::Bstr description;
        session->GetDescription(description.Put());
        r.description = description.Str();
        return r;
    }
    LONG state = kvSessionUnreadable;
    kvw::Bstr reason;
    if (SUCCEEDED(contents->GetState(&state, reason.Put())))
        for (const StateName& s : kStates)
            if (s.state == state) r.state = &s;
    r.reason = reason.Str();
    contents->GetObjectCount(&r.objects);
    for (LONG i = 0;; ++i) {
        kvw::Bstr name;
        if (contents->GetPestName(i, name.Put()) != S_OK) break;
        r.pests.push_back(name.Str());
    }
    if (r.objects > 0) {
        std::wstring names;
        for (std::size_t i = 0; i < r.pests.size() && i < 3; ++i)
            names += (i ? L", " : L"") + kvw::PestNameWords(r.pests[i]);
        if (r.pests.size() > 3) names += L", \u2026";
        r.description = T.Count("SessionObjects", static_cast<unsigned long long>(r.objects), {names});
    }
    return r;
}

} // namespace

int ListSessions(const std::wstring& folder) {
    auto quarantine = OpenQuarantine(folder);
    if (!quarantine) return kError;
    const auto sessions = Sessions(quarantine.Get());
    std::size_t notRestorable = 0;
    for (auto& session : sessions) {
        kvw::Bstr file;
        session->GetFileName(file.Put());
        std::wstring local, iso;
        SessionTimes(session.Get(), file.Str(), local, iso);
        const LONG number = SessionNumber(session.Get());
        const SessionReport report = ReportOf(session.Get());
        const bool restorable = report.state->state == kvSessionRestorable;
        if (!restorable) ++notRestorable;
        // A session whose contents cannot be read says nothing of itself: its file stands in.
        std::wstring line = std::to_wstring(number) + L"\t" + local + L"\t" +
                            (report.description.empty() ? file.Str() : report.description) + L"\t" +
                            T(report.state->key);
        if (!restorable && !report.reason.empty()) line += L"\t" + report.reason;
        Out(line);
        std::string pests = "[";
        for (const std::wstring& pest : report.pests) {
            if (pests.size() > 1) pests += ',';
            pests += kv::JsonString(pest);
        }
        Json("session")
            .Number("number", number)
            .Text("time", iso)
            .Text("description", report.description)
            .Number("objects", report.objects)
            .Raw("pests", pests + "]")
            .Raw("restorable", restorable ? "true" : "false")
            .Raw("state", std::string("\"") + report.state->word + "\"")
            .Text("reason", report.reason)
            .Text("file", file.Str())
            .Print();
    }
    Err(T.Count("Sessions", sessions.size()));
    if (notRestorable) Err(T.Count("NotRestorable", notRestorable));
    return kClean;
}

// Deletes the session of that number.
int DeleteSession(const std::wstring& folder, LONG number) {
    auto quarantine = OpenQuarantine(folder);
    if (!quarantine) return kError;
    ComPtr<IQuarantineSession> session;
    for (auto& s : Sessions(quarantine.Get()))
        if (SessionNumber(s.Get()) == number) session = s;
    if (!session) {
        Err(T("NoSuchSession", {std::to_wstring(number)}));
        Json("error").Text("message", T("NoSuchSession", {std::to_wstring(number)})).Print();
        return kError;
    }
    kvw::Bstr file;
    session->GetFileName(file.Put());
    VARIANT_BOOL deleted = VARIANT_FALSE;
    g_out.Flush();
    if (SUCCEEDED(quarantine->DeleteSession(session.Get(), &deleted)) && deleted != VARIANT_FALSE) {
        Out(T("LineDeleted") + L"\t" + file.Str());
        Json("deleted").Number("number", number).Text("file", file.Str()).Print();
        Err(T("SessionDeleted", {std::to_wstring(number)}));
        return kClean;
    }
    const std::wstring reason = EngineReason();
    Out(T("LineNotDeleted") + L"\t" + file.Str() + L"\t" + reason);
    Json("not_deleted").Number("number", number).Text("file", file.Str()).Text("reason", reason).Print();
    Err(T("SessionNotDeleted", {std::to_wstring(number)}));
    return kError;
}

// Restores every session (number 0), newest first, or the one of that number.
int Restore(const std::wstring& folder, LONG number) {
    auto quarantine = OpenQuarantine(folder);
    if (!quarantine) return kError;
    // The whole list first: restoring a session removes it from the quarantine's enumeration.
    std::vector<ComPtr<IQuarantineSession>> sessions;
    for (auto& s : Sessions(quarantine.Get()))
        if (number == 0 || SessionNumber(s.Get()) == number) sessions.push_back(s);
    if (number != 0 && sessions.empty()) {
        Err(T("NoSuchSession", {std::to_wstring(number)}));
        Json("error").Text("message", T("NoSuchSession", {std::to_wstring(number)})).Print();
        return kError;
    }
    std::vector<std::wstring> failed; // the reasons of the sessions not restored
    kv::HistoryRecord record = kvw::NewHistoryRecord(kv::HistoryKind::Restore, kOrigin);
    // Newest first, undoing removals in the reverse of their order: what an interrupted removal changed
    // (the time of a folder it emptied in part) is put right by the older session restored after it.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        auto& session = *it;
        kvw::Bstr file;
        session->GetFileName(file.Put());
        // Named in the history as --list names it, in the installed language.
        const std::wstring description = ReportOf(session.Get()).description;
        VARIANT_BOOL restored = VARIANT_FALSE;
        g_out.Flush(); // what is done so far shows while a session is restored
        HRESULT hr = quarantine->RestoreSession(session.Get(), &restored);
        if (SUCCEEDED(hr) && restored != VARIANT_FALSE) {
            Out(T("LineRestored") + L"\t" + file.Str());
            record.Add(kv::HistoryRole::Restored, 0, description, file.Str());
            Json("restored").Number("number", SessionNumber(session.Get())).Text("file", file.Str()).Print();
        } else {
            const std::wstring reason = EngineReason();
            Out(T("LineNotRestored") + L"\t" + file.Str() + L"\t" + reason);
            record.Add(kv::HistoryRole::NotRestored, 0, description, file.Str(), reason);
            Json("not_restored")
                .Number("number", SessionNumber(session.Get()))
                .Text("file", file.Str())
                .Text("reason", reason)
                .Print();
            failed.push_back(reason);
        }
    }
    Err(OutcomeLine("Restored", sessions.size() - failed.size(), failed));
    record.outcome = failed.empty() ? kv::HistoryOutcome::Completed : kv::HistoryOutcome::Incomplete;
    Record(folder, record);
    return failed.empty() ? kClean : kError;
}

} // namespace kvclean
