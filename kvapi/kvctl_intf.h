// Interfaces of the scanning engine kvctl.dll, shared by the engine and the application.
//
// Every engine interface derives from IDispatch (slots 0-6); its own methods start at slot 7 and the
// declaration order below is the vtable order, one method per slot. Slots the application does not call
// are placeholders named ReservedN (N = slot), which the engine answers with E_NOTIMPL. The two callback
// interfaces are implemented by the application and derive from IUnknown (their methods are slots 3-9).
//
// Types: text is a BSTR, flags are VARIANT_BOOL (VARIANT_TRUE / VARIANT_FALSE), integers are LONG (32 bit).
// An output interface pointer belongs to the caller; nullptr means "no object" (unknown pest, end of list).
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

// ---- Class identifiers ----------------------------------------------------------------------------------

// The engine's own registration, read by the application to find the server file and its version.
inline constexpr CLSID CLSID_KvctlEngine = {
    0x1E588056, 0x8F3C, 0x4D2F, {0xAA, 0x2A, 0x32, 0xAA, 0x50, 0x6F, 0x6E, 0x29}};

// The nine creatable engine classes.
// {638AF6A2-81A1-4655-9FFA-9FC09CDE22CF}
inline constexpr CLSID CLSID_Scanner = {
    0x638AF6A2, 0x81A1, 0x4655, {0x9F, 0xFA, 0x9F, 0xC0, 0x9C, 0xDE, 0x22, 0xCF}};
// {5E644C49-F8B0-4E9A-A2ED-5F176BB18CE6}
inline constexpr CLSID CLSID_PestDatabase = {
    0x5E644C49, 0xF8B0, 0x4E9A, {0xA2, 0xED, 0x5F, 0x17, 0x6B, 0xB1, 0x8C, 0xE6}};
// {B847BFAB-BC38-4267-A3E5-E370DF1B333C}
inline constexpr CLSID CLSID_Excluder = {
    0xB847BFAB, 0xBC38, 0x4267, {0xA3, 0xE5, 0xE3, 0x70, 0xDF, 0x1B, 0x33, 0x3C}};
// {69BBAA97-9670-4CAE-AC8A-9E1EBC611EF7}
inline constexpr CLSID CLSID_ExcludedItem = {
    0x69BBAA97, 0x9670, 0x4CAE, {0xAC, 0x8A, 0x9E, 0x1E, 0xBC, 0x61, 0x1E, 0xF7}};
// {85AB3A9D-0165-4EF1-8C62-5C0F29359022}
inline constexpr CLSID CLSID_Quarantine = {
    0x85AB3A9D, 0x0165, 0x4EF1, {0x8C, 0x62, 0x5C, 0x0F, 0x29, 0x35, 0x90, 0x22}};
// {3C6220AF-5B45-496A-8732-8600080F16E6}
inline constexpr CLSID CLSID_QuarantineSession = {
    0x3C6220AF, 0x5B45, 0x496A, {0x87, 0x32, 0x86, 0x00, 0x08, 0x0F, 0x16, 0xE6}};
// {A5317EC0-195A-4591-8E4C-0714ECF758D5}
inline constexpr CLSID CLSID_QuarantinedItem = {
    0xA5317EC0, 0x195A, 0x4591, {0x8E, 0x4C, 0x07, 0x14, 0xEC, 0xF7, 0x58, 0xD5}};
// {E4285C2E-42AF-4C1C-BFAD-8236FDE2D7D3}
inline constexpr CLSID CLSID_Exterminator = {
    0xE4285C2E, 0x42AF, 0x4C1C, {0xBF, 0xAD, 0x82, 0x36, 0xFD, 0xE2, 0xD7, 0xD3}};
// {A1C60BE8-91C4-4777-B0DB-414C3D304C6F}
inline constexpr CLSID CLSID_Updater = {
    0xA1C60BE8, 0x91C4, 0x4777, {0xB0, 0xDB, 0x41, 0x4C, 0x3D, 0x30, 0x4C, 0x6F}};

// ---- Interface identifiers ------------------------------------------------------------------------------

// {666EA9AD-DF33-4675-B339-DBFEF0D8CFE9}
inline constexpr IID IID_IScannerCallback = {
    0x666EA9AD, 0xDF33, 0x4675, {0xB3, 0x39, 0xDB, 0xFE, 0xF0, 0xD8, 0xCF, 0xE9}};
