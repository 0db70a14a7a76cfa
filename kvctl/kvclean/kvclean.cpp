// KVClean.exe: the engine's command-line scanner and cleaner. This unit reads the command line and makes
// the scan; the other commands, the history and the output are in units of their own (kvclean.h).
#include "kvctl/kvclean/kvclean.h"

#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/shared/browser_files.h"
#include "kvctl/com/version.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/words.h"

#include "kvctl/core/text.h"

#include "base/win/com.h"

#include <oleauto.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>

using Microsoft::WRL::ComPtr;

namespace kvclean {

namespace {

struct Detection {
    LONG pestId;
    std::wstring location;
};

// An object the scan found and left where it is on purpose (ISparedNotes).
struct Spared {
    LONG pestId;
    std::wstring location, site;
    LONG reason;
    ULONGLONG visited; // FILETIME, UTC
};

class Callback final : public IScannerCallback, public IScanNotes, public ISparedNotes {
public:
    std::vector<Detection> detections;
    std::vector<std::pair<std::wstring, std::wstring>> notExamined; // location, reason
    std::vector<Spared> spared;
    unsigned long long examined = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IScannerCallback)
            *ppv = static_cast<IScannerCallback*>(this);
        else if (riid == __uuidof(IScanNotes))
            *ppv = static_cast<IScanNotes*>(this);
        else if (riid == __uuidof(ISparedNotes))
            *ppv = static_cast<ISparedNotes*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    // Lives in the scan's state for the whole scan, longer than the scanner it is given to.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ScanComplete() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ScanAborted(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishedItem(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StartingItem(BSTR) override {
        ++examined;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PestDetected(LONG pestId, BSTR location) override {
        detections.push_back({pestId, kvw::FromBstr(location)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShouldScanContinue(VARIANT_BOOL*) override { return S_OK; }
    // The engine's summary of what it could not examine: KVClean has every object from ObjectNotExamined.
    HRESULT STDMETHODCALLTYPE VerboseInformation(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ObjectNotExamined(BSTR location, BSTR reason) override {
        notExamined.emplace_back(kvw::FromBstr(location), kvw::FromBstr(reason));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ObjectSpared(LONG pestId, BSTR location, BSTR site, LONG reason,
                                           LONGLONG visited) override {
        spared.push_back(
            {pestId, kvw::FromBstr(location), kvw::FromBstr(site), reason, static_cast<ULONGLONG>(visited)});
        return S_OK;
    }
};

// The reason an object was left, in the user's language, and its JSON word.
std::wstring LeftReason(const Spared& s, const char*& word, std::wstring& visitedIso) {
    visitedIso.clear();
    switch (s.reason) {
    case kSparedVisited: {
        word = "visited";
        FILETIME ft{static_cast<DWORD>(s.visited), static_cast<DWORD>(s.visited >> 32)};
        SYSTEMTIME st{};
        std::wstring local;
        if (FileTimeToSystemTime(&ft, &st)) TimeTexts(st, local, visitedIso);
        return T("LeftVisited", {s.site, local.substr(0, 10)});
    }
    case kSparedNoHistory:
        word = "no_history";
        return T("LeftNoHistory", {s.site});
    default:
        word = "history_unreadable";
        return T("LeftHistoryUnread", {s.site});
    }
}

// The computer's name as the network knows it, for a summary collected from many machines.
std::wstring ComputerName() {
    std::wstring name(256, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
        size = static_cast<DWORD>(name.size());
        if (!GetComputerNameW(name.data(), &size)) return {};
    }
    name.resize(size);
    return name;
}

// A moment as local ISO 8601 with the offset from UTC ("2026-12-14T07:16:22+01:00"), so that the times of
// machines in other zones compare.
std::wstring IsoLocalTime(const SYSTEMTIME& utc) {
    SYSTEMTIME local{};
    FILETIME utcFile{}, localFile{};
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    SystemTimeToFileTime(&utc, &utcFile);
    SystemTimeToFileTime(&local, &localFile);
    auto ticks = [](const FILETIME& f) {
        return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) |
                                      f.dwLowDateTime);
    };
    const long long minutes = (ticks(localFile) - ticks(utcFile)) / 600'000'000LL;
    const long long offset = minutes < 0 ? -minutes : minutes;
    wchar_t text[40];
    swprintf(text, 40, L"%04u-%02u-%02uT%02u:%02u:%02u%lc%02lld:%02lld", local.wYear, local.wMonth,
             local.wDay, local.wHour, local.wMinute, local.wSecond, minutes < 0 ? L'-' : L'+', offset / 60,
             offset % 60);
    return text;
}

std::wstring ExeFolder() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return kvw::WithBackslash(kvw::ParentOf(path));
}

// A session number as --restore takes it: decimal, 1 to 2147483647.
bool ParseSessionNumber(const std::wstring& text, LONG& number) {
    if (text.empty() || text.size() > 10) return false;
    long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    if (value < 1 || value > 2147483647LL) return false;
    number = static_cast<LONG>(value);
    return true;
}

void Usage(void (*print)(const std::wstring&)) {
    print(T("Usage") + L"\n\n" + T("UsageOptions") + L"\n\n" + T("UsageProtection") + L"\n\n" +
          T("UsageOutput") + L"\n\n" + T("UsageExit") + L"\n");
}

// What the command line asks for.
struct Command {
    std::wstring folder;
    bool remove = false, restore = false, list = false, erase = false, update = false, cookies = true,
         full = false, history = false, scheduled = false, schedule = false;
    std::wstring index;
    std::uint64_t since = 0;
    kv::ScanSchedule scheduleSet;
    LONG restoreNumber = 0, deleteNumber = 0;
    std::vector<std::wstring> paths;
};

// The options after --folder was taken (the texts are in the installed language by then). False when the run
// ends here (--help, a wrong command line), with its exit code.
bool ReadCommand(int argc, wchar_t** argv, Command& c, int& code) {
    code = kError;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            Usage([](const std::wstring& text) { WriteLine(STD_OUTPUT_HANDLE, text); });
            code = kClean;
            return false;
        } else if (a == L"--remove") {
            c.remove = true;
        } else if (a == L"--restore") {
            c.restore = true;
            if (i + 1 < argc && ParseSessionNumber(argv[i + 1], c.restoreNumber)) ++i;
        } else if (a == L"--list") {
            c.list = true;
        } else if (a == L"--update") {
            c.update = true;
        } else if (a == L"--index" && i + 1 < argc) {
            c.index = argv[++i];
        } else if (a == L"--delete") {
            // Only ever one session, named by its number: deleting cannot be undone.
            c.erase = true;
            if (i + 1 >= argc || !ParseSessionNumber(argv[i + 1], c.deleteNumber)) {
                Err(T("DeleteNeedsNumber"));
                return false;
            }
            ++i;
        } else if (a == L"--json") {
            g_json = true;
        } else if (a == L"--no-cookies") {
            c.cookies = false;
        } else if (a == L"--folder" && i + 1 < argc) {
            ++i;
        } else if (a == L"--full") {
            c.full = true;
        } else if (a == L"--scheduled") {
            c.scheduled = true;
        } else if (a == L"--history") {
            c.history = true;
        } else if (a == L"--since") {
            if (i + 1 >= argc || !ParseSince(argv[i + 1], c.since)) {
                Err(T("BadSince", {i + 1 < argc ? argv[i + 1] : L""}));
                return false;
            }
            ++i;
        } else if (a == L"--schedule") {
            c.schedule = true;
            if (!ParseSchedule(argc, argv, i, c.scheduleSet)) {
                Err(T("BadSchedule", {argv[i]}));
                return false;
            }
        } else if (a.rfind(L"--", 0) == 0) {
            Err(T("UnknownOption", {a}));
            Usage(Err);
            return false;
        } else {
            c.paths.push_back(a);
        }
    }
    return true;
}

// Every command but the scan: --history, --schedule, --list, --restore, --delete, --update.
int RunOtherCommand(const Command& c) {
    if (c.history || c.schedule) {
        if (!c.paths.empty() || c.restore || c.list || c.erase || c.update || c.scheduled ||
            (c.history && c.schedule) || (c.history && (c.remove || c.full))) {
            Err(T("NoCommandOptions"));
            return kError;
        }
        kv::ScanSchedule schedule = c.scheduleSet;
        schedule.full = c.full;
        schedule.remove = c.remove;
        return c.history ? ShowHistory(c.folder, c.since) : Schedule(c.folder, schedule);
    }
    if (c.remove || !c.paths.empty() || int(c.restore) + int(c.list) + int(c.erase) + int(c.update) > 1) {
        Err(T("NoScanOptions"));
        return kError;
    }
    if (c.update) return Update(c.folder, c.index);
    return c.list    ? ListSessions(c.folder)
           : c.erase ? DeleteSession(c.folder, c.deleteNumber)
                     : Restore(c.folder, c.restoreNumber);
}

// What the scan is, for the history.
kv::HistoryRecord ScanRecord(const Command& c) {
    kv::HistoryRecord scan = kvw::NewHistoryRecord(c.scheduled        ? kv::HistoryKind::Scheduled
                                                   : !c.paths.empty() ? kv::HistoryKind::Path
                                                   : c.full           ? kv::HistoryKind::Full
                                                                      : kv::HistoryKind::Quick,
                                                   kOrigin);
    if (c.scheduled) scan.subject = c.full ? L"full" : L"quick";
    for (const auto& p : c.paths)
        scan.subject += (scan.subject.empty() ? L"" : L"\n") + p;
    return scan;
}

// One scan, from the start of the engine to the summary, and the removal of what it found.
struct ScanRun {
    explicit ScanRun(const Command& c) : command(c), record(ScanRecord(c)), folderB(c.folder) {}

