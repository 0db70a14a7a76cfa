#pragma once
// Texts of res.ini: user-visible texts ("Strings", UTF-8), pictures ("Images") and web addresses ("Urls").
#include "base/win/error.h"

#include <cstddef>
#include <string>
#include <string_view>

// Decodes UTF-8 by the classic rules (sequences of one to six bytes); code points above U+FFFF become
// surrogate pairs. A malformed sequence yields U+FFFD for its first byte and decoding goes on.
std::wstring DecodeUtf8(std::string_view bytes);

// One key of section "Strings" for a run-time text: "<#13>" becomes a carriage return, then the bytes
// are decoded. Any failure gives the empty text.
std::wstring ReadResString(const std::string& key);

// The same value as raw bytes: no token replacement, not decoded.
std::string ReadResStringRaw(const std::string& key);

// The form of a counted text for n: key "_one" for exactly 1, "_other" for any other number (English and
// German), with n for "%d" and `value` for "%s".
std::wstring CountedText(const std::string& key, std::size_t n, const std::wstring& value = {});

// The user's words for a term of the engine's (a kind of object such as "RegKey", a category such as
// "Browser Hijacker"): the text of the key made of the prefix and the term's ASCII letters and digits
// ("TypeRegKey", "CategoryBrowserHijacker"), or the term itself where the language file has no such key.
// Only what is shown is translated: the engine's own words stay in the records and in what is stored.
std::wstring EngineTermText(const char* prefix, const std::wstring& term);
inline std::wstring KindText(const std::wstring& kind) {
    return EngineTermText("Type", kind);
}
inline std::wstring CategoryText(const std::wstring& category) {
    return EngineTermText("Category", category);
}
// A pest's description from the definitions (English), in the user's words where the language file knows it:
// a fixed description by its words, one the definitions' generator made from a list's facts (a malicious
// browser extension: its threats, the day it was reported, the source) as the language's template with
// those facts.
std::wstring DescriptionText(const std::wstring& description);
// A pest's name where it is a description of its own ("Hijacked browser setting") rather than a name:
// in the user's words where the language file knows it, else as the definitions give it.
std::wstring PestNameText(const std::wstring& name);

// Whether a reason of the engine holds its words of key (section "Engine" of the installed res.ini, as the
// engine says them): how the window tells a full disk or a browser holding its files in any language.
bool ReasonHasEngineWords(const std::wstring& reason, const char* key);
inline bool TellsDiskFull(const std::wstring& reason) {
    return base::win::TellsDiskFull(reason) || ReasonHasEngineWords(reason, "DiskFull");
}
inline bool TellsInUseByBrowser(const std::wstring& reason) {
    return base::win::TellsInUseByBrowser(reason) || ReasonHasEngineWords(reason, "InUseByBrowser");
}

// res.ini opened once, for the texts a window assigns to its controls when it is created.
class ResFile {
public:
    ResFile(); // res.ini of the program folder
    explicit ResFile(std::wstring path);

    // Section "Strings", decoded; the "<#13>" token is left as it is.
    std::wstring Text(const char* key, const char* def = "") const;
    // Any section, as 8-bit text (pictures and addresses).
    std::string Value(const char* section, const char* key, const char* def = "") const;

private:
    // The value as the profile functions read it, for a file too large to be read whole.
    std::string ProfileValue(const char* section, const char* key, const char* def) const;
    std::wstring path_;
};

// Text utilities on 8-bit text.
std::string ExtractQuoted(const std::string& text);
// The same on wide text (engine texts such as locations, kind word + path in double quotes), with the
// number of characters taken after the quote as a parameter.
std::wstring ExtractQuoted(const std::wstring& text, size_t limit = 9999);
// The text before the first double quote, trimmed; empty when there is none (a location's kind word).
std::wstring TextBeforeQuote(const std::wstring& text);
// What a location shows as its place: the quoted path; for the cookies of one host in a browser's cookie
// store (Cookie "STORE" (HOST)) the browser and profile the store belongs to, then the host
// ("Google Chrome (Default): .hotjar.com"), or, for a store of no browser known here, the host with the
// store in brackets; a browser's extension or hijacked setting likewise its browser and profile first
// ("Google Chrome (Profile 1): homepage: http://..."). A browser policy shows the browser, for whom it is
// set and the policy; a proxy where it is set, its address and the program that listens there. Only what
// is shown: the location itself stays the engine's.
std::wstring LocationPlace(const std::wstring& location, size_t limit = 9999);
// The place of an object a scan could not examine: as LocationPlace, and a whole file of a browser's
// profile (a cookie store, a settings file) by its browser and profile, then its name in the profile
// ("Google Chrome (Default): Network\Cookies").
std::wstring NotExaminedPlace(const std::wstring& location);
// The browser and profile whose cookie database the path is ("Google Chrome (Profile 1)", "Opera",
// "Firefox (x1y2.default-release)"); empty when it is no store of a browser known here.
std::wstring CookieStoreName(const std::wstring& store);
// The same for a browser's profile folder ("Google Chrome (Default)", "Opera"); empty for a folder of no
// browser known here.
std::wstring ProfileName(const std::wstring& profile);
// Blanks and control characters off both ends.
std::wstring TrimBlanks(const std::wstring& text);
// A decimal integer (blanks around it and a sign allowed), as the engine writes pest ids into its texts;
// 0 for anything else or a number out of the 32-bit range.
int IntegerOrZero(const std::wstring& text);
std::string ReplaceToken(const std::string& text, const std::string& token, const std::string& value);
std::string ExtractWebAddress(const std::string& text);
