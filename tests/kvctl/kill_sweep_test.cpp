// Kill sweeps: an update (check, download, apply), a removal (a file with attributes, a folder, a registry
// key; a tracker's cookie rows; extensions and hijacked settings of browser profiles) and a restore of the
// same, each cut off at every file- and registry-changing call the engine makes; and appends to the history,
// cut off at every changing call of its writer (which the program and KVClean link, as this program does).
//
// A copy of this program started with KV_SWEEP_OP set is the victim: it loads kvctl.dll, points the
// engine's imports of those calls at counters, and ends itself (TerminateProcess, as a crash or a kill
// would) at kill point N: once it has made N changing calls, just after the N-th, or for 0 just before the
// first. The test then checks the engine is usable, finishes the work in its own process, and compares
// bytes, attributes, times and registry contents with what they must be. Each sweep prints its changing
// calls, kill points (one more), kills, objects lost and damaged.
//
// Just after call N and just before call N+1 leave the same files and keys: between the two the victim
// changes nothing through the engine's imports, and what it may do there to its handles (close them, and
// with that delete a file that deletes on close) the kill does to all of them. So the kill points 0 ..
// calls are every state a kill can leave. That holds while every import through which the engine changes
// files or the registry is counted here: a changing call the engine comes to import belongs in kHooks, and
// a file mapped for writing (its stores change the file with no call to cut at) ends the victim with
// kMapsForWriting, which fails the sweep.

#include "tests/kvctl/fixture.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/history.h"
#include "kvctl/core/policies.h"
#include "kvctl/core/proxies.h"
#include "kvctl/core/text.h"
#include "kvctl/shared/history_store.h"
#include "kvctl/shared/history_words.h"
#include "kvctl/core/update_index.h"
#include "tests/support/update_signing.h"

#include <sqlite3.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

namespace kvtest {
namespace {

constexpr UINT kKilled = 0xDEAD;
constexpr UINT kMapsForWriting = 0xDEAE;
constexpr DWORD kFinished = 100000; // + the number of changing calls the run made

// ---- The victim ----

std::atomic<long> g_calls{0};
long g_killAt = -1; // none: the run counts its changing calls

void KillPoint() {
    if (g_calls.load() == g_killAt) TerminateProcess(GetCurrentProcess(), kKilled);
}

// Makes the call; one that changes something is counted, with a kill point before it (where only point 0
// ends the victim: the others do so just after their call) and one after it. `made` tells from the result
// whether the call changed anything at all: a create that failed made nothing, and is not counted, so that
// the count does not depend on timing (the update lock is tried again while the last holder's file, which
// deletes on close, is still being deleted: under load that takes one more try now and then, and a count
// that included it would move every later kill point and leave the last one unreached).
template <class Call, class Made> auto Changing(bool changes, Call call, Made made) {
    if (changes) KillPoint();
    auto r = call();
    DWORD e = GetLastError();
    if (changes && made(r)) {
        ++g_calls;
        KillPoint();
    }
    SetLastError(e);
    return r;
}
template <class Call> auto Changing(bool changes, Call call) {
    return Changing(changes, call, [](const auto&) { return true; });
}

template <class Fn, Fn* Real> struct Counted;
template <class R, class... A, R (**Real)(A...)> struct Counted<R (*)(A...), Real> {
    static R Call(A... a) {
        return Changing(true, [&] { return (*Real)(a...); });
    }
};

#define KV_REAL(name) decltype(&name) g_##name = nullptr;
KV_REAL(CreateFileW)
KV_REAL(CreateFileA)
KV_REAL(NtCreateFile)
KV_REAL(CreateFileMappingW)
KV_REAL(CreateFileMappingA)
KV_REAL(WriteFile)
KV_REAL(SetEndOfFile)
KV_REAL(SetFileInformationByHandle)
KV_REAL(SetFileTime)
KV_REAL(SetFileAttributesW)
KV_REAL(MoveFileExW)
KV_REAL(MoveFileW)
KV_REAL(DeleteFileW)
KV_REAL(DeleteFileA)
KV_REAL(CreateDirectoryW)
KV_REAL(RemoveDirectoryW)
KV_REAL(RegCreateKeyExW)
KV_REAL(RegCreateKeyExA)
KV_REAL(RegSetValueExW)
KV_REAL(RegSetValueExA)
KV_REAL(RegDeleteKeyA)
KV_REAL(RegDeleteValueW)
KV_REAL(RegDeleteKeyW)
KV_REAL(RegDeleteTreeW)

// Opening an existing object changes nothing; creating one does, and so does an open that deletes on close.
template <class Fn, Fn* Real> struct CountedCreate;
template <class Name, HANDLE (**Real)(Name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)>
struct CountedCreate<HANDLE (*)(Name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE), Real> {
    static HANDLE WINAPI Call(Name name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE templ) {
        return Changing(disposition != OPEN_EXISTING || (flags & FILE_FLAG_DELETE_ON_CLOSE),
                        [&] { return (*Real)(name, access, share, sa, disposition, flags, templ); },
                        [](HANDLE h) { return h != INVALID_HANDLE_VALUE; });
    }
};

NTSTATUS NTAPI CountedNtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES oa,
                                   PIO_STATUS_BLOCK io, PLARGE_INTEGER size, ULONG attributes, ULONG share,
                                   ULONG disposition, ULONG options, PVOID ea, ULONG eaLength) {
    return Changing(
        disposition != FILE_OPEN || (options & FILE_DELETE_ON_CLOSE),
        [&] {
            return g_NtCreateFile(file, access, oa, io, size, attributes, share, disposition, options, ea,
                                  eaLength);
        },
        [](NTSTATUS status) { return status >= 0; });
}

// Stores through a writable view change the file with no call to cut at: no kill point could cover them.
template <class Fn, Fn* Real> struct NoWritableMapping;
template <class Name, HANDLE (**Real)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, Name)>
struct NoWritableMapping<HANDLE (*)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, Name), Real> {
    static HANDLE WINAPI Call(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD high, DWORD low,
                              Name name) {
        // A WAL database's shared-memory index is no data: SQLite rebuilds it from the log after a kill.
        const std::wstring mapped = file != INVALID_HANDLE_VALUE ? kvw::FinalPathOf(file) : std::wstring();
        const bool walIndex = mapped.size() > 4 && kv::EqualNoCase(mapped.substr(mapped.size() - 4), L"-shm");
        if (file != INVALID_HANDLE_VALUE && !walIndex &&
            (protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)))
            TerminateProcess(GetCurrentProcess(), kMapsForWriting);
        return (*Real)(file, sa, protect, high, low, name);
    }
};

struct HookEntry {
    const char* name;
    void** real;
    void* hook;
};
#define KV_HOOK_WITH(hook, name) \
    {#name, reinterpret_cast<void**>(&g_##name), reinterpret_cast<void*>(&hook<decltype(&name), &g_##name>::Call)}
#define KV_HOOK(name) KV_HOOK_WITH(Counted, name)
const HookEntry kHooks[] = {
    KV_HOOK_WITH(CountedCreate, CreateFileW),
    KV_HOOK_WITH(CountedCreate, CreateFileA),
    {"NtCreateFile", reinterpret_cast<void**>(&g_NtCreateFile),
     reinterpret_cast<void*>(&CountedNtCreateFile)},
    KV_HOOK_WITH(NoWritableMapping, CreateFileMappingW),
    KV_HOOK_WITH(NoWritableMapping, CreateFileMappingA),
    KV_HOOK(WriteFile),
    KV_HOOK(SetEndOfFile),
    KV_HOOK(SetFileInformationByHandle),
    KV_HOOK(SetFileTime),
    KV_HOOK(SetFileAttributesW),
    KV_HOOK(MoveFileExW),
    KV_HOOK(MoveFileW),
    KV_HOOK(DeleteFileW),
    KV_HOOK(DeleteFileA),
    KV_HOOK(CreateDirectoryW),
    KV_HOOK(RemoveDirectoryW),
    KV_HOOK(RegCreateKeyExW),
    KV_HOOK(RegCreateKeyExA),
    KV_HOOK(RegSetValueExW),
    KV_HOOK(RegSetValueExA),
    KV_HOOK(RegDeleteValueW),
    KV_HOOK(RegDeleteKeyW),
    KV_HOOK(RegDeleteKeyA),
    KV_HOOK(RegDeleteTreeW),
};

// Points the module's import slots of the changing calls at the counters (and those of file mappings at
// their check).
void CountImports(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (auto& h : kHooks) {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), h.name) != 0) continue;
                DWORD old = 0;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
                *h.real = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(h.hook);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            }
        }
    }
}

