/*
 * Wraps each engine COM class in a client class whose methods turn engine calls into plain C++
 * values. Each InitServerData points its class at a static table of class and interface ids. Each
 * method converts strings to BSTRs, calls through Intf() and unpacks the answer with one of the
 * Result helpers, which throw kvclient::EngineError on a failing status. Optional engine
 * interfaces are reached with As, and their absence is reported as a false, zero or empty answer
 * instead of an exception. The kvclient functions at the end serve objects the engine hands out;
 * most of them check the pointer and clear the thread's error object through Fresh first.
 */
#include "engine/kvctlMethods.h"

#include <algorithm>

using base::win::Bstr;
using kvclient::CheckResult;
using Microsoft::WRL::ComPtr;

namespace {

constexpr IID kNoEvents = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

const TServerData CScannerServerData = {CLSID_Scanner, IID_IScanner, kNoEvents};
const TServerData CPestDatabaseServerData = {CLSID_PestDatabase, IID_IPestDatabase, kNoEvents};
const TServerData CExcluderServerData = {CLSID_Excluder, IID_IExcluder, kNoEvents};
const TServerData CExcludedItemServerData = {CLSID_ExcludedItem, IID_IExcludedItem, kNoEvents};
const TServerData CQuarantineServerData = {CLSID_Quarantine, IID_IQuarantine, kNoEvents};
const TServerData CQuarantineSessionServerData = {CLSID_QuarantineSession, IID_IQuarantineSession, kNoEvents};
const TServerData CQuarantinedItemServerData = {CLSID_QuarantinedItem, IID_IQuarantinedItem, kNoEvents};
const TServerData CExterminatorServerData = {CLSID_Exterminator, IID_IExterminator, kNoEvents};
const TServerData CUpdaterServerData = {CLSID_Updater, IID_IUpdater, kNoEvents};

VARIANT_BOOL ToWordBool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Runs one call that answers a WordBool.
template <class F> bool BoolResult(F&& call) {
    // VARIANT_FALSE is the start value, so a succeeding call that writes nothing reads as false.
    // Any nonzero answer counts as true, not only VARIANT_TRUE. CheckResult throws only on failure
    // codes, so an S_FALSE status still yields the value written.
    VARIANT_BOOL result = VARIANT_FALSE;
    CheckResult(call(&result));
    return result != VARIANT_FALSE;
}

template <class F> std::wstring TextResult(F&& call) {
    Bstr result;
    // Bstr owns the returned string and frees it once Str() has copied it into the std::wstring.
    CheckResult(call(result.Put()));
    return result.Str();
}

template <class F> int IntResult(F&& call) {
    LONG result = 0;
    CheckResult(call(&result));
    // LONG and int are both 32 bits on Windows, so the cast keeps every value.
    return static_cast<int>(result);
}

template <class T, class F> ComPtr<T> ObjectResult(F&& call) {
    ComPtr<T> result;
    // ReleaseAndGetAddressOf drops any object already held. A successful call that hands back no
    // object yields an empty ComPtr, which callers must test before use.
    CheckResult(call(result.ReleaseAndGetAddressOf()));
    return result;
}

// A call on an object the engine handed out: clear the error object first, as Intf() does.
template <class T> T* Fresh(T* object) {
    // A null object fails as E_POINTER, with that code in the text, instead of being called
    // through.
    if (!object) throw kvclient::EngineError(E_POINTER, L"No engine object for this call (0x80004003)");
    // Clearing the error object here means that, should this call fail, MakeEngineError reads only
    // what this call left and not a stale description from an earlier call.
    SetErrorInfo(0, nullptr);
    return object;
}

} // namespace

// ---- TCScanner ----

void TCScanner::InitServerData() {
    // FServerData points at a static table, so every TCScanner shares the same one and nothing is
    // ever freed.
    FServerData = &CScannerServerData;
}

void TCScanner::SetCallback(IScannerCallback* callback) {
    CheckResult(Intf()->SetCallback(callback));
}

bool TCScanner::SetScanNotes(IScanNotes* notes) {
    ComPtr<IScanNotesTarget> target;
    // An engine without IScanNotesTarget is told nothing, and the answer is false. When the
    // interface is present but the call fails, the method still throws.
    if (FAILED(Intf().As(&target))) return false;
    CheckResult(target->SetScanNotes(notes));
    return true;
}

bool TCScanner::ScanPath(const std::wstring& path, bool flag) {
    const Bstr text(path);
    // The Bstr lives until the call inside the lambda returns, because the lambda captures it by
    // reference.
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->ScanPath(text.Get(), ToWordBool(flag), r); });
}

bool TCScanner::ScanMemory() {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->ScanMemory(r); });
}

