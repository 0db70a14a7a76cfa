// The quarantine store: an extension or a hijacked setting of a browser profile. An extension is its
// folder (or Firefox's add-on file), its entries in the profile's files and, for browsers that read the
// extension blocklist policy, a block of its id; a setting is its entries in the profile's files, cut out
// so that the browser falls back to its default. A profile file is changed in one replace: written
// beside, flushed, renamed over it.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/extensions.h"
#include "kvctl/core/firefox_prefs.h"
#include "kvctl/core/profile_edits.h"
#include "kvctl/core/text.h"
#include "kvctl/platform/words.h"

#include <algorithm>

namespace kvw {
namespace {

constexpr std::uint64_t kMaxProfileFile = 32u << 20;

} // namespace

std::wstring InUse(const std::wstring& profile) {
    return Say("ProfileInUse", {profile});
}

// A running browser holds its profile's lock open: Chromium's "lockfile" (in the user-data folder, or in
// the profile where that is the same folder, as Opera has it) and Firefox's "parent.lock". Asked for
// without sharing, a held lock answers with a sharing violation; a lock left by a browser that ended opens.
bool ProfileInUse(const std::wstring& profile) {
    for (const std::wstring& lock :
         {profile + L"\\lockfile", ParentOf(profile) + L"\\lockfile", profile + L"\\parent.lock"}) {
        UniqueFile f(CreateFileW(LongPath(lock).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!f && GetLastError() == ERROR_SHARING_VIOLATION) return true;
    }
    return false;
}

bool ReadProfileFile(const std::wstring& profile, const std::wstring& path, std::string& bytes,
                     std::wstring& error, kv::QuarantinedObject* times) {
    UniqueFile f;
    if (!OpenExact(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, f, error)) {
        const DWORD code = GetLastError(); // for the caller, who tells a link on the way from the rest
        if (code == ERROR_SHARING_VIOLATION && !profile.empty()) error = InUse(profile);
        SetLastError(code);
        return false;
    }
    HandleFacts info;
    if (times && ReadHandleFacts(f.Get(), info)) {
        times->attributes = info.attributes;
        times->created = info.created;
        times->accessed = info.accessed;
        times->written = info.written;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > kMaxProfileFile) {
        error = Say("TooLargeToChange", {path});
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    if (!bytes.empty() && !ReadAt(f.Get(), 0, bytes.data(), bytes.size())) {
        error = Describe(L"Cannot read", path);
        return false;
    }
    return true;
}

namespace {

bool Missing(const std::wstring& path) {
    if (GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool ParseProfileJson(const std::wstring& path, const std::string& bytes, kv::JsonValue& root,
                      std::wstring& error) {
    std::string why;
    if (kv::ParseJson(bytes, root, why)) return true;
    error = Say("FileNotReadable", {path, kv::Utf8ToWide(why)});
    return false;
}

CapturedObject EditObject(const std::wstring& path, const kv::ProfileFileEdit& edit,
                          const kv::QuarantinedObject& times) {
    CapturedObject o;
    o.meta = times;
    o.meta.type = kv::ObjectType::ProfileEntries;
    o.meta.path = path;
    o.meta.valueName = kv::Utf8ToWide(edit.Names());
    o.data = kv::EncodeProfileEdit(edit);
    return o;
}

// A JSON file of the profile as read for a removal: its bytes, what they parse to, and its attributes and
// times; missing where there is no such file.
struct ProfileJson {
    std::wstring path;
    bool missing = false;
    std::string bytes;
    kv::JsonValue root;
    kv::QuarantinedObject times;
};

bool ReadProfileJson(const std::wstring& profile, const std::wstring& path, ProfileJson& out,
                     std::wstring& error) {
    out.path = path;
    out.missing = Missing(path);
    return out.missing || (ReadProfileFile(profile, path, out.bytes, error, &out.times) &&
                           ParseProfileJson(path, out.bytes, out.root, error));
}

// The cuts of these entries, where the file has them; an object when it has any.
bool CutEntries(const ProfileJson& file, const std::vector<kv::JsonEntry>& entries,
                std::vector<CapturedObject>& objects, std::wstring& error) {
    if (file.missing) return true;
    kv::ProfileFileEdit edit;
    edit.before = file.bytes;
    std::string why;
    if (!kv::CutJsonEntries(file.root, entries, edit, why)) {
        error = Say("EntriesNotChangeable", {file.path, kv::Utf8ToWide(why)});
        return false;
    }
    if (!edit.cuts.empty()) objects.push_back(EditObject(file.path, edit, file.times));
    return true;
}

// A member and its checksum beside it in protection.macs.
std::vector<kv::JsonEntry> WithChecksum(const std::vector<std::string>& parent, const std::string& key) {
    std::vector<std::string> macs = {"protection", "macs"};
    macs.insert(macs.end(), parent.begin(), parent.end());
    return {{kv::ProfileCut::Member, parent, key}, {kv::ProfileCut::Member, macs, key}};
}

enum class ProfileKind { Unknown, Chromium, Firefox };

// By the files only each browser writes (a Firefox profile has an "extensions" folder too, which a
// case-insensitive file system does not tell from Chromium's "Extensions").
ProfileKind KindOf(const std::wstring& profile) {
    if (!Missing(profile + L"\\Preferences") || !Missing(profile + L"\\Secure Preferences"))
        return ProfileKind::Chromium;
    if (!Missing(profile + L"\\prefs.js") || !Missing(profile + L"\\extensions.json"))
        return ProfileKind::Firefox;
    return ProfileKind::Unknown;
}

bool ValidAddonId(const std::wstring& id) {
    return !id.empty() && id.size() <= 255 && id != L"." && id != L".." &&
           std::none_of(id.begin(), id.end(), [](wchar_t c) {
               return c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos;
           });
}

// Files and folders under the profile, appended in capture order.
bool CaptureTree(const std::wstring& path, const wchar_t* kind, std::vector<CapturedObject>& objects,
                 std::wstring& error) {
    std::vector<CapturedObject> part;
    if (!CaptureObjects(kind, path, part, error)) return false;
    for (auto& o : part)
        objects.push_back(std::move(o));
    return true;
}

// The profile's place, normalised, with its kind; false with the reason when it is none the engine
// changes or the browser holds it.
bool OpenProfile(const std::wstring& given, std::wstring& profile, ProfileKind& kind, std::wstring& error) {
    if (!kv::NormalizeDrivePath(given, profile) || profile.size() <= 3) {
        error = Say("NotARemovalPlace", {given});
        return false;
    }
    UniqueFile f;
    if (!OpenExact(profile, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f,
                   error))
        return false;
    kind = KindOf(profile);
    if (kind == ProfileKind::Unknown) {
        error = Say("NotABrowserProfile", {profile});
        return false;
    }
    if (ProfileInUse(profile)) {
        error = InUse(profile);
        return false;
    }
    return true;
}

} // namespace

bool CaptureExtensionObjects(const std::wstring& given, const std::wstring& id,
                             const std::wstring& quarantine, std::vector<CapturedObject>& objects,
                             std::wstring& error) {
    objects.clear();
    std::wstring profile;
    ProfileKind kind;
    if (!OpenProfile(given, profile, kind, error)) return false;
    const std::string id8 = kv::WideToUtf8(id);
    if (kind == ProfileKind::Chromium) {
        if (!kv::IsChromiumExtensionId(id8)) {
            error = Say("NotAnExtensionId", {id});
            return false;
        }
        const std::wstring folder = profile + L"\\Extensions\\" + id;
        if (!Missing(folder) && !CaptureTree(folder, L"Folder", objects, error)) return false;
        for (const wchar_t* name : {L"\\Preferences", L"\\Secure Preferences"}) {
            ProfileJson file;
            if (!ReadProfileJson(profile, profile + name, file, error) ||
                !CutEntries(file, WithChecksum({"extensions", "settings"}, id8), objects, error))
                return false;
        }
    } else {
        if (!ValidAddonId(id)) {
            error = Say("NotAnAddonId", {id});
            return false;
        }
        const std::wstring packed = profile + L"\\extensions\\" + id + L".xpi",
                           unpacked = profile + L"\\extensions\\" + id;
        if (!Missing(packed) && !CaptureTree(packed, L"File", objects, error)) return false;
        if (!Missing(unpacked) && !CaptureTree(unpacked, L"Folder", objects, error)) return false;
        ProfileJson list;
        if (!ReadProfileJson(profile, profile + L"\\extensions.json", list, error) ||
            !CutEntries(list, {{kv::ProfileCut::Item, {"addons"}, id8}}, objects, error))
            return false;
    }
    if (objects.empty()) {
        error = Say("ExtensionNotInstalled", {id, profile});
        return false;
    }
    if (kind == ProfileKind::Chromium) {
        const std::wstring key = PolicyKeyOf(profile);
        if (!key.empty() && !CaptureBlock(key, id, quarantine, objects, error)) return false;
    }
    return true;
}

bool CaptureSettingObjects(const std::wstring& given, const std::wstring& name, const std::wstring& url,
                           const std::vector<kv::HijackMark>& marks, std::vector<CapturedObject>& objects,
                           std::wstring& error) {
    objects.clear();
    std::wstring profile;
    ProfileKind kind;
    if (!OpenProfile(given, profile, kind, error)) return false;
    const std::string url8 = kv::WideToUtf8(url);
    // What is said of the setting, by key: its name and the profile.
    auto setting = [&](const char* key, std::initializer_list<std::wstring> more = {}) {
        std::vector<std::wstring> facts{name, profile};
        facts.insert(facts.end(), more.begin(), more.end());
        return Say(key, facts);
    };
    if (kind == ProfileKind::Firefox) {
        if (name != kv::kSettingNames[0]) {
            error = setting("SettingNotReset");
            return false;
        }
        // The browser reads prefs.js, then user.js over it at every start: the pref goes from both, or it
        // would come back.
        kv::ProfileFileEdit edits[2];
        kv::QuarantinedObject times[2];
        std::vector<std::string_view> read;
        const std::wstring paths[2] = {profile + L"\\prefs.js", profile + L"\\user.js"};
        for (int i = 0; i < 2; ++i) {
            if (Missing(paths[i])) continue;
            if (!ReadProfileFile(profile, paths[i], edits[i].before, error, &times[i])) return false;
            read.push_back(edits[i].before);
        }
        const auto prefs = kv::FirefoxStringPrefs(read);
        const auto now = kv::FirefoxSettings(prefs);
        if (std::none_of(now.begin(), now.end(),
                         [&](const kv::BrowserSetting& s) { return s.url == url8; })) {
            error = prefs.count("browser.startup.homepage") ? setting("SettingNoLongerHolds", {url})
                                                            : setting("SettingNoLongerSet");
            return false;
        }
        // Of several pages only those with a mark go (and the one named), out of the statement the browser
        // takes them from; else every statement of the pref, and the browser falls back to its default.
        const bool pages = kv::CutPrefPages(
            {&edits[0], &edits[1]}, "browser.startup.homepage",
            [&](const std::string& page) { return page == url8 || kv::MatchHijack(marks, name, page) != 0; });
        for (int i = 0; i < 2; ++i) {
            if (!pages)
                for (auto& cut : kv::FindPrefStatements(edits[i].before, "browser.startup.homepage"))
                    edits[i].Add(cut);
            if (!edits[i].cuts.empty()) objects.push_back(EditObject(paths[i], edits[i], times[i]));
        }
    } else {
        std::vector<std::string> parent;
        std::string key;
        if (name == kv::kSettingNames[0]) {
            key = "homepage";
        } else if (name == kv::kSettingNames[1]) {
            parent = {"session"};
            key = "startup_urls";
        } else {
            parent = {"default_search_provider_data"};
            key = "template_url_data";
        }
        // The setting where the profile keeps it, holding the address still; then its checksums beside it.
        bool holds = false, found = false;
        ProfileJson files[2];
        std::vector<kv::JsonEntry> entries[2];
        for (int i = 0; i < 2; ++i) {
            ProfileJson& file = files[i];
            entries[i] = WithChecksum(parent, key);
            if (!ReadProfileJson(profile, profile + (i == 0 ? L"\\Preferences" : L"\\Secure Preferences"),
                                 file, error))
                return false;
            const kv::JsonValue* in = file.missing ? nullptr : kv::JsonContainer(file.root, parent, false);
            const kv::JsonValue* v = in ? in->Get(key) : nullptr;
            if (!v) continue;
            found = true;
            const auto now = kv::ChromiumSettings(file.root);
            holds = holds || std::any_of(now.begin(), now.end(), [&](const kv::BrowserSetting& s) {
                        return s.name == name && s.url == url8;
                    });
            // Of start-up pages, only those with a mark go (and the one named); the list as a whole only
            // where nothing else is left of it.
            if (name != kv::kSettingNames[1] || !v->IsArray()) continue;
            std::vector<kv::JsonEntry> pages;
            bool othersLeft = false;
            for (auto& page : v->items) {
                const bool marked =
                    page.IsString() && (page.text == url8 || kv::MatchHijack(marks, name, page.text) != 0);
                if (marked && std::none_of(pages.begin(), pages.end(),
                                           [&](const kv::JsonEntry& e) { return e.key == page.text; }))
                    pages.push_back({kv::ProfileCut::Element, {"session", "startup_urls"}, page.text});
                othersLeft = othersLeft || !marked;
            }
            if (othersLeft) {
                pages.push_back(entries[i][1]); // the list's checksum no longer holds
                entries[i] = std::move(pages);
            }
        }
        if (!holds) {
            error = found ? setting("SettingNoLongerHolds", {url}) : setting("SettingNoLongerSet");
            return false;
        }
        for (int i = 0; i < 2; ++i)
            if (!CutEntries(files[i], entries[i], objects, error)) return false;
    }
    if (objects.empty()) {
        error = setting("SettingNotChangeable");
        return false;
    }
    return true;
}

bool ApplyCapturedProfileObject(const CapturedObject& o, const std::wstring& quarantine,
                                std::wstring& error) {
    if (o.meta.type == kv::ObjectType::InstallBlock) {
        UniqueKey key;
        std::wstring refused;
        if (LONG r = OpenKey(o.meta.path, KEY_READ | KEY_SET_VALUE, key, true, refused); r != ERROR_SUCCESS) {
            error = KeyFailure(L"Cannot open the registry key", o.meta.path, r, refused);
            return false;
        }
        DWORD type = 0;
        std::string data;
        if (ReadValue(key.Get(), o.meta.valueName, type, data) == ERROR_SUCCESS) {
            if (type == REG_SZ && data == o.data) return true;
            error = Say("PolicyValueTaken", {o.meta.path + L"\\" + o.meta.valueName});
            return false;
        }
        LONG r =
            RegSetValueExW(key.Get(), o.meta.valueName.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(o.data.data()), static_cast<DWORD>(o.data.size()));
        if (r != ERROR_SUCCESS) {
            error = Describe(L"Cannot write the registry value", o.meta.path + L"\\" + o.meta.valueName,
                             static_cast<DWORD>(r));
            return false;
        }
        return true;
    }
    kv::ProfileFileEdit edit;
    std::string why;
    if (!kv::DecodeProfileEdit(o.data, edit, why)) {
        error = Say("EntriesNotCapturedWhole", {o.meta.path, kv::Utf8ToWide(why)});
        return false;
    }
    const std::wstring profile = ParentOf(o.meta.path);
    std::string now;
    if (!ReadProfileFile(profile, o.meta.path, now, error)) return false;
    if (now != edit.before) {
        error = Say("ChangedSinceQuarantined", {o.meta.path});
        return false;
    }
    if (ProfileInUse(profile)) {
        error = InUse(profile);
        return false;
    }
    return ReplaceProfileFile(o.meta.path, edit.After(), quarantine, error);
}

bool ReplaceProfileFile(const std::wstring& path, const std::string& bytes, const std::wstring& quarantine,
                        std::wstring& error, const kv::QuarantinedObject* times) {
    return ReplaceFileBeside(path, bytes, quarantine, error, times, InUse(ParentOf(path)));
}

RowsRestore PutProfileObject(HANDLE session, const kv::QuarantinedObject& o, const std::wstring& quarantine,
                             std::wstring& error) {
    if (o.contentSize > (64u << 20)) {
        error = Say("StoredDataDamaged", {o.path});
        return RowsRestore::Failed;
    }
    std::string data(static_cast<std::size_t>(o.contentSize), '\0');
    if (!data.empty() && !ReadAt(session, o.contentOffset, data.data(), data.size())) {
        error = Say("CannotReadSessionFor", {o.path});
        return RowsRestore::Failed;
    }
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), 0);
    if (kv::Sha256::Of(data.data(), data.size()) != o.contentSha) {
        error = Say("StoredDataDamaged", {o.path});
        return RowsRestore::Failed;
    }
    if (o.type == kv::ObjectType::InstallBlock) {
        // Only the block the removal added goes: a value of that name holding anything else is not ours.
        const std::wstring id(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        if (id.size() != 33 || id.back() != L'\0' ||
            !kv::IsChromiumExtensionId(kv::WideToUtf8(id.substr(0, 32)))) {
            error = Say("StoredDataDamaged", {o.path + L"\\" + o.valueName});
            return RowsRestore::Failed;
        }
        UniqueKey key;
        std::wstring refused;
        LONG r = OpenKey(o.path, KEY_READ | KEY_SET_VALUE, key, false, refused);
        if (r == ERROR_FILE_NOT_FOUND) return RowsRestore::AlreadyThere;
        if (r != ERROR_SUCCESS) {
            error = KeyFailure(L"Cannot open the registry key", o.path, r, refused);
            return refused.empty() ? RowsRestore::Failed : RowsRestore::Conflict;
        }
        DWORD type = 0;
        std::string now;
        RowsRestore result = RowsRestore::AlreadyThere;
        if (ReadValue(key.Get(), o.valueName, type, now) == ERROR_SUCCESS && type == REG_SZ && now == data) {
            r = RegDeleteValueW(key.Get(), o.valueName.c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
                error = Describe(L"Cannot delete the registry value", o.path + L"\\" + o.valueName,
                                 static_cast<DWORD>(r));
                return RowsRestore::Failed;
            }
            result = RowsRestore::Restored;
        }
        // The levels the removal made go when the restore ends (RestoreSessionFile), once every block of
        // the session is taken away.
        return result;
    }
    kv::ProfileFileEdit edit;
    std::string why;
    if (!kv::DecodeProfileEdit(data, edit, why)) {
        error = Say("StoredDataDamagedWhy", {o.path, kv::Utf8ToWide(why)});
        return RowsRestore::Failed;
    }
    const std::wstring profile = ParentOf(o.path);
    if (Missing(o.path)) {
        error = Say("NotRestoredGone", {o.path});
        return RowsRestore::Conflict;
    }
    if (ProfileInUse(profile)) {
        error = InUse(profile);
        return RowsRestore::Failed;
    }
    std::string now, out;
    if (!ReadProfileFile(profile, o.path, now, error))
        return IsLinkRefusal(GetLastError()) ? RowsRestore::Conflict : RowsRestore::Failed;
    switch (kv::PlanProfileRestore(edit, now, out, why)) {
    case kv::ProfileRestore::AlreadyThere:
        return RowsRestore::AlreadyThere;
    case kv::ProfileRestore::Conflict:
        error = Say("NotRestoredTo", {o.path, kv::Utf8ToWide(why)});
        return RowsRestore::Conflict;
    case kv::ProfileRestore::Whole:
    case kv::ProfileRestore::Reinserted:
        break;
    }
    // Given back whole, the file has its times again; with entries put back into a changed file, its own.
    const bool whole = out == edit.before;
    return ReplaceProfileFile(o.path, out, quarantine, error, whole ? &o : nullptr) ? RowsRestore::Restored
                                                                                    : RowsRestore::Failed;
}

} // namespace kvw