std::wstring Env(const wchar_t* name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

// An engine object from the module itself, as the program's in-process creation gets it.
template <class I> ComPtr<I> FromModule(HMODULE module, REFCLSID clsid) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    ComPtr<I> object;
    if (get && SUCCEEDED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()))))
        factory->CreateInstance(nullptr, __uuidof(I), reinterpret_cast<void**>(object.GetAddressOf()));
    return object;
}

class GoOn final : public IUpdaterCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IUpdaterCallback ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE UpdateBegin(LONG, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DownloadStarting(BSTR, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DownloadProgress(BSTR, LONG, LONG, VARIANT_BOOL* go) override {
        *go = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DownloadFinished(BSTR, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateComplete(LONG, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateProgress(LONG, LONG, LONG, LONG, VARIANT_BOOL* go) override {
        *go = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateError(LONG, BSTR, BSTR, VARIANT_BOOL* go) override {
        *go = VARIANT_FALSE;
        return S_OK;
    }
};

// A record of the history sweep, the same size for every n below 10.
kv::HistoryRecord HistoryRecordOf(int n) {
    kv::HistoryRecord r = kvw::NewHistoryRecord(kv::HistoryKind::Removal, L"sweep");
    r.subject = L"record " + std::to_wstring(n);
    r.Add(kv::HistoryRole::Removed, n, L"Pest", L"File \"C:\\sweep\\" + std::to_wstring(n) + L"\"");
    return r;
}
// The history sweep's limits: two files, each of three records.
kvw::HistoryLimits HistorySweepLimits() {
    return {3 * kv::EncodeHistoryRecord(HistoryRecordOf(1)).size() + 8, 2};
}

// The work of one operation on the folder: "update" (check, download, apply from index), "remove" (the
// locations, one "id<TAB>location" a line), "restore" (every session, newest first) or "history" (the
// records of the numbers of arg appended, one a digit).
void RunOperation(HMODULE module, const std::wstring& op, const std::wstring& folder, const std::wstring& arg) {
    kvw::Bstr dir(folder);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (op == L"update") {
        auto upd = FromModule<IUpdater>(module, CLSID_Updater);
        kvw::Bstr index(arg);
        if (!upd || FAILED(upd->Initialize(dir.Get(), index.Get(), 0, &ok)) || ok == VARIANT_FALSE) return;
        LONG count = 0, unused = 0, done = 0;
        if (FAILED(upd->CheckForUpdates(&count, &unused)) || count <= 0) return;
        GoOn cb;
        if (upd->DownloadUpdates(0, &cb, &done) != S_OK) return;
        upd->ApplyUpdates(0, &done);
    } else if (op == L"remove") {
        auto ext = FromModule<IExterminator>(module, CLSID_Exterminator);
        if (!ext || FAILED(ext->Initialize(dir.Get(), dir.Get(), dir.Get(), dir.Get(), &ok)) || ok == VARIANT_FALSE)
            return;
        std::wistringstream lines(arg);
        std::wstring line;
        while (std::getline(lines, line)) {
            auto tab = line.find(L'\t');
            if (tab == std::wstring::npos) continue;
            kvw::Bstr loc(line.substr(tab + 1));
            VARIANT_BOOL removed = VARIANT_FALSE;
            ext->RemovePest(std::stol(line.substr(0, tab)), loc.Get(), VARIANT_FALSE, &removed);
        }
    } else if (op == L"history") {
        kvw::HistoryFailure error;
        for (wchar_t digit : arg)
            kvw::AppendHistory(folder, HistoryRecordOf(digit - L'0'), error, HistorySweepLimits());
    } else if (op == L"restore") {
        auto quarantine = FromModule<IQuarantine>(module, CLSID_Quarantine);
        if (!quarantine || FAILED(quarantine->Initialize(dir.Get(), &ok)) || ok == VARIANT_FALSE) return;
        std::vector<ComPtr<IQuarantineSession>> sessions;
        ComPtr<IQuarantineSession> s;
        for (quarantine->GetFirstSession(s.ReleaseAndGetAddressOf()); s;
             quarantine->GetNextSession(s.ReleaseAndGetAddressOf()))
            sessions.push_back(s);
        for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
            VARIANT_BOOL restored = VARIANT_FALSE;
            quarantine->RestoreSession(it->Get(), &restored);
        }
    }
}

// The victim's whole life, before any test runs.
const bool g_victim = [] {
    const std::wstring op = Env(L"KV_SWEEP_OP");
    if (op.empty()) return false;
    g_killAt = std::stol(Env(L"KV_SWEEP_KILL_AT"));
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE module = LoadLibraryW(Env(L"KV_SWEEP_DLL").c_str());
    if (!module) ExitProcess(1);
    // The history's writer is linked into the program that writes, as into this one.
    CountImports(op == L"history" ? GetModuleHandleW(nullptr) : module);
    // The key provider stores the key containers the engine takes out and puts back (a removal of a root
    // certificate with its private key): its own changing calls are the engine's too.
    if (HMODULE provider = LoadLibraryW(L"rsaenh.dll")) CountImports(provider);
    RunOperation(module, op, Env(L"KV_SWEEP_FOLDER"), Env(L"KV_SWEEP_ARG"));
    ExitProcess(kFinished + static_cast<DWORD>(g_calls.load()));
}();

// ---- The sweeps ----

// Ended by itself, with the count of its changing calls.
bool Finished(DWORD code) {
    return code >= kFinished && code - kFinished < 1000000;
}

// Runs the victim for op, to be killed at kill point killAt (none: -1); returns its exit code (0 when it
// could not be started or was stopped). An ending that is none of the victim's own (killed, finished,
// stopped for a writable mapping) fails the test with how it ended and the end of its output.
DWORD RunVictim(const std::wstring& op, long killAt, const std::wstring& folder, const std::wstring& arg) {
    SetEnvironmentVariableW(L"KV_SWEEP_OP", op.c_str());
    SetEnvironmentVariableW(L"KV_SWEEP_KILL_AT", std::to_wstring(killAt).c_str());
    SetEnvironmentVariableW(L"KV_SWEEP_DLL", StagedEngine().c_str());
    SetEnvironmentVariableW(L"KV_SWEEP_FOLDER", folder.c_str());
    SetEnvironmentVariableW(L"KV_SWEEP_ARG", arg.c_str());
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const testing_support::ProgramRun run = RunAndWait(L"\"" + self + L"\"");
    SetEnvironmentVariableW(L"KV_SWEEP_OP", nullptr);
    const DWORD code = run.Ended() ? run.exitCode : 0;
    if (!run.Ended() || (code != kKilled && code != kMapsForWriting && !Finished(code)))
        ADD_FAILURE() << "the " << Utf8(op) << " victim for kill point " << killAt << ": " << run;
    return code;
}

// The victim's changing calls when nothing stops it.
long CountCalls(const std::wstring& op, const std::wstring& folder, const std::wstring& arg) {
    DWORD code = RunVictim(op, -1, folder, arg);
    if (code == kMapsForWriting)
        ADD_FAILURE() << Utf8(op) << " maps a file for writing: its stores are changes no kill point cuts";
    else if (code == kFinished)
        ADD_FAILURE() << Utf8(op) << " made no changing call";
    return Finished(code) ? static_cast<long>(code - kFinished) : 0;
}

struct Figures {
    std::string operation;
    long calls = 0, killed = 0, lost = 0, damaged = 0, unusable = 0;
    long Points() const { return calls + 1; } // after 0 .. calls changing calls
    void Print() const {
        std::printf(
            "kill sweep %-28s %4ld changing calls, %4ld kill points, %4ld killed, %ld lost, %ld damaged, "
            "engine unusable after %ld\n",
            operation.c_str(), calls, Points(), killed, lost, damaged, unusable);
        std::fflush(stdout);
    }
};

// Runs the victim for op to kill point p and counts the kill; a victim that ended by itself is named with
// the changing calls it made.
void RunToKillPoint(const std::wstring& op, long p, const std::wstring& folder, const std::wstring& arg,
                    Figures& figures) {
    const DWORD ended = RunVictim(op, p, folder, arg);
    if (ended == kKilled)
        ++figures.killed;
    else if (Finished(ended))
        std::printf("%s point %ld: ended by itself after %ld changing calls\n", Utf8(op).c_str(), p,
                    static_cast<long>(ended - kFinished));
}

std::map<std::string, std::string> ReadDefinitionSet(const std::wstring& folder) {
    std::map<std::string, std::string> out;
    for (auto& n : kv::DefinitionSetFileNames())
        if (Exists(folder + L"\\" + kv::Utf8ToWide(n)))
            out[n] = ReadBytes(folder + L"\\" + kv::Utf8ToWide(n));
    return out;
}

// A set of version with pests 7, 8, ...; with a registry key, the family of registry signatures too.
std::string DefinitionSource(std::uint32_t version, int pests, bool registry = false) {
    std::string s = "version = " + std::to_string(version) + "\n";
    for (int i = 0; i < pests; ++i)
        s += "[pest " + std::to_string(7 + i) + "]\nname = Pest" + std::to_string(i) + "\ncategory = Adware\n";
    if (registry) s += "regkey = HKEY_CURRENT_USER\\Software\\KvSweepNowhere\n";
    return s;
}

// The engine in this process, loaded as the program loads it (and not counted).
HMODULE Engine() {
    static HMODULE module = [] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return LoadLibraryW(StagedEngine().c_str());
    }();
    return module;
}

bool ScannerReady(const std::wstring& folder) {
    auto scanner = FromModule<IScanner>(Engine(), CLSID_Scanner);
    kvw::Bstr dir(folder + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    return scanner && SUCCEEDED(scanner->Initialize(dir.Get(), &ok)) && ok != VARIANT_FALSE;
}

// A compiled set: the five files of base, and the increment to next where next is given.
std::map<std::string, std::string> CompiledSet(std::uint32_t baseVersion, int basePests, std::uint32_t nextVersion = 0,
                                               int nextPests = 0, bool baseRegistry = false) {
    kv::Definitions base, next;
    std::string error;
    EXPECT_TRUE(kv::ParseDefinitionSource(DefinitionSource(baseVersion, basePests, baseRegistry), base, error))
        << error;
    auto files = kv::CompileDefinitions(base);
    if (nextVersion) {
        EXPECT_TRUE(kv::ParseDefinitionSource(DefinitionSource(nextVersion, nextPests), next, error)) << error;
        auto increment = kv::MakeIncrement(files, next, 1 << 20, error);
        EXPECT_TRUE(increment) << error;
        if (increment) files.push_back(*increment);
    }
    std::map<std::string, std::string> set;
    for (auto& f : files)
        set[f.name] = f.bytes;
    return set;
}

void WriteSet(const std::wstring& folder, const std::map<std::string, std::string>& set) {
    for (auto& [name, bytes] : set)
        WriteBytes(folder + L"\\" + kv::Utf8ToWide(name), bytes);
}

// An update from the index of a published set over the installed set old, cut at every changing call:
// after each kill whatever starts next finds the old or the new set, and finishing the update ends with
// `ends` and nothing staged.
struct UpdateScenario {
    const char* name;
    std::map<std::string, std::string> old, published;
    std::uint32_t version;
    bool refused = false; // the update ends with the old set
};

void SweepUpdate(const UpdateScenario& sc) {
    SCOPED_TRACE(sc.name);
    const auto& ends = sc.refused ? sc.old : sc.published;
    TempFolder server;
    WriteSet(Dir(server), sc.published);
    std::vector<kv::DatFileImage> images;
    for (auto& [name, bytes] : sc.published)
        images.push_back({name, bytes});
    WriteBytes(Dir(server) + L"\\kvupdate.idx",
               testing_support::PublisherKey().Sign(
                   kv::SerializeUpdateIndex(kv::MakeUpdateIndex(images, sc.version))));
    std::wstring index = L"file:///" + Dir(server) + L"\\kvupdate.idx";

    Figures figures{sc.name};
    {
        TempFolder program;
        WriteSet(Dir(program), sc.old);
        figures.calls = CountCalls(L"update", Dir(program) + L"\\", index);
        EXPECT_TRUE(ReadDefinitionSet(Dir(program)) == ends);
    }
    for (long p = 0; p < figures.Points(); ++p) {
        SCOPED_TRACE("kill point " + std::to_string(p));
        TempFolder program;
        WriteSet(Dir(program), sc.old);
        RunToKillPoint(L"update", p, Dir(program) + L"\\", index, figures);
        // Whatever starts next repairs: the scanner initialises on the old or the new set.
        bool usable = ScannerReady(Dir(program));
        auto set = ReadDefinitionSet(Dir(program));
        if (!usable) ++figures.unusable;
        if (set != sc.old && set != sc.published) ++figures.damaged;
        EXPECT_TRUE(usable);
        EXPECT_TRUE(set == sc.old || set == sc.published);
        // Finishing the update brings the new set (or refuses it again), and nothing is left of the
        // cut-off one.
        RunOperation(Engine(), L"update", Dir(program) + L"\\", index);
        const bool updated = ReadDefinitionSet(Dir(program)) == ends;
        if (!updated) ++figures.lost;
        EXPECT_TRUE(updated);
        EXPECT_FALSE(Exists(Dir(program) + L"\\Update"));
        EXPECT_FALSE(Exists(Dir(program) + L"\\~kvupdate.lock"));
    }
    figures.Print();
    EXPECT_EQ(figures.killed, figures.Points());
}

// Every apply is cut at every changing call: one that replaces the five files, one that adds an increment
// to them, and one that replaces the five and takes the increment of the set before away.
TEST(KillSweep, AnUpdateCutAtEveryChangingCallLeavesTheOldOrTheNewSetAndFinishes) {
#if !KV_UPDATE_SIGNING_KEY_AVAILABLE
    GTEST_SKIP() << "this build pins a publisher's update key; the sweep signs with the development key";
#endif
    const UpdateScenario scenarios[] = {
        {"check + download + apply", CompiledSet(2026010101, 2), CompiledSet(2026020101, 3), 2026020101},
        {"apply of an increment", CompiledSet(2026010101, 2), CompiledSet(2026010101, 2, 2026020101, 4), 2026020101},
        {"apply taking an increment away", CompiledSet(2026010101, 2, 2026020101, 4), CompiledSet(2026030101, 3),
         2026030101},
    };
    for (auto& sc : scenarios)
        SweepUpdate(sc);
}

// An apply refused for lacking a family of the installed set (its registry keys), which throws its download
// away, cut at every changing call: the installed set stays, and nothing of the update.
TEST(KillSweep, AnUpdateRefusedForAMissingFamilyCutAtEveryChangingCallLeavesTheInstalledSet) {
#if !KV_UPDATE_SIGNING_KEY_AVAILABLE
    GTEST_SKIP() << "this build pins a publisher's update key; the sweep signs with the development key";
#endif
    SweepUpdate({"apply refused for a missing family", CompiledSet(2026010101, 2, 0, 0, true),
                 CompiledSet(2026020101, 3), 2026020101, true});
}

// ---- Removal and restore ----

// What a file-system object and a registry key are, as compared after a sweep.
void SetTimes(const std::wstring& path, std::uint64_t written) {
    kvw::UniqueFile f(CreateFileW(kvw::LongPath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME w{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
    SetFileTime(f.Get(), nullptr, nullptr, &w);
}

// The three objects of a removal, made afresh for each kill point.
struct Victims {
    TempFolder tree;
    TestKey key;
    std::wstring file, folder;

    Victims() {
        file = Dir(tree) + L"\\settings.dat";
        folder = Dir(tree) + L"\\toolbar";
        WriteBytes(file, std::string(70000, 'x') + "end");
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\cache").c_str(), nullptr);
        WriteBytes(folder + L"\\one.bin", "one");
        WriteBytes(folder + L"\\cache\\two.bin", std::string(5000, 't'));
        SetTimes(folder + L"\\one.bin", 130000000000000000ull);
        SetTimes(file, 131000000000000000ull);
        SetFileAttributesW((folder + L"\\one.bin").c_str(), FILE_ATTRIBUTE_READONLY);
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        SetTimes(folder + L"\\cache", 132000000000000000ull);
        SetTimes(folder, 133000000000000000ull);
        kvw::UniqueKey k;
        RegCreateKeyExW(HKEY_CURRENT_USER, (key.SubKey() + L"\\Run\\Deep").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, k.Put(), nullptr);
        DWORD dword = 7;
        RegSetValueExW(k.Get(), L"Number", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), sizeof dword);
        SetRegString(key.SubKey() + L"\\Run", L"Start", L"C:\\evil.exe");
        SetRegString(key.SubKey(), L"", L"default");
    }
    std::wstring Locations() const {
        return L"7\tFile \"" + file + L"\"\n7\tFolder \"" + folder + L"\"\n7\tRegKey \"" + key.Path() + L"\\Run\"\n";
    }
    std::string State() const {
        return "file " + Snapshot(file) + "\nfolder " + Snapshot(folder) + "\nkey " +
               KeySnapshot(HKEY_CURRENT_USER, key.SubKey());
    }
};

// Compares the three objects with their originals after the work was finished.
void Compare(const Victims& v, const std::string& fileState, const std::string& folderState,
             const std::string& keyState, Figures& figures) {
    auto judge = [&](const std::string& now, const std::string& was, const char* what) {
        if (now == was) return;
        if (now == "missing")
            ++figures.lost;
        else
            ++figures.damaged;
        ADD_FAILURE() << what << " differs:\n" << now << "\nwas:\n" << was;
    };
    judge(Snapshot(v.file), fileState, "the file");
    judge(Snapshot(v.folder), folderState, "the folder");
    judge(KeySnapshot(HKEY_CURRENT_USER, v.key.SubKey()), keyState, "the key");
}

std::vector<std::wstring> ListSessionFiles(const std::wstring& folder) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    kvw::UniqueFind find(FindFirstFileW((folder + L"Quarantine\\session-*.kvq").c_str(), &d));
    if (find)
        do
            out.push_back(d.cFileName);
        while (FindNextFileW(find.Get(), &d));
    return out;
}

// The program folder with its definitions: the sweep's own source, else a set of one pest (each compiled
// once, written for every kill point).
std::wstring ProgramWithDefinitions(const TempFolder& program, const std::string& source = {}) {
    static const auto definitions = CompiledSet(2026010101, 1);
    static std::map<std::string, std::map<std::string, std::string>> compiled;
    if (!source.empty() && !compiled.count(source)) {
        kv::Definitions d;
        std::string error;
        EXPECT_TRUE(kv::ParseDefinitionSource(source, d, error)) << error;
        for (auto& f : kv::CompileDefinitions(d))
            compiled[source][f.name] = f.bytes;
    }
    WriteSet(Dir(program), source.empty() ? definitions : compiled[source]);
    return Dir(program) + L"\\";
}

// The engine starts on what a kill left: an exterminator initialises on the program folder.
bool ExterminatorStarts(HMODULE engine, const std::wstring& folder) {
    auto ext = FromModule<IExterminator>(engine, CLSID_Exterminator);
    kvw::Bstr dir(folder);
    VARIANT_BOOL ok = VARIANT_FALSE;
    return ext && SUCCEEDED(ext->Initialize(dir.Get(), dir.Get(), dir.Get(), dir.Get(), &ok)) &&
           ok != VARIANT_FALSE;
}

// What a removal sweep checks at one kill point, set up on the objects made for it before the victim runs.
struct KillPointChecks {
    // What the kill left, before the work is finished (removal: the cut was a removal's).
    std::function<void(bool removal, Figures&)> killed;
    // What finishing the work gave back.
    std::function<void(Figures&)> restored;
};

// What a removal and restore sweep of one kind of object holds of its own. Victim makes the objects
// afresh for every run and takes them away when it goes.
template <class Victim> struct RemovalSweep {
    const char* objects; // as the figures name them: "removal (objects)", "restore (objects)"
    std::string definitions; // the definitions' source; empty: a set of one pest
    std::function<std::wstring(const Victim&)> locations;
    // What the runs that count the calls compare whole: the restore gives back what the removal took.
    std::function<std::string(const Victim&)> whole;
    // Checks the counted removal, given the whole state before it; a fatal failure ends the sweep.
    std::function<void(const Victim&, const std::string& before)> removed;
    std::function<KillPointChecks(const Victim&)> atKillPoint;
};

// Counts the changing calls of a removal and of its restore, then cuts each at every kill point: the
// engine starts on what the kill left, the work is finished in this process (a removal made again for
// what is still in place, then everything restored), and nothing is lost or damaged, no session left.
template <class Victim> void SweepRemovalAndRestore(const RemovalSweep<Victim>& sweep) {
    HMODULE self = Engine();
    ASSERT_TRUE(self);
    long removeCalls = 0, restoreCalls = 0;
    {
        TempFolder program;
        std::wstring folder = ProgramWithDefinitions(program, sweep.definitions);
        Victim v;
        const std::string before = sweep.whole(v);
        removeCalls = CountCalls(L"remove", folder, sweep.locations(v));
        sweep.removed(v, before);
        restoreCalls = CountCalls(L"restore", folder, L"");
        EXPECT_EQ(sweep.whole(v), before);
    }
    if (::testing::Test::HasFatalFailure()) return;
    for (const wchar_t* op : {L"remove", L"restore"}) {
        const bool removal = std::wstring(op) == L"remove";
        Figures figures{std::string(removal ? "removal (" : "restore (") + sweep.objects + ")"};
        figures.calls = removal ? removeCalls : restoreCalls;
        for (long p = 0; p < figures.Points(); ++p) {
            SCOPED_TRACE(Utf8(op) + " kill point " + std::to_string(p));
            TempFolder program;
            std::wstring folder = ProgramWithDefinitions(program, sweep.definitions);
            Victim v;
            const KillPointChecks checks = sweep.atKillPoint(v);
            if (!removal) RunOperation(self, L"remove", folder, sweep.locations(v));
            RunToKillPoint(op, p, folder, sweep.locations(v), figures);
            if (!ExterminatorStarts(self, folder)) ++figures.unusable;
            if (checks.killed) checks.killed(removal, figures);
            if (removal) RunOperation(self, L"remove", folder, sweep.locations(v));
            RunOperation(self, L"restore", folder, L"");
            checks.restored(figures);
            EXPECT_TRUE(ListSessionFiles(folder).empty());
        }
        figures.Print();
        EXPECT_EQ(figures.killed, figures.Points());
        EXPECT_EQ(figures.lost + figures.damaged + figures.unusable, 0);
    }
}

TEST(KillSweep, RemovalAndRestoreCutAtEveryChangingCallLoseNothing) {
    SweepRemovalAndRestore<Victims>({
        .objects = "file, folder, key",
        .locations = &Victims::Locations,
        .whole = &Victims::State,
        .removed =
            [](const Victims& v, const std::string&) {
                EXPECT_EQ(Snapshot(v.file), "missing");
                EXPECT_EQ(Snapshot(v.folder), "missing");
            },
        .atKillPoint =
            [](const Victims& v) {
                const std::string file = Snapshot(v.file), dir = Snapshot(v.folder),
                                  key = KeySnapshot(HKEY_CURRENT_USER, v.key.SubKey());
                return KillPointChecks{
                    // A file is deleted whole or left whole: a kill never leaves it in place without its
                    // attributes.
                    .killed =
                        [&v, file](bool removal, Figures& figures) {
                            if (removal && Snapshot(v.file) != file && Snapshot(v.file) != "missing") {
                                ++figures.damaged;
                                ADD_FAILURE() << "the file left in place differs:\n" << Snapshot(v.file);
                            }
                        },
                    .restored =
                        [&v, file, dir, key](Figures& figures) { Compare(v, file, dir, key, figures); },
                };
            },
    });
}

// A removal that finds the quarantine's key file gone puts it back from the key's registry copy before it
// seals anything. Cut at every changing call, neither the session sealed before nor the object removed is
// ever lost: the engine starts, the removal finished and everything restored give both back.
TEST(KillSweep, ARemovalThatPutsTheKeyFileBackCutAtEveryChangingCallLosesNothing) {
    HMODULE self = Engine();
    ASSERT_TRUE(self);
    struct Setup {
        TempFolder program, tree;
        std::wstring folder, earlier, later, locations;
        std::string earlierState, laterState;
        explicit Setup(HMODULE engine) {
            folder = ProgramWithDefinitions(program);
            earlier = Dir(tree) + L"\\earlier.txt";
            later = Dir(tree) + L"\\later.txt";
            WriteBytes(earlier, "removed before the key file went");
            WriteBytes(later, "removed after");
            earlierState = Snapshot(earlier);
            laterState = Snapshot(later);
            locations = L"7\tFile \"" + later + L"\"\n";
            RunOperation(engine, L"remove", folder, L"7\tFile \"" + earlier + L"\"\n");
            DeleteFileW((folder + L"Quarantine\\kvseal.key").c_str());
        }
    };
    Figures figures{"removal (key file put back)"};
    {
        Setup s(self);
        ASSERT_EQ(Snapshot(s.earlier), "missing");
        figures.calls = CountCalls(L"remove", s.folder, s.locations);
        EXPECT_EQ(Snapshot(s.later), "missing");
        EXPECT_TRUE(Exists(s.folder + L"Quarantine\\kvseal.key"));
    }
    for (long p = 0; p < figures.Points(); ++p) {
        SCOPED_TRACE("kill point " + std::to_string(p));
        Setup s(self);
        RunToKillPoint(L"remove", p, s.folder, s.locations, figures);
        if (!ExterminatorStarts(self, s.folder)) ++figures.unusable;
        RunOperation(self, L"remove", s.folder, s.locations);
        RunOperation(self, L"restore", s.folder, L"");
        for (const auto& [path, was] : {std::pair{s.earlier, s.earlierState}, std::pair{s.later, s.laterState}}) {
            const std::string now = Snapshot(path);
            if (now == was) continue;
            ++(now == "missing" ? figures.lost : figures.damaged);
            ADD_FAILURE() << Utf8(path) << " differs:\n" << now << "\nwas:\n" << was;
        }
        EXPECT_TRUE(ListSessionFiles(s.folder).empty());
    }
    figures.Print();
    EXPECT_EQ(figures.killed, figures.Points());
    EXPECT_EQ(figures.lost + figures.damaged + figures.unusable, 0);
}

// A tracker's cookies among others in a Chromium store (rollback journal) and a Firefox store (WAL mode),
// made afresh for each kill point.
struct CookieVictims {
    TempFolder tree;
    std::wstring chrome, firefox;

    static void Exec(const std::wstring& path, const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(Utf8(path).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    CookieVictims() {
        chrome = Dir(tree) + L"\\Cookies";
        firefox = Dir(tree) + L"\\cookies.sqlite";
        std::string
            c = "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, name TEXT NOT "
                "NULL, value BLOB NOT NULL, path TEXT NOT NULL);"
                "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, name, path);",
            f = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                "CREATE TABLE moz_cookies(id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, "
                "path TEXT, CONSTRAINT moz_uniqueid UNIQUE (name, host, path));";
        for (int i = 0; i < 40; ++i) {
            const std::string host = i % 2 ? "'.tracker.example'" : "'site" + std::to_string(i) + ".example'";
            c += "INSERT INTO cookies VALUES(" + std::to_string(i) + ", " + host + ", 'n" +
                 std::to_string(i) + "', CAST(printf('%0200d', " + std::to_string(i) + ") AS BLOB), '/');";
            f += "INSERT INTO moz_cookies(name, value, host, path) VALUES('n" + std::to_string(i) +
                 "', printf('%0100d', " + std::to_string(i * 7) + "), " + host + ", '/');";
        }
        Exec(chrome, c);
        // Left in WAL mode with its log holding rows, as a browser leaves it.
        sqlite3* db = nullptr;
        sqlite3_open(Utf8(firefox).c_str(), &db);
        sqlite3_exec(db, f.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); UPDATE moz_cookies SET path = '/' WHERE id = 1;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // Every row in order, and SQLite's integrity check (after it took in a journal or log a kill left).
    static std::string Rows(const std::wstring& path, const char* table) {
        sqlite3* db = nullptr;
        std::string out;
        if (sqlite3_open_v2(Utf8(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW)
                out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string("\n");
            sqlite3_finalize(st);
            st = nullptr;
            sqlite3_prepare_v2(db, (std::string("SELECT * FROM ") + table + " ORDER BY 1, 2").c_str(), -1,
                               &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
                    out += std::to_string(sqlite3_column_type(st, i)) + ":" +
                           std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))) +
                           "|";
                }
                out += "\n";
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }
    std::string Chrome() const { return Rows(chrome, "cookies"); }
    std::string Firefox() const { return Rows(firefox, "moz_cookies"); }
};

// The cookies of one host in a store, removed and restored, cut at every changing call (SQLite's own
// writes of the store included): after every kill the store passes SQLite's integrity check and holds
// every row or exactly the others, and finishing gives every row back with no session left.
void SweepCookieStore(bool firefox) {
    auto rows = [firefox](const CookieVictims& v) { return firefox ? v.Firefox() : v.Chrome(); };
    std::string all, others;
    SweepRemovalAndRestore<CookieVictims>({
        .objects = firefox ? "Firefox WAL cookies" : "Chromium cookies",
        .locations =
            [firefox](const CookieVictims& v) {
                return L"7\tCookie \"" + (firefox ? v.firefox : v.chrome) + L"\" (.tracker.example)\n";
            },
        .whole = rows,
        .removed =
            [&](const CookieVictims& v, const std::string& before) {
                all = before;
                others = rows(v);
                EXPECT_NE(others, all);
                ASSERT_EQ(all.rfind("ok\n", 0), 0u) << "the store is sound to begin with";
            },
        .atKillPoint =
            [&](const CookieVictims& v) {
                return KillPointChecks{
                    // Killed, the store is sound and holds every row or exactly the others.
                    .killed =
                        [&](bool, Figures& figures) {
                            if (const std::string now = rows(v); now != all && now != others) {
                                ++figures.damaged;
                                ADD_FAILURE()
                                    << "the store is left neither whole nor without exactly the host's rows:\n"
                                    << now;
                            }
                        },
                    .restored =
                        [&](Figures& figures) {
                            if (rows(v) != all) {
                                ++figures.lost;
                                ADD_FAILURE() << "the rows did not all come back";
                            }
                        }};
            },
    });
}

TEST(KillSweep, ChromiumCookieRemovalAndRestoreCutAtEveryChangingCallLoseNothing) {
    SweepCookieStore(false);
}

TEST(KillSweep, FirefoxWalCookieRemovalAndRestoreCutAtEveryChangingCallLoseNothing) {
    SweepCookieStore(true);
}

// A Chromium profile with two extensions (one with a version folder and its manifest, its entries in both
// preference files, one written twice in Preferences), whose removal also blocks them by the browser's
// policy, and hijacked settings: a home page written twice and one of the start-up pages; and a Firefox
// profile whose home page is set in prefs.js and again in user.js. All of them are removed in one session
// (several entries of one file), and restored.
struct ExtensionVictim {
    static constexpr const wchar_t* kId = L"mlbdkjgkjgpnolgmbndhkmapdkfcneln";
    static constexpr const wchar_t* kId2 = L"ocbmaakkcfiiakbchmadpedgnbnnldnd";
    static constexpr const wchar_t* kPolicy = L"Software\\Policies\\Chromium\\ExtensionInstallBlocklist";
    static constexpr const wchar_t* kPolicies = L"Software\\Policies";
    TempFolder tree;
    std::wstring profile, firefox;

    ExtensionVictim() {
        // No policies at all before every run, as on a machine no policy was ever set on: the blocks make
        // every level of their key, and the restore must take every one of them away again.
        RegDeleteTreeW(HKEY_CURRENT_USER, kPolicies);
        RegDeleteKeyW(HKEY_CURRENT_USER, kPolicies);
        for (const wchar_t* p : {L"\\Chromium", L"\\Chromium\\User Data", L"\\Chromium\\User Data\\Default",
                                 L"\\Mozilla", L"\\Mozilla\\Firefox", L"\\Mozilla\\Firefox\\Profiles",
                                 L"\\Mozilla\\Firefox\\Profiles\\p.default"})
            CreateDirectoryW((Dir(tree) + p).c_str(), nullptr);
        profile = Dir(tree) + L"\\Chromium\\User Data\\Default";
        firefox = Dir(tree) + L"\\Mozilla\\Firefox\\Profiles\\p.default";
        const std::string id = Utf8(kId), id2 = Utf8(kId2);
        WriteBytes(
            profile + L"\\Preferences",
            R"({"extensions":{"settings":{")" + id + R"(":{"location":1,"path":"x"},")" + id2 +
                R"(":{"path":"1"},"b":{},")" + id2 +
                R"(":{"path":"2"}}},"homepage":"https://a.hijack.example/",)"
                R"("session":{"startup_urls":["https://mine.example/","https://start.hijack.example/"]},)"
                R"("homepage":"https://home.hijack.example/"})");
        WriteBytes(profile + L"\\Secure Preferences",
                   R"({"extensions":{"settings":{")" + id + R"(":{"location":1}}},"protection":{"macs":)"
                       R"({"extensions":{"settings":{")" + id +
                       R"(":"AB"}},"homepage":"CD","session":{"startup_urls":"EF"}}}})");
        const std::wstring version = profile + L"\\Extensions\\" + kId + L"\\1.0_0";
        CreateDirectoryW((profile + L"\\Extensions").c_str(), nullptr);
        CreateDirectoryW((profile + L"\\Extensions\\" + kId).c_str(), nullptr);
        CreateDirectoryW(version.c_str(), nullptr);
        WriteBytes(version + L"\\manifest.json", R"({"name":"Coupon Helper","version":"1.0"})");
        SetTimes(version + L"\\manifest.json", 130000000000000000ull);
        SetTimes(profile + L"\\Preferences", 131000000000000000ull);
        SetTimes(version, 132000000000000000ull);
        WriteBytes(firefox + L"\\prefs.js", "user_pref(\"a\", 1); user_pref(\"browser.startup.homepage\", "
                                            "\"https://user.hijack.example/\");\nuser_pref(\"b\", 2);\n");
        WriteBytes(firefox + L"\\user.js",
                   "user_pref(\"browser.startup.homepage\", \"https://user.hijack.example/\");");
        SetTimes(firefox + L"\\user.js", 131500000000000000ull);
    }
    ~ExtensionVictim() { RegDeleteTreeW(HKEY_CURRENT_USER, kPolicies); }
    std::wstring Locations() const {
        return L"7\tExtension \"" + profile + L"\" (" + kId + L")\n7\tSetting \"" + profile +
               L"\" (startup: https://start.hijack.example/)\n7\tExtension \"" + profile + L"\" (" + kId2 +
               L")\n7\tSetting \"" + profile + L"\" (homepage: https://home.hijack.example/)\n7\tSetting \"" +
               firefox + L"\" (homepage: https://user.hijack.example/)\n";
    }
    std::string State() const {
        std::string names; // nothing left beside the profiles' files
        for (const std::wstring& dir : {profile, firefox}) {
            WIN32_FIND_DATAW d;
            kvw::UniqueFind find(FindFirstFileW((dir + L"\\*").c_str(), &d));
            if (find)
                do
                    names += Utf8(d.cFileName) + " ";
                while (FindNextFileW(find.Get(), &d));
        }
        return names + "\nPreferences " + Snapshot(profile + L"\\Preferences") + "\nSecure Preferences " +
               Snapshot(profile + L"\\Secure Preferences") + "\nextension " +
               Snapshot(profile + L"\\Extensions\\" + kId) + "\npolicies " +
               KeySnapshot(HKEY_CURRENT_USER, kPolicies) + "\nprefs.js " + Snapshot(firefox + L"\\prefs.js") +
               "\nuser.js " + Snapshot(firefox + L"\\user.js");
    }
};

