#pragma once
// Controls: thin wrappers over the system's child windows, owned by their form.
#include "ui/form.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace ui {

struct Bounds {
    int x = 0, y = 0, width = 0, height = 0;
};

class Control {
public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    HWND Handle() const { return hwnd_; }
    int Id() const { return id_; }
    Form& OwnerForm() const { return form_; }

    std::wstring Text() const;
    void SetText(const std::wstring& text);
    // The same for a text that changes many times a second (a counter): the window holds the new text at
    // once, and the control paints it within kPaintLaterMs, once for any number of changes meanwhile.
    // Under Wine a label paints itself synchronously on every change, which costs about a millisecond.
    static constexpr UINT kPaintLaterMs = 100;
    void SetTextPaintLater(const std::wstring& text);

    // The control's own visibility (not that of its parents).
    bool Visible() const;
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    bool Enabled() const;
    void SetEnabled(bool enabled);

    // Position and size in the parent's client coordinates, in the form's 96-DPI layout units (the window
    // itself is scaled by the form's DPI).
    Bounds GetBounds() const;
    void SetBounds(const Bounds& bounds);
    // The same in pixels, as the window stands.
    Bounds PixelBounds() const;

    void SetFont(const FontSpec& spec);
    void SetTextColor(COLORREF color) { textColor_ = color; }
    void SetHandCursor(bool hand) { handCursor_ = hand; }
    bool HandCursor() const { return handCursor_; }
    void SetFocus();
    void Repaint();

protected:
    Control(Container& parent, int id, const wchar_t* className, const std::wstring& text, DWORD style,
            DWORD exStyle, const Bounds& bounds);

    // The font the control was given (SetFont, or the form's default), before any fallback for its text.
    HFONT BaseFont() const;
    // WM_COMMAND notification code sent by this control.
    virtual void Command(WORD code) {}
    // WM_NOTIFY from this control; return true when handled.
    virtual bool Notify(const NMHDR& header, LRESULT& result) { return false; }
    virtual HBRUSH ControlColor(HDC dc);
    // The form's DPI changed: place and font follow.
    virtual void ApplyDpi(int oldDpi, int newDpi);
    // The control received the keyboard focus.
    virtual void FocusReceived();
    // Sees every message of the control's window before the control: true, with the result, when it
    // handled the message itself.
    virtual bool BeforeMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) { return false; }
    // Sees every message of the control's window after the control has handled it.
    virtual void AfterMessage(UINT msg, WPARAM wParam, LPARAM lParam) {}
    // The text was set through SetText, or the bounds through SetBounds.
    virtual void TextChanged() {}
    virtual void BoundsChanged() {}
    // Sends a notification to the parent as the system does, so that it takes the normal dispatch path.
    void SendCommand(WORD code);
    // Asks for PaintLater within ms, from whatever message loop runs then (false: no timer).
    bool SchedulePaint(UINT ms = kPaintLaterMs);
    // The scheduled paint is due: by default the whole control is repainted.
    virtual void PaintLater();

private:
    friend class Form;
    static LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    Form& form_;
    HWND hwnd_ = nullptr;
    int id_;
    Bounds design_;
    FontSpec font_;
    std::optional<COLORREF> textColor_;
    bool handCursor_ = false;
    bool paintScheduled_ = false;
};

// Text flags of labels.
enum LabelFlags : unsigned {
    lfWordWrap = 1,   // wraps at word breaks (otherwise one line, clipped)
    lfRightAlign = 2, // right-aligned (wraps)
    lfCenter = 4,     // centred (wraps)
    lfNoPrefix = 8,   // "&" is shown as it is
    lfPathEllipsis =
        16, // one line that does not fit loses characters in its middle, its end kept ("C:\...\x")
};

