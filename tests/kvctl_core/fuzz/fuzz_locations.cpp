// Location texts and pest ids, as callers hand them to the engine: what parses is made again from its
// parts and parses into the same parts.
#include "fuzz_support.h"

#include "kvctl/core/locations.h"
#include "kvctl/core/text.h"

std::vector<std::string> FuzzSeeds() {
    return {std::string("\0", 1) + "File \"C:\\x\\y.exe\"",
            std::string("\0", 1) + "RegValue \"HKCU\\a\\\"b\"\"", std::string("\1", 1) + " 2147483647 ",
            std::string("\1", 1) + "0000000042"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    bool id = in.U8() & 1;
    std::wstring text = kv::Utf8ToWide(in.Rest());
    if (id) {
        std::int32_t value = -1;
        if (kv::ParsePestId(text, value)) {
            std::int32_t again = -1;
            KV_FUZZ_REQUIRE(value >= 0 && kv::ParsePestId(std::to_wstring(value), again) && again == value);
        }
        return 0;
    }
    std::wstring kind, path;
    if (!kv::ParseLocation(text, kind, path)) return 0;
    KV_FUZZ_REQUIRE(!kind.empty() && !path.empty() && kind.find(L'"') == std::wstring::npos);
    std::wstring kind2, path2;
    KV_FUZZ_REQUIRE(kv::ParseLocation(kind + L" \"" + path + L"\"", kind2, path2));
    KV_FUZZ_REQUIRE(kind2 == kind && path2 == path);
    return 0;
}