// {748135D1-4D6A-4572-9B7F-AE270A23FC92}
inline constexpr IID IID_IUpdaterCallback = {
    0x748135D1, 0x4D6A, 0x4572, {0x9B, 0x7F, 0xAE, 0x27, 0x0A, 0x23, 0xFC, 0x92}};
// IPestInfo is only ever held as a plain reference; its identifier is the engine's own.
// {36CA837B-BB3F-44D3-B942-2F80C2EC2AA6}
inline constexpr IID IID_IPestInfo = {
    0x36CA837B, 0xBB3F, 0x44D3, {0xB9, 0x42, 0x2F, 0x80, 0xC2, 0xEC, 0x2A, 0xA6}};
// {0415CB40-D355-4370-A126-D9DA5FA85C6B}
inline constexpr IID IID_IScanner = {
    0x0415CB40, 0xD355, 0x4370, {0xA1, 0x26, 0xD9, 0xDA, 0x5F, 0xA8, 0x5C, 0x6B}};
// {81BDE740-2620-4CF1-AF3F-58C6A1E4311A}
inline constexpr IID IID_IPestDatabase = {
    0x81BDE740, 0x2620, 0x4CF1, {0xAF, 0x3F, 0x58, 0xC6, 0xA1, 0xE4, 0x31, 0x1A}};
// {350D5FF3-41EA-4CD5-83F4-8F69D4735CEE}
inline constexpr IID IID_IExcluder = {
    0x350D5FF3, 0x41EA, 0x4CD5, {0x83, 0xF4, 0x8F, 0x69, 0xD4, 0x73, 0x5C, 0xEE}};
// {28F00F06-E450-4FF4-B12C-55BC13A56E03}
inline constexpr IID IID_IExcludedItem = {
    0x28F00F06, 0xE450, 0x4FF4, {0xB1, 0x2C, 0x55, 0xBC, 0x13, 0xA5, 0x6E, 0x03}};
// {B569F9D8-1EA4-4803-9898-62C25CD9CE26}
inline constexpr IID IID_IQuarantine = {
    0xB569F9D8, 0x1EA4, 0x4803, {0x98, 0x98, 0x62, 0xC2, 0x5C, 0xD9, 0xCE, 0x26}};
// {DED2553B-9F76-4B44-B6C4-072304B94B11}
inline constexpr IID IID_IQuarantineSession = {
    0xDED2553B, 0x9F76, 0x4B44, {0xB6, 0xC4, 0x07, 0x23, 0x04, 0xB9, 0x4B, 0x11}};
// {18A9B818-C4A9-48A1-BA07-5EBA21BEB5D4}
inline constexpr IID IID_IQuarantinedItem = {
    0x18A9B818, 0xC4A9, 0x48A1, {0xBA, 0x07, 0x5E, 0xBA, 0x21, 0xBE, 0xB5, 0xD4}};
// {2BD6C601-0456-4DFB-BC25-78BE7AC996AE}
inline constexpr IID IID_IExterminator = {
    0x2BD6C601, 0x0456, 0x4DFB, {0xBC, 0x25, 0x78, 0xBE, 0x7A, 0xC9, 0x96, 0xAE}};
// {5FF6AA71-FBED-418E-AF7B-5D8ECBD17B7A}
inline constexpr IID IID_IUpdater = {
    0x5FF6AA71, 0xFBED, 0x418E, {0xAF, 0x7B, 0x5D, 0x8E, 0xCB, 0xD1, 0x7B, 0x7A}};
// The engine's own, beside IScanner and IQuarantine (below).
// {DA748FDF-CBDB-46BF-8F2C-DA550D500BD3}
inline constexpr IID IID_IScanScope = {
    0xDA748FDF, 0xCBDB, 0x46BF, {0x8F, 0x2C, 0xDA, 0x55, 0x0D, 0x50, 0x0B, 0xD3}};
// {3DDFD308-2FC1-4948-A59E-A058565657DA}
inline constexpr IID IID_IRestoreProgress = {
    0x3DDFD308, 0x2FC1, 0x4948, {0xA5, 0x9E, 0xA0, 0x58, 0x56, 0x56, 0x57, 0xDA}};
// The engine's own, beside IUpdater (below).
// {26F762A2-9BA2-41C0-B03D-B1632A9EA39C}
inline constexpr IID IID_IUpdateFamilies = {
    0x26F762A2, 0x9BA2, 0x41C0, {0xB0, 0x3D, 0xB1, 0x63, 0x2A, 0x9E, 0xA3, 0x9C}};
