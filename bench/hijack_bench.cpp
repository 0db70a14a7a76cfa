// kvhijackbench.exe STAGE_DIR WORK_DIR: what the checks of hijacks that outlive the browser's own reset add
// to a quick scan. Each case lays out what a machine may hold and points the shipped definitions at it: a
// hosts file of 100,000 lines (an ad blocker's list with a few hijacker's lines among it), a root store of
// 300 certificates (Mozilla's roots as Debian ships them, roots of companies without a key here, and a few
// with their private key on this computer), 50 browser policies as the browsers' documentation lays them
// out (Chrome's machine-wide forcelist, home and start-up pages; Edge's ExtensionSettings and search of the
// user; Firefox's in the registry and a policies.json beside its program; a few of each a hijacker's, the
// others an administrator's), and the user's WinINet proxy on this computer with its connection settings.
// The quick scan with every case is timed against the same quick scan with none, side by side in the same
// runs (medians), and so is each case alone; beside them, a floor: reading the same files and registry
// values without judging them. A case of another check joins by being added to Cases().
#include "bench_support.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/proxies.h"

#include "base/win/crypt.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using base::win::UniqueCertContext;
using base::win::UniqueCertStore;
using base::win::UniqueCryptKey;
using base::win::UniqueCryptProvider;
using bench::Median;
using bench::Seconds;

namespace {

constexpr const char* kBench = "kvhijackbench";
constexpr const wchar_t* kStoreKey = L"Software\\KvHijackBench\\Root";
constexpr const wchar_t* kPolicyKey = L"Software\\KvHijackBench\\Browsers";
constexpr const wchar_t* kProxyKey = L"Software\\KvHijackBench\\Internet Settings";
constexpr int kWithKey = 4; // roots with their key here, each in a container of its own

std::wstring Container(int i) {
    return L"KvHijackBenchKey" + std::to_wstring(i);
}

// One thing a machine may hold: made once, pointed at by the definitions of the sides it is on, taken away
// at the end; read for the floor as the engine has to read it.
struct Case {
    const char* name;
    std::string made; // what it holds, for the report
    std::function<void(kv::Definitions&)> point;
    std::function<void()> read;
    std::function<void()> remove;
};

bool WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(o);
}

Case HostsCase(const fs::path& work) {
    const fs::path file = work / "etc" / "hosts";
    std::string text =
        "# Copyright (c) 1993-2009 Microsoft Corp.\r\n#\r\n# localhost name resolution is handled "
        "within DNS itself.\r\n127.0.0.1 localhost\r\n::1 localhost\r\n";
    const char* const own[] = {
        "203.0.113.7\twww.paypal.com paypal.com", "198.51.100.9 login.live.com",
        "203.0.113.8 accounts.google.com",        "0.0.0.0 clients2.google.com",
        "198.51.100.10 shop.example-store.net",   "10.1.2.3 intranet.corp.example.com"};
    for (int i = 0; i < 100000 - 5 - static_cast<int>(std::size(own)); ++i)
        text += "0.0.0.0 ad" + std::to_string(i) + ".tracker-network" + std::to_string(i % 97) + ".com\r\n";
    for (const char* line : own) {
        text += line;
        text += "\r\n";
    }
    WriteFile(file, text);
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return {"hosts file", std::to_string(lines) + " lines, " + std::to_string(text.size() / 1024) + " KiB",
            [file](kv::Definitions& d) {
                d.hosts.files = {file.wstring()};
                d.hosts.folderValues.clear();
            },
            [file] {
                base::win::UniqueFile f(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
                LARGE_INTEGER size{};
                GetFileSizeEx(f.Get(), &size);
                std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
                DWORD got = 0;
                ReadFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
            },
            [] {}};
}

// Mozilla's roots, company roots without a key here, and a few with theirs: 300 in all.
Case RootsCase() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kStoreKey);
    HKEY raw = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kStoreKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr);
    UniqueCertStore store(CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, raw));
    RegCloseKey(raw);
    int publicRoots = 0, companies = 0, withKey = 0;
    for (auto& entry : fs::directory_iterator("Z:\\usr\\share\\ca-certificates\\mozilla")) {
        std::ifstream in(entry.path());
        const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DWORD size = 0;
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                                  reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
            continue;
        publicRoots += CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()), size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
    }
    std::vector<std::wstring> containers;
    std::vector<UniqueCryptProvider> providers;
    for (int k = 0; k < kWithKey; ++k) {
        containers.push_back(Container(k));
        HCRYPTPROV none = 0;
        CryptAcquireContextW(&none, containers[k].c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                             CRYPT_DELETEKEYSET);
        UniqueCryptProvider provider;
        UniqueCryptKey key;
        CryptAcquireContextW(provider.Put(), containers[k].c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                             CRYPT_NEWKEYSET);
        CryptGenKey(provider.Get(), AT_SIGNATURE, CRYPT_EXPORTABLE | (2048u << 16), key.Put());
        providers.push_back(std::move(provider));
    }
    for (int i = 0; publicRoots + companies + withKey < 300; ++i) {
        const bool keep = i < kWithKey;
        const int k = keep ? i : 0; // a company's root is signed by any key: it carries none here
        const std::wstring subject =
            (keep ? L"CN=Bench Interception CA " : L"CN=Bench Company Root ") + std::to_wstring(i);
        BYTE name[256];
        DWORD size = sizeof name;
        CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, name, &size, nullptr);
        CERT_NAME_BLOB blob{size, name};
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = containers[k].data();
        info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_SIGNATURE;
        SYSTEMTIME end{};
        GetSystemTime(&end);
        end.wYear += 5 + static_cast<WORD>(i % 7); // another validity, another certificate
        UniqueCertContext cert(CertCreateSelfSignCertificate(providers[k].Get(), &blob, 0, &info, nullptr,
                                                             nullptr, &end, nullptr));
        if (!cert) break;
        // A company's root carries no key information here: its key is on the company's machines.
        if (!keep) CertSetCertificateContextProperty(cert.Get(), CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr);
        CertAddCertificateContextToStore(store.Get(), cert.Get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        ++(keep ? withKey : companies);
    }
    const std::wstring storePath = std::wstring(L"HKEY_CURRENT_USER\\") + kStoreKey;
    return {"root store",
            std::to_string(publicRoots) + " of Mozilla's roots, " + std::to_string(companies) +
                " company roots without a key here, " + std::to_string(withKey) + " with their key here",
            [storePath](kv::Definitions& d) { d.roots.stores = {storePath}; },
            [] {
                HKEY certificates = nullptr;
                RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kStoreKey) + L"\\Certificates").c_str(), 0,
                              KEY_READ, &certificates);
                std::vector<BYTE> blob(1 << 16);
                for (DWORD i = 0;; ++i) {
                    wchar_t name[64];
                    DWORD length = 64, size = static_cast<DWORD>(blob.size());
                    if (RegEnumKeyExW(certificates, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                        ERROR_SUCCESS)
                        break;
                    HKEY element = nullptr;
                    RegOpenKeyExW(certificates, name, 0, KEY_QUERY_VALUE, &element);
                    RegQueryValueExW(element, L"Blob", nullptr, nullptr, blob.data(), &size);
                    RegCloseKey(element);
                }
                RegCloseKey(certificates);
            },
            [] {
                RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KvHijackBench");
                for (int k = 0; k < kWithKey; ++k) {
                    HCRYPTPROV gone = 0;
                    CryptAcquireContextW(&gone, Container(k).c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                                         CRYPT_DELETEKEYSET);
                }
            }};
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

