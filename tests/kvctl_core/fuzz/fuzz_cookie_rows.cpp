// The cookie-rows content of a quarantine session, the location of a host's cookies in a browser's store,
// Firefox's profiles.ini and tracker matching. Rows that decode encode to the same bytes; a location that
// parses is made again from its parts; a host always matches a domain it ends in.
#include "fuzz_support.h"

#include "kvctl/core/cookies.h"
#include "kvctl/core/text.h"

std::vector<std::string> FuzzSeeds() {
    kv::CookieRows r;
    r.table = "cookies";
    r.hostColumn = "host_key";
    r.columns = {"creation_utc", "host_key", "encrypted_value"};
    r.rows.push_back({{kv::SqlValue::Integer, 7, 0, {}},
                      {kv::SqlValue::Text, 0, 0, ".t.example"},
                      {kv::SqlValue::Blob, 0, 0, std::string("\0v10", 4)}});
    const std::string host = ".t.example", location = "Cookie \"C:\\p\\Cookies\" (.t.example)";
    return {std::string(1, static_cast<char>(host.size())) + host +
            std::string(1, static_cast<char>(location.size())) + location + kv::EncodeCookieRows(r)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string host = in.Bytes();
    const std::wstring location = kv::Utf8ToWide(in.Bytes());
    const std::string rest = in.Rest();

    kv::CookieRows rows;
    std::string error;
    if (kv::DecodeCookieRows(rest, host, rows, error)) KV_FUZZ_REQUIRE(kv::EncodeCookieRows(rows) == rest);

    std::wstring store, parsedHost;
    if (kv::ParseCookieRowsLocation(location, store, parsedHost))
        KV_FUZZ_REQUIRE(kv::MakeCookieRowsLocation(store, parsedHost) == location);

    kv::ParseProfilesIni(rest);

    kv::TrackerDomains trackers;
    std::string folded;
    if (kv::FoldAsciiHost(host, folded) && !folded.empty()) {
        trackers.Add(folded, 1);
        KV_FUZZ_REQUIRE(trackers.Match("www." + folded) == 1 || folded.front() == '.');
    }
    return 0;
}
