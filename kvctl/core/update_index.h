// The update index: the list of definition files an update server offers, each with its size and SHA-256,
// and the definitions version they make up. Text, one statement a line:
//
//   format = 1
//   version = 2026121301
//   file = kvinfo.dat 5306 0c1f...e9        (name, size in bytes, SHA-256 in hex)
//
// Every one of the five definition files is listed exactly once; no other name is accepted, so an index
// can never name a path outside the program folder.
#pragma once

#include "kvctl/core/sha256.h"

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
    std::vector<IndexedFile> files; // in the order of DefinitionFileNames()
};

constexpr std::uint64_t kMaxDefinitionFileSize = 64u << 20;

// The index of a compiled definition set (the files as CompileDefinitions makes them).
struct DatFileImage;
UpdateIndex MakeUpdateIndex(const std::vector<DatFileImage>& files, std::uint32_t version);
constexpr const char* kUpdateIndexFile = "kvupdate.idx";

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
