// The quarantine store: a browser policy and a proxy setting. A policy is one value of a policy key (taken
// away whole, or one member of the JSON it holds cut out), a whole key (Firefox's search engine), or entries
// of a policies.json, cut out by their byte spans as a profile's entries are. A proxy is the value that
// names it with WinINet's connection settings that hold the same, changed alike so that they stay one
// setting, or a Firefox profile's proxy prefs. A machine-wide object (under HKEY_LOCAL_MACHINE, a
// policies.json in the program files) needs an administrator: without the right its removal is refused
// before anything is written, naming the object.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/access.h"
#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/policies.h"
#include "kvctl/core/profile_edits.h"
#include "kvctl/core/proxies.h"
#include "kvctl/core/registry_edit.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <cstring>

namespace kvw {
namespace {

// Policies of every user (and, on Windows, the user's own policies too) are the administrator's to change.
std::wstring NeedsAdministrator(const std::wstring& object) {
    return Say("PolicyNeedsAdministrator", {object});
}

std::wstring KeyError(const wchar_t* what, const std::wstring& path, LONG code, const std::wstring& refused) {
    if (code == ERROR_ACCESS_DENIED && refused.empty()) return NeedsAdministrator(path);
    return KeyFailure(what, path, code, refused);
}

// The value as it is now: false when there is none; the reason in error when it cannot be read.
bool CurrentValue(HKEY key, const std::wstring& name, DWORD& type, std::string& data) {
    return ReadValue(key, name, type, data) == ERROR_SUCCESS;
}

CapturedObject EditObject(const std::wstring& key, const std::wstring& name, const kv::RegistryEdit& edit) {
    CapturedObject o;
    o.meta.type = kv::ObjectType::RegistryEdit;
    o.meta.path = key;
    o.meta.valueName = name;
    o.meta.regType = edit.type;
    o.data = kv::EncodeRegistryEdit(edit);
    return o;
}

std::wstring Shown(const std::string& text) {
    return kv::Utf8ToWide(text);
}

// The key at a location's object, in its long form, opened so that the removal can change it: refused
// for a key of another root, a link, or one the user may not change.
bool OpenSettingsKey(const std::wstring& object, std::wstring& key, UniqueKey& handle, REGSAM extra,
                     std::wstring& error) {
    if (!kv::NormalizeRegPath(object, key) ||
        !(kv::IsAtOrBelow(key, L"HKEY_LOCAL_MACHINE") || kv::IsAtOrBelow(key, L"HKEY_CURRENT_USER")) ||
        std::count(key.begin(), key.end(), L'\\') < 2) {
        error = Say("NotASettingsPlace", {object});
        return false;
    }
    std::wstring refused;
    const LONG r = OpenKey(key, KEY_READ | KEY_SET_VALUE | extra, handle, false, refused);
    if (r == ERROR_FILE_NOT_FOUND) {
        error = Say("RegistryKeyGone", {key});
        return false;
    }
    if (r != ERROR_SUCCESS) {
        error = KeyError(L"Cannot open the registry key", key, r, refused);
        return false;
    }
    return true;
}

// A policies.json is changed in one replace, which needs the right to write the file and to make one beside
// it: asked for from handles to both (never through a link), so that a refusal comes before anything is
// written.
bool MayReplace(const std::wstring& path, std::wstring& error) {
    // Its security is asked first: an open may be granted where the security denies it (an emulation of
    // the system that keeps no security, a process with the right to back up files).
    if (!UserMay(path, FILE_WRITE_DATA | DELETE).value_or(true) ||
        !UserMay(ParentOf(path), FILE_ADD_FILE).value_or(true)) {
        error = NeedsAdministrator(path);
        return false;
    }
    UniqueFile file, folder;
    if (OpenExact(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, file,
                  error) &&
        OpenExact(ParentOf(path), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  folder, error))
        return true;
    if (GetLastError() == ERROR_ACCESS_DENIED) error = NeedsAdministrator(path);
    return false;
}

// One value of a policy key: taken away whole, or, with a member, the JSON it holds without that member.
bool CapturePolicyValue(const std::wstring& object, const std::wstring& name, const std::wstring& member,
                        std::vector<CapturedObject>& objects, std::wstring& error) {
    std::wstring key;
    UniqueKey handle;
    if (!OpenSettingsKey(object, key, handle, 0, error)) return false;
    kv::RegistryEdit edit;
    DWORD type = 0;
    if (!CurrentValue(handle.Get(), name, type, edit.data)) {
        error = Say("PolicyValueNotSet", {key + L"\\" + name});
        return false;
    }
    edit.existed = true;
    edit.type = type;
    if (!member.empty()) {
        std::string text, why;
        kv::JsonValue root;
        if (!kv::RegistryValueText(type, edit.data, text) || !kv::ParseJson(text, root, why)) {
            error = Say("PolicyValueNotJson", {key + L"\\" + name});
            return false;
        }
        // Every repetition of the member goes: the browser reads the last, and the one before once it is
        // gone.
        kv::ProfileFileEdit cutOut;
        cutOut.before = text;
        if (!kv::CutJsonEntries(root, kv::JsonEntriesAt({}, kv::WideToUtf8(member)), cutOut, why) ||
            cutOut.cuts.empty()) {
            error = Say("PolicyValueNoLongerHolds", {key + L"\\" + name, member});
            return false;
        }
        edit.remains = true;
        edit.newType = type;
        edit.newData = kv::RegistryValueData(type, cutOut.After());
    }
    objects.push_back(EditObject(key, name, edit));
    return true;
}

// A whole key of a policy (Firefox's search engine, SearchEngines\Add\N), with what it holds.
bool CapturePolicyKey(const std::wstring& object, std::vector<CapturedObject>& objects, std::wstring& error) {
    std::wstring key;
    UniqueKey handle;
    if (!OpenSettingsKey(object, key, handle, DELETE, error)) return false;
    handle.Reset();
    return CaptureObjects(L"RegKey", key, objects, error);
}

// Entries of a policies.json, cut out by their byte spans; the file is changed in one replace, which needs
// the right to write the file and make one beside it.
bool CapturePolicyFileEntry(const std::wstring& object, const std::wstring& entry,
                            std::vector<CapturedObject>& objects, std::wstring& error) {
    std::wstring path;
    if (!kv::NormalizeDrivePath(object, path) || path.size() <= 3 ||
        !kv::EqualNoCase(FileNameOf(path), L"policies.json")) {
        error = Say("NotAPoliciesFile", {object});
        return false;
    }
    kv::ProfileFileEdit edit;
    kv::QuarantinedObject times;
    std::string why;
    kv::JsonValue root;
    if (!MayReplace(path, error) || !ReadProfileFile(L"", path, edit.before, error, &times)) return false;
    if (!kv::ParseJson(edit.before, root, why)) {
        error = Say("NotReadableAsJson", {path, Shown(why)});
        return false;
    }
    std::wstring name, child;
    kv::SplitPolicyEntry(entry, name, child);
    if (!kv::CutJsonEntries(
            root, kv::PolicyJsonEntries(kv::SplitPolicyPath(kv::WideToUtf8(name)), kv::WideToUtf8(child)),
            edit, why) ||
        edit.cuts.empty()) {
        error = Say("FileNoLongerHolds", {path, entry});
        return false;
    }
    CapturedObject o;
    o.meta = times;
    o.meta.type = kv::ObjectType::PolicyFileEntries;
    o.meta.path = path;
    o.meta.valueName = Shown(edit.Names());
    o.data = kv::EncodeProfileEdit(edit);
    objects.push_back(std::move(o));
    return true;
}

// WinINet's proxy of a key: the value that holds it, ProxyEnable switched off with ProxyServer, and each
// connection settings value that holds it, with the proxy or auto-config emptied, its flag cleared and its
// counter moved on, as WinINet writes a change. The connection settings come last, so that a removal
// changes them first: WinINet reads them before the values.
bool CaptureWinInetProxy(const std::wstring& object, const std::wstring& name, const std::wstring& value,
                         std::vector<CapturedObject>& objects, std::wstring& error) {
    const bool server = name == L"ProxyServer";
    if (!server && name != L"AutoConfigURL") {
        error = Say("NotAProxySetting", {name});
        return false;
    }
    std::wstring key;
    UniqueKey handle;
    if (!OpenSettingsKey(object, key, handle, 0, error)) return false;
    const std::string wanted = kv::WideToUtf8(value);
    DWORD type = 0;
    kv::RegistryEdit edit;
    std::string text;
    // Read as WinINet reads it: a value written without its terminating NUL holds the same.
    if (CurrentValue(handle.Get(), name, type, edit.data) && kv::ReadRegistryText(type, edit.data, text) &&
        text == wanted) {
        edit.existed = true;
        edit.type = type;
        objects.push_back(EditObject(key, name, edit));
        kv::RegistryEdit enable;
        DWORD on = 0;
        if (server && CurrentValue(handle.Get(), L"ProxyEnable", type, enable.data) && type == REG_DWORD &&
            enable.data.size() == sizeof on && (std::memcpy(&on, enable.data.data(), sizeof on), on != 0)) {
            enable.existed = enable.remains = true;
            enable.type = enable.newType = REG_DWORD;
            enable.newData.assign(sizeof on, '\0');
            objects.push_back(EditObject(key, L"ProxyEnable", enable));
        }
    }
    std::wstring refused;
    UniqueKey connections;
    if (OpenKey(key + L"\\Connections", KEY_READ | KEY_SET_VALUE, connections, false, refused) ==
        ERROR_SUCCESS)
        for (const wchar_t* blob : {L"SavedLegacySettings", L"DefaultConnectionSettings"}) {
            kv::RegistryEdit change;
            kv::ConnectionSettings settings;
            std::string why;
            if (!CurrentValue(connections.Get(), blob, type, change.data) || type != REG_BINARY ||
                !kv::ParseConnectionSettings(change.data, settings, why))
                continue;
            std::string& held = server ? settings.proxy : settings.autoConfig;
            if (held != wanted) continue;
            held.clear();
            settings.flags &=
                ~(server ? kv::ConnectionSettings::kProxy : kv::ConnectionSettings::kAutoConfig);
            ++settings.counter;
            change.existed = change.remains = true;
            change.type = change.newType = REG_BINARY;
            change.newData = kv::EncodeConnectionSettings(settings);
            objects.push_back(EditObject(key + L"\\Connections", blob, change));
        }
    if (objects.empty()) {
        error = Say("ProxySettingNoLongerHolds", {name, key, value});
        return false;
    }
    return true;
}

// A Firefox profile's proxy: the pref lines that set it, in prefs.js and in user.js (which the browser
// applies again at every start), cut out; a manual proxy with its port, an auto-config with the type that
// asks for it, so that the browser goes back to its default.
bool CaptureFirefoxProxy(const std::wstring& object, const std::wstring& name, const std::wstring& value,
                         std::vector<CapturedObject>& objects, std::wstring& error) {
    std::wstring profile;
    if (!kv::NormalizeDrivePath(object, profile) || profile.size() <= 3) {
        error = Say("NotARemovalPlace", {object});
        return false;
    }
    if (ProfileInUse(profile)) {
        error = InUse(profile);
        return false;
    }
    std::string files[2];
    kv::QuarantinedObject times[2];
    const std::wstring paths[2] = {profile + L"\\prefs.js", profile + L"\\user.js"};
    for (int i = 0; i < 2; ++i)
        if (GetFileAttributesW(LongPath(paths[i]).c_str()) != INVALID_FILE_ATTRIBUTES &&
            !ReadProfileFile(profile, paths[i], files[i], error, &times[i]))
            return false;
    const std::string pref = kv::WideToUtf8(name), wanted = kv::WideToUtf8(value);
    const kv::FirefoxProxy proxy = kv::ReadFirefoxProxy(files[0], files[1]);
    std::vector<std::string> prefs;
    if (pref == "network.proxy.autoconfig_url") {
        if (proxy.type == 2 && proxy.autoConfig == wanted) prefs = {pref, "network.proxy.type"};
    } else {
        for (auto& s : proxy.servers)
            if (proxy.type == 1 && s.pref == pref && s.Address() == wanted) prefs = {pref, pref + "_port"};
    }
    if (prefs.empty()) {
        error = Say("ProxySettingNoLongerHolds", {name, profile, value});
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        kv::ProfileFileEdit edit;
        edit.before = files[i];
        for (auto& p : prefs)
            for (auto& cut : kv::FindPrefStatements(edit.before, p))
                edit.Add(cut);
        if (edit.cuts.empty()) continue;
        CapturedObject o;
        o.meta = times[i];
        o.meta.type = kv::ObjectType::ProfileEntries;
        o.meta.path = paths[i];
        o.meta.valueName = Shown(edit.Names());
        o.data = kv::EncodeProfileEdit(edit);
        objects.push_back(std::move(o));
    }
    return true;
}

// The stored content of an object, checked against its digest.
bool StoredContent(HANDLE session, const kv::QuarantinedObject& o, std::string& data, std::wstring& error) {
    if (o.contentSize > (64u << 20)) {
        error = Say("StoredDataDamaged", {o.path});
        return false;
    }
    data.assign(static_cast<std::size_t>(o.contentSize), '\0');
    if (!data.empty() && !ReadAt(session, o.contentOffset, data.data(), data.size())) {
        error = Say("CannotReadSessionFor", {o.path});
        return false;
    }
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), 0);
    if (kv::Sha256::Of(data.data(), data.size()) != o.contentSha) {
        error = Say("StoredDataDamaged", {o.path});
        return false;
    }
    return true;
}

