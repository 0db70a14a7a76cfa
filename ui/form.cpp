#include "ui/form.h"

#include "base/win/window_text.h"

#include "ui/application.h"
#include "ui/controls.h"
#include "ui/dpi.h"
#include "ui/other_windows.h"

#include <algorithm>

#include <exception>
#include <stdexcept>

namespace ui {
namespace {
// Key-up messages previewed by the message loop are handed to the form through its own window procedure,
// so that its hook runs inside the dispatch boundary.
constexpr UINT kPreviewKeyUp = WM_APP + 0x3F01;
// The default border is put right again once the message that moved the focus is done: the keyboard
// handling of IsDialogMessage changes button styles of its own after it has moved the focus.
constexpr UINT kUpdateDefaultBorder = WM_APP + 0x3F02;

void StylesFor(const FormOptions& options, DWORD& style, DWORD& exStyle) {
    switch (options.border) {
    case BorderStyle::SingleMinimize:
        style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        exStyle = 0;
        break;
    case BorderStyle::Dialog:
        style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        exStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
        break;
    case BorderStyle::DialogNoClose:
        style = WS_POPUP | WS_CAPTION;
        exStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
        break;
    case BorderStyle::SizeableDialog:
        style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
        exStyle = WS_EX_WINDOWEDGE;
        break;
    }
    // No WS_CLIPCHILDREN: a group box does not paint its inside, the parent's background does.
    exStyle |= WS_EX_CONTROLPARENT;
    if (options.topmost) exStyle |= WS_EX_TOPMOST;
    if (options.taskbarButton) exStyle |= WS_EX_APPWINDOW;
}

// Every form shows the program's icon, icon 1 of the executable, in the title bar and task bar sizes (a
// program without one, such as a test, shows the platform's default). Shared icons need no freeing.
void SetProgramIcon(HWND form) {
    constexpr int kProgramIconId = 1;
    const struct {
        WPARAM which;
        int width, height;
    } sizes[] = {{ICON_BIG, SM_CXICON, SM_CYICON}, {ICON_SMALL, SM_CXSMICON, SM_CYSMICON}};
    for (const auto& size : sizes)
        if (HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                     GetSystemMetrics(size.width), GetSystemMetrics(size.height), LR_SHARED))
            SendMessageW(form, WM_SETICON, size.which, reinterpret_cast<LPARAM>(icon));
}

} // namespace

Form::Form(const FormOptions& options) : options_(options) {
    Application& app = Application::Instance();
    app.CreateHandle();
    RegisterWindowClass(kFormClassName, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    DWORD style = 0, exStyle = 0;
    StylesFor(options_, style, exStyle);
    CreateHandle(exStyle, kFormClassName, L"", style, CW_USEDEFAULT, CW_USEDEFAULT, options_.clientWidth,
                 options_.clientHeight, app.Handle());
    // The window's own DPI is known once it exists.
    dpi_ = WindowDpi(Handle());
    SetClientSize(options_.clientWidth, options_.clientHeight);
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont()), FALSE);
    SetProgramIcon(Handle());
    CenterOnScreen();
}

Form::~Form() {
    destroyed_ = true;
    destroying_ = true;
    DestroyHandle();
    for (auto& control : controls_)
        control->hwnd_ = nullptr;
    controls_.clear();
    fonts_.clear();
}

void Form::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    std::exception_ptr error;
    try {
        OnDestroy();
    } catch (...) {
        error = std::current_exception();
    }
    destroying_ = true;
    DestroyHandle();
    for (auto& control : controls_)
        control->hwnd_ = nullptr;
    if (error) std::rethrow_exception(error);
}

void Form::Adopt(std::unique_ptr<Control> control) {
    byHandle_[control->Handle()] = control.get();
    byId_[control->Id()] = control.get();
    controls_.push_back(std::move(control));
}

Control* Form::FindControl(HWND hwnd) const {
    auto it = byHandle_.find(hwnd);
    return it == byHandle_.end() ? nullptr : it->second;
}

