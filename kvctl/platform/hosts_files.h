// The hosts files the system reads, and the rules the names in them are judged by.
#pragma once

#include "kvctl/core/definitions.h"

#include <string>
#include <vector>

namespace kvw {

// The hosts files of the definitions: each file named there, expanded, and "hosts" in each folder their
// registry values name (Tcpip's DataBasePath, which the system reads the file from); each once, whatever
// its case, in that order.
std::vector<std::wstring> HostsFiles(const kv::HostsDefinitions& hosts);
// Whether path is one of them, as a removal is asked to change it.
bool IsHostsFile(const kv::HostsDefinitions& hosts, const std::wstring& path);
// The program's own update host: the host of "UpdateIndex" in the program folder's res.ini, folded;
// empty when there is none or it is an address.
std::string OwnUpdateHost(const std::wstring& programFolder);
// The rules of the definitions (valid while they are), with the program's own update host.
kv::HostsRules HostsRulesOf(const kv::Definitions& defs, const std::wstring& programFolder);

} // namespace kvw
