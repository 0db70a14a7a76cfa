/*
 * Builds the lists of folders and registry keys the watch follows. One set is fixed for every
 * user; the rest comes from the places that the definitions in a program folder name: quick
 * locations, browser profiles, policy keys and hosts files. A private Builder merges every request
 * so that each folder path and each key appears once, compared without regard to case; a repeated
 * request can widen the filter or the subtree flag but never narrows them. ListWatchPlaces feeds
 * the user's places into a fresh Builder before the definition places, so both sets merge.
 * BrowserProfileFolders runs the same browser discovery but keeps only the profile list.
 */
#include "kvctl/shared/watch_places.h"

#include "base/win/unique.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/hosts_files.h"
#include "kvctl/platform/registry.h"

#include <shlobj.h>

#include <algorithm>
#include <cwctype>

namespace kvw {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Folded text serves only for comparison; the stored paths keep the case they were given.
std::wstring Folded(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Stops at three characters so that a drive root keeps its separator: "C:\" stays "C:\", while
// "C:\Users\" becomes "C:\Users".
std::wstring NoTrailingBackslash(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

// Gives an empty string when the folder cannot be resolved, and Builder::Folder ignores an empty
// path. KF_FLAG_DONT_VERIFY lets a folder that does not exist yet still be named. The returned
// string is built before owner frees the buffer.
std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) return L"";
    base::win::UniqueCoTaskMem owner(path);
    return NoTrailingBackslash(path);
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Lists only the direct subfolders, sorted so that profiles come in a stable order. The list is
// empty when the folder cannot be listed.
std::vector<std::wstring> SubFolders(const std::wstring& folder) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW data;
    base::win::UniqueFind find(FindFirstFileExW(LongPath(folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                                FindExSearchNameMatch, nullptr, 0));
    if (!find) return out;
    do {
        const std::wstring name = data.cFileName;
        // A link leads out of the browser's folder: its target is not the browser's to watch.
        if (name == L"." || name == L".." || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        out.push_back(folder + L"\\" + name);
    } while (FindNextFileW(find.Get(), &data));
    std::sort(out.begin(), out.end());
    return out;
}

class Builder {
public:
    // For example, Preferences asked with names {"Preferences"} and then again with {} ends with
    // no names, so every entry counts. Two filtered requests concatenate their names, and
    // duplicates may remain.
    void Folder(WatchKind kind, const std::wstring& path, std::vector<std::wstring> names = {},
                bool subtree = false, const std::wstring& object = {}) {
        if (path.empty()) return;
        const std::wstring clean = NoTrailingBackslash(path);
        const std::wstring key = Folded(clean);
        for (auto& f : places_.folders) {
            if (Folded(f.path) != key) continue;
            // One watch of a folder: a filtered watch widens to every entry where another wants them all
            // (the Desktop that is also a quick location), and names join.
            if (f.names.empty() || names.empty())
                f.names.clear();
            else
                f.names.insert(f.names.end(), names.begin(), names.end());
            f.subtree = f.subtree || subtree;
            f.relist = f.relist || kind == WatchKind::Places;
            // A Places entry only relists. The first request of another kind takes over its kind
            // and object, while relist stays set. An existing non-Places kind is never replaced.
            if (f.kind == WatchKind::Places) {
                f.kind = kind;
                f.object = object;
            }
            return;
        }
        // A new folder relists only when it was asked for as Places.
        places_.folders.push_back(
            {kind, clean, std::move(names), subtree, object, kind == WatchKind::Places});
    }
    // A path SplitRegPath rejects is dropped. Keys are matched on rootName plus subkey, without
    // regard to case, and a repeated key only widens to subtree.
    void Key(const std::wstring& path, bool subtree) {
        HKEY root = nullptr;
        std::wstring sub, rootName;
        if (!SplitRegPath(path, root, sub, rootName)) return;
        const std::wstring full = rootName + L"\\" + sub;
        for (auto& k : places_.keys)
            if (Folded(k.path) == Folded(full)) {
                k.subtree = k.subtree || subtree;
                return;
            }
        places_.keys.push_back({root, sub, full, subtree});
    }
    // Moves the collected places out, so call it once per Builder.
    WatchPlaces Take() { return std::move(places_); }

private:
    WatchPlaces places_;
};

// Chromium keeps a profile's settings in Preferences and Secure Preferences and its extensions under
// Extensions\; Firefox its add-ons in extensions.json and extensions\, its settings in prefs.js and user.js.
void AddProfile(Builder& b, const std::wstring& profile, bool firefox) {
    // The profile folder is filtered to its settings files, and its add-on folder is watched as a
    // whole subtree. Both carry the profile as object, so any change is reported as a change of
    // the profile.
    if (firefox) {
        b.Folder(WatchKind::Profile, profile, {L"extensions.json", L"prefs.js", L"user.js", L"extensions"},
                 false, profile);
        if (IsFolder(profile + L"\\extensions"))
            b.Folder(WatchKind::Profile, profile + L"\\extensions", {}, true, profile);
        return;
    }
    b.Folder(WatchKind::Profile, profile, {L"Preferences", L"Secure Preferences", L"Extensions"}, false,
             profile);
    if (IsFolder(profile + L"\\Extensions"))
        b.Folder(WatchKind::Profile, profile + L"\\Extensions", {}, true, profile);
}

// A folder with any one of these Chromium markers counts as a profile.
bool IsChromiumProfile(const std::wstring& folder) {
    return IsFile(folder + L"\\Preferences") || IsFile(folder + L"\\Secure Preferences") ||
           IsFolder(folder + L"\\Extensions");
}

// profiles may be null; when it is given, each profile found is appended in discovery order.
void AddBrowsers(Builder& b, const kv::Definitions& defs, std::vector<std::wstring>* profiles) {
    for (auto& store : defs.browserStores) {
        const std::wstring folder = NoTrailingBackslash(ExpandEnv(store.folder));
        if (folder.empty()) continue;
        // A profile made later, or the browser installed later, is followed from when it appears.
        b.Folder(WatchKind::Places, folder);
        std::vector<std::wstring> found;
        if (store.family == kv::BrowserStore::Firefox) {
            b.Folder(WatchKind::Places, folder + L"\\Profiles");
            found = SubFolders(folder + L"\\Profiles");
        } else {
            if (IsChromiumProfile(folder)) found.push_back(folder); // Opera keeps its profile there
            for (auto& sub : SubFolders(folder))
                if (IsChromiumProfile(sub)) found.push_back(sub);
        }
        for (auto& profile : found) {
            AddProfile(b, profile, store.family == kv::BrowserStore::Firefox);
            if (profiles) profiles->push_back(profile);
        }
    }
}

} // namespace

// The machine's WOW6432Node keys add the Run and RunOnce keys of 32-bit programs. Only
// HKEY_LOCAL_MACHINE gets them.
WatchPlaces UserWatchPlaces() {
    Builder b;
    for (const wchar_t* root : {L"HKEY_CURRENT_USER\\", L"HKEY_LOCAL_MACHINE\\"}) {
        b.Key(root + std::wstring(kRunKey), false);
        b.Key(root + std::wstring(kRunOnceKey), false);
    }
    b.Key(L"HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", false);
    b.Key(L"HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false);
    b.Folder(WatchKind::Startup, KnownFolder(FOLDERID_Startup));
    b.Folder(WatchKind::Startup, KnownFolder(FOLDERID_CommonStartup));
    b.Folder(WatchKind::Downloads, KnownFolder(FOLDERID_Downloads));
    b.Folder(WatchKind::Desktop, KnownFolder(FOLDERID_Desktop));
    return b.Take();
}

// Replaying the user's places first lets a definition place such as a quick location on the
// Desktop merge with the existing entry instead of doubling it.
WatchPlaces ListWatchPlaces(const std::wstring& programFolder, const WatchPlaces& user) {
    Builder b;
    for (auto& k : user.keys)
        b.Key(k.path, k.subtree);
    for (auto& f : user.folders)
        b.Folder(f.kind, f.path, f.names, f.subtree, f.object);
    // A definition update may name other places, and the next scan takes up its definitions.
    std::vector<std::wstring> definitionNames;
    // The program folder is watched as Places and filtered to the definition names, so an update
    // there makes the list be read again.
    for (auto& name : kv::DefinitionFileNames())
        definitionNames.push_back(std::wstring(name.begin(), name.end()));
    definitionNames.push_back(L"kvinc.dat");
    b.Folder(WatchKind::Places, programFolder, definitionNames);

    std::string error;
    const SharedDefinitions defs = LoadSharedDefinitions(programFolder, error);
    // The definitions cannot be read, so only the user's places and the program folder are
    // watched.
    if (!defs) return b.Take();
    for (auto& location : defs->quickLocations)
        b.Folder(WatchKind::QuickLocation, ExpandEnv(location));
    AddBrowsers(b, *defs, nullptr);
    // Policy keys are watched with their subtree under both the user and the machine root.
    for (auto& place : defs->policies.browsers)
        for (const wchar_t* root : {L"HKEY_CURRENT_USER\\", L"HKEY_LOCAL_MACHINE\\"})
            b.Key(root + place.key, true);
    for (auto& key : defs->policies.wininet)
        b.Key(key, true);
    // A single file cannot be watched as a folder, so its parent is watched and filtered to its
    // name.
    for (auto& file : HostsFiles(defs->hosts))
        b.Folder(WatchKind::Hosts, ParentOf(file), {FileNameOf(file)});
    // Each value's parent key is watched, without subtree, for the registry value that names a
    // hosts folder.
    for (auto& value : defs->hosts.folderValues)
        b.Key(ParentOf(value), false);
    return b.Take();
}

std::vector<std::wstring> BrowserProfileFolders(const std::wstring& programFolder) {
    std::vector<std::wstring> profiles;
    std::string error;
    const SharedDefinitions defs = LoadSharedDefinitions(programFolder, error);
    if (!defs) return profiles;
    // The Builder collects watch places nobody uses; only the profile list fills.
    Builder ignored;
    AddBrowsers(ignored, *defs, &profiles);
    return profiles;
}

} // namespace kvw
