// Definitions of the engine: the pests, their signatures and the engine's texts.
//
// Sources are human-editable text (kvctl/defs/*.kvd) compiled into five files of the program folder:
//   kvinfo.dat    pest descriptions (id, name, category, risk level, recommendation, description)
//   kvfile.dat    file content signatures (size + SHA-256) and file/folder path patterns
//   kvloc.dat     registry, cookie and process signatures, quick-scan locations and cookie stores
//   kvsrindex.dat the sorted list of signature sizes: the prefilter that decides whether a file is read
//   langv5.dat    the engine's own texts (error descriptions)
// Every file starts with a header: magic "KVDF", a four-letter file kind, the format version, the
// definitions version, the body size and the SHA-256 of the body. All five must carry the same
// definitions version.
#pragma once

#include "kvctl/core/sha256.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv {

constexpr std::uint32_t kDatFormatVersion = 1;

enum class SigKind { File, Folder, RegKey, RegValue, Cookie, Process };
const wchar_t* SigKindWord(SigKind k); // the location's kind word: "File", "Folder", ...

struct PestInfo {
    std::int32_t id = 0;
    std::wstring name, category, risk, recommendation, description;
};

struct HashSignature {
    std::uint64_t size = 0;
    Digest sha256{};
    std::int32_t pestId = 0;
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

struct Definitions {
    std::uint32_t version = 0;
    std::vector<PestInfo> pests;       // sorted by id
    std::vector<HashSignature> hashes; // sorted by size, then hash
    std::vector<std::uint64_t> sizes;  // distinct hash sizes, sorted
    std::vector<PatternSignature> patterns;
    std::vector<std::wstring> quickLocations;
    std::vector<std::wstring> cookieStores; // folders of one text file per site
    std::vector<BrowserStore> browserStores;
    std::map<std::string, std::wstring> texts;

    const PestInfo* FindPest(std::int32_t id) const;
    bool SizeListed(std::uint64_t size) const;
    // Pest ids whose signature is this size and hash (usually none or one).
    std::vector<std::int32_t> MatchHash(std::uint64_t size, const Digest& sha) const;
    std::wstring Text(const std::string& key, const std::wstring& fallback) const;
};

// Parses definition source text. On error returns false and sets error to "line N: what".
bool ParseDefinitionSource(const std::string& text, Definitions& defs, std::string& error);

struct DatFileImage {
    std::string name; // "kvinfo.dat" ...
    std::string bytes;
};
std::vector<DatFileImage> CompileDefinitions(const Definitions& defs);

// Names of the five definition files, in a fixed order.
const std::vector<std::string>& DefinitionFileNames();

// Reads the five files through readFile (false: missing). Any missing, truncated, corrupted or
// inconsistent file makes it return false with a description; it never throws on bad data.
bool LoadDefinitions(const std::function<bool(const std::string& name, std::string& bytes)>& readFile,
                     Definitions& defs, std::string& error);

// One definition file on its own (used by the updater and the tests).
struct DatHeaderInfo {
    std::string kind;
    std::uint32_t formatVersion = 0;
    std::uint32_t definitionsVersion = 0;
};
bool ParseDatHeader(const std::string& bytes, DatHeaderInfo& info, std::string& error);

} // namespace kv
