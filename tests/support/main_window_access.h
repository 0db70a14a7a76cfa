/*
 * Hands tests references to TfrmMain's private members, which the language allows only if TfrmMain
 * grants this struct access. Each accessor returns a reference, so a write through it changes the
 * window's own state at once; the four text members come back read-only.
 */
#pragma once
// The main window's private state, as the tests read and set it.
#include "app/main_window/uMain.h"

struct TfrmMainTestAccess {
    static TDetections& FDetections(TfrmMain& w) { return w.FDetections; }
    static bool& FScanning(TfrmMain& w) { return w.FScanning; }
    static int& FScannedCount(TfrmMain& w) { return w.FScannedCount; }
    static bool& FUpdating(TfrmMain& w) { return w.FUpdating; }
    static bool& FUpdateRunning(TfrmMain& w) { return w.FUpdateRunning; }
    static int& FUpdateFiles(TfrmMain& w) { return w.FUpdateFiles; }
    static int& FFilesDone(TfrmMain& w) { return w.FFilesDone; }
    static TfDownload*& FDownload(TfrmMain& w) { return w.FDownload; }
    static const std::string& FUpdateIndex(TfrmMain& w) { return w.FUpdateIndex; }
    static const std::string& FMainHelp(TfrmMain& w) { return w.FMainHelp; }
    static const std::string& FScanHelp(TfrmMain& w) { return w.FScanHelp; }
    static const std::string& FLearnMore(TfrmMain& w) { return w.FLearnMore; }
};
