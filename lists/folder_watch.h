#pragma once
// A folder's changes told to a window: a thread of its own waits on the system's change notification for
// the folder (nothing is polled) and posts a message to the window when it is told of one.
#include "base/win/unique.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

class FolderWatch {
public:
    // Posts `message` to `window` when a file of `folder` (ending in a backslash) is added, removed,
    // renamed or written. A folder that is not there is waited for: its parent is watched until it
    // appears, and its appearance is a change. Throws std::system_error when the thread cannot start.
    FolderWatch(std::wstring folder, HWND window, UINT message);
    // Wakes the thread and waits for it to end: nothing is posted after this.
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The window took the message: the next change posts another. Until then changes post nothing more,
    // so a burst of them leaves one message in the queue.
    void Taken() { posted_ = false; }

private:
    // The folder's notification when it can be watched; else, while it is not there, its parent's.
    void Arm();
    void Run();
    void Post();

    const std::wstring folder_, parent_;
    const HWND window_;
    const UINT message_;
    base::win::UniqueHandle stop_;
    base::win::UniqueChangeNotification change_;
    bool own_ = true; // change_ is the folder's own, not its parent's
    std::atomic<bool> posted_{false};
    std::thread thread_;
};
