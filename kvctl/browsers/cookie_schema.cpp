// What the engine knows of a cookie store's schema (cookie_schema.h).
#include "kvctl/browsers/cookie_schema.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kvw::cookiedb {

namespace {

// SQLite's affinity of a declared column type: 'I'nteger, 'T'ext, 'B'lob (or none), 'R'eal or 'N'umeric.
char Affinity(std::string type) {
    // Upper-cases a copy so the substring tests ignore case; the tests run in SQLite's order, so
    // "CHARINT" counts as integer because INT is checked first.
    for (auto& c : type)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    if (has("INT")) return 'I';
    if (has("CHAR") || has("CLOB") || has("TEXT")) return 'T';
    if (has("BLOB") || type.empty()) return 'B';
    if (has("REAL") || has("FLOA") || has("DOUB")) return 'R';
    return 'N';
}

// Case-insensitive equality, byte by byte through std::tolower; words of different length never
// match.
bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Joins the quoted names with ", ": {host, name} gives "host", "name" each in double quotes; an
// empty vector gives an empty string.
std::string SelectColumns(const std::vector<std::string>& columns) {
    std::string list;
    for (auto& c : columns)
        list += (list.empty() ? "" : ", ") + Quoted(c);
    return list;
}

kv::SqlValue ColumnValue(sqlite3_stmt* s, int i) {
    kv::SqlValue v;
    // Switches on the value's stored type, not the column's declared one, so a row is copied as
    // SQLite holds it; SQLITE_NULL falls to default and leaves v default-constructed.
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
        v.type = kv::SqlValue::Integer;
        v.integer = sqlite3_column_int64(s, i);
        break;
    case SQLITE_FLOAT:
        v.type = kv::SqlValue::Real;
        v.real = sqlite3_column_double(s, i);
        break;
    case SQLITE_TEXT: {
        v.type = kv::SqlValue::Text;
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        // The byte count is read after the text pointer, as SQLite requires, and bounds the copy
        // so embedded zero bytes survive; a null pointer becomes an empty value.
        v.bytes.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        break;
    }
    case SQLITE_BLOB: {
        v.type = kv::SqlValue::Blob;
        auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
        v.bytes.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        break;
    }
    default:
        break;
    }
    return v;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so v need not outlive the binding; Null and any
// unlisted type fall through to sqlite3_bind_null.
int Bind(sqlite3_stmt* s, int at, const kv::SqlValue& v) {
    switch (v.type) {
    case kv::SqlValue::Integer:
        return sqlite3_bind_int64(s, at, v.integer);
    case kv::SqlValue::Real:
        return sqlite3_bind_double(s, at, v.real);
    case kv::SqlValue::Text:
        return sqlite3_bind_text64(s, at, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case kv::SqlValue::Blob:
        return sqlite3_bind_blob64(s, at, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    case kv::SqlValue::Null:
        break;
    }
    return sqlite3_bind_null(s, at);
}

bool NeedsOwnIndex(sqlite3* db, const CookieTable& t, std::string& rowid) {
    int rc;
    // An index of the table that leads with the host column, as the comparison uses it.
    {
        Stmt list = Prepare(db, "PRAGMA index_list(" + Quoted(t.table) + ")", rc);
        std::vector<std::string> indexes;
        // A failed prepare leaves the list empty; column 4 is the partial flag, and partial
        // indexes are skipped since they do not cover every row.
        while (rc == SQLITE_OK && sqlite3_step(list.get()) == SQLITE_ROW) {
            auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1));
            if (name && sqlite3_column_int(list.get(), 4) == 0) indexes.emplace_back(name); // not partial
        }
        for (const std::string& index : indexes) {
            Stmt info = Prepare(db, "PRAGMA index_xinfo(" + Quoted(index) + ")", rc);
            // The first row of index_xinfo is the index's leading key column, the only one a
            // lookup by host can use.
            if (rc != SQLITE_OK || sqlite3_step(info.get()) != SQLITE_ROW) continue;
            auto* column = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2));
            auto* collation = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 4));
            // An index leading with the host column under BINARY already serves `host = ?`, so no
            // own index is needed.
            if (column && collation && column == t.hostColumn && SameWord(collation, "BINARY")) return false;
        }
    }
    // The rowid, by a name no column takes (a table WITHOUT ROWID has none).
    rowid.clear();
    // Takes the first alias no column shadows, compared without case: a table with a column named
    // rowid gets _rowid_.
    for (const char* name : {"rowid", "_rowid_", "oid"})
        if (std::none_of(t.columns.begin(), t.columns.end(),
                         [&](const std::string& c) { return SameWord(c, name); })) {
            rowid = name;
            break;
        }
    if (rowid.empty()) return false;
    // Only a probe: preparing fails for a WITHOUT ROWID table, and the temporary statement is
    // finalized at once.
    Prepare(db, "SELECT " + rowid + " FROM " + Quoted(t.table) + " LIMIT 0", rc);
    if (rc != SQLITE_OK) return false;
    // The comparison `host = ?` of a text must be one of bytes.
    const char *type = nullptr, *collation = nullptr;
    // Requires the host column's collation to be BINARY; another collation could treat rows with
    // different bytes as equal.
    if (sqlite3_table_column_metadata(db, "main", t.table.c_str(), t.hostColumn.c_str(), &type, &collation,
                                      nullptr, nullptr, nullptr) != SQLITE_OK ||
        !collation || !SameWord(collation, "BINARY"))
        return false;
    const char affinity = Affinity(type ? type : "");
    // Affinity 'T' or 'B' keeps stored text as text; an integer or numeric affinity may convert
    // numeric-looking text to numbers.
    if (affinity != 'T' && affinity != 'B') return false;
    Stmt encoding = Prepare(db, "PRAGMA encoding", rc);
    if (rc != SQLITE_OK || sqlite3_step(encoding.get()) != SQLITE_ROW) return false;
    auto* name = reinterpret_cast<const char*>(sqlite3_column_text(encoding.get(), 0));
    return name && SameWord(name, "UTF-8");
}

