// What the watch follows: the folders and registry keys where spyware settles in, as this computer and the
// definitions of a program folder name them. Read again whenever one of the places that name others
// changes (a browser profile made, a definition update), so a new place is followed from then on.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kvw {

enum class WatchKind {
    Startup,       // a Startup folder: its entries
    Downloads,     // the user's Downloads: its entries
    Desktop,       // the user's Desktop: its entries
    QuickLocation, // a quick location of the definitions: its entries (its top level)
    Profile,       // a browser profile: a change is a change of the whole profile
    Hosts,         // the folder of a hosts file, for that file: a change is one of the registry step
    Places,        // only a folder that holds other places (a browser's profiles, the definitions)
    Key,           // a registry key (Run, RunOnce, a browser's policies, the proxies)
};

struct WatchFolder {
    WatchKind kind = WatchKind::Downloads;
    std::wstring path; // full, without a trailing backslash
    // Only changes of these entries (their names, any case) count; empty: every entry.
    std::vector<std::wstring> names;
    bool subtree = false; // changes below the folder's own entries count too
    // The object a change stands for, for a profile (its folder); empty: the entry that changed.
    std::wstring object;
    // The folder holds other places (a browser's profiles, the definitions): a change reads them again.
    bool relist = false;
};

struct WatchKey {
    HKEY root = HKEY_CURRENT_USER;
    std::wstring subKey;
    std::wstring path; // "HKEY_CURRENT_USER\..." as the engine writes it
    bool subtree = false;
};

struct WatchPlaces {
    std::vector<WatchFolder> folders; // each path once
    std::vector<WatchKey> keys;       // each key once
};

// The places every user has whatever the definitions say: the Run and RunOnce keys of the user and the
// machine, the Startup folders, Downloads and the Desktop.
WatchPlaces UserWatchPlaces();
// Those places with the ones the definitions of programFolder (with a backslash) name: the quick locations'
// top levels, every browser profile, the browsers' policy keys, the hosts files and the proxy settings, and
// the definition files themselves. The user's places alone when the definitions cannot be read.
WatchPlaces ListWatchPlaces(const std::wstring& programFolder, const WatchPlaces& user = UserWatchPlaces());

// The profile folders of the browsers the definitions of programFolder name, as the watch follows them.
std::vector<std::wstring> BrowserProfileFolders(const std::wstring& programFolder);

} // namespace kvw
