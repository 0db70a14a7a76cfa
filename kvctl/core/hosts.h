// The hosts file as the system reads it: its lines (an address, then names, '#' beginning a comment), what
// each address sends a name to, and which names are redirected (pharming) or cut off from their updates;
// the location text of such a name, and the cut a removal makes with its restore. The Public Suffix List
// tells a public name from an intranet one. Pure bytes, tested natively; the file itself is read and
// written on the Win32 side.
#pragma once

#include "kvctl/core/cookies.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The characters that part an address from its names, and names from each other, in a hosts line.
inline bool IsHostsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The location of one name of a hosts file: Hosts "FILE" (NAME), NAME folded as the file is matched
// (ASCII lower case, no trailing dot). The file ends at the first double quote; the name runs to the
// final bracket.
std::wstring MakeHostsLocation(const std::wstring& file, const std::wstring& name);
bool ParseHostsLocation(std::wstring_view location, std::wstring& file, std::wstring& name);

// Where an address sends a name: nowhere (Block: the unspecified address, loopback), to this network
// (Local: private, link-local, shared, multicast and reserved ranges), or to the internet (Public). None:
// not an address. IPv4 in every form the system's address parser reads (a.b.c.d, a.b.c, a.b, a; each part
// decimal, octal with a leading 0, or hex with 0x), IPv6 with "::", an embedded IPv4 tail and a zone.
enum class HostsTarget : std::uint8_t { None, Block, Local, Public };
HostsTarget ClassifyHostsAddress(std::string_view address);

// The rules of the Public Suffix List ("com", "*.ck", "!www.ck"). A name's registrable domain is its
// public suffix and one label more; a name under a top level the list does not name ("local", "lan",
// "internal", a single label) has none: the list's default rule "*" is not applied, since such a name is
// no public one. "home.arpa" (the home network's names) has none either.
class PublicSuffixList {
public:
    void Add(std::string_view rule); // a rule as the list writes it; case is folded
    void Seal();                     // sorts what was added
    bool Empty() const { return rules_.empty(); }
    std::size_t Size() const { return rules_.size(); }
    // Of a folded ASCII name; empty when it has none. Sealed lists only.
    std::string_view RegistrableDomain(std::string_view name) const;
    template <class F> void ForEach(F&& f) const {
        for (auto& r : rules_)
            f(std::string_view(r));
    }

private:
    bool Has(std::string_view rule) const;
    std::vector<std::string> rules_;
};

// What the definitions say of names: the registrable domains of sites people log into (with those of the
// browsers' store and update hosts), matched with every name below them; and the hosts whose blocking cuts
// a browser, or this program, off from its updates, matched exactly.
struct HostsRules {
    const PublicSuffixList* suffixes = nullptr;
    const TrackerDomains* loginSites = nullptr;
    const std::vector<std::string>* updateHosts = nullptr; // folded, sorted
    std::string ownUpdateHost;                             // folded; empty when there is none
    bool UpdateHost(std::string_view folded) const;
};

// What a line does to one of its names: nothing worth reporting (an intranet name or address, an ad
// blocker's line), sends a public name to a public address (Pharming; Protected when the name is a site
// people log into or a store or update host), or blocks an update host.
enum class HostsHarm : std::uint8_t { None, BlocksUpdates, Pharming, ProtectedPharming };
HostsHarm JudgeHostsName(const HostsRules& rules, HostsTarget target, std::string_view folded);

// One line that maps names: its bytes (with its line break) and its address and names' spans.
struct HostsName {
    std::size_t begin = 0, end = 0;
    std::string_view folded; // valid while the line is being visited (and the bytes are)
};
struct HostsLine {
    std::size_t begin = 0, end = 0, textEnd = 0; // textEnd: where its line break (or the file) begins
    std::size_t addressBegin = 0, addressEnd = 0;
    HostsTarget target = HostsTarget::None;
    std::vector<HostsName> names;
};
// Every line with an address and a name, in file order, as the system reads the file: fields are
// separated by blanks and tabs, '#' begins a comment, a line without a valid address is ignored, a UTF-8
// byte order mark at the start is skipped; names are folded (ASCII case, one trailing dot dropped).
void ForEachHostsLine(std::string_view bytes, const std::function<void(const HostsLine&)>& visit);

// The names a hosts file harms, each once with its worst harm, in the order they first appear.
struct HostsFinding {
    std::string name;
    HostsHarm harm = HostsHarm::None;
};
std::vector<HostsFinding> JudgeHostsFile(std::string_view bytes, const HostsRules& rules);

// The cut a removal makes of one name: every line that harms it goes, whole where the name is all it
// maps, else the name alone with the blanks up to the next name (the last name: the blanks before it);
// every other byte stays.
struct HostsCut {
    std::uint64_t begin = 0, end = 0;         // the bytes cut out of the file before
    std::uint64_t lineBegin = 0, lineEnd = 0; // the line they were cut from, with its break
};
struct HostsEdit {
    std::string before;
    std::string name;
    std::vector<HostsCut> cuts; // in file order, apart
    std::string After() const;
};
// False when no line harms the name (nothing to remove).
bool PlanHostsRemoval(std::string_view bytes, std::string_view name, const HostsRules& rules,
                      HostsEdit& edit);

std::string EncodeHostsEdit(const HostsEdit& edit);
// False with the reason for data that is no edit: spans outside the file, out of order, overlapping, or
// not within their lines.
bool DecodeHostsEdit(std::string_view data, HostsEdit& out, std::string& error);

// What restoring the edit makes of the file as it is now: AlreadyThere when it is as it was; Whole when
// it is as the removal left it (out: every byte as before); Reinserted when it changed since in other ways
// and each cut line goes back (into the line that is left of it, where it is still there as the removal
// left it; else at the end; out: the file then); Conflict with the reason when the file now maps the name
// in a line of its own.
enum class HostsRestore { AlreadyThere, Whole, Reinserted, Conflict };
HostsRestore PlanHostsRestore(const HostsEdit& edit, std::string_view current, std::string& out,
                              std::string& error);

} // namespace kv