// The column of the rows that is the table's INTEGER PRIMARY KEY, the row's address in the table (its
// rowid), or -1. A restored row takes a fresh address where the browser has given its old one away.
int AddressColumn(sqlite3* db, const std::string& table, const std::vector<std::string>& columns) {
    int rc;
    Stmt info = Prepare(db, "PRAGMA table_info(" + Quoted(table) + ")", rc);
    if (rc != SQLITE_OK) return -1;
    std::string key;
    int keys = 0;
    bool integer = false;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        // Column 5 is the column's position in the primary key, zero outside it; keys counts key
        // columns, and the last one's name and type are kept.
        if (sqlite3_column_int(info.get(), 5) == 0) continue;
        ++keys;
        auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
        auto* type = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2));
        key = name ? name : "";
        std::string t = type ? type : "";
        for (auto& c : t)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Only the exact declared type INTEGER makes the key an alias of the rowid in SQLite, so
        // INT PRIMARY KEY gives -1.
        integer = t == "INTEGER";
    }
    if (keys != 1 || !integer) return -1;
    // A table WITHOUT ROWID has no address apart from its key.
    Prepare(db, "SELECT rowid FROM " + Quoted(table) + " LIMIT 0", rc);
    if (rc != SQLITE_OK) return -1;
    // The result indexes the caller's columns list, not table_info order; a key absent from that
    // list gives -1.
    auto it = std::find(columns.begin(), columns.end(), key);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
}

// "UNIQUE constraint failed: moz_cookies.name, moz_cookies.host" -> "name, host".
std::wstring KeyColumns(const std::string& message) {
    const std::string marker = "constraint failed: ";
    auto at = message.find(marker);
    // A message without the marker gives an empty string.
    if (at == std::string::npos) return {};
    std::string list = message.substr(at + marker.size()), out;
    std::size_t start = 0;
    // Splits on ", " and drops each prefix through its first dot: the example's list yields "name"
    // (separator at 16), then "host" from position 18.
    while (start <= list.size()) {
        std::size_t end = list.find(", ", start);
        std::string part = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (auto dot = part.find('.'); dot != std::string::npos) part.erase(0, dot + 1);
        out += (out.empty() ? "" : ", ") + part;
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return kv::Utf8ToWide(out);
}

} // namespace kvw::cookiedb
