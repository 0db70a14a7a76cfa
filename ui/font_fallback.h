#pragma once
// Characters a control's font lacks (a ★ in an extension's name, a Japanese profile name in Tahoma) are
// drawn in another font that has them, as the system's own font linking would, on every system: Windows
// links Tahoma to other fonts only for some scripts, and Wine to fonts it may not have.
#include <windows.h>

#include <string>

namespace ui {

// `font` where it has a glyph for every character of `text`, else the first font of the fallback list
// (the fonts of Windows that cover symbols and the East Asian scripts, then those of common free font
// packages) at the same size and weight that has them all, else the one that lacks fewest. Characters
// outside the Basic Multilingual Plane and control characters are not counted. The fonts made here live
// as long as the program: a handful, shared by every control.
HFONT FontForText(HFONT font, const std::wstring& text);

// How many characters of `text` `font` has no glyph for (as FontForText counts them).
int MissingGlyphs(HFONT font, const std::wstring& text);

} // namespace ui
