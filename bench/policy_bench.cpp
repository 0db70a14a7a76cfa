// kvpolicybench.exe STAGE_DIR WORK_DIR: what the checks of browser policies and proxies add to a quick scan.
// It plants 50 policies as the browsers' documentation lays them out (Chrome's machine-wide forcelist,
// home and start-up pages; Edge's ExtensionSettings and search of the user; Firefox's in the registry and a
// policies.json beside its program; a few of each a hijacker's, the others an administrator's), and the
// user's WinINet proxy on this computer with its connection settings, under a key of the bench's own. It
// times the quick scan with the shipped definitions pointed at them and, in the same runs, with the same
// definitions without any of these checks, and without each kind alone, side by side (medians of five runs;
// the registry step alone too).
//
// Each kind of hijack the quick scan checks is a Family here: what it plants, and how its definitions are
// taken out of a set. A benchmark of other kinds (the hosts file, interception roots) joins this one by
// adding its families: the sides then time them together, and each alone.
#include "bench_support.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/proxies.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Median;
using bench::Seconds;

namespace {

constexpr const char* kBench = "kvpolicybench";
constexpr const wchar_t* kBenchKey = L"Software\\KvPolicyBench";

struct Family {
    const char* name;
    // Plants its objects (count returned) and points the definitions at them.
    std::function<int(const fs::path& work, kv::Definitions& defs)> plant;
    // Takes its checks out of a set.
    std::function<void(kv::Definitions& defs)> strip;
    std::function<void()> clean;
};

bool WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(o);
}

void SetValue(HKEY root, const std::wstring& sub, const std::wstring& name, DWORD type,
              const std::string& data) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(k);
}

void SetText(HKEY root, const std::wstring& sub, const std::wstring& name, const std::wstring& text) {
    const std::wstring z = text + L'\0';
    SetValue(root, sub, name, REG_SZ,
             std::string(reinterpret_cast<const char*>(z.data()), z.size() * sizeof(wchar_t)));
}

std::string Id(int n) {
    std::string s(32, 'a');
    for (int i = 0; i < 32 && n; ++i, n /= 16)
        s[static_cast<std::size_t>(31 - i)] = static_cast<char>('a' + n % 16);
    return s;
}

