// One registry value as a removal found it and as it leaves it: a policy value taken away whole, a policy
// value holding JSON with one member cut out, a proxy value taken away, WinINet's connection settings with
// the proxy emptied. Restore puts the value as it was back where it is still as the removal left it. And the
// text of the registry's string values, as the JSON readers take it. Pure bytes, tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The registry's value types the engine reads as text (winnt.h's numbers).
constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

struct RegistryEdit {
    bool existed = false; // the value was there
    std::uint32_t type = 0;
    std::string data;
    bool remains = false; // the removal leaves a value (else: it takes it away)
    std::uint32_t newType = 0;
    std::string newData;
};
std::string EncodeRegistryEdit(const RegistryEdit& edit);
// False with the reason for bytes that are no edit, or an edit that changes nothing.
bool DecodeRegistryEdit(std::string_view bytes, RegistryEdit& edit, std::string& error);

// The text of a string value's data, as UTF-8: REG_SZ and REG_EXPAND_SZ up to their terminating NUL,
// REG_MULTI_SZ its strings joined by line breaks. False for other types, and for data that would not come
// back byte for byte from its text (no terminator, a NUL inside, a lone surrogate, an odd length): such a
// value is read, but never rewritten from its text.
bool RegistryValueText(std::uint32_t type, std::string_view data, std::string& text);
// The text of a string value's data as the system's readers take it, also where it would not come back byte
// for byte (a string without its terminating NUL, as programs often write one, ends with the data; a
// multi-string ends at its first empty string). False for other types.
bool ReadRegistryText(std::uint32_t type, std::string_view data, std::string& text);
// The data of a string value of that type holding text (a multi-string's empty lines left out).
std::string RegistryValueData(std::uint32_t type, std::string_view text);

} // namespace kv