bool TCScanner::ScanRegistry() {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->ScanRegistry(r); });
}

bool TCScanner::ScanCookies() {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->ScanCookies(r); });
}

bool TCScanner::ScanQuickLocations() {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->ScanQuickLocations(r); });
}

bool TCScanner::Initialize(const std::wstring& folder) {
    const Bstr text(folder);
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->Initialize(text.Get(), r); });
}

bool TCScanner::BeginScan() {
    ComPtr<IScanScope> scope;
    // Scan scopes are optional: BeginScan answers false, and EndScan simply returns, when the
    // engine lacks IScanScope.
    if (FAILED(Intf().As(&scope))) return false;
    CheckResult(scope->BeginScan());
    return true;
}

void TCScanner::EndScan() {
    ComPtr<IScanScope> scope;
    if (FAILED(Intf().As(&scope))) return;
    CheckResult(scope->EndScan());
}

void TCScanner::SetQuickMode(bool on) {
    CheckResult(Intf()->SetQuickMode(ToWordBool(on)));
}

// ---- TCPestDatabase ----

void TCPestDatabase::InitServerData() {
    FServerData = &CPestDatabaseServerData;
}

ComPtr<IPestInfo> TCPestDatabase::GetPestInfo(int pestId) {
    return ObjectResult<IPestInfo>([&](IPestInfo** r) { return Intf()->GetPestInfo(pestId, r); });
}

bool TCPestDatabase::Initialize(const std::wstring& folder) {
    const Bstr text(folder);
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->Initialize(text.Get(), r); });
}

std::wstring TCPestDatabase::GetRiskLevel(int pestId) {
    return TextResult([&](BSTR* r) { return Intf()->GetRiskLevel(pestId, r); });
}

unsigned long TCPestDatabase::GetDefinitionsVersion() {
    ComPtr<IDefinitionsVersion> versions;
    // Zero is the answer both for an engine without IDefinitionsVersion and for one that reports
    // version 0.
    if (FAILED(Intf().As(&versions))) return 0;
    ULONG version = 0;
    CheckResult(versions->GetDefinitionsVersion(&version));
    return version;
}

std::wstring TCPestDatabase::GetRecommendation(int pestId) {
    return TextResult([&](BSTR* r) { return Intf()->GetRecommendation(pestId, r); });
}

// ---- TCExcluder ----

void TCExcluder::InitServerData() {
    FServerData = &CExcluderServerData;
}

bool TCExcluder::Initialize(const std::wstring& folder) {
    const Bstr text(folder);
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->Initialize(text.Get(), r); });
}

bool TCExcluder::AddItem(IExcludedItem* item) {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->AddItem(item, r); });
}

bool TCExcluder::RemoveItem(IExcludedItem* item) {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->RemoveItem(item, r); });
}

ComPtr<IExcludedItem> TCExcluder::GetFirstItem() {
    return ObjectResult<IExcludedItem>([&](IExcludedItem** r) { return Intf()->GetFirstItem(r); });
}

ComPtr<IExcludedItem> TCExcluder::GetNextItem() {
    return ObjectResult<IExcludedItem>([&](IExcludedItem** r) { return Intf()->GetNextItem(r); });
}

// ---- TCExcludedItem ----

void TCExcludedItem::InitServerData() {
    FServerData = &CExcludedItemServerData;
}

std::wstring TCExcludedItem::GetProperty(const std::wstring& name) {
    // Reading goes through the shared kvclient helper on the default interface, so a null object
    // throws E_POINTER and the error object is cleared. SetProperty below calls through Intf()
    // instead.
    return kvclient::GetItemProperty(GetDefaultInterface().Get(), name);
}

void TCExcludedItem::SetProperty(const std::wstring& name, const std::wstring& value) {
    const Bstr nameText(name);
    const Bstr valueText(value);
    CheckResult(Intf()->SetProperty(nameText.Get(), valueText.Get()));
}

// ---- TCQuarantine ----

void TCQuarantine::InitServerData() {
    FServerData = &CQuarantineServerData;
}

bool TCQuarantine::Initialize(const std::wstring& folder) {
    const Bstr text(folder);
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->Initialize(text.Get(), r); });
}

ComPtr<IQuarantineSession> TCQuarantine::GetFirstSession() {
    return ObjectResult<IQuarantineSession>(
        [&](IQuarantineSession** r) { return Intf()->GetFirstSession(r); });
}

ComPtr<IQuarantineSession> TCQuarantine::GetNextSession() {
    return ObjectResult<IQuarantineSession>(
        [&](IQuarantineSession** r) { return Intf()->GetNextSession(r); });
}