// Points the definitions' browser policies at the keys below base (each browser's "Policies\..." under it)
// and at a Firefox installed in folder.
void PointPolicies(kv::PolicyDefinitions& p, const std::wstring& base, const std::wstring& folder) {
    for (auto& b : p.browsers) {
        const std::size_t at = b.key.find(L"\\Policies\\");
        if (at != std::wstring::npos) b.key = base + b.key.substr(at);
    }
    p.firefoxFolders = {folder};
    p.firefoxAppPaths.clear();
}

// Every value below a key, read as the policy checks must read them.
void ReadTree(HKEY root, const std::wstring& sub) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::vector<BYTE> data(1 << 16);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256, size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
            break;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        ReadTree(root, sub + L"\\" + name);
    }
    RegCloseKey(key);
}

// 50 policies: Chrome's 20 forcelist items (one from a host of its own, one listed), home page and 5
// start-up pages; Edge's ExtensionSettings of 10 members and its search; Firefox's 5 installs, home page and
// 2 search engines in the registry, and a policies.json of 5 entries.
int PlantPolicies(const fs::path& work, kv::PolicyDefinitions& p, const std::string& listed) {
    const std::wstring base = kPolicyKey, chrome = base + L"\\Policies\\Google\\Chrome",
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
    PointPolicies(p, base, install.wstring());
    return n;
}

// The user's proxy on this computer: the values and the connection settings that hold it (nobody listens
// there, so the listener is looked up in vain, as on most computers).
int PlantProxy() {
    const std::wstring inet = std::wstring(kProxyKey);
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
    return 3;
}

Case PoliciesCase(const fs::path& work, const std::string& listed) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPolicyKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kPolicyKey);
    kv::PolicyDefinitions planted;
    const int n = PlantPolicies(work, planted, listed);
    const fs::path json = work / "Mozilla Firefox" / "distribution" / "policies.json";
    return {"browser policies",
            std::to_string(n) + " policies of Chrome, Edge and Firefox, 6 of them a hijacker's",
            [work](kv::Definitions& d) {
                PointPolicies(d.policies, kPolicyKey, (work / "Mozilla Firefox").wstring());
            },
            [json] {
                ReadTree(HKEY_LOCAL_MACHINE, kPolicyKey);
                ReadTree(HKEY_CURRENT_USER, kPolicyKey);
                std::ifstream in(json, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
            },
            [work] {
                RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPolicyKey);
                RegDeleteTreeW(HKEY_CURRENT_USER, kPolicyKey);
                fs::remove_all(work / "Mozilla Firefox");
            }};
}