// The engine's own, beside IPestDatabase (below).
// {8C1E5B7A-4F2D-4A63-9E0B-6D3A2C71F5E4}
inline constexpr IID IID_IDefinitionsVersion = {
    0x8C1E5B7A, 0x4F2D, 0x4A63, {0x9E, 0x0B, 0x6D, 0x3A, 0x2C, 0x71, 0xF5, 0xE4}};
// The engine's own, beside IQuarantineSession (below).
// {DBC5066F-639A-420D-8028-91688810C248}
inline constexpr IID IID_ISessionContents = {
    0xDBC5066F, 0x639A, 0x420D, {0x80, 0x28, 0x91, 0x68, 0x88, 0x10, 0xC2, 0x48}};
// The engine's own, beside IScannerCallback (below).
// {F5B3961D-D256-4932-BA99-D885CE376909}
inline constexpr IID IID_ISparedNotes = {
    0xF5B3961D, 0xD256, 0x4932, {0xBA, 0x99, 0xD8, 0x85, 0xCE, 0x37, 0x69, 0x09}};
// The engine's own, beside IScannerCallback (below).
// {6A1D3F52-8C47-4E0B-9B1E-2F5C7D0A4E91}
inline constexpr IID IID_IScanNotes = {
    0x6A1D3F52, 0x8C47, 0x4E0B, {0x9B, 0x1E, 0x2F, 0x5C, 0x7D, 0x0A, 0x4E, 0x91}};

struct IScannerCallback;
struct IUpdaterCallback;
struct IPestInfo;
struct IExcludedItem;
struct IQuarantineSession;
struct IQuarantinedItem;

// clang-format off
// ---- Callbacks implemented by the application -----------------------------------------------------------

// Scan progress, called on the thread of the scan call before it returns.
MIDL_INTERFACE("666EA9AD-DF33-4675-B339-DBFEF0D8CFE9")
IScannerCallback : public IUnknown {
public:
    /* 3 */ virtual HRESULT STDMETHODCALLTYPE ScanComplete() = 0;
    /* 4 */ virtual HRESULT STDMETHODCALLTYPE ScanAborted(BSTR bsReason) = 0;
    /* 5 */ virtual HRESULT STDMETHODCALLTYPE FinishedItem(BSTR bsLocation) = 0;
    /* 6 */ virtual HRESULT STDMETHODCALLTYPE StartingItem(BSTR bsLocation) = 0;
    /* 7 */ virtual HRESULT STDMETHODCALLTYPE PestDetected(LONG nPestId, BSTR bsLocation) = 0;
    // In/out: the engine's own flag; the handler writes VARIANT_FALSE to stop the scan.
    /* 8 */ virtual HRESULT STDMETHODCALLTYPE ShouldScanContinue(VARIANT_BOOL* pvbContinue) = 0;
    /* 9 */ virtual HRESULT STDMETHODCALLTYPE VerboseInformation(BSTR bsVerboseMsg) = 0;
};

// The engine's own: what a scan could not examine, object by object, for a caller that wants every one.
// The scanner tells each such object with its reason in words as the step meets it, on the scanning thread
// in walk order, to the object given through IScanNotesTarget (below; the history keeps them) and to a
// scanner callback that also answers IScanNotes (the results page lists them). Such a callback has every
// object and is not sent the step's one-line summary through VerboseInformation ("2 objects could not be
// examined; the first: ..."); a callback without it still is.
MIDL_INTERFACE("6A1D3F52-8C47-4E0B-9B1E-2F5C7D0A4E91")
IScanNotes : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE ObjectNotExamined(BSTR location, BSTR reason) = 0;
};

// The engine's own, beside IScannerCallback: a scanner callback that also answers it is told, on the scan's
// thread as the step meets them, the objects the scan found and left where they are on purpose. Not
// detections: nothing of them is to be removed, and a scan that left some is complete all the same. Today
// they are the cookies of a tracker in a browser profile whose user visits the tracker's site as a site:
// they are the user's log-in there, and the browsers' own purging of tracker cookies keeps them too.
//   nReason kSparedVisited: the user visited bsSite in that profile, last at visitedUtc (a FILETIME value);
//           kSparedNoHistory: the profile keeps no history to tell, and bsSite is a site people log into;
//           kSparedHistoryUnread: the profile's history could not be read (it is among the objects not
//           examined), and bsSite is a site people log into.
// A callback without it is told nothing of them.
MIDL_INTERFACE("F5B3961D-D256-4932-BA99-D885CE376909")
ISparedNotes : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE ObjectSpared(LONG nPestId, BSTR bsLocation, BSTR bsSite, LONG nReason,
                                                   LONGLONG visitedUtc) = 0;
};

