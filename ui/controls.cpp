#include "ui/controls.h"

#include "base/win/error.h"
#include "base/win/text.h"
#include "base/win/unique.h"
#include "base/win/window_text.h"
#include "ui/dpi.h"
#include "ui/handle_map.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace ui {
namespace {
constexpr wchar_t kPanelClassName[] = L"TScoutraPanel";

std::string ErrorText(const std::string& what, DWORD code) {
    return base::win::ToUtf8(base::win::ErrorText(base::win::FromUtf8(what), code));
}

// A panel passes its controls' notifications on to its form, which dispatches them.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        if (HWND root = GetAncestor(hwnd, GA_ROOT); root && root != hwnd)
            return SendMessageW(root, msg, wParam, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const wchar_t* PanelClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PanelProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kPanelClassName;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered)
        throw std::runtime_error(ErrorText("Cannot register the panel window class", GetLastError()));
    return kPanelClassName;
}

// A control's window runs through Control::ControlProc first. The map holds, per window, the control and
// the procedure to pass every message on to; the control is gone from it once the object is.
struct Subclassed {
    Control* control = nullptr;
    WNDPROC original = nullptr;
};

HandleMap<Subclassed>& SubclassedWindows() {
    static HandleMap<Subclassed> windows;
    return windows;
}

LONG_PTR ProcValue(WNDPROC proc) {
    return reinterpret_cast<LONG_PTR>(proc);
}

// The picture at the given DPI: a copy of the 96-DPI design's bitmap stretched smoothly to its size there.
HBITMAP ScaledCopy(HBITMAP source, int dpi) {
    BITMAP info{};
    if (!GetObjectW(source, sizeof info, &info)) return nullptr;
    const int width = ScaleToDpi(info.bmWidth, dpi), height = ScaleToDpi(info.bmHeight, dpi);
    if (width == info.bmWidth && height == info.bmHeight)
        return static_cast<HBITMAP>(CopyImage(source, IMAGE_BITMAP, 0, 0, 0));
    const base::win::WindowDc screen(nullptr);
    const base::win::UniqueMemoryDc from(CreateCompatibleDC(screen.Get()));
    const base::win::UniqueMemoryDc to(CreateCompatibleDC(screen.Get()));
    HBITMAP scaled = CreateCompatibleBitmap(screen.Get(), width, height);
    if (from && to && scaled) {
        HGDIOBJ oldFrom = SelectObject(from.Get(), source);
        HGDIOBJ oldTo = SelectObject(to.Get(), scaled);
        SetStretchBltMode(to.Get(), HALFTONE);
        SetBrushOrgEx(to.Get(), 0, 0, nullptr);
        StretchBlt(to.Get(), 0, 0, width, height, from.Get(), 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
        SelectObject(from.Get(), oldFrom);
        SelectObject(to.Get(), oldTo);
    }
    return scaled;
}

} // namespace

// ---- Control

Control::Control(Container& parent, int id, const wchar_t* className, const std::wstring& text, DWORD style,
                 DWORD exStyle, const Bounds& bounds)
    : form_(parent.ContainerForm()), id_(id), design_(bounds) {
    hwnd_ = CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style,
                            form_.Scale(bounds.x), form_.Scale(bounds.y), form_.Scale(bounds.width),
                            form_.Scale(bounds.height), parent.ContainerHandle(),
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                            nullptr);
    if (!hwnd_) throw std::runtime_error(ErrorText("Cannot create a control", GetLastError()));
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(form_.DefaultFont()), FALSE);
    // Focus changes are the form's business (the default border follows the focus). The window is
    // subclassed by hand rather than through the common controls' subclass chain, which looks up a window
    // property, a request to the window server, three times for every message.
    Subclassed entry;
    entry.control = this;
    entry.original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC));
    SubclassedWindows().Set(hwnd_, entry);
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, ProcValue(&Control::ControlProc));
}

Control::~Control() {
    if (!hwnd_) return;
    Subclassed entry = SubclassedWindows().Find(hwnd_);
    if (entry.control == this) {
        if (GetWindowLongPtrW(hwnd_, GWLP_WNDPROC) == ProcValue(&Control::ControlProc)) {
            SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, ProcValue(entry.original));
            SubclassedWindows().Erase(hwnd_);
        } else {
            // Somebody subclassed the window after us and still calls our procedure: it passes the
            // messages on until the window goes.
            entry.control = nullptr;
            SubclassedWindows().Set(hwnd_, entry);
        }
    }
    DestroyWindow(hwnd_);
}

namespace {
// Not among the timers of the system's controls.
constexpr UINT_PTR kPaintTimer = 0x4B56;
} // namespace

