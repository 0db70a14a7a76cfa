// Entries cut out of a browser profile's files and put back: a member of a JSON object (Chromium
// `Preferences` and `Secure Preferences`), an item of a JSON array (an add-on of Firefox's
// `extensions.json`, a start-up page), a statement of Firefox's `prefs.js` or `user.js`. A file's edit keeps
// the file as it was and the byte spans cut out of it, so that a restore gives back every byte where the file
// has not changed since, and otherwise puts each entry back into the file as it is then. Pure bytes, tested
// natively; the files themselves are read and written on the Win32 side.
#pragma once

#include "kvctl/core/json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct ProfileCut {
    // A member of a JSON object; an item of a JSON array named by its "id" member (an add-on); a string of a
    // JSON array (a start-up page); a statement of a pref file; a page of a pref's '|'-separated pages.
    enum Kind : std::uint8_t { Member = 1, Item = 2, Statement = 3, Element = 4, Page = 5 };
    Kind kind = Member;
    // JSON: the keys from the root to the object or array holding the entry; a page: the pref's name.
    std::vector<std::string> parent;
    std::string key; // a member's key, an item's "id", an element's text, a pref's name, a page
    // The bytes cut out of the file (the entry with one separator beside it), and the entry itself.
    std::uint64_t begin = 0, end = 0, textBegin = 0, textEnd = 0;
    // "extensions.settings.ID", "addons[ID]", "session.startup_urls[URL]", "browser.startup.homepage",
    // "browser.startup.homepage[URL]"
    std::string Name() const;
};

// One file's edit: its bytes before, and the cuts (in file order, apart).
struct ProfileFileEdit {
    std::string before;
    std::vector<ProfileCut> cuts;
    std::string After() const;
    std::string Names() const; // the cuts' names, each once, joined by ", "
    // Adds a cut in its place; false when it overlaps one already there.
    bool Add(const ProfileCut& cut);
};

std::string EncodeProfileEdit(const ProfileFileEdit& edit);
// False with the reason for data that is no edit: spans outside the file, out of order or overlapping.
bool DecodeProfileEdit(std::string_view data, ProfileFileEdit& out, std::string& error);

// The object (or array) at path as the browser reads the document: of a key repeated in an object, the
// last, at every level; null where there is none or it is of the other kind.
const JsonValue* JsonContainer(const JsonValue& root, const std::vector<std::string>& path, bool array);

// An entry a removal takes out of a JSON document: in the object at path, the member key; in the array at
// path (the document itself where path is empty), the items whose "id" is key (Item; an item without one,
// whose "Name" is key) or the strings that are key (Element).
struct JsonEntry {
    ProfileCut::Kind kind = ProfileCut::Member;
    std::vector<std::string> path;
    std::string key;
};
// Adds to edit the cuts of the entries where the browser reads them (JsonContainer), each with every
// repetition it has there: the browser reads the last of a repeated key, and the one before it once that
// is gone. The cuts of one object or array are made together, so that what is left of it stays valid.
// Entries the document does not hold are passed over; false with the reason where two entries overlap.
bool CutJsonEntries(const JsonValue& root, const std::vector<JsonEntry>& entries, ProfileFileEdit& edit,
                    std::string& error);

// Every statement of a pref file (prefs.js, user.js) that sets the pref name, as the browser reads the file
// (firefox_prefs.h), each cut with the blanks beside it: a statement alone on its line goes with the line
// and its line break; one among others on its line with the blanks after it (at the line's end: before it),
// so that no other statement, comment or line break of the file is touched.
std::vector<ProfileCut> FindPrefStatements(std::string_view text, const std::string& name);
// Firefox keeps several home pages in one pref, separated by '|'. Cuts the pages that `picked` chooses out of
// the string of the statement the browser takes the pref from (of the files, in the browser's order: their
// edits' texts), each with one '|' beside it, into that file's edit. False, with nothing cut, where no
// statement sets the pref, its string is written with escapes, or no page would be left (the pref goes
// whole then).
bool CutPrefPages(const std::vector<ProfileFileEdit*>& files, const std::string& name,
                  const std::function<bool(const std::string& page)>& picked);

enum class ProfileRestore { AlreadyThere, Whole, Reinserted, Conflict };
// What restoring the edit makes of the file as it is now (current): AlreadyThere when it is as it was;
// Whole when it is as the edit left it (out: every byte as before); Reinserted when it changed since in
// other ways and every entry is put back into it (a member first in its object, an item or element where
// it stood in its array, a pref statement at the end, a page where it stood among the pref's pages; out: the
// file then); Conflict with the reason when an entry's place is gone, other entries of its name are there,
// or the file no longer parses so that it would be read back.
ProfileRestore PlanProfileRestore(const ProfileFileEdit& edit, const std::string& current, std::string& out,
                                  std::string& error);

} // namespace kv
