// A host's rows in a browser's live cookie store: taken out for the quarantine, deleted, and put back.
#include "kvctl/cookie_db.h"

#include "kvctl/cookie_sqlite.h"
#include "kvctl/platform.h"

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

namespace kvw {
using namespace cookiedb;

namespace {

// --- The live store, for removal and restore ---------------------------------------------------------------

// Opens the store itself for a change: never through a link, and refused while a browser holds it.
bool OpenLive(const std::wstring& store, Db& db, CookieTable& table, std::wstring& error) {
    // A path that NormalizeDrivePath refuses is rejected before any file is touched. The
    // normalized form is used for every later open and in every message.
    std::wstring plain;
    if (!kv::NormalizeDrivePath(store, plain)) {
        error = L"\"" + store + L"\" is not a full drive path";
        return false;
    }
    {
        // A browser that keeps its store open without sharing it: SQLite would only say it cannot open.
        UniqueFile probe(CreateFileW(LongPath(plain).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        // The probe asks for read and write without delete sharing, and does not follow a reparse
        // point. It is closed when this block ends, before SQLite opens the file. Its job is to
        // turn a sharing or lock violation into the "in use" message.
        if (!probe) {
            DWORD code = GetLastError();
            error = StoreName(plain) + L" " +
                    (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                         ? std::wstring(L"is ") + kInUse
                         : L"cannot be opened: " + ErrorText(code));
            return false;
        }
    }
    // The OpenExact handle is released when OpenLive returns. On a refusal, OpenExact's own error
    // text is passed on.
    UniqueFile exact;
    if (!OpenExact(plain, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, exact,
                   error))
        return false;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(kv::WideToUtf8(plain).c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    // db takes ownership even when the open fails, so the handle is closed in every case.
    db.reset(raw);
    if (rc != SQLITE_OK) {
        error = StoreName(plain) + L" cannot be opened: " + SqliteText(raw, rc);
        return false;
    }
    // SQLite retries a locked store for up to 250 ms before returning busy, which every caller
    // here reports as in use.
    sqlite3_busy_timeout(raw, kBusyWaitMs);
    std::wstring why;
    if (!FindCookieTable(raw, table, rc, why)) {
        // A busy or locked result while reading the schema is also reported as in use rather than
        // as a broken store.
        error = StoreName(plain) + (IsBusy(rc) ? std::wstring(L" is ") + kInUse : L" cannot be used: " + why);
        return false;
    }
    return true;
}

// Starts the one write transaction of a change; a browser holding the store makes it busy.
bool BeginWrite(sqlite3* db, const std::wstring& store, std::wstring& error) {
    // BEGIN IMMEDIATE takes the write lock at once, so the read, compare and change that follow
    // run under one lock. A lock conflict shows up here as busy instead of partway through the
    // change.
    int rc;
    if (Exec(db, "BEGIN IMMEDIATE", rc)) return true;
    error = StoreName(store) +
            (IsBusy(rc) ? std::wstring(L" is ") + kInUse : L" cannot be changed: " + SqliteText(db, rc));
    return false;
}

// For {"host_key", "name"} this gives "\"host_key\", \"name\"", and an empty list gives an empty
// string.
std::string SelectColumns(const std::vector<std::string>& columns) {
    std::string list;
    for (auto& c : columns)
        list += (list.empty() ? "" : ", ") + Quoted(c);
    return list;
}

// Copies the value by its storage class. Text and blob bytes are copied into v.bytes because
// SQLite's pointers are no longer valid after the next step. An empty blob can come back as a null
// pointer, hence the "" with length 0. NULL and any other class leave v as it was constructed.
kv::SqlValue ColumnValue(sqlite3_stmt* s, int i) {
    kv::SqlValue v;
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

// Mirrors ColumnValue, binding each kind back as the same SQLite type. SQLITE_TRANSIENT makes
// SQLite copy the bytes, so v need not outlive the step.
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

// The rows of the host with the given columns, as stored.
bool ReadRows(sqlite3* db, const std::string& table, const std::string& hostColumn,
              const std::vector<std::string>& columns, const std::string& host,
              std::vector<std::vector<kv::SqlValue>>& rows, int& rc) {
    // Columns are selected in the given order, so each row vector lines up with `columns`. The
    // host matches only by exact equality with the UTF-8 bytes. On failure rc holds the prepare or
    // step code, and rows may hold the rows read so far. On success rc is set to SQLITE_OK.
    rows.clear();
    Stmt s = Prepare(db,
                     "SELECT " + SelectColumns(columns) + " FROM " + Quoted(table) + " WHERE " +
                         Quoted(hostColumn) + " = ?1",
                     rc);
    if (rc != SQLITE_OK) return false;
    sqlite3_bind_text64(s.get(), 1, host.data(), host.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        std::vector<kv::SqlValue> row;
        for (int i = 0; i < static_cast<int>(columns.size()); ++i)
            row.push_back(ColumnValue(s.get(), i));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return false;
    rc = SQLITE_OK;
    return true;
}

// Compares as multisets: order is ignored and duplicates count. a is taken by value so its matched
// rows can be erased. With a = {r1, r1, r2} and b = {r1, r2, r2}, the sizes match and r1 and r2
// are each found once, but the second r2 is missing, so the result is false.
bool SameRows(std::vector<std::vector<kv::SqlValue>> a, const std::vector<std::vector<kv::SqlValue>>& b) {
    if (a.size() != b.size()) return false;
    for (auto& row : b) {
        auto it = std::find(a.begin(), a.end(), row);
        if (it == a.end()) return false;
        a.erase(it);
    }
    return true;
}

} // namespace

// Reads the host's rows inside one read transaction, so they form a single snapshot, and makes no
// change to the store. It records the table, host column and columns that the later delete and
// restore rely on. Finding no rows is an error, since there is nothing to quarantine.
bool CaptureCookieRows(const std::wstring& store, const std::wstring& host, kv::CookieRows& rows,
                       std::wstring& error) {
    Db db;
    CookieTable t;
    if (!OpenLive(store, db, t, error)) return false;
    int rc;
    if (!Exec(db.get(), "BEGIN", rc) ||
        !ReadRows(db.get(), t.table, t.hostColumn, t.columns, kv::WideToUtf8(host), rows.rows, rc)) {
        error = StoreName(store) + (IsBusy(rc) ? std::wstring(L" is ") + kInUse
                                               : L" cannot be read: " + SqliteText(db.get(), rc));
        return false;
    }
    // The transaction only read, so its COMMIT result is not checked.
    Exec(db.get(), "COMMIT", rc);
    if (rows.rows.empty()) {
        error = StoreName(store) + L" holds no cookies of " + host + L" any more";
        return false;
    }
    rows.table = t.table;
    rows.hostColumn = t.hostColumn;
    rows.columns = t.columns;
    return true;
}

// Inside one IMMEDIATE transaction, it re-reads the host's rows with the captured columns and
// requires them to equal the captured rows as a multiset. It then deletes by host and requires the
// deleted count to equal the captured count. A column dropped since the capture makes the re-read
// fail with "cannot be read".
bool DeleteCookieRows(const std::wstring& store, const std::wstring& host, const kv::CookieRows& rows,
                      std::wstring& error) {
    Db db;
    CookieTable t;
    if (!OpenLive(store, db, t, error)) return false;
    if (t.table != rows.table) {
        error = StoreName(store) + L" no longer holds the table " + kv::Utf8ToWide(rows.table);
        return false;
    }
    if (!BeginWrite(db.get(), store, error)) return false;
    const std::string h = kv::WideToUtf8(host);
    std::vector<std::vector<kv::SqlValue>> now;
    int rc;
    // Every error after BEGIN goes through here. The rollback releases the write lock and leaves
    // the store as it was.
    auto fail = [&](const std::wstring& why) {
        Exec(db.get(), "ROLLBACK", rc);
        error = why;
        return false;
    };
    if (!ReadRows(db.get(), rows.table, rows.hostColumn, rows.columns, h, now, rc))
        return fail(StoreName(store) + L" cannot be read: " + SqliteText(db.get(), rc));
    // The session holds the rows as they were: changed ones are left with the browser.
    if (!SameRows(now, rows.rows))
        return fail(L"The cookies of " + host + L" in \"" + store +
                    L"\" changed after they were quarantined; they are left in place");
    Stmt del = Prepare(
        db.get(), "DELETE FROM " + Quoted(rows.table) + " WHERE " + Quoted(rows.hostColumn) + " = ?1", rc);
    if (rc != SQLITE_OK) return fail(StoreName(store) + L" cannot be changed: " + SqliteText(db.get(), rc));
    sqlite3_bind_text64(del.get(), 1, h.data(), h.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    rc = sqlite3_step(del.get());
    // sqlite3_changes counts the rows this DELETE removed. For 3 captured rows exactly 3 must go,
    // or the whole delete is rolled back.
    if (rc != SQLITE_DONE || sqlite3_changes(db.get()) != static_cast<int>(rows.rows.size()))
        return fail(StoreName(store) + L" cannot be changed: " + SqliteText(db.get(), rc));
    // The DELETE is finalized before COMMIT, so no statement of this connection is still open when
    // the transaction ends.
    del.reset();
    if (!Exec(db.get(), "COMMIT", rc))
        return fail(StoreName(store) + (IsBusy(rc) ? std::wstring(L" is ") + kInUse
                                                   : L" cannot be changed: " + SqliteText(db.get(), rc)));
    return true;
}

// Puts the rows back only when the table matches and every captured column still exists; columns
// the store has gained get their defaults. All rows go in within one transaction, so the restore
// is all or nothing. The result is Restored if at least one row was inserted, AlreadyThere if
// every row was already present, and Conflict or Failed otherwise.
RowsRestore RestoreCookieRows(const std::wstring& store, const std::wstring& host, const kv::CookieRows& rows,
                              std::wstring& error) {
    Db db;
    CookieTable t;
    if (!OpenLive(store, db, t, error)) return RowsRestore::Failed;
    // The rows go back only into the table they came from, with every column they had.
    if (t.table != rows.table) {
        error = StoreName(store) + L" holds no table " + kv::Utf8ToWide(rows.table) + L"; the cookies of " +
                host + L" stay in the quarantine";
        return RowsRestore::Failed;
    }
    for (auto& c : rows.columns)
        if (std::find(t.columns.begin(), t.columns.end(), c) == t.columns.end()) {
            error = StoreName(store) + L" no longer has the column " + kv::Utf8ToWide(c) +
                    L"; the cookies of " + host + L" stay in the quarantine";
            return RowsRestore::Failed;
        }
    if (!BeginWrite(db.get(), store, error)) return RowsRestore::Failed;
    int rc;
    std::string params, same;
    // For columns a, b, c: params is "?1, ?2, ?3" and same is "\"a\" IS ?1 AND \"b\" IS ?2 AND
    // \"c\" IS ?3". IS makes NULL match NULL, which = would not.
    for (std::size_t i = 0; i < rows.columns.size(); ++i) {
        params += (i ? ", ?" : "?") + std::to_string(i + 1);
        same += (i ? " AND " : "") + Quoted(rows.columns[i]) + " IS ?" + std::to_string(i + 1);
    }
    Stmt insert = Prepare(db.get(),
                          "INSERT INTO " + Quoted(rows.table) + " (" + SelectColumns(rows.columns) +
                              ") VALUES (" + params + ")",
                          rc);
    // find is prepared only when the insert was. Otherwise it stays empty, and the insert's rc is
    // reported below.
    Stmt find = rc == SQLITE_OK
                    ? Prepare(db.get(), "SELECT 1 FROM " + Quoted(rows.table) + " WHERE " + same, rc)
                    : Stmt();
    // Finalizes both statements before the rollback, then sets error and returns the given result.
    auto give = [&](RowsRestore r, const std::wstring& why) {
        insert.reset();
        find.reset();
        int ignored;
        Exec(db.get(), "ROLLBACK", ignored);
        error = why;
        return r;
    };
    if (rc != SQLITE_OK)
        return give(RowsRestore::Failed,
                    StoreName(store) + L" cannot be changed: " + SqliteText(db.get(), rc));
    std::size_t inserted = 0;
    for (auto& row : rows.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Both statements take the row's values at the same numbered positions. Each row
            // overwrites every position, so no value of a previous row carries over.
            Bind(insert.get(), static_cast<int>(i + 1), row[i]);
            Bind(find.get(), static_cast<int>(i + 1), row[i]);
        }
        rc = sqlite3_step(insert.get());
        // Reset right after the step so the statement is ready for the next row, while rc keeps
        // the step's result.
        sqlite3_reset(insert.get());
        if (rc == SQLITE_DONE) {
            ++inserted;
            continue;
        }
        // Extended result codes keep the primary code in the low byte. SQLITE_CONSTRAINT_UNIQUE is
        // 2067, and 2067 & 0xFF = 19 = SQLITE_CONSTRAINT.
        if ((rc & 0xFF) != SQLITE_CONSTRAINT)
            return give(RowsRestore::Failed,
                        StoreName(store) + L" cannot be changed: " + SqliteText(db.get(), rc));
        // Left by a removal killed after the session was written, or put back already: the same row is
        // there. Anything else holding its key is the browser's newer cookie, never overwritten.
        int found = sqlite3_step(find.get());
        sqlite3_reset(find.get());
        // Any result other than a row from the lookup, an error included, is treated as a
        // conflict, and the whole restore is rolled back.
        if (found != SQLITE_ROW)
            return give(RowsRestore::Conflict, L"A different cookie of " + host + L" is in the way in \"" +
                                                   store + L"\"; nothing of it is restored");
    }
    insert.reset();
    find.reset();
    if (!Exec(db.get(), "COMMIT", rc))
        return give(RowsRestore::Failed,
                    StoreName(store) + (IsBusy(rc) ? std::wstring(L" is ") + kInUse
                                                   : L" cannot be changed: " + SqliteText(db.get(), rc)));
    // If 3 captured rows all hit a constraint and each has an identical row present, inserted is 0
    // and the result is AlreadyThere after an empty commit.
    return inserted > 0 ? RowsRestore::Restored : RowsRestore::AlreadyThere;
}

} // namespace kvw
