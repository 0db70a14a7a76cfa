/*
 * Parses small text formats as pure functions over wide strings: location texts, pest ids, percent
 * escapes, file addresses and the hosts of text cookie files. The helpers in the first unnamed
 * namespace stay local to this file. CookieFileHosts and CookieFileMatches both read lines through
 * AnyLineHost, so the hosts one collects are the same ones the other compares.
 */
#include "kvctl/core/locations.h"

#include "kvctl/core/text.h"

namespace kv {
namespace {

// Gives -1 for a character that is not a hex digit, so callers test for >= 0 before using the
// value.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix) {
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// As Trim: every control character and the blank.
bool IsBlank(wchar_t c) {
    return c <= L' ';
}

} // namespace

bool ParseLocation(const std::wstring& location, std::wstring& kind, std::wstring& path) {
    auto q1 = location.find(L'"');
    auto q2 = location.rfind(L'"');
    // When there is only one quote, rfind finds that same quote. An empty path also fails: in File
    // "" q1 is 5 and q2 is 6.
    if (q1 == std::wstring::npos || q2 <= q1 + 1) return false;
    kind = Trim(std::wstring_view(location).substr(0, q1));
    path = location.substr(q1 + 1, q2 - q1 - 1);
    // The path is already assigned when an empty kind makes this return false.
    return !kind.empty();
}

bool ParseBracketedLocation(std::wstring_view location, std::wstring_view kind, std::wstring& path,
                            std::wstring& rest) {
    constexpr std::wstring_view middle = L"\" (";
    if (location.size() < kind.size() + 2 || location.substr(0, kind.size()) != kind ||
        location.substr(kind.size(), 2) != L" \"")
        return false;
    const std::size_t start = kind.size() + 2;
    auto close = location.find(L'"', start);
    if (close == std::wstring_view::npos || close == start) return false;
    if (location.substr(close, middle.size()) != middle || location.back() != L')') return false;
    const std::size_t restStart = close + middle.size();
    // Needs at least one character of rest before the final ')': for K "p" (r) restStart is 7 and
    // the size is 9.
    if (location.size() < restStart + 2) return false;
    path.assign(location.substr(start, close - start));
    rest.assign(location.substr(restStart, location.size() - 1 - restStart));
    return true;
}

bool ParsePestId(const std::wstring& text, std::int32_t& id) {
    std::wstring t = Trim(text);
    // Ten digits at most keep v within long long (9999999999 fits), and the bound below then
    // rejects anything over 2^31 - 1.
    if (t.empty() || t.size() > 10) return false;
    long long v = 0;
    for (wchar_t c : t) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    if (v > 0x7FFFFFFF) return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

std::wstring PercentDecode(std::wstring_view s) {
    // Runs of plain characters are converted whole: one conversion per character would make a long
    // address quadratic in the allocator.
    std::string bytes;
    std::size_t plain = 0;
    auto flush = [&](std::size_t end) {
        if (end > plain) bytes += WideToUtf8(s.substr(plain, end - plain));
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' needs two more characters after it: "%4" at the end of the text stays as it is.
        if (s[i] == L'%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            flush(i);
            // The escaped byte goes in raw, and the whole byte string is decoded at the end, so
            // %C3%A9 forms one character only because both bytes are joined first.
            bytes += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
            // The next plain run starts just after the two hex digits.
            plain = i + 1;
        }
    }
    flush(s.size());
    return Utf8ToWide(bytes);
}

std::wstring FileAddressToPath(const std::wstring& address) {
    if (!StartsWithNoCase(address, L"file:")) return std::wstring();
    std::wstring rest = address.substr(5);
    bool unc = false;
    // Starting rfind at position 0 tests for a prefix.
    if (rest.rfind(L"//", 0) == 0) {
        rest = rest.substr(2);
        // file://host/share/x names a network share; file:///x and file://C:/x do not.
        if (!rest.empty() && rest[0] != L'/' && !(rest.size() >= 2 && rest[1] == L':')) unc = true;
    }
    rest = PercentDecode(rest);
    for (auto& c : rest)
        if (c == L'/') c = L'\\';
    if (unc) return L"\\\\" + rest;
    if (rest.size() >= 3 && rest[0] == L'\\' && rest[2] == L':') rest = rest.substr(1); // \C:\x
    // A rooted path without a drive, as \work\x, is mapped onto drive Z:.
    if (!rest.empty() && rest[0] == L'\\') rest = L"Z:" + rest;                         // a host path
    return rest;
}

namespace {

// The host of each "host/path" line of a cookie file's text, a leading dot dropped; stops when found
// answers true.
template <class Found> bool AnyLineHost(std::wstring_view text, Found found) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        start = end + 1;
        std::size_t b = 0, e = line.size();
        while (b < e && IsBlank(line[b]))
            ++b;
        while (e > b && IsBlank(line[e - 1]))
            --e;
        auto host = line.substr(b, e - b);
        // The host ends at the first slash; a line without a slash is all host.
        host = host.substr(0, host.find(L'/'));
        if (!host.empty() && host[0] == L'.') host.remove_prefix(1);
        if (found(host)) return true;
    }
    return false;
}

} // namespace

std::vector<std::wstring> CookieFileHosts(std::wstring_view name, std::wstring_view text) {
    std::vector<std::wstring> hosts;
    for (auto at = name.find(L'@'); at != std::wstring_view::npos; at = name.find(L'@', at + 1)) {
        auto bracket = name.find(L'[', at + 1);
        if (bracket != std::wstring_view::npos) hosts.emplace_back(name.substr(at + 1, bracket - at - 1));
    }
    if (name.size() > 4 && name.substr(name.size() - 4) == L".txt")
        hosts.emplace_back(name.substr(0, name.size() - 4));
    // The callback always answers false, so the scan never stops early and every line's host is
    // collected.
    AnyLineHost(text, [&](std::wstring_view host) {
        if (!host.empty()) hosts.emplace_back(host);
        return false;
    });
    return hosts;
}

bool CookieFileMatches(std::wstring_view name, std::wstring_view text, std::wstring_view domain) {
    if (domain.empty()) return false;
    // user@domain[n].txt, or domain.txt
    std::wstring tagged = L"@" + std::wstring(domain) + L"[";
    if (name.find(tagged) != std::wstring_view::npos) return true;
    if (name.size() == domain.size() + 4 && name.substr(0, domain.size()) == domain &&
        name.substr(domain.size()) == L".txt")
        return true;
    return AnyLineHost(text, [&](std::wstring_view host) {
        // For a sub domain, the byte before the suffix must be a dot: a.example.com matches
        // example.com, but badexample.com does not.
        return host == domain ||
               (host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
                host[host.size() - domain.size() - 1] == L'.');
    });
}

} // namespace kv
