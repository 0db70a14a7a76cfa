#pragma once
// The real main window over the scripted engine: a temporary program folder with the shipped texts, a
// per-test options key, recorded message boxes with scripted answers.
#include "app/main_window/forms.h"
#include "base/win/com.h"
#include "app/main_window/uMain.h"
#include "tests/support/scripted_engine.h"
#include "tests/support/test_support.h"
#include "ui/msgbox.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

// The main window without the steps that reach outside the program folder: the working folder is the
// program folder, the registration is counted instead of repaired.
class TestMain : public TfrmMain {
public:
    static bool refuseScannerSink;
    static bool refuseUpdaterSink;
    static std::optional<ULONGLONG> freeBytes; // what the free-space query answers
    static int repairs;                        // registration repairs asked for
    // Set: no engine objects are made, and the creation step answers this (false ends the application).
    static std::optional<bool> engineAnswer;

protected:
    void InitWorkingFolder() override;
    void RepairRegistration() override { ++repairs; }
    bool CreateEngineObjects() override;
    IUnknown* SinkInterface(TkvctlEventsBaseSink& sink, const IID& iid) override;
    std::optional<ULONGLONG> FreeBytesAvailable(const std::wstring&) override { return freeBytes; }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the windows as the program entry does; the main window's creation runs the start-up.
    void Start();
    // Starts, shows the main window and lets the start-up's messages run.
    void StartShown();
    // Forgets the engine calls and the trace of the start-up, for tests of what comes after it.
    void ForgetStartUp();
    TfrmMain& Main() { return *frmMain(); }
    // Runs a scan as the Begin Scan button does.
    void Scan() { Main().btnScan->Click(); }
    // Makes the next modal form answer with this button once it is shown.
    static void ClickWhenShown(ui::Form& form, ui::Button* button);

    std::wstring Cfg(const wchar_t* section, const wchar_t* key);
    std::string TraceText();
    // The texts of a list row.
    std::vector<std::wstring> Row(int row);

    testing_support::TempFolder folder;
    testing_support::TempRegistryKey options;
    scripted::Engine engine;
    std::vector<ui::MessageBoxCall> boxes;
    std::deque<int> answers; // answers to the next message boxes; IDOK when none is left

private:
    std::optional<base::win::ComApartment> ole_;
};
