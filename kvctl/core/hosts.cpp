// The hosts file read and judged: its addresses, the Public Suffix List, and the names a line redirects or
// cuts off (hosts_edit.cpp: the cut a removal makes and its restore).
#include "kvctl/core/hosts.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/locations.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

namespace kv {

std::wstring MakeHostsLocation(const std::wstring& file, const std::wstring& name) {
    return L"Hosts \"" + file + L"\" (" + name + L")";
}

bool ParseHostsLocation(std::wstring_view location, std::wstring& file, std::wstring& name) {
    return ParseBracketedLocation(location, L"Hosts", file, name);
}

// ---- addresses ----

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One part of an IPv4 address as the system's parser reads it: decimal, octal after a leading 0, hex after
// 0x.
bool Ipv4Part(std::string_view s, std::uint64_t& v) {
    if (s.empty()) return false;
    unsigned base = 10;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
        if (s.empty()) return false;
    } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0 || unsigned(d) >= base) return false;
        v = v * base + unsigned(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    return true;
}

bool ParseIpv4(std::string_view s, std::uint32_t& out) {
    std::uint64_t parts[4];
    std::size_t n = 0;
    for (std::size_t at = 0;;) {
        const std::size_t dot = s.find('.', at);
        if (n == 4 ||
            !Ipv4Part(s.substr(at, dot == std::string_view::npos ? s.size() - at : dot - at), parts[n]))
            return false;
        ++n;
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    // The last part fills the bytes the others leave: a.b.c takes c as 16 bits, a.b as 24, a alone as 32.
    std::uint64_t v = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (parts[i] > 0xFF) return false;
        v |= parts[i] << (24 - 8 * i);
    }
    if (parts[n - 1] > (0xFFFFFFFFull >> (8 * (n - 1)))) return false;
    out = static_cast<std::uint32_t>(v | parts[n - 1]);
    return true;
}

bool ParseIpv6(std::string_view s, std::array<std::uint8_t, 16>& out) {
    if (auto zone = s.find('%'); zone != std::string_view::npos) {
        if (zone + 1 == s.size()) return false;
        s = s.substr(0, zone);
    }
    std::vector<std::uint16_t> head, tail;
    bool compressed = false;
    if (s.substr(0, 2) == "::") {
        compressed = true;
        s.remove_prefix(2);
    } else if (!s.empty() && s[0] == ':') {
        return false;
    }
    std::uint32_t v4 = 0;
    bool hasV4 = false;
    while (!s.empty()) {
        auto colon = s.find(':');
        std::string_view group = s.substr(0, colon);
        if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            // An IPv4 tail is written in its one plain form.
            if (std::count(group.begin(), group.end(), '.') != 3 || !ParseIpv4(group, v4)) return false;
            for (std::size_t i = 0, at = 0; i < 4; ++i) {
                const std::size_t dot = group.find('.', at);
                std::string_view part =
                    group.substr(at, dot == std::string_view::npos ? group.size() - at : dot - at);
                if (part.empty() || part.size() > 3 ||
                    !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    return false;
                at = dot + 1;
            }
            hasV4 = true;
            s = {};
            break;
        }
        if (group.empty() || group.size() > 4) return false;
        std::uint32_t g = 0;
        for (char c : group) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            g = g * 16 + unsigned(d);
        }
        (compressed ? tail : head).push_back(static_cast<std::uint16_t>(g));
        if (colon == std::string_view::npos) {
            s = {};
            break;
        }
        s.remove_prefix(colon + 1);
        if (s.substr(0, 1) == ":") {
            if (compressed) return false;
            compressed = true;
            s.remove_prefix(1);
        } else if (s.empty()) {
            return false; // a single trailing colon
        }
    }
    const std::size_t groups = head.size() + tail.size() + (hasV4 ? 2 : 0);
    if (groups > 8 || (!compressed && groups != 8) || (compressed && groups == 8)) return false;
    std::vector<std::uint16_t> all = head;
    all.resize(8 - tail.size() - (hasV4 ? 2 : 0), 0);
    all.insert(all.end(), tail.begin(), tail.end());
    if (hasV4) {
        all.push_back(static_cast<std::uint16_t>(v4 >> 16));
        all.push_back(static_cast<std::uint16_t>(v4 & 0xFFFF));
    }
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xFF);
    }
    return true;
}

HostsTarget Ipv4Target(std::uint32_t a) {
    const std::uint32_t first = a >> 24, second = (a >> 16) & 0xFF;
    if (first == 0 || first == 127) return HostsTarget::Block;
    if (first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168) ||
        (first == 169 && second == 254) || (first == 100 && second >= 64 && second <= 127) || first >= 224)
        return HostsTarget::Local;
    return HostsTarget::Public;
}

} // namespace

