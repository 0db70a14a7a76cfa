// Quarantine session files.
//
// Layout: a 32-byte header, then records up to the committed length the header names. Bytes past the
// committed length are the unfinished tail of an interrupted removal and are ignored: the header is only
// advanced after the records are written, flushed and verified, and the original object is only deleted
// after that. A file shorter than its committed length, or with a damaged header or record, is corrupt.
//
//   header  "KVQS" | format u32 | committed u64 | created u64 (FILETIME) | key mark u32 | check u32
//   record  tag u32 | metaLen u32 | meta | contentLen u64 | check u32 | content | SHA-256(plain content)
//
// An ITEM record (one removed detection: pest id, location, object count, and from format 2 on the pest's
// name as the definitions gave it when the session was written) is followed by that many OBJT records (a
// file, folder, registry key or registry value with its attributes, times or value type). Format 1, as an
// older engine wrote it, has no name: its sessions are read as they are, and named from the definitions.
// The key mark tells which seal key sealed the session (SealKeyMark; 0: not told, as in sessions sealed
// before it was kept), so that a session sealed with another key is not taken for one changed since.
// A SEAL record (meta: an HMAC-SHA-256, no content) ends every commit: a chain keyed with the
// installation's key, whose first link binds the header's creation time and each seal the bytes from the
// record after the previous seal (or the header) up to its own record. The last record of a sealed session
// is a seal; only the engine, holding the key, can make one, so a session edited elsewhere is refused.
// Content is stored XOR-ed with a fixed keystream so that quarantined programs are neither runnable nor
// detected again; the check fields are the first four bytes of the SHA-256 of what they cover.
#pragma once

#include "kvctl/core/sha256.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

constexpr std::uint32_t kSessionFormatVersion = 2;
constexpr std::uint32_t kOldestSessionFormat = 1;
constexpr std::size_t kSessionHeaderSize = 32;
constexpr std::uint32_t kTagItem = 0x4D455449;   // "ITEM"
constexpr std::uint32_t kTagObject = 0x544A424F; // "OBJT"
constexpr std::uint32_t kTagSeal = 0x4C414553;   // "SEAL"

// CookieRows: the cookies of one host in a browser's cookie database (path: the database, valueName: the
// host as stored; content: the rows, core/cookies.h).
// ProfileEntries: entries cut out of one file of a browser profile (path: the file, valueName: the entries'
// names; content: the edit, core/profile_edits.h).
// InstallBlock: a value a removal added to a browser's extension blocklist policy, so that the browser
// does not install the extension again (path: the policy key under HKEY_CURRENT_USER\Software\Policies,
// valueName: the value's name; content: the extension id). A restore deletes it.
// HostsLines: the lines of one name cut out of a hosts file (path: the file, valueName: the name; content:
// the edit, core/hosts.h).
// PrivateKey: a certificate's key container taken out of the system's key store (path: the certificate
// store, valueName: the container; content: its key pairs, core/certificates.h).
// RegistryEdit: one registry value as it was and as the removal leaves it, taken away or changed (path: the
// key, valueName: the value's name, regType: its type as it was; content: core/registry_edit.h). A restore
// puts it back where it is still as the removal left it.
// PolicyFileEntries: entries cut out of a browser's policies.json (path: the file, valueName: the entries'
// names; content: the edit, core/profile_edits.h).
enum class ObjectType : std::uint8_t {
    File = 1,
    Directory = 2,
    RegKey = 3,
    RegValue = 4,
    CookieRows = 5,
    ProfileEntries = 6,
    InstallBlock = 7,
    HostsLines = 8,
    PrivateKey = 9,
    RegistryEdit = 10,
    PolicyFileEntries = 11
};
constexpr std::uint8_t kLastObjectType = 11;

struct QuarantinedObject {
    ObjectType type = ObjectType::File;
    std::wstring path;      // file or folder path; registry: full key path "HKEY_CURRENT_USER\..."
    std::wstring valueName; // registry values only
    std::uint32_t attributes = 0;
    std::uint64_t created = 0, accessed = 0, written = 0; // FILETIME values
    std::uint32_t regType = 0;
    // Where the content lies in the session file, and the hash of the plain content.
    std::uint64_t contentOffset = 0, contentSize = 0;
    Digest contentSha{};
};

struct QuarantinedEntry {
    std::int32_t pestId = 0;
    std::uint64_t recordStart = 0, recordEnd = 0; // the entry's bytes in the file, its records included
    std::wstring location;
    std::wstring pestName; // as recorded when the entry was written; empty in format 1
    std::vector<QuarantinedObject> objects;
};

// A seal record: where it lies in the file, and the seal it holds.
struct SessionSeal {
    std::uint64_t start = 0, end = 0;
    Digest value{};
};

struct SessionHeader {
    std::uint32_t format = kSessionFormatVersion; // kept as read: a session is rewritten in its own format
    std::uint64_t committed = kSessionHeaderSize;
    std::uint64_t created = 0;
    std::uint32_t keyMark = 0;      // SealKeyMark of the key that sealed it; 0 when not told
    std::vector<SessionSeal> seals; // read from the records by ParseSession, in file order
};

std::string EncodeSessionHeader(const SessionHeader& h);
bool DecodeSessionHeader(const void* bytes, std::size_t size, SessionHeader& h);

