// Sites: what a browser's history says of the sites its user visited. A tracker's cookies are judged by
// them the way the browsers' own purging of tracker cookies judges them: a site (a registrable domain, by the
// Public Suffix List of core/hosts.h) the user visited as a site in the last 45 days is the user's own, and
// its cookies are log-ins, not tracking. Pure text, tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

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