TEST(KillSweep, ExtensionRemovalAndRestoreCutAtEveryChangingCallLoseNothing) {
    SweepRemovalAndRestore<ExtensionVictim>({
        .objects = "extensions and settings",
        .locations = &ExtensionVictim::Locations,
        .whole = &ExtensionVictim::State,
        .removed =
            [](const ExtensionVictim& v, const std::string& before) {
                EXPECT_NE(v.State(), before);
                EXPECT_NE(KeySnapshot(HKEY_CURRENT_USER, ExtensionVictim::kPolicy), "missing");
                const std::string prefs = ReadBytes(v.profile + L"\\Preferences");
                for (const char* gone :
                     {"ocbmaakkcfiiakbchmadpedgnbnnldnd", "hijack.example/\"", "\"homepage\""})
                    EXPECT_EQ(prefs.find(gone), std::string::npos) << gone << " in " << prefs;
                EXPECT_NE(prefs.find("https://mine.example/"), std::string::npos) << prefs;
                EXPECT_EQ(ReadBytes(v.firefox + L"\\prefs.js"),
                          "user_pref(\"a\", 1);\nuser_pref(\"b\", 2);\n");
                EXPECT_EQ(ReadBytes(v.firefox + L"\\user.js"), "");
            },
        .atKillPoint =
            [](const ExtensionVictim& v) {
                return KillPointChecks{.restored = [&v, original = v.State()](Figures& figures) {
                    if (const std::string now = v.State(); now != original) {
                        ++figures.damaged;
                        ADD_FAILURE() << "the profile differs:\n" << now << "\nwas:\n" << original;
                    }
                }};
            },
    });
}

