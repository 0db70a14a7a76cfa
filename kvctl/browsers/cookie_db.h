// The browsers' cookie databases (SQLite): where they are, reading their hosts for a scan without changing
// a byte of them, and taking the cookies of one host out of a store and putting them back.
#pragma once

#include "kvctl/core/cookies.h"
#include "kvctl/core/definitions.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvw {

struct CookieDatabase {
    std::wstring browser;
    std::wstring path;
    // The profile the store belongs to: its history tells which sites its user visits.
    kv::BrowserStore::Family family = kv::BrowserStore::Chromium;
    std::wstring profile;
};

struct BrowserProfile;

// Every cookie database of the browsers' stores that exists (folders expanded, no path twice).
std::vector<CookieDatabase> FindCookieDatabases(const std::vector<kv::BrowserStore>& stores);
// The cookie databases of one profile folder that exist (a Firefox profile that profiles.ini places
// elsewhere: only a store that is an ordinary file of the user's).
std::vector<CookieDatabase> CookieDatabasesOf(const BrowserProfile& profile);
// The store in words, for its reasons: "Google Chrome's cookie store" ("The cookie store" for a profile of
// no browser the definitions name).
std::wstring CookieStoreWords(const CookieDatabase& db);

// Calls onHost with the host of every cookie of the database (UTF-8, as stored), and whether it is stored
// as text (a host stored otherwise, such as a blob, is given as its bytes), after begin. The store is read
// as a snapshot (ReadBrowserDatabase), so the store and whatever lies beside it stay as they were; where it
// changed under the read, begin is called again and every host given anew. False with the reason in words
// when it cannot be examined (in use by the browser, a link, no cookie table, damaged).
bool ReadCookieHosts(const CookieDatabase& db, const std::function<void()>& begin,
                     const std::function<void(std::string_view, bool)>& onHost, std::wstring& reason);

// The host in its ASCII form (IDN hosts as browsers store them); false when it has none.
bool HostToAscii(std::string_view host, std::string& ascii);

// A batch of changes to cookie stores (the removals of one run of RemovePest calls, one restore). While one
// lives, the store last changed stays open for the next change of the same store, which skips what the
// first did once: opening the store and checking it and its side files, finding its table (all done again
// whenever another connection, a browser, has changed the store since), and PRAGMA quick_check (run again
// in the change's write transaction whenever the store changed since it last passed). No transaction and
// no lock is kept between changes; a change that fails closes the store. The last batch to end closes it.
class CookieBatch {
public:
    CookieBatch();
    ~CookieBatch();
    CookieBatch(const CookieBatch&) = delete;
    CookieBatch& operator=(const CookieBatch&) = delete;
};

// Removal and restore of the cookies of one host in one store, each in one transaction of the store's own.
// A store in use (shared access refused, or SQLite busy or locked) is refused with the reason "in use by
// the browser; close it and try again"; a store reached through a link is refused.
bool CaptureCookieRows(const std::wstring& store, const std::wstring& host, kv::CookieRows& rows,
                       std::wstring& error);
// The reason a host's rows are refused for taking more than the quarantine keeps of one host.
std::wstring TooLarge(const std::wstring& store, const std::wstring& host);
// Deletes exactly the captured rows; rows that changed meanwhile leave the store as it is.
bool DeleteCookieRows(const std::wstring& store, const std::wstring& host, const kv::CookieRows& rows,
                      std::wstring& error);
enum class RowsRestore { Restored, AlreadyThere, Conflict, Failed };
// Inserts the rows; a row whose unique key another row holds meanwhile is a conflict, and nothing is
// inserted. Rows found in place exactly count as restored.
RowsRestore RestoreCookieRows(const std::wstring& store, const std::wstring& host, const kv::CookieRows& rows,
                              std::wstring& error);

} // namespace kvw
