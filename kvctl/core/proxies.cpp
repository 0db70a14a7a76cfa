/*
 * Builds and parses the "Proxy" location strings that name a proxy setting, and reads proxy
 * settings from the places they are kept: a binary connection-settings record, a proxy server
 * list, a PAC address and Firefox's prefs.js and user.js. ClassifyPac calls SplitHostPort and then
 * IsLoopbackHost, which tries a host first as an IPv4 address in any resolver form and then as an
 * IPv6 address. ParseConnectionSettings and EncodeConnectionSettings share one layout and keep
 * unread trailing bytes, so decoding and encoding a record gives back the same bytes.
 */
#include "kvctl/core/proxies.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/extensions.h"
#include "kvctl/core/firefox_prefs.h"
#include "kvctl/core/locations.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <array>

namespace kv {

namespace {

constexpr std::wstring_view kProxyKind = L"Proxy";
// Separator between the value's closing parenthesis and the quoted program; ParseProxyLocation
// searches for it from the end.
constexpr std::wstring_view kVia = L") via \"";

// A number of an IPv4 address as a resolver reads it: decimal, octal with a leading 0, hex with 0x.
bool Ipv4Part(std::string_view part, std::uint64_t& value) {
    if (part.empty()) return false;
    unsigned base = 10;
    // "0x1F" reads as 31 and "010" as 8, while "0" alone stays decimal; "0x" alone leaves nothing
    // after its prefix and reads as 0.
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    value = 0;
    for (char c : part) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // A digit beyond the base rejects the part, so "09" fails as octal.
        if (d >= base) return false;
        value = value * base + d;
        // Capping at each step keeps the value within 32 bits and stops the 64-bit accumulator
        // from overflowing on long inputs.
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

// An IPv4 address in any of the forms a resolver takes (one to four parts, the last filling what is left).
bool ParseIpv4(std::string_view host, std::uint32_t& address) {
    std::vector<std::uint64_t> parts;
    // Without another dot, find gives npos and substr runs to the end; an empty part, as in "1..2"
    // or after a trailing dot, fails.
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        std::uint64_t v;
        if (!Ipv4Part(host.substr(start, dot - start), v)) return false;
        parts.push_back(v);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.empty() || parts.size() > 4) return false;
    std::uint64_t result = 0;
    // Every part before the last must be a byte and goes in from the top, so the first part is the
    // highest byte.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 255) return false;
        result |= parts[i] << (8 * (3 - i));
    }
    // The last part fills the bits that remain: 8 with four parts, 24 with two, 32 with one. So
    // "127.1" gives 0x7F000001, and "127.256" fails only when it has three or four parts.
    const unsigned lastBits = 8 * static_cast<unsigned>(5 - parts.size());
    if (parts.back() >= (std::uint64_t(1) << lastBits)) return false;
    address = static_cast<std::uint32_t>(result | parts.back());
    return true;
}

// An IPv6 address (groups of hex digits, "::" once, an IPv4 address at the end), as 16 bytes.
bool ParseIpv6(std::string_view text, std::array<std::uint8_t, 16>& out) {
    // A zone index after '%' plays no part in the address.
    if (const std::size_t zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
    std::vector<std::uint16_t> head, tail;
    bool compressed = false;
    std::vector<std::uint16_t>* groups = &head;
    std::size_t i = 0;
    // A leading "::" starts compression, and every group after it goes into tail.
    if (text.substr(0, 2) == "::") {
        compressed = true;
        groups = &tail;
        i = 2;
    }
    while (i < text.size()) {
        const std::size_t colon = text.find(':', i);
        const std::string_view group = text.substr(i, colon - i);
        // A dotted group must end the text and stands for two groups.
        if (group.find('.') != std::string_view::npos) {
            std::uint32_t v4;
            if (colon != std::string_view::npos || !ParseIpv4(group, v4)) return false;
            groups->push_back(static_cast<std::uint16_t>(v4 >> 16));
            groups->push_back(static_cast<std::uint16_t>(v4 & 0xFFFF));
            i = text.size();
            break;
        }
        if (group.empty() || group.size() > 4) return false;
        std::uint32_t v = 0;
        for (char c : group) {
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        groups->push_back(static_cast<std::uint16_t>(v));
        if (colon == std::string_view::npos) {
            i = text.size();
            break;
        }
        i = colon + 1;
        // A second "::" is rejected, and so is a single colon at the end.
        if (i < text.size() && text[i] == ':') {
            if (compressed) return false;
            compressed = true;
            groups = &tail;
            ++i;
        } else if (i == text.size()) {
            return false;
        }
    }
    const std::size_t count = head.size() + tail.size();
    // With "::" at most seven groups may be written out. Zeros fill the gap: "::1" has an empty
    // head and a tail of {1}, giving seven zero groups and then 1.
    if (compressed ? count > 7 : count != 8) return false;
    std::vector<std::uint16_t> all = head;
    all.resize(8 - tail.size(), 0);
    all.insert(all.end(), tail.begin(), tail.end());
    for (std::size_t g = 0; g < 8; ++g) {
        out[2 * g] = static_cast<std::uint8_t>(all[g] >> 8);
        out[2 * g + 1] = static_cast<std::uint8_t>(all[g] & 0xFF);
    }
    return true;
}

} // namespace

// Gives, for example, Proxy "obj" (name: value) via "prog"; when program is empty, the via part is
// left off.
std::wstring MakeProxyLocation(const std::wstring& object, const std::wstring& name,
                               const std::wstring& value, const std::wstring& program) {
    std::wstring out = std::wstring(kProxyKind) + L" \"" + object + L"\" (" + name + L": " + value + L")";
    if (!program.empty()) out += L" via \"" + program + L"\"";
    return out;
}

bool ParseProxyLocation(std::wstring_view location, std::wstring& object, std::wstring& name,
                        std::wstring& value, std::wstring& program) {
    // The text must start with the kind and " \"", and must be long enough for at least one more
    // character.
    if (location.size() < kProxyKind.size() + 3 || location.substr(0, kProxyKind.size()) != kProxyKind ||
        location.substr(kProxyKind.size(), 2) != L" \"")
        return false;
    const std::size_t start = kProxyKind.size() + 2;
    const std::size_t close = location.find(L'"', start);
    // The object must not be empty, and its closing quote must be followed by `" (`.
    if (close == std::wstring_view::npos || close == start || location.substr(close, 3) != L"\" (")
        return false;
    std::wstring_view rest = location.substr(close + 3);
    std::wstring_view via;
    if (!rest.empty() && rest.back() == L'"') {
        // The program is the last quoted part: it holds no quote, so the last ") via "" begins it.
        const std::size_t at = rest.rfind(kVia);
        // The program must not be empty; a location made with an empty program has no via part at
        // all.
        if (at == std::wstring_view::npos || at + kVia.size() >= rest.size() - 1) return false;
        via = rest.substr(at + kVia.size(), rest.size() - 1 - at - kVia.size());
        if (via.find(L'"') != std::wstring_view::npos) return false;
        rest = rest.substr(0, at);
    } else if (!rest.empty() && rest.back() == L')') {
        rest.remove_suffix(1);
    } else {
        return false;
    }
    // The first ": " divides name from value, so the value may hold ": " and the name may not.
    // Both must be non-empty.
    const std::size_t colon = rest.find(L": ");
    if (colon == std::wstring_view::npos || colon == 0 || colon + 2 >= rest.size()) return false;
    // The outputs are written only on success.
    object.assign(location.substr(start, close - start));
    name.assign(rest.substr(0, colon));
    value.assign(rest.substr(colon + 2));
    program.assign(via);
    return true;
}

// Items are divided by ';', space or tab, and the empty items between repeated separators are
// dropped. "http=a:80;https=b:443" gives "a:80" and "b:443".
std::vector<std::string> ProxyServerAddresses(std::string_view value) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < value.size()) {
        const std::size_t end = std::min(value.find_first_of("; \t", i), value.size());
        std::string_view item = value.substr(i, end - i);
        // When end is the size, i passes it and the loop stops.
        i = end + 1;
        // "scheme=address": the scheme names what the proxy is for.
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq).find_first_of(":/") == std::string_view::npos)
            item.remove_prefix(eq + 1);
        if (!item.empty()) out.emplace_back(item);
    }
    return out;
}

