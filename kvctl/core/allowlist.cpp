/*
 * Writes allow-list entries as UTF-8 text and reads them back: one entry per line, each property
 * an escaped name=value field, with tabs between fields. Escaping makes backslash, tab, newline,
 * carriage return and '=' unambiguous, so names and values can hold any of them. Parsing drops one
 * leading byte-order mark, accepts CRLF, and skips any bad line rather than failing the file. A
 * line is bad when it is empty, too long, has too many fields or has a malformed field. Property
 * names compare without case, so a later duplicate name replaces the earlier value.
 */
#include "kvctl/core/allowlist.h"

#include "kvctl/core/text.h"

namespace kv {
namespace {

// '=' becomes "\e", so a raw '=' only ever separates name from value. For example, "a=b\c" is
// written as "a\eb\\c".
std::wstring Escape(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        switch (c) {
        case L'\\':
            out += L"\\\\";
            break;
        case L'\t':
            out += L"\\t";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\r':
            out += L"\\r";
            break;
        case L'=':
            out += L"\\e";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A lone backslash at the end, or an unknown escape, returns false, and the whole line is dropped.
bool Unescape(std::wstring_view s, std::wstring& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != L'\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return false;
        switch (s[i]) {
        case L'\\':
            out += L'\\';
            break;
        case L't':
            out += L'\t';
            break;
        case L'n':
            out += L'\n';
            break;
        case L'r':
            out += L'\r';
            break;
        case L'e':
            out += L'=';
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

// Returns the first name that matches without case. An absent name gives an empty string, the same
// as an empty value.
std::wstring AllowEntry::Get(const std::wstring& name) const {
    for (auto& [n, v] : properties)
        if (EqualNoCase(n, name)) return v;
    return {};
}

// An existing name keeps its position and takes the new value; a new name is appended.
void AllowEntry::Set(const std::wstring& name, const std::wstring& value) {
    for (auto& [n, v] : properties)
        if (EqualNoCase(n, name)) {
            v = value;
            return;
        }
    properties.emplace_back(name, value);
}

std::string SerializeAllowList(const std::vector<AllowEntry>& entries) {
    std::wstring text;
    for (auto& e : entries) {
        bool first = true;
        for (auto& [n, v] : e.properties) {
            if (!first) text += L'\t';
            first = false;
            text += Escape(n) + L'=' + Escape(v);
        }
        // An entry with no properties writes an empty line, which the parser skips, so such
        // entries do not survive a round trip.
        text += L'\n';
    }
    // The reader drops one byte-order mark at the start: a first name that begins with U+FEFF would lose
    // it, so a mark goes before it.
    if (!text.empty() && text[0] == 0xFEFF) text.insert(text.begin(), 0xFEFF);
    return WideToUtf8(text);
}

std::vector<AllowEntry> ParseAllowList(const std::string& bytes) {
    std::wstring text = Utf8ToWide(bytes);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    std::vector<AllowEntry> entries;
    std::size_t start = 0;
    std::wstring name, value;
    while (start < text.size()) {
        auto nl = text.find(L'\n', start);
        if (nl == std::wstring::npos) nl = text.size();
        std::wstring_view line(text.data() + start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        // The length limit is counted in wide characters after the carriage return is removed.
        if (line.empty() || line.size() > kMaxAllowLineChars) continue;
        AllowEntry e;
        bool ok = true;
        std::size_t p = 0, fields = 0;
        // Using <= lets a trailing tab produce a final empty field. That field has no '=', so a
        // line such as "a=1\t" is dropped.
        while (ok && p <= line.size()) {
            // Each field is looked at once; the line is given up at the first one past the limit.
            if (++fields > kMaxAllowProperties) {
                ok = false;
                break;
            }
            auto tab = line.find(L'\t', p);
            if (tab == std::wstring_view::npos) tab = line.size();
            auto field = line.substr(p, tab - p);
            auto eq = field.find(L'=');
            // Splitting at the first '=' is exact, because an escaped '=' never appears raw. An
            // empty name is refused.
            ok = eq != std::wstring_view::npos && Unescape(field.substr(0, eq), name) &&
                 Unescape(field.substr(eq + 1), value) && !name.empty();
            if (ok) e.Set(name, value);
            p = tab + 1;
        }
        if (ok) entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace kv
