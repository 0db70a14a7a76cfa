#include "kvctl/platform/hosts_files.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/registry.h"

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

namespace kvw {

std::vector<std::wstring> HostsFiles(const kv::HostsDefinitions& hosts) {
    std::vector<std::wstring> out;
    auto add = [&](const std::wstring& path) {
        std::wstring normal;
        if (!kv::NormalizeDrivePath(path, normal)) return;
        for (auto& o : out)
            if (kv::EqualNoCase(o, normal)) return;
        out.push_back(std::move(normal));
    };
    for (auto& f : hosts.files)
        add(ExpandEnv(f));
    for (auto& v : hosts.folderValues) {
        const std::size_t cut = v.rfind(L'\\');
        HKEY root;
        std::wstring sub, rootName;
        if (cut == std::wstring::npos || !SplitRegPath(v.substr(0, cut), root, sub, rootName)) continue;
        UniqueKey key;
        if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) continue;
        DWORD type = 0, size = 0;
        const std::wstring name = v.substr(cut + 1);
        if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > 65536)
            continue;
        std::wstring folder(size / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(folder.data()),
                             &size) != ERROR_SUCCESS)
            continue;
        folder.resize(wcsnlen(folder.c_str(), folder.size()));
        if (!folder.empty()) add(WithBackslash(ExpandEnv(folder)) + L"hosts");
    }
    return out;
}

bool IsHostsFile(const kv::HostsDefinitions& hosts, const std::wstring& path) {
    std::wstring normal;
    if (!kv::NormalizeDrivePath(path, normal)) return false;
    for (auto& f : HostsFiles(hosts))
        if (kv::EqualNoCase(f, normal)) return true;
    return false;
}

std::string OwnUpdateHost(const std::wstring& programFolder) {
    wchar_t address[2048] = {};
    GetPrivateProfileStringW(L"Urls", L"UpdateIndex", L"", address, 2048,
                             (WithBackslash(programFolder) + L"res.ini").c_str());
    std::wstring a = address;
    const std::size_t scheme = a.find(L"://");
    if (scheme == std::wstring::npos) return {};
    a = a.substr(scheme + 3);
    a = a.substr(0, a.find_first_of(L"/?#"));
    if (const std::size_t at = a.rfind(L'@'); at != std::wstring::npos) a = a.substr(at + 1);
    if (!a.empty() && a[0] == L'[') return {}; // an IPv6 address
    a = a.substr(0, a.find(L':'));
    std::string folded;
    if (!kv::FoldAsciiHost(kv::WideToUtf8(a), folded) || folded.empty() ||
        kv::ClassifyHostsAddress(folded) != kv::HostsTarget::None)
        return {};
    if (folded.back() == '.') folded.pop_back();
    return folded;
}

kv::HostsRules HostsRulesOf(const kv::Definitions& defs, const std::wstring& programFolder) {
    kv::HostsRules rules;
    rules.suffixes = &defs.hosts.suffixes;
    rules.loginSites = &defs.hosts.loginSites;
    rules.updateHosts = &defs.hosts.updateHosts;
    rules.ownUpdateHost = OwnUpdateHost(programFolder);
    return rules;
}

} // namespace kvw
