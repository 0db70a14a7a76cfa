// The engine tests' own fixture: COM objects made and called by slot, program folders with definitions
// compiled for the test, unique registry keys in the engine's path form, host links and copies, and a
// scanner callback built as a plain table of function pointers in the documented slot order (so the
// engine's calls are checked against the slot numbers, not against our own header). What all tests share
// (folders, files, programs run, the staged engine) is in tests/support/test_support.h.
#pragma once

#include "kvapi/kvctl_intf.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/session.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

using Microsoft::WRL::ComPtr;

using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::RunAndWait;
using testing_support::StagedEngine;
using testing_support::StageFolder;
using testing_support::TempFolder;
using testing_support::Utf8;
using testing_support::WriteBytes;

template <class I> ComPtr<I> Create(REFCLSID clsid) {
    ComPtr<I> p;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I),
                                  reinterpret_cast<void**>(p.GetAddressOf()));
    EXPECT_EQ(hr, S_OK);
    return p;
}

// Calls the method in vtable slot `slot` of p with the given arguments.
template <class... A> HRESULT CallSlot(IUnknown* p, int slot, A... args) {
    using Fn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, A...);
    void** vtbl = *reinterpret_cast<void***>(p);
    return reinterpret_cast<Fn>(vtbl[slot])(p, args...);
}

// The folder's path without the trailing backslash: the engine tests join names to it with one, and
// pass it on command lines, where a backslash before the closing quote would escape it.
inline std::wstring Dir(const TempFolder& folder) {
    return folder.Path().substr(0, folder.Path().size() - 1);
}

// HKEY_CURRENT_USER\Software\KvctlTest\<unique> (or the same below another root), deleted at the end of
// the test.
class TestKey {
public:
    explicit TestKey(HKEY root = HKEY_CURRENT_USER);
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    const std::wstring& Path() const { return path_; } // "HKEY_CURRENT_USER\Software\KvctlTest\..."
    const std::wstring& SubKey() const { return sub_; }

private:
    HKEY root_;
    std::wstring path_, sub_;
};

// Writes the five definition files compiled from source into folder.
void WriteDefinitions(const std::wstring& folder, const std::string& source);

// A string value under HKEY_CURRENT_USER\subKey, creating the key.
inline void SetRegString(const std::wstring& subKey, const wchar_t* name, const std::wstring& value) {
    testing_support::SetString(HKEY_CURRENT_USER, subKey, name, value);
}
// A published update folder as tools/publish-update writes it: the five files of source and the index
// signed with the development key (withdrawn: the families the set leaves out on purpose).
void WriteIndex(const std::wstring& folder, const std::vector<kv::DatFileImage>& files, std::uint32_t version,
                const std::vector<std::string>& withdrawn);
void Publish(const std::wstring& folder, const std::string& source,
             const std::vector<std::string>& withdrawn = {});
std::string Sha256Hex(const std::string& bytes);
// A file's or folder's state as removal and restore must keep it ("missing" when it is not there): the
// attributes a restore gives back, the time of last writing and the content's SHA-256; a folder's
// entries, each so, in name order.
std::string Snapshot(const std::wstring& path);
// A key's values (name, type, SHA-256 of the data) and sub keys, recursively; "missing" when it is not there.
std::string KeySnapshot(HKEY root, const std::wstring& sub);

// Makes a host symbolic link at link pointing to target (both Windows paths), as a user of the host
// system can; Wine shows it as a link only through the path a handle resolves to. CreateSymbolicLinkW
// cannot make one here. Fails the test when the link does not appear.
void MakeHostLink(const std::wstring& link, const std::wstring& target);
// Copies a file on the host, as a user of the host system can; the copy may have a name that differs from
// another's only in case, which Windows calls cannot make.
void CopyOnHost(const std::wstring& from, const std::wstring& to);
// The reason the engine gave with its last False answer on this thread (its error info); empty if none.
std::wstring LastReason();

// RemovePest through its slot: whether the object was removed; reason: the engine's words for a refusal.
bool RemoveObject(IExterminator* exterminator, LONG pest, const std::wstring& location, std::wstring& reason);
// Every session of the quarantine restored, newest first: false with the first refusal's reason.
bool RestoreEverySession(IQuarantine* quarantine, std::wstring& reason);

