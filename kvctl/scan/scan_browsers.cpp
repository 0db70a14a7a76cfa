// The scanner's part of the browsers: their profiles' extensions and settings, in the registry step and
// in a scan of a path that holds a profile, and the cookie stores such a path holds.
#include "kvctl/scan/scanner.h"

#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/platform/locations.h"
#include "kvctl/shared/browser_files.h"

#include "kvctl/core/text.h"

#include "base/win/scope_guard.h"

#include <set>

namespace kvw {
namespace scan {
namespace {

// The path (case-folded) is the folder or lies in it.
bool AtOrBelow(const std::wstring& folded, const std::wstring& folder) {
    return folded == folder ||
           (folded.size() > folder.size() && folded.compare(0, folder.size(), folder) == 0 &&
            (folder.back() == L'\\' || folded[folder.size()] == L'\\'));
}

} // namespace

void Scanner::ScanBrowserProfiles(const std::vector<BrowserProfile>& profiles) {
    if (profiles.empty()) return;
    const BrowserSignatures sigs(*defs_);
    if (sigs.Empty()) return;
    for (auto& profile : profiles) {
        if (!FirstVisit(L'P', profile.path)) continue; // examined earlier in this scan
        if (!Continue()) return;
        Starting(MakeLocation(L"Extension", profile.path));
        ExamineBrowserProfile(
            profile, sigs,
            [&](std::int32_t pest, const std::wstring& location) {
                std::wstring where, id;
                if (kv::ParseExtensionLocation(location, where, id)) extensionPests_.try_emplace(kv::WideToUtf8(id), pest);
                Detected(pest, location);
            },
            [&](const std::wstring& location, const std::wstring& reason) { NotExamined(location, reason); });
    }
}

std::vector<BrowserProfile> Scanner::ProfilesIn(const std::wstring& folder) const {
    std::vector<BrowserProfile> out;
    std::set<std::wstring> seen;
    const std::wstring base = kv::FoldCase(folder);
    auto add = [&](const BrowserProfile& p) {
        if (seen.insert(kv::FoldCase(p.path)).second) out.push_back(p);
    };
    for (auto& p : FindBrowserProfiles(defs_->browserStores))
        if (AtOrBelow(kv::FoldCase(p.path), base)) add(p);
    // A browser's folder elsewhere (a copy, another user's): the folder itself, its sub folders (a
    // Chromium-family "User Data" holds its profiles so) and those of its Profiles folder (Firefox's).
    const std::wstring dir = folder + (folder.back() == L'\\' ? L"" : L"\\");
    BrowserProfile p;
    if (ProfileAt(folder, p)) add(p);
    for (auto& name : SubFolderNames(folder))
        if (ProfileAt(dir + name, p)) add(p);
    for (auto& name : SubFolderNames(dir + L"Profiles"))
        if (ProfileAt(dir + L"Profiles\\" + name, p)) add(p);
    return out;
}

void Scanner::ExamineCookieStores(const std::wstring& folder, const std::vector<BrowserProfile>& profiles) {
    const std::wstring base = kv::FoldCase(folder);
    std::vector<CookieDatabase> stores;
    for (auto& [path, db] : cookieDatabases_)
        if (AtOrBelow(path, base)) stores.push_back(db);
    for (auto& profile : profiles)
        for (auto& db : CookieDatabasesOf(profile)) {
            // Left to this step by the walk, as the browsers' own are.
            if (cookieDatabases_.emplace(kv::FoldCase(db.path), db).second) stores.push_back(std::move(db));
        }
    // Folders of cookie files: those in the chosen folder, or the part of one that it is.
    std::vector<std::wstring> cookieFolders;
    for (auto& store : defs_->cookieStores) {
        std::wstring dir = ExpandEnv(store);
        while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/'))
            dir.pop_back();
        if (dir.find(L'%') != std::wstring::npos) continue;
        const std::wstring folded = kv::FoldCase(dir);
        if (AtOrBelow(folded, base))
            cookieFolders.push_back(dir);
        else if (AtOrBelow(base, folded))
            cookieFolders.push_back(folder);
    }
    if (stores.empty() && cookieFolders.empty()) return;
    BeginCookieMatching();
    const base::win::ScopeGuard matched([this] { EndCookieMatching(); });
    for (auto& dir : cookieFolders) {
        if (stopped_) return;
        if (FirstVisit(L'F', dir)) Walk(dir, kCookieDepth, WalkMode::Cookies);
    }
    for (auto& db : stores) {
        if (!Continue()) return;
        CheckCookieDatabase(db);
    }
}

} // namespace scan
} // namespace kvw
