// One removal into the quarantine: the location read, the process stopped, the object captured, its entry
// appended to the session (a new session published with it), the object deleted, and the entry withdrawn
// again where the deletion was refused with every object still in place.
//
// Order of work for every object: write it whole into the session, flush, read it back and verify, commit
// the session, and only then delete it from its place. Killed at any moment, the object is in place or in
// the session.
#include "kvctl/quarantine/quarantine_removal.h"

#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/hosts_files.h"
#include "kvctl/platform/locations.h"
#include "kvctl/platform/words.h"

#include "kvctl/core/certificates.h"
#include "kvctl/core/cookies.h"
#include "kvctl/core/extensions.h"
#include "kvctl/core/hosts.h"
#include "kvctl/core/policies.h"
#include "kvctl/core/proxies.h"
#include "kvctl/core/text.h"

#include <tlhelp32.h>

#include <algorithm>
#include <optional>

namespace kvw {
namespace {

// Stops every process whose image is the file; true when none of them is left running.
bool StopProcesses(const std::wstring& image, std::wstring& error) {
    UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) {
        error = Say("CannotListProcesses");
        return false;
    }
    bool all = true;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap.Get(), &pe); ok; ok = Process32NextW(snap.Get(), &pe)) {
        if (pe.th32ProcessID == GetCurrentProcessId()) continue;
        UniqueHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                      FALSE, pe.th32ProcessID));
        if (!proc) continue;
        std::wstring buf(32768, L'\0');
        DWORD len = static_cast<DWORD>(buf.size());
        if (!QueryFullProcessImageNameW(proc.Get(), 0, buf.data(), &len)) continue;
        if (!kv::EqualNoCase(std::wstring(buf.data(), len), image)) continue;
        if (!TerminateProcess(proc.Get(), 1) || WaitForSingleObject(proc.Get(), 10000) != WAIT_OBJECT_0) {
            error = Say("CannotStopProcess", {image});
            all = false;
        }
    }
    return all;
}

