// The staged program with the German texts (res.de.ini in the place of res.ini, as the installer puts it):
// its windows show them, umlauts and all, at start, in the allow list and after a scan.
#include "engine/com_util.h"
#include "tests/e2e/program_fixture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using e2e::kTitle;

class GermanProgram : public e2e::QuietProgramTest {
protected:
    void SetUp() override {
        QuietProgramTest::SetUp();
        testing_support::WriteBytes(folder.Path() + L"res.ini",
                                    testing_support::ReadBytes(e2e::SourceFolder() + L"res\\res.de.ini"));
    }
};

TEST_F(GermanProgram, WindowsShowTheGermanTexts) {
    e2e::Process p;
    ASSERT_TRUE(p.Start(exe, folder.Path()));
    HWND main = WaitForMainWindow(p);
    ASSERT_NE(main, nullptr);

    // The start page.
    const struct {
        const wchar_t* className;
        const wchar_t* text;
    } start[] = {
        {L"Static", L"Willkommen bei Tervo Brisko Scoutra"},
        {L"Button", L"&Suche starten"},
        {L"Button", L"Optionen"},
        {L"Button", L"Nach Tracking-&Cookies suchen"},
        {L"Button", L"&Automatisch beim Programmstart suchen"},
        {L"Static", L"Letzte Suche:"},
        {L"Static", L"nie"},
        {L"Button", L"&Quarantäne öffnen"},
        {L"Button", L"&Beenden"},
    };
    for (const auto& control : start)
        EXPECT_NE(e2e::FindChild(main, control.className, control.text), nullptr)
            << base::win::ToUtf8(control.text);

    // The allow list window.
    HWND open = e2e::FindChild(main, L"Button", L"&Zulassungsliste öffnen");
    ASSERT_NE(open, nullptr);
    e2e::PostClick(open);
    HWND allow = e2e::WaitForWindow([&]() -> HWND {
        for (HWND window : e2e::TopLevelWindows(p.Id()))
            if (window != main && IsWindowVisible(window) &&
                e2e::FindChild(window, L"Static", L"Zugelassene Elemente:"))
                return window;
        return nullptr;
    });
    ASSERT_NE(allow, nullptr) << "the allow list window shows its German label";
    EXPECT_NE(e2e::FindChild(allow, L"Button", L"&Nicht mehr zulassen"), nullptr);
    HWND close = e2e::FindChild(allow, L"Button", L"&Schließen");
    ASSERT_NE(close, nullptr);
    e2e::PostClick(close);
    ASSERT_NE(e2e::WaitForWindow([&]() -> HWND { return IsWindowVisible(allow) ? nullptr : main; }), nullptr);

    // A scan, and the results page with its texts.
    e2e::PostClick(e2e::FindChild(main, L"Button", L"&Suche starten"));
    ASSERT_NE(e2e::WaitForLabel(main, L"Die Suche wurde abgeschlossen (Dauer in Sekunden: "), nullptr)
        << "the scan ends with the German text";
    // The heading changes just after the outcome is shown: wait for it too.
    ASSERT_NE(e2e::WaitForLabel(main, L"Suchergebnisse"), nullptr);
    for (const wchar_t* button : {L"&Fertig", L"&Details anzeigen", L"Alle en&tfernen", L"Zu&lassen"})
        EXPECT_NE(e2e::FindChild(main, L"Button", button), nullptr) << base::win::ToUtf8(button);
    EXPECT_NE(e2e::FindChild(main, L"Static", L"Schnellsuche"), nullptr);

    PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    EXPECT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

} // namespace
