// The quick steps' own objects: cookie files and browser cookie databases, known file and folder paths,
// registry keys and values, running processes; and the sites a profile's user visits, by which a
// tracker's cookies there are judged.
#include "kvctl/scan/scanner.h"
#include "kvctl/platform/words.h"
#include "kvctl/browsers/browser_history.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/locations.h"
#include "kvctl/platform/registry.h"

#include "kvctl/core/text.h"

#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace kvw::scan {

void Scanner::CheckCookie(const std::wstring& path) {
    std::wstring location = MakeLocation(L"Cookie", path);
    Starting(location);
    if (!matchingCookies_) return;
    std::wstring name = kv::FoldCase(FileNameOf(path));
    std::string bytes;
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (f) {
        bytes.resize(kCookieRead);
        DWORD got = 0;
        if (!ReadFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
        bytes.resize(got);
    }
    std::wstring text = kv::FoldCase(kv::Utf8ToWide(bytes));
    // Thousands of domains: the file's own hosts name the few candidates, which are then checked.
    std::set<std::int32_t> candidates;
    std::string ascii;
    for (auto& host : kv::CookieFileHosts(name, text))
        if (HostToAscii(kv::WideToUtf8(host), ascii))
            if (std::int32_t id = MatchTracker(ascii)) candidates.insert(id);
    if (candidates.empty()) return;
    defs_->trackers.ForEach([&](std::string_view domain, std::int32_t id) {
        if (candidates.count(id) && kv::CookieFileMatches(name, text, kv::Utf8ToWide(domain)))
            Detected(id, location);
    });
    for (auto& p : defs_->patterns)
        if (p.kind == kv::SigKind::Cookie && candidates.count(p.pestId) &&
            kv::CookieFileMatches(name, text, kv::FoldCase(p.pattern)))
            Detected(p.pestId, location);
}

std::int32_t Scanner::MatchTracker(std::string_view asciiHost) const {
    if (std::int32_t id = defs_->trackers.Match(asciiHost)) return id;
    return idnTrackers_.Match(asciiHost);
}

// A browser's cookie database: every cookie of a tracker in it is an object of its own, one per host
// as the store keeps it. The store itself is what StartingItem names.
void Scanner::CheckCookieDatabase(const CookieDatabase& db) {
    if (!FirstVisit(L'C', db.path)) return; // examined earlier in this scan
    std::wstring storeLocation = MakeLocation(L"Cookie", db.path);
    Starting(storeLocation);
    std::map<std::string, std::int32_t> found; // host as stored -> pest; only trackers' hosts are kept
    // Hosts that cannot be named in a location (stored as no text, not UTF-8, with control or bidirectional-
    // control characters) or matched (no ASCII form): the step cannot tell whether they are trackers, nor
    // remove them, so each is counted as not examined.
    std::set<std::pair<bool, std::string>> unnamed;
    std::string last, ascii;
    std::int32_t lastId = 0;
    bool lastNamed = false;
    std::wstring reason;
    // Rows of one host mostly come together: the host is matched once per run of it.
    bool read = ReadCookieHosts(
        db,
        [&] {
            found.clear();
            unnamed.clear();
            last.clear();
        },
        [&](std::string_view host, bool text) {
            if (!text) {
                unnamed.emplace(false, std::string(host));
                return;
            }
            if (host != last || last.empty()) {
                last.assign(host);
                lastNamed = kv::NameableHost(host) && HostToAscii(host, ascii);
                lastId = lastNamed ? MatchTracker(ascii) : 0;
            }
            if (!lastNamed)
                unnamed.emplace(true, last);
            else if (lastId != 0)
                found.try_emplace(last, lastId);
        },
        reason);
    if (!read) {
        NotExamined(storeLocation, reason);
        return;
    }
    std::erase_if(found, [&](const auto& f) { return allowed_.count(f.second) != 0; });
    if (!found.empty()) SpareVisitedSites(db, found);
    for (auto& [host, id] : found)
        Detected(id, kv::MakeCookieRowsLocation(db.path, kv::Utf8ToWide(host)));
    for (auto& [text, host] : unnamed) {
        // Shown with every character that is not plainly printable as its code.
        std::wstring shown;
        for (wchar_t c : kv::Utf8ToWide(host)) {
            if (c >= 0x20 && c < 0x7F) {
                shown += c;
            } else {
                wchar_t code[16];
                swprintf(code, 16, L"<U+%04X>", static_cast<unsigned>(c));
                shown += code;
            }
        }
        NotExamined(storeLocation,
                    Say(text ? "HostNameUnusable" : "HostNameBinary", {CookieStoreWords(db), shown}));
    }
}

// The browsers' own purging of tracker cookies keeps those of a site the user interacted with in the last
// 45 days: they are log-ins, and taking them logs the user out. So a tracker whose site the profile's
// history shows its user visited as a site is left, and so, where the profile keeps no history to tell (it
// was cleared, or the profile is used privately) or its history cannot be read, is one whose site is among
// the sites people log into. The history is read only for the profiles where a tracker was found, and only
// for those trackers' sites.
void Scanner::SpareVisitedSites(const CookieDatabase& db, std::map<std::string, std::int32_t>& found) {
    // Without the Public Suffix List every host of a country's second level (example.co.uk) would seem one
    // site with every other there: a set that lacks it leaves nothing.
    if (defs_->hosts.suffixes.Empty()) return;
    // A profile without any history file has nothing to tell of visits: only the sites people log into are
    // left, and a host that neither is nor lies below one of them needs no site looked up.
    const std::vector<std::wstring> historyFiles = ProfileHistoryFiles(db);
    const bool historyKept = std::any_of(historyFiles.begin(), historyFiles.end(), [](const std::wstring& f) {
        if (GetFileAttributesW(LongPath(f).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        const DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND; // unreadable is not missing
    });
    // Each host's registrable domain in the order of found (empty where it has none, or where it is not
    // needed), and the sites they make up: thousands of hosts a store, looked up without a map of their own.
    std::vector<std::string> siteOf(found.size());
    std::vector<std::string_view> named;
    named.reserve(found.size());
    std::string ascii, folded;
    std::size_t at = 0;
    for (auto& [host, id] : found) {
        std::string& site = siteOf[at++];
        if (!HostToAscii(host, ascii) || !kv::FoldAsciiHost(ascii, folded)) continue;
        while (!folded.empty() && folded.back() == '.')
            folded.pop_back();
        if (!historyKept && defs_->hosts.loginSites.Match(folded) == 0) continue;
        site = defs_->hosts.suffixes.RegistrableDomain(folded);
        if (!site.empty()) named.push_back(site);
    }
    if (named.empty()) return;
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    const SiteSet sites(named.begin(), named.end());
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const std::uint64_t now = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const ProfileHistory history =
        historyKept ? ReadProfileHistory(db, sites, defs_->hosts.suffixes, now) : ProfileHistory{};
    for (auto& [file, reason] : history.unreadable)
        if (historiesNotExamined_.insert(kv::FoldCase(file)).second)
            NotExamined(MakeLocation(L"File", file), reason);
    const bool unread = !history.unreadable.empty();
    at = 0;
    for (auto it = found.begin(); it != found.end();) {
        const std::string& site = siteOf[at++];
        LONG reason = 0;
        std::uint64_t visited = 0;
        if (!site.empty()) {
            if (auto v = history.visited.find(site); v != history.visited.end()) {
                reason = kSparedVisited;
                visited = v->second;
            } else if ((unread || !history.any) && defs_->hosts.loginSites.Match(site) != 0) {
                reason = unread ? kSparedHistoryUnread : kSparedNoHistory;
            }
        }
        if (reason == 0) {
            ++it;
            continue;
        }
        Spared(it->second, kv::MakeCookieRowsLocation(db.path, kv::Utf8ToWide(it->first)), site, reason,
               visited);
        it = found.erase(it);
    }
}

void Scanner::Spared(std::int32_t pestId, const std::wstring& location, const std::string& site, LONG reason,
                     std::uint64_t visited) {
    if (!FirstReport(pestId, location) || !spared_) return;
    Bstr where(location), name(kv::Utf8ToWide(site));
    spared_->ObjectSpared(pestId, where.Get(), name.Get(), reason, static_cast<LONGLONG>(visited));
}

void Scanner::CheckKnownPath(const kv::PatternSignature& p) {
    std::wstring pattern = ExpandEnv(p.pattern);
    if (pattern.find(L'%') != std::wstring::npos) return;
    std::wstring dir = ParentOf(pattern);
    if (kv::HasWildcards(dir)) return; // wildcards only in the last part are looked up directly
    const wchar_t* kind = p.kind == kv::SigKind::Folder ? L"Folder" : L"File";
    WIN32_FIND_DATAW d;
    UniqueFind find(
        FindFirstFileExW(LongPath(pattern).c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        if (wcscmp(d.cFileName, L".") == 0 || wcscmp(d.cFileName, L"..") == 0) continue;
        bool isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isDir != (p.kind == kv::SigKind::Folder)) continue;
        if (!Continue()) return;
        std::wstring path = dir + L"\\" + d.cFileName;
        std::wstring location = MakeLocation(kind, path);
        Starting(location);
        Detected(p.pestId, location);
    } while (FindNextFileW(find.Get(), &d));
}

void Scanner::CheckRegKey(const kv::PatternSignature& p) {
    HKEY root;
    std::wstring sub, rootName;
    if (!SplitRegPath(p.pattern, root, sub, rootName) || sub.empty()) return;
    std::wstring last = FileNameOf(sub), parent = ParentOf(sub);
    if (!kv::HasWildcards(last)) {
        if (!Continue()) return;
        std::wstring location = MakeLocation(L"RegKey", rootName + L"\\" + sub);
        Starting(location);
        UniqueKey k;
        if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, k.Put()) == ERROR_SUCCESS)
            Detected(p.pestId, location);
        return;
    }
    UniqueKey k;
    if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(k.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!Continue()) return;
        std::wstring location = MakeLocation(L"RegKey", rootName + L"\\" + parent + L"\\" + name);
        Starting(location);
        if (kv::WildcardMatch(last, name)) Detected(p.pestId, location);
    }
}

