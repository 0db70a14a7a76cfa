#pragma once
// A Chromium cookie store as the browser writes it (its cookies table and unique index), for the removal
// benchmarks: ordinary cookies and three cookies of each of the given hosts.
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The SQL that makes an empty store: Chromium's meta and cookies tables and the cookies' unique index.
extern const char* const kCookieSchema;

// Writes the store `file` anew (its folders made): `ordinary` cookies of ".siteN.example", then three
// cookies of each host of `hosts`. False when SQLite refused a step.
bool MakeCookieStore(const std::filesystem::path& file, const std::vector<std::string>& hosts,
                     int ordinary = 20000);

} // namespace bench
