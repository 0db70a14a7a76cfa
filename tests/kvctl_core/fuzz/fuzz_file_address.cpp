// file:// update addresses: any address turns into a path (or none) without harm, and a path never keeps
// a forward slash, escaped or not.
#include "fuzz_support.h"

#include "kvctl/core/locations.h"
#include "kvctl/core/text.h"

std::vector<std::string> FuzzSeeds() {
    return {"file:///C:/dir/kvupdate.idx", "file://server/share/x%20y.idx", "file:///work/%E2%82%AC/%2F%zz%4",
            "FILE://C:\\dir\\x.idx"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::wstring address = kv::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    std::wstring path = kv::FileAddressToPath(address);
    KV_FUZZ_REQUIRE(path.find(L'/') == std::wstring::npos);
    kv::PercentDecode(address);
    return 0;
}