HostsTarget ClassifyHostsAddress(std::string_view address) {
    if (address.find(':') == std::string_view::npos) {
        std::uint32_t v4;
        return ParseIpv4(address, v4) ? Ipv4Target(v4) : HostsTarget::None;
    }
    std::array<std::uint8_t, 16> a{};
    if (!ParseIpv6(address, a)) return HostsTarget::None;
    auto zeros = [&](std::size_t from, std::size_t to) {
        return std::all_of(a.begin() + from, a.begin() + to, [](std::uint8_t b) { return b == 0; });
    };
    auto v4At12 = [&] {
        return std::uint32_t(a[12]) << 24 | std::uint32_t(a[13]) << 16 | std::uint32_t(a[14]) << 8 | a[15];
    };
    if (zeros(0, 15) && (a[15] == 0 || a[15] == 1)) return HostsTarget::Block; // :: and ::1
    // An IPv4 address in IPv6 form (mapped, compatible, or through the well-known NAT64 prefix) sends the
    // name where the IPv4 address does.
    if (zeros(0, 10) && ((a[10] == 0xFF && a[11] == 0xFF) || (a[10] == 0 && a[11] == 0)))
        return Ipv4Target(v4At12());
    if (a[0] == 0 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B && zeros(4, 12))
        return Ipv4Target(v4At12());
    if ((a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0x80) == 0x80) || a[0] == 0xFF)
        return HostsTarget::Local; // unique local, link-local and site-local, multicast
    return HostsTarget::Public;
}

namespace {

// The first of two bytes in data[at, size), or size: eight bytes at a time, as the system's own search is
// not everywhere (a hosts file of a million lines is a few dozen megabytes).
std::size_t FindEither(const char* data, std::size_t at, std::size_t size, char a, char b) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const std::uint64_t wantA = kOnes * static_cast<unsigned char>(a), wantB = kOnes * static_cast<unsigned char>(b);
    for (; at + 8 <= size; at += 8) {
        std::uint64_t v;
        std::memcpy(&v, data + at, 8);
        const std::uint64_t x = v ^ wantA, y = v ^ wantB;
        if (((x - kOnes) & ~x & kHighs) | ((y - kOnes) & ~y & kHighs)) break;
    }
    for (; at < size; ++at)
        if (data[at] == a || data[at] == b) return at;
    return size;
}

} // namespace

// ---- the Public Suffix List ----

void PublicSuffixList::Add(std::string_view rule) {
    std::string r;
    r.reserve(rule.size());
    for (char c : rule)
        r += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!r.empty()) rules_.push_back(std::move(r));
}

void PublicSuffixList::Seal() {
    std::sort(rules_.begin(), rules_.end());
    rules_.erase(std::unique(rules_.begin(), rules_.end()), rules_.end());
}

bool PublicSuffixList::Has(std::string_view rule) const {
    return std::binary_search(rules_.begin(), rules_.end(), rule,
                              [](std::string_view x, std::string_view y) { return x < y; });
}

std::string_view PublicSuffixList::RegistrableDomain(std::string_view name) const {
    if (name.empty() || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string_view::npos)
        return {};
    if (name == "home.arpa" || (name.size() > 10 && name.substr(name.size() - 10) == ".home.arpa")) return {};
    // Where each suffix of the name starts, from its top level down. Looked up for every tracker host a
    // cookie store holds: nothing here is allocated for a name of the length a host can have.
    std::size_t local[64];
    std::vector<std::size_t> many;
    std::size_t* starts = local;
    if (const auto dots = static_cast<std::size_t>(std::count(name.begin(), name.end(), '.')); dots >= 64) {
        many.resize(dots + 1);
        starts = many.data();
    }
    std::size_t count = 0;
    for (std::size_t p = name.size(); p > 0;) {
        const std::size_t dot = name.rfind('.', p - 1);
        starts[count++] = dot == std::string_view::npos ? 0 : dot + 1;
        if (dot == std::string_view::npos) break;
        p = dot;
    }
    // The public suffix is the longest suffix a rule names (an exact rule, or a wildcard over its parent),
    // unless an exception rule names one: then it is that one's parent.
    std::size_t labels = 0;
    char shortProbe[256];
    std::string longProbe;
    char* probe = shortProbe;
    if (name.size() + 2 > sizeof shortProbe) {
        longProbe.resize(name.size() + 2);
        probe = longProbe.data();
    }
    auto marked = [&](char mark, std::string_view rest) -> std::string_view {
        std::size_t n = 0;
        probe[n++] = mark;
        if (mark == '*') probe[n++] = '.';
        std::memcpy(probe + n, rest.data(), rest.size());
        return std::string_view(probe, n + rest.size());
    };
    for (std::size_t k = 1; k <= count; ++k) {
        const std::string_view suffix = name.substr(starts[k - 1]);
        if (Has(marked('!', suffix))) {
            labels = k - 1;
            break;
        }
        if (Has(suffix) || (k >= 2 && Has(marked('*', name.substr(starts[k - 2])))))
            labels = k;
        else if (k == 1 && Has(marked('*', suffix)))
            labels = 1; // a top level only a wildcard below it names ("*.ck"): a public suffix itself
        else if (k == 1)
            return {}; // a top level no rule names
    }
    if (labels == 0 || labels >= count) return {};
    return name.substr(starts[labels]);
}

