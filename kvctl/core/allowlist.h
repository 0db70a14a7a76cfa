// The allow list file: one entry per line, each a tab-separated list of name=value properties.
// Backslash escapes tab, newline, carriage return, '=' and backslash itself. Names are matched without
// regard to case; the first spelling written is kept. Lines that cannot be read are skipped, and so are
// lines beyond the limits below: an entry is a pest id, a name and a few more properties, and the list is
// read at every scan step, so a hostile line must cost no more than its length.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kv {

constexpr std::size_t kMaxAllowProperties = 64;
constexpr std::size_t kMaxAllowLineChars = 32 * 1024;

struct AllowEntry {
    std::vector<std::pair<std::wstring, std::wstring>> properties;
    // Empty when absent.
    std::wstring Get(const std::wstring& name) const;
    void Set(const std::wstring& name, const std::wstring& value);
};

std::string SerializeAllowList(const std::vector<AllowEntry>& entries); // UTF-8 text
std::vector<AllowEntry> ParseAllowList(const std::string& text);

} // namespace kv
