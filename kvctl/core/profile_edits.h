// Entries cut out of a browser profile's files and put back: a member of a JSON object (Chromium
// `Preferences` and `Secure Preferences`), an item of a JSON array (an add-on of Firefox's
// `extensions.json`), a line of Firefox's `prefs.js`. A file's edit keeps the file as it was and the byte
// spans cut out of it, so that a restore gives back every byte where the file has not changed since, and
// otherwise puts each entry back into the file as it is then. Pure bytes, tested natively; the files
// themselves are read and written on the Win32 side.
#pragma once

#include "kvctl/core/json.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct ProfileCut {
    enum Kind : std::uint8_t { Member = 1, Item = 2, Line = 3 };
    Kind kind = Member;
    std::vector<std::string> parent; // JSON: the keys from the root to the object or array holding the entry
    std::string key;                 // a member's key, an item's "id", a pref's name
    // The bytes cut out of the file (the entry with one separator beside it), and the entry itself.
    std::uint64_t begin = 0, end = 0, textBegin = 0, textEnd = 0;
    std::string Name() const; // "extensions.settings.ID", "addons: ID", "browser.startup.homepage"
};

// One file's edit: its bytes before, and the cuts (in file order, apart).
struct ProfileFileEdit {
    std::string before;
    std::vector<ProfileCut> cuts;
    std::string After() const;
    std::string Names() const; // the cuts' names, joined by ", "
    // Adds a cut in its place; false when it overlaps one already there.
    bool Add(const ProfileCut& cut);
};

std::string EncodeProfileEdit(const ProfileFileEdit& edit);
// False with the reason for data that is no edit: spans outside the file, out of order or overlapping.
bool DecodeProfileEdit(std::string_view data, ProfileFileEdit& out, std::string& error);

// The cut of child i of an object or array (a member from its key), with one separator beside it: the
// comma after it, or for the last of several the comma before it. Kind, parent and key are the caller's.
void CutJsonChild(const JsonValue& container, std::size_t i, ProfileCut& cut);

// The member at path (keys from the root) of a JSON document parsed from text; false when there is none,
// or when a key on the way or the member's own key appears twice (a cut would leave the other).
bool FindJsonMember(const JsonValue& root, const std::vector<std::string>& path, ProfileCut& cut);
// The item of the array at arrayPath whose "id" member is id; false when there is none, or more than one.
bool FindJsonItem(const JsonValue& root, const std::vector<std::string>& arrayPath, const std::string& id,
                  ProfileCut& cut);
// The lines of a prefs.js that set the pref name (user_pref or pref), each with its line break.
std::vector<ProfileCut> FindPrefsLines(std::string_view text, const std::string& name);
// The same with the prefs a line sets told by parse (ParsePrefsJs: strings).
std::vector<ProfileCut> FindPrefsLines(std::string_view text, const std::string& name,
                                       std::map<std::string, std::string> (*parse)(std::string_view line));

enum class ProfileRestore { AlreadyThere, Whole, Reinserted, Conflict };
// What restoring the edit makes of the file as it is now (current): AlreadyThere when it is as it was;
// Whole when it is as the edit left it (out: every byte as before); Reinserted when it changed since in
// other ways and every entry is put back into it (a JSON entry first in its object or array, a pref line
// at the end; out: the file then); Conflict with the reason when an entry's place is gone, another entry
// of its name is there, or the file no longer parses.
ProfileRestore PlanProfileRestore(const ProfileFileEdit& edit, const std::string& current, std::string& out,
                                  std::string& error);

} // namespace kv
