#include "kvctl/core/sites.h"

namespace kv {

namespace {

// A host name's characters, as a URL or an origin carries it, up to where the host ends, folded into host.
bool HostPart(std::string_view s, std::string& host) {
    s = s.substr(0, s.find_first_of("/?#^\\"));
    if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
    host.clear();
    if (!s.empty() && s.front() == '[') return false; // an IPv6 literal: no site of anyone's
    s = s.substr(0, s.find(':'));
    while (!s.empty() && s.back() == '.')
        s.remove_suffix(1);
    host.assign(s);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return !host.empty();
}

std::string HostPart(std::string_view s) {
    std::string host;
    HostPart(s, host);
    return host;
}

// Whether text begins with the prefix, ASCII letters in any case.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// 1601-01-01 to 1970-01-01 in FILETIME ticks.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;

std::uint64_t Ticks(std::int64_t units, std::uint64_t ticksPerUnit, std::uint64_t epoch) {
    if (units <= 0) return 0;
    const auto u = static_cast<std::uint64_t>(units);
    if (u > (UINT64_MAX - epoch) / ticksPerUnit) return UINT64_MAX;
    return epoch + u * ticksPerUnit;
}

} // namespace

std::uint64_t TicksFromChromiumTime(std::int64_t microseconds) {
    return Ticks(microseconds, 10, 0);
}

std::uint64_t TicksFromPrTime(std::int64_t microseconds) {
    return Ticks(microseconds, 10, kUnixEpochTicks);
}

std::uint64_t TicksFromUnixMilliseconds(std::int64_t milliseconds) {
    return Ticks(milliseconds, 10000, kUnixEpochTicks);
}

std::int64_t ChromiumTimeFromTicks(std::uint64_t ticks) {
    return static_cast<std::int64_t>(ticks / 10);
}

std::int64_t PrTimeFromTicks(std::uint64_t ticks) {
    return ticks > kUnixEpochTicks ? static_cast<std::int64_t>((ticks - kUnixEpochTicks) / 10) : 0;
}

bool ChromiumVisitIsTheUsers(std::int64_t transition, std::int64_t source) {
    constexpr std::int64_t kCoreMask = 0xFF, kBlocked = 0x00800000, kChainEnd = 0x20000000;
    constexpr std::int64_t kSourceExtension = 2;
    if (source == kSourceExtension) return false;
    if ((transition & kChainEnd) == 0 || (transition & kBlocked) != 0) return false;
    switch (transition & kCoreMask) {
    case 0:  // a link
    case 1:  // typed into the address bar
    case 2:  // a bookmark or another choice of the browser's own interface
    case 5:  // a suggestion of the address bar
    case 7:  // a form the user sent
    case 8:  // a reload
    case 9:  // a keyword search
    case 10: // the search a keyword made
        return true;
    default: // frames (3, 4), and top-level loads nobody asked for (6: start-up pages, other programs)
        return false;
    }
}

bool FirefoxVisitIsTheUsers(std::int64_t visitType) {
    switch (visitType) {
    case 1: // a link
    case 2: // typed
    case 3: // a bookmark
    case 5: // the target of a permanent redirect
    case 6: // the target of a temporary redirect
    case 9: // a reload
        return true;
    default: // 4 embedded, 7 a download, 8 a link inside a frame
        return false;
    }
}

bool FirefoxRedirectTarget(std::int64_t visitType) {
    return visitType == 5 || visitType == 6;
}

bool HostOfUrl(std::string_view url, std::string& host) {
    const std::size_t skip = StartsNoCase(url, "https://") ? 8 : StartsNoCase(url, "http://") ? 7 : 0;
    if (skip == 0) {
        host.clear();
        return false;
    }
    return HostPart(url.substr(skip), host);
}

std::string HostOfUrl(std::string_view url) {
    std::string host;
    HostOfUrl(url, host);
    return host;
}

std::string HostOfReversedHost(std::string_view reversed) {
    std::string host(reversed.rbegin(), reversed.rend());
    while (!host.empty() && host.front() == '.')
        host.erase(host.begin());
    return HostPart(host);
}

std::string HostOfOrigin(std::string_view origin) {
    if (!StartsNoCase(origin, "https://") && !StartsNoCase(origin, "http://")) return {};
    return HostPart(origin.substr(origin.find("://") + 3));
}

} // namespace kv
