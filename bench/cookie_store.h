#pragma once
// A cookie store as a browser writes it, for the benchmarks: Chromium's (its meta and cookies tables and the
// cookies' unique index, which leads with the host) or Firefox's (moz_cookies, whose unique key begins with
// the name), filled cookie by cookie, or with ordinary cookies and three of each host.
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bench {

// The layouts the engine knows: Chromium's store with its index and without it (an older or damaged one),
// Firefox's in rollback-journal mode and in WAL mode (as the browser keeps it).
enum class StoreLayout { Chromium, ChromiumNoIndex, Firefox, FirefoxWal };
const char* LayoutName(StoreLayout layout);
// False for a name that is no layout.
bool LayoutFromName(const std::wstring& name, StoreLayout& layout);
// The store's cookie table and its host column.
const char* CookieTable(StoreLayout layout);
const char* HostColumn(StoreLayout layout);

// The SQL that makes an empty Chromium store: its meta and cookies tables and the cookies' unique index.
extern const char* const kCookieSchema;

// A new store at file (the one there before removed), filled in one transaction that the destructor
// commits.
class CookieStoreWriter {
public:
    explicit CookieStoreWriter(const std::filesystem::path& file, StoreLayout layout = StoreLayout::Chromium);
    ~CookieStoreWriter();
    CookieStoreWriter(const CookieStoreWriter&) = delete;
    CookieStoreWriter& operator=(const CookieStoreWriter&) = delete;
    // A cookie "c<i>" of host, made (and last used) at a time that grows with i.
    void Add(const std::string& host, int i);
    // Commits; false when SQLite refused any step so far.
    bool Close();

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    bool ok_ = false;
};

// Writes the store `file` anew (its folders made): `ordinary` cookies of ".siteN.example", then three
// cookies of each host of `hosts`. False when SQLite refused a step.
bool MakeCookieStore(const std::filesystem::path& file, const std::vector<std::string>& hosts,
                     int ordinary = 20000, StoreLayout layout = StoreLayout::Chromium);

// A browser's history as its user makes one, written anew at `file` with the browser's schema: `visits`
// visits over `addresses` addresses, each of one of `hosts` (drawn evenly), at times spread over the last
// `days` days before `now` (FILETIME ticks). Most are links and typed addresses the user stayed on; one in
// ten is a sub frame or an embedded page, one in twenty a bounce through a redirect. The same seed gives the
// same history.
// A Firefox cookies.sqlite written anew at file, one cookie of each host.
bool MakeFirefoxCookieStore(const std::filesystem::path& file, const std::vector<std::string>& hosts);

struct HistoryShape {
    std::vector<std::string> hosts;
    int addresses = 25000, visits = 100000, days = 90;
    unsigned long long now = 0;
};
bool MakeChromiumHistory(const std::filesystem::path& file, const HistoryShape& shape);
bool MakeFirefoxPlaces(const std::filesystem::path& file, const HistoryShape& shape);

} // namespace bench
