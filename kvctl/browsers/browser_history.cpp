// A profile's history read for the sites the cookie step asks about. Only the profiles whose stores hold a
// tracker's cookies are read, and of them only the visits of those trackers' sites: a history of a hundred
// thousand visits costs its copy and one pass over its addresses, the visits themselves are looked up by
// the browsers' own indexes.
#include "kvctl/browsers/browser_history.h"
#include "kvctl/platform/words.h"

#include "kvctl/browsers/browser_db.h"
#include "kvctl/browsers/cookie_sqlite.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/text.h"

#include <algorithm>

namespace kvw {
using namespace cookiedb;

namespace {

// Firefox keeps the user's interaction with a site as a permission of this type, for 45 days.
constexpr const char* kInteractionPermission = "storageAccessAPI";
constexpr std::int64_t kExpireTime = 2; // nsIPermissionManager::EXPIRE_TIME

struct Window {
    std::uint64_t since, until;
    bool Within(std::uint64_t t) const { return t >= since && t <= until; }
};

// The asked site a host is a visit of, or nullptr: the host's registrable domain, where it is one of them.
const std::string* SiteOf(std::string_view host, const SiteSet& sites, const kv::PublicSuffixList& suffixes) {
    if (host.empty()) return nullptr;
    // Most hosts of a history are no site asked about: a look at the host's own suffixes rules them out
    // before the list is asked.
    bool candidate = false;
    for (std::size_t at = 0; !candidate;) {
        candidate = sites.find(host.substr(at)) != sites.end();
        auto dot = host.find('.', at);
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    if (!candidate) return nullptr;
    auto it = sites.find(suffixes.RegistrableDomain(host));
    return it == sites.end() ? nullptr : &*it;
}

void Note(ProfileHistory& out, const std::string& site, std::uint64_t when) {
    auto& last = out.visited[site];
    last = std::max(last, when);
}

// One database's reading, failing at the first SQLite error with its reason.
class Reader {
public:
    Reader(sqlite3* db, std::wstring& why) : db_(db), why_(why) {}
    Stmt Prepare(const char* sql) {
        if (!ok_) return nullptr;
        Stmt s = cookiedb::Prepare(db_, sql, rc_);
        if (rc_ != SQLITE_OK) Fail();
        return s;
    }
    // A row, or false at the end and at an error (then Ok() says so).
    bool Row(const Stmt& s) {
        if (!ok_ || !s) return false;
        rc_ = sqlite3_step(s.get());
        if (rc_ == SQLITE_ROW) return true;
        if (rc_ != SQLITE_DONE) Fail();
        return false;
    }
    // The tables must be plain tables: a view or a virtual table would run the file's own code.
    bool Tables(std::initializer_list<const char*> tables) {
        for (const char* t : tables) {
            if (!ok_) return false;
            switch (CheckPlainTable(db_, t, rc_, why_)) {
            case TableKind::Plain:
                break;
            case TableKind::Missing:
                why_ = Say("NoTable", {kv::Utf8ToWide(t)});
                ok_ = false;
                break;
            case TableKind::Refused:
                ok_ = false;
                break;
            }
        }
        return ok_;
    }
    bool HasTable(const char* table) {
        std::wstring ignored;
        return ok_ && CheckPlainTable(db_, table, rc_, ignored) == TableKind::Plain;
    }
    bool Ok() const { return ok_; }

private:
    void Fail() {
        why_ = SqliteText(db_, rc_);
        ok_ = false;
    }
    sqlite3* db_;
    std::wstring& why_;
    int rc_ = SQLITE_OK;
    bool ok_ = true;
};

// A text column of the current row, valid until the statement moves on.
std::string_view Text(const Stmt& s, int column) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), column));
    return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s.get(), column)));
}

