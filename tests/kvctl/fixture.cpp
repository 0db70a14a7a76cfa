/*
 * Implements the engine test helpers declared in the header: per-instance registry keys,
 * definition and signed update folders, snapshots of files and keys for before-and-after
 * comparisons, and a scanner callback built from hand-filled function tables. The three tables all
 * reach one RecordingCallback through an Obj pair laid out like the class's private Object, so
 * each table function finds the recorder from the interface pointer the engine passes. Engine and
 * quarantine methods are called by vtable index through CallSlot, with failed calls reported as
 * gtest expectations or assertions. Host helpers start Unix programs through Wine and poll until
 * the result is listed.
 */
#include "tests/kvctl/fixture.h"
#include "base/win/com.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"
#include "kvctl/core/update_index.h"
#include "tests/support/update_signing.h"

#include <atomic>
#include <cstdlib>
#include <vector>

namespace kvtest {

namespace {

// Shared by every TestKey in the process; with the process id it makes each key name distinct
// within a run, and the atomic increment keeps that when keys are built on several threads.
std::atomic<int> g_counter{0};

// A copy of this program started with KVCTL_TEST_SLEEPER set is a harmless long-running process for the
// process removal test: it only waits, and never runs a test.
const bool g_sleeper = [] {
    // Runs during static initialisation, before any test; the size-zero query returns nonzero only
    // when the variable exists, whatever its value, and the process then sleeps two minutes and
    // exits with code 0, so g_sleeper is never read there.
    if (GetEnvironmentVariableW(L"KVCTL_TEST_SLEEPER", nullptr, 0) == 0) return false;
    Sleep(120000);
    ExitProcess(0);
}();

} // namespace

TestKey::TestKey(HKEY root) : root_(root) {
    // Pre-increment starts at 1, so the third key of process 4312 is Software\KvctlTest\4312_3.
    sub_ = L"Software\\KvctlTest\\" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(++g_counter);
    // Any root other than HKEY_LOCAL_MACHINE is labelled HKEY_CURRENT_USER in path_.
    path_ = std::wstring(root == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE\\" : L"HKEY_CURRENT_USER\\") + sub_;
    // Process ids come round again: a key left by an earlier run that was stopped midway starts empty.
    RegDeleteTreeW(root_, sub_.c_str());
    // Only the key's existence matters here; the handle is closed when k leaves scope.
    kvw::UniqueKey k;
    RegCreateKeyExW(root_, sub_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr);
}

TestKey::~TestKey() {
    // Deletes the whole tree, including any sub keys a test created below it.
    RegDeleteTreeW(root_, sub_.c_str());
}

// WithBackslash lets folder end with or without a backslash.
void WriteDefinitions(const std::wstring& folder, const std::string& source) {
    kv::Definitions defs;
    std::string error;
    // A fatal assertion returns from this function only, with nothing written; the caller carries
    // on.
    ASSERT_TRUE(kv::ParseDefinitionSource(source, defs, error)) << error;
    for (auto& f : kv::CompileDefinitions(defs))
        WriteBytes(kvw::WithBackslash(folder) + kv::Utf8ToWide(f.name), f.bytes);
}

std::string Snapshot(const std::wstring& path) {
    std::string out;
    WIN32_FILE_ATTRIBUTE_DATA a;
    // LongPath lets deeply nested paths be read; any failure to read attributes counts as
    // "missing".
    if (!GetFileAttributesExW(kvw::LongPath(path).c_str(), GetFileExInfoStandard, &a)) return "missing";
    // Bits outside this mask, such as archive, are dropped so they do not change the comparison.
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_DIRECTORY;
    // The 64-bit time is high shifted by 32 OR low: high 1, low 5 gives 4294967301.
    out += "attributes " + std::to_string(a.dwFileAttributes & kept) + " written " +
           std::to_string(std::uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32 | a.ftLastWriteTime.dwLowDateTime);
    // A folder contributes its own attributes and time, then one line per entry with that entry's
    // nested snapshot.
    if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        WIN32_FIND_DATAW d;
        kvw::UniqueFind find(FindFirstFileW(kvw::LongPath(path + L"\\*").c_str(), &d));
        std::vector<std::wstring> names;
        if (find)
            do
                if (std::wcscmp(d.cFileName, L".") && std::wcscmp(d.cFileName, L".."))
                    names.push_back(d.cFileName);
            while (FindNextFileW(find.Get(), &d));
        // Sorting makes the result independent of enumeration order.
        std::sort(names.begin(), names.end());
        for (auto& n : names)
            out += "\n" + Utf8(n) + ": " + Snapshot(path + L"\\" + n);
    } else {
        out += " content " + Sha256Hex(ReadBytes(path));
    }
    return out;
}

std::string KeySnapshot(HKEY root, const std::wstring& sub) {
    kvw::UniqueKey key;
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return "missing";
    std::string out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // len and size are reset each pass because the call overwrites them with the lengths
        // written; the loop ends at the first index that does not succeed, normally after the last
        // value.
        std::vector<BYTE> data(64 * 1024);
        DWORD len = 256, size = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueW(key.Get(), i, name, &len, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        // The value's type number and the hash of exactly size bytes are recorded, not the data
        // itself.
        out += Utf8(std::wstring(name, len)) + "=" + std::to_string(type) + ":" +
               Sha256Hex(std::string(reinterpret_cast<char*>(data.data()), size)) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(key.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // Each sub key is headed by its bracketed name and followed by its own values and sub
        // keys, read again from root by full path.
        out += "[" + Utf8(std::wstring(name, len)) + "]\n" + KeySnapshot(root, sub + L"\\" + name);
    }
    return out;
}

void WriteIndex(const std::wstring& folder, const std::vector<kv::DatFileImage>& files, std::uint32_t version,
                const std::vector<std::string>& withdrawn) {
    // The compiled images and version build the index; withdrawn replaces whatever list
    // MakeUpdateIndex set.
    kv::UpdateIndex index = kv::MakeUpdateIndex(files, version);
    index.withdrawn = withdrawn;
    // The serialized index is signed with the test publisher key and written as kvupdate.idx.
    WriteBytes(folder + L"\\kvupdate.idx",
               testing_support::PublisherKey().Sign(kv::SerializeUpdateIndex(index)));
}

// Writes the five files and the signed kvupdate.idx into folder, as tools/publish-update does.
void Publish(const std::wstring& folder, const std::string& source,
             const std::vector<std::string>& withdrawn) {
    kv::Definitions defs;
    std::string error;
    ASSERT_TRUE(kv::ParseDefinitionSource(source, defs, error)) << error;
    auto files = kv::CompileDefinitions(defs);
    for (auto& f : files)
        WriteBytes(folder + L"\\" + kv::Utf8ToWide(f.name), f.bytes);
    // Deleted after the loop, so the folder holds no kvinc.dat even when compilation produced one
    // or an earlier publish left one.
    DeleteFileW((folder + L"\\kvinc.dat").c_str());
    // defs.version comes from the parsed source.
    WriteIndex(folder, files, defs.version, withdrawn);
}

std::string Sha256Hex(const std::string& bytes) {
    return kv::DigestToHex(kv::Sha256::Of(bytes.data(), bytes.size()));
}

// Lets gtest print Detection and Spared values when a comparison fails.
std::ostream& operator<<(std::ostream& os, const RecordingCallback::Detection& d) {
    return os << d.pestId << " " << Utf8(d.location);
}

std::ostream& operator<<(std::ostream& os, const RecordingCallback::Spared& s) {
    return os << s.pestId << " " << Utf8(s.location) << " " << Utf8(s.site) << " reason " << s.reason
              << " at " << s.visited;
}

namespace {

// IScannerCallback, slot by slot: 0-2 IUnknown, then 3 ScanComplete ... 9 VerboseInformation.
using Self = RecordingCallback;
// Must match RecordingCallback::Object field for field: the table pointer first, as COM calls
// expect, then the back pointer that S reads.
struct Obj {
    void** vtbl;
    Self* self;
};
Self* S(void* p) {
    return static_cast<Obj*>(p)->self;
}

// Declared ahead because every table takes its address before its body.
HRESULT STDMETHODCALLTYPE QI(void* p, REFIID riid, void** ppv);
// Fixed counts: the engine's AddRef and Release change nothing, so the RecordingCallback must
// outlive every use the engine makes of it.
ULONG STDMETHODCALLTYPE AddRefFn(void*) {
    return 2;
}
ULONG STDMETHODCALLTYPE ReleaseFn(void*) {
    return 1;
}
HRESULT STDMETHODCALLTYPE ScanCompleteFn(void* p) {
    ++S(p)->completes;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ScanAbortedFn(void* p, BSTR) {
    ++S(p)->aborts;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE FinishedItemFn(void*, BSTR) {
    return S_OK;
}
// onStarting receives the stored copy, after the location is recorded.
HRESULT STDMETHODCALLTYPE StartingItemFn(void* p, BSTR location) {
    S(p)->starting.push_back(kvw::FromBstr(location));
    if (S(p)->onStarting) S(p)->onStarting(S(p)->starting.back());
    return S_OK;
}
HRESULT STDMETHODCALLTYPE PestDetectedFn(void* p, LONG id, BSTR location) {
    S(p)->detections.push_back({id, kvw::FromBstr(location)});
    return S_OK;
}
// go is left as the engine set it unless the cutoff is passed: with allow 2, calls 1 and 2 leave
// it and call 3 sets VARIANT_FALSE; allow -1 never stops.
HRESULT STDMETHODCALLTYPE ShouldScanContinueFn(void* p, VARIANT_BOOL* go) {
    Self* s = S(p);
    ++s->continueCalls;
    if (s->allow >= 0 && s->continueCalls > s->allow) *go = VARIANT_FALSE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE VerboseFn(void* p, BSTR message) {
    S(p)->verbose.push_back(kvw::FromBstr(message));
    return S_OK;
}

// ISparedNotes: 0-2 IUnknown, 3 ObjectSpared; the same callback behind a second table.
HRESULT STDMETHODCALLTYPE ObjectSparedFn(void* p, LONG id, BSTR location, BSTR site, LONG reason,
                                         LONGLONG visited) {
    // visited arrives signed and is stored unsigned.
    S(p)->spared.push_back(
        {id, kvw::FromBstr(location), kvw::FromBstr(site), reason, static_cast<ULONGLONG>(visited)});
    return S_OK;
}
void* g_sparedVtbl[] = {reinterpret_cast<void*>(&QI), reinterpret_cast<void*>(&AddRefFn),
                        reinterpret_cast<void*>(&ReleaseFn), reinterpret_cast<void*>(&ObjectSparedFn)};

// IScanNotes: 0-2 IUnknown, 3 ObjectNotExamined.
HRESULT STDMETHODCALLTYPE ObjectNotExaminedFn(void* p, BSTR location, BSTR reason) {
    S(p)->notExamined.emplace_back(kvw::FromBstr(location), kvw::FromBstr(reason));
    return S_OK;
}
void* g_notesVtbl[] = {reinterpret_cast<void*>(&QI), reinterpret_cast<void*>(&AddRefFn),
                       reinterpret_cast<void*>(&ReleaseFn), reinterpret_cast<void*>(&ObjectNotExaminedFn)};

// Entry order must follow the slot order above, since the engine calls by index.
void* g_vtbl[] = {reinterpret_cast<void*>(&QI),
                  reinterpret_cast<void*>(&AddRefFn),
                  reinterpret_cast<void*>(&ReleaseFn),
                  reinterpret_cast<void*>(&ScanCompleteFn),
                  reinterpret_cast<void*>(&ScanAbortedFn),
                  reinterpret_cast<void*>(&FinishedItemFn),
                  reinterpret_cast<void*>(&StartingItemFn),
                  reinterpret_cast<void*>(&PestDetectedFn),
                  reinterpret_cast<void*>(&ShouldScanContinueFn),
                  reinterpret_cast<void*>(&VerboseFn)};

// Any of the three objects answers, so QueryInterface moves freely between them; IScanNotes is
// offered only while answerNotes is true at the time of the query. No AddRef is made, since the
// counts are fixed.
HRESULT STDMETHODCALLTYPE QI(void* p, REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IScannerCallback) {
        *ppv = S(p)->Get();
        return S_OK;
    }
    if (riid == IID_ISparedNotes) {
        *ppv = S(p)->SparedNotes();
        return S_OK;
    }
    if (riid == IID_IScanNotes && S(p)->answerNotes) {
        *ppv = S(p)->ScanNotes();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

} // namespace

// Each table's back pointer refers to this instance, so it must stay at this address while the
// engine holds its interfaces.
RecordingCallback::RecordingCallback()
    : object_{g_vtbl, this}, spareObject_{g_sparedVtbl, this}, notesObject_{g_notesVtbl, this} {}

namespace {
// Runs a host program (`ln`, `cp`) on the host paths of two Windows paths, and waits until `result` is
// listed.
void RunOnHost(const wchar_t* program, const wchar_t* options, const std::wstring& source,
               const std::wstring& result) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    // The export exists only under Wine; elsewhere the lookup yields null and the test fails.
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    ASSERT_TRUE(toUnix) << "not running under Wine";
    // The returned buffer comes from the process heap and is freed here; a null result maps to an
    // empty string.
    auto unixName = [&](const std::wstring& p) {
        char* n = toUnix(p.c_str());
        std::string s = n ? n : "";
        HeapFree(GetProcessHeap(), 0, n);
        return s;
    };
    // The result's folder is mapped, not the result itself: a name differing only in case would map to
    // the file that has the other one.
    std::string from = unixName(source), to = unixName(kvw::ParentOf(result));
    const std::string leaf = kv::WideToUtf8(kvw::FileNameOf(result));
    // For C:\t\A.txt the parent C:\t is mapped, then "/A.txt" is appended as given.
    if (!to.empty()) to.append(1, '/').append(leaf);
    ASSERT_FALSE(from.empty() || to.empty());
    // Wine starts a host program given by its Z: path; it runs detached, so its result is waited for.
    std::wstring cmd = std::wstring(L"Z:\\bin\\") + program + L" " + options + L" \"" + kv::Utf8ToWide(from) +
                       L"\" \"" + kv::Utf8ToWide(to) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW needs a writable command line, hence cmd.data().
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Both handles are closed at once; the process is not waited for.
    kvw::UniqueHandle(pi.hThread).Reset();
    kvw::UniqueHandle(pi.hProcess).Reset();
    // Listed under its exact name (a name differing only in case opens the other file under Wine).
    for (int i = 0; i < 500; ++i) {
        WIN32_FIND_DATAW d;
        kvw::UniqueFind find(FindFirstFileW((kvw::ParentOf(result) + L"\\*").c_str(), &d));
        if (find) do
                if (kvw::FileNameOf(result) == d.cFileName) return;
            while (FindNextFileW(find.Get(), &d));
        Sleep(10);
    }
    FAIL() << "nothing appeared at " << Utf8(result);
}
} // namespace

void MakeHostLink(const std::wstring& link, const std::wstring& target) {
    // ln takes the target first, then the link.
    RunOnHost(L"ln", L"-s", target, link);
}

void CopyOnHost(const std::wstring& from, const std::wstring& to) {
    // -p keeps the source's mode and times on the copy.
    RunOnHost(L"cp", L"-p", from, to);
}

std::wstring LastReason() {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so a second call returns
    // empty.
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return {};
    kvw::Bstr text;
    info->GetDescription(text.Put());
    return text.Str();
}

bool RemoveObject(IExterminator* exterminator, LONG pest, const std::wstring& location,
                  std::wstring& reason) {
    kvw::Bstr loc(location);
    VARIANT_BOOL removed = VARIANT_FALSE;
    // Slot 7 with a false third argument; the explicit VARIANT_BOOL type fixes the size CallSlot
    // passes.
    EXPECT_EQ(CallSlot(exterminator, 7, pest, loc.Get(), VARIANT_BOOL(VARIANT_FALSE), &removed), S_OK);
    reason = removed ? std::wstring() : LastReason();
    return removed != VARIANT_FALSE;
}

bool RestoreEverySession(IQuarantine* quarantine, std::wstring& reason) {
    auto sessions = ListSessions(quarantine);
    bool all = true;
    // Walks the reverse of ListSessions order and tries every session even after a refusal; reason
    // keeps only the first refusal's text.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        VARIANT_BOOL r = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(quarantine, 25, it->Get(), &r), S_OK);
        if (r == VARIANT_FALSE && all) reason = LastReason();
        all = all && r != VARIANT_FALSE;
    }
    return all;
}

std::vector<ComPtr<IQuarantineSession>> ListSessions(IQuarantine* quarantine) {
    std::vector<ComPtr<IQuarantineSession>> out;
    IQuarantineSession* s = nullptr;
    // Slot 23 gives the first session and 24 the next until null; exchange hands the reference to
    // AdoptNew and clears s before the next call.
    for (CallSlot(quarantine, 23, &s); s; CallSlot(quarantine, 24, &s))
        out.push_back(base::win::AdoptNew(std::exchange(s, nullptr)));
    return out;
}

std::wstring SessionFile(IQuarantineSession* session) {
    kvw::Bstr f;
    EXPECT_EQ(CallSlot(session, 8, f.Put()), S_OK);
    return f.Str();
}

OpenedSession OpenSession(const std::wstring& file) {
    OpenedSession o;
    auto session = Create<IQuarantineSession>(CLSID_QuarantineSession);
    kvw::Bstr f(file);
    VARIANT_BOOL r = VARIANT_FALSE, open = VARIANT_FALSE;
    // Slot 7 opens the file; its answer in r is not used, and slot 9 reports the open state
    // instead.
    EXPECT_EQ(CallSlot(session.Get(), 7, f.Get(), &r), S_OK);
    EXPECT_EQ(CallSlot(session.Get(), 9, &open), S_OK);
    o.open = open != VARIANT_FALSE;
    IQuarantinedItem* next = nullptr;
    // Slots 10 and 11 walk the items; on each item, slot 7 gives the location and 11 the pest.
    for (CallSlot(session.Get(), 10, &next); next; CallSlot(session.Get(), 11, &next)) {
        const ComPtr<IQuarantinedItem> item = base::win::AdoptNew(std::exchange(next, nullptr));
        kvw::Bstr loc;
        LONG pest = 0;
        EXPECT_EQ(CallSlot(item.Get(), 7, loc.Put()), S_OK);
        EXPECT_EQ(CallSlot(item.Get(), 11, &pest), S_OK);
        o.items.emplace_back(pest, loc.Str());
    }
    return o;
}

SessionStanding StandingOf(IQuarantineSession* session) {
    SessionStanding s;
    ComPtr<ISessionContents> contents;
    // A null session or one without ISessionContents yields the defaults, -1 for state and
    // objects.
    if (!session || FAILED(session->QueryInterface(__uuidof(ISessionContents),
                                                   reinterpret_cast<void**>(contents.GetAddressOf()))))
        return s;
    kvw::Bstr reason;
    EXPECT_EQ(contents->GetState(&s.state, reason.Put()), S_OK);
    s.reason = reason.Str();
    EXPECT_EQ(contents->GetObjectCount(&s.objects), S_OK);
    // Names are read by index until GetPestName no longer returns S_OK.
    for (LONG i = 0;; ++i) {
        kvw::Bstr name;
        if (contents->GetPestName(i, name.Put()) != S_OK) break;
        s.names.push_back(name.Str());
    }
    return s;
}

void ForgetSealKeyCopies() {
    // Deletes the whole seal-key tree; nothing is reported if it is absent.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tervo Brisko Scoutra\\Seal keys");
}

namespace {

class SealKeyCopies : public ::testing::Environment {
public:
    void SetUp() override { ForgetSealKeyCopies(); }
    void TearDown() override { ForgetSealKeyCopies(); }
};
// Registered during static initialisation, so gtest runs SetUp before the first test and TearDown
// after the last.
[[maybe_unused]] ::testing::Environment* const g_sealKeyCopies =
    ::testing::AddGlobalTestEnvironment(new SealKeyCopies);

} // namespace

void InitializeScanner(IScanner* scanner, const std::wstring& program, RecordingCallback& callback) {
    // The folder is passed with a trailing backslash added.
    kvw::Bstr dir(program + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    // A fatal failure here returns early, so the callback is never handed over.
    ASSERT_EQ(CallSlot(scanner, 20, dir.Get(), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(CallSlot(scanner, 8, callback.Get()), S_OK);
}

} // namespace kvtest
