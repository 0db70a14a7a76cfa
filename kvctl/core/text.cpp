/*
 * Converts between UTF-8 and wide text, folds case and matches wildcards for the engine's
 * comparisons of names, and prepares outside text for JSON or for display. Utf8ToWide and
 * WideToUtf8 meet in code points, which AppendUtf8 writes; JsonString uses AppendUtf8 for the same
 * encoding. The one-character FoldCase underlies FoldCaseInto, EqualNoCase and WildcardMatch, so
 * all three fold alike. IniSection, CountedReasons, FillNumbered and PestNameKey are small text
 * steps for settings, messages and language files.
 */
#include "kvctl/core/text.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kv {

std::wstring Utf8ToWide(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    // A continuation byte has the form 10xxxxxx; a position past the end counts as none, so a
    // sequence cut short by the end of the input is not read as complete.
    auto cont = [&](std::size_t k) {
        return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        // A lead byte without enough continuation bytes keeps len 1: it alone becomes U+FFFD, and
        // each continuation byte after it then gives its own U+FFFD, so no valid character that
        // follows is swallowed.
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
            // Overlong forms are refused: C0 80 decodes to 0, below 0x80, so both bytes become one
            // U+FFFD.
            if (cp < 0x80) cp = 0xFFFD;
        } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
            // Three-byte forms of the surrogate range D800 to DFFF are refused too, as a surrogate
            // is no character of its own.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        } else if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp =
                ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        i += len;
        if constexpr (sizeof(wchar_t) == 2) {
            // Where wchar_t has 16 bits, characters above U+FFFF become a surrogate pair: U+1F600
            // leaves 0xF600 after the subtraction, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 +
            // 0x200 = 0xDE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out += static_cast<wchar_t>(0xD800 + (cp >> 10));
                out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
                continue;
            }
        }
        out += static_cast<wchar_t>(cp);
    }
    return out;
}

// The number of bytes follows the size of the code point; nothing here checks the value, so
// callers pass only real code points (JsonString turns anything above 0x10FFFF into U+FFFD first).
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string WideToUtf8(std::wstring_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = static_cast<char32_t>(s[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // A high surrogate joins the low one after it into one code point and the index skips
            // the low one; a surrogate without its partner becomes U+FFFD, so no surrogate is
            // written into the UTF-8.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                s[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
        }
        AppendUtf8(out, cp);
    }
    return out;
}

wchar_t FoldCase(wchar_t c) {
    // ASCII, Latin-1, Greek and the main Cyrillic capitals each sit 32 below their small letters;
    // the few points left out of these ranges are not folded.
    if (c < 0x80) return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return wchar_t(c + 32);
    // These Cyrillic capitals fold 80 higher, 0x400 to 0x40F onto 0x450 to 0x45F.
    if (c >= 0x400 && c <= 0x40F) return wchar_t(c + 80);
    if (c == 0x178) return wchar_t(0xFF);
    // Here capital and small letters sit side by side: in most of the block the capital is even,
    // but in the two ranges of evenUpper it is odd. So 0x100 folds to 0x101, and 0x139 (odd, in
    // the first range) folds to 0x13A; small letters come back unchanged.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        bool evenUpper = !(c >= 0x139 && c <= 0x148) && !(c >= 0x179 && c <= 0x17E);
        bool isUpper = evenUpper ? (c % 2 == 0) : (c % 2 == 1);
        return isUpper ? wchar_t(c + 1) : c;
    }
    return c;
}

std::wstring FoldCase(std::wstring_view s) {
    std::wstring out;
    FoldCaseInto(s, out);
    return out;
}

void FoldCaseInto(std::wstring_view s, std::wstring& out) {
    // Folding maps each code unit to one code unit, so out takes the input's length and is written
    // in place; ASCII is folded inline to skip the call.
    out.resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const wchar_t c = s[i];
        out[i] = c < 0x80 ? ((c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c) : FoldCase(c);
    }
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    // Texts of different lengths never match, since folding keeps the length.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

bool WildcardMatch(std::wstring_view p, std::wstring_view t) {
    // Iterative matcher with one backtrack point: linear in practice, no recursion on hostile input.
    std::size_t pi = 0, ti = 0, star = std::wstring_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == L'?' || (p[pi] != L'*' && FoldCase(p[pi]) == FoldCase(t[ti])))) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == L'*') {
            star = pi++;
            mark = ti;
        } else if (star != std::wstring_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest, so "abc*" matches "abc" and "*"
    // matches an empty text.
    while (pi < p.size() && p[pi] == L'*')
        ++pi;
    return pi == p.size();
}

