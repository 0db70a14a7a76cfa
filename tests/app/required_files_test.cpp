/*
 * Tests the start-up steps that back up and restore the three definition files, finish or undo an
 * interrupted update, check the program folder for every required file, and report a failure that
 * leaves the start-up. Each fixture points the program folder at a fresh temporary folder before a
 * test runs, so the functions under test see only the files that test creates. The RequiredFiles
 * fixture also installs a message box responder that records each call and answers OK, and it
 * clears the installer's registry key before and after each test, so the texts of the error box
 * can be compared without showing a window.
 */
#include "app/program.h"

#include "base/win/unique.h"
#include "app/failure.h"
#include "app/required_files.h"
#include "app/settings.h"
#include "tests/support/test_support.h"
#include "ui/application.h"
#include "ui/msgbox.h"
#include "app/definition_backup.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

using namespace testing_support;

namespace {
// The three definition names, then their backup names, which add a leading underscore. Present
// walks this list to take a snapshot of the folder.
const wchar_t* const kSix[] = {L"kvfile.dat",  L"kvinfo.dat",  L"kvloc.dat",
                               L"_kvfile.dat", L"_kvinfo.dat", L"_kvloc.dat"};

class ProgramFolderTest : public ::testing::Test {
protected:
    // Runs before every test, so the functions under test work on the files this test creates.
    void SetUp() override { SetProgramFolder(folder.Path()); }
    // Joins the folder path and the name with no separator in between, so it relies on Path()
    // ending in a backslash.
    std::wstring P(const std::wstring& name) const { return folder.Path() + name; }
    // The default content only makes the file exist. Tests that check moves pass distinct contents
    // so they can tell which file ended up under which name.
    void Touch(const std::wstring& name, const std::string& content = "x") { WriteBytes(P(name), content); }
    // Which of the six definition and backup names exist, with their contents.
    std::map<std::wstring, std::string> Present() const {
        std::map<std::wstring, std::string> present;
        for (const wchar_t* name : kSix)
            if (Exists(P(name))) present[name] = ReadBytes(P(name));
        return present;
    }
    TempFolder folder;
};
} // namespace

using DefinitionBackup = ProgramFolderTest;

TEST_F(DefinitionBackup, BackupMovesAllThree) {
    // The comma operator chains the three writes. Each file gets its own byte so the moves can be
    // traced.
    Touch(L"kvfile.dat", "f"), Touch(L"kvinfo.dat", "i"), Touch(L"kvloc.dat", "l");
    // With no backups present, each definition file is renamed to its underscored name and keeps
    // its content.
    BackupDefinitions();
    EXPECT_EQ(Present(), (std::map<std::wstring, std::string>{
                             {L"_kvfile.dat", "f"}, {L"_kvinfo.dat", "i"}, {L"_kvloc.dat", "l"}}));
    RestoreDefinitions(); // no update in between: all back, no backup left
    EXPECT_EQ(Present(), (std::map<std::wstring, std::string>{
                             {L"kvfile.dat", "f"}, {L"kvinfo.dat", "i"}, {L"kvloc.dat", "l"}}));
}

TEST_F(DefinitionBackup, ExistingBackupOrMissingFileIsLeftAlone) {
    // kvfile.dat already has a backup, so it stays and the old backup is kept. kvloc.dat has none,
    // so it moves. No backup appears for the absent kvinfo.dat.
    Touch(L"kvfile.dat", "new"), Touch(L"_kvfile.dat", "old"), Touch(L"kvloc.dat", "l"); // kvinfo.dat missing
    BackupDefinitions();
    EXPECT_EQ(Present(), (std::map<std::wstring, std::string>{
                             {L"kvfile.dat", "new"}, {L"_kvfile.dat", "old"}, {L"_kvloc.dat", "l"}}));
}

TEST_F(DefinitionBackup, RestoreNeverOverwrites) {
    // A backup goes back only when the live name is free. Here both names exist, so neither file
    // changes.
    Touch(L"kvloc.dat", "updated"), Touch(L"_kvloc.dat", "backup");
    RestoreDefinitions();
    EXPECT_EQ(Present(),
              (std::map<std::wstring, std::string>{{L"kvloc.dat", "updated"}, {L"_kvloc.dat", "backup"}}));
    DeleteFileW(P(L"kvloc.dat").c_str()), DeleteFileW(P(L"_kvloc.dat").c_str());
    RestoreDefinitions(); // neither name exists
    // With nothing to restore, restoring creates no file.
    EXPECT_TRUE(Present().empty());
}

