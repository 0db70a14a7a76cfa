// kvcookiebench.exe STAGE_DIR WORK_DIR [floor]: the cookie step and the engine's start with the definitions as
// shipped (the EasyPrivacy tracker domains included) and without the tracker domains, side by side in one
// run, over a Chromium cookie store of 100,000 cookies; the memory the step takes over 10,000 and 100,000
// cookies; and the cookie step over browser profiles with large histories (100,000 visits each), which it
// reads to leave the trackers of the sites their users visit, against the same profiles without them.
// And the cookie step over a Chrome and a Firefox store of 100,000 cookies each, 2,000 tracker hosts in each,
// against its floor: a plain program over the same SQLite that opens each store read-only, reads every host
// and looks it and its parent domains up among the tracker domains, in the same process, sides alternating.
// Times are medians; only their ratios mean much on a shared machine.
#include "bench_support.h"

#include "base/win/com.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

using Microsoft::WRL::ComPtr;
namespace fs = std::filesystem;
using bench::Median;
using bench::Seconds;

namespace {

constexpr std::int32_t kFirstTrackerId = 0x40000000;
constexpr const char* kBench = "kvcookiebench";

SIZE_T PeakPrivate() {
    return bench::MemoryCounters().PeakPagefileUsage;
}

// A Chromium store of `count` cookies over 20,000 ordinary sites; every hundredth cookie is a tracker's.
int MakeStore(const fs::path& file, int count, const std::vector<std::wstring>& trackers) {
    bench::CookieStoreWriter store(file);
    int trackerCookies = 0;
    for (int i = 0; i < count; ++i) {
        std::string host;
        if (i % 100 == 0 && !trackers.empty()) {
            host.assign(1, '.').append(kv::WideToUtf8(trackers[(i / 100) % trackers.size()]));
            ++trackerCookies;
        } else {
            host.assign(".site").append(std::to_string(i % 20000)).append(".example");
        }
        store.Add(host, i);
    }
    return trackerCookies;
}

// Browser profiles as people have them, for the cost of reading their histories: four Chromium profiles and
// one of Firefox, each with a cookie store of 20,000 cookies (200 of them of 200 trackers, different in
// each profile) and, where `histories`, a history of 100,000 visits over 25,000 addresses of 5,000 sites
// in the last 90 days, 20 of the profile's trackers' sites among them.
constexpr int kHistoryProfiles = 5, kProfileCookies = 20000, kProfileTrackers = 200, kVisitedTrackers = 20;

bool MakeProfiles(const fs::path& root, bool histories, const std::vector<std::wstring>& trackers,
                  unsigned long long now, std::uintmax_t& historyBytes) {
    bench::HistoryShape shape;
    shape.now = now;
    for (int i = 0; i < 5000; ++i)
        shape.hosts.push_back("www.site" + std::to_string(i) + ".example");
    for (int p = 0; p < kHistoryProfiles; ++p) {
        std::vector<std::string> hosts;
        for (int i = 0; i < kProfileCookies - kProfileTrackers; ++i)
            hosts.push_back(".site" + std::to_string((i * 7 + p) % 20000) + ".example");
        std::vector<std::string> visited = shape.hosts;
        for (int t = 0; t < kProfileTrackers; ++t) {
            const std::string domain = kv::WideToUtf8(
                trackers[(static_cast<std::size_t>(p * kProfileTrackers + t) * 37) % trackers.size()]);
            hosts.push_back("." + domain);
            if (t < kVisitedTrackers) visited.push_back("www." + domain);
        }
        const bool firefox = p == kHistoryProfiles - 1;
        const fs::path profile =
            firefox ? root / "Firefox" / "Profiles" / "bench.default"
                    : root / "User Data" / (p == 0 ? "Default" : "Profile " + std::to_string(p));
        bool ok = firefox ? bench::MakeFirefoxCookieStore(profile / "cookies.sqlite", hosts)
                          : bench::MakeCookieStore(profile / "Network" / "Cookies", hosts, 0);
        if (ok && histories) {
            bench::HistoryShape own = shape;
            own.hosts = visited;
            const fs::path history = profile / (firefox ? "places.sqlite" : "History");
            ok = firefox ? bench::MakeFirefoxPlaces(history, own) : bench::MakeChromiumHistory(history, own);
            if (ok) historyBytes += fs::file_size(history);
        }
        if (!ok) return false;
    }
    return true;
}

// The cookie step over profiles with large histories and over the same profiles without, side by side.
int HistoryBench(const kv::Definitions& shipped, const std::vector<std::wstring>& trackers,
                 const fs::path& work, int runs) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const unsigned long long now =
        (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct Side {
        const char* name;
        bool histories;
        fs::path program, root;
        std::vector<double> cookies;
        long found = 0, spared = 0;
        std::uintmax_t historyBytes = 0;
    } sides[] = {{"with histories", true, work / "hist-with", work / "profiles-with", {}},
                 {"without histories", false, work / "hist-without", work / "profiles-without", {}}};
    for (auto& s : sides) {
        kv::Definitions defs = shipped;
        defs.browserStores = {{kv::BrowserStore::Chromium, L"Bench", (s.root / "User Data").wstring()},
                              {kv::BrowserStore::Firefox, L"Bench Firefox", (s.root / "Firefox").wstring()}};
        if (!bench::WriteDefinitions(s.program, defs) ||
            !MakeProfiles(s.root, s.histories, trackers, now, s.historyBytes)) {
            std::fprintf(stderr, "kvcookiebench: cannot write the profiles into %ls\n", s.root.c_str());
            return 2;
        }
    }
    std::printf("\nprofiles: %d (4 Chromium, 1 Firefox), each a store of %d cookies (%d trackers') and, with "
                "histories, a history of 100000 visits (%.1f MB of histories in all)\n",
                kHistoryProfiles, kProfileCookies, kProfileTrackers, sides[0].historyBytes / 1048576.0);
    for (int r = 0; r < runs; ++r)
        for (auto& s : sides) {
            bench::DetectionCounter count;
            auto scanner = bench::NewScanner(kBench, s.program, count);
            VARIANT_BOOL done;
            s.cookies.push_back(Seconds([&] { scanner->ScanCookies(&done); }));
            s.found = count.detections;
            s.spared = count.spared;
        }
    std::printf("medians of %d runs, side by side:\n  %-18s %12s %10s %8s\n", runs, "profiles", "cookie step",
                "detected", "left");
    for (auto& s : sides)
        std::printf("  %-18s %10.3f s %10ld %8ld\n", s.name, Median(s.cookies), s.found, s.spared);
    std::printf("  ratio with/without histories: %.2f (%.0f ms more for %d profiles)\n",
                Median(sides[0].cookies) / Median(sides[1].cookies),
                (Median(sides[0].cookies) - Median(sides[1].cookies)) * 1000, kHistoryProfiles);
    return 0;
}


// The floor: each store opened read-only by SQLite as a program does that knows nothing changes it, every
// host read and it and each of its parent domains looked up among the tracker domains (where they lie, no
// copy made; a host is looked up once per run of it). The number of hosts of a tracker's.
long FloorStep(const std::vector<fs::path>& stores, const std::unordered_set<std::string_view>& domains) {
    long found = 0;
    for (const fs::path& store : stores) {
        sqlite3* db = nullptr;
        // Immutable and mapped: the fastest way SQLite reads a file that nothing changes meanwhile.
        std::string uri = "file:" + store.generic_string() + "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return -1;
        }
        sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
        const bool firefox = store.filename() == "cookies.sqlite";
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, firefox ? "SELECT host FROM moz_cookies" : "SELECT host_key FROM cookies", -1,
                           &s, nullptr);
        std::unordered_set<std::string> hosts;
        std::string last;
        while (sqlite3_step(s) == SQLITE_ROW) {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            std::string_view host(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
            if (host == last) continue;
            last.assign(host);
            if (!host.empty() && host[0] == '.') host.remove_prefix(1);
            for (std::string_view d = host; !d.empty();) {
                if (domains.count(d)) {
                    hosts.emplace(last);
                    break;
                }
                const auto dot = d.find('.');
                if (dot == std::string_view::npos) break;
                d.remove_prefix(dot + 1);
            }
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        found += static_cast<long>(hosts.size());
    }
    return found;
}

// The cookie step over a Chrome and a Firefox store of 100,000 cookies, 2,000 tracker hosts in each, against
// the floor, side by side.
int FloorBench(const kv::Definitions& shipped, const std::vector<std::wstring>& trackers, const fs::path& work,
               int runs) {
    constexpr int kCookies = 100000, kTrackerHosts = 2000;
    const fs::path root = work / "floor";
    const fs::path chrome = root / "User Data" / "Default" / "Network" / "Cookies";
    const fs::path firefox = root / "Firefox" / "Profiles" / "bench.default" / "cookies.sqlite";
    std::vector<std::string> hosts;
    for (int i = 0; i < kTrackerHosts; ++i)
        hosts.push_back(std::string(1, '.').append(
            kv::WideToUtf8(trackers[(static_cast<std::size_t>(i) * 13) % trackers.size()])));
    std::vector<std::string> firefoxHosts;
    for (int i = 0; i < kCookies - kTrackerHosts; ++i)
        firefoxHosts.push_back(std::string(".site").append(std::to_string(i % 20000)).append(".example"));
    firefoxHosts.insert(firefoxHosts.end(), hosts.begin(), hosts.end());
    kv::Definitions defs = shipped;
    defs.browserStores = {{kv::BrowserStore::Chromium, L"Bench", (root / "User Data").wstring()},
                          {kv::BrowserStore::Firefox, L"Bench Firefox", (root / "Firefox").wstring()}};
    // Chrome: three cookies of each tracker host among the ordinary ones, 100,000 in all.
    if (!bench::WriteDefinitions(root / "program", defs) ||
        !bench::MakeCookieStore(chrome, hosts, kCookies - 3 * kTrackerHosts) ||
        !bench::MakeFirefoxCookieStore(firefox, firefoxHosts)) {
        std::fprintf(stderr, "kvcookiebench: cannot write the stores into %ls\n", root.c_str());
        return 2;
    }
    std::unordered_set<std::string> domains;
    shipped.trackers.ForEach([&](std::string_view domain, std::int32_t) { domains.emplace(domain); });
    for (auto& p : shipped.patterns)
        if (p.kind == kv::SigKind::Cookie) domains.insert(kv::WideToUtf8(p.pattern));
    const std::unordered_set<std::string_view> domainViews(domains.begin(), domains.end());
    std::vector<double> engine, floor;
    long detected = 0, left = 0, floorFound = 0;
    for (int r = 0; r < runs; ++r) {
        bench::DetectionCounter count;
        auto scanner = bench::NewScanner(kBench, root / "program", count);
        VARIANT_BOOL done;
        engine.push_back(Seconds([&] { scanner->ScanCookies(&done); }));
        detected = count.detections;
        left = count.spared;
        floor.push_back(Seconds([&] { floorFound = FloorStep({chrome, firefox}, domainViews); }));
    }
    std::printf("\nthe cookie step against its floor: a Chrome store (%lld bytes) and a Firefox store (%lld bytes) "
                "of %d cookies each, %d tracker hosts in each\n",
                static_cast<long long>(fs::file_size(chrome)), static_cast<long long>(fs::file_size(firefox)),
                kCookies, kTrackerHosts);
    std::printf("medians of %d runs, side by side:\n  %-22s %10.3f s %8ld detected, %ld left\n"
                "  %-22s %10.3f s %8ld hosts\n",
                runs, "cookie step", Median(engine), detected, left, "floor (plain SQLite)", Median(floor),
                floorFound);
    std::printf("  ratio to the floor: %.2f\n", Median(engine) / Median(floor));
    return 0;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    // "floor" after the folders runs the comparison with the floor alone.
    const bool floorOnly = argc == 4 && std::wstring(argv[3]) == L"floor";
    if (argc != 3 && !floorOnly) {
        std::fprintf(stderr, "usage: kvcookiebench STAGE_DIR WORK_DIR [floor]\n");
        return 2;
    }
    const base::win::ComApartment apartment;
    const fs::path stage(argv[1]), work(argv[2]);
    kv::Definitions shipped;
    if (!bench::LoadDefinitions(kBench, stage, shipped)) return 2;
    // Only the bench's store: the stores of this prefix would add their own time.
    shipped.browserStores = {{kv::BrowserStore::Chromium, L"Bench", (work / "User Data").wstring()}};
    shipped.cookieStores.clear();
    // The same set without the tracker pests and their domains (held in the pest table and the trackers).
    kv::Definitions without = shipped;
    without.pests.clear();
    shipped.ForEachPest([&](const kv::PestInfo& p) {
        if (p.id < kFirstTrackerId) without.pests.push_back(p);
    });
    without.pestTable = kv::PestTable();
    without.removedPests.clear();
    std::erase_if(without.patterns,
                  [](const kv::PatternSignature& p) { return p.pestId >= kFirstTrackerId; });
    std::vector<std::wstring> trackers;
    without.trackers.Clear();
    shipped.trackers.ForEach([&](std::string_view domain, std::int32_t id) {
        if (id >= kFirstTrackerId)
            trackers.push_back(kv::Utf8ToWide(domain));
        else
            without.trackers.Add(domain, id);
    });
    for (auto& p : shipped.patterns)
        if (p.pestId >= kFirstTrackerId && p.kind == kv::SigKind::Cookie) trackers.push_back(p.pattern);
    if (floorOnly) return FloorBench(shipped, trackers, work, 5);
    const fs::path withDir = work / "with", withoutDir = work / "without";
    if (!bench::WriteDefinitions(withDir, shipped) || !bench::WriteDefinitions(withoutDir, without)) {
        std::fprintf(stderr, "kvcookiebench: cannot write the definitions into %ls\n", work.c_str());
        return 2;
    }
    std::printf("definitions: %zu pests with the tracker domains (%zu tracker domains), %zu without\n",
                shipped.PestCount(), trackers.size(), without.PestCount());

    const fs::path store = work / "User Data" / "Default" / "Network" / "Cookies";
    const int runs = 5;
    struct Config {
        const char* name;
        fs::path dir;
        std::vector<double> init, cookies, quick;
        long found = 0;
    } configs[] = {{"with trackers", withDir, {}, {}, {}}, {"without trackers", withoutDir, {}, {}, {}}};

    // Memory: the peak of the process while the step reads 10,000 cookies, then 100,000.
    bench::DetectionCounter counter;
    std::printf("\nmemory of the cookie step (peak private bytes above the start):\n");
    SIZE_T base = PeakPrivate();
    for (int count : {10000, 100000}) {
        MakeStore(store, count, trackers);
        auto scanner = bench::NewScanner(kBench, withDir, counter);
        VARIANT_BOOL done;
        scanner->ScanCookies(&done);
        std::printf("  %6d cookies: %.1f MB\n", count, (PeakPrivate() - base) / 1048576.0);
    }

    const int trackerCookies = MakeStore(store, 100000, trackers);
    std::printf("\nstore: 100000 cookies, %d of them trackers', %lld bytes\n", trackerCookies,
                static_cast<long long>(fs::file_size(store)));
    for (int r = 0; r < runs; ++r)
        for (auto& c : configs) {
            ComPtr<IScanner> scanner;
            bench::DetectionCounter count;
            c.init.push_back(Seconds([&] { scanner = bench::NewScanner(kBench, c.dir, count); }));
            VARIANT_BOOL done;
            c.cookies.push_back(Seconds([&] { scanner->ScanCookies(&done); }));
            c.found = count.detections;
            c.quick.push_back(Seconds([&] {
                scanner->SetQuickMode(VARIANT_TRUE);
                scanner->ScanMemory(&done);
                scanner->ScanCookies(&done);
                scanner->ScanRegistry(&done);
                scanner->ScanQuickLocations(&done);
            }));
        }
    std::printf("\nmedians of %d runs, side by side:\n", runs);
    std::printf("  %-17s %12s %14s %12s %10s\n", "definitions", "engine start", "cookie step", "quick scan",
                "detected");
    for (auto& c : configs)
        std::printf("  %-17s %10.3f s %12.3f s %10.3f s %10ld\n", c.name, Median(c.init), Median(c.cookies),
                    Median(c.quick), c.found);
    std::printf("  ratio with/without: engine start %.2f, cookie step %.2f, quick scan %.2f\n",
                Median(configs[0].init) / Median(configs[1].init),
                Median(configs[0].cookies) / Median(configs[1].cookies),
                Median(configs[0].quick) / Median(configs[1].quick));
    int code = HistoryBench(shipped, trackers, work, runs);
    if (code == 0) code = FloorBench(shipped, trackers, work, runs);
    return code;
}
