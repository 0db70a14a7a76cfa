#pragma once
// What the units over the browsers' databases share: SQLite owners, statements, the check that a table is
// data, the cookie table of a store.

#include "kvctl/core/cookies.h"
#include "kvctl/platform/words.h"
#include "kvctl/core/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace kvw::cookiedb {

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

// Whether a table of a browser's database is one to read: Missing when there is none of that name,
// Refused (with the reason in why) when the name is a view or a virtual table, which would run the
// database's own code, or when the schema cannot be read.
enum class TableKind { Plain, Missing, Refused };
inline TableKind CheckPlainTable(sqlite3* db, const char* table, int& rc, std::wstring& why) {
    Stmt kind = Prepare(db,
                        "SELECT type, sql FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE "
                        "AND type IN ('table', 'view')",
                        rc);
    if (rc != SQLITE_OK) {
        why = SqliteText(db, rc);
        return TableKind::Refused;
    }
    sqlite3_bind_text(kind.get(), 1, table, -1, SQLITE_STATIC);
    rc = sqlite3_step(kind.get());
    if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
        return TableKind::Missing;
    }
    if (rc != SQLITE_ROW) {
        why = SqliteText(db, rc);
        return TableKind::Refused;
    }
    auto text = [&](int i) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), i));
        return std::string(p ? p : "");
    };
    std::string sql = text(1);
    sql.resize(std::min<std::size_t>(sql.size(), 32));
    for (auto& c : sql)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rc = SQLITE_OK;
    if (text(0) != "table" || sql.rfind("create virtual", 0) == 0) {
        why = Say("TableIsView", {kv::Utf8ToWide(table)});
        return TableKind::Refused;
    }
    return TableKind::Plain;
}

inline bool FindCookieTable(sqlite3* db, CookieTable& t, int& rc, std::wstring& why) {
    for (const char* table : {"cookies", "moz_cookies"}) {
        // Only a plain table is data: a view or a virtual table would run the store's own code.
        switch (CheckPlainTable(db, table, rc, why)) {
        case TableKind::Plain:
            break;
        case TableKind::Missing:
            continue;
        case TableKind::Refused:
            return false;
        }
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
        why = Say("TableNoColumn", {kv::Utf8ToWide(table), kv::Utf8ToWide(t.hostColumn)});
        return false;
    }
    why = Say("NoCookieTable");
    return false;
}

inline std::wstring StoreName(const std::wstring& store) {
    return Say("QuotedCookieStore", {store});
}

// --- What the engine lets a store's database run and reach (cookie_db.cpp) ------------------------------

// Switches off everything of the store's own that SQL could run: triggers, views, foreign-key actions,
// functions named in the schema; and keeps the schema from being written. A store is data, never code.
bool Harden(sqlite3* db, int& rc);

// A store file that the engine opens on behalf of a store (the store, its -journal, -wal, -shm): checked
// from a handle to the file itself that it is no link of any kind (reparse point, a link at any level of
// its path, a hard link: a name of a file that has others). Missing when there is no such file.
enum class StoreFile { Fine, Missing, Refused };
StoreFile CheckStoreFile(const std::wstring& path, std::wstring& why);

// Opens a live store read-write through the engine's guarded file layer, which checks every file SQLite
// opens for the store (its journal, write-ahead log and shared memory, whenever SQLite comes to them) and
// deletes them only through a checked handle; then hardens the connection. False with rc and, where the
// guarded layer refused a file, its reason in refused.
bool OpenGuarded(const std::wstring& path, Db& db, int& rc, std::wstring& refused);
// The reason the guarded layer refused a file on this thread since the last call (empty when none).
std::wstring TakeRefusal();

} // namespace kvw::cookiedb
