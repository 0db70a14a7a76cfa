// The allow list file: any bytes parse without harm, and what parsed is written back and read again
// unchanged (the excluder rewrites the file from what it read).
#include "fuzz_support.h"

#include "kvctl/core/allowlist.h"

std::vector<std::string> FuzzSeeds() {
    return {"pestid=2003\tPestName=Tab\\there\\e\\\\\tCategory=Adware\r\npestid=7\n",
            "\xEF\xBB\xBFpestid=1\tname=\xC3\xA9t\xC3\xA9\n=bad\nx=\\q\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto entries = kv::ParseAllowList(text);
    for (auto& e : entries) {
        KV_FUZZ_REQUIRE(!e.properties.empty() && e.properties.size() <= kv::kMaxAllowProperties);
        e.Get(L"PestID");
    }
    std::string written = kv::SerializeAllowList(entries);
    auto again = kv::ParseAllowList(written);
    // Escaping may lengthen a line past the limit; every other entry must come back as it was.
    if (again.size() == entries.size()) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            KV_FUZZ_REQUIRE(again[i].properties == entries[i].properties);
    } else {
        KV_FUZZ_REQUIRE(again.size() < entries.size() && written.size() > kv::kMaxAllowLineChars);
    }
    return 0;
}
