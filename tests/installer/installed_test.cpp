// Runs inside the fresh prefix of the installer test (tests/installer/installer_test): "Installed.*" right
// after a silent install with German chosen, "Uninstalled.*" after the silent uninstall.
#include "app/program.h"

#include "base/win/unique.h"
#include "app/required_files.h"
#include "app/settings.h"
#include "engine/com_util.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/samples.h"
#include "tests/support/test_support.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The program's name as it shows it: the main window's title and the title of the fallback
// missing-files box.
const std::wstring kTitle = L"Tervo Brisko Scoutra";
// The engine's class key: installed, its server must be the program folder's library; uninstalled,
// the key must be gone.
const wchar_t kEngineKey[] = L"CLSID\\{1E588056-8F3C-4D2F-AA2A-32AA506F6E29}";
const wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tervo Brisko Scoutra";

// If the shell folder cannot be found, path stays empty, so the helpers below build paths on an
// empty prefix.
std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}
std::wstring InstallFolder() {
    return ShellFolder(CSIDL_PROGRAM_FILES) + L"\\Tervo Brisko Scoutra\\";
}
std::wstring Shortcut() {
    return ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Tervo Brisko Scoutra.lnk";
}
// The copy the engine registration repair makes in the "Scanner" working folder under Common
// Files; the uninstall must remove it.
std::wstring WorkingCopy() {
    return ShellFolder(CSIDL_PROGRAM_FILES_COMMON) + L"\\Scanner\\kvctl.dll";
}

// True for files and folders alike.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
// Opened read-only; UniqueKey closes the key when the function returns.
bool KeyExists(HKEY root, const std::wstring& path) {
    base::win::UniqueKey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}
std::wstring RegText(HKEY root, const std::wstring& path, const wchar_t* name) {
    std::wstring value(2048, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return L"<none>";
    // The returned size counts bytes including the terminating null: 20 bytes are 10 characters, 9
    // without the null.
    value.resize(size / sizeof(wchar_t) - 1);
    return value;
}
// Reading a shortcut needs COM on this thread, which is why the test that calls it constructs Com
// first.
std::wstring ShortcutTarget(const std::wstring& path) {
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) ||
        FAILED(link.As(&file)) || FAILED(file->Load(path.c_str(), STGM_READ)))
        return L"<none>";
    wchar_t target[MAX_PATH] = {};
    link->GetPath(target, MAX_PATH, nullptr, 0);
    return target;
}
// Errors are ignored, so a missing folder gives an empty list; names are sorted so lists compare
// as a whole.
std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

class Com {
public:
    // Gives a test a single-threaded apartment for its lifetime.
    Com() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Com() { CoUninitialize(); }
};

} // namespace

// The files, the German texts, the fallback texts, the engine registration, the shortcut and the
// quiet uninstall command.
TEST(Installed, ProgramFolderTextsEngineShortcutAndUninstaller) {
    Com com;
    const std::wstring folder = InstallFolder();
    for (const std::wstring& name : RequiredFiles())
        EXPECT_TRUE(Exists(folder + name)) << base::win::ToUtf8(name);
    for (const wchar_t* name : {L"Scoutra.exe", L"logo.bmp", L"Uninstall.exe"})
        EXPECT_TRUE(Exists(folder + name)) << base::win::ToUtf8(name);
    EXPECT_EQ(testing_support::ReadBytes(folder + L"res.ini"),
              testing_support::ReadBytes(e2e::SourceFolder() + L"res\\res.de.ini"))
        << "the texts of the language chosen";

    // The fallback texts, read as the required-files check reads them when res.ini has none.
    testing_support::TempFolder empty;
    // An empty folder has no res.ini, so the two calls below must fall back to built-in texts; the
    // expected text is German.
    SetProgramFolder(empty.Path());
    EXPECT_EQ(MissingFilesTitle(), kTitle);
    EXPECT_EQ(MissingFilesText(),
              L"Einige Dateien des Programms fehlen.\rBitte installieren Sie das Produkt neu!");

    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, std::wstring(kEngineKey) + L"\\InprocServer32", L""),
              folder + L"kvctl.dll")
        << "the engine is registered from the program folder";
    EXPECT_EQ(ShortcutTarget(Shortcut()), folder + L"Scoutra.exe");
    // The quiet command quotes the uninstaller's path and adds /S.
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString"),
              L"\"" + folder + L"Uninstall.exe\" /S");
}