bool SplitHostPort(std::string_view address, std::string& host, std::uint16_t& port) {
    port = 0;
    if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos)
        address.remove_prefix(scheme + 3);
    address = address.substr(0, address.find_first_of("/?#"));
    if (const std::size_t at = address.rfind('@'); at != std::string_view::npos)
        address.remove_prefix(at + 1);
    std::string_view portText;
    if (!address.empty() && address.front() == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos) return false;
        host.assign(address.substr(1, close - 1));
        const std::string_view after = address.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            portText = after.substr(1);
        }
    } else if (std::count(address.begin(), address.end(), ':') == 1) {
        const std::size_t colon = address.find(':');
        host.assign(address.substr(0, colon));
        portText = address.substr(colon + 1);
    } else {
        host.assign(address);
    }
    if (host.empty()) return false;
    // A ':' with nothing after it leaves port at 0.
    if (!portText.empty()) {
        std::uint32_t v = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
            // Checking at each digit rejects ports above 65535 before the value can overflow.
            if (v > 65535) return false;
        }
        port = static_cast<std::uint16_t>(v);
    }
    return true;
}

bool IsLoopbackHost(std::string_view hostIn) {
    // Brackets and trailing dots are dropped, so "[::1]" and "localhost." match.
    std::string host = LowerAscii(hostIn);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    // The size check makes ".localhost" alone fail; a label must come before it.
    if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
        return true;
    std::uint32_t v4;
    if (ParseIpv4(host, v4)) return (v4 >> 24) == 127 || v4 == 0;
    std::array<std::uint8_t, 16> v6;
    // Only hosts with a colon are tried as IPv6.
    if (host.find(':') == std::string::npos || !ParseIpv6(host, v6)) return false;
    const bool zeros10 = std::all_of(v6.begin(), v6.begin() + 10, [](std::uint8_t b) { return b == 0; });
    if (zeros10 && v6[10] == 0 && v6[11] == 0 && v6[12] == 0 && v6[13] == 0 && v6[14] == 0)
        return v6[15] == 1 || v6[15] == 0; // ::1, and :: itself
    // IPv4-mapped forms: ::ffff:127.x.x.x and ::ffff:0.0.0.0.
    return zeros10 && v6[10] == 0xFF && v6[11] == 0xFF &&
           (v6[12] == 127 || (v6[12] | v6[13] | v6[14] | v6[15]) == 0);
}