Control* Form::FindControl(int id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

std::wstring Form::Caption() const {
    return base::win::WindowText(Handle());
}

void Form::SetCaption(const std::wstring& caption) {
    SetWindowTextW(Handle(), caption.c_str());
}

int Form::Scale(int value) const {
    return ScaleToDpi(value, dpi_);
}

SIZE Form::ClientSize() const {
    RECT rect{};
    GetClientRect(Handle(), &rect);
    return SIZE{ScaleFromDpi(rect.right - rect.left, dpi_), ScaleFromDpi(rect.bottom - rect.top, dpi_)};
}

void Form::SetClientSize(int width, int height) {
    designClient_ = SIZE{width, height};
    RECT rect{0, 0, Scale(width), Scale(height)};
    AdjustWindowRectForDpi(rect, static_cast<DWORD>(GetWindowLongW(Handle(), GWL_STYLE)),
                           static_cast<DWORD>(GetWindowLongW(Handle(), GWL_EXSTYLE)), dpi_);
    SetWindowSize(rect.right - rect.left, rect.bottom - rect.top);
    FitClientSize();
}

// The frame the system draws may differ from the computed one (its metrics at another DPI): the window
// is then sized again until its client area is exactly the layout's.
void Form::FitClientSize() {
    RECT client{};
    GetClientRect(Handle(), &client);
    const int dx = Scale(designClient_.cx) - client.right, dy = Scale(designClient_.cy) - client.bottom;
    if (dx == 0 && dy == 0) return;
    SIZE window = WindowSize();
    SetWindowSize(window.cx + dx, window.cy + dy);
}

void Form::ChangeDpi(int dpi, const RECT* suggested) {
    if (dpi <= 0 || dpi == dpi_) return;
    const int oldDpi = dpi_;
    dpi_ = dpi;
    // The fonts of the old DPI stay alive until every control has its new one.
    std::map<FontSpec, base::win::UniqueFont> oldFonts;
    oldFonts.swap(fonts_);
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont()), FALSE);
    // The size follows from the layout at the new DPI; the place is the one the system suggests.
    RECT rect{0, 0, Scale(designClient_.cx), Scale(designClient_.cy)};
    AdjustWindowRectForDpi(rect, static_cast<DWORD>(GetWindowLongW(Handle(), GWL_STYLE)),
                           static_cast<DWORD>(GetWindowLongW(Handle(), GWL_EXSTYLE)), dpi_);
    RECT now{};
    GetWindowRect(Handle(), &now);
    const POINT place = suggested ? POINT{suggested->left, suggested->top} : POINT{now.left, now.top};
    SetWindowPos(Handle(), nullptr, place.x, place.y, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    FitClientSize();
    for (auto& control : controls_)
        control->ApplyDpi(oldDpi, dpi_);
    oldFonts.clear(); // the controls hold the new fonts now
    OnDpiChanged();
    InvalidateRect(Handle(), nullptr, TRUE);
}