LRESULT CALLBACK Control::ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const Subclassed entry = SubclassedWindows().Find(hwnd);
    if (!entry.original) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (entry.control && msg != WM_NCDESTROY) {
        try {
            LRESULT own = 0;
            if (entry.control->BeforeMessage(msg, wParam, lParam, own)) return own;
        } catch (...) {
        }
    }
    if (msg == WM_NCDESTROY) {
        if (GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == ProcValue(&Control::ControlProc))
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, ProcValue(entry.original));
        SubclassedWindows().Erase(hwnd);
        return CallWindowProcW(entry.original, hwnd, msg, wParam, lParam);
    }
    LRESULT result = CallWindowProcW(entry.original, hwnd, msg, wParam, lParam);
    // The message may have destroyed the control: only one still in the map is called.
    Control* control = SubclassedWindows().Find(hwnd).control;
    if (!control || control != entry.control || control->hwnd_ != hwnd) return result;
    // Called by the system: nothing may unwind through it.
    try {
        if (msg == WM_SETFOCUS) control->FocusReceived();
        if (msg == WM_TIMER && wParam == kPaintTimer && control->paintScheduled_) {
            KillTimer(hwnd, kPaintTimer);
            control->paintScheduled_ = false;
            control->PaintLater();
        }
        control->AfterMessage(msg, wParam, lParam);
    } catch (...) {
    }
    return result;
}

void Control::FocusReceived() {
    form_.ControlFocused(this);
}

void Control::ApplyDpi(int, int) {
    SetWindowPos(hwnd_, nullptr, form_.Scale(design_.x), form_.Scale(design_.y), form_.Scale(design_.width),
                 form_.Scale(design_.height), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(form_.Font(font_)), TRUE);
}

std::wstring Control::Text() const {
    return base::win::WindowText(hwnd_);
}

void Control::SetText(const std::wstring& text) {
    SetWindowTextW(hwnd_, text.c_str());
    TextChanged();
}

