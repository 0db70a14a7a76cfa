#pragma once
// The set-up the end-to-end tests of one started program share: a copy of the staged program in a folder
// of its own, prepared for a start that does nothing unasked (QuietStart), and the user's options taken
// away again at the end.
#include "tests/e2e/driver.h"
#include "tests/e2e/samples.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {

// The application name of the shipped res.ini: the title of the program's windows.
inline const std::wstring kTitle = L"Tervo Brisko Scoutra";

class QuietProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        CopyProgram(folder.Path());
        exe = folder.Path() + L"Scoutra.exe";
        QuietStart(folder.Path());
    }
    void TearDown() override { ForgetOptions(); }

    // The main window of a started instance, once its application title is set.
    static HWND WaitForMainWindow(const Process& p) { return e2e::WaitForMainWindow(p, kTitle); }

    testing_support::TempFolder folder;
    std::wstring exe;
};

} // namespace e2e