// ---- judging names ----

bool HostsRules::UpdateHost(std::string_view folded) const {
    if (!ownUpdateHost.empty() && folded == ownUpdateHost) return true;
    return updateHosts && std::binary_search(updateHosts->begin(), updateHosts->end(), folded,
                                             [](std::string_view x, std::string_view y) { return x < y; });
}

HostsHarm JudgeHostsName(const HostsRules& rules, HostsTarget target, std::string_view folded) {
    if (target == HostsTarget::Block)
        return rules.UpdateHost(folded) ? HostsHarm::BlocksUpdates : HostsHarm::None;
    if (target != HostsTarget::Public || !rules.suffixes || rules.suffixes->RegistrableDomain(folded).empty())
        return HostsHarm::None;
    const bool protectedName =
        rules.UpdateHost(folded) || (rules.loginSites && rules.loginSites->Match(folded) != 0);
    return protectedName ? HostsHarm::ProtectedPharming : HostsHarm::Pharming;
}

void ForEachHostsLine(std::string_view bytes, const std::function<void(const HostsLine&)>& visit) {
    HostsLine line;
    // The names folded, where folding changes them (most are lower case already and are seen as they lie).
    std::string folded;
    std::vector<std::pair<std::size_t, std::size_t>> foldedAt;
    std::string_view lastAddress;
    HostsTarget lastTarget = HostsTarget::None;
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    for (std::size_t at = 0; at < size;) {
        // The line's end, and where its comment begins.
        line.begin = at;
        std::size_t p = FindEither(data, at, size, '\n', '#'), end = size, hash = size;
        if (p < size && data[p] == '#') {
            hash = p;
            p = FindEither(data, p, size, '\n', '\n');
        }
        line.end = p < size ? p + 1 : size;
        std::size_t textEnd = p;
        if (textEnd > at && data[textEnd - 1] == '\r') --textEnd;
        line.textEnd = textEnd;
        end = std::min(textEnd, hash);
        at = line.end;
        p = line.begin;
        if (p == 0 && bytes.substr(0, 3) == "\xEF\xBB\xBF") p = 3;
        auto field = [&](std::size_t& b, std::size_t& e) {
            while (p < end && IsHostsBlank(data[p]))
                ++p;
            b = p;
            while (p < end && !IsHostsBlank(data[p]))
                ++p;
            e = p;
            return e > b;
        };
        if (!field(line.addressBegin, line.addressEnd)) continue;
        // An ad blocker's list gives every line the same address: it is judged once.
        const std::string_view address = bytes.substr(line.addressBegin, line.addressEnd - line.addressBegin);
        if (address != lastAddress) {
            lastAddress = address;
            lastTarget = ClassifyHostsAddress(address);
        }
        line.target = lastTarget;
        if (line.target == HostsTarget::None) continue;
        line.names.clear();
        folded.clear();
        foldedAt.clear();
        for (std::size_t b, e; field(b, e);) {
            std::size_t nameEnd = e;
            if (data[nameEnd - 1] == '.') --nameEnd;
            if (nameEnd == b) continue;
            const std::string_view raw = bytes.substr(b, nameEnd - b);
            if (std::any_of(raw.begin(), raw.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
                foldedAt.emplace_back(line.names.size(), folded.size());
                for (char c : raw)
                    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            line.names.push_back({b, e, raw});
        }
        if (line.names.empty()) continue;
        for (std::size_t i = 0; i < foldedAt.size(); ++i) {
            HostsName& n = line.names[foldedAt[i].first];
            n.folded = std::string_view(folded).substr(foldedAt[i].second, n.folded.size());
        }
        visit(line);
    }
}

std::vector<HostsFinding> JudgeHostsFile(std::string_view bytes, const HostsRules& rules) {
    std::vector<HostsFinding> out;
    std::map<std::string, std::size_t, std::less<>> index;
    ForEachHostsLine(bytes, [&](const HostsLine& line) {
        // An intranet address, and a blocked name that is no update host (an ad blocker's thousands of
        // lines), ask nothing more of the names.
        if (line.target == HostsTarget::Local) return;
        for (auto& n : line.names) {
            const HostsHarm harm = JudgeHostsName(rules, line.target, n.folded);
            if (harm == HostsHarm::None) continue;
            auto it = index.find(n.folded);
            if (it == index.end()) {
                index.emplace(std::string(n.folded), out.size());
                out.push_back({std::string(n.folded), harm});
            } else if (harm > out[it->second].harm) {
                out[it->second].harm = harm;
            }
        }
    });
    return out;
}

} // namespace kv
