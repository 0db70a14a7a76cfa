// Every form shows the program's icon (icon 1 of the executable; this test program carries the shield as
// the program does) in the sizes of the title bar and the task bar.
#include "ui/form.h"

#include "base/win/unique.h"
#include "ui_fixture.h"

#include <utility>

namespace {

// The width and height of an icon's image.
std::pair<LONG, LONG> IconSize(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return {0, 0};
    const base::win::UniqueBitmap color(info.hbmColor), mask(info.hbmMask);
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    return {bitmap.bmWidth, info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2};
}

using ProgramIcon = UiTest;

TEST_F(ProgramIcon, EveryFormShowsTheProgramsIconInBothSizes) {
    HICON program = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                  0, 0, LR_DEFAULTSIZE | LR_SHARED));
    ASSERT_NE(program, nullptr) << "this test program carries the icon";
    for (ui::BorderStyle border :
         {ui::BorderStyle::SingleMinimize, ui::BorderStyle::Dialog, ui::BorderStyle::DialogNoClose}) {
        ui::Form form(ui::FormOptions{.border = border});
        const auto big = reinterpret_cast<HICON>(SendMessageW(form.Handle(), WM_GETICON, ICON_BIG, 0));
        const auto small = reinterpret_cast<HICON>(SendMessageW(form.Handle(), WM_GETICON, ICON_SMALL, 0));
        ASSERT_NE(big, nullptr);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(IconSize(big),
                  std::make_pair(LONG(GetSystemMetrics(SM_CXICON)), LONG(GetSystemMetrics(SM_CYICON))));
        EXPECT_EQ(IconSize(small),
                  std::make_pair(LONG(GetSystemMetrics(SM_CXSMICON)), LONG(GetSystemMetrics(SM_CYSMICON))));
    }
}

} // namespace