SIZE Form::WindowSize() const {
    RECT rect{};
    GetWindowRect(Handle(), &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void Form::SetWindowSize(int width, int height) {
    SetWindowPos(Handle(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::CenterOnScreen() {
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SIZE size = WindowSize();
    int x = work.left + (work.right - work.left - size.cx) / 2;
    int y = work.top + (work.bottom - work.top - size.cy) / 2;
    SetWindowPos(Handle(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Form::Visible() const {
    return (GetWindowLongW(Handle(), GWL_STYLE) & WS_VISIBLE) != 0;
}

void Form::Show() {
    if (!Visible()) {
        OnShow();
        ShowWindow(Handle(), SW_SHOW);
    }
    if (pendingFocus_) {
        ::SetFocus(pendingFocus_->Handle());
        pendingFocus_ = nullptr;
    } else {
        HWND focus = GetFocus();
        if (!focus || (focus != Handle() && !IsChild(Handle(), focus)))
            if (HWND first = GetNextDlgTabItem(Handle(), nullptr, FALSE)) ::SetFocus(first);
    }
}

void Form::Hide() {
    ShowWindow(Handle(), SW_HIDE);
}

int Form::ShowModal() {
    if (modal_ || Visible()) throw std::logic_error("Cannot make a visible window modal");
    // The window that was active before is active again afterwards (the forms' owner is never shown, so
    // the system would activate no window of ours).
    const HWND previous = GetActiveWindow();
    OtherWindowsDisabled others(Handle());
    modalResult_ = mrNone;
    modal_ = true;

    struct Restore {
        Form& form;
        OtherWindowsDisabled& others;
        HWND previous;
        ~Restore() {
            others.Restore(); // before the activation below, which needs them enabled
            form.modal_ = false;
            if (form.Handle()) form.Hide();
            if (previous != form.Handle()) ActivateAgain(previous);
        }
    } restore{*this, others, previous};

    Show();
    Application& app = Application::Instance();
    while (modalResult_ == mrNone) {
        if (app.Terminated()) {
            modalResult_ = mrCancel;
            break;
        }
        app.HandleMessage();
    }
    return modalResult_;
}

void Form::Close() {
    if (Handle()) SendMessageW(Handle(), WM_CLOSE, 0, 0);
}

void Form::CloseRequest() {
    if (!OnCloseQuery()) return;
    Application& app = Application::Instance();
    if (modal_)
        modalResult_ = mrCancel;
    else if (app.MainForm() == this)
        app.Terminate();
    else
        Hide();
}

void Form::AddDefaultButton(Button* button) {
    defaultButtons_.push_back(button);
}
void Form::AddCancelButton(Button* button) {
    if (std::find(cancelButtons_.begin(), cancelButtons_.end(), button) == cancelButtons_.end())
        cancelButtons_.push_back(button);
}
void Form::RemoveCancelButton(Button* button) {
    cancelButtons_.erase(std::remove(cancelButtons_.begin(), cancelButtons_.end(), button),
                         cancelButtons_.end());
}

void Form::ControlFocused(Control* control) {
    if (destroying_) return;
    UpdateDefaultBorder(control);
    if (!borderUpdatePosted_)
        borderUpdatePosted_ = PostMessageW(Handle(), kUpdateDefaultBorder, 0, 0) != FALSE;
}

void Form::UpdateDefaultBorder(Control* focused) {
    Button* focusedButton = dynamic_cast<Button*>(focused);
    Button* active = focusedButton ? focusedButton : FirstActive(defaultButtons_);
    for (auto& control : controls_) {
        auto* button = dynamic_cast<Button*>(control.get());
        if (!button) continue;
        // A default button of a hidden page keeps its border for when its page shows.
        const bool waiting =
            !IsWindowVisible(button->Handle()) &&
            std::find(defaultButtons_.begin(), defaultButtons_.end(), button) != defaultButtons_.end();
        button->ShowDefaultBorder(button == active || waiting);
    }
}

void Form::KeepFocusInView() {
    if (destroying_ || !Visible()) return;
    HWND focus = GetFocus();
    const bool lost = !focus && GetActiveWindow() == Handle();
    if (!lost && focus != Handle() && !(focus && IsChild(Handle(), focus)))
        return; // the keyboard is elsewhere
    if (focus && focus != Handle() && IsWindowVisible(focus) && IsWindowEnabled(focus)) return;
    // The default button first, where one can take it: Enter then does what it did before, never what a
    // link that happens to come first would do.
    if (Button* button = FirstActive(defaultButtons_)) {
        ::SetFocus(button->Handle());
        return;
    }
    HWND first = GetNextDlgTabItem(Handle(), nullptr, FALSE);
    if (first && !IsWindowVisible(first)) first = nullptr;
    if (first != focus) ::SetFocus(first ? first : Handle());
}

void Form::SaveFocus() {
    HWND focus = GetFocus();
    if (focus && IsChild(Handle(), focus)) savedFocus_ = focus;
}

// As a dialog does: the control that had the focus when the form was left has it again, else the first
// control in tab order.
void Form::RestoreFocus() {
    HWND focus = savedFocus_;
    savedFocus_ = nullptr;
    if (!focus || !IsWindow(focus) || !IsChild(Handle(), focus) || !IsWindowVisible(focus) ||
        !IsWindowEnabled(focus))
        focus = GetNextDlgTabItem(Handle(), nullptr, FALSE);
    ::SetFocus(focus ? focus : Handle());
}

Button* Form::FirstActive(const std::vector<Button*>& buttons) const {
    for (Button* button : buttons)
        if (IsWindowVisible(button->Handle()) && IsWindowEnabled(button->Handle())) return button;
    return nullptr;
}

void Form::FocusControl(Control* control) {
    if (Visible())
        ::SetFocus(control->Handle());
    else
        pendingFocus_ = control;
}

HFONT Form::Font(const FontSpec& spec) {
    auto it = fonts_.find(spec);
    if (it != fonts_.end()) return it->second.Get();
    HFONT font = CreateFontW(-Scale(spec.height), 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, FALSE,
                             spec.underline, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, spec.face.c_str());
    if (!font)
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    else
        fonts_[spec].Reset(font);
    return font;
}

Form* Form::FromRoot(HWND hwnd) {
    return dynamic_cast<Form*>(Window::FromHandle(hwnd));
}

void Form::PreviewKeyUp(const MSG& msg) {
    if (options_.keyPreview) SendMessageW(Handle(), kPreviewKeyUp, msg.wParam, msg.lParam);
}

LRESULT Form::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!destroying_) {
        switch (msg) {
        case WM_COMMAND: {
            Control* control = nullptr;
            if (lParam)
                control = FindControl(reinterpret_cast<HWND>(lParam));
            else if (LOWORD(wParam) == IDCANCEL)
                control = FirstActive(cancelButtons_);
            else
                control = FindControl(static_cast<int>(LOWORD(wParam)));
            if (control) {
                // Escape and the default id arrive without a code of their own: they are clicks.
                control->Command(lParam ? HIWORD(wParam) : static_cast<WORD>(BN_CLICKED));
                return 0;
            }
            break;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (Control* control = FindControl(header->hwndFrom)) {
                LRESULT result = 0;
                if (control->Notify(*header, result)) return result;
            }
            break;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            if (Control* control = FindControl(reinterpret_cast<HWND>(lParam)))
                if (HBRUSH brush = control->ControlColor(reinterpret_cast<HDC>(wParam)))
                    return reinterpret_cast<LRESULT>(brush);
            break;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT)
                if (Control* control = FindControl(reinterpret_cast<HWND>(wParam));
                    control && control->HandCursor()) {
                    SetCursor(LoadCursorW(nullptr, IDC_HAND));
                    return TRUE;
                }
            break;
        case DM_GETDEFID:
            if (Button* button = FirstActive(defaultButtons_)) return MAKELRESULT(button->Id(), DC_HASDEFID);
            return 0;
        case WM_CLOSE:
            CloseRequest();
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE)
                SaveFocus();
            else if (!HIWORD(wParam)) // not minimised
                RestoreFocus();
            return 0;
        case WM_DPICHANGED:
            ChangeDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
            return 0;
        case kPreviewKeyUp:
            OnKeyUp(static_cast<WORD>(wParam));
            return 0;
        case kUpdateDefaultBorder:
            borderUpdatePosted_ = false;
            if (HWND focus = GetFocus(); focus && IsChild(Handle(), focus))
                UpdateDefaultBorder(FindControl(focus));
            return 0;
        default:
            break;
        }
        LRESULT result = 0;
        if (HandleMessage(msg, wParam, lParam, result)) return result;
    }
    return Window::WindowProc(msg, wParam, lParam);
}

} // namespace ui
