#pragma once
// The engine wrappers: one object per engine class. A wrapper creates its engine object on first use
// (a running instance registered for the class, else a new in-process one), holds one interface
// reference and offers one operation per engine method the application calls. A failing status
// becomes a kvclient::EngineError carrying the engine's own description.
#include "engine/com_util.h"
#include "kvapi/kvctl_intf.h"

#include <wrl/client.h>

#include <string>
#include <vector>

// The identifiers a wrapper connects with. The event interface is all zero for every wrapper: the
// engine reports through callbacks handed over explicitly, never through connection points.
struct TServerData {
    CLSID ClassID;
    IID IntfIID;
    IID EventIID;
};

// Raised by GetDefaultInterface when connecting left no interface.
inline constexpr wchar_t kNotConnectedText[] =
    L"DefaultInterface is NULL. Component is not connected to Server. "
    L"You must call 'Connect' or 'ConnectTo' before this operation";

// Common part of the nine wrappers over interface TIntf.
template <class TIntf> class TCEngineObject {
public:
    TCEngineObject(const TCEngineObject&) = delete;
    TCEngineObject& operator=(const TCEngineObject&) = delete;
    virtual ~TCEngineObject() = default;

    // Obtains the engine object when no interface is held.
    void Connect();
    // Holds an interface obtained elsewhere (for example an entry returned by an enumeration).
    void ConnectTo(TIntf* intf) { FIntf = intf; }
    void Disconnect() { FIntf.Reset(); }
    // Connects when needed; a new reference to the held interface.
    Microsoft::WRL::ComPtr<TIntf> GetDefaultInterface();
    bool IsConnected() const { return FIntf != nullptr; }
    const TServerData& ServerData() const { return *FServerData; }

protected:
    TCEngineObject() = default;
    // The interface for one method call: connected, with the thread's error object cleared so that
    // a failure reads only the description set by that call.
    Microsoft::WRL::ComPtr<TIntf> Intf();

    const TServerData* FServerData = nullptr;

private:
    Microsoft::WRL::ComPtr<TIntf> FIntf;
};

// Common part of the wrappers over the engine classes that are initialised with a folder and say whether
// they are ready: IScanner, IPestDatabase, IExcluder, IQuarantine, IExterminator and IUpdater.
template <class TIntf> class TCInitializedObject : public TCEngineObject<TIntf> {
public:
    bool IsInitialized() {
        VARIANT_BOOL result = VARIANT_FALSE;
        kvclient::CheckResult(this->Intf()->IsInitialized(&result));
        return result != VARIANT_FALSE;
    }

protected:
    TCInitializedObject() = default;
};

class TCScanner : public TCInitializedObject<IScanner> {
public:
    TCScanner() { InitServerData(); }
    void SetCallback(IScannerCallback* callback);
    // Where the engine tells every object a scan could not examine, through its IScanNotesTarget; false
    // when the engine does not offer it.
    bool SetScanNotes(IScanNotes* notes);
    bool ScanPath(const std::wstring& path, bool flag);
    bool ScanMemory();
    bool ScanRegistry();
    bool ScanCookies();
    bool ScanQuickLocations();
    bool Initialize(const std::wstring& folder);
    void SetQuickMode(bool on);
    // The bounds of one scan, through the engine's IScanScope (kvapi/kvctl_intf.h): every step between
    // them is one scan, which reports each object once. BeginScan is false when the engine does not offer
    // it; its steps then make their scans as SetQuickMode and their order say.
    bool BeginScan();
    void EndScan();

private:
    void InitServerData();
};

class TCPestDatabase : public TCInitializedObject<IPestDatabase> {
public:
    TCPestDatabase() { InitServerData(); }
    // Empty for an unknown pest id.
    Microsoft::WRL::ComPtr<IPestInfo> GetPestInfo(int pestId);
    bool Initialize(const std::wstring& folder);
    std::wstring GetRiskLevel(int pestId);
    std::wstring GetRecommendation(int pestId);
    // The version of the definitions in the program folder now, through the engine's IDefinitionsVersion
    // (kvapi/kvctl_intf.h); 0 from an engine that does not offer it.
    unsigned long GetDefinitionsVersion();

private:
    void InitServerData();
};

class TCExcluder : public TCInitializedObject<IExcluder> {
public:
    TCExcluder() { InitServerData(); }
    bool Initialize(const std::wstring& folder);
    bool AddItem(IExcludedItem* item);
    bool RemoveItem(IExcludedItem* item);
    // Empty when the allow list is empty / at its end.
    Microsoft::WRL::ComPtr<IExcludedItem> GetFirstItem();
    Microsoft::WRL::ComPtr<IExcludedItem> GetNextItem();

private:
    void InitServerData();
};

class TCExcludedItem : public TCEngineObject<IExcludedItem> {
public:
    TCExcludedItem() { InitServerData(); }
    std::wstring GetProperty(const std::wstring& name);
    void SetProperty(const std::wstring& name, const std::wstring& value);

private:
    void InitServerData();
};

