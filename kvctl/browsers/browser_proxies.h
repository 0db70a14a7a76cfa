// Proxies as a scan sees them: the current user's WinINet settings (Internet Settings' ProxyEnable,
// ProxyServer and AutoConfigURL, and the connection settings of its Connections key that hold the same) and
// Firefox's network.proxy prefs of a profile (prefs.js, and user.js, which the browser applies again at
// every start). Reported: a proxy or auto-config address on this computer (a program here then reads every
// page; the program that listens there is named where Windows tells it), and an auto-config read from a
// file on this computer or from a network file the user can write. A company's proxy (a named host, wpad)
// is not reported.
#pragma once

#include "kvctl/core/policy_definitions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace kvw {

struct ProxyScan {
    const kv::PolicyDefinitions* defs = nullptr;
    // Before each key examined (its location): false stops the examination.
    std::function<bool(const std::wstring& location)> examine;
    std::function<void(std::int32_t pest, const std::wstring& location)> detected;
    std::function<void(const std::wstring& location, const std::wstring& reason)> notExamined;
};

void ExamineWinInetProxies(const ProxyScan& scan);

// Firefox's proxy of a profile, from its prefs.js and user.js (either may be empty).
void ExamineFirefoxProxies(
    const std::wstring& profile, const std::string& prefsJs, const std::string& userJs,
    const kv::PolicyDefinitions& defs,
    const std::function<void(std::int32_t pest, const std::wstring& location)>& detected);

// How a proxy setting is judged (WinINet's, Firefox's, a browser policy's): the pest it is reported under
// (0: none), and, for an address on this computer, that address, whose listener the location names.
struct ProxyJudgement {
    std::int32_t pest = 0;
    std::string onThisComputer;
};
// A proxy server value: one address ("host:port") or a list of them ("http=host:port;https=host:port").
ProxyJudgement JudgeProxyServer(const std::string& value, const kv::PolicyDefinitions& defs);
// A proxy auto-config address.
ProxyJudgement JudgeAutoConfig(const std::string& address, const kv::PolicyDefinitions& defs);
// The program that listens where an address on this computer goes (an http(s) address's default port by
// its scheme); empty where Windows does not tell.
std::wstring ListenerOf(const std::string& address);

// The program that listens at a TCP port of this computer (loopback or every address), as Windows tells
// it; empty when none does or Windows does not say. Of IPv4's listeners, IPv6's, or both for a name.
enum class ListenerFamily { Ipv4, Ipv6, Both };
std::wstring LoopbackListener(std::uint16_t port, ListenerFamily family = ListenerFamily::Both);

} // namespace kvw