// Starts from a folder that holds every required file. res.ini gets only an empty Strings section,
// so the box texts fall through to the registry or the fixed texts.
class RequiredFiles : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        // The old responder is kept so that TearDown can put it back.
        previous = ui::SetMessageBoxResponder([this](const ui::MessageBoxCall& call) {
            boxes.push_back(call);
            return IDOK;
        });
        // The leading :: selects the list function, not this fixture class of the same name.
        for (const std::wstring& name : ::RequiredFiles())
            Touch(name, name == L"res.ini" ? "[Strings]\r\n" : "x");
        // With the installer key gone, the boxes show the fixed texts unless a test writes values
        // into the key.
        DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
    }
    void TearDown() override {
        ui::SetMessageBoxResponder(previous);
        DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
    }
    // The value name is narrowed one character at a time, which holds only for ASCII names like
    // the ones these tests use.
    void SetInstallerValue(const wchar_t* name, const std::string& utf8) {
        base::win::UniqueKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                  key.Put(), nullptr),
                  ERROR_SUCCESS);
        std::string ansiName(name, name + wcslen(name));
        // The size counts the terminating zero byte.
        RegSetValueExA(key.Get(), ansiName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(utf8.c_str()),
                       static_cast<DWORD>(utf8.size() + 1));
    }
    std::vector<ui::MessageBoxCall> boxes;
    ui::MessageBoxResponder previous;
};

