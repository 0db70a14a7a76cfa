// A browser's SQLite database as a scan reads it: the cookie stores, the history, the permissions. Every
// read of one goes through here, so that each is read alike: never in place, never through a link, never
// running anything the file holds. The store and whatever lies beside it stay byte for byte as they were.
#pragma once

#include "kvctl/browsers/cookie_sqlite.h"

#include <string>

namespace kvw {

enum class DbRead {
    Ok,
    Missing, // no database at that path
    InUse,   // the browser holds it without sharing
    Failed,  // anything else, with the reason
};

// A private copy of a database, with its -wal and -journal, in a temporary folder of the engine's own under
// %TEMP% (deleted with everything SQLite made in it when the object goes), opened by SQLite for reading as a
// store is opened: triggers, views and foreign-key actions off, defensive mode on, trusted_schema off. The
// files are opened each through a handle of its own that must lead to exactly the path named: a link of any
// kind at the database or beside it (a reparse point, a link at any level of the path, a file with a second
// name) refuses the database, and so does one larger than 1 GiB. The browser may go on using the files
// meanwhile: they are shared for everything while they are read.
class BrowserDatabaseCopy {
public:
    BrowserDatabaseCopy();
    ~BrowserDatabaseCopy();
    BrowserDatabaseCopy(const BrowserDatabaseCopy&) = delete;
    BrowserDatabaseCopy& operator=(const BrowserDatabaseCopy&) = delete;

    // Copies the database at path and opens the copy. who names it in the reason ("Google Chrome's cookie
    // store"): "WHO is in use by the browser; ...", "WHO cannot be read: ...". Missing without a reason.
    DbRead Open(const std::wstring& path, const std::wstring& who, std::wstring& reason);
    sqlite3* Db() const { return db_.get(); }

private:
    std::wstring folder_;
    cookiedb::Db db_;
};

// Deletes the private copies that scans of processes which no longer run left behind (killed midway).
void DiscardStaleDatabaseCopies();

} // namespace kvw
