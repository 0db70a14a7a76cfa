#pragma once
// The quarantine sessions window: lists the sessions whose file exists, restores or deletes a session and
// shows its contents. A modal dialog, created once; its sort settings last for the run. While it is shown
// it follows the quarantine folder: sessions that KVClean or another window adds, restores or deletes
// appear and go without the user acting.
#include "kvapi/kvctl_intf.h"
#include "engine/engine_objects.h"
#include "engine/kvctlMethods.h"
#include "lists/folder_watch.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/list_sort.h"
#include "ui/listview.h"

#include <wrl/client.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class TfrmSessInfo;
class TfrmWait;

class TfrmRestore : public ui::Form {
public:
    explicit TfrmRestore(TEngine& engine);

    void FormCreate();
    void FormShow();
    void lvSessionsChange(int row, bool selected);
    int lvSessionsCompare(const ui::ListRow& a, const ui::ListRow& b);
    void lvSessionsColumnClick(int column);
    void lvSessionsDblClick();
    void btnRestoreClick();
    void btnDeleteClick();
    void btnDetailsClick();
    void btnHelpQuarClick();
    void btnCloseClick();

    void LoadSessions();
    Microsoft::WRL::ComPtr<IQuarantineSession> FindSelectedSession();
    void UpdateButtons();
    void UpdateTotal();
    // The file's last-modification time, local, at the two seconds of a file-system stamp, in the
    // user's default date and time form (no time part at exactly midnight); empty when there is no
    // such file.
    static std::wstring SessionTimeText(const std::wstring& path);
    // The time of a session's removal (UTC, as the engine gives it) in the same form; empty for 0.
    static std::wstring RemovalTimeText(DATE utc);
    // Such a text read back by the same locale rules; false when it cannot be read.
    static bool ReadSessionTime(const std::wstring& text, double& time);
    // What a session holds in the user's words ("3 objects: A, B, C, …"), from what the session recorded;
    // empty when the engine cannot tell.
    static std::wstring ContentsText(const kvclient::SessionContents& contents);
    // A session's state (KvSessionState): a few words for the list, and a sentence for a box saying why it
    // cannot be restored (empty for one that can be).
    static std::wstring StateText(int state);
    static std::wstring StateReason(int state);

    ui::Label* lblQuarantinedItems;
    ui::ListView* lvSessions;
    ui::Label* lblOutcome; // what the last restore put back, and what it left and why
    ui::Label* lblTotalItems;
    ui::Label* lblItems;
    ui::Button* btnRestore;
    ui::Button* btnDelete;
    ui::Button* btnDetails;
    ui::Button* btnHelpQuar;
    ui::Button* btnClose;

    ui::SortState FSort;
    // The state of each listed session (by its id), as the engine told it when the list was made.
    std::map<int, int> FSessionStates;
    // The file of each listed session (by its id): what a reload finds the user's selection by.
    std::map<int, std::wstring> FSessionFiles;
    std::string FHelpAddress; // "QuarantineHelp" of res.ini
    TEngine& FEngine;         // the main window's, lent
    // The session details window, created after this one and set when it exists.
    TfrmSessInfo* FSessionDetails = nullptr;
    // The please-wait window shown while a session is restored, set when it exists.
    TfrmWait* FWait = nullptr;

protected:
    void OnCreate() override { FormCreate(); }
    void OnShow() override { FormShow(); }
    void OnDestroy() override { StopWatch(); }
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    // What became of a restore or delete: done; refused, with the engine's reason; ended by a failing
    // engine call; or the session was no longer in the quarantine.
    struct SessionOutcome {
        bool done = false, gone = false;
        std::wstring reason;
        // A restore's count of the session's objects before it, and of those still in the quarantine after.
        std::size_t objects = 0, left = 0;
        std::optional<kvclient::EngineFailure> failure;
    };
    // Restore and delete: the question, the action on the selected session (its row's text names it), the
    // failure box, and the list rebuilt from the engine whatever the outcome.
    void SessionAction(const char* questionKey,
                       const std::function<SessionOutcome(IQuarantineSession*, const std::wstring&)>& action,
                       const wchar_t* failureText);
    // The session of this id restored on a thread of its own, with a quarantine object of that thread's
    // apartment, while this thread answers its messages and the please-wait window names `what` with how
    // far the restore has come: "(n of N)", the session's objects dealt with so far as the engine posts them
    // (kRestoreProgress), or the seconds taken before its first count and throughout with an engine that
    // does not count. A restore of thousands of objects takes a while.
    SessionOutcome RestoreApart(int id, const std::wstring& what);
    // What the engine posts to this window while it restores: wParam the objects done, lParam the
    // session's count.
    static constexpr UINT kRestoreProgress = WM_APP + 1;
    struct RestoreCount {
        std::size_t done = 0, total = 0;
    };
    // The running restore's count as the engine last posted it; no count until it posts one.
    std::optional<RestoreCount> FRestoreCount;
    // Why the session of this id cannot be restored, as the engine told when the list was made; empty when
    // it can be, or the engine did not tell.
    std::wstring RestoreRefusal(int id) const;
    // The list rebuilt from the engine, the keyboard on the row at `row` (or the last).
    void Reload(int row);
    void ShowSessionGone(int row);

    // The quarantine folder watched while the window is shown. A change is followed once the folder has
    // been quiet for kSettleMs (a removal or restore writes a session in several steps), and not while
    // the window's own restore or delete runs: that one rebuilds the list itself, and the row it acts on
    // must stay where it is.
    static constexpr UINT kQuarantineChanged = WM_APP + 2;
    static constexpr UINT_PTR kSettleTimer = 0x5157;
    static constexpr UINT kSettleMs = 200;
    void StartWatch();
    void StopWatch();
    void QuarantineChanged();
    // Busy no more: a change that came meanwhile is followed once the folder is quiet.
    void EndBusy();
    // The list as the quarantine now stands, in the user's sort, the selected and focused sessions
    // (found by their files) as they were.
    void FollowQuarantine();
    std::unique_ptr<FolderWatch> FWatch;
    bool FBusy = false;          // a restore, delete or reload is under way
    bool FChangePending = false; // a change came while busy: followed once it is over
};
