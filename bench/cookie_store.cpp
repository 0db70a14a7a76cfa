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

ChromiumCookieStore::ChromiumCookieStore(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::remove(file, ec);
    std::filesystem::remove(file.string() + "-journal", ec);
    ok_ = sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
              SQLITE_OK &&
          sqlite3_exec(db_, (std::string(kCookieSchema) + "BEGIN").c_str(), nullptr, nullptr, nullptr) ==
              SQLITE_OK &&
          sqlite3_prepare_v2(db_,
                             "INSERT INTO cookies VALUES(?1,?2,'',?3,'',randomblob(40),'/',"
                             "13400000000000000,1,1,?1,1,1,1,0,2,443,?1,0,0)",
                             -1, &insert_, nullptr) == SQLITE_OK;
}

ChromiumCookieStore::~ChromiumCookieStore() {
    Close();
}

void ChromiumCookieStore::Add(const std::string& host, int i) {
    if (!ok_) return;
    std::string name(1, 'c'); // appended, not added: GCC 12 warns wrongly of the sum's copy
    name.append(std::to_string(i));
    sqlite3_bind_int64(insert_, 1, 13300000000000000LL + i);
    sqlite3_bind_text(insert_, 2, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    ok_ = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
}

bool ChromiumCookieStore::Close() {
    if (!db_) return ok_;
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    ok_ = ok_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db_);
    db_ = nullptr;
    return ok_;
}

bool MakeCookieStore(const std::filesystem::path& file, const std::vector<std::string>& hosts, int ordinary) {
    ChromiumCookieStore store(file);
    int i = 0;
    for (int k = 0; k < ordinary; ++k) {
        std::string host(".site");
        host.append(std::to_string(k)).append(".example");
        store.Add(host, i++);
    }
    for (const std::string& host : hosts)
        for (int k = 0; k < 3; ++k)
            store.Add(host, i++);
    return store.Close();
}

} // namespace bench
