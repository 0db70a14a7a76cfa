/*
 * Finds the browsers' profile folders from the definitions' stores and examines each one for
 * listed extensions and hijacked settings. BrowserProfileFolders gathers candidate folders once
 * each, FindBrowserProfiles drops Chromium-family folders without profile files, and
 * ExamineBrowserProfile hands each profile to the Chromium or Firefox examiner. The examiners read
 * files with a size cap and report only through the detected and notExamined callbacks.
 * BrowserSignatures is built once per scan step and keeps pointers into the definitions, so the
 * definitions must outlive it. OwnOrdinaryObject guards the absolute paths that profiles.ini can
 * name.
 */
#include "kvctl/browsers/browser_extensions.h"

#include "kvctl/browsers/browser_proxies.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/locations.h"
#include "kvctl/shared/browser_files.h"

#include "kvctl/core/firefox_prefs.h"
#include "kvctl/core/json.h"
#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <aclapi.h>

#include <algorithm>
#include <set>

namespace kvw {

namespace {
// Strips trailing separators but never below three characters, so a drive root stays whole:
// "C:\Users\\" becomes "C:\Users", while "C:\" is kept as it is.
std::wstring Trimmed(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

void ExamineSettings(const std::wstring& profile, const std::vector<kv::BrowserSetting>& settings,
                     const BrowserSignatures& sigs,
                     const std::function<void(std::int32_t, const std::wstring&)>& detected) {
    bool startupReported = false;
    for (auto& s : settings) {
        // A result of zero means no mark matched, and the setting is skipped.
        const std::int32_t pest = kv::MatchHijack(sigs.marks, s.name, s.url);
        if (!pest) continue;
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
    // Extensions and settings from both files are merged. A missing file is skipped silently; only
    // a read that failed is reported.
    for (const wchar_t* name : {L"Preferences", L"Secure Preferences"}) {
        kv::JsonValue prefs;
        std::wstring reason;
        const FileRead r = ReadJsonFile(p.path + L"\\" + name, kMaxProfileFile, prefs, reason);
        if (r == FileRead::Failed) notExamined(where, reason);
        if (r != FileRead::Ok) continue;
        kv::ChromiumPreferenceExtensions(prefs, extensions);
        for (auto& s : kv::ChromiumSettings(prefs))
            settings.push_back(std::move(s));
    }
    std::set<std::string> ids;
    for (auto& e : extensions)
        ids.insert(e.id);
    for (auto& name : SubFolderNames(p.path + L"\\Extensions"))
        ids.insert(kv::WideToUtf8(name));
    for (auto& id : ids) {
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
    // extensions.json is read only when the blocklist has entries. After a read or parse failure
    // the loop still runs over whatever addons holds.
    if (sigs.blocklist && !sigs.blocklist->Empty()) {
        kv::JsonValue doc;
        std::wstring reason;
        const FileRead r = ReadJsonFile(p.path + L"\\extensions.json", kMaxProfileFile, doc, reason);
        std::vector<kv::BrowserExtension> addons;
        std::string error;
        if (r == FileRead::Failed) {
            notExamined(where, reason);
        } else if (r == FileRead::Ok && !kv::FirefoxAddons(doc, addons, error)) {
            notExamined(where, L"extensions.json: " + kv::Utf8ToWide(error));
        }
        for (auto& a : addons)
            if (sigs.blocklist->Blocked(a))
                detected(sigs.blocklist->pestId, kv::MakeExtensionLocation(p.path, kv::Utf8ToWide(a.id)));
    }
    // The browser reads prefs.js, then user.js over it (again at every start).
    std::string files[2];
    // read holds views into files, so files must stay unchanged while read is in use. prefs.js
    // comes first so that user.js values read later win.
    std::vector<std::string_view> read;
    for (int i = 0; i < 2; ++i) {
        const wchar_t* name = i == 0 ? L"prefs.js" : L"user.js";
        std::wstring reason;
        const FileRead r = ReadBrowserFile(p.path + L"\\" + name, kMaxProfileFile, files[i], reason);
        if (r == FileRead::Failed) notExamined(where, std::wstring(name) + L": " + reason);
        if (r == FileRead::Ok)
            read.push_back(files[i]);
        else
            files[i].clear();
    }
    // With neither file read there are no settings to match and no proxy check.
    if (read.empty()) return;
    ExamineSettings(p.path, kv::FirefoxSettings(kv::FirefoxStringPrefs(read)), sigs, detected);
    if (sigs.policies && !sigs.policies->Pests().empty())
        ExamineFirefoxProxies(p.path, files[0], files[1], *sigs.policies, detected);
}

} // namespace

bool OwnOrdinaryObject(const std::wstring& path, bool folder) {
    std::wstring plain, why;
    // The first three characters of the normalized path are its drive root. Any drive that is not
    // fixed, such as a network or removable drive, is refused.
    if (!kv::NormalizeDrivePath(path, plain) || GetDriveTypeW(plain.substr(0, 3).c_str()) != DRIVE_FIXED)
        return false;
    UniqueFile f;
    // READ_CONTROL is needed to read the owner. Sharing all access keeps the browser from being
    // blocked while the handle is open.
    if (!OpenExact(plain, READ_CONTROL | FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, why))
        return false;
    HandleFacts info;
    if (!ReadHandleFacts(f.Get(), info) ||
        (info.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
        info.IsFolder() != folder || (!folder && info.links != 1))
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(f.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // owner points into descriptor, so descriptorOwner must outlive the EqualSid below.
    const base::win::UniqueLocalMem descriptorOwner(descriptor);
    UniqueHandle token;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    token.Reset(raw);
    DWORD size = 0;
    // The first call only asks for the buffer size. If it returns zero, the check fails.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    return size > 0 && GetTokenInformation(token.Get(), TokenUser, user.data(), size, &size) && owner &&
           EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

std::vector<BrowserProfile> BrowserProfileFolders(const std::vector<kv::BrowserStore>& stores) {
    std::vector<BrowserProfile> found;
    std::set<std::wstring> seen;
    // Paths are compared case-folded. add returns false for a repeat, so the first store to reach
    // a folder keeps it.
    auto add = [&](const kv::BrowserStore& s, const std::wstring& path) {
        if (!seen.insert(kv::FoldCase(path)).second) return false;
        found.push_back({s.family, s.browser, path});
        return true;
    };
    for (auto& store : stores) {
        const std::wstring root = Trimmed(ExpandEnv(store.folder));
        // An environment variable that did not expand leaves a '%' in the path, and that store is
        // skipped.
        if (root.find(L'%') != std::wstring::npos || !IsFolder(root)) continue;
        if (store.family == kv::BrowserStore::Chromium) {
            // Profiles are "Default", "Profile N", "Guest Profile" and others; a browser such as Opera
            // keeps its one profile in the folder itself.
            add(store, root);
            for (auto& name : SubFolderNames(root))
                add(store, root + L"\\" + name);
        } else {
            std::string ini;
            if (ReadWholeFile(root + L"\\profiles.ini", ini, 1 << 20))
                for (auto& [path, relative] : kv::ParseProfilesIni(ini)) {
                    std::wstring dir;
                    if (relative) {
                        // Below the browser's own folder only: a path that climbs out of it is refused.
                        if (kv::NormalizeDrivePath(root + L"\\" + path, dir) && IsFolder(Trimmed(dir)))
                            add(store, Trimmed(dir));
                    } else if (dir = Trimmed(path); OwnOrdinaryObject(dir, true)) {
                        // named is set only when this absolute path added the folder. A folder
                        // already found another way keeps named false.
                        if (add(store, dir)) found.back().named = true;
                    }
                }
            for (auto& name : SubFolderNames(root + L"\\Profiles"))
                add(store, root + L"\\Profiles\\" + name);
        }
    }
    return found;
}

std::vector<BrowserProfile> FindBrowserProfiles(const std::vector<kv::BrowserStore>& stores) {
    auto found = BrowserProfileFolders(stores);
    // Only Chromium-family folders are filtered; every Firefox folder is kept.
    std::erase_if(found, [](const BrowserProfile& p) {
        return p.family == kv::BrowserStore::Chromium && !IsChromiumProfile(p.path);
    });
    return found;
}

bool ProfileAt(const std::wstring& folder, BrowserProfile& out) {
    const std::wstring dir = Trimmed(folder);
    if (IsChromiumProfile(dir)) {
        // A Chromium-family profile found this way gets an empty browser name; a Firefox one gets
        // "Firefox".
        out = {kv::BrowserStore::Chromium, L"", dir};
        return true;
    }
    if (IsFirefoxProfile(dir)) {
        out = {kv::BrowserStore::Firefox, L"Firefox", dir};
        return true;
    }
    return false;
}

std::vector<kv::HijackMark> HijackMarks(const kv::Definitions& defs) {
    std::vector<kv::HijackMark> marks;
    for (auto& p : defs.patterns) {
        // A mark is kept only for a setting signature whose pattern parses.
        kv::HijackMark m{p.pestId, false, {}};
        if (p.kind == kv::SigKind::Setting &&
            kv::ParseHijackPattern(kv::WideToUtf8(p.pattern), m.search, m.mark))
            marks.push_back(std::move(m));
    }
    return marks;
}

// Where extension patterns repeat an id, emplace keeps the first pest.
BrowserSignatures::BrowserSignatures(const kv::Definitions& defs) : marks(HijackMarks(defs)) {
    for (auto& p : defs.patterns)
        if (p.kind == kv::SigKind::Extension) extensions.emplace(kv::WideToUtf8(p.pattern), p.pestId);
    ids = &defs.extensionIds;
    blocklist = &defs.addonBlocklist;
    policies = &defs.policies;
}

std::int32_t BrowserSignatures::Find(const std::string& id) const {
    // The ids of loaded files are consulted first, and zero falls through to the pattern map. An
    // unknown id gives 0.
    if (std::int32_t pest = ids ? ids->Find(id) : 0) return pest;
    auto it = extensions.find(id);
    return it == extensions.end() ? 0 : it->second;
}

void ExamineBrowserProfile(const BrowserProfile& profile, const BrowserSignatures& sigs,
                           const std::function<void(std::int32_t, const std::wstring&)>& detected,
                           const std::function<void(const std::wstring&, const std::wstring&)>& notExamined) {
    // Every family other than Chromium goes to the Firefox examiner.
    if (profile.family == kv::BrowserStore::Chromium)
        ExamineChromium(profile, sigs, detected, notExamined);
    else
        ExamineFirefox(profile, sigs, detected, notExamined);
}

} // namespace kvw
