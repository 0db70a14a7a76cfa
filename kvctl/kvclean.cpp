// KVClean.exe: the engine's command-line scanner and cleaner.
#include "kvctl/browser_extensions.h"
#include "kvctl/classes.h"
#include "kvctl/platform.h"

#include "kvctl/core/text.h"

#include <psapi.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Printed for --help on standard output with exit code 0, and after an unknown option on standard
// error with exit code 2. It ends with a line break, so WriteLine's own break leaves an empty line
// after it.
const char* kUsage =
    "Usage: KVClean.exe [options] [PATH...]\n"
    "\n"
    "Scans for pests with the engine and the definitions of the program folder.\n"
    "Without PATH a quick scan is made (running programs, cookies, registry, quick locations);\n"
    "with PATH every file and folder below each PATH is scanned.\n"
    "\n"
    "Options:\n"
    "  --remove         move every detected object into the quarantine\n"
    "  --restore        put back the objects of every quarantine session, newest first (no scan)\n"
    "  --no-cookies     leave out the cookie step of the quick scan\n"
    "  --folder DIR     program folder with the definition files (default: the folder of KVClean.exe)\n"
    "  --help           show this text\n"
    "\n"
    "Each detection is printed on a line of its own: location, pest id and pest name, separated by tabs.\n"
    "A path that cannot be scanned is reported and the others are still scanned and acted on.\n"
    "Objects not removed and sessions not restored are printed with the engine's reason.\n"
    "Exit code: 0 nothing found, 1 pests found, 2 error (a path not scanned, an object not removed,\n"
    "a session not restored).\n";

// Converts the line to UTF-8 and writes it at once, one WriteFile per line with no buffering, so
// lines reach the two streams in the order they were written. Without a standard handle the line
// is dropped, and a failed write is not reported.
void WriteLine(DWORD which, const std::wstring& line) {
    std::string s = kv::WideToUtf8(line) + "\n";
    HANDLE h = GetStdHandle(which);
    DWORD done = 0;
    if (h && h != INVALID_HANDLE_VALUE) WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}
void Out(const std::wstring& line) {
    WriteLine(STD_OUTPUT_HANDLE, line);
}
void Err(const std::wstring& line) {
    WriteLine(STD_ERROR_HANDLE, line);
}

struct Detection {
    LONG pestId;
    std::wstring location;
};

class Callback final : public IScannerCallback {
public:
    std::vector<Detection> detections;
    unsigned long long examined = 0;

    // Answers only for IUnknown and IScannerCallback, both with the same pointer; any other
    // interface gets E_NOINTERFACE with *ppv set to null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IScannerCallback) return E_NOINTERFACE;
        *ppv = static_cast<IScannerCallback*>(this);
        return S_OK;
    }
    // Lives on the stack of main for the whole run.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ScanComplete() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ScanAborted(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishedItem(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StartingItem(BSTR) override {
        // The summary's count of objects examined is the number of StartingItem calls.
        ++examined;
        return S_OK;
    }
    // Kept in the order the engine reports them, because removal later walks this vector
    // backwards.
    HRESULT STDMETHODCALLTYPE PestDetected(LONG pestId, BSTR location) override {
        detections.push_back({pestId, kvw::FromBstr(location)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShouldScanContinue(VARIANT_BOOL*) override { return S_OK; }
    // The engine's notes on the scan, such as objects it could not examine, for the summary.
    std::vector<std::wstring> notes;
    HRESULT STDMETHODCALLTYPE VerboseInformation(BSTR message) override {
        notes.push_back(kvw::FromBstr(message));
        return S_OK;
    }
};

// Returns an empty ComPtr when the engine object cannot be made, since CreateEngineObject's result
// is not checked; each caller tests the pointer.
template <class I> ComPtr<I> Create(REFCLSID clsid) {
    ComPtr<I> p;
    kvw::CreateEngineObject(clsid, __uuidof(I), reinterpret_cast<void**>(p.GetAddressOf()));
    return p;
}

// The reason the engine left with its last False answer on this thread.
std::wstring EngineReason() {
    // GetErrorInfo hands over and clears the thread's error object, so a second call before the
    // engine fails again gets the fallback text.
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return L"the engine gave no reason";
    kvw::Bstr text;
    info->GetDescription(text.Put());
    return text.Str().empty() ? L"the engine gave no reason" : text.Str();
}

// Returns 2 when the quarantine cannot start or any session fails, else 0, also when there are no
// sessions.
int RestoreAll(const std::wstring& folder) {
    kvw::Bstr folderB(folder);
    auto quarantine = Create<IQuarantine>(CLSID_Quarantine);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!quarantine || FAILED(quarantine->Initialize(folderB.Get(), &ok)) || ok == VARIANT_FALSE) {
        Err(L"KVClean: cannot initialise the quarantine in " + folder);
        return 2;
    }
    // The whole list first: restoring a session removes it from the quarantine's enumeration.
    std::vector<ComPtr<IQuarantineSession>> sessions;
    ComPtr<IQuarantineSession> s;
    for (quarantine->GetFirstSession(s.ReleaseAndGetAddressOf()); s;
         quarantine->GetNextSession(s.ReleaseAndGetAddressOf()))
        sessions.push_back(s);
    int failed = 0;
    // Newest first, undoing removals in the reverse of their order: what an interrupted removal changed
    // (the time of a folder it emptied in part) is put right by the older session restored after it.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        auto& session = *it;
        kvw::Bstr file;
        session->GetFileName(file.Put());
        VARIANT_BOOL restored = VARIANT_FALSE;
        HRESULT hr = quarantine->RestoreSession(session.Get(), &restored);
        if (SUCCEEDED(hr) && restored != VARIANT_FALSE) {
            Out(L"Restored\t" + file.Str());
        } else {
            Out(L"Not restored\t" + file.Str() + L"\t" + EngineReason());
            ++failed;
        }
    }
    // Three sessions of which one fails print "2 of 3 sessions restored" and return 2; an empty
    // quarantine prints "0 of 0" and returns 0.
    Err(L"KVClean: " + std::to_wstring(sessions.size() - failed) + L" of " +
        std::to_wstring(sessions.size()) + L" sessions restored");
    return failed ? 2 : 0;
}

