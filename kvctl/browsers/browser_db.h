// A browser's SQLite database as a scan reads it: the cookie stores, the history, the permissions. Every
// read of one goes through here, so that each is read alike: as a snapshot, never through a link, never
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

// A database read as a snapshot that nothing changes while it is read, and that the read changes in nothing,
// opened by SQLite for reading as a store is opened: triggers, views and foreign-key actions off,
// defensive mode on, trusted_schema off. A browser is never kept from its files: each is opened sharing
// reading, writing and deleting. Where nothing lies in the database's -wal or -journal and it is no larger
// than 256 MiB, its bytes are read into memory through one handle, checked to be one state of the file (the
// same size and time of last writing after the read as before it; read once more, then copied), and the
// handle closed before SQLite reads them as a read-only database in memory: SQLite opens no file. Else it is
// read from a private copy, with its -wal and -journal, in a temporary folder of the engine's own under
// %TEMP% (deleted with everything SQLite made in it when the object goes). Every file is opened through a
// handle that must lead to exactly the path named: a link of any kind at the database or beside it (a
// reparse point, a link at any level of the path, a file with a second name) refuses the database, and so
// does one larger than 1 GiB.
class BrowserDatabaseSnapshot {
public:
    BrowserDatabaseSnapshot();
    ~BrowserDatabaseSnapshot();
    BrowserDatabaseSnapshot(const BrowserDatabaseSnapshot&) = delete;
    BrowserDatabaseSnapshot& operator=(const BrowserDatabaseSnapshot&) = delete;

    // Opens the database at path, in place or copied. who names it in the reason ("Google Chrome's cookie
    // store"): "WHO is in use by the browser; ...", "WHO cannot be read: ...". Missing without a reason.
    DbRead Open(const std::wstring& path, const std::wstring& who, std::wstring& reason);
    sqlite3* Db() const { return db_.get(); }

private:
    DbRead OpenCopy(const std::wstring& path, const std::wstring& who, std::wstring& reason);

    std::wstring folder_;
    cookiedb::Db db_;
};

// Deletes the private copies that scans of processes which no longer run left behind (killed midway).
void DiscardStaleDatabaseCopies();

} // namespace kvw
