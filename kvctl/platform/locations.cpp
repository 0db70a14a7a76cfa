#include "kvctl/platform/locations.h"

namespace kvw {

std::wstring MakeLocation(const wchar_t* kind, const std::wstring& path) {
    std::wstring location;
    MakeLocation(kind, path, location);
    return location;
}

void MakeLocation(const wchar_t* kind, const std::wstring& path, std::wstring& out) {
    out.assign(kind).append(L" \"").append(path).append(1, L'"');
}

} // namespace kvw
