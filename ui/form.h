#pragma once
// A form: one top-level window with its controls, owned by the application window.
#include "base/win/unique.h"
#include "ui/window.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ui {

class Control;
class Button;
class Form;

// The window class of every form.
inline constexpr wchar_t kFormClassName[] = L"TScoutraForm";

// Modal results (the values of the standard dialog button ids).
enum ModalResult : int {
    mrNone = 0,
    mrOk = IDOK,
    mrCancel = IDCANCEL,
    mrAbort = IDABORT,
    mrRetry = IDRETRY,
    mrIgnore = IDIGNORE,
    mrYes = IDYES,
    mrNo = IDNO,
};

enum class BorderStyle {
    SingleMinimize, // fixed single border, system menu and minimise box (no maximise)
    Dialog,         // fixed dialog frame with a close box
    DialogNoClose,  // fixed dialog frame without border icons
    SizeableDialog, // a dialog the user can resize (its layout is its smallest size), with a close box
};

struct FormOptions {
    BorderStyle border = BorderStyle::Dialog;
    int clientWidth = 300;
    int clientHeight = 200;
    bool topmost = false;    // kept above other windows
    bool keyPreview = false; // key events reach the form before its controls
    bool taskbarButton = false;
};

struct FontSpec {
    int height = 11; // pixels
    bool bold = false;
    bool underline = false;
    std::wstring face = L"Tahoma";
    bool operator<(const FontSpec& o) const {
        return std::tie(height, bold, underline, face) < std::tie(o.height, o.bold, o.underline, o.face);
    }
};

// Something controls can be placed on: a form or a panel.
class Container {
public:
    virtual HWND ContainerHandle() const = 0;
    virtual Form& ContainerForm() = 0;

protected:
    ~Container() = default;
};

class Form : public Window, public Container {
public:
    explicit Form(const FormOptions& options);
    ~Form() override;

    // Constructs a form, then runs its create hook: the hook of the most derived class runs, with every
    // control in place.
    template <class T, class... Args> static std::unique_ptr<T> Create(Args&&... args) {
        auto form = std::make_unique<T>(std::forward<Args>(args)...);
        static_cast<Form*>(form.get())->OnCreate();
        return form;
    }

    HWND ContainerHandle() const override { return Handle(); }
    Form& ContainerForm() override { return *this; }

    // Creates a control owned by this form on the given container (this form or one of its panels).
    template <class T, class... Args> T* Add(Container& parent, Args&&... args) {
        auto control = std::make_unique<T>(parent, NextControlId(), std::forward<Args>(args)...);
        T* raw = control.get();
        Adopt(std::move(control));
        return raw;
    }

    std::wstring Caption() const;
    void SetCaption(const std::wstring& caption);

    // The layout is given in pixels at 96 DPI; the form scales it, and every font, by its window's DPI and
    // follows a change of that DPI (WM_DPICHANGED, when the window moves to another monitor).
    int Dpi() const { return dpi_; }
    int Scale(int value) const;
    // Client size in the 96-DPI layout's units.
    SIZE ClientSize() const;
    void SetClientSize(int width, int height);
    // Outer window size, in pixels.
    SIZE WindowSize() const;
    void SetWindowSize(int width, int height);
    void CenterOnScreen();

    bool Visible() const;
    // Runs the show hook (when the form is not yet visible), then shows the form.
    void Show();
    void Hide();
    // Shows the form modally: every other window of the thread is disabled until a modal result is set.
    int ShowModal();
    bool IsModal() const { return modal_; }
    int GetModalResult() const { return modalResult_; }
    void SetModalResult(int result) { modalResult_ = result; }
    // Asks the form to close, as the close box does: close query, then hide (or end the modal loop, or,
    // for the main form, terminate the application).
    void Close();
    // Runs the destroy hook once and destroys the window.
    void Destroy();

    // Default and cancel buttons: Enter clicks the first visible and enabled default button, Escape the
    // first visible and enabled cancel button.
    void AddDefaultButton(Button* button);
    void AddCancelButton(Button* button);
    void RemoveCancelButton(Button* button);

    // The keyboard focus goes to the control now, or when the form is next shown.
    void FocusControl(Control* control);
    // When the focus is on the form itself, on a control that cannot be seen (a hidden page) or disabled,
    // or lost while the form is active, it moves to the default button that can take it, else to the first
    // control in tab order that can.
    void KeepFocusInView();

    // A font of the form's DPI (a FontSpec's height is in 96-DPI pixels).
    HFONT Font(const FontSpec& spec);
    HFONT DefaultFont() { return Font(FontSpec{}); }

    // The form behind a top-level window, or nullptr.
    static Form* FromRoot(HWND hwnd);

    // Called by the message loop for key-up messages of this form's windows when key preview is on.
    void PreviewKeyUp(const MSG& msg);

protected:
    // Hooks.
    virtual void OnCreate() {}
    virtual void OnShow() {}
    virtual bool OnCloseQuery() { return true; }
    virtual void OnDestroy() {}
    virtual void OnKeyUp(WORD key) {}
    // The form and its controls have been laid out anew for another DPI.
    virtual void OnDpiChanged() {}
    // Window messages not handled by the form layer (user messages among them); return true when handled.
    virtual bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) { return false; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    friend class Control;
    int NextControlId() { return nextId_++; }
    void ChangeDpi(int dpi, const RECT* suggested);
    // A control of this form received the keyboard focus.
    void ControlFocused(Control* control);
    // The platform's rule for the default border: a focused push button has it, otherwise the active
    // default button of the visible page.
    void UpdateDefaultBorder(Control* focused);
    void FitClientSize();
    void SaveFocus();
    void RestoreFocus();
    void Adopt(std::unique_ptr<Control> control);
    Control* FindControl(HWND hwnd) const;
    Control* FindControl(int id) const;
    Button* FirstActive(const std::vector<Button*>& buttons) const;
    void CloseRequest();

    FormOptions options_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::unordered_map<HWND, Control*> byHandle_;
    std::unordered_map<int, Control*> byId_;
    std::vector<Button*> defaultButtons_;
    std::vector<Button*> cancelButtons_;
    std::map<FontSpec, base::win::UniqueFont> fonts_;
    Control* pendingFocus_ = nullptr;
    HWND savedFocus_ = nullptr; // the focused control while the form is not active
    bool borderUpdatePosted_ = false;
    int dpi_ = 96;
    SIZE designClient_{};
    int nextId_ = 100;
    int modalResult_ = mrNone;
    bool modal_ = false;
    bool destroyed_ = false;
    bool destroying_ = false;
};

} // namespace ui
