// Firefox's pref files of a profile: prefs.js, which the browser writes, and user.js, which it applies again
// over it at every start. Read as the browser's own pref parser reads them (comments //, /* */ and #,
// strings in either quote with their escapes, any number of statements a line, pref, user_pref, sticky_pref
// and lockPref; a statement with a syntax error is skipped up to its ';', as the browser skips it; a NUL byte
// ends the file), never executed. Every statement keeps its byte span, so that it can be cut out of the file
// exactly. Pure bytes, tested and fuzzed natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct PrefStatement {
    // user_pref sets the user's value; pref and sticky_pref the default, lockPref the default and locks it.
    enum Kind : std::uint8_t { User, Default, Sticky, Locked };
    enum Type : std::uint8_t { String, Int, Bool };
    Kind kind = User;
    Type type = String;
    std::string name;
    std::string value; // a string decoded (bytes as the escapes give them), an int in decimal, "true"/"false"
    // From the keyword through its ';', and the value as written (a string with its quotes).
    std::size_t begin = 0, end = 0, valueBegin = 0, valueEnd = 0;
};

// The statements the browser applies, in the file's order.
std::vector<PrefStatement> ParsePrefStatements(std::string_view text);

// The string prefs the browser holds after reading these files in this order (prefs.js, then user.js): of
// each, the last default and the last user value; the user's value wins, save over a locked default (a
// default is no longer set once locked). The prefs the engine reads are strings by the browser's own
// defaults, so a statement giving one another type, which the browser refuses, is passed over.
std::map<std::string, std::string> FirefoxStringPrefs(const std::vector<std::string_view>& files);
// The statement each of them is taken from: the index of its file and of the statement in it.
struct PrefSource {
    std::size_t file = 0, statement = 0;
};
std::map<std::string, PrefSource> StringPrefSources(const std::vector<std::vector<PrefStatement>>& files);
// The same for the prefs of another type (the browser refuses a statement giving a pref a type other than
// its default's, so the reader names the type it expects).
std::map<std::string, PrefSource> PrefSources(const std::vector<std::vector<PrefStatement>>& files,
                                              PrefStatement::Type type);

} // namespace kv