// ---- The history ----

std::vector<std::wstring> HistorySubjects(const std::wstring& folder) {
    std::vector<std::wstring> subjects;
    for (const auto& r : kvw::ReadHistory(folder).records)
        subjects.push_back(r.subject);
    return subjects;
}

// Three records appended to a history of two files, the newer ending in a record cut off: the first cuts
// it away and fills its file, the second begins a third file and so deletes the first, the third follows
// it. Killed at any changing call, the history holds every record before the append in progress (the
// first file's until the second record is in) and the appended ones in order, and nothing else; finishing
// the appends leaves exactly the records the bound keeps, with no damage.
TEST(KillSweep, HistoryAppendsCutAtEveryChangingCallKeepEveryRecordBeforeThem) {
    const auto prepare = [](const std::wstring& folder) {
        const kvw::HistoryLimits twoAFile{2 * kv::EncodeHistoryRecord(HistoryRecordOf(1)).size(), 8};
        kvw::HistoryFailure error;
        for (int n = 1; n <= 4; ++n)
            ASSERT_TRUE(kvw::AppendHistory(folder, HistoryRecordOf(n), error, twoAFile)) << Utf8(kvw::HistoryWords().Failure(error));
        const std::wstring second = kvw::HistoryFolderOf(folder) + kv::HistoryFileName(2);
        WriteBytes(second, ReadBytes(second) + kv::EncodeHistoryRecord(HistoryRecordOf(9)).substr(0, 40));
    };
    const auto record = [](int n) { return L"record " + std::to_wstring(n); };
    const std::wstring appended = L"567";
    Figures figures{"history appends"};
    {
        TempFolder program;
        prepare(Dir(program));
        figures.calls = CountCalls(L"history", Dir(program), appended);
        EXPECT_EQ(HistorySubjects(Dir(program)),
                  (std::vector<std::wstring>{record(3), record(4), record(5), record(6), record(7)}));
    }
    for (long p = 0; p < figures.Points(); ++p) {
        SCOPED_TRACE("kill point " + std::to_string(p));
        TempFolder program;
        prepare(Dir(program));
        RunToKillPoint(L"history", p, Dir(program), appended, figures);
        const std::vector<std::wstring> now = HistorySubjects(Dir(program));
        // The appends that are in: those after record 4, in order.
        const auto four = std::find(now.begin(), now.end(), record(4));
        std::size_t in = four == now.end() ? 0 : static_cast<std::size_t>(now.end() - four - 1);
        std::vector<std::wstring> expected;
        if (in < 2 || (now.size() > 0 && now[0] == record(1))) expected = {record(1), record(2)};
        expected.insert(expected.end(), {record(3), record(4)});
        for (std::size_t i = 0; i < in && i < appended.size(); ++i)
            expected.push_back(record(appended[i] - L'0'));
        if (four == now.end() || now != expected) {
            ++figures.lost;
            ADD_FAILURE() << "the history after the kill holds other records than those before it and the "
                             "appended ones";
        }
        EXPECT_FALSE(Exists(kvw::HistoryFolderOf(Dir(program)) + L"~history.lock"));
        // Finishing the appends.
        kvw::HistoryFailure error;
        for (std::size_t i = in; i < appended.size(); ++i)
            EXPECT_TRUE(kvw::AppendHistory(Dir(program), HistoryRecordOf(appended[i] - L'0'), error,
                                           HistorySweepLimits()))
                << Utf8(kvw::HistoryWords().Failure(error));
        const auto contents = kvw::ReadHistory(Dir(program));
        if (HistorySubjects(Dir(program)) !=
                std::vector<std::wstring>{record(3), record(4), record(5), record(6), record(7)} ||
            contents.damagedBytes != 0) {
            ++figures.damaged;
            ADD_FAILURE() << "finished, the history is not the records the bound keeps, undamaged";
        }
    }
    figures.Print();
    EXPECT_EQ(figures.killed, figures.Points());
    EXPECT_EQ(figures.lost + figures.damaged, 0);
}

