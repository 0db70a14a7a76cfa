// Sites: the hosts of addresses, origins and reversed hosts, and their registrable domains. Whatever the
// text, a host taken out of it is lower-case, without a trailing dot, a port, a user or a path; its
// registrable domain, where it has one, is the host or a suffix of it at a label, and a site of its own.
#include "fuzz_support.h"

#include "kvctl/core/hosts.h"
#include "kvctl/core/sites.h"

std::vector<std::string> FuzzSeeds() {
    return {std::string("\x03") + "com" + "\x05" + "*.com" + "\x06" + "!a.com" + "\x00" +
                "https://User@WWW.Example.COM.:8080/x?y",
            std::string("\x05") + "co.uk" + "\x02" + "uk" + "\x00" + "moc.elpmaxe.www."};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    kv::PublicSuffixList psl;
    for (std::string rule = in.Bytes(); !rule.empty(); rule = in.Bytes())
        psl.Add(rule);
    psl.Seal();
    const std::string text = in.Rest();
    for (const std::string& host :
         {kv::HostOfUrl(text), kv::HostOfOrigin(text), kv::HostOfReversedHost(text)}) {
        KV_FUZZ_REQUIRE(host.empty() ||
                        (host.back() != '.' && host.find_first_of("/?#:@") == std::string::npos));
        for (char c : host)
            KV_FUZZ_REQUIRE(!(c >= 'A' && c <= 'Z'));
        const std::string_view site = psl.RegistrableDomain(host);
        if (site.empty()) continue;
        KV_FUZZ_REQUIRE(host.size() >= site.size() &&
                        host.compare(host.size() - site.size(), site.size(), site) == 0);
        KV_FUZZ_REQUIRE(site.size() == host.size() || host[host.size() - site.size() - 1] == '.');
        KV_FUZZ_REQUIRE(psl.RegistrableDomain(site) == site);
    }
    return 0;
}