// Chromium's History: the addresses visited since the window began, and of those that belong to an asked
// site, the visits by the index on the address, newest first, to the first that is the user's own.
bool ReadChromiumHistory(sqlite3* db, const SiteSet& sites, const kv::PublicSuffixList& suffixes,
                         Window window, ProfileHistory& out, std::wstring& why) {
    Reader r(db, why);
    if (!r.Tables({"urls", "visits"})) return false;
    {
        Stmt any = r.Prepare("SELECT EXISTS(SELECT 1 FROM visits)");
        if (r.Row(any)) out.any = out.any || sqlite3_column_int(any.get(), 0) != 0;
    }
    const std::int64_t since = kv::ChromiumTimeFromTicks(window.since);
    std::vector<std::pair<std::int64_t, const std::string*>> candidates;
    {
        Stmt urls = r.Prepare("SELECT id, url FROM urls WHERE last_visit_time >= ?1");
        if (urls) sqlite3_bind_int64(urls.get(), 1, since);
        std::string host;
        while (r.Row(urls))
            if (kv::HostOfUrl(Text(urls, 1), host))
                if (const std::string* site = SiteOf(host, sites, suffixes))
                    candidates.push_back({sqlite3_column_int64(urls.get(), 0), site});
    }
    // Where the visit came from is kept only for visits that were not browsed here (synced, imported, made
    // by an extension); older histories have no such table.
    Stmt visits = r.Prepare(r.HasTable("visit_source")
                                ? "SELECT v.visit_time, v.transition, s.source FROM visits v LEFT JOIN "
                                  "visit_source s ON s.id = v.id WHERE v.url = ?1 AND v.visit_time >= ?2 "
                                  "ORDER BY v.visit_time DESC"
                                : "SELECT visit_time, transition, NULL FROM visits WHERE url = ?1 AND "
                                  "visit_time >= ?2 ORDER BY visit_time DESC");
    for (auto& [url, site] : candidates) {
        if (!visits) break;
        sqlite3_reset(visits.get());
        sqlite3_bind_int64(visits.get(), 1, url);
        sqlite3_bind_int64(visits.get(), 2, since);
        while (r.Row(visits)) {
            const std::uint64_t when = kv::TicksFromChromiumTime(sqlite3_column_int64(visits.get(), 0));
            const std::int64_t source = sqlite3_column_type(visits.get(), 2) == SQLITE_NULL
                                            ? -1
                                            : sqlite3_column_int64(visits.get(), 2);
            if (window.Within(when) &&
                kv::ChromiumVisitIsTheUsers(sqlite3_column_int64(visits.get(), 1), source)) {
                Note(out, *site, when);
                break;
            }
        }
    }
    return r.Ok();
}

// The reversed host at which an asked site's places begin ("moc.nideknil.") and the one past its last.
std::pair<std::string, std::string> ReversedRange(const std::string& site) {
    std::string from(site.rbegin(), site.rend());
    from += '.';
    std::string to = from;
    to.back() = '/'; // the character after '.'
    return {from, to};
}

