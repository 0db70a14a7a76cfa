// The scanner's part of the browsers: their profiles' extensions and settings, in the registry step and
// in a scan of a path that holds a profile.
#include "kvctl/scan/scanner.h"

#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/platform/locations.h"
#include "kvctl/shared/browser_files.h"

#include "kvctl/core/text.h"

#include <set>

namespace kvw {
namespace scan {

void Scanner::ScanBrowserProfiles(const std::vector<BrowserProfile>& profiles) {
    if (profiles.empty()) return;
    const BrowserSignatures sigs(*defs_);
    if (sigs.Empty()) return;
    for (auto& profile : profiles) {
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
    for (auto& p : FindBrowserProfiles(defs_->browserStores)) {
        const std::wstring f = kv::FoldCase(p.path);
        if (f == base || (f.size() > base.size() && f.compare(0, base.size(), base) == 0 &&
                          (base.back() == L'\\' || f[base.size()] == L'\\')))
            add(p);
    }
    BrowserProfile p;
    if (ProfileAt(folder, p)) add(p);
    for (auto& name : SubFolderNames(folder))
        if (ProfileAt(folder + (folder.back() == L'\\' ? L"" : L"\\") + name, p)) add(p);
    return out;
}

} // namespace scan
} // namespace kvw
