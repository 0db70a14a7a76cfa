#pragma once
// The system's change notifications of the watched places, delivered to one completion port: a folder
// through ReadDirectoryChangesW (overlapped), a key through RegNotifyChangeKeyValue with an event that the
// thread pool waits for. Nothing polls: an idle watch sleeps in GetQueuedCompletionStatus.
//
// A watched folder is opened to share everything (a browser or installer is never kept from its files, and
// the folder can be deleted); a folder or key that is not there (yet, or any more) is waited for through
// its nearest existing parent, and watched again once it is back.
#include "kvctl/shared/watch_places.h"
#include "base/win/unique.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace watch {

class NotifierSink {
public:
    // An entry of a folder changed (path: the folder's path and the entry's own; below it for a subtree).
    virtual void EntryChanged(const kvw::WatchFolder& folder, const std::wstring& path, bool added) = 0;
    // The folder changed more than it could tell, or it came back after it was gone.
    virtual void FolderChanged(const kvw::WatchFolder& folder) = 0;
    virtual void KeyChanged(const kvw::WatchKey& key) = 0;

protected:
    ~NotifierSink() = default;
};

class Notifier {
public:
    // Completion keys at or above this one are the notifier's; the port's owner keeps below it.
    static constexpr ULONG_PTR kFirstKey = 0x1000;

    explicit Notifier(HANDLE port);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Watches these places: what it already watches stays armed, what is no longer listed ends.
    void Watch(const kvw::WatchPlaces& places);
    // A packet of the port with one of the notifier's keys; false when the key is not its own.
    bool Complete(ULONG_PTR key, DWORD bytes, DWORD error, NotifierSink& sink);
    // Folders and keys watched where they are (not through a parent), for the tests and the tray's tip.
    std::size_t ArmedFolders() const;
    std::size_t ArmedKeys() const;

private:
    struct Read;
    struct FolderWatch;
    struct KeyWatch;
    struct Change {
        std::wstring name; // below the folder
        DWORD action;
    };
    void ArmFolder(FolderWatch& w);
    void ArmKey(KeyWatch& w);
    bool OpenRead(Read& r, FolderWatch& w, const std::wstring& path, DWORD filter, BOOL subtree, DWORD bytes);
    bool ReadChanges(Read& r);
    static std::vector<Change> Changes(const Read& r, DWORD bytes);
    void CloseRead(Read& r);
    void CloseFolder(FolderWatch& w);
    void CloseKey(KeyWatch& w);
    void FolderEvent(FolderWatch& w, Read& r, DWORD bytes, DWORD error, NotifierSink& sink);
    void KeyEvent(KeyWatch& w, NotifierSink& sink);

    HANDLE port_;
    ULONG_PTR nextKey_ = kFirstKey;
    std::vector<std::unique_ptr<FolderWatch>> folders_;
    std::vector<std::unique_ptr<KeyWatch>> keys_;
    // The key of each handle armed now; a packet of any other key is of a handle closed since.
    std::map<ULONG_PTR, FolderWatch*> folderRoutes_;
    std::map<ULONG_PTR, KeyWatch*> keyRoutes_;
};

} // namespace watch