enum SparedReason : LONG { kSparedVisited = 1, kSparedNoHistory = 2, kSparedHistoryUnread = 3 };

// Definition download progress, passed with every DownloadUpdates call.
MIDL_INTERFACE("748135D1-4D6A-4572-9B7F-AE270A23FC92")
IUpdaterCallback : public IUnknown {
public:
    /* 3 */ virtual HRESULT STDMETHODCALLTYPE UpdateBegin(LONG nTotalFilesInUpdate,
                                                          LONG nTotalBytesInUpdate) = 0;
    /* 4 */ virtual HRESULT STDMETHODCALLTYPE DownloadStarting(BSTR bsFile, LONG nFilesize) = 0;
    /* 5 */ virtual HRESULT STDMETHODCALLTYPE DownloadProgress(
        BSTR bsFile, LONG nBytesReceived, LONG nFilesize, VARIANT_BOOL* pvbContinue) = 0;
    /* 6 */ virtual HRESULT STDMETHODCALLTYPE DownloadFinished(BSTR bsFile, LONG nFilesize) = 0;
    /* 7 */ virtual HRESULT STDMETHODCALLTYPE UpdateComplete(LONG nFilesDownloaded, LONG nBytesReceived) = 0;
    /* 8 */ virtual HRESULT STDMETHODCALLTYPE UpdateProgress(LONG nFilesDownloaded, LONG nTotalFilesInUpdate,
                                                             LONG nBytesReceived, LONG nBytesInUpdate,
                                                             VARIANT_BOOL* pvbContinue) = 0;
    /* 9 */ virtual HRESULT STDMETHODCALLTYPE UpdateError(LONG lErrorCode, BSTR bsFile, BSTR bsErrorMessage,
                                                          VARIANT_BOOL* pvbContinueUpdate) = 0;
};

// ---- Engine interfaces (slot number before each method) -------------------------------------------------

// Own methods in slots 7-20 (14).
MIDL_INTERFACE("36CA837B-BB3F-44D3-B942-2F80C2EC2AA6")
IPestInfo : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    /* 15 */ virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    /* 16 */ virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    /* 17 */ virtual HRESULT STDMETHODCALLTYPE GetCategory(BSTR* category) = 0;
    /* 18 */ virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    /* 19 */ virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    /* 20 */ virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
};

// Own methods in slots 7-50 (44).
MIDL_INTERFACE("0415CB40-D355-4370-A126-D9DA5FA85C6B")
IScanner : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE SetCallback(IScannerCallback* callback) = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE ScanPath(BSTR path, VARIANT_BOOL flag,
                                                        VARIANT_BOOL* result) = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE ScanMemory(VARIANT_BOOL* result) = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE ScanRegistry(VARIANT_BOOL* result) = 0;
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE ScanCookies(VARIANT_BOOL* result) = 0;
    /* 15 */ virtual HRESULT STDMETHODCALLTYPE ScanQuickLocations(VARIANT_BOOL* result) = 0;
    /* 16 */ virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    /* 17 */ virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    /* 18 */ virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    /* 19 */ virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    /* 20 */ virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) = 0;
    /* 21 */ virtual HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) = 0;
    /* 22 */ virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    /* 23 */ virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    /* 24 */ virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    /* 25 */ virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    /* 26 */ virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    /* 27 */ virtual HRESULT STDMETHODCALLTYPE Reserved27() = 0;
    /* 28 */ virtual HRESULT STDMETHODCALLTYPE Reserved28() = 0;
    /* 29 */ virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
    /* 30 */ virtual HRESULT STDMETHODCALLTYPE SetQuickMode(VARIANT_BOOL on) = 0;
    /* 31 */ virtual HRESULT STDMETHODCALLTYPE Reserved31() = 0;
    /* 32 */ virtual HRESULT STDMETHODCALLTYPE Reserved32() = 0;
    /* 33 */ virtual HRESULT STDMETHODCALLTYPE Reserved33() = 0;
    /* 34 */ virtual HRESULT STDMETHODCALLTYPE Reserved34() = 0;
    /* 35 */ virtual HRESULT STDMETHODCALLTYPE Reserved35() = 0;
    /* 36 */ virtual HRESULT STDMETHODCALLTYPE Reserved36() = 0;
    /* 37 */ virtual HRESULT STDMETHODCALLTYPE Reserved37() = 0;
    /* 38 */ virtual HRESULT STDMETHODCALLTYPE Reserved38() = 0;
    /* 39 */ virtual HRESULT STDMETHODCALLTYPE Reserved39() = 0;
    /* 40 */ virtual HRESULT STDMETHODCALLTYPE Reserved40() = 0;
    /* 41 */ virtual HRESULT STDMETHODCALLTYPE Reserved41() = 0;
    /* 42 */ virtual HRESULT STDMETHODCALLTYPE Reserved42() = 0;
    /* 43 */ virtual HRESULT STDMETHODCALLTYPE Reserved43() = 0;
    /* 44 */ virtual HRESULT STDMETHODCALLTYPE Reserved44() = 0;
    /* 45 */ virtual HRESULT STDMETHODCALLTYPE Reserved45() = 0;
    /* 46 */ virtual HRESULT STDMETHODCALLTYPE Reserved46() = 0;
    /* 47 */ virtual HRESULT STDMETHODCALLTYPE Reserved47() = 0;
    /* 48 */ virtual HRESULT STDMETHODCALLTYPE Reserved48() = 0;
    /* 49 */ virtual HRESULT STDMETHODCALLTYPE Reserved49() = 0;
    /* 50 */ virtual HRESULT STDMETHODCALLTYPE Reserved50() = 0;
};