TEST_F(RequiredFiles, AllPresentPassesAndLeavesArchiveAttributeOnly) {
    // Read-only and hidden are set so the test can show that the check clears them both.
    SetFileAttributesW(P(L"kvfile.dat").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(CheckRequiredFiles());
    EXPECT_TRUE(boxes.empty());
    // An exact comparison: after the check, the archive attribute is the only one left.
    EXPECT_EQ(GetFileAttributesW(P(L"kvfile.dat").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(RequiredFiles, FirstMissingFileIsReportedOnceAndLaterFilesAreNotTouched) {
    for (size_t missing = 0; missing < ::RequiredFiles().size(); ++missing) {
        const std::wstring name = ::RequiredFiles()[missing];
        // res.ini is left out here because its absence is covered by its own test below.
        if (name == L"res.ini") continue;
        DeleteFileW(P(name).c_str());
        const std::wstring last = ::RequiredFiles().back();
        // Marking the last file read-only works as a probe. Had the check gone past the missing
        // file, it would have reset this attribute, as the previous test shows.
        SetFileAttributesW(P(last).c_str(), FILE_ATTRIBUTE_READONLY);
        boxes.clear();
        EXPECT_FALSE(CheckRequiredFiles()) << name;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_SYSTEMMODAL | MB_ICONERROR));
        EXPECT_EQ(boxes[0].text, L"There are missing files. Please reinstall the product!");
        EXPECT_EQ(boxes[0].caption, L"Tervo Brisko Scoutra");
        // When the last file is the one removed, there is nothing after it to probe.
        if (name != last) {
            EXPECT_TRUE(GetFileAttributesW(P(last).c_str()) & FILE_ATTRIBUTE_READONLY)
                << "files after the missing one are not looked at";
        }
        // The folder is made whole again, so the next round has exactly one missing file.
        SetFileAttributesW(P(last).c_str(), FILE_ATTRIBUTE_NORMAL);
        Touch(name);
    }
}

TEST_F(RequiredFiles, BackupIsRestoredBeforeTheCheck) {
    // Only the backup name exists. The check restores it first, so kvfile.dat counts as present.
    MoveFileW(P(L"kvfile.dat").c_str(), P(L"_kvfile.dat").c_str());
    EXPECT_TRUE(CheckRequiredFiles());
    EXPECT_TRUE(Exists(P(L"kvfile.dat")));
    EXPECT_FALSE(Exists(P(L"_kvfile.dat")));
}

// An update whose process ended after its commit point: the journal is written and only some new files
// are in place. The check runs before any engine object exists, and finishes the update first.
TEST_F(RequiredFiles, AnUpdateCutOffAfterItsCommitIsFinishedBeforeTheCheck) {
    CreateDirectoryW(P(L"Update").c_str(), nullptr);
    // The journal marks the commit point. It lists kvfile.dat and kvloc.dat as replaced, and
    // kvfile.dat's replacement is already in place.
    WriteBytes(P(L"Update\\kvapply.jnl"), "kvapply 1\nreplace kvfile.dat\nreplace kvloc.dat\nend\n");
    MoveFileW(P(L"kvfile.dat").c_str(), P(L"Update\\kvfile.dat.old").c_str());
    Touch(L"kvfile.dat", "new file");
    Touch(L"Update\\kvloc.dat", "new loc"); // not yet moved in
    Touch(L"Update\\kvupdate.idx", "index");
    // The check moves the staged kvloc.dat in and removes the whole Update folder before it looks
    // for the files.
    EXPECT_TRUE(CheckRequiredFiles());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ReadBytes(P(L"kvfile.dat")), "new file");
    EXPECT_EQ(ReadBytes(P(L"kvloc.dat")), "new loc");
    EXPECT_FALSE(Exists(P(L"Update"))) << "the old files, the staged index and the journal are gone";
}

// Without a journal nothing was committed: files an earlier engine set aside go back, and what a cut-off
// download left is deleted.
TEST_F(RequiredFiles, AnUpdateCutOffBeforeItsCommitIsUndoneBeforeTheCheck) {
    CreateDirectoryW(P(L"Update").c_str(), nullptr);
    // With no journal present, the set-aside kvinfo.dat and the staged kvloc.dat stand for an
    // update that never committed.
    MoveFileW(P(L"kvinfo.dat").c_str(), P(L"Update\\kvinfo.dat.old").c_str());
    Touch(L"Update\\kvloc.dat", "staged");
    Touch(L"Update\\kvupdate.idx", "index");
    EXPECT_TRUE(CheckRequiredFiles());
    EXPECT_EQ(ReadBytes(P(L"kvinfo.dat")), "x");
    // The staged kvloc.dat does not replace the live one, which keeps its original content.
    EXPECT_EQ(ReadBytes(P(L"kvloc.dat")), "x");
    DeleteFileW(P(L"Update\\kvupdate.idx").c_str());
    // In the second round there is no staged index, so a partial download counts as leftover and
    // goes with the folder.
    Touch(L"Update\\kvfile.dat.tmp", "half");
    EXPECT_TRUE(CheckRequiredFiles());
    EXPECT_FALSE(Exists(P(L"Update"))) << "a download without its staged index is gone";
}

TEST_F(RequiredFiles, AFolderIsNotAFile) {
    DeleteFileW(P(L"kvloc.dat").c_str());
    // A directory that carries a required file's name fails the check just as an absent file does.
    CreateDirectoryW(P(L"kvloc.dat").c_str(), nullptr);
    EXPECT_FALSE(CheckRequiredFiles());
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(RequiredFiles, TextsComeFromResIniThenRegistryThenFixed) {
    // The caption comes from AppName in res.ini even though the registry also has it. The <#13> in
    // MissingFiles becomes a carriage return.
    Touch(L"res.ini", "[Strings]\r\nAppName=Scoutra \xC3\xA9\r\nMissingFiles=Files<#13>missing\r\n");
    // Removing one required file makes the check fail, so a box is shown.
    DeleteFileW(P(L"KVClean.exe").c_str());
    SetInstallerValue(L"AppName", "From registry");
    EXPECT_FALSE(CheckRequiredFiles());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Scoutra \u00E9");
    EXPECT_EQ(boxes[0].text, L"Files\rmissing");

    // res.ini without the keys: the installer's values, decoded as UTF-8.
    Touch(L"res.ini", "[Strings]\r\n");
    // With res.ini's keys gone, both texts come from the installer key.
    SetInstallerValue(L"MissingFiles", "Fehlende Dateien \xC3\xBC");
    boxes.clear();
    EXPECT_FALSE(CheckRequiredFiles());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"From registry");
    EXPECT_EQ(boxes[0].text, L"Fehlende Dateien \u00FC");
}

TEST_F(RequiredFiles, MissingResIniIsTheFirstFileReported) {
    DeleteFileW(P(L"res.ini").c_str());
    // Two files are gone but only one box appears. Its texts are the fixed ones, because neither
    // res.ini nor the cleared installer key supplies them.
    DeleteFileW(P(L"kvctl.dll").c_str());
    EXPECT_FALSE(CheckRequiredFiles());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Tervo Brisko Scoutra");
    EXPECT_EQ(boxes[0].text, L"There are missing files. Please reinstall the product!");
}

// The program entry's catch: a failure at start-up is told, never a terminate. Without the application's
// window (no usable display) on standard error; with it, in a message box; either way a non-zero result.
TEST(ProgramEntry, AFailureLeavingTheStartUpIsToldAndEndsWithOne) {
    TempFolder folder;
    const std::wstring errPath = folder.Path() + L"stderr.txt";
    // The old handle is put back before the file closes at the end of the block.
    HANDLE previous = GetStdHandle(STD_ERROR_HANDLE);
    {
        base::win::UniqueFile err(CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(err);
        SetStdHandle(STD_ERROR_HANDLE, err.Get());
        // The fallback to standard error depends on this precondition: no application window
        // exists yet.
        ASSERT_EQ(ui::Application::Instance().Handle(), nullptr) << "no window yet in this test program";
        // The message follows a fixed prefix and ends with a newline, and the entry returns 1.
        EXPECT_EQ(RunReportingFailure([] { throw std::runtime_error("Cannot create a window (0x00000578)"); }),
                  1);
        SetStdHandle(STD_ERROR_HANDLE, previous);
    }
    EXPECT_EQ(ReadBytes(errPath), "The program cannot go on: Cannot create a window (0x00000578)\n");

    std::vector<ui::MessageBoxCall> boxes;
    auto responder = ui::SetMessageBoxResponder([&](const ui::MessageBoxCall& call) {
        boxes.push_back(call);
        return IDOK;
    });
    // Once a window exists, the same kind of failure goes to a message box instead.
    ui::Application::Instance().CreateHandle();
    EXPECT_EQ(RunReportingFailure([] { throw std::runtime_error("Cannot add a list column"); }), 1);
    ui::SetMessageBoxResponder(responder);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"The program cannot go on: Cannot add a list column");
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
    // A run that throws nothing returns 0.
    EXPECT_EQ(RunReportingFailure([] {}), 0);
}
