/*
 * Finds browser profile folders for Chromium-family and Firefox-family browsers and checks each
 * one's installed extensions and hijackable settings against signature definitions.
 * BrowserProfileFolders turns configured store folders into candidate profiles,
 * FindBrowserProfiles drops Chromium candidates without profile files, and ExamineBrowserProfile
 * sends each profile to the Chromium or Firefox examiner. Those examiners read the profile's JSON
 * or prefs.js through size-capped reads and report each hit through the detected callback and each
 * unreadable file through notExamined. BrowserSignatures is built from a Definitions object and
 * keeps pointers into it, so it must not outlive those definitions. Scanner::ScanBrowserProfiles
 * builds the signatures once per call and forwards both callbacks to the scanner's own reporting.
 */
#include "kvctl/browser_extensions.h"

#include "kvctl/platform.h"
#include "kvctl/scanner.h"

#include "kvctl/core/json.h"
#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <aclapi.h>

#include <algorithm>
#include <set>

namespace kvw {

namespace {

// Size caps for a whole read: 32u << 20 is 32 MiB for profile files, and 4u << 20 is 4 MiB for
// manifests and messages.json.
constexpr std::uint64_t kMaxProfileFile = 32u << 20; // Preferences, extensions.json, prefs.js
constexpr std::uint64_t kMaxManifest = 4u << 20;

// Callers report Failed with its reason but skip Missing without a word, so an absent file is not
// an error.
enum class Read { Ok, Missing, Failed };

// A browser file read whole through a handle of its own: never through a link, never more than maxSize.
Read ReadBrowserFile(const std::wstring& path, std::uint64_t maxSize, std::string& bytes,
                     std::wstring& reason) {
    // Any attribute failure, not only file-not-found, makes the result Missing rather than Failed.
    const DWORD attrs = GetFileAttributesW(LongPath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Read::Missing;
    UniqueFile f;
    // The wide share mode lets a running browser keep writing, renaming or deleting the file while
    // it is read.
    if (!OpenExact(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, reason))
        return Read::Failed;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.Get(), &info)) {
        reason = ErrorText(GetLastError());
        return Read::Failed;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = L"a folder where a file belongs";
        return Read::Failed;
    }
    // The size is joined from two 32-bit halves, for example high 1 and low 0 give 4 GiB, which is
    // then refused by the cap.
    const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxSize) {
        // The cap is shown in whole MiB, so 32u << 20 shifted right by 20 prints "32".
        reason = L"larger than " + std::to_wstring(maxSize >> 20) + L" MB; not read";
        return Read::Failed;
    }
    // The buffer is sized from the handle's reported size, so bytes appended later are not read.
    bytes.assign(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        // Each ReadFile call asks for at most 1 MiB so the count fits a DWORD; a 2.5 MiB file
        // takes reads of 1, 1 and 0.5 MiB.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!ReadFile(f.Get(), bytes.data() + done, want, &got, nullptr)) {
            reason = ErrorText(GetLastError());
            return Read::Failed;
        }
        if (got == 0) break; // shorter than it was: what is there
        done += got;
    }
    // This drops the zero-filled tail when the file shrank during the read.
    bytes.resize(done);
    return Read::Ok;
}

// A JSON file of a profile: Missing, or Failed with "NAME: reason".
Read ReadJsonFile(const std::wstring& path, std::uint64_t maxSize, kv::JsonValue& doc, std::wstring& reason) {
    std::string bytes;
    const Read r = ReadBrowserFile(path, maxSize, bytes, reason);
    if (r == Read::Missing) return r;
    if (r == Read::Ok) {
        std::string error;
        if (kv::ParseJson(bytes, doc, error)) return Read::Ok;
        reason = L"not valid JSON (" + kv::Utf8ToWide(error) + L")";
    }
    // Both read failures and parse failures get the file name in front, for example "Preferences:
    // not valid JSON (...)"; Missing returns earlier with reason left untouched.
    reason = FileNameOf(path) + L": " + reason;
    return Read::Failed;
}