// The engine's own addition beside IScanner, whose slots stay as they are: its scanner object also answers
// this interface. Every step between BeginScan and EndScan is one scan, however many calls it takes and
// whatever SetQuickMode says between them (the scan of a chosen folder, then the quick steps and the
// drive of the full scan the user accepted): each object is reported once, and each browser profile and
// cookie store examined once. BeginScan forgets what any earlier scan noted; EndScan lets go of what this
// one noted. Both are refused (E_FAIL) from inside a step's callbacks. Without them a scan is what
// SetQuickMode and the order of the steps make it (kvctl/README.md, "One scan").
MIDL_INTERFACE("DA748FDF-CBDB-46BF-8F2C-DA550D500BD3")
IScanScope : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE BeginScan() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndScan() = 0;
};

// Own methods in slots 7-34 (28).
MIDL_INTERFACE("81BDE740-2620-4CF1-AF3F-58C6A1E4311A")
IPestDatabase : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE GetPestInfo(LONG pestId, IPestInfo** pest) = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) = 0;
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    /* 15 */ virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    /* 16 */ virtual HRESULT STDMETHODCALLTYPE GetRiskLevel(LONG pestId, BSTR* level) = 0;
    /* 17 */ virtual HRESULT STDMETHODCALLTYPE GetRecommendation(LONG pestId, BSTR* recommendation) = 0;
    /* 18 */ virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    /* 19 */ virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    /* 20 */ virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    /* 21 */ virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    /* 22 */ virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    /* 23 */ virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    /* 24 */ virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    /* 25 */ virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    /* 26 */ virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    /* 27 */ virtual HRESULT STDMETHODCALLTYPE Reserved27() = 0;
    /* 28 */ virtual HRESULT STDMETHODCALLTYPE Reserved28() = 0;
    /* 29 */ virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
    /* 30 */ virtual HRESULT STDMETHODCALLTYPE Reserved30() = 0;
    /* 31 */ virtual HRESULT STDMETHODCALLTYPE Reserved31() = 0;
    /* 32 */ virtual HRESULT STDMETHODCALLTYPE Reserved32() = 0;
    /* 33 */ virtual HRESULT STDMETHODCALLTYPE Reserved33() = 0;
    /* 34 */ virtual HRESULT STDMETHODCALLTYPE Reserved34() = 0;
};

// Own methods in slots 7-11 (5).
MIDL_INTERFACE("28F00F06-E450-4FF4-B12C-55BC13A56E03")
IExcludedItem : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, BSTR* value) = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, BSTR value) = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
};

// Own methods in slots 7-17 (11).
MIDL_INTERFACE("350D5FF3-41EA-4CD5-83F4-8F69D4735CEE")
IExcluder : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE AddItem(IExcludedItem* item, VARIANT_BOOL* result) = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE RemoveItem(IExcludedItem* item, VARIANT_BOOL* result) = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE GetFirstItem(IExcludedItem** item) = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE GetNextItem(IExcludedItem** item) = 0;
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    /* 15 */ virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    /* 16 */ virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    /* 17 */ virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
};

// Own methods in slots 7-16 (10).
MIDL_INTERFACE("18A9B818-C4A9-48A1-BA07-5EBA21BEB5D4")
IQuarantinedItem : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE GetLocation(BSTR* location) = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE GetPestId(LONG* pestId) = 0;
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    /* 15 */ virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    /* 16 */ virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
};

