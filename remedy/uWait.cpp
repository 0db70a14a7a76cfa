/*
 * Shows the please-wait window while other windows stay disabled, and fits a progress line into
 * its label. WaitShown brackets TfrmWait's BeginWait and EndWait so the window goes when the
 * object ends, and passes progress text to ShowPest, which measures it in the label's own font and
 * shortens only its head.
 */
#include "remedy/uWait.h"

#include "app/texts.h"
#include "base/win/unique.h"

using ui::Bounds;

TfrmWait::TfrmWait()
    : Form(
          ui::FormOptions{.border = ui::BorderStyle::DialogNoClose, .clientWidth = 400, .clientHeight = 40}) {
    SetCaption(L"_Please wait");
    lblCaption = Add<ui::Label>(*this, L"_Removing:", Bounds{.x = 8, .y = 12, .width = 95, .height = 17},
                                ui::lfRightAlign);
    lblPest =
        Add<ui::Label>(*this, L"_", Bounds{.x = 108, .y = 12, .width = 285, .height = 17}, ui::lfNoPrefix);
}

void TfrmWait::BeginWait() {
    // A pair that was never ended gives its windows back first, so none stays disabled for good.
    FOthersDisabled.reset();
    FOthersDisabled.emplace(Handle());
    CenterOnScreen();
    Show();
    // Paints at once, so the window shows before the caller's work begins.
    UpdateWindow(Handle());
}

void TfrmWait::EndWait() {
    FOthersDisabled.reset();
    Hide();
}

void TfrmWait::ShowPest(const std::wstring& text, const std::wstring& tail) {
    std::wstring line = text + tail;
    const HWND label = lblPest->Handle();
    RECT room{};
    const base::win::WindowDc dc(label);
    // Without a device context or client area the line is shown uncut.
    if (dc && GetClientRect(label, &room)) {
        const HGDIOBJ font =
            SelectObject(dc.Get(), reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
        const auto fits = [&](const std::wstring& candidate) {
            SIZE size{};
            return GetTextExtentPoint32W(dc.Get(), candidate.c_str(), static_cast<int>(candidate.size()),
                                         &size) &&
                   size.cx <= room.right;
        };
        if (!fits(line)) {
            // The longest start of `text` that fits with the ellipsis and the tail.
            std::size_t low = 0, high = text.size();
            while (low < high) {
                // Rounded up so that low always moves: with low 0 and high 1, middle is 1, and the
                // loop cannot stall.
                const std::size_t middle = (low + high + 1) / 2;
                if (fits(text.substr(0, middle) + L"\u2026" + tail))
                    low = middle;
                else
                    high = middle - 1;
            }
            // Never ends the cut between the two halves of a surrogate pair.
            if (low > 0 && IS_HIGH_SURROGATE(text[low - 1])) --low;
            while (low > 0 && text[low - 1] == L' ')
                --low;
            line = text.substr(0, low) + L"\u2026" + tail;
        }
        // The label's device context gets its original font back.
        SelectObject(dc.Get(), font);
    }
    lblPest->SetTextPaintLater(line);
}

WaitShown::WaitShown(TfrmWait* wait, const char* captionKey) : wait_(wait) {
    // Without a window, every member of this object does nothing.
    if (!wait_) return;
    wait_->SetCaption(ReadResString("PleaseWait_"));
    wait_->lblCaption->SetText(ReadResString(captionKey));
    wait_->BeginWait();
}

void WaitShown::Show(const std::wstring& text) {
    if (wait_) wait_->lblPest->SetTextPaintLater(text);
}

void WaitShown::Show(const std::wstring& text, const std::wstring& tail) {
    if (wait_) wait_->ShowPest(text, tail);
}

void WaitShown::End() {
    if (wait_) wait_->EndWait();
    // Cleared so that the destructor's second End does nothing.
    wait_ = nullptr;
}