// Whether the value is as one side of the edit has it: there with that type and data, or not there.
bool ValueIs(HKEY key, const std::wstring& name, bool there, std::uint32_t type, const std::string& data) {
    DWORD nowType = 0;
    std::string now;
    const bool present = CurrentValue(key, name, nowType, now);
    return present == there && (!there || (nowType == type && now == data));
}

LONG SetValue(HKEY key, const std::wstring& name, bool there, std::uint32_t type, const std::string& data) {
    if (!there) {
        const LONG r = RegDeleteValueW(key, name.c_str());
        return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
    }
    // The system counts a string's terminating NUL in where the caller left it out and one follows the data
    // in memory; a value written without one must come back so, so what follows it here is never a NUL.
    std::string padded = data;
    padded.append(2, '\xFF');
    return RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(padded.data()),
                          static_cast<DWORD>(data.size()));
}

bool ReadPolicyFile(const std::wstring& path, std::string& bytes, std::wstring& error) {
    return ReadProfileFile(L"", path, bytes, error);
}

bool ReplacePolicyFile(const std::wstring& path, const std::string& bytes, const std::wstring& quarantine,
                       std::wstring& error, const kv::QuarantinedObject* times) {
    return MayReplace(path, error) && ReplaceProfileFile(path, bytes, quarantine, error, times);
}

} // namespace

