// The browsers' SQLite databases as the engine tests make them, with the browsers' own schemas
// (tests/support/browser_schemas.h): cookie stores, histories, site permissions, filled row by row; a
// connection that runs SQL and pictures rows byte for byte.
#pragma once

#include "kvctl/platform/files.h"
#include "tests/kvctl/fixture.h"
#include "tests/support/browser_schemas.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kvtest {

// Chromium's current schema (Network\Cookies), an older one (Cookies beside the profile) and Firefox's.
inline const char* const kChromium = testing_support::kChromiumCookies;
using testing_support::kChromiumHistory;
using testing_support::kFirefoxPermissions;
using testing_support::kFirefoxPlaces;
inline const char* const kChromiumOld =
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
    "INSERT INTO meta VALUES('version','10');"
    "CREATE TABLE cookies (creation_utc INTEGER NOT NULL UNIQUE PRIMARY KEY,host_key TEXT NOT NULL,"
    "name TEXT NOT NULL,value TEXT NOT NULL,path TEXT NOT NULL,expires_utc INTEGER NOT NULL,"
    "secure INTEGER NOT NULL,httponly INTEGER NOT NULL,last_access_utc INTEGER NOT NULL,"
    "has_expires INTEGER NOT NULL DEFAULT 1,persistent INTEGER NOT NULL DEFAULT 1,"
    "priority INTEGER NOT NULL DEFAULT 1,encrypted_value BLOB DEFAULT '');"
    "CREATE INDEX domain ON cookies(host_key);";
inline const char* const kFirefox = testing_support::kFirefoxCookies;

