#pragma once
// The watch's face: Scoutra.exe /watch runs the watch (watch_service.h) without the main window, with an
// icon in the notification area ("Open", "Scan now", "Pause for an hour", "Stop watching") and a notice of
// every find naming the object and the pest, with Remove (into the quarantine, as the main window removes),
// Allow (onto the allow list, as the main window allows) and Show details (the main window with the find in
// its list). Every watch scan that finds something, and every removal and allow of the notice, goes into
// the history.
#include "engine/kvctlMethods.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "watch/watch_service.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

namespace watch {

// The menu's commands (WM_COMMAND of the hidden window; the tests send them too).
enum WatchCommand : int { cmdOpen = 1, cmdScanNow = 2, cmdPause = 3, cmdStop = 4 };

// The title of the watch's hidden window, by which it is found.
inline constexpr wchar_t kWatchWindowTitle[] = L"Tervo Brisko Scoutra watch";

// "/watch" on a command line (the program's own name first).
bool WatchRequested(const wchar_t* commandLine);
// The name of the mutex the running watch of this user's session holds.
std::wstring WatchMutexName();
// Runs the watch until "Stop watching" or the end of the session; returns at once when this user's session
// already has a running watch.
void RunWatch();

// A find the user has not acted on yet.
struct PendingFind {
    LONG pestId = 0;
    std::wstring name, category, location, object;
};

class TfrmWatchNotice;

class TfrmWatch : public ui::Form {
public:
    TfrmWatch();
    ~TfrmWatch() override;

    // Starts the watch; false with the reason said.
    bool StartWatch();
    void Command(int command);
    // A watch scan has ended (on this window's thread).
    void Scanned(const WatchScan& scan);
    void RemoveFinds();
    void AllowFinds();
    void ShowDetails();

    const std::vector<PendingFind>& Finds() const { return finds_; }

protected:
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDestroy() override;

private:
    void AddIcon();
    void UpdateIcon();
    void ShowMenu(POINT at);
    void ShowNotice();
    void EndPause();
    std::wstring PestName(LONG pestId, std::wstring* category);

    std::unique_ptr<WatchService> service_;
    TCPestDatabase pests_;
    TCExterminator exterminator_;
    TCExcluder excluder_;
    TCExcludedItem excludedItem_;
    NOTIFYICONDATAW icon_{};
    bool iconShown_ = false;
    UINT taskbarCreated_ = 0;
    SYSTEMTIME pausedUntil_{};
    std::vector<PendingFind> finds_;
    std::unique_ptr<TfrmWatchNotice> notice_;
};

// The notice of finds: near the notification area, above other windows, until the user acts or closes it.
class TfrmWatchNotice : public ui::Form {
public:
    explicit TfrmWatchNotice(TfrmWatch& owner);
    // Names the finds, with the buttons to act on them.
    void ShowFinds(const std::vector<PendingFind>& finds);
    // What became of them, in place of the buttons.
    void ShowOutcome(const std::wstring& text);

    ui::Label* lblText;
    ui::Button* btnRemove;
    ui::Button* btnAllow;
    ui::Button* btnDetails;

private:
    void PlaceNearTray();
};

} // namespace watch