// Own methods in slots 7-14 (8).
MIDL_INTERFACE("DED2553B-9F76-4B44-B6C4-072304B94B11")
IQuarantineSession : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE Open(BSTR sessionFile, VARIANT_BOOL* result) = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE GetFileName(BSTR* file) = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE IsOpen(VARIANT_BOOL* result) = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE GetFirstItem(IQuarantinedItem** item) = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE GetNextItem(IQuarantinedItem** item) = 0;
    // What the session holds, in words: its count of objects and the first pests' names
    // ("3 objects: Foo Tracker, bar.com, …"); empty for a session that cannot be read.
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE GetId(LONG* id) = 0;
    // When the removal that made the session began (the session's creation, UTC); 0 when unknown.
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE GetTime(DATE* time) = 0;
};

// Own methods in slots 7-26 (20).
MIDL_INTERFACE("B569F9D8-1EA4-4803-9898-62C25CD9CE26")
IQuarantine : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) = 0;
    /* 15 */ virtual HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) = 0;
    /* 16 */ virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    /* 17 */ virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    /* 18 */ virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    /* 19 */ virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    /* 20 */ virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    /* 21 */ virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    /* 22 */ virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    /* 23 */ virtual HRESULT STDMETHODCALLTYPE GetFirstSession(IQuarantineSession** session) = 0;
    /* 24 */ virtual HRESULT STDMETHODCALLTYPE GetNextSession(IQuarantineSession** session) = 0;
    /* 25 */ virtual HRESULT STDMETHODCALLTYPE RestoreSession(IQuarantineSession* session,
                                                              VARIANT_BOOL* result) = 0;
    /* 26 */ virtual HRESULT STDMETHODCALLTYPE DeleteSession(IQuarantineSession* session,
                                                             VARIANT_BOOL* result) = 0;
};

// The engine's own addition beside IQuarantine, whose slots stay as they are: its quarantine object also
// answers this interface. A caller that names a window and a message before RestoreSession is told how
// far each restore of that object has come: the message is posted to the window, wParam the objects of
// the session dealt with so far (restored or not), lParam the objects the session lists; (0, total) once
// the session is read, then after each object. Posted, never sent, so the window's thread can be any and
// never waits on the restore. The message must be one of the application's own (WM_USER or above); a
// null window stops the messages. An engine without this interface restores as before, silently.
MIDL_INTERFACE("3DDFD308-2FC1-4948-A59E-A058565657DA")
IRestoreProgress : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SetProgressWindow(HWND window, UINT message) = 0;
};

// The engine's own addition beside IScanner, whose slots stay as they are: its scanner object also answers
// this interface. The notes of every later step go to the object given (held until another is given),
// whatever callback the scanner has; null hands them back to a callback that answers IScanNotes itself.
MIDL_INTERFACE("AE23228E-EA22-4770-BAF7-910465F4D145")
IScanNotesTarget : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SetScanNotes(IScanNotes* notes) = 0;
};

// Whether a quarantine session can be restored (ISessionContents::GetState), and if not, why not.
enum KvSessionState : LONG {
    kvSessionRestorable = 0,
    kvSessionKeyMissing = 1, // the quarantine's seal key is missing (its file and its copy): nothing can be checked
    kvSessionKeyLocked = 2,  // the seal key cannot be unlocked here (damaged, or protected for another account)
    kvSessionOtherKey = 3,   // sealed with another seal key than the quarantine's
    kvSessionChanged = 4,    // changed after the engine wrote it
    kvSessionNotSealed = 5,  // carries no seal: not the engine's, or an older engine's never taken in
    kvSessionDamaged = 6,    // damaged, truncated, or made to restore objects elsewhere than they were
    kvSessionUnreadable = 7, // cannot be read now
};