// The quarantine's sessions, in the order its first- and next-session calls give them.
std::vector<ComPtr<IQuarantineSession>> ListSessions(IQuarantine* quarantine);
// The file a session object stands for.
std::wstring SessionFile(IQuarantineSession* session);
// A session file opened with a fresh session object, as the session details window opens it: whether it
// opened, and its items' pests and locations in order.
struct OpenedSession {
    bool open = false;
    std::vector<std::pair<LONG, std::wstring>> items;
};
OpenedSession OpenSession(const std::wstring& file);

// The scanner callback, which also answers the engine's ISparedNotes, and its IScanNotes where
// `answerNotes` is set before it is handed to a scanner. Every call is recorded; ShouldScanContinue answers
// false once `allow` objects have been let through (negative: never).
class RecordingCallback {
public:
    RecordingCallback();
    IScannerCallback* Get() { return reinterpret_cast<IScannerCallback*>(&object_); }
    ISparedNotes* SparedNotes() { return reinterpret_cast<ISparedNotes*>(&spareObject_); }
    IScanNotes* ScanNotes() { return reinterpret_cast<IScanNotes*>(&notesObject_); }
    struct Detection {
        LONG pestId;
        std::wstring location;
        bool operator==(const Detection& o) const { return pestId == o.pestId && location == o.location; }
    };
    struct Spared {
        LONG pestId;
        std::wstring location, site;
        LONG reason;
        ULONGLONG visited;
        bool operator==(const Spared& o) const {
            return pestId == o.pestId && location == o.location && site == o.site && reason == o.reason &&
                   visited == o.visited;
        }
    };
    std::vector<std::wstring> starting;
    std::vector<Detection> detections;
    std::vector<Spared> spared;
    int continueCalls = 0;
    int allow = -1;
    int completes = 0, aborts = 0;
    std::vector<std::wstring> verbose; // VerboseInformation messages
    bool answerNotes = false;
    std::vector<std::pair<std::wstring, std::wstring>> notExamined; // IScanNotes: location, reason
    std::function<void(const std::wstring&)> onStarting;            // runs inside StartingItem
    void Clear() {
        starting.clear();
        detections.clear();
        spared.clear();
        verbose.clear();
        notExamined.clear();
        continueCalls = completes = aborts = 0;
        allow = -1;
    }

private:
    struct Object {
        void** vtbl;
        RecordingCallback* self;
    } object_, spareObject_, notesObject_;
};

std::ostream& operator<<(std::ostream& os, const RecordingCallback::Detection& d);
std::ostream& operator<<(std::ostream& os, const RecordingCallback::Spared& s);

// What a session says of itself through the engine's ISessionContents: whether it can be restored (a
// KvSessionState) and why not, its count of objects and its pests' names.
struct SessionStanding {
    LONG state = -1;
    std::wstring reason;
    LONG objects = -1;
    std::vector<std::wstring> names;
};
SessionStanding StandingOf(IQuarantineSession* session);

// Forgets the registry copies of every quarantine's seal key (HKEY_LOCAL_MACHINE\SOFTWARE\Tervo Brisko
// Scoutra\Seal keys), as a quarantine that lost its copy: every program folder of the tests writes one, and
// each test program forgets them at its start and end.
void ForgetSealKeyCopies();

// A session's bytes held in memory, read as the session reader reads a file.
struct MemorySessionSource : kv::SessionSource {
    std::string bytes;
    explicit MemorySessionSource(std::string b = {}) : bytes(std::move(b)) {}
    std::uint64_t Size() override { return bytes.size(); }
    bool ReadAt(std::uint64_t at, void* out, std::size_t n) override {
        if (at > bytes.size() || n > bytes.size() - at) return false;
        std::memcpy(out, bytes.data() + at, n);
        return true;
    }
};

// Initialises the scanner on the program folder (without its trailing backslash) and hands it the
// callback; a failed call or a refusal is a fatal failure of the test.
void InitializeScanner(IScanner* scanner, const std::wstring& program, RecordingCallback& callback);

} // namespace kvtest
