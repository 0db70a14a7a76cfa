/*
 * Reads a program folder's allow list, up to 16 MiB, and keeps the pest ids of its entries. A
 * missing, unreadable or larger file gives no ids, and entries whose PestID does not parse are
 * skipped.
 */
#include "kvctl/platform/allow_list.h"

#include "kvctl/platform/files.h"

#include "kvctl/core/allowlist.h"

namespace kvw {

std::vector<std::int32_t> ReadAllowedPestIds(const std::wstring& folder) {
    std::vector<std::int32_t> ids;
    std::string bytes;
    if (!ReadWholeFile(WithBackslash(folder) + kAllowListFile, bytes, 16u << 20)) return ids;
    for (auto& e : kv::ParseAllowList(bytes)) {
        std::int32_t id;
        if (ParsePestId(e.Get(L"PestID"), id)) ids.push_back(id);
    }
    return ids;
}

} // namespace kvw
