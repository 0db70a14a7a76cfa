#pragma once
// What the engine knows of a cookie store's schema: a table's columns as a statement names them, a row's
// values as SQLite keeps them, the indexes that find a host's rows, the column that is a row's address,
// and the columns a constraint names.

#include "kvctl/browsers/cookie_sqlite.h"

#include "kvctl/core/cookies.h"

#include <string>
#include <vector>

namespace kvw::cookiedb {

// The columns, quoted, as a SELECT or an INSERT lists them.
std::string SelectColumns(const std::vector<std::string>& columns);

// A column of the statement's row as stored, and a value bound as it was stored.
kv::SqlValue ColumnValue(sqlite3_stmt* s, int i);
int Bind(sqlite3_stmt* s, int at, const kv::SqlValue& v);

// Whether a host's rows are found faster through an index of the engine's own than by the host column:
// when no index of the table leads with that column as SQL compares it. The own index finds exactly the
// rows `host = ?` finds where that comparison is one of bytes: text compared as text (the column's
// affinity TEXT or none), by the BINARY collation, in a UTF-8 database; any other store is read by the host
// column, as before. rowid receives the name that reaches the rowid.
bool NeedsOwnIndex(sqlite3* db, const CookieTable& t, std::string& rowid);

// The column of the rows that is the table's INTEGER PRIMARY KEY, the row's address in the table (its
// rowid), or -1. A restored row takes a fresh address where the browser has given its old one away.
int AddressColumn(sqlite3* db, const std::string& table, const std::vector<std::string>& columns);

// The columns a constraint's failure names: "UNIQUE constraint failed: moz_cookies.name, moz_cookies.host"
// -> "name, host".
std::wstring KeyColumns(const std::string& message);

} // namespace kvw::cookiedb
