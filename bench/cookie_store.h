#pragma once
// A Chromium cookie store as the browser writes it (its meta and cookies tables and the cookies' unique
// index), for the benchmarks: filled cookie by cookie, or with ordinary cookies and three of each host.
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bench {

// The SQL that makes an empty store: Chromium's meta and cookies tables and the cookies' unique index.
extern const char* const kCookieSchema;

// A new store at file (the one there before removed), filled in one transaction that the destructor
// commits.
class ChromiumCookieStore {
public:
    explicit ChromiumCookieStore(const std::filesystem::path& file);
    ~ChromiumCookieStore();
    ChromiumCookieStore(const ChromiumCookieStore&) = delete;
    ChromiumCookieStore& operator=(const ChromiumCookieStore&) = delete;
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
                     int ordinary = 20000);

} // namespace bench
