// The scanner as a COM object: its methods, the step protocol (the continue question, StartingItem,
// PestDetected, the end of a step) and the checks every step shares.
#include "kvctl/scan/scanner.h"
#include "kvctl/platform/words.h"
#include "kvctl/browsers/browser_db.h"

#include "kvctl/shared/update_commit.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/locations.h"
#include "kvctl/platform/allow_list.h"
#include "kvctl/platform/com_error.h"

#include "kvctl/core/text.h"

#include "base/win/error.h"
#include "base/win/scope_guard.h"

#include <climits>
#include <new>

namespace kvw {

namespace scan {

template <class Body> HRESULT Scanner::RunStep(VARIANT_BOOL* result, StepKind kind, Body body) {
    KV_TRY
    if (result) *result = VARIANT_FALSE;
    if (!ready_) return Fail(E_FAIL, Say("ScannerNotReady"));
    // The callback may run window messages; a scan started from inside one would pull the
    // definitions and patterns away from under the running step.
    if (busy_) return Fail(E_FAIL, Say("ScanStepRunning"));
    busy_ = true;
    const base::win::ScopeGuard busy([this] { busy_ = false; });
    if (stepBegun_) stepBegun_();
    BeginStep(kind);
    // Unless the caller said where the scan ends, the scan of a path is the last step of its scan, however
    // it ends: what the scan noted goes with it.
    const base::win::ScopeGuard ended([this, kind] {
        if (kind != StepKind::Path || phase_ == ScanPhase::Scoped) return;
        phase_ = ScanPhase::None;
        ForgetScan();
    });
    // The signature table's file stays open for the step's lookups, and closes with it: between steps
    // nothing of the definitions is held open.
    const std::shared_ptr<void> tableOpen = defs_->HoldFiles();
    body();
    // A callback that answers IScanNotes was told every object as the step met it: the summary naming only
    // the first would say less than it already has.
    if (callback_ && !notes_ && notExamined_ > 0) {
        Bstr note(Say(notExamined_ == 1 ? "StepNotExamined_one" : "StepNotExamined_other",
                      {std::to_wstring(notExamined_), firstNotExamined_}));
        callback_->VerboseInformation(note.Get());
    }
    // A lookup that met a damaged block of the signature table found nothing there: what the step
    // examined is not known to be clean, so the step fails with the damage (the file and the block).
    if (const std::string damage = defs_->Damage(); !damage.empty()) {
        const std::wstring text = Say("DefinitionsDamaged", {folder_, kv::Utf8ToWide(damage)});
        if (callback_) {
            Bstr reason(text);
            callback_->ScanAborted(reason.Get());
        }
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), text);
    }
    if (callback_) {
        if (stopped_) {
            Bstr reason(std::wstring(L"Stopped"));
            callback_->ScanAborted(reason.Get());
        } else {
            callback_->ScanComplete();
        }
    }
    if (result) *result = ToVb(!stopped_);
    return S_OK;
    KV_CATCH
}

HRESULT STDMETHODCALLTYPE Scanner::SetCallback(IScannerCallback* callback) {
    KV_TRY
    callback_ = callback;
    notes_.Reset();
    spared_.Reset();
    if (callback) {
        callback->QueryInterface(__uuidof(IScanNotes), reinterpret_cast<void**>(notes_.GetAddressOf()));
        callback->QueryInterface(__uuidof(ISparedNotes), reinterpret_cast<void**>(spared_.GetAddressOf()));
    }
    return S_OK;
    KV_CATCH
}

HRESULT STDMETHODCALLTYPE Scanner::SetScanNotes(IScanNotes* notes) {
    KV_TRY
    givenNotes_ = notes;
    return S_OK;
    KV_CATCH
}

HRESULT STDMETHODCALLTYPE Scanner::Initialize(BSTR folder, VARIANT_BOOL* result) {
    KV_TRY
    folder_ = WithBackslash(FromBstr(folder));
    UseLanguageOf(folder_);
    if (!folder_.empty()) RepairInterruptedUpdate(folder_, kRepairWaitMs);
    std::string error;
    SharedDefinitions defs = folder_.empty() ? nullptr : LoadSharedDefinitions(folder_, error);
    ready_ = defs != nullptr;
    if (ready_) defs_ = std::move(defs);
    // A False answer carries the reason (a damaged set names the file and what is wrong with it).
    SetReason(ready_ ? std::wstring()
                     : Say("DefinitionsNotLoaded",
                           {folder_, error.empty() ? Say("NoProgramFolder") : kv::Utf8ToWide(error)}));
    if (result) *result = ToVb(ready_);
    return S_OK;
    KV_CATCH
}

