// The history: a record of every scan, removal, restore, update and allow, kept in files of records that
// are only ever appended to.
//
// A file is a run of frames, each one record:
//
//   frame   "KVHR" | bodyLength u32 | headerCheck u32 | body | bodyCheck (16 bytes)
//   body    format u32 | time u64 (FILETIME, UTC) | kind u8 | outcome u8 | origin | account | subject |
//           message | examined u64 | counts: n u32, n x (role u8, count u64) |
//           objects: n u32, n x (role u8 | pest id i32 | name | location | reason)
//   text    length u32 (UTF-16 units) | the units, little-endian
//
// headerCheck is the first four bytes of the SHA-256 of the magic and the length, bodyCheck the first
// sixteen of the SHA-256 of everything before it. A frame is written whole by one write and flushed: it
// is its record's commit point. A frame cut off by the end of the process (or anything that fails its
// checks) is no record; the frames before it are untouched by it, and a reader finds the frames after it
// again by their magic and checks (a damaged frame costs no more than itself).
//
// The counts are true whatever the object list holds: a record lists its objects only up to
// kMaxHistoryRecordBytes, and each text up to kMaxHistoryTextUnits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

constexpr std::uint32_t kHistoryFormatVersion = 1;
constexpr std::size_t kHistoryFrameHeaderSize = 12;
constexpr std::size_t kHistoryFrameCheckSize = 16;
// A record's encoded body, at most: its objects beyond are counted, not listed.
constexpr std::size_t kMaxHistoryRecordBytes = 512 * 1024;
constexpr std::size_t kMaxHistoryTextUnits = 4096;

// What happened. The numbers are stored; a kind a later version adds reads as itself.
enum class HistoryKind : std::uint8_t {
    Quick = 1,     // the quick steps
    Full = 2,      // the quick steps and the full scan of the Windows drive
    Path = 3,      // chosen files or folders
    Watch = 4,     // an object the watch saw change
    Scheduled = 5, // a scan the task scheduler started (quick or full: the subject says which)
    Removal = 6,
    Restore = 7,
    Update = 8,
    Allow = 9,
};
constexpr std::uint8_t kLastHistoryKind = 9;

// How it ended.
enum class HistoryOutcome : std::uint8_t {
    Completed = 1,  // did all it set out to do
    Incomplete = 2, // ran to its end, but left something out (objects not examined, removed, restored)
    Cancelled = 3,  // stopped by the user
    Failed = 4,     // could not run, or stopped by an error (the message says which)
};
constexpr std::uint8_t kLastHistoryOutcome = 4;

// What became of one object.
enum class HistoryRole : std::uint8_t {
    Found = 1,
    NotExamined = 2,
    Removed = 3,
    NotRemoved = 4,
    Restored = 5,
    NotRestored = 6,
    Allowed = 7,
    NotAllowed = 8,
};
constexpr std::uint8_t kLastHistoryRole = 8;

struct HistoryObject {
    HistoryRole role = HistoryRole::Found;
    std::int32_t pestId = 0; // 0 where none (a session, a store not examined)
    std::wstring name;       // the pest's name, a session's description
    std::wstring location;   // the engine's location text, a session's file
    std::wstring reason;     // why not (NotExamined, NotRemoved, ...), in the engine's words
    bool operator==(const HistoryObject&) const = default;
};

struct HistoryRecord {
    std::uint64_t time = 0; // FILETIME, UTC
    HistoryKind kind = HistoryKind::Quick;
    HistoryOutcome outcome = HistoryOutcome::Completed;
    std::wstring origin;  // the program that did it ("Scoutra", "KVClean")
    std::wstring account; // the user it ran as
    // What it was about, in no language: the paths scanned, "full" for a scheduled full scan, the
    // definitions' versions of an update ("2026010101 2026020101").
    std::wstring subject;
    std::wstring message;       // a failure's words, as the engine or the system gave them
    std::uint64_t examined = 0; // objects a scan examined
    std::vector<std::uint64_t> counts = std::vector<std::uint64_t>(kLastHistoryRole + 1); // by role
    std::vector<HistoryObject> objects;

    std::uint64_t Count(HistoryRole role) const;
    void SetCount(HistoryRole role, std::uint64_t n);
    // The object added to the list (while the record has room for it) and counted.
    void Add(HistoryRole role, std::int32_t pestId, std::wstring_view name, std::wstring_view location,
             std::wstring_view reason = {});
    // Objects counted beyond those listed.
    std::uint64_t Unlisted() const;
    bool operator==(const HistoryRecord& other) const;

private:
    std::size_t listedBytes_ = 0; // the listed objects' encoded size
};

// The frame of one record (its body cut to the bounds above).
std::string EncodeHistoryRecord(const HistoryRecord& record);

// What one file holds: its records in order, and what could not be read.
struct HistoryFile {
    std::vector<HistoryRecord> records;
    // Where the last good frame ends: a writer appends there once the torn tail beyond is cut off.
    std::size_t goodEnd = 0;
    // The bytes after goodEnd are one frame cut off at its end (a write the process did not finish):
    // cutting them off loses nothing.
    bool tornTail = false;
    std::size_t damagedBytes = 0;  // bytes in no good frame, the torn tail included
    std::size_t newerFormat = 0;   // good frames of a later format, passed over
};
HistoryFile ParseHistoryFile(std::string_view bytes);

// Files are "history-" and eight or more decimal digits, then ".kvh", numbered in the order they began.
std::wstring HistoryFileName(std::uint32_t number);
bool ParseHistoryFileName(std::wstring_view name, std::uint32_t& number);

// The names a record's kind, outcome and roles have in JSON and on KVClean's command line ("quick",
// "completed", "not_removed"); a number unknown here is "kind7", "outcome9", "role12".
std::string HistoryKindName(HistoryKind kind);
std::optional<HistoryKind> HistoryKindFromName(std::string_view name);
std::string HistoryOutcomeName(HistoryOutcome outcome);
std::string HistoryRoleName(HistoryRole role);

// FILETIME (UTC) <-> "YYYY-MM-DDTHH:MM:SSZ"; the reader also takes a date alone, and minutes without
// seconds. False for anything else, or a date before 1601.
std::string FileTimeToIso(std::uint64_t filetime);
bool IsoToFileTime(std::string_view text, std::uint64_t& filetime);

// One record as one JSON object (UTF-8, no line break): "time", "kind", "outcome", "origin", "account",
// "subject", "message", "examined", "counts" {role: n}, "unlisted", "objects" [{"role", "pest_id",
// "name", "location", "reason"}], and, when given, "summary" (the record in a person's words).
std::string HistoryRecordJson(const HistoryRecord& record, std::wstring_view summary = {});

} // namespace kv