std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// 50 policies: Chrome's 20 forcelist items (one from a host of its own, one listed), home page and 5
// start-up pages; Edge's ExtensionSettings of 10 members and its search; Firefox's 5 installs, home page and
// 2 search engines in the registry, and a policies.json of 5 entries.
int PlantPolicies(const fs::path& work, kv::Definitions& defs, const std::string& listed) {
    const std::wstring base = kBenchKey, chrome = base + L"\\Policies\\Google\\Chrome",
                       edge = base + L"\\Policies\\Microsoft\\Edge",
                       firefox = base + L"\\Policies\\Mozilla\\Firefox";
    int n = 0;
    for (int i = 0; i < 20; ++i, ++n)
        SetText(HKEY_LOCAL_MACHINE, chrome + L"\\ExtensionInstallForcelist", std::to_wstring(i + 1),
                W(i == 0 ? listed : Id(i)) + (i == 1 ? L";https://updates.example.net/crx.xml"
                                                     : L";https://clients2.google.com/service/update2/crx"));
    SetText(HKEY_LOCAL_MACHINE, chrome, L"HomepageLocation", L"https://intranet.corp.example/"), ++n;
    for (int i = 0; i < 5; ++i, ++n)
        SetText(HKEY_LOCAL_MACHINE, chrome + L"\\RestoreOnStartupURLs", std::to_wstring(i + 1),
                L"https://portal.corp.example/" + std::to_wstring(i));
    std::wstring settings = L"{";
    for (int i = 0; i < 10; ++i, ++n)
        settings += std::wstring(i ? L"," : L"") + L"\"" + W(Id(100 + i)) + L"\":{\"installation_mode\":\"" +
                    (i % 2 ? L"normal_installed" : L"force_installed") +
                    L"\",\"update_url\":\"https://edge.microsoft.com/extensionwebstorebase/v1/crx\"}";
    SetText(HKEY_CURRENT_USER, edge, L"ExtensionSettings", settings + L"}");
    SetText(HKEY_CURRENT_USER, edge, L"DefaultSearchProviderSearchURL",
            L"https://find.example/?hspart=lvs&q={searchTerms}"),
        ++n;
    for (int i = 0; i < 5; ++i, ++n)
        SetText(HKEY_LOCAL_MACHINE, firefox + L"\\Extensions\\Install", std::to_wstring(i + 1),
                i == 0 ? L"C:\\Users\\Public\\helper.xpi"
                       : L"https://addons.mozilla.org/firefox/downloads/file" + std::to_wstring(i) + L".xpi");
    SetText(HKEY_LOCAL_MACHINE, firefox + L"\\Homepage", L"URL", L"https://intranet.corp.example/"), ++n;
    for (int i = 0; i < 2; ++i, ++n) {
        const std::wstring engine = firefox + L"\\SearchEngines\\Add\\" + std::to_wstring(i + 1);
        SetText(HKEY_LOCAL_MACHINE, engine, L"Name", L"Engine " + std::to_wstring(i));
        SetText(HKEY_LOCAL_MACHINE, engine, L"URLTemplate", L"https://search.corp.example/?q={searchTerms}");
    }
    const fs::path install = work / "Mozilla Firefox";
    WriteFile(
        install / "distribution" / "policies.json",
        R"({"policies":{"DisableTelemetry":true,"Extensions":{"Install":["file:///C:/x/helper.xpi"]},)"
        R"("Homepage":{"URL":"https://intranet.corp.example/"},"SearchEngines":{"Default":"Engine 0"},)"
        R"("ExtensionSettings":{"uBlock0@raymondhill.net":{"installation_mode":"force_installed",)"
        R"("install_url":"https://addons.mozilla.org/firefox/downloads/latest/ublock-origin/latest.xpi"}}}})");
    n += 5;
    kv::PolicyDefinitions& p = defs.policies;
    for (auto& b : p.browsers) {
        const std::size_t at = b.key.find(L"\\Policies\\");
        if (at != std::wstring::npos) b.key = base + b.key.substr(at);
    }
    p.firefoxFolders = {install.wstring()};
    p.firefoxAppPaths.clear();
    return n;
}

// The user's proxy on this computer: the values and the connection settings that hold it (nobody listens
// there, so the listener is looked up in vain, as on most computers).
int PlantProxy(kv::Definitions& defs) {
    const std::wstring inet = std::wstring(kBenchKey) + L"\\Internet Settings";
    SetText(HKEY_CURRENT_USER, inet, L"ProxyServer", L"127.0.0.1:8877");
    const DWORD on = 1;
    SetValue(HKEY_CURRENT_USER, inet, L"ProxyEnable", REG_DWORD,
             std::string(reinterpret_cast<const char*>(&on), 4));
    kv::ConnectionSettings s;
    s.version = 0x46;
    s.flags = 3;
    s.proxy = "127.0.0.1:8877";
    s.rest.assign(32, '\0');
    SetValue(HKEY_CURRENT_USER, inet + L"\\Connections", L"DefaultConnectionSettings", REG_BINARY,
             kv::EncodeConnectionSettings(s));
    defs.policies.wininet = {L"HKEY_CURRENT_USER\\" + inet};
    return 3;
}

void Clean() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBenchKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kBenchKey);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvpolicybench STAGE_DIR WORK_DIR\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const fs::path stage(argv[1]), work = fs::absolute(argv[2]).make_preferred();
    kv::Definitions shipped;
    if (!bench::LoadDefinitions(kBench, stage, shipped)) return 2;
    if (shipped.policies.browsers.empty() || shipped.policies.wininet.empty()) {
        std::fprintf(stderr,
                     "kvpolicybench: the shipped definitions have no [browserpolicies] or [proxies]\n");
        return 2;
    }
    std::string listed;
    shipped.extensionIds.ForEach([&](const std::string& id, std::int32_t) {
        if (listed.empty()) listed = id;
    });
    const std::vector<Family> families = {
        {"browser policies",
         [&](const fs::path& w, kv::Definitions& d) { return PlantPolicies(w, d, listed); },
         [](kv::Definitions& d) {
             d.policies.browsers.clear();
             d.policies.firefoxFolders.clear();
             d.policies.firefoxAppPaths.clear();
         },
         Clean},
        {"a proxy on this computer", [](const fs::path&, kv::Definitions& d) { return PlantProxy(d); },
         [](kv::Definitions& d) { d.policies.wininet.clear(); }, Clean},
    };
    kv::Definitions with = shipped;
    for (auto& f : families)
        f.clean();
    for (auto& f : families)
        std::printf("planted: %d objects of %s\n", f.plant(work, with), f.name);
    std::vector<bench::QuickScanSide> sides = {{"with them all", work / "with"},
                                               {"without them", work / "without"}};
    kv::Definitions without = with;
    for (auto& f : families)
        f.strip(without);
    bool written =
        bench::WriteDefinitions(work / "with", with) && bench::WriteDefinitions(work / "without", without);
    // Each family's cost alone: the set with it only.
    for (std::size_t i = 0; i < families.size() && families.size() > 1; ++i) {
        kv::Definitions only = with;
        for (std::size_t j = 0; j < families.size(); ++j)
            if (j != i) families[j].strip(only);
        sides.push_back({std::string("only ") + families[i].name, work / ("only" + std::to_string(i))});
        written = written && bench::WriteDefinitions(sides.back().dir, only);
    }
    if (!written) {
        std::fprintf(stderr, "kvpolicybench: cannot write the definitions into %ls\n", work.c_str());
        return 2;
    }
    const int runs = 5;
    bench::TimeQuickScans(kBench, sides, runs);
    std::printf("\nquick scan, medians of %d runs, side by side:\n", runs);
    for (auto& s : sides)
        std::printf("  %-36s %8.3f s (of which the registry step %.3f s) %4ld detections\n", s.name.c_str(),
                    Median(s.quick), Median(s.registry), s.found);
    std::printf("  the checks add %.3f s to the quick scan (%.3f s to its registry step)\n",
                Median(sides[0].quick) - Median(sides[1].quick),
                Median(sides[0].registry) - Median(sides[1].registry));
    for (std::size_t i = 2; i < sides.size(); ++i)
        std::printf("  %s alone: %.3f s more in the registry step\n", families[i - 2].name,
                    Median(sides[i].registry) - Median(sides[1].registry));
    Clean();
    fs::remove_all(work / "Mozilla Firefox");
    CoUninitialize();
    return 0;
}
