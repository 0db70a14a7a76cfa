// The scanner: quick steps (memory, cookies, registry, quick locations) and the full scan of a path.
//
// Before every object it asks ShouldScanContinue and stops the step at the first false answer; it reports
// StartingItem for every object it examines and PestDetected for every match whose pest is not allowed.
// File content is matched by SHA-256, and only files whose size some signature lists are ever opened.
// The walk is depth-first and holds only the entries of the folders on the current path, so memory does
// not grow with the size of the tree; reparse points (junctions, symbolic links) are never followed.
//
// Opening a file is what a full scan pays for (under Wine some 50 times a native open), so the walk hands
// the files of a listed size to a few worker threads as soon as their folder is listed; the workers open
// them relative to the folder's handle and hash them while the walk goes on. When the walk reaches a file
// a worker is still reading, it lists the next folders it will go into instead of waiting, so the workers
// always have files ahead of it. Everything a caller sees still happens on the scanning thread, in walk
// order: the continue question before each object, then StartingItem, then its detections once its
// content is known.
//
// Where it looks comes from the definitions alone (quick locations, cookie stores, registry paths), so
// tests point the scanner at their own trees and keys by compiling definitions of their own.
//
// The scanner object is made of parts by job: the COM object with its step protocol (scanner.cpp), the
// steps over the registry, processes and cookies (scan_steps.cpp), the walk with its look-ahead
// (scan_walk.cpp), the folder listing (scan_listing.cpp) and the content workers (scan_content.*).
#pragma once

#include "kvctl/platform/com_object.h"
#include "kvctl/browsers/browser_extensions.h"
#include "kvctl/browsers/cookie_db.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/scan/scan_content.h"

#include "kvctl/core/cookies.h"

#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kvw::scan {

using Microsoft::WRL::ComPtr;

inline constexpr int kQuickDepth = 1;  // quick locations: their files and those one folder below
inline constexpr int kCookieDepth = 3; // cookie stores keep files in a few sub folders
inline constexpr std::size_t kCookieRead = 64 * 1024;
// How far the walk may list ahead of itself: folders, and their entries in all (what it holds beyond the
// folders on its path; one folder larger than that may still be listed ahead on its own).
inline constexpr std::size_t kAheadFolders = 64;
inline constexpr std::size_t kAheadEntries = 8192;

struct Listing;

// An entry of a listed folder: what the walk reaches, in order.
struct WalkEntry {
    std::wstring name; // the name the object is addressed by: the short name where the long one is unusable
    DWORD attributes = 0;
    std::uint64_t size = 0;
    std::unique_ptr<ContentJob> job; // a file of a listed size: its content, read by the pool
    std::unique_ptr<Listing> ahead;  // a folder listed before the walk reached it
    enum Descent : unsigned char { Unknown, Descend, Pass } descent = Unknown; // decided once per folder
};

// A folder's entries, read once, when the walk reaches it or earlier. What could not be examined while
// listing is noted and reported when the walk reaches the folder, so the report keeps walk order.
struct Listing {
    std::wstring dir;
    bool listed = false;
    std::vector<WalkEntry> entries;
    std::size_t aheadFrom = 0; // the entries before it hold no folder left to list ahead
    std::vector<std::pair<std::wstring, std::wstring>> notExamined; // location, reason
};

// Characters a Windows path cannot hold, though a host file system's names may: such a name is listed
// but cannot be opened by the joined path.
bool NameUsable(const std::wstring& name);

