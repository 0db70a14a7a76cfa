// The engine's own words for people (why an object was not examined, why a removal or a restore was
// refused, why an update failed) in the installed language: section "Engine" of res.ini in the program
// folder, UTF-8, %1 ... %9 the facts a text names (a path, a count, a system code). English is built in,
// for a folder without res.ini and for a key the file lacks. The engine hands its callers finished words,
// so KVClean, which has no layer of its own for them, says them in the same language as the program.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kvw {

// Takes the words of res.ini in folder from now on (every engine object's Initialize names its program
// folder); a folder read before is not read again.
void UseLanguageOf(const std::wstring& folder);

// The text of key, with %1 ... %9 replaced by args in one pass (an argument's own "%2" stays as it is).
std::wstring Say(const char* key, std::initializer_list<std::wstring> args = {});
std::wstring Say(const char* key, const std::vector<std::wstring>& args);

// Whether the installed language has a text of its own for key (not the built-in English).
bool LanguageHas(const char* key);

// The system's words for a code in the installed language: the language file's "Error<code>" where it has
// a text (the common codes: the system's own text is in the language of the machine, not of the program),
// else the system's text; empty where there is none.
std::wstring SystemWords(DWORD code);

// A system code in words with its number, as every reason of the engine says it ("Access is denied,
// error 0x00000005" where the system has no text: "error 0x..."), the words taken from own: a key's text
// in a language (Error<code>, ErrorWord, DiskFull), empty where it has none (then English, or the
// system's text of the code). For words of a language other than the engine's (the history's readers).
std::wstring CodeInWords(DWORD code, const std::function<std::wstring(const std::string&)>& own);

// A pest's name from the definitions in the installed language where it is a description of its own
// ("Hijacked browser setting"); any other name as it is.
std::wstring PestNameWords(const std::wstring& name);

// The built-in English texts, by key, for the check that res.ini says the same.
const std::map<std::string, std::string>& EnglishWords();

} // namespace kvw