TEST(Installed, TheInstalledProgramFindsTheSamplesAndQuarantinesThem) {
    const std::wstring folder = InstallFolder();
    // QuietStart is set before the program starts; the samples are planted before the scan.
    e2e::QuietStart(folder); // no update check at start: nothing leaves the machine
    e2e::PlantedSamples samples;
    e2e::Process p;
    ASSERT_TRUE(p.Start(folder + L"Scoutra.exe", folder));
    HWND main = e2e::WaitForMainWindow(p, kTitle);
    ASSERT_NE(main, nullptr);

    HWND scan = e2e::FindChild(main, L"Button", L"&Suche starten");
    ASSERT_NE(scan, nullptr) << "German texts";
    e2e::PostClick(scan);
    // The high-risk find triggers the full-scan question; two minutes are allowed for the scan to
    // reach it.
    e2e::MessageBoxInfo fullScan = e2e::WaitForMessageBox(p.Id(), 120s); // the toolbar is high risk
    ASSERT_NE(fullScan.window, nullptr);
    EXPECT_EQ(fullScan.text, L"Ein Element mit hohem Risiko wurde gefunden.\rMöchten Sie jetzt Ihren ganzen "
                             L"Computer durchsuchen?");
    // Declining the full scan keeps the quick scan's results, which must list both samples.
    e2e::Answer(fullScan, IDNO);
    ASSERT_NE(e2e::WaitForLabel(main, L"Die Suche wurde abgeschlossen"), nullptr);
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    ASSERT_NE(list, nullptr);
    std::vector<std::vector<std::wstring>> rows = e2e::ListRows(list, 4);
    // Rows are sorted so that the list's display order does not matter.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{
                        {L"KvSample.TestFile", L"1", L"Testmuster", L"Entfernen"},
                        {L"KvSample.Toolbar", L"4", L"Adware", L"Entfernen"}}));

    // Remove All puts them into a quarantine session, which the uninstaller must not take silently.
    HWND removeAll = e2e::FindChild(main, L"Button", L"Alle en&tfernen");
    ASSERT_NE(removeAll, nullptr);
    e2e::PostClick(removeAll);
    e2e::MessageBoxInfo question = e2e::WaitForMessageBox(p.Id());
    ASSERT_NE(question.window, nullptr);
    e2e::Answer(question, IDYES);
    // The predicate returns the list once it is empty and null before that, so a non-null answer
    // means every item was removed.
    ASSERT_NE(e2e::WaitForWindow([&]() -> HWND { return e2e::ListCount(list) == 0 ? list : nullptr; }, 120s),
              nullptr);
    EXPECT_FALSE(Exists(samples.sampleFile));
    EXPECT_FALSE(Entries(folder + L"Quarantine").empty());
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kProductKey) + L"\\Seal keys"))
        << "the quarantine's seal key has its copy in the registry";

    PostMessageW(main, WM_CLOSE, 0, 0);
    // Preset to a non-zero code, so a wait that fails cannot pass as a clean exit.
    DWORD code = 1;
    EXPECT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