class Scanner final : public ComObject<IScanner>, public IScanScope, public IScanNotesTarget {
public:
    // stepBegun, when given, is called as every scan step begins (whoever made the scanner learns of scans).
    explicit Scanner(void (*stepBegun)() = nullptr) : stepBegun_(stepBegun) {}
    // IScanScope and IScanNotesTarget beside the interfaces every engine class answers.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv && riid == __uuidof(IScanNotesTarget)) {
            *ppv = static_cast<IScanNotesTarget*>(this);
            AddRef();
            return S_OK;
        }
        if (!ppv || riid != __uuidof(IScanScope)) return ComObject::QueryInterface(riid, ppv);
        *ppv = static_cast<IScanScope*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ComObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ComObject::Release(); }
    HRESULT STDMETHODCALLTYPE BeginScan() override;
    HRESULT STDMETHODCALLTYPE EndScan() override;
    HRESULT STDMETHODCALLTYPE SetScanNotes(IScanNotes* notes) override;

    KV_RESERVED(7)
    KV_RESERVED(10)
    KV_RESERVED(11)
    KV_RESERVED(16)
    KV_RESERVED(17)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(22)
    KV_RESERVED(23)
    KV_RESERVED(24)
    KV_RESERVED(25)
    KV_RESERVED(26)
    KV_RESERVED(27)
    KV_RESERVED(28)
    KV_RESERVED(29)
    KV_RESERVED(31)
    KV_RESERVED(32)
    KV_RESERVED(33)
    KV_RESERVED(34)
    KV_RESERVED(35)
    KV_RESERVED(36)
    KV_RESERVED(37)
    KV_RESERVED(38)
    KV_RESERVED(39)
    KV_RESERVED(40)
    KV_RESERVED(41)
    KV_RESERVED(42)
    KV_RESERVED(43)
    KV_RESERVED(44)
    KV_RESERVED(45)
    KV_RESERVED(46)
    KV_RESERVED(47)
    KV_RESERVED(48)
    KV_RESERVED(49)
    KV_RESERVED(50)

    HRESULT STDMETHODCALLTYPE SetCallback(IScannerCallback* callback) override;
    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) override;
    KV_IS_INITIALIZED
    HRESULT STDMETHODCALLTYPE SetQuickMode(VARIANT_BOOL on) override;
    HRESULT STDMETHODCALLTYPE ScanPath(BSTR path, VARIANT_BOOL flag, VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE ScanMemory(VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE ScanRegistry(VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE ScanCookies(VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE ScanQuickLocations(VARIANT_BOOL* result) override;

private:
    enum class WalkMode { Files, Cookies };

    // The step protocol and what every step reports through (scanner.cpp).
    // A quick step (memory, cookies, registry, quick locations) or the scan of a path.
    enum class StepKind { Quick, Path };
    // Where the calls stand in one scan (phase_, below).
    enum class ScanPhase { None, Quick, FullNext, Scoped };
    template <class Body> HRESULT RunStep(VARIANT_BOOL* result, StepKind kind, Body body);
    void BeginStep(StepKind kind);
    // BeginScan and EndScan: the phase a scan is in from now on, refused inside a step.
    HRESULT SetScanBound(ScanPhase phase);
    // What the scan noted goes: the next scan reports, and examines, everything anew.
    void ForgetScan();
    // True the first time this scan comes to a place (a profile, a cookie store): each is examined once.
    bool FirstVisit(wchar_t kind, const std::wstring& path);
    bool Continue();
    void Starting(const std::wstring& location);
    void Detected(std::int32_t pestId, const std::wstring& location);
    // Whether this scan has not yet reported the object under the pest (detected or spared); now it has.
    bool FirstReport(std::int32_t pestId, const std::wstring& location);
    void MatchContent(const std::wstring& path, std::uint64_t size, const std::wstring& location);
    void Judge(const Content& c, const std::wstring& location);
    void NotExamined(const std::wstring& location, const std::wstring& reason);
    void NotExamined(const std::wstring& location, DWORD error);
    static std::wstring ErrorText(DWORD error);
    void CheckFile(const std::wstring& path, std::uint64_t size);
    void MatchFilePatterns(const std::wstring& path, const std::wstring& location);
    void CheckFolder(const std::wstring& path);
    bool FolderMatches(const std::wstring& path) const;

    // The steps over cookies, known paths, the registry and processes (scan_steps.cpp).
    void CheckCookie(const std::wstring& path);
    // The tracker pest whose domain an ASCII host is or belongs to; 0 when none.
    std::int32_t MatchTracker(std::string_view asciiHost) const;
    void CheckCookieDatabase(const CookieDatabase& db);
    // The cookie step's matching of hosts against the tracker domains (the IDN domains in their ACE form),
    // from Begin to End.
    void BeginCookieMatching();
    void EndCookieMatching();
    // The cookie stores a chosen folder holds, examined as the cookie step examines them: the browsers'
    // own at or below it, those of the profiles it holds, and the folders of cookie files in it.
    void ExamineCookieStores(const std::wstring& folder, const std::vector<BrowserProfile>& profiles);
    // Takes out of found (host as stored -> pest) the trackers whose site the store's profile shows its
    // user visits, and tells them as spared; the history files it could not read are not examined.
    void SpareVisitedSites(const CookieDatabase& db, std::map<std::string, std::int32_t>& found);
    void Spared(std::int32_t pestId, const std::wstring& location, const std::string& site, LONG reason,
                std::uint64_t visited);
    void CheckKnownPath(const kv::PatternSignature& p);
    void CheckRegKey(const kv::PatternSignature& p);
    void CheckRegValue(const kv::PatternSignature& p);
    void ScanProcesses();
    // The extensions and settings of these browser profiles (browser_extensions.h).
    void ScanBrowserProfiles(const std::vector<BrowserProfile>& profiles);
    // Below the browsers: the hosts files' names (scan_hosts.cpp) and the root certificate stores
    // (scan_certificates.cpp).
    void ScanHostsFiles();
    void ScanRootStores();
    // The profiles a chosen folder is or holds: the browsers' own at or below it, and the folder and its
    // sub folders where they hold a profile's files.
    std::vector<BrowserProfile> ProfilesIn(const std::wstring& folder) const;
    // The browsers' policies and the user's proxies, in the registry step (scan_policies.cpp). An install
    // a policy makes of an extension the profiles' step found belongs to that extension's pest.
    void ScanBrowserPolicies();
    void ScanProxies();
    // Points a policy or proxy examination's callbacks at the step protocol: the continue question and
    // StartingItem before each object, PestDetected, the objects not examined.
    template <class Scan> void Report(Scan& scan);

    // The walk and what it goes into (scan_walk.cpp).
    bool IsCookieDatabase(const std::wstring& name, const std::wstring& dir) const;
    bool IsCookieStore(const std::wstring& path) const;
    bool InCookieStore(const std::wstring& path) const;
    bool Descends(WalkEntry& e, const std::wstring& path, int depth, int maxDepth, WalkMode mode);
    void Walk(const std::wstring& rootIn, int maxDepth, WalkMode mode = WalkMode::Files);
    class TreeWalk; // one walk's state and steps

    // The folder listing (scan_listing.cpp).
    std::unique_ptr<Listing> List(const std::wstring& dir, ContentPool* pool);
    void UseShortNames(const std::wstring& dir, std::vector<WalkEntry>& entries,
                       std::vector<std::pair<std::wstring, std::wstring>>& notExamined);

    std::wstring folder_;
    bool ready_ = false;
    void (*stepBegun_)() = nullptr;
    bool quick_ = false;
    // Where the calls stand in one scan. BeginScan (IScanScope) begins a scan that every step belongs to
    // until EndScan. Without it: SetQuickMode(true) begins a scan of quick steps; SetQuickMode(false) right
    // after them carries that scan on to the full scan, whose ScanPath ends it; any other step is a scan
    // of its own: a ScanPath alone, or a quick step without SetQuickMode(true) before it. What a scan
    // noted (the folders walked, the objects reported, the places examined) never reaches the next one.
    ScanPhase phase_ = ScanPhase::None;
    // The folders this scan's walks of a set depth have walked (case-folded), each with how deep below
    // it the walk went. The quick locations overlap (%LOCALAPPDATA% holds %TEMP%, %WINDIR% holds
    // System32): a folder's files are examined once, and it is walked again only to go deeper.
    std::map<std::wstring, int> walked_;
    bool stopped_ = false;
    bool busy_ = false;
    SharedDefinitions defs_ = NoDefinitions();
    ComPtr<IScannerCallback> callback_;
    ComPtr<IScanNotes> notes_;      // the callback's, where it answers it (it then gets no summary line)
    ComPtr<IScanNotes> givenNotes_; // the caller's own (SetScanNotes), told every object too
    ComPtr<ISparedNotes> spared_;   // the callback's, where it answers it
    std::set<std::int32_t> allowed_;
    // Detected or spared: each pest and folded location once a scan. Hashed: the locations of one store
    // share a long path, which an ordered set compares again for every one.
    struct ReportedHash {
        std::size_t operator()(const std::pair<std::int32_t, std::wstring>& r) const noexcept {
            return std::hash<std::wstring>()(r.second) * 31 + static_cast<std::size_t>(r.first);
        }
    };
    std::unordered_set<std::pair<std::int32_t, std::wstring>, ReportedHash> reported_;
    std::pair<std::int32_t, std::wstring> reportedKey_; // the key FirstReport looks up, its text reused
    std::set<std::wstring> visited_; // the profiles and cookie stores this scan examined: kind, folded path
    std::set<std::wstring> historiesNotExamined_;        // this step's, case-folded
    std::map<std::string, std::int32_t> extensionPests_; // ids the profiles' step found, and their pests
    std::vector<std::pair<std::int32_t, std::wstring>> filePatterns_, folderPatterns_, processPatterns_;
    std::vector<std::wstring> cookieStoreDirs_;              // expanded and case-folded
    std::map<std::wstring, CookieDatabase> cookieDatabases_; // the browsers' own, and a path scan's, by
                                                             // case-folded path
    std::vector<CookieDatabase> browserCookieStores_;        // the browsers' own, as the step found them
    bool matchingCookies_ = false;   // the cookie step is running: cookie files are matched
    kv::TrackerDomains idnTrackers_; // the cookie step's IDN tracker domains, in their ACE form
    std::vector<unsigned char> buffer_;
    std::vector<unsigned char> listing_; // one folder listing call's worth of entries
    std::wstring pathBuffer_, locationBuffer_;
    Bstr startingText_;
    unsigned long notExamined_ = 0;
    std::wstring firstNotExamined_;
};

} // namespace kvw::scan
