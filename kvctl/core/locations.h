// Small text formats the engine reads from callers, files and the network: location texts, pest ids,
// file:// addresses and the host lines of cookie files. Pure text, so they are tested and fuzzed natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A location text is a kind word, a blank and the object's path in double quotes: File "C:\x\y.exe".
// The path runs from the first quote to the last one; false when there is no kind or no path.
bool ParseLocation(const std::wstring& location, std::wstring& kind, std::wstring& path);
// KIND "PATH" (REST): a path holds no double quote, so it ends at the first one; the rest runs to the final
// bracket and may hold anything. False unless the text has that shape with a path and a rest of at least
// one character.
bool ParseBracketedLocation(std::wstring_view location, std::wstring_view kind, std::wstring& path,
                            std::wstring& rest);

// A pest id: up to ten decimal digits (blanks around are ignored), at most 2^31 - 1.
bool ParsePestId(const std::wstring& text, std::int32_t& id);

// %XX escapes of an address decoded as UTF-8 (an incomplete or non-hex escape stays as it is).
std::wstring PercentDecode(std::wstring_view s);

// The local path of a file:// address ("file:///C:/x", "file://C:\x", "file:///work/x" as Z:\work\x,
// "file://server/share/x" as \\server\share\x); empty when it is not one.
std::wstring FileAddressToPath(const std::wstring& address);

// Whether a text cookie file belongs to a domain. Names and text are already case folded; domain is a
// folded host name without a leading dot. A file belongs when its name is user@domain[n].txt or
// domain.txt, or one of its lines is a "host/path" line whose host is the domain or a sub domain of it.
bool CookieFileMatches(std::wstring_view foldedName, std::wstring_view foldedText, std::wstring_view domain);
// Every host a text cookie file may belong to by CookieFileMatches: the name's (after each '@' up to the
// next '[', or the name without ".txt") and each line's. A domain the file matches is one of these hosts or
// a parent domain of one, so a few lookups find the candidates among thousands of domains.
std::vector<std::wstring> CookieFileHosts(std::wstring_view foldedName, std::wstring_view foldedText);

} // namespace kv
