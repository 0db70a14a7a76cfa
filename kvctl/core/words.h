// The words the portable core puts inside the engine's reasons for people: why a session or a stored
// change is damaged, why a change cannot go back as it was, why a file is no definition file or an index
// no update index, what a family of definitions holds. Each has a key (section "Engine" of res.ini) and
// %1 ... %9 for the facts it names. English is built in; the engine hands in the installed language
// (UseWords), so these words come from the language file like the engine's own, and the core stays free
// of the system's calls.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

namespace kv {

// The installed language's text of key (UTF-8), empty where it has none.
using WordsLookup = std::string (*)(const char* key);

// The core's words come from lookup from now on, English where it has none (nullptr: English alone).
// Safe from any thread.
void UseWords(WordsLookup lookup);

// The text of key in the language in use, %1 ... %9 replaced by args in one pass (an argument's own "%2"
// stays as it is); an unknown key is said as it is.
std::string Words(const char* key, std::initializer_list<std::string> args = {});

// The built-in English texts, by key.
const std::map<std::string, std::string>& CoreEnglishWords();

} // namespace kv