bool CapturePolicyObjects(const std::wstring& object, const std::wstring& entry,
                          std::vector<CapturedObject>& objects, std::wstring& error) {
    objects.clear();
    std::wstring key;
    if (kv::NormalizeRegPath(object, key)) {
        if (entry.empty()) return CapturePolicyKey(object, objects, error);
        std::wstring name, member;
        kv::SplitPolicyEntry(entry, name, member);
        return CapturePolicyValue(object, name, member, objects, error);
    }
    if (entry.empty()) {
        error = Say("NamesNoPolicyEntry", {object});
        return false;
    }
    return CapturePolicyFileEntry(object, entry, objects, error);
}

bool CaptureProxyObjects(const std::wstring& object, const std::wstring& name, const std::wstring& value,
                         std::vector<CapturedObject>& objects, std::wstring& error) {
    objects.clear();
    std::wstring key;
    return kv::NormalizeRegPath(object, key) ? CaptureWinInetProxy(object, name, value, objects, error)
                                             : CaptureFirefoxProxy(object, name, value, objects, error);
}

bool ApplyCapturedHijackObject(const CapturedObject& o, const std::wstring& quarantine, std::wstring& error) {
    std::string why;
    if (o.meta.type == kv::ObjectType::PolicyFileEntries) {
        kv::ProfileFileEdit edit;
        if (!kv::DecodeProfileEdit(o.data, edit, why)) {
            error = Say("EntriesNotCapturedWhole", {o.meta.path, Shown(why)});
            return false;
        }
        std::string now;
        if (!ReadPolicyFile(o.meta.path, now, error)) return false;
        if (now != edit.before) {
            error = Say("ChangedSinceQuarantined", {o.meta.path});
            return false;
        }
        return ReplacePolicyFile(o.meta.path, edit.After(), quarantine, error, nullptr);
    }
    kv::RegistryEdit edit;
    if (!kv::DecodeRegistryEdit(o.data, edit, why)) {
        error = Say("ValueNotCapturedWhole", {o.meta.path + L"\\" + o.meta.valueName, Shown(why)});
        return false;
    }
    UniqueKey key;
    std::wstring refused;
    if (LONG r = OpenKey(o.meta.path, KEY_READ | KEY_SET_VALUE, key, false, refused); r != ERROR_SUCCESS) {
        error = KeyError(L"Cannot open the registry key", o.meta.path, r, refused);
        return false;
    }
    if (!ValueIs(key.Get(), o.meta.valueName, edit.existed, edit.type, edit.data)) {
        error = Say("ValueChangedSinceQuarantined", {o.meta.path + L"\\" + o.meta.valueName});
        return false;
    }
    if (LONG r = SetValue(key.Get(), o.meta.valueName, edit.remains, edit.newType, edit.newData);
        r != ERROR_SUCCESS) {
        error = KeyError(L"Cannot change the registry value", o.meta.path + L"\\" + o.meta.valueName, r, L"");
        return false;
    }
    return true;
}