// The engine's own addition beside IQuarantineSession, whose slots stay as they are: its session objects
// (enumerated, or opened by their file) also answer this. What a session holds, as recorded when it was
// written, for a caller to name it in its own words (an update that no longer knows a pest does not
// change the name); and whether it can be restored. Also answered for a session that cannot be: its
// contents as far as they can be read safely, and the reason.
MIDL_INTERFACE("DBC5066F-639A-420D-8028-91688810C248")
ISessionContents : public IUnknown {
public:
    // Its count of objects; 0 when it cannot be read.
    virtual HRESULT STDMETHODCALLTYPE GetObjectCount(LONG* objects) = 0;
    // The name of its pest number `index` (from 0), each pest once, in removal order; S_FALSE and an empty
    // reference past the last. Names come as the session recorded them (a session of an older engine: as
    // the definitions name the pest now, else its location), with characters that would hide or reorder
    // text shown as their codes ("<U+202E>").
    virtual HRESULT STDMETHODCALLTYPE GetPestName(LONG index, BSTR* name) = 0;
    // Whether it can be restored (kvSessionRestorable), else why not (KvSessionState), with the engine's
    // reason in words (empty when it can be).
    virtual HRESULT STDMETHODCALLTYPE GetState(LONG* state, BSTR* reason) = 0;
    // The name it recorded for one of its pests when it was written (shown as GetPestName shows names), for
    // a pest the definitions no longer know; S_FALSE and an empty reference where it recorded none (an
    // older engine's session, or no such pest in it).
    virtual HRESULT STDMETHODCALLTYPE GetRecordedName(LONG pestId, BSTR* name) = 0;
};

// Own methods in slots 7-28 (22).
MIDL_INTERFACE("2BD6C601-0456-4DFB-BC25-78BE7AC996AE")
IExterminator : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE RemovePest(LONG pestId, BSTR location, VARIANT_BOOL flag,
                                                          VARIANT_BOOL* result) = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    /* 15 */ virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    /* 16 */ virtual HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) = 0;
    /* 17 */ virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    /* 18 */ virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    /* 19 */ virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    /* 20 */ virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    /* 21 */ virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    /* 22 */ virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    /* 23 */ virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    /* 24 */ virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    /* 25 */ virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR folder1, BSTR folder2, BSTR folder3,
                                                          BSTR folder4, VARIANT_BOOL* result) = 0;
    /* 26 */ virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    /* 27 */ virtual HRESULT STDMETHODCALLTYPE Reserved27() = 0;
    /* 28 */ virtual HRESULT STDMETHODCALLTYPE Reserved28() = 0;
};

// Own methods in slots 7-24 (18).
MIDL_INTERFACE("5FF6AA71-FBED-418E-AF7B-5D8ECBD17B7A")
IUpdater : public IDispatch {
public:
    /*  7 */ virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, BSTR indexAddress, LONG flags,
                                                          VARIANT_BOOL* result) = 0;
    /*  8 */ virtual HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) = 0;
    /*  9 */ virtual HRESULT STDMETHODCALLTYPE GetErrorMessage(BSTR* message) = 0;
    /* 10 */ virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    /* 11 */ virtual HRESULT STDMETHODCALLTYPE CheckForUpdates(LONG* updateCount, LONG* secondCount) = 0;
    /* 12 */ virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    /* 13 */ virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    /* 14 */ virtual HRESULT STDMETHODCALLTYPE DownloadUpdates(LONG flags, IUpdaterCallback* callback,
                                                               LONG* result) = 0;
    /* 15 */ virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    /* 16 */ virtual HRESULT STDMETHODCALLTYPE ApplyUpdates(LONG flags, LONG* result) = 0;
    /* 17 */ virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    /* 18 */ virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    /* 19 */ virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    /* 20 */ virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    /* 21 */ virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    /* 22 */ virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    /* 23 */ virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    /* 24 */ virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
};

// The engine's own addition beside IUpdater, whose slots stay as they are: its updater object also answers
// this interface. After an ApplyUpdates that refused the update because its definitions lack whole families
// that the installed ones hold (kvctl/README.md lists them: "extensions", "addonblocklist", "browser NAME"...),
// GetRefusedFamilies gives their keys, one a line; after any other outcome it gives an empty text.
// GetErrorMessage says the same in the engine's words; this lets a caller name the families in its own.
MIDL_INTERFACE("26F762A2-9BA2-41C0-B03D-B1632A9EA39C")
IUpdateFamilies : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetRefusedFamilies(BSTR* keys) = 0;
};

// The engine's own, answered by the pest database: the version of the definitions it names pests from,
// the files of the folder as they are now (an applied update shows at once). The publisher writes it as
// the date of the set and a serial, YYYYMMDDnn; 0 before the database is initialised.
MIDL_INTERFACE("8C1E5B7A-4F2D-4A63-9E0B-6D3A2C71F5E4")
IDefinitionsVersion : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetDefinitionsVersion(ULONG* version) = 0;
};

    // clang-format on