Case ProxyCase() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kProxyKey);
    const int n = PlantProxy();
    return {
        "proxy", std::to_string(n) + " values of WinINet's proxy on this computer",
        [](kv::Definitions& d) { d.policies.wininet = {std::wstring(L"HKEY_CURRENT_USER\\") + kProxyKey}; },
        [] { ReadTree(HKEY_CURRENT_USER, kProxyKey); }, [] { RegDeleteTreeW(HKEY_CURRENT_USER, kProxyKey); }};
}

// The checks below the browser and of what it is told to obey, one case each.
std::vector<Case> Cases(const fs::path& work, const std::string& listed) {
    return {HostsCase(work), RootsCase(), PoliciesCase(work, listed), ProxyCase()};
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvhijackbench STAGE_DIR WORK_DIR\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const fs::path stage(argv[1]), work = fs::absolute(argv[2]).make_preferred();
    kv::Definitions shipped;
    if (!bench::LoadDefinitions(kBench, stage, shipped)) return 2;
    std::printf(
        "definitions: %zu public suffix rules, %zu sign-in sites, %zu update hosts, %zu public roots\n",
        shipped.hosts.suffixes.Size(), shipped.hosts.loginSites.Size(), shipped.hosts.updateHosts.size(),
        shipped.roots.publicRoots.Size());
    if (shipped.policies.browsers.empty() || shipped.policies.wininet.empty()) {
        std::fprintf(stderr, "%s: the shipped definitions have no [browserpolicies] or [proxies]\n", kBench);
        return 2;
    }
    std::string listed; // an extension of the researchers' list, which one forcelist item installs
    shipped.extensionIds.ForEach([&](const std::string& id, std::int32_t) {
        if (listed.empty()) listed = id;
    });
    const std::vector<Case> cases = Cases(work, listed);
    // Every side points every check somewhere: at its case, or at nothing there.
    kv::Definitions nothing = shipped;
    nothing.hosts.files = {(work / "none" / "hosts").wstring()};
    nothing.hosts.folderValues.clear();
    nothing.roots.stores = {L"HKEY_CURRENT_USER\\Software\\KvHijackBench\\None"};
    PointPolicies(nothing.policies, L"Software\\KvHijackBench\\None", (work / "none").wstring());
    nothing.policies.wininet = {L"HKEY_CURRENT_USER\\Software\\KvHijackBench\\None"};
    struct Side {
        std::string name;
        fs::path dir;
        std::vector<double> quick, registry;
        long found = 0;
    };
    std::vector<Side> sides;
    auto side = [&](const std::string& name, const std::vector<const Case*>& on) {
        kv::Definitions d = nothing;
        for (auto* c : on)
            c->point(d);
        const fs::path dir = work / ("side" + std::to_string(sides.size()));
        if (!bench::WriteDefinitions(dir, d))
            std::fprintf(stderr, "%s: cannot write %ls\n", kBench, dir.c_str());
        sides.push_back({name, dir, {}, {}, 0});
    };
    std::vector<const Case*> all;
    for (auto& c : cases) {
        all.push_back(&c);
        std::printf("%-12s %s\n", c.name, c.made.c_str());
    }
    side("every case", all);
    side("none", {});
    if (cases.size() > 1)
        for (auto& c : cases)
            side(std::string(c.name) + " alone", {&c});

    const int runs = 5;
    std::vector<std::vector<double>> floors(cases.size());
    for (int r = 0; r < runs; ++r) {
        for (auto& s : sides) {
            const bench::QuickScanTimes t = bench::TimeQuickScan(kBench, s.dir);
            s.quick.push_back(t.quick);
            s.registry.push_back(t.registry);
            s.found = t.detections;
        }
        for (std::size_t i = 0; i < cases.size(); ++i)
            floors[i].push_back(Seconds(cases[i].read));
    }
    std::printf("\nquick scan, medians of %d runs, side by side:\n", runs);
    for (auto& s : sides)
        std::printf("  %-20s %8.3f s (of which the registry step %.3f s) %6ld detections\n", s.name.c_str(),
                    Median(s.quick), Median(s.registry), s.found);
    double floor = 0;
    std::printf("the floor, reading what each case holds as the engine must, without judging it:");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        floor += Median(floors[i]);
        std::printf(" %s %.3f s;", cases[i].name, Median(floors[i]));
    }
    const double added = Median(sides[0].registry) - Median(sides[1].registry);
    std::printf(" %.3f s in all\nevery case adds %.3f s to the quick scan (%.3f s to the registry step, %.1f "
                "times the floor)\n",
                floor, Median(sides[0].quick) - Median(sides[1].quick), added, added / floor);
    for (auto& c : cases)
        c.remove();
    CoUninitialize();
    return 0;
}