HRESULT STDMETHODCALLTYPE Scanner::BeginScan() {
    return SetScanBound(ScanPhase::Scoped);
}

HRESULT STDMETHODCALLTYPE Scanner::EndScan() {
    return SetScanBound(ScanPhase::None);
}

HRESULT Scanner::SetScanBound(ScanPhase phase) {
    KV_TRY
    // The step's callbacks may run window messages: a bound set from there would cut the step in two.
    if (busy_) return Fail(E_FAIL, Say(phase == ScanPhase::Scoped ? "ScanCannotBegin" : "ScanCannotEnd"));
    ForgetScan();
    phase_ = phase;
    return S_OK;
    KV_CATCH
}

void Scanner::ForgetScan() {
    reported_.clear();
    walked_.clear();
    visited_.clear();
}

bool Scanner::FirstVisit(wchar_t kind, const std::wstring& path) {
    std::wstring key(1, kind);
    key += kv::FoldCase(path);
    while (key.size() > 4 && key.back() == L'\\')
        key.pop_back();
    return visited_.insert(std::move(key)).second;
}

HRESULT STDMETHODCALLTYPE Scanner::SetQuickMode(VARIANT_BOOL on) {
    quick_ = on != VARIANT_FALSE;
    // What the quick steps walked is not walked again by them; a full scan walks everything anew (time
    // has passed since: the user was asked).
    walked_.clear();
    // Between BeginScan and EndScan the mode says nothing about where the scan begins or ends.
    if (phase_ == ScanPhase::Scoped) return S_OK;
    if (quick_) {
        // A scan begins: its quick steps, and the full scan that may follow, report each object once,
        // so that the full scan does not report again what the quick steps found.
        ForgetScan();
        phase_ = ScanPhase::Quick;
    } else {
        // Right after the quick steps this announces their full scan; anywhere else the next ScanPath
        // is a scan of its own.
        phase_ = phase_ == ScanPhase::Quick ? ScanPhase::FullNext : ScanPhase::None;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Scanner::ScanPath(BSTR path, VARIANT_BOOL flag, VARIANT_BOOL* result) {
    return RunStep(result, StepKind::Path, [&] {
        std::wstring p = FromBstr(path);
        while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/'))
            p.pop_back();
        DWORD attrs = GetFileAttributesW(LongPath(p).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) return;
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            // A browser's cookie store chosen on its own is examined as a store, not as a file.
            if (const auto store = cookieDatabases_.find(kv::FoldCase(p)); store != cookieDatabases_.end()) {
                if (!Continue()) return;
                BeginCookieMatching();
                const base::win::ScopeGuard matched([this] { EndCookieMatching(); });
                CheckCookieDatabase(store->second);
                return;
            }
            WIN32_FILE_ATTRIBUTE_DATA fad;
            if (Continue() && GetFileAttributesExW(LongPath(p).c_str(), GetFileExInfoStandard, &fad))
                CheckFile(p, (std::uint64_t(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow);
            return;
        }
        const std::vector<BrowserProfile> profiles = ProfilesIn(p);
        ScanBrowserProfiles(profiles);
        ExamineCookieStores(p, profiles);
        // The flag asks for the whole tree; without it only the folder's own files are examined.
        Walk(p, flag != VARIANT_FALSE ? INT_MAX : 0);
    });
}

HRESULT STDMETHODCALLTYPE Scanner::ScanMemory(VARIANT_BOOL* result) {
    return RunStep(result, StepKind::Quick, [&] { ScanProcesses(); });
}

HRESULT STDMETHODCALLTYPE Scanner::ScanRegistry(VARIANT_BOOL* result) {
    return RunStep(result, StepKind::Quick, [&] {
        for (auto& p : defs_->patterns) {
            if (stopped_) return;
            if (p.kind == kv::SigKind::RegKey)
                CheckRegKey(p);
            else if (p.kind == kv::SigKind::RegValue)
                CheckRegValue(p);
        }
        // The browsers' extensions and settings, their policies and the proxies: in every quick scan,
        // whether cookies are scanned or not.
        extensionPests_.clear();
        ScanBrowserProfiles(FindBrowserProfiles(defs_->browserStores));
        ScanHostsFiles();
        ScanRootStores();
        ScanBrowserPolicies();
        ScanProxies();
    });
}

HRESULT STDMETHODCALLTYPE Scanner::ScanCookies(VARIANT_BOOL* result) {
    return RunStep(result, StepKind::Quick, [&] {
        BeginCookieMatching();
        const base::win::ScopeGuard matched([this] { EndCookieMatching(); });
        for (auto& store : defs_->cookieStores) {
            std::wstring dir = ExpandEnv(store);
            if (stopped_) return;
            if (dir.find(L'%') == std::wstring::npos && FirstVisit(L'F', dir))
                Walk(dir, kCookieDepth, WalkMode::Cookies);
        }
        // The stores the step found as it began (the browsers' profile folders are listed once a step).
        for (auto& db : browserCookieStores_) {
            if (!Continue()) return;
            CheckCookieDatabase(db);
        }
    });
}

void Scanner::BeginCookieMatching() {
    // The tracker domains, tens of thousands, come with the definitions, looked up by hash; the few IDN
    // ones are turned to their ACE form here, for this step.
    idnTrackers_.Clear();
    for (auto& p : defs_->patterns)
        if (p.kind == kv::SigKind::Cookie) {
            std::string ascii;
            if (HostToAscii(kv::WideToUtf8(p.pattern), ascii)) idnTrackers_.Add(ascii, p.pestId);
        }
    matchingCookies_ = true;
    DiscardStaleDatabaseCopies();
}

void Scanner::EndCookieMatching() {
    matchingCookies_ = false;
    idnTrackers_.Clear();
}

HRESULT STDMETHODCALLTYPE Scanner::ScanQuickLocations(VARIANT_BOOL* result) {
    return RunStep(result, StepKind::Quick, [&] {
        for (auto& loc : defs_->quickLocations) {
            std::wstring dir = ExpandEnv(loc);
            if (stopped_) return;
            if (dir.find(L'%') == std::wstring::npos) Walk(dir, kQuickDepth);
        }
        // Known file and folder places are looked at directly, wherever they are.
        for (auto& p : defs_->patterns) {
            if (stopped_) return;
            if (p.kind == kv::SigKind::File || p.kind == kv::SigKind::Folder) CheckKnownPath(p);
        }
    });
}

void Scanner::BeginStep(StepKind kind) {
    stopped_ = false;
    const bool partOfScan =
        phase_ == ScanPhase::Scoped ||
        (kind == StepKind::Path ? phase_ == ScanPhase::FullNext : phase_ != ScanPhase::None);
    if (!partOfScan) { // a scan of its own
        ForgetScan();
        phase_ = ScanPhase::None;
    }
    // New definitions (after an update) take effect from the next step; damaged ones are not taken.
    // Files unchanged since they were loaded are not read again.
    std::string error;
    if (SharedDefinitions fresh = LoadSharedDefinitions(folder_, error)) defs_ = std::move(fresh);
    auto ids = ReadAllowedPestIds(folder_);
    allowed_ = std::set<std::int32_t>(ids.begin(), ids.end());
    filePatterns_.clear();
    folderPatterns_.clear();
    processPatterns_.clear();
    for (auto& p : defs_->patterns) {
        if (p.kind == kv::SigKind::File)
            filePatterns_.push_back({p.pestId, ExpandEnv(p.pattern)});
        else if (p.kind == kv::SigKind::Folder)
            folderPatterns_.push_back({p.pestId, ExpandEnv(p.pattern)});
        else if (p.kind == kv::SigKind::Process)
            processPatterns_.push_back({p.pestId, ExpandEnv(p.pattern)});
    }
    cookieStoreDirs_.clear();
    for (auto& store : defs_->cookieStores) {
        std::wstring dir = ExpandEnv(store);
        while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/'))
            dir.pop_back();
        if (dir.find(L'%') == std::wstring::npos) cookieStoreDirs_.push_back(kv::FoldCase(dir));
    }
    cookieDatabases_.clear();
    browserCookieStores_ = FindCookieDatabases(defs_->browserStores);
    for (auto& db : browserCookieStores_)
        cookieDatabases_.emplace(kv::FoldCase(db.path), db);
    notExamined_ = 0;
    firstNotExamined_.clear();
    historiesNotExamined_.clear();
}

bool Scanner::Continue() {
    if (stopped_) return false;
    if (!callback_) return true;
    VARIANT_BOOL go = VARIANT_TRUE;
    callback_->ShouldScanContinue(&go);
    stopped_ = go == VARIANT_FALSE;
    return !stopped_;
}

void Scanner::Starting(const std::wstring& location) {
    if (!callback_) return;
    // One BSTR serves every object: an [in] text stays the caller's, and taking a length it had room
    // for spares an allocation and a free per object.
    BSTR text = startingText_.Release();
    const bool taken = SysReAllocStringLen(&text, location.data(), static_cast<UINT>(location.size()));
    startingText_.Reset(text);
    if (!taken) throw std::bad_alloc();
    callback_->StartingItem(startingText_.Get());
}

void Scanner::Detected(std::int32_t pestId, const std::wstring& location) {
    if (allowed_.count(pestId) || !FirstReport(pestId, location)) return;
    if (!callback_) return;
    Bstr b(location);
    callback_->PestDetected(pestId, b.Get());
}

// Whether the scan has not reported the object under this pest yet (locations compared without regard to
// case); from now on it has. Thousands of cookie rows a store come here: the key's folded text is reused, and
// copied only into the set.
bool Scanner::FirstReport(std::int32_t pestId, const std::wstring& location) {
    reportedKey_.first = pestId;
    kv::FoldCaseInto(location, reportedKey_.second);
    return reported_.insert(reportedKey_).second;
}

// Reads the file only when its size is listed; the hash decides.
void Scanner::MatchContent(const std::wstring& path, std::uint64_t size, const std::wstring& location) {
    if (!defs_->SizeListed(size)) return;
    FolderRef byPath{ParentOf(path), {}};
    Judge(ReadContent(byPath, FileNameOf(path), size, defs_->sizes.back(), buffer_), location);
}

void Scanner::Judge(const Content& c, const std::wstring& location) {
    if (c.outcome == Content::Unreadable) NotExamined(location, c.error);
    // A file gone since the listing is no object any more; one that changed size is judged by the
    // size it has now.
    if (c.outcome != Content::Hashed || !defs_->SizeListed(c.size)) return;
    for (auto id : defs_->MatchHash(c.size, c.digest))
        Detected(id, location);
}

// Counts an object that was seen but could not be looked at; the step reports the count at its end.
void Scanner::NotExamined(const std::wstring& location, const std::wstring& reason) {
    if (notExamined_++ == 0) firstNotExamined_ = location + L": " + reason;
    if (!notes_ && !givenNotes_) return;
    Bstr where(location), why(reason);
    // Both are told: the caller's own object (the history) and a callback that shows every object.
    if (givenNotes_) givenNotes_->ObjectNotExamined(where.Get(), why.Get());
    if (notes_ && notes_.Get() != givenNotes_.Get()) notes_->ObjectNotExamined(where.Get(), why.Get());
}

void Scanner::NotExamined(const std::wstring& location, DWORD error) {
    NotExamined(location, ErrorText(error));
}

std::wstring Scanner::ErrorText(DWORD error) {
    const std::wstring word = Say("ErrorWord");
    return base::win::ErrorText(SystemWords(error), error,
                                {.decimalWord = word.c_str(), .codeAloneIfNoText = true});
}

void Scanner::CheckFile(const std::wstring& path, std::uint64_t size) {
    std::wstring location = MakeLocation(L"File", path);
    Starting(location);
    MatchFilePatterns(path, location);
    MatchContent(path, size, location);
}

void Scanner::MatchFilePatterns(const std::wstring& path, const std::wstring& location) {
    for (auto& [id, pattern] : filePatterns_)
        if (kv::WildcardMatch(pattern, path)) Detected(id, location);
}

// A folder that some folder signature names is an object of its own: it is not gone into.
void Scanner::CheckFolder(const std::wstring& path) {
    std::wstring location = MakeLocation(L"Folder", path);
    Starting(location);
    for (auto& [id, pattern] : folderPatterns_)
        if (kv::WildcardMatch(pattern, path)) Detected(id, location);
}

bool Scanner::FolderMatches(const std::wstring& path) const {
    for (auto& [id, pattern] : folderPatterns_)
        if (kv::WildcardMatch(pattern, path)) return true;
    return false;
}

} // namespace scan

HRESULT CreateScanner(REFIID riid, void** ppv, void (*stepBegun)()) {
    return CreateInstance<scan::Scanner>(riid, ppv, stepBegun);
}

} // namespace kvw
