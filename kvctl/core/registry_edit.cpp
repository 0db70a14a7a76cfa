/*
 * Encodes and decodes a registry edit as a versioned byte record, and converts string-type
 * registry data between UTF-16LE bytes and UTF-8 text in two ways. The strict way demands that the
 * text rebuild the exact bytes through RegistryValueData. The lenient way reads the data as the
 * system's readers take it. The strict reader calls the writer to prove the round trip, so the two
 * must change together.
 */
#include "kvctl/core/registry_edit.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

namespace kv {

namespace {

constexpr std::uint32_t kEditFormat = 1;
// Upper bound on each value's data in a decoded edit: 16 << 20 bytes, that is 16 MiB.
constexpr std::size_t kMaxValue = 16u << 20;

// Pairs bytes low byte first; the halving drops a trailing odd byte.
std::wstring FromUtf16(std::string_view data) {
    std::wstring w(data.size() / 2, L'\0');
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<wchar_t>(static_cast<unsigned char>(data[2 * i]) |
                                    static_cast<unsigned char>(data[2 * i + 1]) << 8);
    return w;
}

std::string ToUtf16(std::wstring_view w) {
    std::string out(w.size() * 2, '\0');
    for (std::size_t i = 0; i < w.size(); ++i) {
        out[2 * i] = static_cast<char>(w[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>((w[i] >> 8) & 0xFF);
    }
    return out;
}

} // namespace

std::string EncodeRegistryEdit(const RegistryEdit& e) {
    ByteWriter w;
    w.U32(kEditFormat);
    w.U8(e.existed ? 1 : 0);
    w.U32(e.type);
    w.Str(e.data);
    w.U8(e.remains ? 1 : 0);
    w.U32(e.newType);
    w.Str(e.newData);
    return w.Data();
}

bool DecodeRegistryEdit(std::string_view bytes, RegistryEdit& e, std::string& error) {
    ByteReader r(bytes);
    e = RegistryEdit();
    if (r.U32() != kEditFormat) {
        error = Words("DetailRegistryEditUnknown");
        return false;
    }
    // The flags are read raw so that bytes other than 0 and 1 are refused below instead of being
    // read as true.
    const std::uint8_t existed = r.U8();
    e.type = r.U32();
    e.data = r.Str();
    const std::uint8_t remains = r.U8();
    e.newType = r.U32();
    e.newData = r.Str();
    e.existed = existed == 1;
    e.remains = remains == 1;
    // All reads are checked together and every byte must be used. A value that was absent holds no
    // data, a value cannot be absent both before and after, and an edit whose before and after are
    // identical is refused.
    if (!r.Ok() || r.Remaining() != 0 || existed > 1 || remains > 1 || e.data.size() > kMaxValue ||
        e.newData.size() > kMaxValue || (!e.existed && !e.data.empty()) ||
        (!e.remains && !e.newData.empty()) || (!e.existed && !e.remains) ||
        (e.existed == e.remains && e.type == e.newType && e.data == e.newData)) {
        error = Words("DetailRegistryEditDamaged");
        return false;
    }
    return true;
}

bool RegistryValueText(std::uint32_t type, std::string_view data, std::string& text) {
    if ((type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) || data.size() % 2 != 0) return false;
    std::wstring w = FromUtf16(data);
    if (w.empty() || w.back() != L'\0') return false;
    w.pop_back();
    if (type == kRegMultiSz) {
        // Strings each ending in a NUL, and one more NUL after the last (an empty list is one NUL).
        if (!w.empty()) {
            if (w.back() != L'\0') return false;
            w.pop_back();
        }
        // A line break inside one string would read back as a separator, so such data is not text.
        if (w.find(L'\n') != std::wstring::npos) return false;
        for (wchar_t& c : w)
            if (c == L'\0') c = L'\n';
    } else if (w.find(L'\0') != std::wstring::npos) {
        return false;
    }
    text = WideToUtf8(w);
    // What would not come back from the text (a lone surrogate, an empty list written short) is not text.
    return RegistryValueData(type, text) == data;
}

bool ReadRegistryText(std::uint32_t type, std::string_view data, std::string& text) {
    if (RegistryValueText(type, data, text)) return true;
    if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) return false;
    // Lenient path: an odd last byte is dropped, and a missing terminator is tolerated because
    // find then gives npos and min clamps it to the end.
    std::wstring w = FromUtf16(data.substr(0, data.size() - data.size() % 2));
    if (type == kRegMultiSz) {
        std::wstring joined;
        for (std::size_t start = 0; start < w.size();) {
            const std::size_t end = std::min(w.find(L'\0', start), w.size());
            // An empty string ends the list, so a NUL NUL b NUL reads as just a.
            if (end == start) break;
            joined += (joined.empty() ? L"" : L"\n") + w.substr(start, end - start);
            start = end + 1;
        }
        w = std::move(joined);
    } else {
        w.resize(std::min(w.size(), w.find(L'\0')));
    }
    text = WideToUtf8(w);
    return true;
}

std::string RegistryValueData(std::uint32_t type, std::string_view text) {
    std::wstring w = Utf8ToWide(text);
    if (type == kRegMultiSz) {
        std::wstring out;
        std::size_t start = 0;
        for (;;) {
            const std::size_t nl = w.find(L'\n', start);
            // When no break is left, nl is npos and substr clamps the length to the rest of the
            // text.
            const std::wstring_view line = std::wstring_view(w).substr(start, nl - start);
            if (!line.empty()) {
                out.append(line);
                out += L'\0';
            }
            if (nl == std::wstring::npos) break;
            start = nl + 1;
        }
        // Example: a, empty line, b gives a NUL b NUL NUL; text with no lines gives two NULs.
        if (out.empty()) out += L'\0';
        out += L'\0';
        return ToUtf16(out);
    }
    w += L'\0';
    return ToUtf16(w);
}

} // namespace kv