RowsRestore PutHijackObject(HANDLE session, const kv::QuarantinedObject& o, const std::wstring& quarantine,
                            std::wstring& error) {
    std::string data, why;
    if (!StoredContent(session, o, data, error)) return RowsRestore::Failed;
    if (o.type == kv::ObjectType::PolicyFileEntries) {
        kv::ProfileFileEdit edit;
        if (!kv::DecodeProfileEdit(data, edit, why)) {
            error = Say("StoredDataDamagedWhy", {o.path, Shown(why)});
            return RowsRestore::Failed;
        }
        if (GetFileAttributesW(LongPath(o.path).c_str()) == INVALID_FILE_ATTRIBUTES) {
            error = Say("NotRestoredGone", {o.path});
            return RowsRestore::Conflict;
        }
        std::string now;
        if (!ReadPolicyFile(o.path, now, error))
            return IsLinkRefusal(GetLastError()) ? RowsRestore::Conflict : RowsRestore::Failed;
        if (now == edit.before) return RowsRestore::AlreadyThere;
        if (now != edit.After()) {
            error = Say("NotRestoredChanged", {o.path});
            return RowsRestore::Conflict;
        }
        return ReplacePolicyFile(o.path, edit.before, quarantine, error, &o) ? RowsRestore::Restored
                                                                             : RowsRestore::Failed;
    }
    kv::RegistryEdit edit;
    const std::wstring name = o.path + L"\\" + o.valueName;
    if (!kv::DecodeRegistryEdit(data, edit, why)) {
        error = Say("StoredDataDamagedWhy", {name, Shown(why)});
        return RowsRestore::Failed;
    }
    // A key taken away since (the removal may have left it empty) is made again.
    UniqueKey key;
    std::wstring refused;
    if (LONG r = OpenKey(o.path, KEY_READ | KEY_SET_VALUE, key, edit.existed, refused); r != ERROR_SUCCESS) {
        if (r == ERROR_FILE_NOT_FOUND && !edit.existed) return RowsRestore::AlreadyThere;
        error = KeyError(L"Cannot open the registry key", o.path, r, refused);
        return refused.empty() ? RowsRestore::Failed : RowsRestore::Conflict;
    }
    if (ValueIs(key.Get(), o.valueName, edit.existed, edit.type, edit.data)) return RowsRestore::AlreadyThere;
    if (!ValueIs(key.Get(), o.valueName, edit.remains, edit.newType, edit.newData)) {
        error = Say("ValueInTheWay", {name});
        return RowsRestore::Conflict;
    }
    if (LONG r = SetValue(key.Get(), o.valueName, edit.existed, edit.type, edit.data); r != ERROR_SUCCESS) {
        error = KeyError(L"Cannot write the registry value", name, r, L"");
        return RowsRestore::Failed;
    }
    return RowsRestore::Restored;
}

} // namespace kvw
