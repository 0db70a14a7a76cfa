#pragma once
// A scripted engine for the main window's tests: small in-process objects implementing the engine
// interfaces the application uses, registered as the running objects of the engine classes so that the
// wrappers connect to them. Each scan step runs a script that reports through the registered callback.
#include "base/win/unique.h"
#include "kvapi/kvctl_intf.h"

#include <wrl/client.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scripted {

// Held by the process whose scripted engine is in the running object table. A test that starts the real
// program holds it too, so that the program never connects to a scripted engine of another test.
inline constexpr wchar_t kEngineTurnMutex[] = L"Local\\KvScriptedEngineTurn";

// The turn, held for the owner's lifetime. An abandoned turn is taken over; after a long wait the test
// goes on and shows what it meets.
class EngineTurn {
public:
    EngineTurn() : mutex_(CreateMutexW(nullptr, FALSE, kEngineTurnMutex)) {
        if (mutex_) WaitForSingleObject(mutex_.Get(), 5 * 60 * 1000);
    }
    ~EngineTurn() {
        if (mutex_) ReleaseMutex(mutex_.Get());
    }
    EngineTurn(const EngineTurn&) = delete;
    EngineTurn& operator=(const EngineTurn&) = delete;

private:
    base::win::UniqueHandle mutex_;
};

struct Pest {
    std::wstring name;
    std::wstring category;
    std::wstring risk;
    std::wstring recommendation;
    std::wstring description;
};

// An allow-list entry with its three properties.
struct AllowEntry {
    std::wstring pestId, name, category;
};

// A quarantine session: its identifier, file, and the objects it holds (pest id, item text).
struct QuarantineSession {
    LONG id = 0;
    std::wstring file;
    std::vector<std::pair<LONG, std::wstring>> items;
    bool readable = true;     // Open of its file succeeds
    std::wstring description; // what GetDescription answers
    DATE time = 0;            // what GetTime answers
    // What ISessionContents answers; a session without `contents` does not answer it (an older engine).
    bool contents = false;
    LONG objects = 0;
    std::vector<std::wstring> pests;
    LONG state = kvSessionRestorable;
    std::wstring reason;
    std::map<LONG, std::wstring> recorded; // GetRecordedName
};

// How the engine answers an action: True, False, or a failing status (E_FAIL).
enum class Answer { Yes, No, Fail };

class Engine {
public:
    // Readiness of each object after Initialize.
    bool scannerReady = true, updaterReady = true, databaseReady = true, exterminatorReady = true,
         quarantineReady = true, excluderReady = true;
    // A failing status of the scanner's Initialize (the engine is not available).
    HRESULT scannerInitializeStatus = S_OK;
    // A failing status of GetRiskLevel (an engine failure inside the detection callback).
    HRESULT riskLevelStatus = S_OK;
    // A failing status of GetPestInfo.
    HRESULT pestInfoStatus = S_OK;
    // What IDefinitionsVersion answers; 0: the pest database does not offer the interface.
    ULONG definitionsVersion = 0;

    std::map<LONG, Pest> pests;
    // The questions asked about each pest id: GetPestInfo, GetRiskLevel, GetRecommendation, and the pest
    // information's GetName, GetDescription and GetCategory.
    std::map<LONG, int> pestQuestions;
    // Answers of RemovePest ("RemovePest(id|location|flag)" in calls; the step "RemovePest" runs first)
    // and of AddItem ("AddItem(PestID|PestName|Cat)"; a True answer adds the entry), one per call in
    // order; True once they run out.
    std::deque<Answer> removeAnswers, addItemAnswers;
    std::vector<std::wstring> allowedPestIds; // "PestID" of each allow-list entry, in order
    std::vector<AllowEntry> allowEntries;     // further entries, enumerated after those
    bool removeItemAnswer = true;             // RemoveItem's answer; on true it drops the pest's entries
    // The sessions: sessionList when it is not empty, else `sessions` sessions without a file.
    std::vector<QuarantineSession> sessionList;
    int sessions = 0;
    // RestoreSession / DeleteSession answers; on true the session leaves sessionList.
    bool restoreAnswer = true, deleteAnswer = true;
    // The reason a False answer of RemovePest, RestoreSession or DeleteSession leaves in the thread's error
    // object, as the engine does.
    std::wstring refusalReason = L"the object is in use (scripted)";
    int sessionFailsAt = -1; // the session enumeration fails when it reaches this index
    // Whether the scanner answers IScanScope ("BeginScan", "EndScan" in calls).
    bool scanScope = true;
    // Whether the quarantine answers IRestoreProgress; what it was given there (SetProgressWindow).
    bool restoreProgress = true;
    HWND progressWindow = nullptr;
    UINT progressMessage = 0;
    // For the RestoreSession script: a restore's count posted to that window, as the engine posts it.
    void RestoreProgress(std::size_t done, std::size_t total);