// Unlike IsFolder, this does not reject reparse points, so a linked file still counts as present.
bool IsFile(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(LongPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(LongPath(path).c_str());
    // Linked folders are refused so a profile walk does not follow a junction or symlink
    // elsewhere.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
           !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folders in dir (links left out), by name.
std::vector<std::wstring> SubFolderNames(const std::wstring& dir) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    // FindExSearchLimitToDirectories is only a hint to the file system, which is why the loop
    // checks the directory attribute again.
    UniqueFind find(FindFirstFileExW(LongPath(dir + L"\\*").c_str(), FindExInfoBasic, &d,
                                     FindExSearchLimitToDirectories, nullptr, 0));
    if (!find) return out;
    do {
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || wcscmp(d.cFileName, L".") == 0 ||
            wcscmp(d.cFileName, L"..") == 0)
            continue;
        out.push_back(d.cFileName);
    } while (FindNextFileW(find.Get(), &d));
    // The sort is an ordinal wide-string sort; ChromiumExtensionFolder takes the last name in this
    // order.
    std::sort(out.begin(), out.end());
    return out;
}

// One marker is enough, so a folder holding only an Extensions subfolder counts as a Chromium
// profile.
bool IsChromiumProfile(const std::wstring& dir) {
    return IsFile(dir + L"\\Preferences") || IsFile(dir + L"\\Secure Preferences") ||
           IsFolder(dir + L"\\Extensions");
}

bool IsFirefoxProfile(const std::wstring& dir) {
    return IsFile(dir + L"\\prefs.js") || IsFile(dir + L"\\extensions.json");
}

// Trailing slashes are stripped, but never below three characters, so "C:\" stays a drive root
// while "C:\Users\x\\" becomes "C:\Users\x".
std::wstring Trimmed(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

// The highest version folder of an installed Chromium extension (Extensions\ID\VERSION).
std::wstring ChromiumExtensionFolder(const std::wstring& profile, const std::wstring& id) {
    const std::wstring root = profile + L"\\Extensions\\" + id;
    auto versions = SubFolderNames(root);
    // No version folder means no installed copy, and the empty result makes the caller fall back
    // to Preferences.
    if (versions.empty()) return {};
    return root + L"\\" + versions.back();
}

std::string ManifestName(const std::wstring& folder) {
    kv::JsonValue manifest;
    std::wstring reason;
    if (ReadJsonFile(folder + L"\\manifest.json", kMaxManifest, manifest, reason) != Read::Ok) return {};
    const std::string name = manifest.Get("name") ? manifest.Get("name")->Str() : std::string();
    const std::string locale =
        manifest.Get("default_locale") ? manifest.Get("default_locale")->Str() : std::string();
    // An empty default_locale means no localization; one holding a slash, backslash or dot is
    // refused so the path cannot leave _locales.
    if (locale.empty() || locale.find_first_of("\\/.") != std::string::npos) return name;
    kv::JsonValue messages;
    if (ReadJsonFile(folder + L"\\_locales\\" + kv::Utf8ToWide(locale) + L"\\messages.json", kMaxManifest,
                     messages, reason) != Read::Ok)
        return name;
    // When messages.json is missing or unreadable, the raw manifest name, possibly an __MSG_
    // placeholder, is returned instead.
    return kv::LocalizedName(name, &messages);
}

void ExamineSettings(const std::wstring& profile, const std::vector<kv::BrowserSetting>& settings,
                     const BrowserSignatures& sigs,
                     const std::function<void(std::int32_t, const std::wstring&)>& detected) {
    bool startupReported = false;
    for (auto& s : settings) {
        // A zero result means no mark matched; a nonzero value is the pest id to report.
        const std::int32_t pest = kv::MatchHijack(sigs.marks, s.name, s.url);
        if (!pest) continue;
        // The flag is local, so at most one start-up page is reported per profile examination.
        if (s.name == kv::kSettingNames[1]) { // of several start-up pages, the first marked one
            if (startupReported) continue;
            startupReported = true;
        }
        detected(pest, kv::MakeSettingLocation(profile, s.name, kv::Utf8ToWide(s.url)));
    }
}

void ExamineChromium(const BrowserProfile& p, const BrowserSignatures& sigs,
                     const std::function<void(std::int32_t, const std::wstring&)>& detected,
                     const std::function<void(const std::wstring&, const std::wstring&)>& notExamined) {
    const std::wstring where = MakeLocation(L"Extension", p.path);
    std::vector<kv::BrowserExtension> extensions;
    std::vector<kv::BrowserSetting> settings;
    // Both files are read and their extensions and settings are merged; a failure in one is
    // reported but does not stop reading the other.
    for (const wchar_t* name : {L"Preferences", L"Secure Preferences"}) {
        kv::JsonValue prefs;
        std::wstring reason;
        const Read r = ReadJsonFile(p.path + L"\\" + name, kMaxProfileFile, prefs, reason);
        if (r == Read::Failed) notExamined(where, reason);
        if (r != Read::Ok) continue;
        kv::ChromiumPreferenceExtensions(prefs, extensions);
        for (auto& s : kv::ChromiumSettings(prefs))
            settings.push_back(std::move(s));
    }
    // The set merges IDs named in Preferences with folder names under Extensions, drops
    // duplicates, and yields detections in sorted ID order.
    std::set<std::string> ids;
    for (auto& e : extensions)
        ids.insert(e.id);
    for (auto& name : SubFolderNames(p.path + L"\\Extensions"))
        ids.insert(kv::WideToUtf8(name));
    for (auto& id : ids) {
        // Folder names that are not valid extension IDs, such as a temporary folder, are skipped
        // before lookup.
        if (!kv::IsChromiumExtensionId(id)) continue;
        if (const std::int32_t pest = sigs.Find(id))
            detected(pest, kv::MakeExtensionLocation(p.path, kv::Utf8ToWide(id)));
    }
    ExamineSettings(p.path, settings, sigs, detected);
}

void ExamineFirefox(const BrowserProfile& p, const BrowserSignatures& sigs,
                    const std::function<void(std::int32_t, const std::wstring&)>& detected,
                    const std::function<void(const std::wstring&, const std::wstring&)>& notExamined) {
    const std::wstring where = MakeLocation(L"Extension", p.path);
    // extensions.json is read only when a non-empty blocklist exists, while prefs.js is always
    // read for settings.
    if (sigs.blocklist && !sigs.blocklist->Empty()) {
        kv::JsonValue doc;
        std::wstring reason;
        const Read r = ReadJsonFile(p.path + L"\\extensions.json", kMaxProfileFile, doc, reason);
        std::vector<kv::BrowserExtension> addons;
        std::string error;
        if (r == Read::Failed) {
            notExamined(where, reason);
        } else if (r == Read::Ok && !kv::FirefoxAddons(doc, addons, error)) {
            notExamined(where, L"extensions.json: " + kv::Utf8ToWide(error));
        }
        for (auto& a : addons)
            if (!a.builtin && sigs.blocklist->Blocked(a.id, a.version, a.signedDate))
                detected(sigs.blocklist->pestId, kv::MakeExtensionLocation(p.path, kv::Utf8ToWide(a.id)));
    }
    std::string prefs;
    std::wstring reason;
    const Read r = ReadBrowserFile(p.path + L"\\prefs.js", kMaxProfileFile, prefs, reason);
    if (r == Read::Failed) notExamined(where, L"prefs.js: " + reason);
    if (r == Read::Ok) ExamineSettings(p.path, kv::FirefoxSettings(kv::ParsePrefsJs(prefs)), sigs, detected);
}

} // namespace

