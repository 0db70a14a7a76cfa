#include "bench/cookie_store.h"

#include <sqlite3.h>

namespace bench {

const char* const kCookieSchema =
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
    "INSERT INTO meta VALUES('version','24');"
    "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,"
    "top_frame_site_key TEXT NOT NULL,name TEXT NOT NULL,value TEXT NOT NULL,encrypted_value BLOB "
    "NOT NULL,path TEXT NOT NULL,expires_utc INTEGER NOT NULL,is_secure INTEGER NOT NULL,"
    "is_httponly INTEGER NOT NULL,last_access_utc INTEGER NOT NULL,has_expires INTEGER NOT NULL,"
    "is_persistent INTEGER NOT NULL,priority INTEGER NOT NULL,samesite INTEGER NOT NULL,"
    "source_scheme INTEGER NOT NULL,source_port INTEGER NOT NULL,last_update_utc INTEGER NOT NULL,"
    "source_type INTEGER NOT NULL,has_cross_site_ancestor INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key, "
    "has_cross_site_ancestor, name, path, source_scheme, source_port);";

bool MakeCookieStore(const std::filesystem::path& file, const std::vector<std::string>& hosts, int ordinary) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::remove(file, ec);
    std::filesystem::remove(file.string() + "-journal", ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db, (std::string(kCookieSchema) + "BEGIN").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* s = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO cookies VALUES(?1,?2,'',?3,'',randomblob(40),'/',"
                                  "13400000000000000,1,1,?1,1,1,1,0,2,443,?1,0,0)",
                                  -1, &s, nullptr) == SQLITE_OK;
    int i = 0;
    auto add = [&](const std::string& host) {
        std::string name(1, 'c'); // appended, not added: GCC 12 warns wrongly of the sum's copy
        name.append(std::to_string(i));
        sqlite3_bind_int64(s, 1, 13300000000000000LL + i++);
        sqlite3_bind_text(s, 2, host.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    };
    for (int k = 0; ok && k < ordinary; ++k) {
        std::string host(".site");
        host.append(std::to_string(k)).append(".example");
        add(host);
    }
    for (const std::string& host : hosts)
        for (int k = 0; ok && k < 3; ++k)
            add(host);
    sqlite3_finalize(s);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace bench