#if defined(__MINGW32__)
// __uuidof, IID_PPV_ARGS and ComPtr::As need these with mingw-w64.
__CRT_UUID_DECL(IScannerCallback, 0x666EA9AD, 0xDF33, 0x4675, 0xB3, 0x39, 0xDB, 0xFE, 0xF0, 0xD8, 0xCF, 0xE9)
__CRT_UUID_DECL(ISparedNotes, 0xF5B3961D, 0xD256, 0x4932, 0xBA, 0x99, 0xD8, 0x85, 0xCE, 0x37, 0x69, 0x09)
__CRT_UUID_DECL(IScanNotes, 0x6A1D3F52, 0x8C47, 0x4E0B, 0x9B, 0x1E, 0x2F, 0x5C, 0x7D, 0x0A, 0x4E, 0x91)
__CRT_UUID_DECL(IUpdaterCallback, 0x748135D1, 0x4D6A, 0x4572, 0x9B, 0x7F, 0xAE, 0x27, 0x0A, 0x23, 0xFC, 0x92)
__CRT_UUID_DECL(IPestInfo, 0x36CA837B, 0xBB3F, 0x44D3, 0xB9, 0x42, 0x2F, 0x80, 0xC2, 0xEC, 0x2A, 0xA6)
__CRT_UUID_DECL(IScanner, 0x0415CB40, 0xD355, 0x4370, 0xA1, 0x26, 0xD9, 0xDA, 0x5F, 0xA8, 0x5C, 0x6B)
__CRT_UUID_DECL(IScanScope, 0xDA748FDF, 0xCBDB, 0x46BF, 0x8F, 0x2C, 0xDA, 0x55, 0x0D, 0x50, 0x0B, 0xD3)
__CRT_UUID_DECL(IPestDatabase, 0x81BDE740, 0x2620, 0x4CF1, 0xAF, 0x3F, 0x58, 0xC6, 0xA1, 0xE4, 0x31, 0x1A)
__CRT_UUID_DECL(IExcluder, 0x350D5FF3, 0x41EA, 0x4CD5, 0x83, 0xF4, 0x8F, 0x69, 0xD4, 0x73, 0x5C, 0xEE)
__CRT_UUID_DECL(IExcludedItem, 0x28F00F06, 0xE450, 0x4FF4, 0xB1, 0x2C, 0x55, 0xBC, 0x13, 0xA5, 0x6E, 0x03)
__CRT_UUID_DECL(IQuarantine, 0xB569F9D8, 0x1EA4, 0x4803, 0x98, 0x98, 0x62, 0xC2, 0x5C, 0xD9, 0xCE, 0x26)
__CRT_UUID_DECL(IQuarantineSession, 0xDED2553B, 0x9F76, 0x4B44, 0xB6, 0xC4, 0x07, 0x23, 0x04, 0xB9, 0x4B,
                0x11)
__CRT_UUID_DECL(IQuarantinedItem, 0x18A9B818, 0xC4A9, 0x48A1, 0xBA, 0x07, 0x5E, 0xBA, 0x21, 0xBE, 0xB5, 0xD4)
__CRT_UUID_DECL(IRestoreProgress, 0x3DDFD308, 0x2FC1, 0x4948, 0xA5, 0x9E, 0xA0, 0x58, 0x56, 0x56, 0x57, 0xDA)
__CRT_UUID_DECL(ISessionContents, 0xDBC5066F, 0x639A, 0x420D, 0x80, 0x28, 0x91, 0x68, 0x88, 0x10, 0xC2, 0x48)
__CRT_UUID_DECL(IExterminator, 0x2BD6C601, 0x0456, 0x4DFB, 0xBC, 0x25, 0x78, 0xBE, 0x7A, 0xC9, 0x96, 0xAE)
__CRT_UUID_DECL(IUpdater, 0x5FF6AA71, 0xFBED, 0x418E, 0xAF, 0x7B, 0x5D, 0x8E, 0xCB, 0xD1, 0x7B, 0x7A)
__CRT_UUID_DECL(IScanNotesTarget, 0xAE23228E, 0xEA22, 0x4770, 0xBA, 0xF7, 0x91, 0x04, 0x65, 0xF4, 0xD1, 0x45)
__CRT_UUID_DECL(IUpdateFamilies, 0x26F762A2, 0x9BA2, 0x41C0, 0xB0, 0x3D, 0xB1, 0x63, 0x2A, 0x9E, 0xA3, 0x9C)
__CRT_UUID_DECL(IDefinitionsVersion, 0x8C1E5B7A, 0x4F2D, 0x4A63, 0x9E, 0x0B, 0x6D, 0x3A, 0x2C, 0x71, 0xF5,
                0xE4)
#endif
