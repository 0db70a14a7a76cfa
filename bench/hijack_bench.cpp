// kvhijackbench.exe STAGE_DIR WORK_DIR: what the checks below the browser add to a quick scan. Each case lays
// out what a machine may hold and points the shipped definitions at it: a hosts file of 100,000 lines (an
// ad blocker's list with a few hijacker's lines among it), and a root store of 300 certificates (Mozilla's
// roots as Debian ships them, roots of companies without a key here, and a few with their private key on
// this computer). The quick scan with every case is timed against the same quick scan with none, side by
// side in the same runs (medians), and so is each case alone; beside them, a floor: reading the same files
// and registry values without judging them. A case of another check joins by being added to Cases().
#include "bench_support.h"

#include "kvctl/core/definitions.h"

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

// The checks below the browser, one case each.
std::vector<Case> Cases(const fs::path& work) {
    return {HostsCase(work), RootsCase()};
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
    const std::vector<Case> cases = Cases(work);
    // Every side points every check somewhere: at its case, or at nothing there.
    kv::Definitions nothing = shipped;
    nothing.hosts.files = {(work / "none" / "hosts").wstring()};
    nothing.hosts.folderValues.clear();
    nothing.roots.stores = {L"HKEY_CURRENT_USER\\Software\\KvHijackBench\\None"};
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