// Explorer's "Scan with" verb of folders and files: its command, run as the shell runs it, scans what was
// chosen; run again while the program is open, it hands the path to the running copy.
TEST(Installed, TheScanWithVerbOfFoldersAndFilesScansWhatWasChosen) {
    const std::wstring folder = InstallFolder();
    // The command the installer must register, with %1 where the shell puts the chosen path.
    const std::wstring command = L"\"" + folder + L"Scoutra.exe\" /scan \"%1\"";
    for (const wchar_t* type : {L"Directory", L"*"}) {
        const std::wstring verb = std::wstring(type) + L"\\shell\\ScoutraScan";
        EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, verb, L""), L"Mit Tervo Brisko Scoutra durchsuchen") << "German";
        EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, verb + L"\\command", L""), command);
    }
    e2e::QuietStart(folder);
    testing_support::TempFolder chosen;
    const std::string sample = testing_support::ReadBytes(e2e::SourceFolder() + L"kvctl\\defs\\kvsample.txt");
    testing_support::WriteBytes(chosen.Path() + L"a.txt", sample);
    testing_support::WriteBytes(chosen.Path() + L"b.txt", sample);
    // Runs the verb as the shell would: the registered command with %1 replaced by the path,
    // started in C:\.
    auto run = [](const std::wstring& verb, std::wstring path, e2e::Process& process) {
        std::wstring line = RegText(HKEY_CLASSES_ROOT, verb + L"\\command", L"");
        line.replace(line.find(L"%1"), 2, path);
        return process.StartCommand(line, L"C:\\");
    };
    std::wstring folderPath = chosen.Path();
    // The temp folder's path ends in a backslash, which a folder named by the shell does not.
    folderPath.pop_back(); // as the shell names a folder
    e2e::Process p;
    ASSERT_TRUE(run(L"Directory\\shell\\ScoutraScan", folderPath, p));
    HWND main = e2e::WaitForMainWindow(p, kTitle);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(e2e::WaitForLabel(main, L"Die Suche wurde abgeschlossen"), nullptr);
    HWND list = e2e::FindChild(main, L"SysListView32", L"");
    ASSERT_NE(list, nullptr);
    // One row with a count of 2: the same sample found in both a.txt and b.txt.
    EXPECT_EQ(e2e::ListRows(list, 4), (std::vector<std::vector<std::wstring>>{
                                          {L"KvSample.TestFile", L"2", L"Testmuster", L"Entfernen"}}));

    e2e::Process second;
    // The second copy hands a.txt to the running one and must exit with 0.
    ASSERT_TRUE(run(L"*\\shell\\ScoutraScan", chosen.Path() + L"a.txt", second));
    DWORD code = 1;
    ASSERT_TRUE(second.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
    // The file is named on the page; it is one of the finds nobody acted on, which stay listed, once.
    EXPECT_NE(e2e::WaitForWindow(
                  [&] {
                      return e2e::FindChild(main, L"Static",
                                            L"Gewählte Datei oder gewählter Ordner: " + chosen.Path() +
                                                L"a.txt");
                  },
                  60s),
              nullptr)
        << "the running copy scanned the file alone";
    ASSERT_NE(e2e::WaitForLabel(main, L"Die Suche wurde abgeschlossen"), nullptr);
    // The finished label must also tell that earlier finds nobody acted on are still listed.
    EXPECT_NE(e2e::Text(e2e::WaitForLabel(main, L"Die Suche wurde abgeschlossen"))
                  .find(L"Die zuvor gefundenen und noch nicht entfernten oder zugelassenen Elemente stehen "
                        L"weiterhin in der Liste."),
              std::wstring::npos);
    // a.txt's find was already in the list, so the row stays single with its count of 2.
    EXPECT_EQ(e2e::ListRows(list, 2), (std::vector<std::vector<std::wstring>>{{L"KvSample.TestFile", L"2"}}));

    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(p.WaitForExit(20s, &code));
    EXPECT_EQ(code, 0u);
}

