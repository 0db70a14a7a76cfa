// Definitions of the engine: the pests, their signatures and the engine's texts.
//
// Sources are human-editable text (kvctl/defs/*.kvd) compiled into five files of the program folder:
//   kvinfo.dat    pest descriptions (id, name, category, risk level, recommendation, description): a table
//                 by id searched in place, each distinct text once (see PestTable)
//   kvfile.dat    file/folder path patterns and the table of file content signatures (size + SHA-256),
//                 searched in place (see SignatureTable)
//   kvloc.dat     registry, cookie and process signatures, quick-scan locations and cookie stores
//   kvsrindex.dat the sorted list of signature sizes: the prefilter that decides whether a file is read
//   langv5.dat    the engine's own texts (error descriptions)
// and, where an update added to an earlier set instead of replacing it, a sixth:
//   kvinc.dat     what changed since the five files were made: pests added, changed or removed, signatures
//                 and patterns added or removed, and the locations and texts in full
// Every file starts with a header: magic "KVDF", a four-letter file kind, the format version, the
// definitions version, the body size and the SHA-256 of the body (of kvfile.dat: of the body's head, the
// part before the signature table, whose blocks have digests of their own). All five must carry the same
// definitions version.
#pragma once

#include "kvctl/core/certificates.h"
#include "kvctl/core/cookies.h"
#include "kvctl/core/extensions.h"
#include "kvctl/core/hosts.h"
#include "kvctl/core/policy_definitions.h"
#include "kvctl/core/sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kv {

constexpr std::uint32_t kDatFormatVersion = 3;

enum class SigKind { File, Folder, RegKey, RegValue, Cookie, Process, Extension, Setting };
const wchar_t* SigKindWord(SigKind k); // the location's kind word: "File", "Folder", ...

struct PestInfo {
    std::int32_t id = 0;
    std::wstring name, category, risk, recommendation, description;
};

// The pests of kvinfo.dat, searched by id where they lie in the file's body: rows of six numbers (the id,
// and its five texts, each the number of a text in the body's list of distinct texts), sorted by id. The
// tracker pests, by the tens of thousands, share their category, risk, recommendation and description, so
// a pest costs its row and its name.
class PestTable {
public:
    // The body for these pests (ids unique).
    static std::string Build(const std::vector<PestInfo>& pests);
    // Takes a body, checked whole: false with the reason when its shape is wrong (sizes, text offsets,
    // ids out of order, a text number out of range).
    bool Open(std::string body, std::string& error);
    std::size_t Size() const { return count_; }
    std::int32_t IdAt(std::size_t i) const;
    PestInfo At(std::size_t i) const;
    std::optional<PestInfo> Find(std::int32_t id) const;

private:
    std::uint32_t U32At(std::size_t offset) const;
    std::string_view TextAt(std::uint32_t n) const;

    std::string body_;
    std::size_t count_ = 0, offsets_ = 0, textBytes_ = 0, rows_ = 0;
};

struct HashSignature {
    std::uint64_t size = 0;
    Digest sha256{};
    std::int32_t pestId = 0;
    std::uint32_t line = 0, source = 0; // where the compiler read it (for its reports), else 0
};

