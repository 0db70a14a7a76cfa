#include "kvctl/browsers/browser_proxies.h"

// The sockets' header before any that brings windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include "kvctl/platform/access.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/registry.h"

#include "kvctl/core/proxies.h"
#include "kvctl/core/registry_edit.h"
#include "kvctl/core/text.h"

#include <set>
#include <vector>
#include "kvctl/platform/words.h"

namespace kvw {

namespace {

std::wstring Wide(const std::string& s) {
    return kv::Utf8ToWide(s);
}

// The table that holds a listener of this host: an IPv4 address's or an IPv6 address's; a name's either.
ListenerFamily FamilyOf(const std::string& host) {
    if (host.find(':') != std::string::npos) return ListenerFamily::Ipv6;
    const bool name = std::any_of(host.begin(), host.end(),
                                  [](char c) { return (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z'); });
    return name ? ListenerFamily::Both : ListenerFamily::Ipv4;
}

// The port of a row's local port field, which holds it in network order in its low 16 bits.
std::uint16_t RowPort(DWORD field) {
    return static_cast<std::uint16_t>(((field & 0xFF) << 8) | ((field >> 8) & 0xFF));
}

template <class Table> std::vector<unsigned char> ListenerTable(ULONG family) {
    std::vector<unsigned char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD r =
            GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (r == NO_ERROR) return buffer;
        if (r != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.resize(size + 4096);
    }
    return {};
}

// The image of the process; "System" for the system's own (Windows' web server, which others share);
// empty where the system did not say (0).
std::wstring ImageOf(DWORD pid) {
    if (pid == 0) return {};
    if (pid == 4) return L"System";
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    std::wstring image(32768, L'\0');
    DWORD len = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.Get(), 0, image.data(), &len)) return {};
    image.resize(len);
    return image;
}

// Whether the user this process runs as can change the file or make one in its folder: a network
// auto-config in such a place is as good as the user's own.
bool UserCanWrite(const std::wstring& path) {
    return UserMay(path, FILE_WRITE_DATA).value_or(false) ||
           UserMay(ParentOf(path), FILE_ADD_FILE).value_or(false);
}

class WinInet {
public:
    WinInet(const ProxyScan& scan, const std::wstring& key) : s_(scan), key_(key) {}

    void Examine(HKEY root, const std::wstring& sub) {
        UniqueKey k;
        if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) return;
        DWORD enable = 0, size = sizeof enable, type = 0;
        const bool enabled = RegQueryValueExW(k.Get(), L"ProxyEnable", nullptr, &type,
                                              reinterpret_cast<BYTE*>(&enable), &size) == ERROR_SUCCESS &&
                             type == REG_DWORD && enable != 0;
        std::string server, pac;
        if (enabled) Text(k.Get(), L"ProxyServer", server);
        Text(k.Get(), L"AutoConfigURL", pac);
        Server(server);
        Pac(pac);
        // The connection settings WinINet reads first: what they hold in use is judged too.
        UniqueKey connections;
        if (RegOpenKeyExW(k.Get(), L"Connections", 0, KEY_READ, connections.Put()) != ERROR_SUCCESS) return;
        for (const wchar_t* name : {L"DefaultConnectionSettings", L"SavedLegacySettings"}) {
            std::string data(64 * 1024, '\0');
            DWORD n = static_cast<DWORD>(data.size());
            if (RegQueryValueExW(connections.Get(), name, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &n) != ERROR_SUCCESS)
                continue;
            data.resize(n);
            kv::ConnectionSettings settings;
            std::string error;
            if (type != REG_BINARY || !kv::ParseConnectionSettings(data, settings, error)) {
                s_.notExamined(L"RegValue \"" + key_ + L"\\Connections\\" + name + L"\"",
                               Say("ConnectionSettingsOdd"));
                continue;
            }
            if (settings.flags & kv::ConnectionSettings::kProxy) Server(settings.proxy);
            if (settings.flags & kv::ConnectionSettings::kAutoConfig) Pac(settings.autoConfig);
        }
    }

private:
    static void Text(HKEY k, const wchar_t* name, std::string& text) {
        std::string data(64 * 1024, '\0');
        DWORD n = static_cast<DWORD>(data.size()), type = 0;
        if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &n) !=
            ERROR_SUCCESS)
            return;
        data.resize(n);
        kv::ReadRegistryText(type, data, text);
    }

    void Server(const std::string& value) {
        Judged(L"ProxyServer", value, JudgeProxyServer(value, *s_.defs));
    }
    void Pac(const std::string& value) { Judged(L"AutoConfigURL", value, JudgeAutoConfig(value, *s_.defs)); }

