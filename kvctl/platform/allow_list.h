// The program folder's allow list, as the engine reads it.
#pragma once

#include "kvctl/core/locations.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvw {

// The allow list file of the program folder, and the pest ids it allows.
constexpr const wchar_t* kAllowListFile = L"kvallow.lst";
std::vector<std::int32_t> ReadAllowedPestIds(const std::wstring& folder);
using kv::ParsePestId;

} // namespace kvw