    // Calls in order: "Scanner.Initialize", "SetCallback", "SetQuickMode(1)", "ScanMemory",
    // "ScanPath(C:\)", "RemoveItem(PestID|PestName|Cat)", "RestoreSession(id)", "DeleteSession(id)",
    // "OpenSession(file)"...
    std::vector<std::wstring> calls;
    // What a scan step does, by its name ("ScanMemory", "ScanCookies", "ScanRegistry",
    // "ScanQuickLocations", "ScanPath"); also "RestoreSession", run on the calling thread before it answers.
    std::map<std::wstring, std::function<void()>> steps;
    // Scan steps that answer a failing status after their script.
    std::map<std::wstring, HRESULT> failingSteps;

    // The updater. CheckForUpdates runs the step "CheckForUpdates", then answers updateCount (or fails with
    // checkStatus); DownloadUpdates runs `download` with the given callback in updaterCallback and answers
    // its result (0 without a script), or fails with downloadStatus after it; ApplyUpdates answers
    // appliedCount (-1: the update count) or fails with applyStatus; GetErrorMessage answers updateError.
    // Calls: "CheckForUpdates", "DownloadUpdates" (or "DownloadUpdates(no callback)"), "ApplyUpdates",
    // "GetErrorMessage".
    LONG updateCount = 0;
    HRESULT checkStatus = S_OK, downloadStatus = S_OK, applyStatus = S_OK;
    std::function<LONG()> download;
    LONG appliedCount = -1;
    std::wstring updateError = L"The update index cannot be read: scripted";
    IUpdaterCallback* updaterCallback = nullptr;
    // The updater's IUpdateFamilies (off: the updater does not answer it): GetRefusedFamilies answers
    // refusedFamilies, keys one a line. Call: "GetRefusedFamilies".
    bool updateFamilies = true;
    std::wstring refusedFamilies;

    // For the download scripts: the events through updaterCallback; the questions answer the callback's
    // continue value.
    void UpdateBegin(LONG files, LONG bytes);
    void DownloadStarting(const std::wstring& file, LONG size);
    bool DownloadProgress(const std::wstring& file, LONG received, LONG size);
    void DownloadFinished(const std::wstring& file, LONG size);
    bool UpdateProgress(LONG done, LONG files);
    bool UpdateError(const std::wstring& file, const std::wstring& message);
    // The events of a download of these files (name, size) as the engine sends them: each file from
    // 0 to half to its size, finished, then the overall question; stops at the first false answer.
    // Returns the number of files finished.
    LONG DownloadFiles(const std::vector<std::pair<std::wstring, LONG>>& files);

    // For the step scripts: report through the registered callback.
    void Starting(const std::wstring& location);
    void Detect(LONG pestId, const std::wstring& location);
    // An object left on purpose, told through the callback's ISparedNotes (false when it has none).
    bool Spare(LONG pestId, const std::wstring& location, const std::wstring& site, LONG reason,
               ULONGLONG visited);
    void Verbose(const std::wstring& message); // what the engine says besides (objects not examined)
    // An object not examined, told through the callback's IScanNotes (false when it has none).
    bool NotExamined(const std::wstring& location, const std::wstring& reason);
    bool Continue(); // asks ShouldScanContinue
    IScannerCallback* callback = nullptr;

    bool Called(const std::wstring& call) const;
    int CountOf(const std::wstring& call) const;

    // Registers the engine's objects as the running objects of their classes; Unregister revokes them.
    // The running object table is shared by every process of the prefix, so a process waits for its
    // turn before registering (otherwise the wrappers of one test program could connect to the objects
    // of another one running at the same time).
    void Register();
    void Unregister();
    ~Engine() { Unregister(); }
    // The registered quarantine object, for a wrapper of another thread: the scripted objects answer on
    // any thread (the engine's own are apartment-threaded; a thread makes its own).
    IQuarantine* QuarantineObject() const { return quarantine_.Get(); }

private:
    std::vector<DWORD> cookies_;
    Microsoft::WRL::ComPtr<IQuarantine> quarantine_;
    // Held while this process's engine is registered; an engine assigned over this one gives it back.
    std::shared_ptr<EngineTurn> turn_;
};

} // namespace scripted