RemovalResult Outcome(RemovalOutcome outcome, std::wstring reason, DWORD code = 0) {
    if (outcome != RemovalOutcome::Removed && reason.empty()) reason = Say("ObjectNotRemoved");
    return {outcome, std::move(reason), code};
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

// What a location names, by the first of its forms it reads as.
struct RemovalJob::Target {
    enum class Kind { CookieRows, Extension, Setting, Hosts, Certificate, Policy, Proxy, OnDisk } kind;
    std::wstring word, path;                     // OnDisk: the kind word (File, Folder, Process...) and path
    std::wstring store, host;                    // CookieRows
    std::wstring profile, id, setting, url;      // Extension, Setting
    std::wstring file, name;                     // Hosts (and Proxy's name)
    std::wstring certStore, thumbprint, subject; // Certificate
    std::wstring object, entry, value, program;  // Policy, Proxy

    bool Parse(const std::wstring& location) {
        using K = Kind;
        kind = kv::ParseCookieRowsLocation(location, store, host)                       ? K::CookieRows
               : kv::ParseExtensionLocation(location, profile, id)                      ? K::Extension
               : kv::ParseSettingLocation(location, profile, setting, url)              ? K::Setting
               : kv::ParseHostsLocation(location, file, name)                           ? K::Hosts
               : kv::ParseCertificateLocation(location, certStore, thumbprint, subject) ? K::Certificate
               : kv::ParsePolicyLocation(location, object, entry)                       ? K::Policy
               : kv::ParseProxyLocation(location, object, name, value, program)         ? K::Proxy
                                                                                        : K::OnDisk;
        return kind != K::OnDisk || ParseLocation(location, word, path);
    }
    // A file, folder or process image: its place on disk, which a folder this session took may hold.
    std::wstring Place() const { return kind == Kind::OnDisk ? path : std::wstring(); }
};

std::unique_ptr<RemovalJob> RemovalJob::Open(const std::wstring& programFolder) {
    std::string error;
    SharedDefinitions defs =
        EnsureQuarantineFolder(programFolder) ? LoadSharedDefinitions(programFolder, error) : nullptr;
    if (!defs) return nullptr;
    DiscardStaleDrafts(programFolder);
    DiscardRestoreLeftovers(QuarantineFolderOf(programFolder));
    return std::make_unique<RemovalJob>(programFolder, std::move(defs));
}

RemovalJob::RemovalJob(std::wstring programFolder, SharedDefinitions defs)
    : folder_(std::move(programFolder)), quarantine_(QuarantineFolderOf(folder_)), defs_(std::move(defs)) {}

void RemovalJob::NewScan() {
    session_.clear();
    taken_.clear();
    takenPaths_.clear();
}

RemovalResult RemovalJob::Remove(std::int32_t pestId, const std::wstring& location) {
    Target target;
    if (!target.Parse(location))
        return Outcome(RemovalOutcome::Invalid,
                       Say("NotALocation", {location}));
    // The set in use now: an update applied since the last removal brings pests this object has not
    // seen (files unchanged since they were loaded are not read again; a set that does not load
    // whole leaves the one held).
    std::string ignored;
    if (SharedDefinitions fresh = LoadSharedDefinitions(folder_, ignored)) defs_ = std::move(fresh);
    const std::optional<kv::PestInfo> pest = defs_->FindPest(pestId);
    if (!pest)
        return Outcome(RemovalOutcome::Invalid, Say("UnknownPest", {std::to_wstring(pestId)}));
    // The quarantine's seal key before anything is done: a process is not stopped, nor an object
    // captured, for a removal the quarantine cannot take (its key is missing while sessions need it).
    // The first removal of a session looks at both copies of the key again.
    std::wstring error;
    {
        std::string key;
        if (!SealKey(quarantine_, true, key, error, session_.empty()))
            return Outcome(RemovalOutcome::Failed, error);
    }
    if (target.word == L"Process" && !StopProcesses(target.path, error))
        return Outcome(RemovalOutcome::Refused, error);
    if (target.kind == Target::Kind::CookieRows && !batch_) batch_ = std::make_unique<CookieBatch>();
    std::vector<CapturedObject> objects;
    if (!Capture(target, objects, error)) {
        if (TakenInThisSession(pestId, location, target.Place())) return Outcome(RemovalOutcome::Removed, {});
        return Outcome(RemovalOutcome::Refused, error);
    }
    // An entry that changes nothing is never committed, so "Removed" is never said for it (unless this
    // session took the object already).
    if (objects.empty()) {
        if (TakenInThisSession(pestId, location, target.Place())) return Outcome(RemovalOutcome::Removed, {});
        return Outcome(RemovalOutcome::Unchanged,
                       Say("NothingToChange", {location}));
    }
    std::uint64_t before = 0;
    RemovalResult failure;
    if (!Record(pestId, location, pest->name, objects, before, failure)) return failure;
    bool anyDeleted = false;
    if (DeleteCaptured(objects, quarantine_, error, &anyDeleted)) {
        taken_.emplace(pestId, kv::FoldCase(location));
        if (!target.Place().empty())
            takenPaths_.emplace_back(kv::FoldCase(target.path), target.word == L"Folder");
        return Outcome(RemovalOutcome::Removed, {});
    }
    if (anyDeleted) return Outcome(RemovalOutcome::Incomplete, error);
    // Refused with every object still in place: the entry goes again, and with it a session it
    // alone made. Killed before that, the entry stays, and a restore finds its objects in place.
    if (WithdrawEntry(session_, before) && before == kv::kSessionHeaderSize) session_.clear();
    return Outcome(RemovalOutcome::Refused, error);
}

bool RemovalJob::Capture(const Target& t, std::vector<CapturedObject>& objects, std::wstring& error) {
    using K = Target::Kind;
    switch (t.kind) {
    case K::CookieRows:
        return CaptureCookieRowsObject(t.store, t.host, objects, error);
    case K::Extension:
        return CaptureExtensionObjects(t.profile, t.id, quarantine_, objects, error);
    case K::Setting:
        return CaptureSettingObjects(t.profile, t.setting, t.url, HijackMarks(*defs_), objects, error);
    case K::Hosts:
        return CaptureHostsObject(defs_->hosts, HostsRulesOf(*defs_, folder_), t.file, t.name, objects,
                                  error);
    case K::Certificate:
        return CaptureCertificateObjects(defs_->roots, t.certStore, t.thumbprint, objects, error);
    case K::Policy:
        return CapturePolicyObjects(t.object, t.entry, objects, error);
    case K::Proxy:
        return CaptureProxyObjects(t.object, t.name, t.value, objects, error);
    case K::OnDisk:
        break;
    }
    return CaptureObjects(t.word, t.path, objects, error);
}

// The entry appended to this scan's session, or to a new one, published once it holds the entry. A session
// file that was restored or deleted meanwhile is not reused.
bool RemovalJob::Record(std::int32_t pestId, const std::wstring& location, const std::wstring& pestName,
                        const std::vector<CapturedObject>& objects, std::uint64_t& before,
                        RemovalResult& failure) {
    std::wstring error;
    if (SessionLives()) {
        if (AppendEntry(session_, pestId, location, pestName, objects, error, &before)) return true;
        failure = Outcome(RemovalOutcome::Failed, error);
        return false;
    }
    std::wstring draft, published;
    if (!CreateSessionDraft(folder_, draft)) {
        const DWORD code = GetLastError();
        failure = Outcome(
            RemovalOutcome::Failed,
            Say("CannotCreateSession", {quarantine_, ErrorText(code)}), code);
        return false;
    }
    if (!AppendEntry(draft, pestId, location, pestName, objects, error, &before)) {
        DeleteFileW(LongPath(draft).c_str());
        failure = Outcome(RemovalOutcome::Failed, error);
        return false;
    }
    if (!PublishSession(folder_, draft, published)) {
        DeleteFileW(LongPath(draft).c_str()); // the object has not been touched yet
        failure =
            Outcome(RemovalOutcome::Failed, Say("CannotNameSession", {quarantine_}));
        return false;
    }
    session_ = published;
    taken_.clear();
    takenPaths_.clear();
    return true;
}

bool RemovalJob::SessionLives() const {
    return !session_.empty() && Exists(session_);
}

// An object this session took already, asked for again under another pest (a file that two pests'
// signatures match, a setting with two hijack marks) or as a part of a folder it took. It is in the
// quarantine, not refused: the caller is not told of a refusal for an object it has just removed. Only
// while that session is the current one and nothing has come back to the object's place; the same pest
// asked for twice at one location is refused as ever (nothing of it is left to remove).
bool RemovalJob::TakenInThisSession(std::int32_t pestId, const std::wstring& location,
                                    const std::wstring& path) const {
    if (!SessionLives()) return false;
    const std::wstring folded = kv::FoldCase(location);
    if (taken_.count({pestId, folded})) return false;
    if (path.empty())
        return std::any_of(taken_.begin(), taken_.end(), [&](const auto& t) { return t.second == folded; });
    const std::wstring place = kv::FoldCase(path);
    bool taken = false;
    for (const auto& [was, folder] : takenPaths_)
        taken = taken || place == was ||
                (folder && place.size() > was.size() && place.compare(0, was.size(), was) == 0 &&
                 place[was.size()] == L'\\');
    return taken && !Exists(path);
}

} // namespace kvw
