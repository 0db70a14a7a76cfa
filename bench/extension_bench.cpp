// kvextbench.exe STAGE_DIR WORK_DIR: what the browser-extension step adds to a quick scan. It lays out 10
// browser profiles as Chrome and Firefox do (8 Chromium profiles of 30 extensions each, 2 Firefox profiles of
// 30 add-ons each: 300 in all, a few of them listed) and times the quick scan with the shipped definitions
// over them and, in the same runs, over no profile at all, side by side (medians). It also prints what the
// extension definitions hold and the memory they take in the engine (private bytes of a loaded set with
// them and without them). Times are medians; only their difference means much on a shared machine.
#include "bench_support.h"

#include "kvctl/core/definitions.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Median;
using bench::Seconds;

namespace {

constexpr const char* kBench = "kvextbench";

SIZE_T PrivateBytes() {
    return bench::MemoryCounters().PagefileUsage;
}

bool WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(o);
}

// The pests of the extension definitions: the listed extensions', the blocklist's and the hijack marks'.
std::set<std::int32_t> ExtensionPests(const kv::Definitions& d) {
    std::set<std::int32_t> ids{d.addonBlocklist.pestId};
    d.extensionIds.ForEach([&](const std::string&, std::int32_t id) { ids.insert(id); });
    for (auto& p : d.patterns)
        if (p.kind == kv::SigKind::Extension || p.kind == kv::SigKind::Setting) ids.insert(p.pestId);
    return ids;
}