class TCQuarantine : public TCInitializedObject<IQuarantine> {
public:
    TCQuarantine() { InitServerData(); }
    bool Initialize(const std::wstring& folder);
    // Empty when there are no sessions / at the end.
    Microsoft::WRL::ComPtr<IQuarantineSession> GetFirstSession();
    Microsoft::WRL::ComPtr<IQuarantineSession> GetNextSession();
    bool RestoreSession(IQuarantineSession* session);
    bool DeleteSession(IQuarantineSession* session);
    // Names the window and message (WM_USER or above) that this object's restores post their progress to,
    // through the engine's IRestoreProgress (kvapi/kvctl_intf.h); false when the engine does not offer it,
    // and its restores then run without.
    bool SetRestoreProgressWindow(HWND window, UINT message);

private:
    void InitServerData();
};

class TCQuarantineSession : public TCEngineObject<IQuarantineSession> {
public:
    TCQuarantineSession() { InitServerData(); }
    bool Open(const std::wstring& sessionFile);
    std::wstring GetFileName();
    bool IsOpen();
    // Empty when the session holds no objects / at the end.
    Microsoft::WRL::ComPtr<IQuarantinedItem> GetFirstItem();
    Microsoft::WRL::ComPtr<IQuarantinedItem> GetNextItem();
    int GetId();

private:
    void InitServerData();
};

class TCQuarantinedItem : public TCEngineObject<IQuarantinedItem> {
public:
    TCQuarantinedItem() { InitServerData(); }
    std::wstring GetLocation();
    int GetPestId();

private:
    void InitServerData();
};

class TCExterminator : public TCInitializedObject<IExterminator> {
public:
    TCExterminator() { InitServerData(); }
    bool RemovePest(int pestId, const std::wstring& location, bool flag);
    bool Initialize(const std::wstring& folder1, const std::wstring& folder2, const std::wstring& folder3,
                    const std::wstring& folder4);

private:
    void InitServerData();
};

class TCUpdater : public TCInitializedObject<IUpdater> {
public:
    TCUpdater() { InitServerData(); }
    bool Initialize(const std::wstring& folder, const std::wstring& indexAddress, int flags);
    std::wstring GetErrorMessage();
    void CheckForUpdates(int& updateCount, int& secondCount);
    int DownloadUpdates(int flags, IUpdaterCallback* callback);
    int ApplyUpdates(int flags);
    // The families of definitions an ApplyUpdates refused the update for lacking, through the engine's
    // IUpdateFamilies (kvapi/kvctl_intf.h): their keys; empty after any other outcome, and from an engine
    // that does not offer it.
    std::vector<std::wstring> GetRefusedFamilies();

private:
    void InitServerData();
};

// Calls on objects the engine hands out (pest information, enumerated allow-list entries, sessions
// and quarantined objects), with the same error handling as the wrappers. The object must not be null.
namespace kvclient {
std::wstring GetPestName(IPestInfo* pest);
std::wstring GetPestDescription(IPestInfo* pest);
std::wstring GetPestCategory(IPestInfo* pest);
std::wstring GetItemProperty(IExcludedItem* item, const std::wstring& name);
std::wstring GetSessionFileName(IQuarantineSession* session);
int GetSessionId(IQuarantineSession* session);
// What a session holds, in the engine's words, and when the removal that made it began (UTC); empty and 0
// where the engine cannot say: the list then falls back on the session's file.
std::wstring GetSessionDescription(IQuarantineSession* session);
DATE GetSessionTime(IQuarantineSession* session);
// What a session holds as it recorded it, and whether it can be restored (a KvSessionState) with the
// engine's reason, through the engine's ISessionContents; `known` false for an engine without it.
struct SessionContents {
    bool known = false;
    int objects = 0; // 0: its contents cannot be read
    std::vector<std::wstring> pests;
    int state = kvSessionRestorable;
    std::wstring reason;
};
SessionContents GetSessionContents(IQuarantineSession* session);
// The name a session recorded for one of its pests (empty where it recorded none, or the engine cannot tell).
std::wstring GetRecordedPestName(IQuarantineSession* session, int pestId);
std::wstring GetItemLocation(IQuarantinedItem* item);
int GetItemPestId(IQuarantinedItem* item);
} // namespace kvclient

// ---- template implementation ----------------------------------------------------------------------

template <class TIntf> void TCEngineObject<TIntf>::Connect() {
    if (FIntf) return;
    SetErrorInfo(0, nullptr);
    Microsoft::WRL::ComPtr<IUnknown> running;
    if (SUCCEEDED(GetActiveObject(FServerData->ClassID, nullptr, &running)) && running) {
        kvclient::CheckResult(running->QueryInterface(
            FServerData->IntfIID, reinterpret_cast<void**>(FIntf.ReleaseAndGetAddressOf())));
        return;
    }
    kvclient::CheckResult(CoCreateInstance(FServerData->ClassID, nullptr, CLSCTX_INPROC_SERVER,
                                           FServerData->IntfIID,
                                           reinterpret_cast<void**>(FIntf.ReleaseAndGetAddressOf())));
}

template <class TIntf> Microsoft::WRL::ComPtr<TIntf> TCEngineObject<TIntf>::GetDefaultInterface() {
    if (!FIntf) Connect();
    if (!FIntf) throw kvclient::EngineError(E_POINTER, kNotConnectedText);
    return FIntf;
}

template <class TIntf> Microsoft::WRL::ComPtr<TIntf> TCEngineObject<TIntf>::Intf() {
    auto intf = GetDefaultInterface();
    SetErrorInfo(0, nullptr);
    return intf;
}
