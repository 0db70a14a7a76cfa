// Labels: caption and value texts, and links that are exactly as large as their words.
#include "ui/controls.h"
#include "ui/font_fallback.h"

#include "base/win/unique.h"

#include <algorithm>

namespace ui {
namespace {

DWORD LabelStyle(unsigned flags) {
    DWORD style = SS_NOTIFY;
    if (flags & lfRightAlign)
        style |= SS_RIGHT;
    else if (flags & lfCenter)
        style |= SS_CENTER;
    else if (flags & lfWordWrap)
        style |= SS_LEFT;
    else
        style |= SS_LEFTNOWORDWRAP;
    if (flags & lfNoPrefix) style |= SS_NOPREFIX;
    if (flags & lfPathEllipsis) style |= SS_PATHELLIPSIS;
    return style;
}

} // namespace

// ---- Label

Label::Label(Container& parent, int id, const std::wstring& text, const Bounds& bounds, unsigned flags)
    : Control(parent, id, L"STATIC", text, LabelStyle(flags), 0, bounds), flags_(flags) {}

void Label::Command(WORD code) {
    if (code == STN_CLICKED && OnClick) OnClick();
}

SIZE Label::TextExtent() const {
    const std::wstring text = Text();
    const base::win::WindowDc owned(Handle());
    HDC dc = owned.Get();
    if (!dc) return SIZE{};
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0)));
    // As the static control draws it.
    const bool wraps = (flags_ & (lfWordWrap | lfRightAlign | lfCenter)) != 0;
    RECT rect{0, 0, wraps ? OwnerForm().Scale(GetBounds().width) : 0, 0};
    UINT format = DT_CALCRECT | DT_EXPANDTABS | (wraps ? DT_WORDBREAK : DT_SINGLELINE);
    if (flags_ & lfNoPrefix) format |= DT_NOPREFIX;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
    SelectObject(dc, old);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

namespace {
// How far the glyphs of one line of text really reach, in pixels: drawn without underline into a bitmap of
// the measured size, the rightmost column that is not background. Some fonts (Wine's Tahoma among them)
// draw their glyphs narrower than the extent they report, and an underline drawn to that extent would
// run on past the words.
int InkWidth(HWND control, const std::wstring& text, SIZE extent, UINT prefixFormat) {
    if (text.empty() || extent.cx <= 0 || extent.cy <= 0) return extent.cx;
    LOGFONTW look{};
    if (!GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof look, &look))
        return extent.cx;
    look.lfUnderline = FALSE;
    look.lfQuality = NONANTIALIASED_QUALITY;
    const base::win::UniqueFont plain(CreateFontIndirectW(&look));
    const base::win::UniqueMemoryDc owned(CreateCompatibleDC(base::win::WindowDc(control).Get()));
    HDC dc = owned.Get();
    if (!dc || !plain) return extent.cx;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = extent.cx;
    info.bmiHeader.biHeight = -extent.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const base::win::UniqueBitmap bitmap(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    int width = extent.cx;
    if (bitmap && bits) {
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap.Get());
        HGDIOBJ oldFont = SelectObject(dc, plain.Get());
        RECT all{0, 0, extent.cx, extent.cy};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &all,
                  DT_SINGLELINE | DT_EXPANDTABS | prefixFormat);
        GdiFlush();
        const auto* pixels = static_cast<const DWORD*>(bits);
        width = 0;
        for (int x = extent.cx - 1; x >= 0 && width == 0; --x)
            for (int y = 0; y < extent.cy; ++y)
                if ((pixels[y * extent.cx + x] & 0xFFFFFF) != 0xFFFFFF) {
                    width = x + 1;
                    break;
                }
        if (width == 0) width = extent.cx;
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
    }
    return width;
}
} // namespace

// A link is exactly as large as its text, with a pixel beside it for the focus mark: its underline, its
// hand cursor and its click reach no further than the words. Its place stays that of its bounds. A link
// whose text takes one line is drawn as one line and ends where its glyphs end; one that wraps keeps
// its lines' extent (narrower, it would wrap otherwise).
void Label::FitToText() {
    const bool wraps = (flags_ & (lfWordWrap | lfRightAlign | lfCenter)) != 0;
    SIZE text = TextExtent();
    bool oneLine = !wraps;
    if (wraps) {
        TEXTMETRICW metrics{};
        const base::win::WindowDc dc(Handle());
        HGDIOBJ old =
            SelectObject(dc.Get(), reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0)));
        GetTextMetricsW(dc.Get(), &metrics);
        SelectObject(dc.Get(), old);
        oneLine = text.cy <= metrics.tmHeight;
        const LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
        const LONG_PTR type = oneLine ? SS_LEFTNOWORDWRAP : LabelStyle(flags_) & SS_TYPEMASK;
        if ((style & SS_TYPEMASK) != type)
            SetWindowLongPtrW(Handle(), GWL_STYLE, (style & ~SS_TYPEMASK) | type);
    }
    if (oneLine) text.cx = InkWidth(Handle(), Text(), text, (flags_ & lfNoPrefix) ? DT_NOPREFIX : 0);
    const Bounds bounds = GetBounds();
    const int width = std::min(static_cast<int>(text.cx) + 1, OwnerForm().Scale(bounds.width));
    const int height = std::max(static_cast<int>(text.cy) + 2, 1);
    SetWindowPos(Handle(), nullptr, 0, 0, std::max(width, 1), height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Label::ApplyDpi(int oldDpi, int newDpi) {
    Control::ApplyDpi(oldDpi, newDpi);
    TextChanged();
}

void Label::TextChanged() {
    ShowAllCharacters();
    if (link_) FitToText();
}

void Label::ShowAllCharacters() {
    const HFONT shown = FontForText(BaseFont(), Text());
    if (reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0)) != shown)
        SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(shown), TRUE);
}

bool Label::BeforeMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (!link_) return false;
    switch (msg) {
    case WM_GETDLGCODE:
        // Enter on a focused link opens it, as on a push button; the dialog keys otherwise keep their
        // meaning (Tab moves on, Escape cancels).
        if (const auto* key = reinterpret_cast<const MSG*>(lParam);
            key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) {
            result = DLGC_WANTMESSAGE | DLGC_STATIC;
            return true;
        }
        return false;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_SPACE) {
            Click();
            result = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void Label::AfterMessage(UINT msg, WPARAM, LPARAM) {
    if (!link_) return;
    if (msg == WM_SETFOCUS || msg == WM_KILLFOCUS) {
        InvalidateRect(Handle(), nullptr, TRUE);
    } else if (msg == WM_PAINT && GetFocus() == Handle()) {
        // The focus mark, drawn around the text once the control has drawn it.
        if (const base::win::WindowDc dc(Handle()); dc) {
            RECT rect{};
            GetClientRect(Handle(), &rect);
            DrawFocusRect(dc.Get(), &rect);
        }
    }
}

void Label::SetBold(bool bold) {
    FontSpec spec;
    spec.bold = bold;
    SetFont(spec);
}

void Label::SetLinkStyle() {
    FontSpec spec;
    spec.underline = true;
    SetFont(spec);
    SetTextColor(RGB(0, 0, 255));
    SetHandCursor(true);
    link_ = true;
    SetWindowLongPtrW(Handle(), GWL_STYLE, GetWindowLongPtrW(Handle(), GWL_STYLE) | WS_TABSTOP);
    FitToText();
}

} // namespace ui
