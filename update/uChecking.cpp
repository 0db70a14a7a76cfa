/*
 * Builds the update-check window: two labels on the same line, both in a font 13 units high. The
 * checking text shows while the no-updates text stays hidden until a caller swaps them. When the
 * form is created, the caption and both texts come from the resource texts.
 */
#include "update/uChecking.h"

#include "app/texts.h"

using ui::Bounds;

TfChecking::TfChecking()
    : Form(
          ui::FormOptions{.border = ui::BorderStyle::DialogNoClose, .clientWidth = 320, .clientHeight = 56}) {
    SetCaption(L"_Checking");
    ui::FontSpec larger;
    larger.height = 13;
    lblChecking = Add<ui::Label>(*this, L"_Checking for updates...",
                                 Bounds{.x = 16, .y = 19, .width = 288, .height = 18});
    lblChecking->SetFont(larger);
    // On the same line, centred across the whole width; shown instead of lblChecking.
    lblNoUpdates = Add<ui::Label>(*this, L"_No available updates",
                                  Bounds{.x = 0, .y = 19, .width = 320, .height = 18}, ui::lfCenter);
    lblNoUpdates->SetFont(larger);
    // Hidden from the start, so only the checking text shows at first.
    lblNoUpdates->Hide();
}

void TfChecking::FormCreate() {
    ResFile res;
    SetCaption(res.Text("AppName"));
    lblChecking->SetText(res.Text("CheckingForUpdates"));
    lblNoUpdates->SetText(res.Text("NoAvailableUpdates"));
}