PacSource ClassifyPac(std::string_view addressIn, std::wstring& file) {
    const std::string address = TrimAscii(addressIn);
    const std::string lower = LowerAscii(address.substr(0, 8));
    file.clear();
    if (lower.rfind("file:", 0) == 0) {
        file = FileAddressToPath(Utf8ToWide(address));
        // When the conversion gives nothing, the raw address stands as the path.
        if (file.empty()) file = Utf8ToWide(address);
        return PacSource::File;
    }
    // A drive path such as "C:\x" or "c:/x", or a UNC path opening with any two slashes, is a
    // file; forward slashes become backslashes.
    const bool drive =
        address.size() >= 3 &&
        ((address[0] >= 'A' && address[0] <= 'Z') || (address[0] >= 'a' && address[0] <= 'z')) &&
        address[1] == ':' && (address[2] == '\\' || address[2] == '/');
    const bool unc = address.size() > 2 && (address[0] == '\\' || address[0] == '/') &&
                     (address[1] == '\\' || address[1] == '/');
    if (drive || unc) {
        file = Utf8ToWide(address);
        std::replace(file.begin(), file.end(), L'/', L'\\');
        return PacSource::File;
    }
    std::string host;
    std::uint16_t port;
    // Only http or https addresses whose host is loopback are Loopback. Everything else is
    // Network, including addresses that do not split.
    if ((lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) &&
        SplitHostPort(address, host, port) && IsLoopbackHost(host))
        return PacSource::Loopback;
    return PacSource::Network;
}