void Control::SetTextPaintLater(const std::wstring& text) {
    if (!SchedulePaint()) {
        SetText(text);
        return;
    }
    // The window's own text, without the control's immediate paint; WM_GETTEXT and the next paint see it.
    DefWindowProcW(hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool Control::SchedulePaint(UINT ms) {
    if (paintScheduled_) return true;
    paintScheduled_ = SetTimer(hwnd_, kPaintTimer, ms, nullptr) != 0;
    return paintScheduled_;
}

void Control::PaintLater() {
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
}

bool Control::Visible() const {
    return (GetWindowLongW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Control::SetVisible(bool visible) {
    ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
    // A hidden control keeps the keyboard focus unless told otherwise, and keys would still reach it (Enter
    // on a hidden page's button clicks it): the focus goes to what can be seen.
    form_.KeepFocusInView();
}

bool Control::Enabled() const {
    return (GetWindowLongW(hwnd_, GWL_STYLE) & WS_DISABLED) == 0;
}

void Control::SetEnabled(bool enabled) {
    EnableWindow(hwnd_, enabled ? TRUE : FALSE);
    // Disabling the focused control leaves the keyboard nowhere.
    if (!enabled) form_.KeepFocusInView();
}

Bounds Control::GetBounds() const {
    return design_;
}

Bounds Control::PixelBounds() const {
    RECT rect{};
    GetWindowRect(hwnd_, &rect);
    MapWindowPoints(nullptr, GetParent(hwnd_), reinterpret_cast<POINT*>(&rect), 2);
    return Bounds{
        .x = rect.left, .y = rect.top, .width = rect.right - rect.left, .height = rect.bottom - rect.top};
}

void Control::SetBounds(const Bounds& bounds) {
    design_ = bounds;
    SetWindowPos(hwnd_, nullptr, form_.Scale(bounds.x), form_.Scale(bounds.y), form_.Scale(bounds.width),
                 form_.Scale(bounds.height), SWP_NOZORDER | SWP_NOACTIVATE);
    BoundsChanged();
}

void Control::SetFont(const FontSpec& spec) {
    font_ = spec;
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(form_.Font(spec)), TRUE);
    TextChanged();
}

HFONT Control::BaseFont() const {
    return form_.Font(font_);
}

void Control::SetFocus() {
    form_.FocusControl(this);
}

void Control::Repaint() {
    InvalidateRect(hwnd_, nullptr, TRUE);
    UpdateWindow(hwnd_);
}

HBRUSH Control::ControlColor(HDC dc) {
    if (!textColor_) return nullptr;
    ::SetTextColor(dc, *textColor_);
    SetBkMode(dc, TRANSPARENT);
    return GetSysColorBrush(COLOR_BTNFACE);
}

void Control::SendCommand(WORD code) {
    SendMessageW(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(id_, code), reinterpret_cast<LPARAM>(hwnd_));
}

// ---- Button

Button::Button(Container& parent, int id, const std::wstring& text, const Bounds& bounds)
    : Control(parent, id, L"BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, 0, bounds) {}

void Button::Command(WORD code) {
    if (code != BN_CLICKED) return;
    if (modalResult_ != mrNone) OwnerForm().SetModalResult(modalResult_);
    if (OnClick) OnClick();
}

void Button::SetDefault(bool isDefault) {
    SendMessageW(Handle(), BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    if (isDefault) OwnerForm().AddDefaultButton(this);
}

void Button::SetCancel(bool isCancel) {
    if (isCancel)
        OwnerForm().AddCancelButton(this);
    else
        OwnerForm().RemoveCancelButton(this);
}

bool Button::HasDefaultBorder() const {
    return (GetWindowLongW(Handle(), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

void Button::ShowDefaultBorder(bool show) {
    if (HasDefaultBorder() != show)
        SendMessageW(Handle(), BM_SETSTYLE, show ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

// ---- CheckBox

CheckBox::CheckBox(Container& parent, int id, const std::wstring& text, const Bounds& bounds)
    : Control(parent, id, L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, 0, bounds) {}

bool CheckBox::Checked() const {
    return SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CheckBox::SetChecked(bool checked) {
    if (checked == Checked()) return;
    SendMessageW(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    SendCommand(BN_CLICKED);
}

void CheckBox::Command(WORD code) {
    if (code == BN_CLICKED && OnClick) OnClick();
}

// ---- GroupBox

GroupBox::GroupBox(Container& parent, int id, const std::wstring& text, const Bounds& bounds)
    : Control(parent, id, L"BUTTON", text, BS_GROUPBOX, 0, bounds) {}

// ---- Bevel

Bevel::Bevel(Container& parent, int id, const Bounds& bounds)
    : Control(parent, id, L"STATIC", L"", bounds.width >= bounds.height ? SS_ETCHEDHORZ : SS_ETCHEDVERT, 0,
              bounds) {}

// ---- Panel

Panel::Panel(Container& parent, int id, const Bounds& bounds)
    : Control(parent, id, PanelClass(), L"", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, bounds) {}

// ---- Picture

Picture::Picture(Container& parent, int id, const Bounds& bounds, bool center)
    : Control(parent, id, L"STATIC", L"", SS_BITMAP | SS_NOTIFY | (center ? SS_CENTERIMAGE : 0), 0, bounds) {}

Picture::~Picture() {
    if (Handle()) {
        auto shown = reinterpret_cast<HBITMAP>(SendMessageW(Handle(), STM_SETIMAGE, IMAGE_BITMAP, 0));
        // The control may have shown a copy of our bitmap; then that copy is ours to delete as well.
        if (shown != bitmap_.Get()) base::win::UniqueBitmap copy(shown);
    }
}

void Picture::LoadFromFile(const std::wstring& path) {
    auto bitmap =
        static_cast<HBITMAP>(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (!bitmap)
        throw std::runtime_error(
            ErrorText("Cannot load the picture \"" + base::win::ToUtf8(path) + "\"", GetLastError()));
    SetPicture(bitmap);
}

bool Picture::LoadFromResource(int id) {
    auto bitmap = static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
    if (!bitmap) return false;
    SetPicture(bitmap);
    return true;
}

void Picture::SetPicture(HBITMAP original) {
    HBITMAP scaled = ScaledCopy(original, OwnerForm().Dpi());
    original_.Reset();
    if (!scaled) {
        SetBitmap(original); // shown as loaded, and not scaled later
        return;
    }
    SetBitmap(scaled);
    original_.Reset(original);
}

void Picture::ApplyDpi(int oldDpi, int newDpi) {
    Control::ApplyDpi(oldDpi, newDpi);
    if (!original_) return;
    if (HBITMAP scaled = ScaledCopy(original_.Get(), newDpi)) SetBitmap(scaled);
}

void Picture::SetBitmap(HBITMAP bitmap) {
    auto previous = reinterpret_cast<HBITMAP>(
        SendMessageW(Handle(), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    // The control may have shown a copy of our bitmap; then that copy is ours to delete as well.
    if (previous != bitmap_.Get()) base::win::UniqueBitmap copy(previous);
    bitmap_.Reset(bitmap);
}

void Picture::Command(WORD code) {
    if (code == STN_CLICKED && OnClick) OnClick();
}

// ---- ProgressBar

ProgressBar::ProgressBar(Container& parent, int id, const Bounds& bounds)
    : Control(parent, id, PROGRESS_CLASSW, L"", 0, 0, bounds) {}

void ProgressBar::SetRange(int minimum, int maximum) {
    SendMessageW(Handle(), PBM_SETRANGE32, minimum, maximum);
}
void ProgressBar::SetStep(int step) {
    SendMessageW(Handle(), PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}
int ProgressBar::Position() const {
    return static_cast<int>(SendMessageW(Handle(), PBM_GETPOS, 0, 0));
}
void ProgressBar::SetPosition(int position) {
    SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

} // namespace ui
