/*
 * Tests the ui form layer against real Win32 windows. TestForm builds two overlapping pages of
 * buttons, a check box and labels, and counts the hooks the Form base calls. Each test drives
 * forms by direct calls such as Click, SetFocus and Close, or by posting window messages. It then
 * pumps the queue with Application::ProcessMessages and checks counters, window state or the
 * message boxes the fixture collects in boxes. Modal tests post their closing click before
 * ShowModal, whose own loop dispatches it and returns once a result is set.
 */
#include "ui/controls.h"

#include "base/win/unique.h"
#include "ui/form.h"
#include "ui_fixture.h"

#include <commctrl.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A private id in the WM_USER range: only TestForm::HandleMessage answers it, and it answers with
// 42.
constexpr UINT kTestMessage = WM_USER + 7;

// A form with a page holding a default and a cancel button, a hidden second page with its own default
// button, a check box and a label: enough to see dispatch, pages and keyboard handling.
class TestForm : public ui::Form {
public:
    // With keyPreview false the form must not see key-ups sent to its controls, which the key
    // preview test checks against a previewing form.
    explicit TestForm(bool keyPreview = true)
        : Form(ui::FormOptions{.border = ui::BorderStyle::Dialog,
                               .clientWidth = 320,
                               .clientHeight = 200,
                               .topmost = false,
                               .keyPreview = keyPreview}) {
        page1 = Add<ui::Panel>(*this, ui::Bounds{.x = 0, .y = 0, .width = 320, .height = 200});
        // page2 has the same bounds as page1 and is hidden at once, so only one page shows; the
        // Enter test swaps them.
        page2 = Add<ui::Panel>(*this, ui::Bounds{.x = 0, .y = 0, .width = 320, .height = 200});
        page2->Hide();
        ok = Add<ui::Button>(*page1, L"_OK", ui::Bounds{.x = 10, .y = 10, .width = 75, .height = 25});
        ok->SetDefault(true);
        cancel = Add<ui::Button>(*page1, L"_Cancel", ui::Bounds{.x = 90, .y = 10, .width = 75, .height = 25});
        cancel->SetCancel(true);
        // The form now holds two default buttons, one per page, so Enter has to pick the one on
        // the visible page.
        other = Add<ui::Button>(*page2, L"_Other", ui::Bounds{.x = 10, .y = 10, .width = 75, .height = 25});
        other->SetDefault(true);
        box = Add<ui::CheckBox>(*page1, L"_Box", ui::Bounds{.x = 10, .y = 50, .width = 100, .height = 20});
        // label and plain belong to the form itself, not to a page, so they stay visible whichever
        // page shows.
        label = Add<ui::Label>(*this, L"_Label", ui::Bounds{.x = 10, .y = 80, .width = 100, .height = 20});
        plain = Add<ui::Label>(*this, L"_Plain", ui::Bounds{.x = 10, .y = 110, .width = 100, .height = 20});
    }

    ui::Panel* page1;
    ui::Panel* page2;
    ui::Button* ok;
    ui::Button* cancel;
    ui::Button* other;
    ui::CheckBox* box;
    ui::Label* label;
    ui::Label* plain;

    // The value OnCloseQuery returns: false makes Close leave the form shown.
    bool allowClose = true;
    int shows = 0;
    int destroys = 0;
    std::vector<WORD> keysUp;
    std::vector<UINT> userMessages;

protected:
    void OnShow() override { ++shows; }
    bool OnCloseQuery() override { return allowClose; }
    void OnDestroy() override { ++destroys; }
    void OnKeyUp(WORD key) override { keysUp.push_back(key); }
    // Returning false for every other message leaves it to the form's own handling; for
    // kTestMessage the result 42 becomes SendMessageW's return value.
    bool HandleMessage(UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        if (msg != kTestMessage) return false;
        userMessages.push_back(msg);
        result = 42;
        return true;
    }
};

using FormLayer = UiTest;

TEST_F(FormLayer, ApplicationWindowIsFoundByClassAndTitle) {
    auto& app = ui::Application::Instance();
    app.SetTitle(L"Scoutra form test");
    EXPECT_EQ(app.Title(), L"Scoutra form test");
    // The application window stays hidden, yet it can be found by its class name and the title
    // SetTitle gave it.
    EXPECT_EQ(FindWindowW(ui::kApplicationClassName, L"Scoutra form test"), app.Handle());
    EXPECT_FALSE(IsWindowVisible(app.Handle()));

    TestForm form;
    // Every form is owned by the hidden application window.
    EXPECT_EQ(GetWindow(form.Handle(), GW_OWNER), app.Handle());
    EXPECT_EQ(form.ClientSize().cx, 320);
    EXPECT_EQ(form.ClientSize().cy, 200);
}

