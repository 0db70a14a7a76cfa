// Proxy settings as the engine judges and changes them: the location of a proxy setting, the addresses a
// WinINet proxy value names, which of them lie on this computer, where a proxy auto-config comes from, and
// the binary "Connections" settings WinINet keeps beside the values. Pure text and bytes, so they are
// tested and fuzzed natively; the registry and the files are read on the Win32 side.
#pragma once

#include "kvctl/core/profile_edits.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The location of one proxy setting: Proxy "OBJECT" (NAME: VALUE), and, where Windows tells which
// program listens at a proxy address on this computer, Proxy "OBJECT" (NAME: VALUE) via "PROGRAM".
//   OBJECT  the WinINet settings key (HKEY_CURRENT_USER ... CurrentVersion\Internet Settings) or a Firefox
//           profile folder;
//   NAME    the setting: ProxyServer or AutoConfigURL; network.proxy.http, .ssl, .socks (each with its
//           port) or network.proxy.autoconfig_url;
//   VALUE   what it holds, as it holds it ("127.0.0.1:8080", "file:///C:/x/proxy.pac").
// The program is the last quoted part, so any value round-trips: a location that ends in a bracket has no
// program, one that ends in a quote has one.
std::wstring MakeProxyLocation(const std::wstring& object, const std::wstring& name,
                               const std::wstring& value, const std::wstring& program = {});
bool ParseProxyLocation(std::wstring_view location, std::wstring& object, std::wstring& name,
                        std::wstring& value, std::wstring& program);

// The proxy addresses of a WinINet ProxyServer value: "host:port", or per scheme "http=host:port;
// https=host:port;socks=host:port" (each may carry a scheme, "http://host:port"), separated by ';' or
// blanks.
std::vector<std::string> ProxyServerAddresses(std::string_view value);
// An address's host and port ("host:port", "[::1]:8080", "http://host:port/"); port 0 when none is given.
bool SplitHostPort(std::string_view address, std::string& host, std::uint16_t& port);
// Whether a host names this computer: localhost (and names below it), any address of 127.0.0.0/8 as a
// resolver reads it (127.1, 0x7f000001, 2130706433), 0.0.0.0, ::1 and ::ffff:127.x.x.x.
bool IsLoopbackHost(std::string_view host);

// Where a proxy auto-config comes from: the network (a named host, as a company's), this computer (an
// http(s) address on the loopback address), or a file (file://, a drive path or a UNC path).
enum class PacSource { Network, Loopback, File };
// The source; for a file, its path in Windows form ("C:\x\proxy.pac", "\\server\share\proxy.pac").
PacSource ClassifyPac(std::string_view address, std::wstring& file);

// WinINet's binary connection settings ("Connections" values DefaultConnectionSettings and
// SavedLegacySettings): a version, a counter of changes, flags, then the proxy server, the bypass list and
// the auto-config address (each a 32-bit length and its bytes), then data of its own, kept as it is.
struct ConnectionSettings {
    static constexpr std::uint32_t kDirect = 1, kProxy = 2, kAutoConfig = 4, kAutoDetect = 8;
    std::uint32_t version = 0, counter = 0, flags = 0;
    std::string proxy, bypass, autoConfig;
    std::string rest;
};
// False with the reason when the bytes are not of that layout (too short, a length past the end).
bool ParseConnectionSettings(std::string_view data, ConnectionSettings& out, std::string& error);
std::string EncodeConnectionSettings(const ConnectionSettings& settings);

// Firefox's proxy of a profile, from prefs.js and user.js over it (the browser applies user.js again at
// every start): network.proxy.type (0 none, 1 manual, 2 auto-config, 4 detect, 5 the system's, the
// default), the manual proxies set (network.proxy.http, .ssl, .socks with their ports) and the auto-config
// address.
struct FirefoxProxy {
    int type = 5;
    struct Server {
        std::string pref; // "network.proxy.http"
        std::string host;
        std::uint32_t port = 0;
        std::string Address() const; // "host:port", "[::1]:port", "host" when no port is set
    };
    std::vector<Server> servers;
    std::string autoConfig;
};
FirefoxProxy ReadFirefoxProxy(std::string_view prefsJs, std::string_view userJs);

} // namespace kv