bool ParseConnectionSettings(std::string_view data, ConnectionSettings& out, std::string& error) {
    // Layout: version, counter and flags as 32-bit values, then proxy, bypass and auto-config,
    // each a 32-bit length followed by its bytes; everything after that is kept unread in rest.
    ByteReader r(data);
    out = ConnectionSettings();
    out.version = r.U32();
    out.counter = r.U32();
    out.flags = r.U32();
    auto text = [&](std::string& s) {
        const std::uint32_t n = r.U32();
        // The length is checked against the bytes that remain before any allocation, so a huge
        // count fails instead of reserving memory.
        if (!r.Ok() || n > r.Remaining()) return false;
        s.assign(n, '\0');
        return n == 0 || r.Raw(s.data(), n);
    };
    if (!r.Ok() || !text(out.proxy) || !text(out.bypass) || !text(out.autoConfig)) {
        error = Words("DetailNotWinInetLayout");
        return false;
    }
    // The bytes after the third string are kept as they are, so that encoding gives back the
    // record unchanged.
    out.rest.assign(data.substr(data.size() - r.Remaining()));
    return true;
}

// Writes the layout ParseConnectionSettings reads, in the same order, with rest at the end.
std::string EncodeConnectionSettings(const ConnectionSettings& s) {
    ByteWriter w;
    w.U32(s.version);
    w.U32(s.counter);
    w.U32(s.flags);
    for (const std::string* t : {&s.proxy, &s.bypass, &s.autoConfig}) {
        w.U32(static_cast<std::uint32_t>(t->size()));
        w.Raw(t->data(), t->size());
    }
    w.Raw(s.rest.data(), s.rest.size());
    return w.Data();
}

std::string FirefoxProxy::Server::Address() const {
    // An IPv6 host is put in brackets so that the port stays separable; a port of 0 is left off.
    // Host "::1" with port 8080 gives "[::1]:8080".
    const std::string shown =
        host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    return port ? shown + ":" + std::to_string(port) : shown;
}

FirefoxProxy ReadFirefoxProxy(std::string_view prefsJs, std::string_view userJs) {
    // PrefSources maps each pref name to the file and statement its value is taken from, looking
    // at string and integer statements separately.
    const std::vector<std::vector<PrefStatement>> files = {ParsePrefStatements(prefsJs),
                                                           ParsePrefStatements(userJs)};
    const auto strings = PrefSources(files, PrefStatement::String);
    const auto numbers = PrefSources(files, PrefStatement::Int);
    auto text = [&](const std::string& name) {
        const auto it = strings.find(name);
        return it == strings.end() ? std::string()
                                   : TrimAscii(files[it->second.file][it->second.statement].value);
    };
    auto number = [&](const std::string& name, std::uint32_t fallback) {
        const auto it = numbers.find(name);
        if (it == numbers.end()) return fallback;
        const std::string& v = files[it->second.file][it->second.statement].value;
        // Only plain digits, at most nine of them, reach stoul, so it cannot throw and the value
        // fits 32 bits. "8080" gives 8080; "-1" or "" gives the fallback.
        if (v.empty() || v.size() > 9 ||
            !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fallback;
        return static_cast<std::uint32_t>(std::stoul(v));
    };
    FirefoxProxy p;
    // The type is 5 when it is unset or cannot be read.
    p.type = static_cast<int>(number("network.proxy.type", 5));
    // A server is listed only when its host is non-empty; its port comes from the pref of the same
    // name plus "_port", and is 0 when that pref is absent.
    for (const char* which : {"network.proxy.http", "network.proxy.ssl", "network.proxy.socks"})
        if (std::string host = text(which); !host.empty())
            p.servers.push_back({which, std::move(host), number(std::string(which) + "_port", 0)});
    p.autoConfig = text("network.proxy.autoconfig_url");
    return p;
}

} // namespace kv
