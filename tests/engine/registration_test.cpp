// Engine registration and working folder, in the test prefix's real registry. The tests change the
// engine's class registration and put it back at the end; CTest keeps them apart from other tests that
// register the engine (resource lock "engine_registration").
#include "app/registration.h"
#include "base/win/com.h"
#include "kvapi/kvctl_intf.h"
#include "tests/support/test_support.h"
#include "ui/msgbox.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <memory>
#include <regex>
#include <vector>

using testing_support::FileExists;
using testing_support::KeySnapshot;
using testing_support::ReadBytes;
using testing_support::SetString;
using testing_support::StagedEngine;
using testing_support::TempFolder;

namespace {

// The ten engine classes whose InprocServer32 keys SetUp snapshots; a class a test re-registers is
// put back by this fixture only if it is listed here.
const CLSID* const kEngineClasses[] = {
    &CLSID_KvctlEngine,  &CLSID_Scanner,    &CLSID_PestDatabase,      &CLSID_Excluder,
    &CLSID_ExcludedItem, &CLSID_Quarantine, &CLSID_QuarantineSession, &CLSID_QuarantinedItem,
    &CLSID_Exterminator, &CLSID_Updater};

// Path below HKEY_CLASSES_ROOT whose default value names the library that serves the class, as
// CLSID\<guid text>\InprocServer32.
std::wstring ServerKey(const CLSID& clsid) {
    return L"CLSID\\" + testing_support::GuidText(clsid) + L"\\InprocServer32";
}

// Reads that default value as a plain string; any failure, such as a missing key, gives an empty
// string, which tests compare against like any other path.
std::wstring RegisteredServer(const CLSID& clsid) {
    // The buffer is counted in wide characters, but RegGetValueW takes and returns its size in
    // bytes, hence the multiplication below.
    std::wstring value(32768, L'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CLASSES_ROOT, ServerKey(clsid).c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     value.data(), &bytes) != ERROR_SUCCESS)
        return {};
    // The buffer starts all zeros, so the value ends at the first null and wcslen trims it without
    // relying on the byte count returned.
    value.resize(wcslen(value.c_str()));
    return value;
}

// Every test here may re-register the engine: the class registrations come back as they were, and
// every message box is recorded instead of shown.
class Registration : public ::testing::Test {
protected:
    // Snapshots are taken before the test touches any key; clearing them in TearDown is what puts
    // the registrations back.
    void SetUp() override {
        for (const CLSID* clsid : kEngineClasses)
            snapshots_.push_back(std::make_unique<KeySnapshot>(HKEY_CLASSES_ROOT, ServerKey(*clsid)));
        // The responder records each box and answers IDOK, so no dialog blocks the test; the old
        // responder is kept for TearDown.
        previous_ = ui::SetMessageBoxResponder([this](const ui::MessageBoxCall& call) {
            boxes_.push_back(call);
            return IDOK;
        });
    }
    // The responder goes back first, then the registrations, and only then are unused engine
    // libraries freed, while the apartment in ole_ still exists.
    void TearDown() override {
        ui::SetMessageBoxResponder(previous_);
        snapshots_.clear();
        // Let go of engine copies loaded from temporary folders so that those folders can go.
        CoFreeUnusedLibrariesEx(0, 0);
    }

    // A library with a version resource, built beside the tests; the version tests expect it to
    // read 5.2.0.123.
    static std::wstring VersionedSample() {
        return testing_support::BuildFolder() + L"tests\\engine\\versioned_sample.dll";
    }

    // Declared first, so it is built before the other members and destroyed after them, keeping
    // COM alive through TearDown.
    base::win::ComApartment ole_{base::win::ComApartment::Kind::Ole};
    std::vector<std::unique_ptr<KeySnapshot>> snapshots_;
    std::vector<ui::MessageBoxCall> boxes_;
    ui::MessageBoxResponder previous_;
};

// The base may or may not end in a backslash: "Common Files" and "x\y\" both get exactly one
// separator before "Scanner\".
TEST_F(Registration, WorkingFolderIsScannerBelowTheBaseAndIsCreated) {
    TempFolder temp;
    testing_support::WriteBytes(temp.Path() + L"plain.txt", "not a folder");
    struct Case {
        std::wstring base;
        std::wstring expected;
        bool created;
    };
    const Case cases[] = {
        {temp.Path() + L"Common Files", temp.Path() + L"Common Files\\Scanner\\", true},
        {temp.Path() + L"x\\y\\", temp.Path() + L"x\\y\\Scanner\\", true},
        // Below a file nothing can be created: one box, and the path is still answered.
        {temp.Path() + L"plain.txt", temp.Path() + L"plain.txt\\Scanner\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        boxes_.clear();
        EXPECT_EQ(GetWorkingFolderIn(c.base), c.expected);
        // The answered path alone is not enough: the folder must exist on disk exactly when
        // creation was possible.
        const DWORD attributes = GetFileAttributesW(c.expected.c_str());
        EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
                  c.created);
        if (c.created) {
            EXPECT_TRUE(boxes_.empty());
        } else {
            // The failed case shows exactly one plain OK box, and still returns the path.
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text, L"Cannot create working directory");
            EXPECT_EQ(boxes_[0].flags & MB_TYPEMASK, UINT(MB_OK));
        }
    }

    // Without a shell folder the working folder is relative to the current folder.
    std::wstring current(32768, L'\0');
    // On success GetCurrentDirectoryW returns the length without the terminator, so this trims the
    // buffer to the path.
    current.resize(GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
    ASSERT_TRUE(SetCurrentDirectoryW(temp.Path().c_str()));
    boxes_.clear();
    // With an empty base the answer is the relative "Scanner\"; CreateDirectoryW failing with
    // ERROR_ALREADY_EXISTS proves it was made inside temp.
    EXPECT_EQ(GetWorkingFolderIn(L""), L"Scanner\\");
    EXPECT_TRUE(CreateDirectoryW((temp.Path() + L"Scanner").c_str(), nullptr) == FALSE &&
                GetLastError() == ERROR_ALREADY_EXISTS);
    // The old current folder is restored before temp is destroyed, so the process is no longer
    // inside the folder being removed.
    SetCurrentDirectoryW(current.c_str());
    EXPECT_TRUE(boxes_.empty());

    // The real shell folder is used here; the size check guarantees something precedes
    // "\Scanner\".
    const std::wstring real = GetWorkingFolder();
    EXPECT_TRUE(real.size() > 10 && real.compare(real.size() - 9, 9, L"\\Scanner\\") == 0) << real;
    EXPECT_NE(GetFileAttributesW(real.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Registration, RunProgramAndWaitAnswersTheExitCodeOrMinusOne) {
    // Answers the child's exit code; a program that cannot be started gives -1, and no box is
    // shown either way.
    EXPECT_EQ(RunProgramAndWait(L"cmd.exe", L" /c exit 7"), 7);
    EXPECT_EQ(RunProgramAndWait(L"cmd.exe", L" /c exit 0"), 0);
    EXPECT_EQ(RunProgramAndWait(L"no-such-program-kvtest.exe", L""), -1);
    EXPECT_TRUE(boxes_.empty());
}

// Three broken states: no key, a path to a file that is gone, and a REG_EXPAND_SZ value that
// points at a real library.
TEST_F(Registration, MissingOrDeadRegistrationIsRepairedIntoTheWorkingFolder) {
    ASSERT_TRUE(FileExists(StagedEngine())) << "the engine is not staged";
    TempFolder temp;
    const std::wstring deleted = temp.Path() + L"gone\\kvctl.dll";
    struct Case {
        const wchar_t* name;
        std::wstring value; // empty: no key at all
        DWORD type;
    };
    const Case cases[] = {{L"missing", L"", REG_SZ},
                          {L"deleted file", deleted, REG_SZ},
                          {L"not a plain string", VersionedSample(), REG_EXPAND_SZ}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from no key at all, then writes its own value if it has one.
        testing_support::DeleteTree(HKEY_CLASSES_ROOT, ServerKey(CLSID_KvctlEngine));
        if (!c.value.empty())
            SetString(HKEY_CLASSES_ROOT, ServerKey(CLSID_KvctlEngine), L"", c.value, c.type);
        // Each round gets its own base (common0, common1, ...), so a copy left loaded by an
        // earlier round cannot collide.
        const std::wstring working = GetWorkingFolderIn(temp.Path() + L"common" + std::to_wstring(round++));

        RepairEngineRegistration(testing_support::StageFolder(), working);

        const std::wstring copy = working + L"kvctl.dll";
        EXPECT_EQ(ReadEngineRegistration(), copy);
        EXPECT_EQ(ReadBytes(copy), ReadBytes(StagedEngine()));
        // The engine's classes now come from that copy.
        Microsoft::WRL::ComPtr<IScanner> scanner;
        // Creating a Scanner in-process proves the registration works; the module handle shows it
        // came from the copy.
        EXPECT_EQ(CoCreateInstance(CLSID_Scanner, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner, &scanner),
                  S_OK);
        EXPECT_NE(GetModuleHandleW(copy.c_str()), nullptr);
        scanner.Reset();
        // Unload that copy so that its folder can be removed (COM frees an unused library on a later pass).
        for (int pass = 0; pass < 50 && GetModuleHandleW(copy.c_str()); ++pass) {
            CoFreeUnusedLibrariesEx(0, 0);
            if (GetModuleHandleW(copy.c_str())) Sleep(10);
        }

        // At the next start the registration is found and nothing is copied again.
        TempFolder otherProgram;
        // A different library under the same name is offered; since the registration is now valid,
        // the copy must still equal the staged engine.
        CopyFileW(VersionedSample().c_str(), (otherProgram.Path() + L"kvctl.dll").c_str(), FALSE);
        RepairEngineRegistration(otherProgram.Path(), working);
        EXPECT_EQ(ReadEngineRegistration(), copy);
        EXPECT_EQ(ReadBytes(copy), ReadBytes(StagedEngine()));
    }
    EXPECT_TRUE(boxes_.empty());
}

// A working registration outside the working folder is kept: the Scanner class is unchanged and
// nothing is copied.
TEST_F(Registration, ValidRegistrationElsewhereIsLeftAlone) {
    TempFolder elsewhere;
    TempFolder common;
    const std::wstring server = elsewhere.Path() + L"kvctl.dll";
    ASSERT_TRUE(CopyFileW(VersionedSample().c_str(), server.c_str(), FALSE));
    SetString(HKEY_CLASSES_ROOT, ServerKey(CLSID_KvctlEngine), L"", server);
    const std::wstring scannerBefore = RegisteredServer(CLSID_Scanner);
    const std::wstring working = GetWorkingFolderIn(common.Path());

    RepairEngineRegistration(testing_support::StageFolder(), working);

    EXPECT_EQ(ReadEngineRegistration(), server);
    EXPECT_EQ(RegisteredServer(CLSID_Scanner), scannerBefore);
    EXPECT_FALSE(FileExists(working + L"kvctl.dll"));
}

// Missing files and files without a version resource both give empty text; the staged engine only
// has to match four dotted numbers.
TEST_F(Registration, VersionTextIsTheFileVersionsFourNumbers) {
    TempFolder temp;
    testing_support::WriteBytes(temp.Path() + L"plain.txt", "no version here");
    EXPECT_EQ(GetFileVersionText(VersionedSample()), L"5.2.0.123");
    EXPECT_EQ(GetFileVersionText(temp.Path() + L"plain.txt"), L"");
    EXPECT_EQ(GetFileVersionText(temp.Path() + L"missing.dll"), L"");
    ASSERT_TRUE(FileExists(StagedEngine())) << "the engine is not staged";
    const std::wstring engine = GetFileVersionText(StagedEngine());
    EXPECT_TRUE(std::regex_match(engine, std::wregex(L"\\d+\\.\\d+\\.\\d+\\.\\d+"))) << engine;
}

// An expandable string counts as no registration here, just as in the repair test.
TEST_F(Registration, EngineVersionComesFromTheRegisteredServer) {
    struct Case {
        const wchar_t* name;
        std::wstring value; // empty: no key
        DWORD type;
        std::wstring version;
    };
    const Case cases[] = {{L"registered", VersionedSample(), REG_SZ, L"5.2.0.123"},
                          {L"not registered", L"", REG_SZ, L""},
                          {L"expandable string", VersionedSample(), REG_EXPAND_SZ, L""},
                          {L"server without version",
                           testing_support::BuildFolder() + L"tests\\engine\\missing.dll", REG_SZ, L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::DeleteTree(HKEY_CLASSES_ROOT, ServerKey(CLSID_KvctlEngine));
        if (!c.value.empty())
            SetString(HKEY_CLASSES_ROOT, ServerKey(CLSID_KvctlEngine), L"", c.value, c.type);
        EXPECT_EQ(GetEngineVersion(), c.version);
    }
}

} // namespace
