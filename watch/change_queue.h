#pragma once
// The watch's changes gathered per object until they settle: a burst of changes to one object is one scan
// once it has been quiet a while (or, for a trickle that never stops, once it has gone on long enough),
// and many entries of one folder changed together are one scan of that folder.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace watch {

enum class ObjectKind {
    Entry,    // a file or folder that changed in a watched folder: scanned itself
    Folder,   // many entries of one folder (or more than were told): its own files, and its folders changed
              // since
    Profile,  // a browser profile: scanned whole
    Registry, // a watched key or the hosts file: the engine's registry step
};

struct WatchObject {
    ObjectKind kind = ObjectKind::Entry;
    std::wstring path;         // the file or folder; empty for the registry
    std::wstring folder;       // an entry's watched folder (its burst is gathered there)
    bool added = false;        // the entry was made or renamed to its name (not only written)
    std::uint64_t since = 0;   // FILETIME (UTC): a folder's burst began then
    DWORD first = 0, last = 0; // ticks of the first and the latest change
};

struct QueueTiming {
    DWORD quietMs = 500;     // a burst has settled this long after its last change
    DWORD capMs = 5000;      // ... or this long after its first
    std::size_t foldAt = 64; // more entries of one folder pending than this are the folder
};

class ChangeQueue {
public:
    explicit ChangeQueue(QueueTiming timing = {}) : timing_(timing) {}

    void AddEntry(const std::wstring& folder, const std::wstring& path, bool added, DWORD now,
                  std::uint64_t nowTime);
    // The folder changed more than it told (its notifications overflowed, or it came back).
    void AddFolder(const std::wstring& folder, DWORD now, std::uint64_t nowTime);
    void AddProfile(const std::wstring& profile, DWORD now);
    void AddRegistry(DWORD now);

    // The objects whose changes have settled (all of them: every one pending), taken out of the queue.
    std::vector<WatchObject> TakeSettled(DWORD now, bool all = false);
    // Milliseconds until the next object settles; INFINITE when nothing is pending.
    DWORD NextSettle(DWORD now) const;
    bool Empty() const { return objects_.empty(); }
    std::size_t Size() const { return objects_.size(); }

private:
    void Touch(const std::wstring& key, WatchObject object, DWORD now);
    bool Settled(const WatchObject& o, DWORD now) const;

    QueueTiming timing_;
    std::map<std::wstring, WatchObject> objects_;   // by folded key
    std::map<std::wstring, std::size_t> pendingIn_; // entries pending per folded folder
};

// A path folded for comparison, as Windows compares names.
std::wstring FoldPath(const std::wstring& path);

} // namespace watch
