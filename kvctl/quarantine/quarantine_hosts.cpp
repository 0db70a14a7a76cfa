// The quarantine store: a name's lines of a hosts file. The removal cuts exactly the lines (or, where a line
// maps other names too, the name alone) that send the name elsewhere or block it, and keeps every other
// byte; the file is read from a handle to itself, never through a link, and changed in one replace
// (written beside, flushed, renamed over it). Restore gives every byte back where nobody changed the file
// since. The hosts file is the machine's: a user who may not change it is told that it needs an
// administrator, and nothing changes.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/hosts_files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/hosts.h"
#include "kvctl/core/text.h"

namespace kvw {
namespace {

// Far more than any hosts file; what a session keeps of one object.
constexpr std::uint64_t kMaxHostsFile = 32u << 20;

std::wstring NeedsAdministrator(const std::wstring& path) {
    return Say("HostsNeedsAdministrator", {path});
}

std::wstring InUse(const std::wstring& path) {
    return Say("HostsInUse", {path});
}

// The file read whole from a handle to itself (never through a link), opened for writing too: a user who
// may not change it learns so before anything is written. times, when given, receives its attributes and
// times. gone, when given, is set for a file that is not there.
bool ReadHostsFile(const std::wstring& path, std::string& bytes, std::wstring& error,
                   kv::QuarantinedObject* times = nullptr, bool* gone = nullptr) {
    UniqueFile f;
    if (!OpenExact(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, f, error)) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED) error = NeedsAdministrator(path);
        if (code == ERROR_SHARING_VIOLATION) error = InUse(path);
        if (gone) *gone = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        SetLastError(code);
        return false;
    }
    HandleFacts facts;
    if (!ReadHandleFacts(f.Get(), facts)) {
        error = Describe(L"Cannot read the attributes of", path);
        return false;
    }
    if (facts.links > 1) {
        error = Say("HasHardLink", {path});
        SetLastError(ERROR_CANT_RESOLVE_FILENAME); // a link, as OpenExact refuses one
        return false;
    }
    if (facts.size > kMaxHostsFile) {
        error = Say("TooLargeToChange", {path});
        return false;
    }
    if (times) {
        times->attributes = facts.attributes;
        times->created = facts.created;
        times->accessed = facts.accessed;
        times->written = facts.written;
    }
    bytes.assign(static_cast<std::size_t>(facts.size), '\0');
    if (!bytes.empty() && !ReadAt(f.Get(), 0, bytes.data(), bytes.size())) {
        error = Describe(L"Cannot read", path);
        return false;
    }
    return true;
}

bool Replace(const std::wstring& path, const std::string& bytes, const std::wstring& quarantine,
             std::wstring& error, const kv::QuarantinedObject* times) {
    DWORD code = ERROR_SUCCESS;
    if (ReplaceFileBeside(path, bytes, quarantine, error, times, InUse(path), &code)) return true;
    if (code == ERROR_ACCESS_DENIED) error = NeedsAdministrator(path);
    if (code == ERROR_FILE_READ_ONLY) error = Say("HostsReadOnly", {path});
    return false;
}

} // namespace

bool CaptureHostsObject(const kv::HostsDefinitions& hosts, const kv::HostsRules& rules,
                        const std::wstring& given, const std::wstring& name,
                        std::vector<CapturedObject>& objects, std::wstring& error) {
    objects.clear();
    std::wstring path;
    if (!kv::NormalizeDrivePath(given, path) || !IsHostsFile(hosts, path)) {
        error = Say("NotAHostsFile", {given});
        return false;
    }
    CapturedObject o;
    kv::HostsEdit edit;
    if (!ReadHostsFile(path, edit.before, error, &o.meta)) return false;
    const std::string before = std::move(edit.before);
    if (!kv::PlanHostsRemoval(before, kv::WideToUtf8(name), rules, edit)) {
        error = Say("HostsNoLongerSends", {path, name});
        return false;
    }
    o.meta.type = kv::ObjectType::HostsLines;
    o.meta.path = path;
    o.meta.valueName = name;
    o.data = kv::EncodeHostsEdit(edit);
    objects.push_back(std::move(o));
    return true;
}

bool ApplyCapturedHostsObject(const CapturedObject& o, const std::wstring& quarantine, std::wstring& error) {
    kv::HostsEdit edit;
    std::string why, now;
    if (!kv::DecodeHostsEdit(o.data, edit, why)) {
        error = Say("LinesNotCapturedWhole", {o.meta.path, kv::Utf8ToWide(why)});
        return false;
    }
    if (!ReadHostsFile(o.meta.path, now, error)) return false;
    if (now != edit.before) {
        error = Say("ChangedSinceQuarantined", {o.meta.path});
        return false;
    }
    // The file keeps its attributes (one made read-only stays so), with the times of its change.
    kv::QuarantinedObject attributes;
    attributes.attributes = o.meta.attributes;
    return Replace(o.meta.path, edit.After(), quarantine, error, &attributes);
}

RowsRestore PutHostsObject(HANDLE session, const kv::QuarantinedObject& o, const std::wstring& quarantine,
                           std::wstring& error) {
    std::string data, why, now, out;
    kv::HostsEdit edit;
    if (!ContentOf(session, o, data) || !kv::DecodeHostsEdit(data, edit, why)) {
        error = why.empty() ? Say("StoredLinesDamaged", {o.path})
                            : Say("StoredLinesDamagedWhy", {o.path, kv::Utf8ToWide(why)});
        return RowsRestore::Failed;
    }
    bool gone = false;
    if (!ReadHostsFile(o.path, now, error, nullptr, &gone)) {
        const bool linked = IsLinkRefusal(GetLastError());
        if (gone) error = Say("NotRestoredGone", {o.path});
        return gone || linked ? RowsRestore::Conflict : RowsRestore::Failed;
    }
    switch (kv::PlanHostsRestore(edit, now, out, why)) {
    case kv::HostsRestore::AlreadyThere:
        return RowsRestore::AlreadyThere;
    case kv::HostsRestore::Conflict:
        // The plan's one conflict: a line of the user's own maps the name elsewhere now.
        error = Say("NotRestoredHostsElsewhere", {o.path, kv::Utf8ToWide(edit.name)});
        return RowsRestore::Conflict;
    case kv::HostsRestore::Whole:
    case kv::HostsRestore::Reinserted:
        break;
    }
    // Given back whole, the file has its attributes and times again; with lines put back into a file
    // changed since, its own.
    return Replace(o.path, out, quarantine, error, out == edit.before ? &o : nullptr) ? RowsRestore::Restored
                                                                                      : RowsRestore::Failed;
}

} // namespace kvw