// Returns true only for a path on a fixed drive that opens, is neither a reparse point nor a
// device, matches the requested kind, has one link if it is a file, and is owned by the current
// process's user. BrowserProfileFolders uses it to accept absolute profile paths from
// profiles.ini.
bool OwnOrdinaryObject(const std::wstring& path, bool folder) {
    std::wstring plain, why;
    // The first three characters of the normalized path, such as "D:\", name the drive root for
    // GetDriveTypeW.
    if (!kv::NormalizeDrivePath(path, plain) || GetDriveTypeW(plain.substr(0, 3).c_str()) != DRIVE_FIXED)
        return false;
    UniqueFile f;
    if (!OpenExact(plain, READ_CONTROL | FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, why))
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != !folder || (!folder && info.nNumberOfLinks != 1))
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(f.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // The owner SID points inside the descriptor, so the descriptor is freed only when this
    // wrapper goes out of scope after EqualSid.
    const base::win::UniqueLocalMem descriptorOwner(descriptor);
    UniqueHandle token;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    token.Reset(raw);
    DWORD size = 0;
    // This first call only reports the needed size; if it leaves size at zero, the function
    // returns false.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    return size > 0 && GetTokenInformation(token.Get(), TokenUser, user.data(), size, &size) && owner &&
           EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

std::vector<BrowserProfile> BrowserProfileFolders(const std::vector<kv::BrowserStore>& stores) {
    std::vector<BrowserProfile> found;
    std::set<std::wstring> seen;
    // Paths are deduplicated by folded case, so "Default" and "default" give one profile; add
    // reports whether the path was new.
    auto add = [&](const kv::BrowserStore& s, const std::wstring& path) {
        if (!seen.insert(kv::FoldCase(path)).second) return false;
        found.push_back({s.family, s.browser, path});
        return true;
    };
    for (auto& store : stores) {
        const std::wstring root = Trimmed(ExpandEnv(store.folder));
        // A '%' left after expansion means an unset variable, so the store is skipped.
        if (root.find(L'%') != std::wstring::npos || !IsFolder(root)) continue;
        if (store.family == kv::BrowserStore::Chromium) {
            // Profiles are "Default", "Profile N", "Guest Profile" and others; a browser such as Opera
            // keeps its one profile in the folder itself.
            add(store, root);
            for (auto& name : SubFolderNames(root))
                add(store, root + L"\\" + name);
        } else {
            std::string ini;
            // profiles.ini is read only up to 1 MiB.
            if (ReadWholeFile(root + L"\\profiles.ini", ini, 1 << 20))
                for (auto& [path, relative] : kv::ParseProfilesIni(ini)) {
                    std::wstring dir;
                    if (relative) {
                        // Below the browser's own folder only: a path that climbs out of it is refused.
                        if (kv::NormalizeDrivePath(root + L"\\" + path, dir) && IsFolder(Trimmed(dir)))
                            add(store, Trimmed(dir));
                    } else if (dir = Trimmed(path); OwnOrdinaryObject(dir, true)) {
                        // found.back() is the entry just pushed, because add returned true only
                        // after pushing it.
                        if (add(store, dir)) found.back().named = true;
                    }
                }
            // Folders under Profiles are added whether or not profiles.ini lists them, and paths
            // already seen are skipped.
            for (auto& name : SubFolderNames(root + L"\\Profiles"))
                add(store, root + L"\\Profiles\\" + name);
        }
    }
    return found;
}

std::vector<BrowserProfile> FindBrowserProfiles(const std::vector<kv::BrowserStore>& stores) {
    auto found = BrowserProfileFolders(stores);
    // Firefox candidates are kept as found; Chromium candidates, including the store root itself,
    // must show a profile marker.
    std::erase_if(found, [](const BrowserProfile& p) {
        return p.family == kv::BrowserStore::Chromium && !IsChromiumProfile(p.path);
    });
    return found;
}

bool ProfileAt(const std::wstring& folder, BrowserProfile& out) {
    const std::wstring dir = Trimmed(folder);
    // Chromium is tested first, so a folder with both kinds of marker counts as Chromium with an
    // empty browser name.
    if (IsChromiumProfile(dir)) {
        out = {kv::BrowserStore::Chromium, L"", dir};
        return true;
    }
    if (IsFirefoxProfile(dir)) {
        out = {kv::BrowserStore::Firefox, L"Firefox", dir};
        return true;
    }
    return false;
}

// Extension patterns go into a map by ID, where emplace keeps the first pest for a repeated ID;
// setting patterns that fail to parse are dropped.
BrowserSignatures::BrowserSignatures(const kv::Definitions& defs) {
    for (auto& p : defs.patterns) {
        if (p.kind == kv::SigKind::Extension) {
            extensions.emplace(kv::WideToUtf8(p.pattern), p.pestId);
        } else if (p.kind == kv::SigKind::Setting) {
            kv::HijackMark m{p.pestId, false, {}};
            if (kv::ParseHijackPattern(kv::WideToUtf8(p.pattern), m.search, m.mark))
                marks.push_back(std::move(m));
        }
    }
    ids = &defs.extensionIds;
    blocklist = &defs.addonBlocklist;
}

std::int32_t BrowserSignatures::Find(const std::string& id) const {
    // The definitions' ID list is checked first, then the pattern map; zero means no match.
    if (std::int32_t pest = ids ? ids->Find(id) : 0) return pest;
    auto it = extensions.find(id);
    return it == extensions.end() ? 0 : it->second;
}

void ExamineBrowserProfile(const BrowserProfile& profile, const BrowserSignatures& sigs,
                           const std::function<void(std::int32_t, const std::wstring&)>& detected,
                           const std::function<void(const std::wstring&, const std::wstring&)>& notExamined) {
    if (profile.family == kv::BrowserStore::Chromium)
        ExamineChromium(profile, sigs, detected, notExamined);
    else
        ExamineFirefox(profile, sigs, detected, notExamined);
}

std::wstring ExtensionDisplayName(const std::wstring& profile, const std::wstring& id) {
    std::wstring reason;
    // A Firefox profile takes its display name only from extensions.json, and an unknown ID gives
    // an empty name.
    if (IsFirefoxProfile(profile)) {
        kv::JsonValue doc;
        std::vector<kv::BrowserExtension> addons;
        std::string error;
        if (ReadJsonFile(profile + L"\\extensions.json", kMaxProfileFile, doc, reason) == Read::Ok &&
            kv::FirefoxAddons(doc, addons, error))
            for (auto& a : addons)
                if (kv::Utf8ToWide(a.id) == id) return kv::Utf8ToWide(a.name);
        return {};
    }
    if (!kv::IsChromiumExtensionId(kv::WideToUtf8(id))) return {};
    const std::wstring folder = ChromiumExtensionFolder(profile, id);
    std::string name = folder.empty() ? std::string() : ManifestName(folder);
    // Preferences is consulted when there is no installed copy, or when the manifest name is still
    // an __MSG_ placeholder.
    if (name.empty() || name.rfind("__MSG_", 0) == 0) {
        // An unpacked extension lies where Preferences says.
        for (const wchar_t* file : {L"Preferences", L"Secure Preferences"}) {
            kv::JsonValue prefs;
            if (ReadJsonFile(profile + L"\\" + file, kMaxProfileFile, prefs, reason) != Read::Ok) continue;
            std::vector<kv::BrowserExtension> ext;
            kv::ChromiumPreferenceExtensions(prefs, ext);
            for (auto& e : ext)
                if (kv::Utf8ToWide(e.id) == id && !e.path.empty()) {
                    const std::wstring path = kv::Utf8ToWide(e.path);
                    // A drive letter followed by a colon, as in "C:\dev\ext", marks an absolute
                    // path; anything else is taken relative to the profile's Extensions folder.
                    const bool absolute = path.size() > 2 && path[1] == L':';
                    std::string n = ManifestName(absolute ? path : profile + L"\\Extensions\\" + path);
                    if (!n.empty()) return kv::Utf8ToWide(n);
                    // When the manifest gives nothing, the name stored in Preferences is used
                    // unless it is itself a placeholder.
                    if (!e.name.empty() && e.name.rfind("__MSG_", 0) != 0) return kv::Utf8ToWide(e.name);
                }
        }
    }
    // The result may still be an __MSG_ placeholder, or empty when nothing gave a name.
    return kv::Utf8ToWide(name);
}

} // namespace kvw