bool TCQuarantine::RestoreSession(IQuarantineSession* session) {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->RestoreSession(session, r); });
}

bool TCQuarantine::DeleteSession(IQuarantineSession* session) {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->DeleteSession(session, r); });
}

bool TCQuarantine::SetRestoreProgressWindow(HWND window, UINT message) {
    ComPtr<IRestoreProgress> progress;
    // False when the engine lacks IRestoreProgress. Otherwise the window and message are handed
    // over as given, for the engine to post restore progress to.
    if (FAILED(Intf().As(&progress))) return false;
    CheckResult(progress->SetProgressWindow(window, message));
    return true;
}

// ---- TCQuarantineSession ----

void TCQuarantineSession::InitServerData() {
    FServerData = &CQuarantineSessionServerData;
}

bool TCQuarantineSession::Open(const std::wstring& sessionFile) {
    const Bstr text(sessionFile);
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->Open(text.Get(), r); });
}

std::wstring TCQuarantineSession::GetFileName() {
    // GetFileName, GetId and the quarantined item getters below reuse the kvclient helpers that
    // also serve objects handed out by the engine.
    return kvclient::GetSessionFileName(GetDefaultInterface().Get());
}

bool TCQuarantineSession::IsOpen() {
    return BoolResult([&](VARIANT_BOOL* r) { return Intf()->IsOpen(r); });
}

ComPtr<IQuarantinedItem> TCQuarantineSession::GetFirstItem() {
    return ObjectResult<IQuarantinedItem>([&](IQuarantinedItem** r) { return Intf()->GetFirstItem(r); });
}

ComPtr<IQuarantinedItem> TCQuarantineSession::GetNextItem() {
    return ObjectResult<IQuarantinedItem>([&](IQuarantinedItem** r) { return Intf()->GetNextItem(r); });
}

int TCQuarantineSession::GetId() {
    return kvclient::GetSessionId(GetDefaultInterface().Get());
}

// ---- TCQuarantinedItem ----

void TCQuarantinedItem::InitServerData() {
    FServerData = &CQuarantinedItemServerData;
}

std::wstring TCQuarantinedItem::GetLocation() {
    return kvclient::GetItemLocation(GetDefaultInterface().Get());
}

int TCQuarantinedItem::GetPestId() {
    return kvclient::GetItemPestId(GetDefaultInterface().Get());
}

// ---- TCExterminator ----

void TCExterminator::InitServerData() {
    FServerData = &CExterminatorServerData;
}

bool TCExterminator::RemovePest(int pestId, const std::wstring& location, bool flag) {
    const Bstr text(location);
    return BoolResult(
        [&](VARIANT_BOOL* r) { return Intf()->RemovePest(pestId, text.Get(), ToWordBool(flag), r); });
}

bool TCExterminator::Initialize(const std::wstring& folder1, const std::wstring& folder2,
                                const std::wstring& folder3, const std::wstring& folder4) {
    const Bstr f1(folder1), f2(folder2), f3(folder3), f4(folder4);
    return BoolResult(
        [&](VARIANT_BOOL* r) { return Intf()->Initialize(f1.Get(), f2.Get(), f3.Get(), f4.Get(), r); });
}

// ---- TCUpdater ----

void TCUpdater::InitServerData() {
    FServerData = &CUpdaterServerData;
}

bool TCUpdater::Initialize(const std::wstring& folder, const std::wstring& indexAddress, int flags) {
    const Bstr folderText(folder);
    const Bstr address(indexAddress);
    return BoolResult(
        [&](VARIANT_BOOL* r) { return Intf()->Initialize(folderText.Get(), address.Get(), flags, r); });
}

std::wstring TCUpdater::GetErrorMessage() {
    return TextResult([&](BSTR* r) { return Intf()->GetErrorMessage(r); });
}

void TCUpdater::CheckForUpdates(int& updateCount, int& secondCount) {
    LONG first = 0, second = 0;
    // Both outputs are written only after the call has succeeded, so a throw leaves the caller's
    // integers as they were.
    CheckResult(Intf()->CheckForUpdates(&first, &second));
    updateCount = static_cast<int>(first);
    secondCount = static_cast<int>(second);
}

int TCUpdater::DownloadUpdates(int flags, IUpdaterCallback* callback) {
    return IntResult([&](LONG* r) { return Intf()->DownloadUpdates(flags, callback, r); });
}

int TCUpdater::ApplyUpdates(int flags) {
    return IntResult([&](LONG* r) { return Intf()->ApplyUpdates(flags, r); });
}

