#include "remedy/uWait.h"

#include "app/texts.h"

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
    UpdateWindow(Handle());
}

void TfrmWait::EndWait() {
    FOthersDisabled.reset();
    Hide();
}

WaitShown::WaitShown(TfrmWait* wait, const char* captionKey) : wait_(wait) {
    if (!wait_) return;
    wait_->SetCaption(ReadResString("PleaseWait_"));
    wait_->lblCaption->SetText(ReadResString(captionKey));
    wait_->BeginWait();
}

void WaitShown::Show(const std::wstring& text) {
    if (wait_) wait_->lblPest->SetText(text);
}

void WaitShown::End() {
    if (wait_) wait_->EndWait();
    wait_ = nullptr;
}
