// A browser's SQLite database as a scan reads it: the cookie stores, the history, the permissions. Every
// read of one goes through here, so that each is read alike: as a snapshot, never through a link, never
// running anything the file holds. The store and whatever lies beside it stay byte for byte as they were.
#pragma once

#include "kvctl/browsers/cookie_sqlite.h"

#include <functional>
#include <string>

namespace kvw {

enum class DbRead {
    Ok,
    Missing, // no database at that path
    InUse,   // the browser holds it without sharing
    Failed,  // anything else, with the reason
};

// Reads a browser's database as a snapshot: read is given the database, opened by SQLite for reading as a
// store is opened (triggers, views and foreign-key actions off, defensive mode on, trusted_schema off), and
// says whether it could read what it wanted, with the reason where not. A browser is never kept from its
// files: each is opened sharing reading, writing and deleting. Where nothing lies in the database's -wal or
// -journal, it is read in place, page by page, through one handle (SQLite opens no file by name); that what
// was read is one state of the file is checked afterwards (its size, time of last writing and header the
// same, its -wal and -journal still empty), and where it is not, read is called again from the start, then
// once more on a private copy. The copy, with the -wal and -journal, is what is read where they hold
// something: in a temporary folder of the engine's own under %TEMP%, deleted with everything SQLite made in
// it before this returns. Every file is opened through a handle that must lead to exactly the path named: a
// link of any kind at the database or beside it (a reparse point, a link at any level of the path, a file
// with a second name) refuses the database, and so does one larger than 1 GiB.
//
// read must begin afresh each time it is called: what an earlier call gathered is not to be kept. who names
// the database in the reason ("Google Chrome's cookie store"): "WHO is in use by the browser; ...", "WHO
// cannot be read: ..." (read's own reason after the colon). Missing without a reason.
using DatabaseReader = std::function<bool(sqlite3* db, std::wstring& why)>;
DbRead ReadBrowserDatabase(const std::wstring& path, const std::wstring& who, const DatabaseReader& read,
                           std::wstring& reason);

// Deletes the private copies that scans of processes which no longer run left behind (killed midway).
void DiscardStaleDatabaseCopies();

} // namespace kvw
