#pragma once
// What the cookie-database units share: SQLite owners, statements, the cookie table of a store.
#include "kvctl/platform.h"

#include "kvctl/core/text.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace kvw::cookiedb {

inline constexpr const wchar_t* kInUse = L"in use by the browser; close it and try again";
inline constexpr int kBusyWaitMs = 250; // a browser's own transactions are short; holding the store is not

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

inline bool IsBusy(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

inline std::wstring SqliteText(sqlite3* db, int rc) {
    std::wstring what = db ? kv::Utf8ToWide(sqlite3_errmsg(db)) : kv::Utf8ToWide(sqlite3_errstr(rc));
    return what + L" (SQLite " + std::to_wstring(rc) + L")";
}

inline std::string Quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

inline Stmt Prepare(sqlite3* db, const std::string& sql, int& rc) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    return Stmt(s);
}

inline bool Exec(sqlite3* db, const char* sql, int& rc) {
    rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK;
}

// The columns of a table by name, in their order; empty when there is no such table.
inline std::vector<std::string> TableColumns(sqlite3* db, const std::string& table, int& rc) {
    std::vector<std::string> columns;
    Stmt s = Prepare(db, "PRAGMA table_info(" + Quoted(table) + ")", rc);
    if (rc != SQLITE_OK) return columns;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(s.get(), 1);
        columns.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    return columns;
}

// Which of the known cookie tables the store holds, with its host column and its columns. The schema
// differs between browser versions, so nothing but the host column is required.
struct CookieTable {
    std::string table, hostColumn;
    std::vector<std::string> columns;
};

inline bool FindCookieTable(sqlite3* db, CookieTable& t, int& rc, std::wstring& why) {
    for (const char* table : {"cookies", "moz_cookies"}) {
        auto columns = TableColumns(db, table, rc);
        if (rc != SQLITE_OK) {
            why = SqliteText(db, rc);
            return false;
        }
        if (columns.empty()) continue;
        t.table = table;
        t.hostColumn = kv::CookieHostColumn(table);
        t.columns = std::move(columns);
        for (auto& c : t.columns)
            if (c == t.hostColumn) return true;
        why = L"its table " + kv::Utf8ToWide(table) + L" has no column " + kv::Utf8ToWide(t.hostColumn);
        return false;
    }
    why = L"it holds no cookie table";
    return false;
}

inline std::wstring StoreName(const std::wstring& store) {
    return L"The cookie store \"" + store + L"\"";
}


} // namespace kvw::cookiedb
