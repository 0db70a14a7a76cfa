#pragma once
// What the units of the definitions share inside the core: the source parser (definition_sources.cpp),
// the signature table (signature_table.cpp), and the compiled files: their header and records
// (definition_codec.cpp), the writer (definition_writer.cpp), the reader (definition_reader.cpp) and the
// increment (definition_increment.cpp).
#include "kvctl/core/bytes.h"
#include "kvctl/core/definitions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::detail {

// The keys of the pattern signatures in a source, with their kinds.
extern const std::pair<const char*, SigKind> kPatternKeys[8];

// A decimal integer, blanks around it allowed.
bool ParseInt(const std::string& s, std::int64_t& v);
// The table's order: size, then hash, then pest.
bool SignatureLess(const HashSignature& a, const HashSignature& b);
bool SameSignature(const HashSignature& a, const HashSignature& b);
// Pests by id, hashes in the table's order, and the distinct sizes.
void Normalize(Definitions& d);
// A table entry's key and pest.
SignatureTable::Key EntryKey(const char* e);
std::int32_t EntryPest(const char* e);

// ---- the files ----

// The five files of a set, in the order of DefinitionFileNames(), with the kind their headers carry.
struct FileKind {
    const char* name;
    const char* kind;
};
extern const FileKind kFiles[5];
enum { kInfo, kFile, kLoc, kSidx, kLang };
constexpr const char* kIncrementKind = "INCR";

// The header every definition file starts with, its numbers little-endian:
//   offset  size
//        0     4  magic "KVDF"
//        4     4  the file's kind: INFO, FILE, LOCS, SIDX, LANG, INCR
//        8     4  format version (kDatFormatVersion)
//       12     4  definitions version
//       16     8  the body's size (the rest of the file)
//       24    32  SHA-256 of the body (of kvfile.dat: of the body's head, before the signature table)
struct DatHeader {
    static constexpr std::string_view kMagic{"KVDF", 4};
    static constexpr std::size_t kKindAt = 4, kFormatAt = 8, kVersionAt = 12, kBodySizeAt = 16;
    static constexpr std::size_t kDigestAt = 24, kSize = 56;

    std::string kind; // four letters
    std::uint32_t format = 0;
    std::uint32_t version = 0;
    std::uint64_t bodySize = 0;
    Digest digest{};

    // The header at the start of bytes: false when they are shorter than a header or lack the magic.
    bool Parse(std::string_view bytes);
    // The header's bytes (kind four letters).
    std::string Bytes() const;
};

// A definition file of this kind: the header over a body whose first checkedSize bytes the checksum covers
// (all of it, but for kvfile.dat).
std::string SealDat(const char* kind, std::uint32_t version, const std::string& body,
                    std::size_t checkedSize);

// The header of a file opened for reading, checked: its kind, its format version, and the body's size
// against the file's. False with the reason.
bool ReadDatHead(const DatSource& src, const char* kind, DatHeader& head, std::string& error);
// The first n bytes of the body, checked against the header's checksum.
bool ReadCheckedBody(const DatSource& src, const DatHeader& head, std::uint64_t n, std::string& body,
                     std::string& error);

// ---- records ----

// A body's list of records (U32 count; each record U32 fields, each field U32 length and bytes), whose
// fields are UTF-8 text and decimal numbers.
using Record = std::vector<std::string>;
void PutRecords(ByteWriter& body, const std::vector<Record>& records);
// The records one at a time, without holding them all: false when the list is malformed (its own
// structure) or f refuses a record (then invalid is set).
bool ForEachRecord(ByteReader& b, bool& invalid, const std::function<bool(const Record&)>& f);
// All of them; false when the list is malformed.
bool ParseRecords(ByteReader& b, std::vector<Record>& records);

// A pest id: a decimal from 0 to 2^31 - 1.
bool ToId(const std::string& s, std::int32_t& id);
// A pest: id, name, category, risk, recommendation, description.
Record PestRecord(const PestInfo& p);
bool PestFromRecord(const Record& r, PestInfo& p);
// A pattern signature: kind word, pest, pattern (a cookie domain folded as the matching compares it).
Record PatternRecord(const PatternSignature& p);
bool PatternFromRecord(const Record& r, PatternSignature& p);
// A pattern record added to d: a cookie pattern of an ASCII domain to the trackers, an extension of a
// Chromium-family id to the extension ids, any other to the patterns; false for a record that is no pattern.
bool AddPatternRecord(const Record& r, Definitions& d);
// The quick locations, cookie stores, browser stores and add-on blocklist of d, as records.
void AppendLocationRecords(const Definitions& d, std::vector<Record>& out);
// One such record added to d; false for any other record.
bool LocationFromRecord(const Record& r, Definitions& d);
// The engine's texts of d, as records: key, text.
void AppendTextRecords(const Definitions& d, std::vector<Record>& out);
// One such record added to d; false for a record of another shape.
bool TextFromRecord(const Record& r, Definitions& d);

// The hosts file's and the roots' definitions ([hosts], [roots]; definition_hijacks.cpp): a source line of
// theirs (false with what is wrong), their records, one record taken in (NotTheirs for another kind),
// and what is sealed once all are in (sorted for lookups) or cleared before an increment's come.
bool HijackSourceLine(const std::string& section, const std::string& key, const std::string& value,
                      Definitions& d, std::string& what);
bool CheckHijacks(const Definitions& d, std::string& what);
void AppendHijackRecords(const Definitions& d, std::vector<Record>& out);
enum class RecordUse { NotTheirs, Taken, Invalid };
RecordUse HijackFromRecord(const Record& r, Definitions& d);
void SealHijacks(Definitions& d);
void ClearHijacks(Definitions& d);

// ---- the increment ----

// kvinc.dat over the set d loaded from the five files whose header checksums are baseDigests.
bool ApplyIncrement(const DatSource& src, const Digest (&baseDigests)[5], Definitions& d, std::string& error);

} // namespace kv::detail
