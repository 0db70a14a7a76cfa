// The history of a program folder: History\ beside the quarantine, read and written by the program and
// KVClean alike (and by anything else of the product that acts while the user is away).
//
// The records lie in files of at most kHistoryFileBytes (core/history.h tells their format), numbered in
// the order they began; a record goes to the end of the newest, or begins the next one when it would not
// fit. Once more than kHistoryFiles files are there, the oldest go, with their records: the history keeps
// between 7 and 8 MiB of the latest records (some 8,000 scans of a few finds each). Every write holds the
// lock History\~history.lock (deleted when closed, so a killed writer frees it): one record is appended
// with one write and flushed, its commit point. A record cut off by the end of its process is cut from
// the end of its file by the next writer, which appends where the last whole record ends; nothing else
// of a file is ever written again. Files are opened where they lie (never through a link), and deleted
// through their own handles.
//
// The folder inherits the program folder's permissions: every account that may read the quarantine may
// read the history, and whoever may remove into the quarantine may write it.
#pragma once

#include "kvctl/core/history.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kvw {

constexpr std::size_t kHistoryFileBytes = 1024 * 1024;
constexpr std::size_t kHistoryFiles = 8;

struct HistoryLimits {
    std::size_t fileBytes = kHistoryFileBytes;
    std::size_t files = kHistoryFiles;
};

// The history folder of a program folder (with a trailing backslash).
std::wstring HistoryFolderOf(const std::wstring& programFolder);

// A record of this moment, this process's user and origin ("Scoutra", "KVClean").
kv::HistoryRecord NewHistoryRecord(kv::HistoryKind kind, const std::wstring& origin);

// What could not be done with the history, on which file or folder, and the system's code: said in the
// reader's language by HistoryWords::Failure.
struct HistoryFailure {
    enum class Step {
        None,
        MakeFolder,     // the history folder cannot be made
        TakeLock,       // the writers' lock is held past the wait, or cannot be made
        FolderUnusable, // the folder is not the folder itself (a link), or cannot be opened
        CutRecord,      // a record cut off cannot be cut away
        BeginFile,      // a new file cannot be made
        WriteFile,      // the record cannot be written (the disk is full)
        ReadFile,       // a file cannot be read
    } step = Step::None;
    std::wstring path;
    unsigned long code = 0;
};

// Appends the record; false with what failed (the folder cannot be written, the lock is held past waitMs,
// the disk is full).
bool AppendHistory(const std::wstring& programFolder, const kv::HistoryRecord& record, HistoryFailure& failure,
                   const HistoryLimits& limits = {}, unsigned waitMs = 10000);

// Every record of the history, oldest file first, each file's in the order written. What could not be
// read is told in problems (a file, and why); damaged bytes and records of a later format are counted.
struct HistoryContents {
    std::vector<kv::HistoryRecord> records;
    std::vector<HistoryFailure> problems;
    std::size_t damagedBytes = 0, newerFormat = 0;
};
HistoryContents ReadHistory(const std::wstring& programFolder);

} // namespace kvw