TEST_F(FormLayer, ClicksReachTheirHandlersThroughPanelsAndTheForm) {
    TestForm form;
    int okClicks = 0, labelClicks = 0;
    form.ok->OnClick = [&] { ++okClicks; };
    form.label->OnClick = [&] { ++labelClicks; };
    form.ok->Click();
    form.label->Click();
    form.plain->Click(); // no handler: nothing happens
    EXPECT_EQ(okClicks, 1);
    EXPECT_EQ(labelClicks, 1);
}

TEST_F(FormLayer, AnExceptionInAHandlerIsShownAndTheApplicationGoesOn) {
    auto& app = ui::Application::Instance();
    app.SetTitle(L"Error title");
    TestForm form;
    int clicks = 0;
    form.ok->OnClick = [&] {
        ++clicks;
        // The text is UTF-8: the expectation below wants these bytes shown as one wide character,
        // so the handler's what() is converted from UTF-8.
        throw std::runtime_error("Engine said no (0x80004005) \xC3\xA9");
    };
    form.ok->Click();
    form.ok->Click();
    // Two clicks give two boxes, so a throwing handler stays attached; each box is owned by the
    // application window and captioned with its title.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(boxes[0].text, L"Engine said no (0x80004005) \u00E9");
    EXPECT_EQ(boxes[0].caption, L"Error title");
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_EQ(boxes[0].owner, app.Handle());
    EXPECT_FALSE(app.Terminated());
}