    // A path or a step not scanned, an object not removed: said, and the scan not reported clean.
    void Error(const std::wstring& message) {
        Err(message);
        Json("error").Text("message", message).Print();
        failed = true;
        record.message += (record.message.empty() ? L"" : L"; ") + message;
    }

    const Command& command;
    kv::HistoryRecord record;
    kvw::Bstr folderB;
    Callback cb; // outlives the scanner it is given to
    ComPtr<IScanner> scanner;
    ComPtr<IPestDatabase> db;
    SYSTEMTIME startedUtc{};
    bool failed = false;
    std::vector<std::wstring> names; // of the detections, for the removal's record
    std::size_t removed = 0, refused = 0;
};

// The scanner and the pest database of the program folder; false when they do not start, which is said and
// recorded.
bool StartEngine(ScanRun& run) {
    const std::wstring& folder = run.command.folder;
    run.scanner = Create<IScanner>(CLSID_Scanner);
    run.db = Create<IPestDatabase>(CLSID_PestDatabase);
    VARIANT_BOOL ok = VARIANT_FALSE, ok2 = VARIANT_FALSE;
    if (run.scanner && run.db && SUCCEEDED(run.scanner->Initialize(run.folderB.Get(), &ok)) &&
        ok != VARIANT_FALSE && SUCCEEDED(run.db->Initialize(run.folderB.Get(), &ok2)) && ok2 != VARIANT_FALSE)
        return true;
    // The engine's own reason where it gives one (a set it refused); else what loading the files says.
    std::wstring reason = EngineReason();
    if (ok != VARIANT_FALSE || !run.scanner) {
        std::string error;
        kv::Definitions defs;
        kvw::LoadDefinitionsFrom(folder, defs, error);
        reason = kv::Utf8ToWide(error);
    }
    const std::wstring message = T("CannotInitEngine", {folder, reason});
    Err(message);
    Json("error").Text("message", message).Print();
    // A scan that could not start is in the history too: above all one the user was not there to see.
    run.record.outcome = kv::HistoryOutcome::Failed;
    run.record.message = message;
    Record(folder, run.record);
    if (run.command.scheduled) Notify(folder, run.record.time);
    return false;
}

// The scan's steps: the quick steps (and with --full the Windows drive), or each path given. The seconds
// they took.
double ScanSteps(ScanRun& run) {
    IScanner* scanner = run.scanner.Get();
    scanner->SetCallback(&run.cb);
    VARIANT_BOOL done = VARIANT_FALSE;
    GetSystemTime(&run.startedUtc);
    // However many calls it takes, this is one scan: each object is reported once (a path inside another
    // given path, a profile two paths hold), and so removed once.
    ComPtr<IScanScope> scope;
    run.scanner.As(&scope);
    g_out.Flush();
    if (scope) scope->BeginScan();
    auto start = std::chrono::steady_clock::now();
    if (run.command.paths.empty()) {
        scanner->SetQuickMode(VARIANT_TRUE);
        // A step that fails did not look: the scan is not reported clean.
        auto step = [&](const wchar_t* name, HRESULT hr) {
            if (FAILED(hr)) run.Error(T("StepFailed", {name, EngineReason()}));
        };
        step(L"ScanMemory", scanner->ScanMemory(&done));
        if (run.command.cookies) step(L"ScanCookies", scanner->ScanCookies(&done));
        step(L"ScanRegistry", scanner->ScanRegistry(&done));
        step(L"ScanQuickLocations", scanner->ScanQuickLocations(&done));
        if (run.command.full) {
            // The full scan of the quick steps' scan: the whole Windows drive, each object reported once.
            std::wstring root(MAX_PATH, L'\0');
            root.resize(GetWindowsDirectoryW(root.data(), MAX_PATH));
            kvw::Bstr drive(root.substr(0, 3));
            scanner->SetQuickMode(VARIANT_FALSE);
            if (HRESULT hr = scanner->ScanPath(drive.Get(), VARIANT_TRUE, &done); FAILED(hr))
                run.Error(T("ScanFailed", {drive.Str(), EngineReason()}));
        }
    } else {
        scanner->SetQuickMode(VARIANT_FALSE);
        // Each path on its own: one that cannot be scanned does not cost the detections of the others.
        for (auto& p : run.command.paths) {
            if (GetFileAttributesW(kvw::LongPath(p).c_str()) == INVALID_FILE_ATTRIBUTES) {
                run.Error(T("CannotFind", {p, kvw::ErrorText(GetLastError())}));
                continue;
            }
            kvw::Bstr pb(p);
            if (HRESULT hr = scanner->ScanPath(pb.Get(), VARIANT_TRUE, &done); FAILED(hr))
                run.Error(T("ScanFailed", {p, EngineReason()}));
        }
    }
    if (scope) scope->EndScan();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each detection a line, with its pest's name, category and risk.
void ReportDetections(ScanRun& run) {
    for (auto& d : run.cb.detections) {
        kvw::Bstr name, category, risk;
        ComPtr<IPestInfo> info;
        if (SUCCEEDED(run.db->GetPestInfo(d.pestId, info.GetAddressOf())) && info) {
            info->GetName(name.Put());
            info->GetCategory(category.Put());
        }
        run.db->GetRiskLevel(d.pestId, risk.Put());
        // A browser extension also shows the name its browser shows. The line says the name in the installed
        // language; the record and the JSON keep the definitions' (the history says it when it is shown).
        std::wstring shown = name.Str(), said = kvw::PestNameWords(shown), profile, id;
        if (kv::ParseExtensionLocation(d.location, profile, id))
            if (std::wstring own = kvw::ExtensionDisplayName(profile, id); !own.empty() && own != shown) {
                shown += L" (\"" + own + L"\")";
                said += L" (\"" + own + L"\")";
            }
        Out(d.location + L"\t" + std::to_wstring(d.pestId) + L"\t" + said);
        run.record.Add(kv::HistoryRole::Found, d.pestId, shown, d.location);
        run.names.push_back(shown);
        Json("detection")
            .Text("location", d.location)
            .Number("pest_id", d.pestId)
            .Text("name", shown)
            .Text("category", category.Str())
            .Text("risk", risk.Str())
            .Print();
    }
}

// What the scan found, could not examine and left on purpose, its summary line, and its record.
void ReportScan(ScanRun& run, double seconds) {
    const Callback& cb = run.cb;
    ReportDetections(run);
    for (auto& [location, reason] : cb.notExamined) {
        Out(T("LineNotExamined") + L"\t" + location + L"\t" + reason);
        run.record.Add(kv::HistoryRole::NotExamined, 0, L"", location, reason);
        Json("not_examined").Text("location", location).Text("reason", reason).Print();
    }
    for (auto& left : cb.spared) {
        const char* word = "";
        std::wstring visited;
        const std::wstring reason = LeftReason(left, word, visited);
        Out(T("LineLeft") + L"\t" + left.location + L"\t" + reason);
        Json("spared")
            .Text("location", left.location)
            .Number("pest_id", left.pestId)
            .Text("site", left.site)
            .Raw("reason", std::string("\"") + word + "\"")
            .Text("visited", visited)
            .Text("text", reason)
            .Print();
    }
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    wchar_t secondsText[32], memoryText[32];
    swprintf(secondsText, 32, L"%.3f", seconds);
    swprintf(memoryText, 32, L"%.1f", pmc.PeakWorkingSetSize / 1048576.0);
    // The installed language's decimal point, not the machine's: the English output stays as it is.
    const std::wstring point = T("DecimalPoint");
    auto decimal = [&](std::wstring number) { return number.replace(number.find(L'.'), 1, point); };
    Err(T("Summary", {T.Count("ObjectsExamined", cb.examined), T.Count("Detections", cb.detections.size()),
                      decimal(secondsText), decimal(memoryText)}));
    if (!cb.notExamined.empty()) Err(T.Count("NotExamined", cb.notExamined.size()));
    if (!cb.spared.empty()) Err(T.Count("Left", cb.spared.size()));
    run.record.examined = cb.examined;
    run.record.outcome = run.failed               ? kv::HistoryOutcome::Failed
                         : cb.notExamined.empty() ? kv::HistoryOutcome::Completed
                                                  : kv::HistoryOutcome::Incomplete;
    Record(run.command.folder, run.record);
}

// --remove: every detection into the quarantine, with a record of its own.
void RemoveFinds(ScanRun& run) {
    const std::wstring& folder = run.command.folder;
    const auto& detections = run.cb.detections;
    std::vector<std::wstring> reasons; // of the objects not removed
    g_out.Flush();                     // the scan's results show before the removal begins
    kv::HistoryRecord removal = kvw::NewHistoryRecord(kv::HistoryKind::Removal, kOrigin);
    auto ext = Create<IExterminator>(CLSID_Exterminator);
    VARIANT_BOOL ok = VARIANT_FALSE;
    kvw::Bstr& folderB = run.folderB;
    if (!ext || FAILED(ext->Initialize(folderB.Get(), folderB.Get(), folderB.Get(), folderB.Get(), &ok)) ||
        ok == VARIANT_FALSE) {
        run.Error(T("CannotInitQuarantine", {folder}));
        run.refused = detections.size();
        removal.outcome = kv::HistoryOutcome::Failed;
        removal.message = T("CannotInitQuarantine", {folder});
        for (std::size_t i = 0; i < detections.size(); ++i)
            removal.Add(kv::HistoryRole::NotRemoved, detections[i].pestId, run.names[i],
                        detections[i].location, removal.message);
    } else {
        // Removed in reverse order of detection, as the application does: contents before their folders.
        for (auto it = detections.rbegin(); it != detections.rend(); ++it) {
            kvw::Bstr loc(it->location);
            VARIANT_BOOL done = VARIANT_FALSE;
            const std::wstring& name = run.names[static_cast<std::size_t>(detections.rend() - it - 1)];
            g_out.Flush(); // each object's outcome shows before the next removal, which may take long
            if (SUCCEEDED(ext->RemovePest(it->pestId, loc.Get(), VARIANT_FALSE, &done)) &&
                done != VARIANT_FALSE) {
                Out(T("LineRemoved") + L"\t" + it->location);
                Json("removed").Text("location", it->location).Number("pest_id", it->pestId).Print();
                removal.Add(kv::HistoryRole::Removed, it->pestId, name, it->location);
                ++run.removed;
            } else {
                const std::wstring reason = EngineReason();
                removal.Add(kv::HistoryRole::NotRemoved, it->pestId, name, it->location, reason);
                Out(T("LineNotRemoved") + L"\t" + it->location + L"\t" + reason);
                Json("refused")
                    .Text("location", it->location)
                    .Number("pest_id", it->pestId)
                    .Text("reason", reason)
                    .Print();
                ++run.refused;
                reasons.push_back(reason);
            }
        }
        Err(OutcomeLine("Removed", run.removed, reasons));
        removal.outcome = run.refused ? kv::HistoryOutcome::Incomplete : kv::HistoryOutcome::Completed;
    }
    Record(folder, removal);
    if (run.refused) run.failed = true;
}

// The exit code of the scan, and its JSON summary.
int ScanSummary(const ScanRun& run) {
    const Callback& cb = run.cb;
    const bool found = !cb.detections.empty(), complete = cb.notExamined.empty();
    const int code = run.failed ? kError
                     : found    ? (complete ? kFound : kFoundIncomplete)
                                : (complete ? kClean : kIncomplete);
    Json summary("summary");
    summary.Raw("complete", complete ? "true" : "false")
        .Number("examined", static_cast<long long>(cb.examined))
        .Number("detections", static_cast<long long>(cb.detections.size()))
        .Number("not_examined", static_cast<long long>(cb.notExamined.size()))
        .Number("spared", static_cast<long long>(cb.spared.size()));
    if (run.command.remove)
        summary.Number("removed", static_cast<long long>(run.removed))
            .Number("refused", static_cast<long long>(run.refused));
    // Where and with what: a collector of many machines' lines tells them apart and knows what they knew.
    summary.Text("computer", ComputerName())
        .Text("time", IsoLocalTime(run.startedUtc))
        .Text("engine_version", L"" KV_VERSION_TEXT)
        .Number("definitions_version", DefinitionsVersion(run.command.folder))
        .Number("exit_code", code)
        .Print();
    return code;
}

// A quick scan, a full one or one of the paths given, and with --remove the removal of what it found.
int ScanCommand(Command& c) {
    if (c.full && !c.paths.empty()) {
        Err(T("FullNoPaths"));
        return kError;
    }
    // A scheduled scan follows the program's cookie option.
    if (c.scheduled) {
        HideOwnConsole();
        if (!kvw::CookieScanOption(kvw::kProductOptionsKey)) c.cookies = false;
    }
    ScanRun run(c);
    if (!StartEngine(run)) return kError;
    const double seconds = ScanSteps(run);
    ReportScan(run, seconds);
    const bool scanFailed = run.failed;
    if (c.remove && !run.cb.detections.empty()) RemoveFinds(run);
    if (c.scheduled && (!run.cb.detections.empty() || scanFailed)) Notify(c.folder, run.record.time);
    return ScanSummary(run);
}

int Run(int argc, wchar_t** argv) {
    Command c;
    // The program folder first: its res.ini gives the language of every text after this.
    c.folder = ExeFolder();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--folder") c.folder = kvw::WithBackslash(argv[++i]);
    T.Load(c.folder + L"res.ini");
    int code = kClean;
    if (!ReadCommand(argc, argv, c, code)) return code;
    // Entered only now: --help and a wrong command line need nothing of COM (nor load its libraries).
    // The thread's COM apartment, for the engine's objects and error info.
    const base::win::ComApartment com;
    if (c.history || c.schedule || c.restore || c.list || c.erase || c.update) return RunOtherCommand(c);
    return ScanCommand(c);
}

} // namespace

} // namespace kvclean

int wmain(int argc, wchar_t** argv) {
    using namespace kvclean;
    int code;
    try {
        code = Run(argc, argv);
    } catch (const std::exception& e) {
        Err(T("Unexpected") + L": " + kv::Utf8ToWide(e.what()));
        code = kError;
    } catch (...) {
        Err(T("Unexpected"));
        code = kError;
    }
    g_out.Flush();
    return code;
}