// 8 Chromium profiles and 2 Firefox profiles of 30 extensions each; the first of each Chromium profile is
// listed, the first of each Firefox profile blocked by the cascade. Returns how many are listed or blocked.
int MakeProfiles(const fs::path& root, const std::vector<std::string>& listed) {
    std::mt19937 rng(7);
    auto id = [&] {
        std::string s(32, 'a');
        for (char& c : s)
            c = static_cast<char>('a' + rng() % 16);
        return s;
    };
    int bad = 0;
    for (int p = 0; p < 8; ++p) {
        const fs::path profile = root / "Chrome" / "User Data" /
                                 (p == 0 ? std::string("Default") : "Profile " + std::to_string(p));
        std::string settings;
        for (int e = 0; e < 30; ++e) {
            const std::string ext = e == 0 ? listed[static_cast<std::size_t>(p) % listed.size()] : id();
            bad += e == 0;
            const std::string manifest =
                R"({"manifest_version":3,"name":"__MSG_name__","default_locale":"en","version":"1.)" +
                std::to_string(e) +
                R"(","permissions":["storage","tabs"],"background":{"service_worker":"bg.js"}})";
            const fs::path dir = profile / "Extensions" / ext / ("1." + std::to_string(e) + "_0");
            WriteFile(dir / "manifest.json", manifest);
            WriteFile(dir / "_locales" / "en" / "messages.json", R"({"name":{"message":"Bench extension"}})");
            WriteFile(dir / "bg.js", std::string(20000, ' '));
            settings +=
                std::string(settings.empty() ? "" : ",") + "\"" + ext + R"(":{"location":1,"path":")" + ext +
                "\\\\1." + std::to_string(e) + R"(_0","state":1,"manifest":)" + manifest +
                R"(,"granted_permissions":{"api":["storage","tabs"]},"install_time":"13380000000000000"})";
        }
        WriteFile(profile / "Secure Preferences",
                  R"({"extensions":{"settings":{)" + settings + R"(}},"protection":{"macs":{}}})");
        WriteFile(
            profile / "Preferences",
            R"({"homepage":"https://www.wikipedia.org/","session":{"startup_urls":["https://news.example/"]},)"
            R"("default_search_provider_data":{"template_url_data":{"url":"https://www.google.com/search?q={searchTerms}"}},)"
            R"("browser":{"window_placement":{"left":10,"top":10}},"padding":")" +
                std::string(200000, 'x') + "\"}");
    }
    std::string ini;
    for (int p = 0; p < 2; ++p) {
        const std::string name = "bench" + std::to_string(p) + ".default-release";
        ini += "[Profile" + std::to_string(p) + "]\r\nName=" + name + "\r\nIsRelative=1\r\nPath=Profiles/" +
               name + "\r\n";
        std::string addons;
        for (int e = 0; e < 30; ++e) {
            // The others are made up, so outside the set of Mozilla-signed add-ons the cascade answers
            // exactly for: signed after it was made, they are judged by the stashes alone.
            std::string guid = "extendedSearch@ext", signedDate = "1600000000000";
            if (e != 0) {
                guid.assign(1, '{').append(id()).append(1, '}');
                signedDate = "1899999999999";
            }
            bad += e == 0;
            addons += std::string(addons.empty() ? "" : ",") + R"({"id":")" + guid +
                      R"(","version":"1.0","type":"extension",)"
                      R"("active":true,"signedState":2,"signedDate":)" +
                      signedDate + R"(,"defaultLocale":{"name":"Bench add-on"},"location":"app-profile"})";
        }
        const fs::path profile = root / "Firefox" / "Profiles" / name;
        WriteFile(profile / "extensions.json", R"({"schemaVersion":36,"addons":[)" + addons + "]}");
        WriteFile(profile / "prefs.js",
                  "user_pref(\"browser.startup.homepage\", \"https://www.wikipedia.org/\");\n");
    }
    WriteFile(root / "Firefox" / "profiles.ini", ini);
    return bad;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvextbench STAGE_DIR WORK_DIR\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const fs::path stage(argv[1]), work = fs::absolute(argv[2]).make_preferred();
    kv::Definitions shipped;
    if (!bench::LoadDefinitions(kBench, stage, shipped)) return 2;
    const std::size_t ids = shipped.extensionIds.Size();
    std::size_t marks = 0;
    std::vector<std::string> listed;
    shipped.extensionIds.ForEach([&](const std::string& id, std::int32_t) {
        if (listed.size() < 8) listed.push_back(id);
    });
    for (auto& p : shipped.patterns)
        marks += p.kind == kv::SigKind::Setting;
    std::size_t blocked = 0;
    for (auto& s : shipped.addonBlocklist.stashes)
        blocked += s.blocked;
    std::printf(
        "definitions: %zu extension ids, %zu hijack marks; Firefox's blocklist: a cascade of %zu bytes "
        "(%zu layers) and %zu stash entries (%zu blocked)\n",
        ids, marks, shipped.addonBlocklist.cascade.Bytes().size(), shipped.addonBlocklist.cascade.Layers(),
        shipped.addonBlocklist.stashes.size(), blocked);

    // The same set without the extension pests, the blocklist and the marks: the memory they cost.
    kv::Definitions without = shipped;
    without.pests.clear();
    const auto extensionPests = ExtensionPests(shipped);
    shipped.ForEachPest([&](const kv::PestInfo& p) {
        if (!extensionPests.count(p.id)) without.pests.push_back(p);
    });
    without.extensionIds = kv::ExtensionIds();
    without.pestTable = kv::PestTable();
    without.removedPests.clear();
    std::erase_if(without.patterns,
                  [](auto& p) { return p.kind == kv::SigKind::Extension || p.kind == kv::SigKind::Setting; });
    without.addonBlocklist = kv::AddonBlocklist{};
    // Both sets with the bench's profiles as their only browsers.
    const std::vector<kv::BrowserStore> stores = {
        {kv::BrowserStore::Chromium, L"Bench", (work / "Chrome" / "User Data").wstring()},
        {kv::BrowserStore::Firefox, L"Bench Firefox", (work / "Firefox").wstring()}};
    const std::vector<kv::BrowserStore> none = {
        {kv::BrowserStore::Chromium, L"Bench", (work / "none").wstring()}};
    shipped.browserStores = stores;
    without.browserStores = stores;
    kv::Definitions noProfiles = shipped;
    noProfiles.browserStores = none;
    if (!bench::WriteDefinitions(work / "with", shipped) ||
        !bench::WriteDefinitions(work / "noprofiles", noProfiles) ||
        !bench::WriteDefinitions(work / "without", without)) {
        std::fprintf(stderr, "kvextbench: cannot write the definitions into %ls\n", work.c_str());
        return 2;
    }
    {
        std::vector<double> withMb, withoutMb;
        for (int r = 0; r < 3; ++r)
            for (auto* side : {"with", "without"}) {
                const SIZE_T before = PrivateBytes();
                kv::Definitions d;
                bench::LoadDefinitions(kBench, work / side, d);
                (std::string(side) == "with" ? withMb : withoutMb)
                    .push_back((PrivateBytes() - before) / 1048576.0);
            }
        std::printf("engine memory of a loaded set (private bytes, median of 3): %.2f MB with the extension "
                    "definitions, %.2f MB without them: %.2f MB for them\n",
                    Median(withMb), Median(withoutMb), Median(withMb) - Median(withoutMb));
    }
    fs::remove_all(work / "Chrome");
    fs::remove_all(work / "Firefox");
    const int bad = MakeProfiles(work, listed);
    std::printf("profiles: 10 (8 Chromium, 2 Firefox), 300 extensions, %d of them listed or blocked\n", bad);

    const int runs = 5;
    std::vector<bench::QuickScanSide> sides = {{"10 profiles", work / "with"}, {"no profile", work / "noprofiles"}};
    bench::TimeQuickScans(kBench, sides, runs);
    std::printf("\nquick scan, medians of %d runs, side by side:\n", runs);
    for (auto& s : sides)
        std::printf("  %-12s %8.3f s (of which the registry and browser step %.3f s) %6ld detections\n",
                    s.name.c_str(), Median(s.quick), Median(s.registry), s.found);
    std::printf("  the profiles add %.3f s\n", Median(sides[0].quick) - Median(sides[1].quick));
    CoUninitialize();
    return 0;
}