// After the silent uninstall: only the quarantine and its seal key's registry copy may remain.
TEST(Uninstalled, OnlyTheQuarantineWithTheUsersItemsIsLeft) {
    const std::wstring folder = InstallFolder();
    EXPECT_EQ(Entries(folder), std::vector<std::wstring>{L"Quarantine"}) << "the history goes with the program";
    EXPECT_FALSE(Entries(folder + L"Quarantine").empty()) << "a silent uninstall keeps the quarantined items";
    EXPECT_TRUE(Entries(L"C:\\windows\\system32\\tasks\\Tervo Brisko Scoutra").empty())
        << "the scheduled scan's task goes with KVClean.exe";
    // The kept quarantine keeps its seal key's registry copy; nothing else of the product's key stays.
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"AppName"), L"<none>");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"MissingFiles"), L"<none>");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kProductKey) + L"\\Seal keys"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kProductKey)) << "the options of the user who uninstalled";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kEngineKey)) << "the engine is unregistered";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Directory\\shell\\ScoutraScan"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"*\\shell\\ScoutraScan"));
    EXPECT_FALSE(Exists(Shortcut()));
    EXPECT_FALSE(Exists(WorkingCopy()));
    // The working folder that held the engine copy is removed once empty.
    EXPECT_FALSE(Exists(ShellFolder(CSIDL_PROGRAM_FILES_COMMON) + L"\\Scanner"))
        << "the program's empty working folder";
}

namespace {
// A visible top-level dialog of any process whose child of this class has a text starting so.
HWND DialogWith(const wchar_t* className, const std::wstring& start) {
    // Holds a reference to start; this is only valid because EnumWindows calls back before
    // DialogWith returns.
    struct Search {
        const wchar_t* className;
        const std::wstring& start;
        HWND found = nullptr;
    } search{className, start};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            // Only visible windows of the standard dialog class are searched.
            if (!IsWindowVisible(window) || e2e::ClassName(window) != L"#32770") return TRUE;
            for (HWND child : e2e::Children(window))
                if (e2e::ClassName(child) == s.className && e2e::Text(child).rfind(s.start, 0) == 0) {
                    s.found = window;
                    // FALSE stops the enumeration at the first match.
                    return FALSE;
                }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
} // namespace

// After a second install (English) over the quarantine the silent uninstall kept: the uninstaller, run as a
// user runs it, asks before it deletes that quarantine, No being the default; Yes takes it.
TEST(Reinstalled, TheUninstallerAsksBeforeItDeletesAFullQuarantine) {
    const std::wstring folder = InstallFolder();
    ASSERT_FALSE(Entries(folder + L"Quarantine").empty());
    e2e::Process uninstaller;
    ASSERT_TRUE(uninstaller.Start(folder + L"Uninstall.exe", folder));
    // It goes on from a copy of itself: its windows are found by what they show, in whichever process.
    HWND confirm = e2e::WaitForWindow([] { return DialogWith(L"Button", L"&Uninstall"); });
    ASSERT_NE(confirm, nullptr) << "the confirmation page";
    e2e::PostClick(e2e::FindChild(confirm, L"Button", L"&Uninstall"));

    HWND question = e2e::WaitForWindow([] { return DialogWith(L"Static", L"The quarantine still holds"); });
    ASSERT_NE(question, nullptr) << "the question about the quarantine";
    // The No button carries the default style, so pressing Enter keeps the quarantine.
    EXPECT_EQ(GetWindowLongW(GetDlgItem(question, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON)
        << "keeping it is the default";
    EXPECT_TRUE(Exists(folder + L"Quarantine")) << "nothing of it is gone before the answer";
    e2e::MessageBoxInfo box;
    box.window = question;
    // Answer is given only the dialog's window.
    e2e::Answer(box, IDYES);

    // The finished page is the one whose Close button is enabled.
    HWND done = e2e::WaitForWindow([] {
        HWND page = DialogWith(L"Button", L"&Close");
        return page && IsWindowEnabled(e2e::FindChild(page, L"Button", L"&Close")) ? page : nullptr;
    });
    ASSERT_NE(done, nullptr) << "the uninstaller finishes";
    EXPECT_FALSE(Exists(folder)) << "the program folder is gone, quarantine and all";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProductKey)) << "the seal key's copy with it";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kEngineKey));
    e2e::PostClick(e2e::FindChild(done, L"Button", L"&Close"));
    // Waits until the page is destroyed; the desktop window only serves as a non-null answer.
    EXPECT_NE(e2e::WaitForWindow([&]() -> HWND { return IsWindow(done) ? nullptr : GetDesktopWindow(); }),
              nullptr);
}
