// Text helpers of the engine core: UTF-8 <-> wide conversion, case folding and wildcard matching.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Invalid sequences become U+FFFD; never throws on bad input.
std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);
// One code point appended in UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Simple case folding for Latin, Greek and Cyrillic letters (what file systems and the registry fold);
// other characters are left alone.
wchar_t FoldCase(wchar_t c);
std::wstring FoldCase(std::wstring_view s);
// The same into out, whose buffer is reused (for texts folded by the thousand).
void FoldCaseInto(std::wstring_view s, std::wstring& out);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

// '*' matches any run (also across backslashes), '?' any one character; case is ignored.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view text);
bool HasWildcards(std::wstring_view s);

// The text as a JSON string, quotes included, in UTF-8: '"', '\\' and control characters escaped, a
// surrogate pair joined to its character, and a surrogate without its partner (a Windows name may hold
// one) kept as its \\uXXXX escape, so that nothing of the name is lost or made up.
std::string JsonString(std::wstring_view s);

// Whether a character hides or reorders what a reader sees of a text: control characters, the
// bidirectional controls (U+202E and the like) and invisible separators.
bool HidesText(wchar_t c);
// A text that did not come from the engine itself, as it may be shown: every character HidesText names
// written as its code ("<U+202E>"), and at most `limit` characters, a longer one ending in "…".
std::wstring ShownText(std::wstring_view s, std::size_t limit = 200);

std::wstring Trim(std::wstring_view s);
std::string TrimAscii(std::string_view s);
// A-Z as a-z; every other byte as it is.
std::string LowerAscii(std::string_view s);

// The keys of one section of an INI text (UTF-8, a byte-order mark allowed), as KEY=VALUE lines, both
// trimmed; the section's name is matched without regard to case, lines beginning with ';' are comments.
// A key written twice keeps its last value, as the profile functions read it.
std::map<std::string, std::string> IniSection(std::string_view text, std::wstring_view section);

// %1 ... %9 of text replaced by args in one pass (an argument's own "%2" stays as it is; a number with no
// argument stays as it is too).
std::wstring FillNumbered(const std::wstring& text, const std::vector<std::wstring>& args);

// Reasons said once each, in the order first given, with how often where more than once, joined by "; ":
// a thousand objects left for one reason make one reason ("in use (1000); denied").
std::wstring CountedReasons(const std::vector<std::wstring>& reasons);

// The key of a generic pest name ("Hijacked browser setting") in section "Engine" of res.ini, where a
// language says it in its own words: "PestName" and the name's ASCII letters and digits
// ("PestNameHijackedbrowsersetting"); empty for a name without any.
std::string PestNameKey(std::wstring_view name);

// A pest's name in a language's words, where the definitions' name is a description of its own: by its
// PestNameKey, and "Malicious extension ID" (an extension the lists know by its id alone) by the key
// "PestNameMaliciousextension" with the id as %1. lookup(key) gives the language's text, empty where it has
// none; then the name stays as it is.
template <class Lookup> std::wstring SayPestName(const std::wstring& name, Lookup lookup) {
    constexpr std::wstring_view kUnnamedExtension = L"Malicious extension ";
    if (name.size() > kUnnamedExtension.size() && name.starts_with(kUnnamedExtension) &&
        name.find(L' ', kUnnamedExtension.size()) == std::wstring::npos) {
        std::wstring text = lookup(std::string("PestNameMaliciousextension"));
        const std::size_t at = text.find(L"%1");
        if (at == std::wstring::npos) return name;
        return text.replace(at, 2, name.substr(kUnnamedExtension.size()));
    }
    const std::string key = PestNameKey(name);
    const std::wstring text = key.empty() ? std::wstring() : lookup(key);
    return text.empty() ? name : text;
}

// Replaces %NAME% by lookup(NAME); an unknown name (lookup returns false) leaves the text as it is.
template <class Lookup> std::wstring ExpandVariables(std::wstring_view s, Lookup lookup) {
    std::wstring out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == L'%') {
            auto end = s.find(L'%', i + 1);
            if (end != std::wstring_view::npos && end > i + 1) {
                std::wstring value;
                if (lookup(std::wstring(s.substr(i + 1, end - i - 1)), value)) {
                    out += value;
                    i = end + 1;
                    continue;
                }
            }
        }
        out += s[i++];
    }
    return out;
}

} // namespace kv
