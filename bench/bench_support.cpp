/*
 * Helpers the benchmarks share: wall-clock timing with std::chrono::steady_clock, medians, the
 * process's memory counters, definition files read from and written to a folder, a COM callback
 * that counts what a scan reports, and factories that create the engine's scanner, exterminator
 * and quarantine on a program folder. The scanner factory attaches a DetectionCounter that the
 * caller owns, so the counter must outlive the scanner. The quick-scan timers declare the counter
 * before the scanner, so the scanner's ComPtr is released first. A scanner or exterminator that
 * does not initialise ends the process with code 2.
 */
#include "bench_support.h"

#include "kvctl/com/classes.h"
#include "kvctl/platform/files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;

namespace bench {

double Seconds(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy and takes the element at size/2, which is the upper middle when the count is
// even. For {3, 1, 4, 2}, index 2 of the sorted {1, 2, 3, 4} gives 3. The vector must not be
// empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

PROCESS_MEMORY_COUNTERS_EX MemoryCounters() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    // cb must hold the structure's size; giving the size of the larger EX structure through the
    // base pointer type lets the call fill the extended fields as well.
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
    return pmc;
}

bool LoadDefinitions(const char* bench, const fs::path& dir, kv::Definitions& defs) {
    std::string error;
    if (kv::LoadDefinitions(
            [&](const std::string& name, std::string& bytes) {
                // The loader asks for each definition file by name, and the file is read from dir.
                return kvw::ReadWholeFile((dir / name).wstring(), bytes);
            },
            defs, error))
        return true;
    std::fprintf(stderr, "%s: %s\n", bench, error.c_str());
    return false;
}

bool WriteDefinitions(const fs::path& dir, const kv::Definitions& defs) {
    fs::create_directories(dir);
    for (auto& f : kv::CompileDefinitions(defs)) {
        std::ofstream o(dir / f.name, std::ios::binary | std::ios::trunc);
        o.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
        // The stream is checked after each write, so the first file that fails stops the loop and
        // no later file is written.
        if (!o) return false;
    }
    return true;
}

HRESULT STDMETHODCALLTYPE DetectionCounter::QueryInterface(REFIID riid, void** p) {
    // IUnknown is answered with the IScannerCallback base, so the same pointer comes back for
    // IUnknown on every call.
    if (riid == IID_IUnknown || riid == IID_IScannerCallback) {
        *p = static_cast<IScannerCallback*>(this);
        return S_OK;
    }
    if (riid == IID_ISparedNotes) {
        *p = static_cast<ISparedNotes*>(this);
        return S_OK;
    }
    *p = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE DetectionCounter::PestDetected(LONG, BSTR) {
    // Only the count is kept; the pest id and the text are ignored.
    ++detections;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DetectionCounter::ShouldScanContinue(VARIANT_BOOL* go) {
    *go = VARIANT_TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DetectionCounter::VerboseInformation(BSTR text) {
    std::fwprintf(stderr, L"  engine: %ls\n", text);
    return S_OK;
}

namespace {

template <class I> ComPtr<I> NewObject(REFCLSID clsid) {
    ComPtr<I> object;
    kvw::CreateEngineObject(clsid, __uuidof(I), reinterpret_cast<void**>(object.GetAddressOf()));
    return object;
}

[[noreturn]] void NotInitialised(const char* bench, const char* what) {
    std::fprintf(stderr, "%s: the %s did not initialise\n", bench, what);
    std::exit(2);
}

} // namespace

void TimeQuickScans(const char* bench, std::vector<QuickScanSide>& sides, int runs) {
    for (int r = 0; r < runs; ++r)
        for (std::size_t i = 0; i < sides.size(); ++i) {
            // Each run begins with another side: whatever the first scan of a run pays falls on each alike.
            QuickScanSide& s = sides[(i + static_cast<std::size_t>(r)) % sides.size()];
            // Declared before the scanner so that it is destroyed after it. The counter does no
            // reference counting, so it must outlive the engine's use of it.
            DetectionCounter count;
            auto scanner = NewScanner(bench, s.dir, count);
            VARIANT_BOOL done;
            // The registry time is measured inside the quick time, so each quick entry includes
            // its registry entry.
            s.quick.push_back(Seconds([&] {
                scanner->SetQuickMode(VARIANT_TRUE);
                scanner->ScanMemory(&done);
                scanner->ScanCookies(&done);
                s.registry.push_back(Seconds([&] { scanner->ScanRegistry(&done); }));
                scanner->ScanQuickLocations(&done);
            }));
            // Overwritten on each run, so found holds the detections of the last run.
            s.found = count.detections;
        }
}

ComPtr<IScanner> NewScanner(const char* bench, const fs::path& program, DetectionCounter& counter) {
    auto scanner = NewObject<IScanner>(CLSID_Scanner);
    // The engine is given the folder with a trailing backslash.
    kvw::Bstr dir(program.wstring() + L"\\");
    // Starts false, so an Initialize that leaves it untouched counts as a failure.
    VARIANT_BOOL ok = VARIANT_FALSE;
    scanner->Initialize(dir.Get(), &ok);
    if (ok == VARIANT_FALSE) NotInitialised(bench, "scanner");
    // The callback is set only once Initialize has succeeded.
    scanner->SetCallback(&counter);
    return scanner;
}

ComPtr<IExterminator> NewExterminator(const char* bench, const fs::path& program) {
    auto ex = NewObject<IExterminator>(CLSID_Exterminator);
    kvw::Bstr dir(program.wstring() + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ex->Initialize(dir.Get(), nullptr, nullptr, nullptr, &ok);
    if (ok == VARIANT_FALSE) NotInitialised(bench, "exterminator");
    return ex;
}

ComPtr<IQuarantine> NewQuarantine(const fs::path& program) {
    auto q = NewObject<IQuarantine>(CLSID_Quarantine);
    kvw::Bstr dir(program.wstring() + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The answer left in ok is not checked here.
    q->Initialize(dir.Get(), &ok);
    return q;
}

bool RestoreFirstSession(IQuarantine* quarantine) {
    ComPtr<IQuarantineSession> session;
    // Returns false both when the call fails and when it succeeds but gives no session.
    if (FAILED(quarantine->GetFirstSession(session.GetAddressOf())) || !session) return false;
    VARIANT_BOOL restored = VARIANT_FALSE;
    quarantine->RestoreSession(session.Get(), &restored);
    return restored != VARIANT_FALSE;
}

std::wstring LastReason() {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo returns S_FALSE when the thread has no error info. Taking the info also clears
    // it, so a second call returns empty.
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return {};
    BSTR text = nullptr;
    if (FAILED(info->GetDescription(&text)) || !text) return {};
    // The string is built to SysStringLen rather than to the first terminator, so the whole
    // description is kept; the BSTR is then freed here.
    std::wstring reason(text, SysStringLen(text));
    SysFreeString(text);
    return reason;
}

QuickScanTimes TimeQuickScan(const char* bench, const fs::path& program) {
    DetectionCounter count;
    auto scanner = NewScanner(bench, program, count);
    QuickScanTimes t;
    VARIANT_BOOL done;
    t.quick = Seconds([&] {
        scanner->SetQuickMode(VARIANT_TRUE);
        scanner->ScanMemory(&done);
        scanner->ScanCookies(&done);
        t.registry = Seconds([&] { scanner->ScanRegistry(&done); });
        scanner->ScanQuickLocations(&done);
    });
    t.detections = count.detections;
    return t;
}

} // namespace bench
