// Sites: rules of the Public Suffix List, hosts, addresses and origins. Whatever the rules and the host, a
// registrable domain is the host itself or a suffix of it at a label, and neither a rule nor a host's own
// public suffix; a host taken out of an address is lower-case, without a trailing dot, a port or a path.
#include "fuzz_support.h"

#include "kvctl/core/sites.h"

std::vector<std::string> FuzzSeeds() {
    return {std::string("\x03") + "com" + "\x05" + "*.com" + "\x06" + "!a.com" + "\x00" +
                "https://User@WWW.Example.COM.:8080/x?y",
            std::string("\x05") + "co.uk" + "\x02" + "uk" + "\x00" + "moc.elpmaxe.www."};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    kv::PublicSuffixList psl;
    std::vector<std::string> rules;
    for (std::string rule = in.Bytes(); !rule.empty(); rule = in.Bytes())
        if (psl.Add(rule)) rules.push_back(rule);
    psl.Seal();
    const std::string text = in.Rest();
    for (const std::string& host :
         {kv::HostOfUrl(text), kv::HostOfOrigin(text), kv::HostOfReversedHost(text)}) {
        KV_FUZZ_REQUIRE(host.empty() ||
                        (host.back() != '.' && host.find_first_of("/?#:@") == std::string::npos));
        for (char c : host)
            KV_FUZZ_REQUIRE(!(c >= 'A' && c <= 'Z'));
        const std::string_view site = psl.Registrable(host);
        if (site.empty()) continue;
        KV_FUZZ_REQUIRE(host.size() >= site.size() &&
                        host.compare(host.size() - site.size(), site.size(), site) == 0);
        KV_FUZZ_REQUIRE(site.size() == host.size() || host[host.size() - site.size() - 1] == '.');
        // The site is registrable: no plain rule names it, and a site of its own is itself.
        KV_FUZZ_REQUIRE(psl.Registrable(site) == site);
    }
    return 0;
}