TEST_F(FormLayer, EnterClicksTheDefaultButtonOfTheVisiblePageAndEscapeTheCancelButton) {
    TestForm form;
    int ok = 0, other = 0, cancel = 0;
    form.ok->OnClick = [&] { ++ok; };
    form.other->OnClick = [&] { ++other; };
    form.cancel->OnClick = [&] { ++cancel; };
    form.Show();
    form.box->SetFocus();
    // The key goes to the check box, which is not a button, so the form must turn Enter into a
    // click of page1's default ok, not of the hidden page's other.
    PostMessageW(form.box->Handle(), WM_KEYDOWN, VK_RETURN, 0);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(other, 0);

    form.page1->Hide();
    form.page2->Show();
    form.other->SetFocus();
    PostMessageW(form.other->Handle(), WM_KEYDOWN, VK_RETURN, 0);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(other, 1);

    form.page2->Hide();
    form.page1->Show();
    form.box->SetFocus();
    // Escape clicks the cancel button; ok stays at its single earlier click.
    PostMessageW(form.box->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(cancel, 1);
    EXPECT_EQ(ok, 1);
}

TEST_F(FormLayer, KeyPreviewSeesKeyUpOfItsControls) {
    TestForm previewing;
    previewing.Show();
    // WM_SYSKEYUP counts as a key-up as well. Both messages reach child controls, and one
    // ProcessMessages serves both forms: the previewing form records both in order, the quiet one
    // none.
    PostMessageW(previewing.box->Handle(), WM_SYSKEYUP, VK_MENU, 0);
    PostMessageW(previewing.ok->Handle(), WM_KEYUP, 'A', 0);
    TestForm quiet(false);
    quiet.Show();
    PostMessageW(quiet.box->Handle(), WM_SYSKEYUP, VK_MENU, 0);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(previewing.keysUp, (std::vector<WORD>{VK_MENU, 'A'}));
    EXPECT_TRUE(quiet.keysUp.empty());
}

TEST_F(FormLayer, UserMessagesReachTheForm) {
    TestForm form;
    // SendMessageW calls the window procedure at once; the posted copy arrives only during
    // ProcessMessages, which makes two.
    EXPECT_EQ(SendMessageW(form.Handle(), kTestMessage, 0, 0), 42);
    PostMessageW(form.Handle(), kTestMessage, 0, 0);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(form.userMessages.size(), 2u);
}

TEST_F(FormLayer, ShowModalDisablesOtherWindowsAndReturnsTheButtonsResult) {
    TestForm owner;
    owner.Show();
    TestForm dialog;
    dialog.ok->SetModalResult(ui::mrIgnore);
    bool ownerEnabledDuringModal = true;
    // Runs inside the modal loop and samples whether the owner was disabled at that moment.
    dialog.ok->OnClick = [&] { ownerEnabledDuringModal = IsWindowEnabled(owner.Handle()) != FALSE; };
    // Posted before ShowModal, so the modal loop dispatches it. It goes to page1, the button's
    // parent, which must pass the notification on, and ok's modal result then ends the loop.
    PostMessageW(dialog.page1->Handle(), WM_COMMAND, MAKEWPARAM(dialog.ok->Id(), BN_CLICKED),
                 reinterpret_cast<LPARAM>(dialog.ok->Handle()));
    EXPECT_EQ(dialog.ShowModal(), ui::mrIgnore);
    EXPECT_FALSE(ownerEnabledDuringModal);
    // Once ShowModal returns the owner is enabled again, the dialog hidden, and OnShow has run
    // once.
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
    EXPECT_FALSE(dialog.Visible());
    EXPECT_EQ(dialog.shows, 1);

    // Closing a modal form gives the cancel result; the form can be shown modally again.
    PostMessageW(dialog.Handle(), WM_CLOSE, 0, 0);
    // WM_CLOSE during the modal loop yields mrCancel, and the second ShowModal shows the form
    // again, so shows reaches 2.
    EXPECT_EQ(dialog.ShowModal(), ui::mrCancel);
    EXPECT_EQ(dialog.shows, 2);
}

TEST_F(FormLayer, CloseAsksTheCloseQueryThenHidesOrTerminatesForTheMainForm) {
    auto& app = ui::Application::Instance();
    TestForm form;
    form.Show();
    form.allowClose = false;
    // The close query answers false, so the form stays visible.
    form.Close();
    EXPECT_TRUE(form.Visible());
    form.allowClose = true;
    form.Close();
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(app.Terminated());

    TestForm mainForm;
    // Once a form is the main form, closing it terminates the application instead of only hiding
    // it.
    app.SetMainForm(&mainForm);
    mainForm.Show();
    mainForm.Close();
    EXPECT_TRUE(app.Terminated());
}

TEST_F(FormLayer, DestroyRunsTheHookOnceAndLeavesControlsHarmless) {
    TestForm form;
    form.Destroy();
    // The second Destroy must not run OnDestroy again; afterwards Handle is null and the label's
    // Text is empty, without a window to read.
    form.Destroy();
    EXPECT_EQ(form.destroys, 1);
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_EQ(form.label->Text(), L"");
}

// A label that notes the texts its window holds after each WM_SETTEXT.
class WatchingLabel : public ui::Label {
public:
    explicit WatchingLabel(ui::Container& parent)
        : Label(parent, 0, L"watched", ui::Bounds{.x = 10, .y = 140, .width = 100, .height = 20}) {}
    std::vector<std::wstring> texts;

protected:
    void AfterMessage(UINT msg, WPARAM, LPARAM) override {
        // AfterMessage runs after the window procedure has handled the message, so Text() already
        // reads the new text.
        if (msg == WM_SETTEXT) texts.push_back(Text());
    }
};

// Somebody else's subclass on top of a control's window, as an accessibility or input tool may install.
LRESULT CALLBACK CountingSubclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR count) {
    // dwRefData carries a pointer to an int counter. The call to DefSubclassProc passes each
    // message on, so the control's own subclass still sees it.
    if (msg == WM_SETTEXT || msg == WM_NCDESTROY) ++*reinterpret_cast<int*>(count);
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

TEST_F(FormLayer, ControlsSeeTheirMessagesAfterTheWindowAndLetGoOfItInAnyOrder) {
    TestForm form;
    auto label = std::make_unique<WatchingLabel>(*form.page1);
    label->SetText(L"after");
    ASSERT_EQ(label->texts, std::vector<std::wstring>{L"after"}); // the window had taken the text already

    // Another subclass on top: messages pass through both, and the control can go first.
    int outer = 0;
    HWND hwnd = label->Handle();
    // Installed after the control's own subclass, so it sits outside and sees each message first.
    ASSERT_TRUE(SetWindowSubclass(hwnd, &CountingSubclass, 1, reinterpret_cast<DWORD_PTR>(&outer)));
    SetWindowTextW(hwnd, L"both");
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(label->texts.back(), L"both");
    // The control goes while the outer subclass is still installed, so its own subclass must let
    // go from inside the chain.
    label.reset(); // destroys the window through the outer subclass, which still calls ours
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(outer, 2); // WM_NCDESTROY went through the whole chain

    // The window goes with its form while the control object lives on: the object lets go harmlessly.
    auto orphan = std::make_unique<WatchingLabel>(*form.page2);
    HWND orphanWindow = orphan->Handle();
    // Destroying page2's window destroys its children too; the WatchingLabel object outlives its
    // window, and reset must not touch the window that is gone.
    DestroyWindow(form.page2->Handle());
    EXPECT_FALSE(IsWindow(orphanWindow));
    orphan.reset();
}

TEST_F(FormLayer, OnlyOurOwnLiveWindowsAreTakenForForms) {
    auto form = std::make_unique<TestForm>();
    HWND handle = form->Handle();
    // FromRoot maps a form's window back to the object; a null handle or the desktop window gives
    // null.
    EXPECT_EQ(ui::Form::FromRoot(handle), form.get());
    EXPECT_EQ(ui::Form::FromRoot(nullptr), nullptr);
    EXPECT_EQ(ui::Form::FromRoot(GetDesktopWindow()), nullptr);
    // A window of a system class keeps other things in its extra bytes.
    HWND dialog =
        CreateWindowExW(0, L"#32770", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    // The form's pointer stored at offset 0 of a dialog-class window imitates a match; FromRoot
    // must still refuse it, and after the form goes its old handle gives null too.
    SetWindowLongPtrW(dialog, 0, reinterpret_cast<LONG_PTR>(form.get()));
    EXPECT_EQ(ui::Form::FromRoot(dialog), nullptr);
    DestroyWindow(dialog);
    form.reset();
    EXPECT_EQ(ui::Form::FromRoot(handle), nullptr);
}

TEST_F(FormLayer, CheckBoxRunsItsClickHandlerWhenItsStateChanges) {
    TestForm form;
    std::vector<bool> seen;
    // The handler reads Checked() when it runs, so seen records the state after each change.
    form.box->OnClick = [&] { seen.push_back(form.box->Checked()); };
    form.box->SetChecked(false); // unchanged: no click
    form.box->SetChecked(true);
    form.box->SetChecked(true); // unchanged
    form.box->Click();          // the user's click toggles
    // The unchanged SetChecked calls fire nothing; SetChecked(true) fires with true, and Click
    // toggles to false and fires again.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(form.box->Checked());
}

TEST_F(FormLayer, ControlStateIsTheControlsOwn) {
    TestForm form; // not shown: the controls keep their own visibility
    EXPECT_TRUE(form.label->Visible());
    form.label->Hide();
    EXPECT_FALSE(form.label->Visible());
    form.ok->SetEnabled(false);
    EXPECT_FALSE(form.ok->Enabled());
    // The text is stored and returned exactly as given: the marker in it is not translated.
    form.label->SetText(L"two<#13>lines");
    EXPECT_EQ(form.label->Text(), L"two<#13>lines");
    form.SetCaption(L"Caption");
    EXPECT_EQ(form.Caption(), L"Caption");
}

TEST_F(FormLayer, LinkLabelsShowTheHandCursor) {
    TestForm form;
    form.label->SetLinkStyle();
    // WM_SETCURSOR goes to the form with the label's window as wParam. The form returns TRUE and
    // sets the hand only for a link-styled label; for plain it returns FALSE.
    LRESULT handled =
        SendMessageW(form.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form.label->Handle()),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_TRUE(handled);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    EXPECT_FALSE(SendMessageW(form.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form.plain->Handle()),
                              MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
}

TEST_F(FormLayer, ProcessMessagesDispatchesWhatIsWaitingAndNotesAQuit) {
    auto& app = ui::Application::Instance();
    TestForm form;
    for (int i = 0; i < 3; ++i)
        PostMessageW(form.Handle(), kTestMessage, 0, 0);
    app.ProcessMessages();
    EXPECT_EQ(form.userMessages.size(), 3u);
    EXPECT_FALSE(app.Terminated());
    // ProcessMessages records the queued WM_QUIT as Terminated.
    PostQuitMessage(0);
    app.ProcessMessages();
    EXPECT_TRUE(app.Terminated());
}

std::string TinyBitmap() {
    // 2 x 1 pixels, 24 bits, bottom-up.
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    const DWORD pixels = 8; // one row of two pixels, padded to four bytes
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    // 14 bytes of file header plus 40 of info header give an offset of 54; with 8 pixel bytes the
    // file is 62 bytes long.
    file.bfSize = file.bfOffBits + pixels;
    info.biSize = sizeof info;
    info.biWidth = 2;
    info.biHeight = 1;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = pixels;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
    bytes.append("\xFF\x00\x00\x00\xFF\x00\x00\x00", pixels);
    return bytes;
}

TEST_F(FormLayer, PictureLoadsABitmapAndReportsAFileItCannotLoad) {
    TestForm form;
    auto* picture = form.Add<ui::Picture>(form, ui::Bounds{.x = 0, .y = 0, .width = 50, .height = 50});
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // The process id in the name keeps two test processes from writing the same file.
    std::wstring path = std::wstring(temp) + L"ui_test_" + std::to_wstring(GetCurrentProcessId()) + L".bmp";
    {
        // The scope closes the handle, opened with share mode 0, before LoadFromFile opens the
        // file.
        const base::win::UniqueFile file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        std::string bytes = TinyBitmap();
        DWORD written = 0;
        WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

    picture->LoadFromFile(path);
    EXPECT_TRUE(picture->HasPicture());
    EXPECT_NE(SendMessageW(picture->Handle(), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    DeleteFileW(path.c_str());

    ui::Picture* empty = form.Add<ui::Picture>(form, ui::Bounds{.x = 0, .y = 0, .width = 50, .height = 50});
    // The file was deleted above, so loading throws and leaves this picture empty.
    EXPECT_THROW(empty->LoadFromFile(path), std::runtime_error);
    EXPECT_FALSE(empty->HasPicture());
}

// Waits (up to ten seconds) for a window of this process with the class and title, then presses its
// button: a real message box, answered as a user would.
std::thread PressWhenShown(const wchar_t* className, std::wstring title, WPARAM button) {
    // title is captured by value because the thread can outlive the caller's arguments; className
    // is copied as a pointer, so it must point to lasting storage such as a literal.
    return std::thread([className, title, button] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (HWND box = FindWindowW(className, title.c_str()); box && IsWindowVisible(box)) {
                // WM_COMMAND with the button id acts as a press of that button. It is posted so
                // this thread does not wait on the box.
                PostMessageW(box, WM_COMMAND, button, 0);
                return;
            }
            // The deadline ends the wait if no box appears, so join always returns.
            std::this_thread::yield();
        }
    });
}

TEST_F(FormLayer, AfterAMessageBoxOrAModalFormTheWindowBeforeIsActiveWithItsFocus) {
    TestForm form;
    form.Show();
    SetActiveWindow(form.Handle());
    form.cancel->SetFocus();
    ASSERT_EQ(GetActiveWindow(), form.Handle());

    // A real box, owned like the application's boxes by the hidden application window.
    ui::SetMessageBoxResponder({});
    std::thread press = PressWhenShown(L"#32770", L"Box of the activation test", IDOK);
    const int answer = ui::ShowMessageBox(ui::Application::Instance().Handle(), L"Text",
                                          L"Box of the activation test", MB_OK);
    press.join();
    EXPECT_EQ(answer, IDOK);
    // Once the box is gone, activation and focus return to the form and its cancel button.
    EXPECT_EQ(GetActiveWindow(), form.Handle());
    EXPECT_EQ(GetFocus(), form.cancel->Handle());

    TestForm dialog;
    dialog.ok->SetModalResult(ui::mrOk);
    PostMessageW(dialog.Handle(), WM_COMMAND, MAKEWPARAM(dialog.ok->Id(), BN_CLICKED),
                 reinterpret_cast<LPARAM>(dialog.ok->Handle()));
    EXPECT_EQ(dialog.ShowModal(), ui::mrOk);
    EXPECT_EQ(GetActiveWindow(), form.Handle());
    EXPECT_EQ(GetFocus(), form.cancel->Handle());
}

TEST_F(FormLayer, TheDefaultBorderFollowsTheFocusAndEnterClicksTheButtonThatHasIt) {
    TestForm form;
    int ok = 0, cancel = 0;
    form.ok->OnClick = [&] { ++ok; };
    form.cancel->OnClick = [&] { ++cancel; };
    form.Show();
    auto enter = [&](HWND target) {
        PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0);
        ui::Application::Instance().ProcessMessages();
    };
    struct Step {
        ui::Control* focus;
        bool okBorder, cancelBorder;
        int okClicks, cancelClicks; // after Enter
    };
    // Counts add up over the steps. Focus on the check box leaves the border on ok, focus on
    // cancel moves the border there and Enter clicks it, and focus on ok brings it back.
    const Step steps[] = {
        {form.box, true, false, 1, 0},    // not a button: the default button
        {form.cancel, false, true, 1, 1}, // a push button with the focus is the default
        {form.ok, true, false, 2, 1},
        {form.box, true, false, 3, 1},
    };
    for (const Step& step : steps) {
        step.focus->SetFocus();
        EXPECT_EQ(form.ok->HasDefaultBorder(), step.okBorder);
        EXPECT_EQ(form.cancel->HasDefaultBorder(), step.cancelBorder);
        // The hidden page's default button keeps its border whatever has focus on page1.
        EXPECT_TRUE(form.other->HasDefaultBorder()) << "the hidden page keeps its default button";
        enter(step.focus->Handle());
        EXPECT_EQ(ok, step.okClicks);
        EXPECT_EQ(cancel, step.cancelClicks);
    }

    // Tab moves the focus, and the border with it.
    form.ok->SetFocus();
    // Tab from ok moves focus to cancel, the next control on page1, and the border follows.
    PostMessageW(form.ok->Handle(), WM_KEYDOWN, VK_TAB, 0);
    ui::Application::Instance().ProcessMessages();
    EXPECT_EQ(GetFocus(), form.cancel->Handle());
    EXPECT_TRUE(form.cancel->HasDefaultBorder());
    EXPECT_FALSE(form.ok->HasDefaultBorder());
}

TEST_F(FormLayer, LayoutFontsAndPicturesFollowTheWindowsDpi) {
    TestForm form;
    auto* picture = form.Add<ui::Picture>(form, ui::Bounds{.x = 200, .y = 100, .width = 50, .height = 50});
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring path =
        std::wstring(temp) + L"ui_dpi_" + std::to_wstring(GetCurrentProcessId()) + L".bmp";
    {
        const base::win::UniqueFile file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        const std::string bytes = TinyBitmap();
        DWORD written = 0;
        WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    picture->LoadFromFile(path);
    DeleteFileW(path.c_str());
    form.label->SetBold(true);
    // start comes last in the loop below, so the form ends at the DPI it began with.
    const int start = form.Dpi();

    // Returns the whole LOGFONT, so both the height and the weight can be checked.
    auto fontHeight = [](ui::Control* control) {
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control->Handle(), WM_GETFONT, 0, 0)), sizeof font,
                   &font);
        return font;
    };
    auto bitmapWidth = [&] {
        BITMAP info{};
        GetObjectW(reinterpret_cast<HBITMAP>(SendMessageW(picture->Handle(), STM_GETIMAGE, IMAGE_BITMAP, 0)),
                   sizeof info, &info);
        return info.bmWidth;
    };
    // At 192 DPI, for example, the client becomes 640 x 400, cancel gets x 180, width 150 and
    // height 50, the font -22 and the bitmap 4 pixels wide.
    for (int dpi : {144, 192, 120, start}) {
        SCOPED_TRACE(dpi);
        RECT suggested{40, 30, 40 + 600, 30 + 400};
        // The window takes the suggested rectangle's top-left, but its client size comes from the
        // 320 x 200 layout scaled to the new DPI, not from the suggested 600 x 400.
        SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(form.Dpi(), dpi);
        RECT client{};
        GetClientRect(form.Handle(), &client);
        EXPECT_EQ(client.right, MulDiv(320, dpi, 96));
        EXPECT_EQ(client.bottom, MulDiv(200, dpi, 96));
        // ClientSize and GetBounds stay in layout units at 96 DPI; only the pixels change.
        EXPECT_EQ(form.ClientSize().cx, 320) << "the layout's own units do not change";
        RECT window{};
        GetWindowRect(form.Handle(), &window);
        EXPECT_EQ(window.left, 40);
        EXPECT_EQ(window.top, 30);

        const ui::Bounds cancel = form.cancel->PixelBounds(); // 90, 10, 75 x 25 at 96 DPI
        EXPECT_EQ(cancel.x, MulDiv(90, dpi, 96));
        EXPECT_EQ(cancel.width, MulDiv(75, dpi, 96));
        EXPECT_EQ(cancel.height, MulDiv(25, dpi, 96));
        EXPECT_EQ(form.cancel->GetBounds().x, 90);

        // The controls' fonts are 11 units at 96 DPI; a negative lfHeight gives the character
        // height, not the cell height.
        EXPECT_EQ(fontHeight(form.cancel).lfHeight, -MulDiv(11, dpi, 96));
        EXPECT_EQ(fontHeight(form.label).lfHeight, -MulDiv(11, dpi, 96));
        EXPECT_EQ(fontHeight(form.label).lfWeight, FW_BOLD) << "a control keeps its kind of font";
        EXPECT_EQ(bitmapWidth(), MulDiv(2, dpi, 96));
    }
}

} // namespace
