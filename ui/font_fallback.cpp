#include "ui/font_fallback.h"

#include "base/win/unique.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace ui {
namespace {

// Tried in order: Windows' own fonts for symbols and the large scripts first, then those Debian's font
// packages bring (under Wine they are the only ones that exist).
constexpr const wchar_t* kFallbackFaces[] = {
    L"Segoe UI Symbol",
    L"Segoe UI",
    L"Microsoft Sans Serif",
    L"Meiryo UI",
    L"MS UI Gothic",
    L"Microsoft YaHei",
    L"SimSun",
    L"Malgun Gothic",
    L"Gulim",
    L"Nirmala UI",
    L"Arial Unicode MS",
    L"DejaVu Sans",
    L"Noto Sans CJK JP",
    L"WenQuanYi Zen Hei",
    L"WenQuanYi Micro Hei",
    L"Droid Sans Fallback",
};

bool Counted(wchar_t c) {
    return c >= 0x20 && (c < 0xD800 || c > 0xDFFF) && c != 0x7F && !(c >= 0x80 && c < 0xA0);
}

// One screen DC for the measuring, made when first needed.
HDC MeasuringDc() {
    static const base::win::UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    return dc.Get();
}

// The fallback fonts made so far, by face and the base font's size, weight and style.
using FontKey = std::tuple<std::wstring, LONG, LONG, BYTE, BYTE>;
std::map<FontKey, base::win::UniqueFont>& MadeFonts() {
    static std::map<FontKey, base::win::UniqueFont> fonts;
    return fonts;
}

HFONT FallbackFont(const LOGFONTW& base, const wchar_t* face) {
    const FontKey key{face, base.lfHeight, base.lfWeight, base.lfItalic, base.lfUnderline};
    auto& fonts = MadeFonts();
    if (auto it = fonts.find(key); it != fonts.end()) return it->second.Get();
    LOGFONTW look = base;
    lstrcpynW(look.lfFaceName, face, LF_FACESIZE);
    look.lfCharSet = DEFAULT_CHARSET;
    HFONT made = CreateFontIndirectW(&look);
    fonts[key].Reset(made);
    return made;
}

} // namespace

int MissingGlyphs(HFONT font, const std::wstring& text) {
    // The font's own character map, as GetFontUnicodeRanges gives it: GetGlyphIndices may answer from the
    // fonts the system links to it, which the list's drawing does not always use.
    static std::map<HFONT, std::vector<WCRANGE>> known;
    auto it = known.find(font);
    if (it == known.end()) {
        std::vector<WCRANGE> ranges;
        HDC dc = MeasuringDc();
        if (dc && font) {
            HGDIOBJ old = SelectObject(dc, font);
            if (const DWORD size = GetFontUnicodeRanges(dc, nullptr); size >= sizeof(GLYPHSET)) {
                std::vector<BYTE> buffer(size);
                auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
                set->cbThis = size;
                if (GetFontUnicodeRanges(dc, set)) ranges.assign(set->ranges, set->ranges + set->cRanges);
            }
            SelectObject(dc, old);
        }
        it = known.emplace(font, std::move(ranges)).first;
    }
    const std::vector<WCRANGE>& ranges = it->second;
    if (ranges.empty()) return 0; // nothing known of the font: taken as it is
    int missing = 0;
    for (const wchar_t c : text) {
        if (!Counted(c)) continue;
        const bool has = std::any_of(ranges.begin(), ranges.end(), [c](const WCRANGE& r) {
            return c >= r.wcLow && c < r.wcLow + r.cGlyphs;
        });
        if (!has) ++missing;
    }
    return missing;
}

HFONT FontForText(HFONT font, const std::wstring& text) {
    int fewest = MissingGlyphs(font, text);
    if (fewest == 0) return font;
    LOGFONTW base{};
    if (!GetObjectW(font, sizeof base, &base)) return font;
    HFONT best = font;
    for (const wchar_t* face : kFallbackFaces) {
        HFONT candidate = FallbackFont(base, face);
        if (!candidate) continue;
        const int missing = MissingGlyphs(candidate, text);
        if (missing >= fewest) continue;
        fewest = missing;
        best = candidate;
        if (missing == 0) break;
    }
    return best;
}

} // namespace ui