// ---- the scanner's part ----

namespace kvw {
namespace scan {

void Scanner::ScanBrowserProfiles(const std::vector<BrowserProfile>& profiles) {
    if (profiles.empty()) return;
    // Signatures are built once per call and reused for every profile.
    const BrowserSignatures sigs(*defs_);
    if (sigs.Empty()) return;
    for (auto& profile : profiles) {
        // Cancellation is checked only between profiles, so a profile already started is examined
        // to the end.
        if (!Continue()) return;
        Starting(MakeLocation(L"Extension", profile.path));
        ExamineBrowserProfile(
            profile, sigs, [&](std::int32_t pest, const std::wstring& location) { Detected(pest, location); },
            [&](const std::wstring& location, const std::wstring& reason) { NotExamined(location, reason); });
    }
}

// Gathers the known profiles at or below folder, then folder itself and its direct subfolders if
// they look like profiles, deduplicated by folded path.
std::vector<BrowserProfile> Scanner::ProfilesIn(const std::wstring& folder) const {
    std::vector<BrowserProfile> out;
    std::set<std::wstring> seen;
    const std::wstring base = kv::FoldCase(folder);
    auto add = [&](const BrowserProfile& p) {
        if (seen.insert(kv::FoldCase(p.path)).second) out.push_back(p);
    };
    for (auto& p : FindBrowserProfiles(defs_->browserStores)) {
        const std::wstring f = kv::FoldCase(p.path);
        // The boundary test keeps base "C:\Users\a" from matching "C:\Users\ab"; when base already
        // ends in a backslash, as "D:\", any path starting with it matches.
        if (f == base || (f.size() > base.size() && f.compare(0, base.size(), base) == 0 &&
                          (base.back() == L'\\' || f[base.size()] == L'\\')))
            add(p);
    }
    BrowserProfile p;
    // The same p is reused, since ProfileAt overwrites all of it on success and add copies it.
    if (ProfileAt(folder, p)) add(p);
    for (auto& name : SubFolderNames(folder))
        if (ProfileAt(folder + (folder.back() == L'\\' ? L"" : L"\\") + name, p)) add(p);
    return out;
}

} // namespace scan
} // namespace kvw
