// Sites: the registrable domain of a host by the Public Suffix List, the sites people log into, and what
// a browser's history says of the sites its user visited. A tracker's cookies are judged by them the way
// the browsers' own purging of tracker cookies judges them: a site the user visited as a site in the last
// 45 days is the user's own, and its cookies are log-ins, not tracking. Pure text, tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The Public Suffix List's rules, in ASCII (the labels of IDN rules in their ACE form), looked up without
// allocating: a plain rule ("co.uk"), a wildcard ("*.ck") and an exception ("!www.ck").
class PublicSuffixList {
public:
    void Clear();
    // False for a rule that is none of the three forms (empty labels, blanks, characters outside ASCII).
    bool Add(std::string_view rule);
    // Sorts what was added; lookups need it. Called again after more rules are added.
    void Seal();
    std::size_t Size() const { return plain_.size() + wildcards_.size() + exceptions_.size(); }
    bool Empty() const { return Size() == 0; }
    // The registrable domain of a host: its public suffix and the one label before it. The host is ASCII,
    // lower-case, without a leading or trailing dot (as FoldAsciiHost makes it); the result is a part of it.
    // Empty when the host is itself a public suffix or no host name (an empty label, an IP address). With no
    // rule that matches, the last label is the public suffix, as the list's own algorithm has it.
    std::string_view Registrable(std::string_view host) const;
    // Every rule as the list writes it, in a fixed order.
    std::vector<std::string> Rules() const;

private:
    std::vector<std::string> plain_, wildcards_, exceptions_; // without "*." and "!"
};

// The sites people log into (registrable domains, folded), for profiles without a history to tell.
class LoginSites {
public:
    void Clear() { sites_.clear(); }
    // False for what is no host name.
    bool Add(std::string_view site);
    void Seal();
    bool Contains(std::string_view site) const;
    std::size_t Size() const { return sites_.size(); }
    const std::vector<std::string>& All() const { return sites_; }

private:
    std::vector<std::string> sites_;
};

// How far back a visit makes a site the user's own: the browsers' own tracker-cookie purging keeps the
// cookies of a site the user interacted with in the last 45 days.
inline constexpr std::uint64_t kSiteVisitDays = 45;
// Times are FILETIME values: 100-nanosecond ticks since 1601-01-01 UTC.
inline constexpr std::uint64_t kTicksPerDay = 864000000000ull;
// A visit dated further ahead than this is taken for a clock that was wrong, or a record made up: it
// does not count.
inline constexpr std::uint64_t kFutureVisitTicks = kTicksPerDay;

// Chromium's History: visits.visit_time is microseconds since 1601; Firefox's places.sqlite: visit_date
// is microseconds since 1970 (PRTime); permissions.sqlite: modificationTime is milliseconds since 1970.
std::uint64_t TicksFromChromiumTime(std::int64_t microseconds);
std::uint64_t TicksFromPrTime(std::int64_t microseconds);
std::uint64_t TicksFromUnixMilliseconds(std::int64_t milliseconds);
// And back, for the queries over a window of time.
std::int64_t ChromiumTimeFromTicks(std::uint64_t ticks);
std::int64_t PrTimeFromTicks(std::uint64_t ticks);

// Whether a visit of Chromium's History is the user's own visit of a site: the page the browser showed at
// the top level when the user navigated there (a link, the address bar, a bookmark, a form, a reload, a
// keyword search, the browser's start-up pages), at the end of its redirect chain. Frames a page loaded
// (auto and manual sub frames) are not; nor is a page that redirected onward, by the server or by its own
// script (a bounce through a tracker's address leaves a visit without the chain's end); nor a visit an
// extension added to the history.
bool ChromiumVisitIsTheUsers(std::int64_t transition, std::int64_t source);
// The same for Firefox's moz_historyvisits.visit_type: a link, a typed address, a bookmark, a reload and the
// target of a redirect are the user's; an embedded page, a link followed inside a frame and a download are
// not. A visit that redirected onward (the source of a redirect) is told by the visit that followed it
// (see FirefoxRedirectSource).
bool FirefoxVisitIsTheUsers(std::int64_t visitType);
// Whether a visit type marks its visit as the target of a redirect (its from_visit the redirect's source).
bool FirefoxRedirectTarget(std::int64_t visitType);

// The host of a web address (http and https only), folded (ASCII letters lower-cased, no trailing dot);
// empty for any other address or one without a host. User names, ports and IPv6 literals are taken off.
std::string HostOfUrl(std::string_view url);
// The same into host, whose room is kept from one call to the next: a history's addresses cost no
// allocation each. False (host empty) where the address has none.
bool HostOfUrl(std::string_view url, std::string& host);
// The host of Firefox's moz_places.rev_host ("moc.elpmaxe.www."), folded.
std::string HostOfReversedHost(std::string_view reversed);
// The host of a permission's origin ("https://www.example.com^userContextId=1"), folded.
std::string HostOfOrigin(std::string_view origin);

} // namespace kv
