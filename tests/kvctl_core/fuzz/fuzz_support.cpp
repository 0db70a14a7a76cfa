#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("KV_FUZZ_SEEDS");
    if (!dir || !*dir) return 0;
    std::filesystem::create_directories(dir);
    int n = 0;
    for (auto& seed : FuzzSeeds()) {
        std::ofstream out(std::filesystem::path(dir) / ("seed-" + std::to_string(n++)), std::ios::binary);
        out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
    }
    return 0;
}
