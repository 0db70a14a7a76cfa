#include "kvctl/core/extensions.h"

#include "kvctl/core/text.h"

#include <algorithm>

namespace kv {

namespace {

// KIND "PATH" (REST): false unless the text has that shape with a path and a rest of at least one
// character.
bool ParseBracketed(std::wstring_view location, std::wstring_view kind, std::wstring& path, std::wstring& rest) {
    constexpr std::wstring_view middle = L"\" (";
    if (location.size() < kind.size() + 2 || location.substr(0, kind.size()) != kind ||
        location.substr(kind.size(), 2) != L" \"")
        return false;
    const std::size_t start = kind.size() + 2;
    auto close = location.find(L'"', start);
    if (close == std::wstring_view::npos || close == start) return false;
    if (location.substr(close, middle.size()) != middle || location.back() != L')') return false;
    const std::size_t restStart = close + middle.size();
    if (location.size() < restStart + 2) return false;
    path.assign(location.substr(start, close - start));
    rest.assign(location.substr(restStart, location.size() - 1 - restStart));
    return true;
}

} // namespace

std::wstring MakeExtensionLocation(const std::wstring& profile, const std::wstring& id) {
    return L"Extension \"" + profile + L"\" (" + id + L")";
}

bool ParseExtensionLocation(std::wstring_view location, std::wstring& profile, std::wstring& id) {
    return ParseBracketed(location, L"Extension", profile, id);
}

const wchar_t* const kSettingNames[3] = {L"homepage", L"startup", L"search"};

std::wstring MakeSettingLocation(const std::wstring& profile, const std::wstring& name, const std::wstring& url) {
    return L"Setting \"" + profile + L"\" (" + name + L": " + url + L")";
}

bool ParseSettingLocation(std::wstring_view location, std::wstring& profile, std::wstring& name, std::wstring& url) {
    std::wstring rest;
    if (!ParseBracketed(location, L"Setting", profile, rest)) return false;
    auto colon = rest.find(L": ");
    if (colon == std::wstring::npos) return false;
    std::wstring n = rest.substr(0, colon);
    if (std::none_of(std::begin(kSettingNames), std::end(kSettingNames), [&](const wchar_t* k) { return n == k; }))
        return false;
    name = std::move(n);
    url = rest.substr(colon + 2);
    return true;
}

} // namespace kv