class Label : public Control {
public:
    Label(Container& parent, int id, const std::wstring& text, const Bounds& bounds, unsigned flags = 0);
    std::function<void()> OnClick;
    void SetBold(bool bold);
    // Blue, underlined, hand cursor; a Tab stop with a focus mark, opened by Enter or Space as by a
    // click; the control covers its text and no more (at most its bounds' width; a wrapping link as many
    // lines as its text needs), at every DPI.
    void SetLinkStyle();
    bool IsLink() const { return link_; }
    // The size, in pixels, the text needs in the control's font: one line, or wrapped to the control's
    // laid-out width for a wrapping label.
    SIZE TextExtent() const;
    // Does what a click of the user does.
    void Click() { SendCommand(STN_CLICKED); }

protected:
    void Command(WORD code) override;
    void ApplyDpi(int oldDpi, int newDpi) override;
    bool BeforeMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void AfterMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void TextChanged() override;
    void BoundsChanged() override { TextChanged(); }

private:
    void FitToText();
    // The text drawn whole: in the label's font, or where that lacks some of its characters, in a font
    // that has them.
    void ShowAllCharacters();
    unsigned flags_;
    bool link_ = false;
};

class Button : public Control {
public:
    Button(Container& parent, int id, const std::wstring& text, const Bounds& bounds);
    std::function<void()> OnClick;
    // A button with a modal result sets it on its form when clicked.
    void SetModalResult(int result) { modalResult_ = result; }
    int GetModalResult() const { return modalResult_; }
    // A default button is clicked by Enter when no other push button has the focus; it shows the default
    // border then. A cancel button is clicked by Escape (SetCancel(false) takes that role away again).
    void SetDefault(bool isDefault);
    void SetCancel(bool isCancel);
    bool HasDefaultBorder() const;
    void ShowDefaultBorder(bool show);
    // Does what a click of the user does.
    void Click() { SendCommand(BN_CLICKED); }

protected:
    void Command(WORD code) override;

private:
    int modalResult_ = mrNone;
};

class CheckBox : public Control {
public:
    CheckBox(Container& parent, int id, const std::wstring& text, const Bounds& bounds);
    std::function<void()> OnClick;
    bool Checked() const;
    // A change of state runs the click handler, as the user's click would.
    void SetChecked(bool checked);
    // Does what a click of the user does: toggles the box and runs the click handler.
    void Click() { SetChecked(!Checked()); }

protected:
    void Command(WORD code) override;
};

class GroupBox : public Control {
public:
    GroupBox(Container& parent, int id, const std::wstring& text, const Bounds& bounds);
};

// An etched line (horizontal when it is wider than high).
class Bevel : public Control {
public:
    Bevel(Container& parent, int id, const Bounds& bounds);
};

// A plain child window that holds controls; it can be shown and hidden as a page.
class Panel : public Control, public Container {
public:
    Panel(Container& parent, int id, const Bounds& bounds);
    HWND ContainerHandle() const override { return Handle(); }
    Form& ContainerForm() override { return OwnerForm(); }
};

class Picture : public Control {
public:
    // With center, the picture is drawn centred in the control's bounds.
    Picture(Container& parent, int id, const Bounds& bounds, bool center = false);
    ~Picture() override;
    std::function<void()> OnClick;
    // Loads a BMP file; throws std::runtime_error when it cannot be loaded.
    void LoadFromFile(const std::wstring& path);
    // Loads a bitmap resource of the executable, its light grey shown in the window's face colour.
    // Returns false (and shows nothing) when the executable has no such resource.
    bool LoadFromResource(int id);
    bool HasPicture() const { return static_cast<bool>(bitmap_); }
    // Does what a click of the user does.
    void Click() { SendCommand(STN_CLICKED); }

protected:
    void Command(WORD code) override;
    void ApplyDpi(int oldDpi, int newDpi) override;

private:
    // The picture is shown at the form's DPI: the picture as loaded is kept to scale it anew when the
    // DPI changes.
    void SetPicture(HBITMAP original);
    void SetBitmap(HBITMAP bitmap);
    base::win::UniqueBitmap bitmap_;   // shown
    base::win::UniqueBitmap original_; // as loaded, the source of each scaled copy
};

class ProgressBar : public Control {
public:
    ProgressBar(Container& parent, int id, const Bounds& bounds);
    void SetRange(int minimum, int maximum);
    void SetStep(int step);
    int Position() const;
    void SetPosition(int position);
};

} // namespace ui