void Scanner::CheckRegValue(const kv::PatternSignature& p) {
    HKEY root;
    std::wstring sub, rootName;
    if (!SplitRegPath(p.pattern, root, sub, rootName)) return;
    std::wstring name = FileNameOf(sub), keyPath = ParentOf(sub);
    std::wstring prefix = rootName + (keyPath.empty() ? L"" : L"\\" + keyPath) + L"\\";
    UniqueKey k;
    if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) {
        if (Continue()) Starting(MakeLocation(L"RegValue", prefix + name));
        return;
    }
    if (!kv::HasWildcards(name)) {
        if (!Continue()) return;
        std::wstring location = MakeLocation(L"RegValue", prefix + name);
        Starting(location);
        if (RegQueryValueExW(k.Get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            Detected(p.pestId, location);
        return;
    }
    for (DWORD i = 0;; ++i) {
        std::wstring value(16384, L'\0');
        DWORD len = static_cast<DWORD>(value.size());
        if (RegEnumValueW(k.Get(), i, value.data(), &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        value.resize(len);
        if (!Continue()) return;
        std::wstring location = MakeLocation(L"RegValue", prefix + value);
        Starting(location);
        if (kv::WildcardMatch(name, value)) Detected(p.pestId, location);
    }
}

void Scanner::ScanProcesses() {
    UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap.Get(), &pe); ok; ok = Process32NextW(snap.Get(), &pe)) {
        if (!Continue()) return;
        std::wstring image = pe.szExeFile;
        UniqueHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID));
        if (proc) {
            std::wstring buf(32768, L'\0');
            DWORD len = static_cast<DWORD>(buf.size());
            if (QueryFullProcessImageNameW(proc.Get(), 0, buf.data(), &len)) image.assign(buf.data(), len);
        }
        std::wstring location = MakeLocation(L"Process", image);
        Starting(location);
        std::wstring name = FileNameOf(image);
        for (auto& [id, pattern] : processPatterns_) {
            bool byPath = pattern.find(L'\\') != std::wstring::npos;
            if (kv::WildcardMatch(pattern, byPath ? image : name)) Detected(id, location);
        }
        WIN32_FILE_ATTRIBUTE_DATA fad;
        if (image.find(L'\\') != std::wstring::npos &&
            GetFileAttributesExW(LongPath(image).c_str(), GetFileExInfoStandard, &fad))
            MatchContent(image, (std::uint64_t(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow, location);
    }
}

} // namespace kvw::scan
