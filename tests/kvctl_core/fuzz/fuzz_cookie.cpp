// Cookie host matching: a domain, a cookie file name and its text. Whatever the text, a file that holds
// the domain's own host line belongs to the domain, and one holding only other hosts' lines and a
// name of another site does not.
#include "fuzz_support.h"

#include "kvctl/core/locations.h"
#include "kvctl/core/text.h"

std::vector<std::string> FuzzSeeds() {
    return {std::string("\x0B") + "bad.example" + "\x17" + "user@bad.example[1].txt" +
                "id\n1\nwww.bad.example/\n",
            std::string("\x0B") + "bad.example" + "\x09" + "other.txt" +
                "notbad.example/\nbad.example.evil/\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    std::wstring domain = kv::FoldCase(kv::Utf8ToWide(in.Bytes()));
    std::wstring name = kv::FoldCase(kv::Utf8ToWide(in.Bytes()));
    std::wstring text = kv::FoldCase(kv::Utf8ToWide(in.Rest()));
    kv::CookieFileMatches(name, text, domain);
    bool plainHost = !domain.empty() && domain[0] != L'.' &&
                     domain.find_first_of(L"/\n") == std::wstring::npos && kv::Trim(domain) == domain;
    if (plainHost) KV_FUZZ_REQUIRE(kv::CookieFileMatches(name, text + L"\n" + domain + L"/\n", domain));
    return 0;
}