// Random access to one definition file (a file handle in the engine, bytes in memory in the tests).
class DatSource {
public:
    virtual ~DatSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly n bytes at offset of the file as it was opened, else false (read failures, and a file
    // replaced since). Called from several threads at once.
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const = 0;
    // Keeps the file open for the reads until the returned token is let go (null: nothing to keep, or
    // the file is no longer the one opened). Reads through a kept file cost no open each; a file kept
    // open may still be renamed and deleted, and reads then go on from the one opened.
    virtual std::shared_ptr<void> Hold() const { return nullptr; }
};
std::unique_ptr<DatSource> MemoryDatSource(std::string bytes);

// The content signatures of kvfile.dat, searched where they lie: entries (size index, SHA-256, pest id)
// sorted by size and hash, in blocks of a fixed number of entries, each block with its first key and its
// SHA-256 and a filter of its hashes in a directory the table keeps in memory. A lookup reads the one block
// (rarely two) its key falls in, unless the block's filter rules the hash out (nine lookups in ten of a
// hash that is not there), checks the block's digest and keeps nothing of it, so the table costs its directory, whatever its
// length. A block whose digest or order is wrong marks the table damaged (Damage()), and the lookup finds
// nothing; so does a lookup whose source cannot be read (a file replaced since), without marking it.
class SignatureTable {
public:
    static constexpr std::size_t kEntrySize = 4 + 32 + 4;
    struct Key {
        std::uint32_t sizeIndex = 0;
        Digest sha256{};
        auto operator<=>(const Key&) const = default;
    };
    // A block's hashes in 512 bits (three bits each, taken from the hash itself): a lookup whose hash
    // has a bit missing there is not in the block, and reads nothing.
    using Filter = std::array<std::uint8_t, 64>;
    static void AddToFilter(Filter& f, const Digest& sha);
    static bool InFilter(const std::uint8_t* filter, const Digest& sha);
    // A block's line of the directory: its first key's size index and hash, its SHA-256, its filter.
    static constexpr std::size_t kBlockInfoSize = 4 + 32 + 32 + 64;

    // The directory is held as the file has it: directoryAt is where it starts in head, and it runs to
    // head's end, one line a block.
    SignatureTable(std::shared_ptr<const DatSource> source, std::uint64_t offset, std::uint64_t entries,
                   std::uint32_t perBlock, std::uint64_t sizeCount, std::string head, std::size_t directoryAt);
    std::uint64_t Entries() const { return entries_; }
    std::size_t Blocks() const { return blocks_; }
    // Keeps the table's file open for the lookups until the token goes (see DatSource::Hold).
    std::shared_ptr<void> Hold() const { return source_->Hold(); }
    // False when the directory's first keys are out of order or name a size index past the sizes.
    bool DirectoryInOrder() const;
    // Pest ids of the entries with this key, appended to ids; false when a block on the way is damaged.
    bool Match(const Key& key, std::vector<std::int32_t>& ids) const;
    // Reads and checks every block, and that every listed size has a signature; false with the reason.
    // visit, when given, sees every entry in order.
    bool VerifyAll(std::string& error,
                   const std::function<void(const Key&, std::int32_t pestId)>& visit = nullptr) const;
    // Empty while no damage was found.
    std::string Damage() const;

private:
    const char* Line(std::size_t b) const { return head_.data() + directoryAt_ + b * kBlockInfoSize; }
    Key FirstKey(std::size_t b) const;
    const std::uint8_t* DigestOf(std::size_t b) const { return reinterpret_cast<const std::uint8_t*>(Line(b) + 36); }
    const std::uint8_t* FilterOf(std::size_t b) const { return reinterpret_cast<const std::uint8_t*>(Line(b) + 68); }
    std::string BlockName(std::size_t b) const;
    std::size_t BlockBytes(std::size_t b) const;
    // The digest and the order of block b's bytes.
    bool CheckBlock(std::size_t b, std::string_view bytes, std::string& error) const;
    void MarkDamaged(const std::string& why) const;