struct Database {
    sqlite3* db = nullptr;
    explicit Database(const std::wstring& path) {
        EXPECT_EQ(
            sqlite3_open_v2(Utf8(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
    }
    ~Database() { sqlite3_close_v2(db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    int Exec(const std::string& sql) {
        char* message = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_TRUE(rc == SQLITE_OK || sql.rfind("BEGIN", 0) == 0) << sql << ": " << (message ? message : "");
        sqlite3_free(message);
        return rc;
    }
    // Every row of a query as text, values tagged with their type, blobs in hex: a byte-exact picture.
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                row += std::to_string(sqlite3_column_type(s, i)) + ":";
                const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
                for (int b = 0; b < sqlite3_column_bytes(s, i); ++b) {
                    char hex[3];
                    snprintf(hex, sizeof hex, "%02x", p[b]);
                    row += hex;
                }
                row += "|";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(s);
        return rows;
    }
};

inline void Create(const std::wstring& path, const char* schema, const std::vector<std::string>& inserts) {
    CreateDirectoryW(kvw::ParentOf(kvw::ParentOf(path)).c_str(), nullptr);
    CreateDirectoryW(kvw::ParentOf(path).c_str(), nullptr);
    Database d(path);
    d.Exec(schema);
    for (auto& i : inserts)
        d.Exec(i);
}

// One Chromium cookie (current schema); the blob holds bytes of every value, a zero among them.
inline std::string Chrome(long long created, const std::string& host, const std::string& name) {
    return "INSERT INTO cookies VALUES(" + std::to_string(created) + ",'" + host + "',''," + "'" + name +
           "','',X'76313000FF7F0180'||randomblob(0),'/"
           "',13400000000000000,1,1,13300000000000000,1,1,1,0,2,443,"
           "13300000000000000,0,0)";
}
inline std::string ChromeOld(long long created, const std::string& host) {
    return "INSERT INTO cookies VALUES(" + std::to_string(created) + ",'" + host +
           "','id','v','/',13400000000000000,0,0,13300000000000000,1,1,1,X'00')";
}
inline std::string Firefox(const std::string& host, const std::string& name) {
    return "INSERT INTO moz_cookies "
           "(name,value,host,path,expiry,lastAccessed,creationTime,isSecure,isHttpOnly) "
           "VALUES('" +
           name + "','v','" + host + "','/',1900000000,1700000000000000,1700000000000000,0,0)";
}

// Every file under a folder with its bytes.
inline void Snapshot(const std::wstring& dir, std::map<std::wstring, std::string>& out) {
    WIN32_FIND_DATAW d;
    const kvw::UniqueFind h(FindFirstFileW((dir + L"\\*").c_str(), &d));
    if (!h) return;
    do {
        std::wstring name = d.cFileName;
        if (name == L"." || name == L"..") continue;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            Snapshot(dir + L"\\" + name, out);
        else
            out[dir + L"\\" + name] = ReadBytes(dir + L"\\" + name);
    } while (FindNextFileW(h.Get(), &d));
}

// The private folders this process made for copies of browser databases and has not deleted.
inline std::set<std::wstring> OurTemporaries() {
    std::set<std::wstring> names;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    WIN32_FIND_DATAW d;
    const kvw::UniqueFind h(FindFirstFileW(
        (std::wstring(temp) + L"kvctl-cookies-" + std::to_wstring(GetCurrentProcessId()) + L"-*").c_str(),
        &d));
    if (!h) return names;
    do
        names.insert(d.cFileName);
    while (FindNextFileW(h.Get(), &d));
    return names;
}

// Now, and a time that many days before it, in each browser's clock: FILETIME ticks, Chromium's
// microseconds since 1601, Firefox's microseconds and milliseconds since 1970.
inline ULONGLONG NowTicks() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
struct BrowserTime {
    long long chromium; // microseconds since 1601
    ULONGLONG Ticks() const { return static_cast<ULONGLONG>(chromium) * 10; }
    long long PrTime() const { return chromium - 11644473600000000LL; }
    long long UnixMs() const { return PrTime() / 1000; }
};
inline BrowserTime DaysAgo(ULONGLONG now, double days) {
    return {static_cast<long long>(now / 10) - static_cast<long long>(days * 86400e6)};
}

// Chromium's page transitions: the core types and the qualifiers a scan reads.
enum ChromiumTransition : long long {
    kLink = 0,
    kTyped = 1,
    kAutoSubframe = 3,
    kAutoToplevel = 6,
    kChainStart = 0x10000000,
    kChainEnd = 0x20000000,
    kServerRedirect = 0x80000000LL,
    kVisit = kChainStart | kChainEnd, // a page the user went to and stayed on
};

// A Chromium History written visit by visit: each visit of an address adds to its row of urls.
class ChromiumHistory {
public:
    explicit ChromiumHistory(const std::wstring& path) {
        Create(path, kChromiumHistory, {});
        db_ = std::make_unique<Database>(path);
        db_->Exec("BEGIN");
    }
    ~ChromiumHistory() { db_->Exec("COMMIT"); }
    // A visit; source -1 for one browsed here (no row in visit_source), else Chromium's source number.
    void Visit(const std::string& url, BrowserTime when, long long transition, int source = -1) {
        db_->Exec("INSERT INTO urls(url,title,visit_count,last_visit_time) SELECT '" + url +
                  "','',0,0 WHERE NOT "
                  "EXISTS(SELECT 1 FROM urls WHERE url = '" +
                  url + "')");
        db_->Exec("UPDATE urls SET visit_count = visit_count + 1, last_visit_time = max(last_visit_time, " +
                  std::to_string(when.chromium) + ") WHERE url = '" + url + "'");
        db_->Exec("INSERT INTO visits(url,visit_time,transition) SELECT id," + std::to_string(when.chromium) +
                  "," + std::to_string(transition) + " FROM urls WHERE url = '" + url + "'");
        if (source >= 0)
            db_->Exec("INSERT INTO visit_source VALUES(last_insert_rowid()," + std::to_string(source) + ")");
    }

private:
    std::unique_ptr<Database> db_;
};

// Firefox's places.sqlite written visit by visit; a visit's id is what Visit returns, for a redirect's
// from_visit.
class FirefoxPlaces {
public:
    explicit FirefoxPlaces(const std::wstring& path) {
        Create(path, kFirefoxPlaces, {});
        db_ = std::make_unique<Database>(path);
    }
    // Firefox's visit types: 1 a link, 2 typed, 4 embedded, 5 and 6 the target of a redirect, 8 a framed
    // link.
    long long Visit(const std::string& url, const std::string& host, BrowserTime when, int type,
                    long long from = 0) {
        const std::string reversed(host.rbegin(), host.rend());
        db_->Exec(
            "INSERT INTO moz_places(url,rev_host,guid,last_visit_date) SELECT '" + url + "','" + reversed +
            ".',hex(randomblob(6)),0 WHERE NOT EXISTS(SELECT 1 FROM moz_places WHERE url = '" + url + "')");
        db_->Exec("INSERT INTO moz_historyvisits(from_visit,place_id,visit_date,visit_type,session) SELECT " +
                  std::to_string(from) + ",id," + std::to_string(when.PrTime()) + "," + std::to_string(type) +
                  ",0 FROM moz_places WHERE url = '" + url + "'");
        return sqlite3_last_insert_rowid(db_->db);
    }

private:
    std::unique_ptr<Database> db_;
};

// An interaction record of Firefox's permissions.sqlite: the user clicked or typed on the origin at `when`;
// it expires 45 days after, as Firefox keeps it.
inline std::string Interaction(const std::string& origin, BrowserTime when, long long expires = 0) {
    const long long expireTime = expires ? expires : when.UnixMs() + 45LL * 86400000;
    return "INSERT INTO moz_perms(origin,type,permission,expireType,expireTime,modificationTime) VALUES('" +
           origin + "','storageAccessAPI',1,2," + std::to_string(expireTime) + "," +
           std::to_string(when.UnixMs()) + ")";
}

} // namespace kvtest