// Firefox's places.sqlite: the places of each asked site by the index on their reversed host, their visits
// by the index on place and date, newest first, to the first that is the user's own and did not redirect
// onward.
bool ReadFirefoxPlaces(sqlite3* db, const SiteSet& sites, const kv::PublicSuffixList& suffixes, Window window,
                       ProfileHistory& out, std::wstring& why) {
    Reader r(db, why);
    if (!r.Tables({"moz_places", "moz_historyvisits"})) return false;
    {
        Stmt any = r.Prepare("SELECT EXISTS(SELECT 1 FROM moz_historyvisits)");
        if (r.Row(any)) out.any = out.any || sqlite3_column_int(any.get(), 0) != 0;
    }
    Stmt places = r.Prepare("SELECT id, rev_host FROM moz_places WHERE rev_host >= ?1 AND rev_host < ?2");
    Stmt visits = r.Prepare("SELECT id, visit_date, visit_type FROM moz_historyvisits WHERE place_id = ?1 "
                            "AND visit_date >= ?2 ORDER BY visit_date DESC");
    Stmt onward = r.Prepare("SELECT EXISTS(SELECT 1 FROM moz_historyvisits WHERE from_visit = ?1 AND "
                            "visit_type IN (5, 6))");
    const std::int64_t since = kv::PrTimeFromTicks(window.since);
    for (const std::string& site : sites) {
        if (!r.Ok()) break;
        auto [from, to] = ReversedRange(site);
        sqlite3_reset(places.get());
        sqlite3_bind_text(places.get(), 1, from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(places.get(), 2, to.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::int64_t> ids;
        while (r.Row(places))
            if (SiteOf(kv::HostOfReversedHost(Text(places, 1)), sites, suffixes) == &site)
                ids.push_back(sqlite3_column_int64(places.get(), 0));
        for (std::int64_t place : ids) {
            sqlite3_reset(visits.get());
            sqlite3_bind_int64(visits.get(), 1, place);
            sqlite3_bind_int64(visits.get(), 2, since);
            while (r.Row(visits)) {
                const std::uint64_t when = kv::TicksFromPrTime(sqlite3_column_int64(visits.get(), 1));
                if (!window.Within(when) ||
                    !kv::FirefoxVisitIsTheUsers(sqlite3_column_int64(visits.get(), 2)))
                    continue;
                // A page that sent the browser on by a redirect was no page the user stayed on: a bounce.
                sqlite3_reset(onward.get());
                sqlite3_bind_int64(onward.get(), 1, sqlite3_column_int64(visits.get(), 0));
                if (r.Row(onward) && sqlite3_column_int(onward.get(), 0) != 0) continue;
                Note(out, site, when);
                break;
            }
        }
    }
    return r.Ok();
}

// Firefox's permissions.sqlite: the records of the user's interaction with a site (a click or a key pressed
// on it as a top-level page), which Firefox keeps for 45 days and by which it spares a tracker's cookies.
bool ReadFirefoxInteractions(sqlite3* db, const SiteSet& sites, const kv::PublicSuffixList& suffixes,
                             Window window, std::uint64_t now, ProfileHistory& out, std::wstring& why) {
    Reader r(db, why);
    if (!r.Tables({"moz_perms"})) return false;
    Stmt perms = r.Prepare("SELECT origin, modificationTime, expireType, expireTime FROM moz_perms WHERE "
                           "type = ?1 AND permission = 1");
    if (perms) sqlite3_bind_text(perms.get(), 1, kInteractionPermission, -1, SQLITE_STATIC);
    while (r.Row(perms)) {
        out.any = true;
        const std::uint64_t when = kv::TicksFromUnixMilliseconds(sqlite3_column_int64(perms.get(), 1));
        const bool expired = sqlite3_column_int64(perms.get(), 2) == kExpireTime &&
                             kv::TicksFromUnixMilliseconds(sqlite3_column_int64(perms.get(), 3)) <= now;
        if (expired || !window.Within(when)) continue;
        if (const std::string* site = SiteOf(kv::HostOfOrigin(Text(perms, 0)), sites, suffixes))
            Note(out, *site, when);
    }
    return r.Ok();
}

} // namespace

std::vector<std::wstring> ProfileHistoryFiles(const CookieDatabase& store) {
    // A store named without its profile (a scan of a chosen file) lies in it: Network\Cookies or Cookies
    // of a Chromium-family profile, cookies.sqlite of a Firefox one.
    std::wstring profile = store.profile;
    if (profile.empty()) {
        profile = ParentOf(store.path);
        if (kv::EqualNoCase(FileNameOf(profile), L"Network")) profile = ParentOf(profile);
    }
    if (store.family == kv::BrowserStore::Chromium) return {profile + L"\\History"};
    return {profile + L"\\places.sqlite", profile + L"\\permissions.sqlite"};
}

ProfileHistory ReadProfileHistory(const CookieDatabase& store, const SiteSet& sites,
                                  const kv::PublicSuffixList& suffixes, std::uint64_t now) {
    ProfileHistory out;
    const Window window{
        now > kv::kSiteVisitDays * kv::kTicksPerDay ? now - kv::kSiteVisitDays * kv::kTicksPerDay : 0,
        now + kv::kFutureVisitTicks};
    for (const std::wstring& file : ProfileHistoryFiles(store)) {
        const bool permissions = file.ends_with(L"permissions.sqlite");
        const std::wstring who = Say(permissions ? "BrowserPermissions" : "BrowserHistory", {store.browser});
        ProfileHistory read;
        std::wstring reason;
        switch (ReadBrowserDatabase(
            file, who,
            [&](sqlite3* db, std::wstring& why) {
                read = ProfileHistory{};
                return store.family == kv::BrowserStore::Chromium
                           ? ReadChromiumHistory(db, sites, suffixes, window, read, why)
                       : permissions ? ReadFirefoxInteractions(db, sites, suffixes, window, now, read, why)
                                     : ReadFirefoxPlaces(db, sites, suffixes, window, read, why);
            },
            reason)) {
        case DbRead::Missing:
            continue;
        case DbRead::InUse:
        case DbRead::Failed:
            out.unreadable.push_back({file, reason});
            continue;
        case DbRead::Ok:
            break;
        }
        for (auto& [site, when] : read.visited)
            Note(out, site, when);
        out.any = out.any || read.any;
    }
    return out;
}

} // namespace kvw
