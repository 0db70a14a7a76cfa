#pragma once
// The please-wait window shown while detected items are removed or a quarantine session is restored; it
// keeps the other windows disabled.
#include "ui/controls.h"
#include "ui/form.h"

#include "ui/other_windows.h"

#include <optional>
#include <string>

class TfrmWait : public ui::Form {
public:
    TfrmWait();

    // Disable every other visible and enabled top-level window of the thread, then show this window
    // (not modal); EndWait enables them again and hides it. Always called as a pair.
    void BeginWait();
    void EndWait();
    // lblPest's one line: `text` then `tail`, `text` cut short with an ellipsis where both do not fit, so
    // that `tail` (how far the work has come) always shows whole.
    void ShowPest(const std::wstring& text, const std::wstring& tail);

    ui::Label* lblCaption;
    ui::Label* lblPest;

private:
    std::optional<ui::OtherWindowsDisabled> FOthersDisabled; // between BeginWait and EndWait
};

// The please-wait window shown for the lifetime of this object (or until End), however the work ends: its
// caption the text of "PleaseWait_", lblCaption the text of `captionKey`. Without a window it does nothing.
class WaitShown {
public:
    WaitShown(TfrmWait* wait, const char* captionKey);
    ~WaitShown() { End(); }
    WaitShown(const WaitShown&) = delete;
    WaitShown& operator=(const WaitShown&) = delete;

    // What is being done: the text of lblPest.
    void Show(const std::wstring& text);
    // What is being done and how far (TfrmWait::ShowPest).
    void Show(const std::wstring& text, const std::wstring& tail);
    void End();

private:
    TfrmWait* wait_;
};