bool HasWildcards(std::wstring_view s) {
    return s.find_first_of(L"*?") != std::wstring_view::npos;
}

std::wstring Trim(std::wstring_view s) {
    std::size_t b = 0, e = s.size();
    // Every code unit up to the space, controls included, counts as blank; other Unicode spaces
    // stay.
    while (b < e && (s[b] <= L' '))
        ++b;
    while (e > b && (s[e - 1] <= L' '))
        --e;
    return std::wstring(s.substr(b, e - b));
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string TrimAscii(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

std::string JsonString(std::wstring_view s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    auto escape = [&](unsigned v) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += kHex[(v >> shift) & 0xF];
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = static_cast<char32_t>(s[i]);
        switch (c) {
        case U'"':
            out += "\\\"";
            continue;
        case U'\\':
            out += "\\\\";
            continue;
        case U'\n':
            out += "\\n";
            continue;
        case U'\r':
            out += "\\r";
            continue;
        case U'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() &&
                   static_cast<char32_t>(s[i + 1]) >= 0xDC00 && static_cast<char32_t>(s[i + 1]) <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            escape(c);
        } else if (c > 0x10FFFF) {
            escape(0xFFFD);
        } else {
            AppendUtf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::wstring CountedReasons(const std::vector<std::wstring>& reasons) {
    // A linear search keeps the order in which each reason first came, at a cost quadratic in the
    // number of different reasons: {"in use", "denied", "in use"} gives "in use (2); denied".
    std::vector<std::pair<std::wstring, std::size_t>> distinct;
    for (const auto& reason : reasons) {
        auto same =
            std::find_if(distinct.begin(), distinct.end(), [&](const auto& d) { return d.first == reason; });
        if (same == distinct.end())
            distinct.emplace_back(reason, 1);
        else
            ++same->second;
    }
    std::wstring why;
    for (const auto& [reason, count] : distinct)
        why +=
            (why.empty() ? L"" : L"; ") + reason + (count > 1 ? L" (" + std::to_wstring(count) + L")" : L"");
    return why;
}

std::wstring FillNumbered(const std::wstring& text, const std::vector<std::wstring>& args) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only one digit is read, so with one argument "%10" becomes that argument followed by
        // "0"; an inserted argument is never scanned again.
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9' &&
            static_cast<std::size_t>(text[i + 1] - L'1') < args.size()) {
            out += args[static_cast<std::size_t>(text[i + 1] - L'1')];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string PestNameKey(std::wstring_view name) {
    std::string letters;
    // Only ASCII letters and digits count, so spaces and punctuation drop out, and a name written
    // wholly in another script gives an empty key.
    for (wchar_t c : name)
        if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))
            letters += static_cast<char>(c);
    return letters.empty() ? std::string() : "PestName" + letters;
}

std::map<std::string, std::string> IniSection(std::string_view text, std::wstring_view section) {
    std::map<std::string, std::string> keys;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool inSection = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        // Lines are split at '\n' alone; the trim also drops the '\r' of Windows line ends.
        const std::string line = TrimAscii(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';') continue;
        // Any header ends the current section; the name between the brackets is compared
        // untrimmed, so "[ Engine ]" does not match "Engine". Keys before the first header are
        // ignored.
        if (line.front() == '[') {
            inSection = line.back() == ']' &&
                        EqualNoCase(Utf8ToWide(std::string_view(line).substr(1, line.size() - 2)), section);
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines without '=' are skipped; keys keep their case, so a lookup must use the exact
        // spelling.
        if (!inSection || equals == std::string::npos) continue;
        keys[TrimAscii(std::string_view(line).substr(0, equals))] =
            TrimAscii(std::string_view(line).substr(equals + 1));
    }
    return keys;
}

bool HidesText(wchar_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                      (c >= 0x2066 && c <= 0x2069);
    const bool invisible = c == 0x2028 || c == 0x2029 || c == 0xFEFF;
    return control || bidi || invisible;
}

std::wstring ShownText(std::wstring_view s, std::size_t limit) {
    std::wstring out;
    for (wchar_t c : s) {
        // The limit counts output characters, so each escape uses eight of it; the check comes
        // before each input character, so a text of exactly `limit` characters gets no "…", and a
        // last escape may carry the output past the limit.
        if (out.size() >= limit) {
            out += L'\u2026';
            break;
        }
        if (!HidesText(c)) {
            out += c;
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        out += L"<U+";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += static_cast<wchar_t>(kHex[(c >> shift) & 0xF]);
        out += L'>';
    }
    return out;
}

} // namespace kv
