/*
 * Reads and writes the update index: NAME = VALUE lines giving a format, a version, each
 * definition file with its size and SHA-256, and withdrawn family names, ended by a signature
 * line. SplitSignedIndex cuts off that last line and returns the text before it, which
 * ParseUpdateIndex reads into an UpdateIndex. MakeUpdateIndex and SerializeUpdateIndex build such
 * text from file images, and SignatureLine gives the line to append. FilesToUpdate compares a
 * parsed index with the installed files.
 */
#include "kvctl/core/update_index.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace kv {
namespace {

bool ParseU64(const std::string& s, std::uint64_t& v) {
    // from_chars takes no sign, space or prefix, and every character must be a digit, so "12 " and
    // "+1" are refused, as is an empty text.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kSignatureKey = "signature";

} // namespace

bool SplitSignedIndex(const std::string& text, std::string& signedText, IndexSignature& signature,
                      std::string& error, SignatureFault* fault) {
    auto refuse = [&](SignatureFault why, const char* words) {
        error = Words(words);
        if (fault) *fault = why;
        return false;
    };
    if (fault) *fault = SignatureFault::None;
    // The last line that is not blank must be the signature.
    std::size_t end = text.size();
    // Trailing blanks and line ends are skipped first, so a text ending in "\n\n" still has its
    // signature as the last line.
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = TrimAscii(std::string_view(text).substr(start, end - start));
    auto eq = line.find('=');
    // Without a signature line at the end, the fault depends on whether the word appears anywhere:
    // none at all is an unsigned index, one elsewhere a signature in the wrong place.
    if (eq == std::string::npos || TrimAscii(std::string_view(line).substr(0, eq)) != kSignatureKey) {
        return text.find("signature") == std::string::npos
                   ? refuse(SignatureFault::Unsigned, "DetailIndexUnsigned")
                   : refuse(SignatureFault::NotLastLine, "DetailSignatureNotLast");
    }
    std::string hex = TrimAscii(std::string_view(line).substr(eq + 1));
    // The hex must have exactly two digits per signature byte, in either case; on a bad digit
    // false comes back with the bytes before it already written.
    if (hex.size() != 2 * signature.size()) return refuse(SignatureFault::NotHex, "DetailSignatureNotHex");
    for (std::size_t i = 0; i < signature.size(); ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return refuse(SignatureFault::NotHex, "DetailSignatureNotHex");
        signature[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    // signedText ends with the newline before the signature line; that line and the blanks after
    // it are left out.
    signedText = text.substr(0, start);
    return true;
}

std::string SignatureLine(const IndexSignature& signature) {
    static const char digits[] = "0123456789abcdef";
    // Lower-case hex after "signature = ", the form SplitSignedIndex reads back.
    std::string s = std::string(kSignatureKey) + " = ";
    for (auto b : signature) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s + "\n";
}

bool ParseUpdateIndex(const std::string& text, UpdateIndex& index, std::string& error) {
    // The result is built in out and moved into index only on success, so a failing text leaves
    // index untouched.
    UpdateIndex out;
    std::istringstream in(text);
    std::string line;
    // lineNo counts blank and comment lines too, so an error names the line as it stands in the
    // text; the checks after the loop report the last line's number.
    int lineNo = 0;
    bool format = false;
    auto fail = [&](const std::string& what) {
        error = Words("DetailIndexLine", {std::to_string(lineNo), what});
        return false;
    };
    const auto& names = DefinitionSetFileNames(); // the five, and kvinc.dat where the set has one
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = TrimAscii(line);
        if (t.empty() || t[0] == '#') continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) return fail(Words("DetailExpectedNameValue"));
        std::string key = TrimAscii(t.substr(0, eq)), value = TrimAscii(t.substr(eq + 1));
        if (key == "format") {
            if (value != "1") return fail(Words("DetailUnsupportedIndexFormat", {value}));
            format = true;
        } else if (key == "version") {
            std::uint64_t v;
            // Zero is refused here and marks a missing version below; a value above 32 bits is
            // refused before the cast. A repeated version line keeps the last value.
            if (!ParseU64(value, v) || v == 0 || v > 0xFFFFFFFFu) return fail(Words("DetailBadVersion"));
            out.version = static_cast<std::uint32_t>(v);
        } else if (key == "file") {
            std::istringstream parts(value);
            IndexedFile f;
            std::string size, hex, extra;
            // A field left out stays empty, so an index line without a size fails ParseU64.
            parts >> f.name >> size >> hex;
            if (parts >> extra) return fail(Words("DetailTextAfterHash"));
            if (std::find(names.begin(), names.end(), f.name) == names.end())
                return fail(Words("DetailUnknownFile", {f.name}));
            if (std::any_of(out.files.begin(), out.files.end(), [&](auto& g) { return g.name == f.name; }))
                return fail(Words("DetailFileListedTwice"));
            if (!ParseU64(size, f.size) || f.size > kMaxDefinitionFileSize) return fail(Words("DetailBadSize"));
            if (!DigestFromHex(hex, f.sha256)) return fail(Words("DetailBadSha"));
            out.files.push_back(f);
        } else if (key == "withdrawn") {
            // A family name: text for people and for the comparison, nothing that could break a line.
            if (value.empty() || std::any_of(value.begin(), value.end(),
                                             [](char c) { return static_cast<unsigned char>(c) < ' '; }))
                return fail(Words("DetailBadWithdrawn"));
            if (std::find(out.withdrawn.begin(), out.withdrawn.end(), value) == out.withdrawn.end())
                out.withdrawn.push_back(value);
        } else if (key.empty()) {
            return fail(Words("DetailExpectedNameValue"));
        }
    }
    if (!format) return fail(Words("DetailNoFormat"));
    if (out.version == 0) return fail(Words("DetailNoVersion"));
    // Only the files of DefinitionFileNames must be present; one listed only in
    // DefinitionSetFileNames may be left out.
    for (auto& required : DefinitionFileNames())
        if (std::none_of(out.files.begin(), out.files.end(), [&](auto& f) { return f.name == required; }))
            return fail(Words("DetailNotEveryFile"));
    // Files are put in the order of the list of known names, whatever order the text gave; each
    // name was checked against that list, so each has a place in it.
    std::sort(out.files.begin(), out.files.end(), [&](auto& a, auto& b) {
        return std::find(names.begin(), names.end(), a.name) < std::find(names.begin(), names.end(), b.name);
    });
    index = std::move(out);
    return true;
}

UpdateIndex MakeUpdateIndex(const std::vector<DatFileImage>& files, std::uint32_t version) {
    UpdateIndex index;
    index.version = version;
    for (auto& f : files)
        index.files.push_back({f.name, f.bytes.size(), Sha256::Of(f.bytes.data(), f.bytes.size())});
    return index;
}

std::string SerializeUpdateIndex(const UpdateIndex& index) {
    std::string s = "format = 1\nversion = " + std::to_string(index.version) + "\n";
    // A name holding a space would split into more fields and be refused when read back.
    for (auto& f : index.files)
        s += "file = " + f.name + " " + std::to_string(f.size) + " " + DigestToHex(f.sha256) + "\n";
    for (auto& w : index.withdrawn)
        s += "withdrawn = " + w + "\n";
    return s;
}

std::vector<std::string> FilesToUpdate(const UpdateIndex& index,
                                       const std::map<std::string, InstalledFile>& installed) {
    std::vector<std::string> out;
    for (auto& f : index.files) {
        auto it = installed.find(f.name);
        // A file is due when missing or when its size or hash differs; installed files the index
        // does not list are left out, and the result follows the index's order.
        if (it == installed.end() || it->second.size != f.size || it->second.sha256 != f.sha256)
            out.push_back(f.name);
    }
    return out;
}

} // namespace kv
