#pragma once
// The watch: the places of kvw::ListWatchPlaces followed on a thread of its own, their changes gathered
// until they settle (ChangeQueue), and each settled batch scanned through the engine as one scan (as the
// window's scan of a chosen path: IScanner::ScanPath of each file, folder and profile, the registry step
// for keys and the hosts file, between IScanScope's BeginScan and EndScan). An object scanned and not
// changed since is not scanned again. The thread sleeps while nothing changes.
#include "watch/change_queue.h"
#include "kvapi/kvctl_intf.h"
#include "kvctl/shared/watch_places.h"

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace watch {

struct WatchFind {
    LONG pestId = 0;
    std::wstring location; // the engine's location text
    std::wstring object;   // what was being scanned: the path, "registry" for the registry step
};

// One scan of the watch: what it scanned, found and could not examine.
struct WatchScan {
    std::vector<std::wstring> scanned; // the paths scanned, "registry" for the registry step
    std::vector<WatchFind> finds;
    std::vector<std::pair<std::wstring, std::wstring>> notExamined; // location, reason
    std::uint64_t examined = 0;
    bool failed = false;     // the engine could not scan (error says why)
    bool cancelled = false;  // the watch stopped during the scan
    bool everything = false; // "Scan now": the quick steps rather than changed objects
    std::wstring error;
};

struct WatchOptions {
    std::wstring programFolder; // with a backslash
    // The places to watch, read again whenever a folder that holds places changes.
    std::function<kvw::WatchPlaces()> places;
    QueueTiming timing;
};

class WatchService {
public:
    // scanned is called on the watch's thread after every scan.
    WatchService(WatchOptions options, std::function<void(const WatchScan&)> scanned);
    ~WatchService();
    WatchService(const WatchService&) = delete;
    WatchService& operator=(const WatchService&) = delete;

    // Starts the thread and returns once the places are watched; false with the reason (no completion
    // port, no thread).
    bool Start(std::wstring& error);
    // Ends a scan under way at its next object, and the thread.
    void Stop();
    // Paused, changes are kept and scanned when the pause ends.
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // Scans every watched place now (the quick steps), whatever changed.
    void ScanNow();

    // For the tray's tip and the tests: the scans so far, and whether the watch is armed and idle.
    std::size_t ScansDone() const { return scans_; }
    std::size_t ArmedFolders() const { return armedFolders_; }
    std::size_t ArmedKeys() const { return armedKeys_; }
    bool Idle() const { return idle_; }

private:
    class Sink;
    class Callback;
    void Run();
    void Relist();
    void ScanSettled(std::vector<WatchObject> objects);
    void ScanEverything();
    // Whether the object is as it was when last scanned; stamps it as it is now.
    bool Unchanged(const WatchObject& object);
    std::string Stamp(const WatchObject& object) const;
    std::string RegistryStamp() const;
    std::uint64_t Now() const;
    // The engine's scanner with the scan's callback, or nullptr when the engine cannot scan (reported).
    IScanner* Scanner(WatchScan& scan, IScannerCallback& callback);

    WatchOptions options_;
    std::function<void(const WatchScan&)> scanned_;
    HANDLE port_ = nullptr;
    HANDLE armed_ = nullptr; // set once the places are first watched
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> paused_{false};
    std::atomic<std::size_t> scans_{0};
    std::atomic<std::size_t> armedFolders_{0}, armedKeys_{0};
    std::atomic<bool> idle_{false};
    // Owned by the thread:
    ChangeQueue queue_;
    kvw::WatchPlaces places_;
    bool relist_ = false;
    std::map<std::wstring, std::string> stamps_; // folded object key -> stamp when last scanned
    Microsoft::WRL::ComPtr<IScanner> scanner_;
};

} // namespace watch
