// The allow list file: one entry per line, each a tab-separated list of name=value properties.
// Backslash escapes tab, newline, carriage return, '=' and backslash itself. Names are matched without
// regard to case; the first spelling written is kept. Lines that cannot be read are skipped.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kv {

struct AllowEntry {
    std::vector<std::pair<std::wstring, std::wstring>> properties;
    // Empty when absent.
    std::wstring Get(const std::wstring& name) const;
    void Set(const std::wstring& name, const std::wstring& value);
};

std::string SerializeAllowList(const std::vector<AllowEntry>& entries); // UTF-8 text
std::vector<AllowEntry> ParseAllowList(const std::string& text);

} // namespace kv