    std::shared_ptr<const DatSource> source_;
    std::uint64_t offset_, entries_;
    std::uint32_t perBlock_;
    std::uint64_t sizeCount_;
    std::string head_;
    std::size_t directoryAt_, blocks_;
    mutable std::shared_ptr<const std::string> damage_; // set once, read under the lock
    mutable std::mutex lock_;
};

struct PatternSignature {
    SigKind kind = SigKind::File;
    std::int32_t pestId = 0;
    std::wstring pattern; // may hold %VARIABLES% and wildcards; cookies: a domain
};

// A browser's cookie databases: Chromium-family browsers keep them in every profile folder of their
// "User Data" folder (`Network\Cookies`, formerly `Cookies`); Firefox in every profile of its folder
// (`profiles.ini` and `Profiles\`), as `cookies.sqlite`.
struct BrowserStore {
    enum Family { Chromium, Firefox } family = Chromium;
    std::wstring browser; // the browser's name, for the user
    std::wstring folder;  // may hold %VARIABLES%
};

// The hosts file's hijacks ([hosts]): the pests its findings report (a public name sent to a public
// address; the same of a site people log into or a store or update host; an update host blocked), the
// files the system reads (and the registry values that may name the folder it reads "hosts" from), and
// what names are judged by. The sites people log into and the Public Suffix List also judge a tracker's
// cookies (a tracker whose site the user visits is left), and are kept in a set without hosts pests too.
struct HostsDefinitions {
    std::int32_t pharmingPest = 0, protectedPharmingPest = 0, blockingPest = 0;
    std::vector<std::wstring> files;        // may hold %VARIABLES%
    std::vector<std::wstring> folderValues; // HKEY_...\KEY\VALUE
    TrackerDomains loginSites;              // registrable domains, every name below them matched
    std::vector<std::string> updateHosts;   // folded, sorted
    PublicSuffixList suffixes;
    bool Empty() const { return pharmingPest == 0 && protectedPharmingPest == 0 && blockingPest == 0; }
};

// Roots that let a program read HTTPS ([roots]): the pest, the certificate stores as registry keys (each
// holding "Certificates\<SHA-1>" with its "Blob"), and the public root programme's fingerprints.
struct RootDefinitions {
    std::int32_t pest = 0;
    std::vector<std::wstring> stores;
    RootFingerprints publicRoots;
    bool Empty() const { return pest == 0; }
};

struct Definitions {
    std::uint32_t version = 0;
    // Parsed sources: every pest. Loaded files: the pests of kvinfo.dat in pestTable, and the pests
    // kvinc.dat adds or changes here, which take the place of the table's; removedPests are the table's
    // that it takes away. All sorted by id.
    std::vector<PestInfo> pests;
    PestTable pestTable;
    std::vector<std::int32_t> removedPests;
    std::vector<HashSignature> hashes; // sorted by size, then hash: parsed sources only
    std::shared_ptr<const SignatureTable> table; // loaded files: the signatures, in place
    std::vector<std::uint64_t> sizes;  // distinct hash sizes, sorted
    // Loaded with kvinc.dat: the sizes only its signatures have (so not in the table's size index), and
    // the table's signatures it removes, sorted by size, hash and pest. Its added signatures are hashes.
    std::vector<std::uint64_t> addedSizes;
    std::vector<HashSignature> removedHashes;
    std::vector<PatternSignature> patterns;
    // Loaded files: the cookie signatures whose domain is ASCII are held here, folded, and not in
    // patterns; those of IDN domains stay patterns (the scanner turns them to their ACE form).
    TrackerDomains trackers;
    std::vector<std::wstring> quickLocations;
    std::vector<std::wstring> cookieStores; // folders of one text file per site
    std::vector<BrowserStore> browserStores;
    // Loaded files: the extension signatures of Chromium-family ids are held here, packed, and not in
    // patterns.
    ExtensionIds extensionIds;
    // Firefox's add-on blocklist ([addonblocklist]): its cascade, stashes and the pest it reports.
    AddonBlocklist addonBlocklist;
    HostsDefinitions hosts;
    RootDefinitions roots;
    // Browser policies and proxies ([browserpolicies], [proxies]).
    PolicyDefinitions policies;
    std::map<std::string, std::wstring> texts;

