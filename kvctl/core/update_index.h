// The update index: the list of definition files an update server offers, each with its size and SHA-256,
// and the definitions version they make up. Text, one statement a line:
//
//   format = 1
//   version = 2026121301
//   file = kvinfo.dat 5306 0c1f...e9        (name, size in bytes, SHA-256 in hex)
//   withdrawn = extensions                  (a family of definitions the set leaves out on purpose)
//   signature = 3f0a...c2                   (last line: ECDSA P-256 r || s in hex, 128 digits)
//
// The signature covers every byte before its line, and its line must be the last one: anything after a
// signature would be unsigned. The publisher signs with its private key; the engine verifies with the
// public key it was built with before it believes a word of the index.
// Every one of the five definition files is listed exactly once, and kvinc.dat at most once where the set
// has an increment; no other name is accepted, so an index can never name a path outside the program folder.
// A set with an increment keeps the five files of the version it adds to: their headers carry that
// earlier version, kvinc.dat the index's.
// A "withdrawn" line names a family of definitions (definition_families.h: "extensions", "browser Opera")
// that the set lacks on purpose, so that engines whose installed set has it take the update all the same;
// the publishing tool writes one only when told to, and repeats it in later indexes while the family stays
// away (an engine may skip versions). Without one, an engine refuses a set that lacks a family its
// installed set has. A family this engine does not know is kept as named, and harms nothing.
// A statement this engine does not know is passed over: the index is signed, so only the publisher adds
// one, and one that an engine must not pass over comes with a new format number.
#pragma once

#include "kvctl/core/sha256.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv {

struct IndexedFile {
    std::string name;
    std::uint64_t size = 0;
    Digest sha256{};
};

struct UpdateIndex {
    std::uint32_t version = 0;
    std::vector<IndexedFile> files;     // in the order of DefinitionSetFileNames()
    std::vector<std::string> withdrawn; // family keys, each once, in the order the index names them
};

constexpr std::uint64_t kMaxDefinitionFileSize = 1ull << 30;

// The index of a compiled definition set (the files as CompileDefinitions makes them).
struct DatFileImage;
UpdateIndex MakeUpdateIndex(const std::vector<DatFileImage>& files, std::uint32_t version);
constexpr const char* kUpdateIndexFile = "kvupdate.idx";

using IndexSignature = std::array<std::uint8_t, 64>;
// Why a text is no signed index, for a caller to say in its user's words.
enum class SignatureFault { None, Unsigned, NotLastLine, NotHex };
// Splits a signed index into the signed text and the signature; false with a description (no signature,
// a damaged one, text after it), and with fault, where given, which.
bool SplitSignedIndex(const std::string& text, std::string& signedText, IndexSignature& signature,
                      std::string& error, SignatureFault* fault = nullptr);
// The line that signs signedText (which ends with a line break) with signature.
std::string SignatureLine(const IndexSignature& signature);

bool ParseUpdateIndex(const std::string& text, UpdateIndex& index, std::string& error);
std::string SerializeUpdateIndex(const UpdateIndex& index);

// Names of the files whose installed size or hash differs from the index (missing ones included).
struct InstalledFile {
    std::uint64_t size = 0;
    Digest sha256{};
};
std::vector<std::string> FilesToUpdate(const UpdateIndex& index,
                                       const std::map<std::string, InstalledFile>& installed);

} // namespace kv