// An ITEM record's meta in the given format (format 1 has no name).
std::string EncodeItemMeta(std::int32_t pestId, const std::wstring& location, std::uint32_t objectCount,
                           const std::wstring& pestName = {}, std::uint32_t format = kSessionFormatVersion);
std::string EncodeObjectMeta(const QuarantinedObject& o);
// Record start (tag, meta, content length and their check); the content and its SHA-256 follow.
std::string RecordPrefix(std::uint32_t tag, const std::string& meta, std::uint64_t contentSize);

// XORs data in place with the keystream at the given content offset (0 = first content byte).
void CodeContent(std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Random access to a session file, for parsing without reading the content.
class SessionSource {
public:
    virtual ~SessionSource() = default;
    virtual std::uint64_t Size() = 0;
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

// Session file names: "session-" and the id in decimal, at least eight digits, then ".kvq". Ids run from 1
// to 2147483647; a wider number never starts with a zero, so every id has exactly one name.
std::wstring SessionFileName(std::int32_t id);
bool ParseSessionFileName(std::wstring_view name, std::int32_t& id);
// The id for a new session, given the ids in use: one past the highest, or, once the highest id is taken,
// the lowest free one. 0 when every id is in use.
std::int32_t NextSessionId(std::vector<std::int32_t> used);

// A drive path "X:\..." (also written "\\?\X:\..."), in plain form without a trailing backslash; false for
// relative, UNC and device paths, "." or ".." parts, empty parts and characters that no file name holds.
bool NormalizeDrivePath(std::wstring_view path, std::wstring& out);
// A registry path under one of the four roots the engine works in, with the root's long name; false for
// an unknown root or an empty part. The rest keeps its spelling (value names may hold anything).
bool NormalizeRegPath(std::wstring_view path, std::wstring& out);
// Whether path is base itself or lies below it (both normalised the same way; case is ignored).
bool IsAtOrBelow(std::wstring_view path, std::wstring_view base);
// Whether path is a browser's extension blocklist policy key of the current user
// (HKEY_CURRENT_USER\Software\Policies\...\ExtensionInstallBlocklist).
bool IsInstallBlocklistKey(std::wstring_view path);
// Whether every object of the entry lies at or below the place its location names, with a kind that
// fits it. Restore writes only what passes, so a crafted session cannot write anywhere else.
bool CheckEntryPlaces(const QuarantinedEntry& entry, std::string& error);
// The same for the entries of a policy or a proxy location (core/policies.cpp): nothing when the entry is of
// another kind.
std::optional<bool> CheckHijackEntryPlaces(const QuarantinedEntry& entry, std::string& error);

// The seal chain (see the layout above). SealStart is its first link; SealBytes and SealOf the next seal
// after `previous` over the bytes [from, to) of a session, or over bytes in memory (false when they
// cannot be read); SealRecord the record that holds a seal.
Digest SealStart(std::string_view key, const SessionHeader& h);
bool SealBytes(SessionSource& source, std::uint64_t from, std::uint64_t to, std::string_view key,
               const Digest& previous, Digest& seal);
Digest SealOf(std::string_view key, const Digest& previous, std::string_view bytes);
std::string SealRecord(const Digest& seal);
// The link a new seal follows and where its bytes start: the last seal of a parsed session, else the
// chain's start and the first record.
void SealTail(std::string_view key, const SessionHeader& h, Digest& previous, std::uint64_t& from);
// A key's mark: the first four bytes of an HMAC of a fixed text with it, never 0. It tells keys apart
// without saying anything of them.
std::uint32_t SealKeyMark(std::string_view key);
// What the seals of a parsed session say, checked with a key.
enum class SealVerdict {
    Sealed,     // every seal is the one the key makes, and the last ends the committed records
    NoSeal,     // no seal at all (an older engine's session, or not the engine's)
    Unsealed,   // entries after its last seal
    Mismatch,   // a seal that the key does not make: changed since, or sealed with another key
    Unreadable, // the file cannot be read
};
// With the reason in words for any verdict but Sealed.
SealVerdict VerifySessionSeals(SessionSource& source, const SessionHeader& h, std::string_view key,
                               std::string& error);

// What a session holds, for naming it: its count of objects, and the names of its pests, each once, in
// removal order. An entry names its pest by the name it recorded; one written before entries recorded
// theirs (format 1) by what `named` gives for its pest id (the definitions' name now, or empty), else by its
// location. Each name as ShownText gives it: a session that cannot be checked is read too.
struct SessionContents {
    std::uint32_t objects = 0;
    std::vector<std::wstring> names;
};
SessionContents SummariseSession(const std::vector<QuarantinedEntry>& entries,
                                 const std::function<std::wstring(std::int32_t)>& named);
// The contents in English: "1 object: NAME" or "N objects: NAME, NAME, NAME, …" (the first three names).
std::wstring DescribeSession(const SessionContents& contents);

// Reads the committed records. False with a description when the file is damaged or truncated, or
// when an entry's objects lie outside its location (CheckEntryPlaces).
// A non-zero committedOverride reads up to that length instead of the header's (verification of records
// written but not yet committed); a non-zero from starts at that record instead of the first (verification
// of the entries appended past a committed length, without reading the session again).
bool ParseSession(SessionSource& source, SessionHeader& header, std::vector<QuarantinedEntry>& entries,
                  std::string& error, std::uint64_t committedOverride = 0, std::uint64_t from = 0);

} // namespace kv