std::wstring ExeFolder() {
    std::wstring path(32768, L'\0');
    // 32768 characters is the longest extended-length path Windows allows; n is 0 on failure,
    // which leaves an empty path.
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return kvw::WithBackslash(kvw::ParentOf(path));
}

int Run(int argc, wchar_t** argv) {
    bool remove = false, restore = false, cookies = true;
    std::wstring folder = ExeFolder();
    std::vector<std::wstring> paths;
    // Options may come in any order among paths; an argument not starting with "--", other than -h
    // and /?, is taken as a path.
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            Out(kv::Utf8ToWide(kUsage));
            return 0;
        } else if (a == L"--remove") {
            remove = true;
        } else if (a == L"--restore") {
            restore = true;
        } else if (a == L"--no-cookies") {
            cookies = false;
        } else if (a == L"--folder" && i + 1 < argc) {
            folder = kvw::WithBackslash(argv[++i]);
        } else if (a.rfind(L"--", 0) == 0) {
            Err(L"KVClean: unknown option " + a);
            Err(kv::Utf8ToWide(kUsage));
            return 2;
        } else {
            paths.push_back(a);
        }
    }
    if (restore) {
        // Paths or --remove with --restore end the run with 2; --folder is honoured and
        // --no-cookies accepted.
        if (remove || !paths.empty()) {
            Err(L"KVClean: --restore takes no paths and no --remove");
            return 2;
        }
        return RestoreAll(folder);
    }
    kvw::Bstr folderB(folder);
    auto scanner = Create<IScanner>(CLSID_Scanner);
    auto db = Create<IPestDatabase>(CLSID_PestDatabase);
    VARIANT_BOOL ok = VARIANT_FALSE, ok2 = VARIANT_FALSE;
    // Short-circuit order: the database is initialised only after the scanner succeeded.
    if (!scanner || !db || FAILED(scanner->Initialize(folderB.Get(), &ok)) || ok == VARIANT_FALSE ||
        FAILED(db->Initialize(folderB.Get(), &ok2)) || ok2 == VARIANT_FALSE) {
        std::string error;
        kv::Definitions defs;
        // The definitions are loaded again only for a readable error text; the loaded set is
        // discarded.
        kvw::LoadDefinitionsFrom(folder, defs, error);
        Err(L"KVClean: cannot initialise the engine with the definitions of " + folder + L": " +
            kv::Utf8ToWide(error));
        return 2;
    }
    Callback cb;
    scanner->SetCallback(&cb);
    VARIANT_BOOL done = VARIANT_FALSE;
    bool pathFailed = false;
    auto start = std::chrono::steady_clock::now();
    // The four quick steps report to the same callback, so their detections gather in one list;
    // these calls' HRESULTs are not looked at.
    if (paths.empty()) {
        scanner->SetQuickMode(VARIANT_TRUE);
        scanner->ScanMemory(&done);
        if (cookies) scanner->ScanCookies(&done);
        scanner->ScanRegistry(&done);
        scanner->ScanQuickLocations(&done);
    } else {
        scanner->SetQuickMode(VARIANT_FALSE);
        // Each path on its own: one that cannot be scanned does not cost the detections of the others.
        for (auto& p : paths) {
            // A missing path is reported and skipped before the engine is asked, and the run still
            // ends with 2 even if other paths were scanned.
            if (GetFileAttributesW(kvw::LongPath(p).c_str()) == INVALID_FILE_ATTRIBUTES) {
                Err(L"KVClean: cannot find " + p + L" (" + kvw::ErrorText(GetLastError()) +
                    L"); not scanned");
                pathFailed = true;
                continue;
            }
            kvw::Bstr pb(p);
            if (HRESULT hr = scanner->ScanPath(pb.Get(), VARIANT_TRUE, &done); FAILED(hr)) {
                Err(L"KVClean: the scan of " + p + L" failed: " + EngineReason());
                pathFailed = true;
            }
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& d : cb.detections) {
        kvw::Bstr name;
        ComPtr<IPestInfo> info;
        // A failed lookup leaves the name empty; the line is still printed.
        if (SUCCEEDED(db->GetPestInfo(d.pestId, info.GetAddressOf())) && info) info->GetName(name.Put());
        // A browser extension also shows the name its browser shows.
        std::wstring shown = name.Str(), profile, id;
        if (kv::ParseExtensionLocation(d.location, profile, id))
            if (std::wstring own = kvw::ExtensionDisplayName(profile, id); !own.empty() && own != shown)
                shown += L" (\"" + own + L"\")";
        Out(d.location + L"\t" + std::to_wstring(d.pestId) + L"\t" + shown);
    }
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    wchar_t summary[200];
    swprintf(summary, 200, L"KVClean: %llu objects examined, %zu detections, %.3f s, peak memory %.1f MB",
             cb.examined, cb.detections.size(), seconds, pmc.PeakWorkingSetSize / 1048576.0);
    Err(summary);
    for (auto& note : cb.notes)
        Err(L"KVClean: " + note);
    if (remove && !cb.detections.empty()) {
        auto ext = Create<IExterminator>(CLSID_Exterminator);
        if (!ext ||
            FAILED(ext->Initialize(folderB.Get(), folderB.Get(), folderB.Get(), folderB.Get(), &ok)) ||
            ok == VARIANT_FALSE) {
            Err(L"KVClean: cannot initialise the quarantine in " + folder);
            return 2;
        }
        int failed = 0;
        // Removed in reverse order of detection, as the application does: contents before their folders.
        for (auto it = cb.detections.rbegin(); it != cb.detections.rend(); ++it) {
            kvw::Bstr loc(it->location);
            VARIANT_BOOL removed = VARIANT_FALSE;
            if (SUCCEEDED(ext->RemovePest(it->pestId, loc.Get(), VARIANT_FALSE, &removed)) &&
                removed != VARIANT_FALSE) {
                Out(L"Removed\t" + it->location);
            } else {
                Out(L"Not removed\t" + it->location + L"\t" + EngineReason());
                ++failed;
            }
        }
        // A failed removal returns 2 at once, before pathFailed is looked at.
        if (failed) return 2;
    }
    if (pathFailed) return 2;
    // One detection removed with every path scanned gives 1, not 0; a clean scan gives 0.
    return cb.detections.empty() ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // If CoInitializeEx fails, Run still goes ahead and object creation decides. CoUninitialize is
    // called only on success (S_FALSE included), keeping the calls balanced.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code;
    // An exception from Run becomes a message and exit code 2, and COM is still uninitialised
    // below.
    try {
        code = Run(argc, argv);
    } catch (const std::exception& e) {
        Err(L"KVClean: unexpected failure: " + kv::Utf8ToWide(e.what()));
        code = 2;
    } catch (...) {
        Err(L"KVClean: unexpected failure");
        code = 2;
    }
    if (SUCCEEDED(hr)) CoUninitialize();
    return code;
}