    std::optional<PestInfo> FindPest(std::int32_t id) const;
    std::size_t PestCount() const;
    // Every pest, by id.
    void ForEachPest(const std::function<void(const PestInfo&)>& f) const;
    // Every pattern signature, the trackers' included, as one record each (kind word, pest, pattern),
    // cookie domains folded as the matching compares them.
    std::vector<std::vector<std::string>> PatternRecords() const;
    bool SizeListed(std::uint64_t size) const;
    // Pest ids whose signature is this size and hash (usually none or one).
    std::vector<std::int32_t> MatchHash(std::uint64_t size, const Digest& sha) const;
    std::uint64_t HashCount() const {
        return (table ? table->Entries() : 0) + hashes.size() - removedHashes.size();
    }
    // Keeps the signature table's file open while the token lives: a scan step's lookups read blocks
    // without opening the file each time.
    std::shared_ptr<void> HoldFiles() const { return table ? table->Hold() : nullptr; }
    // Why the signature table was found damaged by a lookup; empty while it was not.
    std::string Damage() const { return table ? table->Damage() : std::string(); }
    std::wstring Text(const std::string& key, const std::wstring& fallback) const;
};

// Parses definition source text. On error returns false and sets error to "line N: what".
bool ParseDefinitionSource(const std::string& text, Definitions& defs, std::string& error);

// The same a line at a time, over several sources (the compiler streams files of millions of lines).
// Errors read "NAME, line N: what" (without a name: "line N: what").
class DefinitionSourceParser {
public:
    void BeginSource(std::string name);
    bool Line(std::string_view line, std::string& error);
    void Reserve(std::size_t signatures) { defs_.hashes.reserve(signatures); }
    // Checks and sorts what was read into defs.
    bool Finish(Definitions& defs, std::string& error);
    // "NAME, line N" of a signature's line.
    std::string Where(const HashSignature& h) const;

private:
    bool Fail(const std::string& what, std::string& error) const;

    Definitions defs_;
    std::vector<std::string> sources_;
    std::string section_;
    std::size_t pest_ = SIZE_MAX; // the index of the pest being read
    std::uint32_t lineNo_ = 0;
    std::unordered_set<std::int32_t> ids_;
};

// Signatures listed twice (same size, hash and pest) and conflicting ones (one size and hash under two
// pests), in the order of the sorted signatures; duplicates are kept once by the compiler, conflicts are
// errors.
struct SignatureClash {
    bool conflict = false;
    const HashSignature* first = nullptr;
    const HashSignature* second = nullptr;
};
std::vector<SignatureClash> FindSignatureClashes(const Definitions& defs);

struct DatFileImage {
    std::string name; // "kvinfo.dat" ...
    std::string bytes;
};
std::vector<DatFileImage> CompileDefinitions(const Definitions& defs);

// Names of the five definition files, in a fixed order.
const std::vector<std::string>& DefinitionFileNames();
// The increment an update may add to them, and all six names.
constexpr const char* kIncrementFile = "kvinc.dat";
const std::vector<std::string>& DefinitionSetFileNames();

// The increment from the set `base` (its five compiled files, loaded from them) to `next`: nothing when
// next is not newer, or when what changed would take more than maxBytes (then the whole set is compiled
// anew: a base of its own).
std::optional<DatFileImage> MakeIncrement(const std::vector<DatFileImage>& baseFiles, const Definitions& next,
                                          std::uint64_t maxBytes, std::string& error);

// Reads the five files through readFile (false: missing), and kvinc.dat where there is one. Any missing, truncated, corrupted or
// inconsistent file makes it return false with a description; it never throws on bad data.
// The signature table is checked whole at load when it is small (up to kVerifyAtLoadBytes) or when
// verify is All; else its blocks are checked as lookups read them.
enum class Verify { WhereCheap, All };
constexpr std::uint64_t kVerifyAtLoadBytes = 8u << 20;
bool LoadDefinitions(const std::function<bool(const std::string& name, std::string& bytes)>& readFile,
                     Definitions& defs, std::string& error);
// The same with the files opened for random access (null: missing); kvfile.dat's table stays in its source.
bool LoadDefinitions(const std::function<std::unique_ptr<DatSource>(const std::string& name)>& open,
                     Definitions& defs, std::string& error, Verify verify = Verify::WhereCheap);

// One definition file on its own (used by the updater and the tests).
struct DatHeaderInfo {
    std::string kind;
    std::uint32_t formatVersion = 0;
    std::uint32_t definitionsVersion = 0;
};
bool ParseDatHeader(const std::string& bytes, DatHeaderInfo& info, std::string& error);

} // namespace kv
