// What the engine benchmarks share: timing and medians, the process's memory, the shipped definitions loaded
// and compiled sets written, a Chromium cookie store filled row by row, and the engine's objects made and
// initialised on a program folder as the program makes them.
#pragma once

#include "bench/cookie_store.h"
#include "kvapi/kvctl_intf.h"

#include "kvctl/core/definitions.h"

#include <psapi.h>
#include <sqlite3.h>
#include <wrl/client.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The seconds f takes.
double Seconds(const std::function<void()>& f);
double Median(std::vector<double> v);

// The process's memory counters now.
PROCESS_MEMORY_COUNTERS_EX MemoryCounters();

// The definition files in dir; on failure says why, after the benchmark's name, and returns false.
bool LoadDefinitions(const char* bench, const std::filesystem::path& dir, kv::Definitions& defs);
// The files compiled from defs, written into dir (made if need be).
bool WriteDefinitions(const std::filesystem::path& dir, const kv::Definitions& defs);

// A scanner callback that counts detections and the objects the scan left on purpose, and always goes on;
// the engine's verbose texts go to stderr.
struct DetectionCounter final : IScannerCallback, ISparedNotes {
    long detections = 0, spared = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** p) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE FinishedItem(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PestDetected(LONG, BSTR) override;
    HRESULT STDMETHODCALLTYPE StartingItem(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ScanComplete() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ScanAborted(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShouldScanContinue(VARIANT_BOOL* go) override;
    HRESULT STDMETHODCALLTYPE VerboseInformation(BSTR text) override;
    HRESULT STDMETHODCALLTYPE ObjectSpared(LONG, BSTR, BSTR, LONG, LONGLONG) override {
        ++spared;
        return S_OK;
    }
};

// The engine's objects, initialised on the program folder. A scanner or an exterminator that does not
// initialise ends the benchmark (exit code 2) with a line after its name; the quarantine's answer is left
// to what is asked of it next.
Microsoft::WRL::ComPtr<IScanner> NewScanner(const char* bench, const std::filesystem::path& program,
                                            DetectionCounter& counter);
Microsoft::WRL::ComPtr<IExterminator> NewExterminator(const char* bench,
                                                      const std::filesystem::path& program);
Microsoft::WRL::ComPtr<IQuarantine> NewQuarantine(const std::filesystem::path& program);
// One quick scan (memory, cookies, registry, quick locations) by a scanner made afresh on the program
// folder, timed whole and its registry step alone, with the detections it made.
struct QuickScanTimes {
    double quick = 0, registry = 0;
    long detections = 0;
};
QuickScanTimes TimeQuickScan(const char* bench, const std::filesystem::path& program);
// Restores the quarantine's first session; false when there is none or it was not restored.
bool RestoreFirstSession(IQuarantine* quarantine);
// The reason the engine left in the thread's error info for its last False answer (empty when none).
std::wstring LastReason();

// One side of a quick-scan comparison: a program folder's definitions, and the times of its runs (the whole
// quick scan as the program runs it, and its registry step alone) with the detections of the last.
struct QuickScanSide {
    std::string name;
    std::filesystem::path dir;
    std::vector<double> quick = {}, registry = {};
    long found = 0;
};
// Runs the quick scan of every side in turn, runs times, so that the sides share the machine's moods; each run
// begins with the next side.
void TimeQuickScans(const char* bench, std::vector<QuickScanSide>& sides, int runs);

} // namespace bench