    // Once for each setting and value (the values and the connection settings mostly hold the same); the
    // program listening is looked up only then.
    void Judged(const wchar_t* name, const std::string& value, const ProxyJudgement& j) {
        if (!j.pest || !seen_.insert(std::wstring(name) + L"\n" + Wide(value)).second) return;
        s_.detected(j.pest,
                    kv::MakeProxyLocation(key_, name, Wide(value),
                                          j.onThisComputer.empty() ? L"" : ListenerOf(j.onThisComputer)));
    }

    const ProxyScan& s_;
    std::wstring key_;
    std::set<std::wstring> seen_;
};

} // namespace

std::wstring LoopbackListener(std::uint16_t port, ListenerFamily family) {
    if (port == 0) return {};
    // Each table is a round trip to the system's network driver (under Wine several milliseconds): only the
    // family of the address is asked (a name's: IPv4's first).
    const auto v4 = family == ListenerFamily::Ipv6 ? std::vector<unsigned char>()
                                                   : ListenerTable<MIB_TCPTABLE_OWNER_PID>(AF_INET);
    if (!v4.empty()) {
        auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const auto& row = t->table[i];
            const DWORD addr = row.dwLocalAddr; // network order: the first byte lowest
            if (RowPort(row.dwLocalPort) == port && ((addr & 0xFF) == 127 || addr == 0))
                return ImageOf(row.dwOwningPid);
        }
    }
    const auto v6 = family == ListenerFamily::Ipv4 ? std::vector<unsigned char>()
                                                   : ListenerTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
    if (!v6.empty()) {
        auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const auto& row = t->table[i];
            if (RowPort(row.dwLocalPort) != port) continue;
            bool any = true, loop = true;
            for (int b = 0; b < 16; ++b) {
                any = any && row.ucLocalAddr[b] == 0;
                loop = loop && row.ucLocalAddr[b] == (b == 15 ? 1 : 0);
            }
            if (any || loop) return ImageOf(row.dwOwningPid);
        }
    }
    return {};
}

// Who listens where an address goes (an http(s) auto-config's default port by its scheme).
std::wstring ListenerOf(const std::string& address) {
    std::string host;
    std::uint16_t port = 0;
    if (!kv::SplitHostPort(address, host, port)) return {};
    if (!port) port = address.size() > 5 && (address[4] == 's' || address[4] == 'S') ? 443 : 80;
    return LoopbackListener(port, FamilyOf(host));
}

ProxyJudgement JudgeProxyServer(const std::string& value, const kv::PolicyDefinitions& defs) {
    for (auto& address : kv::ProxyServerAddresses(value)) {
        std::string host;
        std::uint16_t port = 0;
        if (kv::SplitHostPort(address, host, port) && kv::IsLoopbackHost(host))
            return {defs.loopbackProxyPest, port ? address : std::string()};
    }
    return {};
}

ProxyJudgement JudgeAutoConfig(const std::string& address, const kv::PolicyDefinitions& defs) {
    if (kv::TrimAscii(address).empty()) return {};
    std::wstring file;
    switch (kv::ClassifyPac(address, file)) {
    case kv::PacSource::Loopback:
        return {defs.loopbackProxyPest, address};
    case kv::PacSource::File:
        // A file of this computer any program of the user's may have put there; on the network, one in a
        // place the user can write.
        if (file.rfind(L"\\\\", 0) != 0 || UserCanWrite(file)) return {defs.filePacPest, {}};
        break;
    case kv::PacSource::Network:
        break;
    }
    return {};
}

void ExamineWinInetProxies(const ProxyScan& scan) {
    for (auto& full : scan.defs->wininet) {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(full, root, sub, rootName)) continue;
        const std::wstring key = rootName + L"\\" + sub;
        if (!scan.examine(L"Proxy \"" + key + L"\"")) return;
        WinInet(scan, key).Examine(root, sub);
    }
}

void ExamineFirefoxProxies(
    const std::wstring& profile, const std::string& prefsJs, const std::string& userJs,
    const kv::PolicyDefinitions& defs,
    const std::function<void(std::int32_t pest, const std::wstring& location)>& detected) {
    const kv::FirefoxProxy proxy = kv::ReadFirefoxProxy(prefsJs, userJs);
    auto report = [&](const std::string& pref, const std::string& value, const ProxyJudgement& j) {
        if (j.pest)
            detected(j.pest,
                     kv::MakeProxyLocation(profile, Wide(pref), Wide(value),
                                           j.onThisComputer.empty() ? L"" : ListenerOf(j.onThisComputer)));
    };
    if (proxy.type == 1)
        for (auto& s : proxy.servers)
            report(s.pref, s.Address(), JudgeProxyServer(s.Address(), defs));
    else if (proxy.type == 2)
        report("network.proxy.autoconfig_url", proxy.autoConfig, JudgeAutoConfig(proxy.autoConfig, defs));
}

} // namespace kvw
