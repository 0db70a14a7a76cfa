// The update index the tests of the index format build on, and the fuzz target of it starts from: version
// 2026121301 and the five definition files, of sizes 100 to 104, each with the SHA-256 of the first three
// letters of its name.
#pragma once

#include "kvctl/core/sha256.h"
#include "kvctl/core/update_index.h"

namespace kvtest {

inline kv::UpdateIndex SampleUpdateIndex() {
    kv::UpdateIndex index;
    index.version = 2026121301;
    std::uint64_t size = 100;
    for (const char* name : {"kvinfo.dat", "kvfile.dat", "kvloc.dat", "kvsrindex.dat", "langv5.dat"})
        index.files.push_back({name, size++, kv::Sha256::Of(name, 3)});
    return index;
}

} // namespace kvtest