// Browser policies of every kind of object a removal changes: a machine-wide forcelist value taken away, a
// member cut out of an ExtensionSettings value holding JSON, a search engine's key, an item cut out of a
// policies.json (with its times).
struct PolicyVictim {
    TempFolder tree;
    TestKey machine{HKEY_LOCAL_MACHINE};
    std::wstring chrome, firefox, json;

    static void Set(const std::wstring& sub, const wchar_t* name, const std::wstring& value) {
        kvw::UniqueKey k;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr);
        RegSetValueExW(k.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    PolicyVictim() {
        chrome = machine.SubKey() + L"\\Google\\Chrome";
        firefox = machine.SubKey() + L"\\Mozilla\\Firefox";
        Set(chrome + L"\\ExtensionInstallForcelist", L"1", L"mlbdkjgkjgpnolgmbndhkmapdkfcneln;https://x.example/u.xml");
        Set(chrome + L"\\ExtensionInstallForcelist", L"2", L"ghbmnnjooekpmoecnnnilnnbdlolhkhi");
        Set(chrome, L"ExtensionSettings",
            LR"({"ghbmnnjooekpmoecnnnilnnbdlolhkhi":{"installation_mode":"force_installed","update_url":"https://x.example/u.xml"},"*":{"installation_mode":"allowed"}})");
        Set(firefox + L"\\SearchEngines\\Add\\1", L"Name", L"Find");
        Set(firefox + L"\\SearchEngines\\Add\\1", L"URLTemplate", L"https://find.example/?hspart=lvs&q={searchTerms}");
        CreateDirectoryW((Dir(tree) + L"\\distribution").c_str(), nullptr);
        json = Dir(tree) + L"\\distribution\\policies.json";
        WriteBytes(json, R"({"policies":{"Extensions":{"Install":["https://addons.mozilla.org/a.xpi","C:\\x\\helper.xpi"]},)"
                         R"("DisableTelemetry":true}})");
        SetTimes(json, 131000000000000000ull);
    }
    std::wstring Locations() const {
        return L"7\t" + kv::MakePolicyLocation(machine.Path() + L"\\Google\\Chrome\\ExtensionInstallForcelist", L"1") +
               L"\n7\t" + kv::MakePolicyLocation(machine.Path() + L"\\Google\\Chrome", L"ExtensionSettings: ghbmnnjooekpmoecnnnilnnbdlolhkhi") +
               L"\n7\t" + kv::MakePolicyLocation(machine.Path() + L"\\Mozilla\\Firefox\\SearchEngines\\Add\\1", L"") +
               L"\n7\t" + kv::MakePolicyLocation(json, L"Extensions.Install: C:\\x\\helper.xpi") + L"\n";
    }
    std::string State() const {
        return KeySnapshot(HKEY_LOCAL_MACHINE, machine.SubKey()) + "policies.json " + Snapshot(json);
    }
};

// WinINet's proxy (the value, ProxyEnable and both connection settings, changed as one setting) and a
// Firefox profile's proxy prefs in prefs.js and user.js.
struct ProxyVictim {
    TempFolder tree;
    TestKey user;
    std::wstring inet, profile;

    ProxyVictim() {
        inet = user.SubKey() + L"\\Internet Settings";
        SetRegString(inet, L"ProxyServer", L"127.0.0.1:8877");
        kvw::UniqueKey k, c;
        RegCreateKeyExW(HKEY_CURRENT_USER, inet.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr);
        DWORD on = 1;
        RegSetValueExW(k.Get(), L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
        kv::ConnectionSettings settings;
        settings.version = 0x46;
        settings.counter = 3;
        settings.flags = 3;
        settings.proxy = "127.0.0.1:8877";
        settings.rest = std::string(32, '\x05');
        const std::string blob = kv::EncodeConnectionSettings(settings);
        RegCreateKeyExW(k.Get(), L"Connections", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, c.Put(), nullptr);
        for (const wchar_t* name : {L"DefaultConnectionSettings", L"SavedLegacySettings"})
            RegSetValueExW(c.Get(), name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                           static_cast<DWORD>(blob.size()));
        profile = Dir(tree);
        WriteBytes(profile + L"\\prefs.js", "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
                                             "user_pref(\"network.proxy.http_port\", 8877);\n"
                                             "user_pref(\"browser.startup.page\", 3);\n");
        WriteBytes(profile + L"\\user.js", "user_pref(\"network.proxy.type\", 1);\n"
                                            "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n");
        SetTimes(profile + L"\\prefs.js", 131000000000000000ull);
        SetTimes(profile + L"\\user.js", 132000000000000000ull);
    }
    std::wstring Locations() const {
        return L"7\t" + kv::MakeProxyLocation(user.Path() + L"\\Internet Settings", L"ProxyServer", L"127.0.0.1:8877") +
               L"\n7\t" + kv::MakeProxyLocation(profile, L"network.proxy.http", L"127.0.0.1:8877") + L"\n";
    }
    std::string State() const {
        return KeySnapshot(HKEY_CURRENT_USER, user.SubKey()) + "prefs.js " + Snapshot(profile + L"\\prefs.js") +
               "\nuser.js " + Snapshot(profile + L"\\user.js");
    }
};

template <class Victim> void SweepSettings(const char* objects) {
    SweepRemovalAndRestore<Victim>({
        .objects = objects,
        .locations = &Victim::Locations,
        .whole = &Victim::State,
        .removed = [](const Victim& v, const std::string& before) { EXPECT_NE(v.State(), before); },
        .atKillPoint =
            [](const Victim& v) {
                return KillPointChecks{.restored = [&v, original = v.State()](Figures& figures) {
                    if (const std::string now = v.State(); now != original) {
                        ++figures.damaged;
                        ADD_FAILURE() << "the settings differ:\n" << now << "\nwere:\n" << original;
                    }
                }};
            },
    });
}

// A hosts file with three harmful names, two of them on one line, among an ad blocker's and an intranet's
// lines; made afresh at one place for each kill point (the definitions name it).
struct HostsVictim {
    static constexpr const wchar_t* kFolder = L"C:\\kvsweep-hosts";
    static constexpr const char kLines[] =
        "# hosts\r\n127.0.0.1 localhost\r\n0.0.0.0 ads.example.com\r\n"
        "203.0.113.7\twww.paypal.com paypal.com # helper\r\n10.0.0.2 wiki.corp.com\r\n"
        "198.51.100.9 shop.example.net\r\n";
    std::wstring file = std::wstring(kFolder) + L"\\hosts";

    HostsVictim() {
        Clear();
        CreateDirectoryW(kFolder, nullptr);
        WriteBytes(file, kLines);
        SetTimes(file, 132500000000000000ull);
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    }
    ~HostsVictim() { Clear(); }
    static void Clear() {
        WIN32_FIND_DATAW d;
        kvw::UniqueFind find(FindFirstFileW((std::wstring(kFolder) + L"\\*").c_str(), &d));
        if (find) do
                if (std::wcscmp(d.cFileName, L".") && std::wcscmp(d.cFileName, L"..")) {
                    const std::wstring path = std::wstring(kFolder) + L"\\" + d.cFileName;
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            while (FindNextFileW(find.Get(), &d));
        find.Reset();
        RemoveDirectoryW(kFolder);
    }
    static std::string Definitions() {
        return "version = 1\n[pest 3101]\nname = Pharming\n[pest 3102]\nname = Sign-in pharming\n[pest "
               "3103]\n"
               "name = Updates blocked\n[hosts]\npharming = 3101\nloginpharming = 3102\nblocking = "
               "3103\nfile = " +
               Utf8(std::wstring(kFolder)) +
               "\\hosts\nloginsite = paypal.com\npublicsuffix = com\npublicsuffix = net\n";
    }
    std::wstring Locations() const {
        return L"3102\tHosts \"" + file + L"\" (www.paypal.com)\n3102\tHosts \"" + file +
               L"\" (paypal.com)\n3101\tHosts \"" + file + L"\" (shop.example.net)\n";
    }
    // The file whole, and nothing else beside it (no temporary left).
    std::string State() const {
        std::string names;
        WIN32_FIND_DATAW d;
        kvw::UniqueFind find(FindFirstFileW((std::wstring(kFolder) + L"\\*").c_str(), &d));
        if (find) do
                names += Utf8(d.cFileName) + " ";
            while (FindNextFileW(find.Get(), &d));
        return names + "\n" + Snapshot(file);
    }
};

TEST(KillSweep, HostsRemovalAndRestoreCutAtEveryChangingCallLoseNothing) {
    // What the file may hold after a kill: as it was, or without the lines of the names removed so far.
    static const std::vector<std::string> states = {
        HostsVictim::kLines,
        "# hosts\r\n127.0.0.1 localhost\r\n0.0.0.0 ads.example.com\r\n203.0.113.7\tpaypal.com # helper\r\n"
        "10.0.0.2 wiki.corp.com\r\n198.51.100.9 shop.example.net\r\n",
        "# hosts\r\n127.0.0.1 localhost\r\n0.0.0.0 ads.example.com\r\n10.0.0.2 wiki.corp.com\r\n"
        "198.51.100.9 shop.example.net\r\n",
        "# hosts\r\n127.0.0.1 localhost\r\n0.0.0.0 ads.example.com\r\n10.0.0.2 wiki.corp.com\r\n"};
    SweepRemovalAndRestore<HostsVictim>({
        .objects = "hosts file",
        .definitions = HostsVictim::Definitions(),
        .locations = &HostsVictim::Locations,
        .whole = &HostsVictim::State,
        .removed = [](const HostsVictim& v,
                      const std::string&) { EXPECT_EQ(ReadBytes(v.file), states.back()); },
        .atKillPoint =
            [](const HostsVictim& v) {
                return KillPointChecks{
                    .killed =
                        [&v](bool, Figures& figures) {
                            const std::string now = ReadBytes(v.file);
                            if (std::find(states.begin(), states.end(), now) == states.end()) {
                                ++figures.damaged;
                                ADD_FAILURE() << "the hosts file is left half changed:\n" << now;
                            }
                        },
                    .restored =
                        [&v, original = v.State()](Figures& figures) {
                            if (const std::string now = v.State(); now != original) {
                                ++figures.damaged;
                                ADD_FAILURE() << "the hosts file differs:\n" << now << "\nwas:\n" << original;
                            }
                        }};
            },
    });
}

// A root certificate with its private key in a container of its own, in a store of the test's: the same key
// and certificate for every kill point (made once, imported afresh each time).
struct RootVictim {
    static constexpr const wchar_t* kStore = L"Software\\KvctlTest\\SweepRoot";
    static constexpr const wchar_t* kContainer = L"KvctlSweepRoot";
    struct Made {
        std::string privateKey, blob;
        std::wstring thumbprint;
    };
    static const Made& Root() {
        static const Made made = [] {
            Made m;
            HCRYPTPROV provider = 0;
            CryptAcquireContextW(&provider, kContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                                 CRYPT_DELETEKEYSET);
            CryptAcquireContextW(&provider, kContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET);
            HCRYPTKEY key = 0;
            CryptGenKey(provider, AT_SIGNATURE, CRYPT_EXPORTABLE | (1024u << 16), &key);
            DWORD size = 0;
            CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size);
            m.privateKey.resize(size);
            CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, reinterpret_cast<BYTE*>(m.privateKey.data()), &size);
            BYTE name[128];
            DWORD nameSize = sizeof name;
            CertStrToNameW(X509_ASN_ENCODING, L"CN=Kv Sweep Interception CA", CERT_X500_NAME_STR, nullptr,
                           name, &nameSize, nullptr);
            CERT_NAME_BLOB subject{nameSize, name};
            CRYPT_KEY_PROV_INFO info{};
            info.pwszContainerName = const_cast<wchar_t*>(kContainer);
            info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
            info.dwProvType = PROV_RSA_FULL;
            info.dwKeySpec = AT_SIGNATURE;
            PCCERT_CONTEXT cert = CertCreateSelfSignCertificate(provider, &subject, 0, &info, nullptr,
                                                                nullptr, nullptr, nullptr);
            EXPECT_TRUE(cert);
            size = 0;
            CertSerializeCertificateStoreElement(cert, 0, nullptr, &size);
            m.blob.resize(size);
            CertSerializeCertificateStoreElement(cert, 0, reinterpret_cast<BYTE*>(m.blob.data()), &size);
            BYTE sha1[20];
            size = sizeof sha1;
            CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size);
            for (BYTE b : sha1) {
                wchar_t hex[3];
                swprintf(hex, 3, L"%02X", b);
                m.thumbprint += hex;
            }
            CertFreeCertificateContext(cert);
            CryptDestroyKey(key);
            CryptReleaseContext(provider, 0);
            return m;
        }();
        return made;
    }

    RootVictim() {
        const Made& m = Root();
        Clear();
        HCRYPTPROV provider = 0;
        HCRYPTKEY key = 0;
        EXPECT_TRUE(
            CryptAcquireContextW(&provider, kContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
        EXPECT_TRUE(CryptImportKey(provider, reinterpret_cast<const BYTE*>(m.privateKey.data()),
                                   static_cast<DWORD>(m.privateKey.size()), 0, CRYPT_EXPORTABLE, &key));
        CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
        kvw::UniqueKey element;
        RegCreateKeyExW(HKEY_CURRENT_USER,
                        (std::wstring(kStore) + L"\\Certificates\\" + m.thumbprint).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, element.Put(), nullptr);
        RegSetValueExW(element.Get(), L"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(m.blob.data()),
                       static_cast<DWORD>(m.blob.size()));
    }
    ~RootVictim() { Clear(); }
    static void Clear() {
        HCRYPTPROV none = 0;
        CryptAcquireContextW(&none, kContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        RegDeleteTreeW(HKEY_CURRENT_USER, kStore);
    }
    static std::string Definitions() {
        return "version = 1\n[pest 3104]\nname = HTTPS interception certificate\n[roots]\npest = 3104\n"
               "store = HKEY_CURRENT_USER\\" +
               Utf8(std::wstring(kStore)) + "\n";
    }
    std::wstring Locations() const {
        return L"3104\tCertificate \"HKEY_CURRENT_USER\\" + std::wstring(kStore) + L"\" (" +
               Root().thumbprint + L", Kv Sweep Interception CA)\n";
    }
    // The store's keys and values, and the container's private key as the system exports it.
    std::string State() const {
        std::string key = "no key";
        HCRYPTPROV provider = 0;
        if (CryptAcquireContextW(&provider, kContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_SILENT)) {
            HCRYPTKEY pair = 0;
            if (CryptGetUserKey(provider, AT_SIGNATURE, &pair)) {
                DWORD size = 0;
                CryptExportKey(pair, 0, PRIVATEKEYBLOB, 0, nullptr, &size);
                key.assign(size, '\0');
                CryptExportKey(pair, 0, PRIVATEKEYBLOB, 0, reinterpret_cast<BYTE*>(key.data()), &size);
                key = "key " + Sha256Hex(key);
                CryptDestroyKey(pair);
            }
            CryptReleaseContext(provider, 0);
        }
        return KeySnapshot(HKEY_CURRENT_USER, kStore) + key;
    }
};

TEST(KillSweep, RootCertificateRemovalAndRestoreCutAtEveryChangingCallLoseNothing) {
    SweepRemovalAndRestore<RootVictim>({
        .objects = "root and its key",
        .definitions = RootVictim::Definitions(),
        .locations = &RootVictim::Locations,
        .whole = &RootVictim::State,
        .removed =
            [](const RootVictim& v, const std::string& before) {
                EXPECT_NE(v.State(), before);
                EXPECT_NE(v.State().find("no key"), std::string::npos) << "the key went with the certificate";
            },
        .atKillPoint =
            [](const RootVictim& v) {
                return KillPointChecks{.restored = [&v, original = v.State()](Figures& figures) {
                    if (const std::string now = v.State(); now != original) {
                        ++(now.find("no key") != std::string::npos ? figures.lost : figures.damaged);
                        ADD_FAILURE() << "the root differs:\n" << now << "\nwas:\n" << original;
                    }
                }};
            },
    });
}

TEST(KillSweep, PolicyRemovalAndRestoreCutAtEveryChangingCallLoseNothing) {
    SweepSettings<PolicyVictim>("policies");
}

TEST(KillSweep, ProxyRemovalAndRestoreCutAtEveryChangingCallLoseNothing) {
    SweepSettings<ProxyVictim>("proxies");
}

} // namespace
} // namespace kvtest