std::vector<std::wstring> TCUpdater::GetRefusedFamilies() {
    ComPtr<IUpdateFamilies> families;
    // An engine without IUpdateFamilies answers an empty list, the same as an engine that refused
    // nothing.
    if (FAILED(Intf().As(&families))) return {};
    const std::wstring text = TextResult([&](BSTR* r) { return families->GetRefusedFamilies(r); });
    std::vector<std::wstring> keys;
    // The text is split at each newline and empty pieces are dropped, so "a\n\nb\n" gives "a" and
    // "b". For "x\ny" (size 3), the first newline is at 1, which gives "x" and moves at to 2. No
    // further newline makes end 3, which gives "y", and at becomes 4, ending the loop.
    for (std::size_t at = 0; at < text.size();) {
        // find returns npos when no newline is left, and min turns that into the text's end so
        // that the last piece is still taken.
        const std::size_t end = std::min(text.find(L'\n', at), text.size());
        if (end > at) keys.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return keys;
}

// ---- objects handed out by the engine ----

namespace kvclient {

std::wstring GetPestName(IPestInfo* pest) {
    return TextResult([&](BSTR* r) { return Fresh(pest)->GetName(r); });
}

std::wstring GetPestDescription(IPestInfo* pest) {
    return TextResult([&](BSTR* r) { return Fresh(pest)->GetDescription(r); });
}

std::wstring GetPestCategory(IPestInfo* pest) {
    return TextResult([&](BSTR* r) { return Fresh(pest)->GetCategory(r); });
}

std::wstring GetItemProperty(IExcludedItem* item, const std::wstring& name) {
    const Bstr text(name);
    return TextResult([&](BSTR* r) { return Fresh(item)->GetProperty(text.Get(), r); });
}

std::wstring GetSessionFileName(IQuarantineSession* session) {
    return TextResult([&](BSTR* r) { return Fresh(session)->GetFileName(r); });
}

int GetSessionId(IQuarantineSession* session) {
    return IntResult([&](LONG* r) { return Fresh(session)->GetId(r); });
}

std::wstring GetSessionDescription(IQuarantineSession* session) {
    // Unlike the getters above, this one never throws. A null session or a failed call answers an
    // empty text, and the thread's error object is left as it was.
    Bstr result;
    return session && SUCCEEDED(session->GetDescription(result.Put())) ? result.Str() : std::wstring();
}

DATE GetSessionTime(IQuarantineSession* session) {
    DATE result = 0;
    // A null session or a failed call answers 0, so 0 stands both for a failure and for a stored
    // time of 0.
    return session && SUCCEEDED(session->GetTime(&result)) ? result : 0;
}

std::wstring GetRecordedPestName(IQuarantineSession* session, int pestId) {
    ComPtr<ISessionContents> contents;
    Bstr name;
    // Only an exact S_OK counts. An S_FALSE from GetRecordedName answers an empty name, just as a
    // null session or a missing ISessionContents does.
    if (!session ||
        FAILED(session->QueryInterface(__uuidof(ISessionContents),
                                       reinterpret_cast<void**>(contents.GetAddressOf()))) ||
        contents->GetRecordedName(pestId, name.Put()) != S_OK)
        return {};
    return name.Str();
}

SessionContents GetSessionContents(IQuarantineSession* session) {
    SessionContents c;
    ComPtr<ISessionContents> contents;
    // Without ISessionContents the result stays default-built, with known false.
    if (!session || FAILED(session->QueryInterface(__uuidof(ISessionContents),
                                                   reinterpret_cast<void**>(contents.GetAddressOf()))))
        return c;
    // kvSessionUnreadable is the start value of state, and it holds if GetState succeeds without
    // writing it.
    LONG state = kvSessionUnreadable, objects = 0;
    Bstr reason;
    // known is set only once both the state and the count have been read. A failure of either
    // leaves every field at its default.
    if (FAILED(contents->GetState(&state, reason.Put())) || FAILED(contents->GetObjectCount(&objects)))
        return c;
    c.known = true;
    c.state = state;
    c.reason = reason.Str();
    c.objects = objects;
    // Names are requested by index from 0 and collected until GetPestName answers anything but
    // S_OK. The count only decides whether to ask at all, so with objects 0 no name is read, and
    // the number of names need not equal objects.
    for (LONG i = 0; c.objects > 0; ++i) {
        Bstr name;
        if (contents->GetPestName(i, name.Put()) != S_OK) break;
        c.pests.push_back(name.Str());
    }
    return c;
}

std::wstring GetItemLocation(IQuarantinedItem* item) {
    return TextResult([&](BSTR* r) { return Fresh(item)->GetLocation(r); });
}

int GetItemPestId(IQuarantinedItem* item) {
    return IntResult([&](LONG* r) { return Fresh(item)->GetPestId(r); });
}

} // namespace kvclient
