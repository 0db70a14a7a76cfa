#include "watch/notifier.h"

#include "watch/change_queue.h"

#include <algorithm>

namespace watch {
namespace {

constexpr DWORD kBufferBytes = 64 * 1024; // ReadDirectoryChangesW's limit for a folder on the network too
constexpr DWORD kPlaceFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
constexpr DWORD kParentFilter = FILE_NOTIFY_CHANGE_DIR_NAME;
// Windows 8 and later keep the notification armed whatever becomes of the thread that asked for it.
#ifndef REG_NOTIFY_THREAD_AGNOSTIC
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L
#endif

std::wstring Parent(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L'\\');
    if (at == std::wstring::npos || at < 2) return L"";
    // "C:\" is the parent of "C:\x"; a drive root has none.
    if (at == 2 && path[1] == L':') return path.size() > 3 ? path.substr(0, 3) : L"";
    return path.substr(0, at);
}

bool IsFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Key(const kvw::WatchFolder& f) {
    std::wstring key = FoldPath(f.path) + (f.subtree ? L"|s" : L"|") + (f.relist ? L"r|" : L"|");
    for (auto& name : f.names)
        key += FoldPath(name) + L"|";
    return key + FoldPath(f.object);
}

std::wstring Key(const kvw::WatchKey& k) {
    return FoldPath(k.path) + (k.subtree ? L"|s" : L"|");
}

void CALLBACK KeySignalled(PVOID context, BOOLEAN) {
    auto* route = static_cast<std::pair<HANDLE, ULONG_PTR>*>(context);
    PostQueuedCompletionStatus(route->first, 0, route->second, nullptr);
}

} // namespace

// One overlapped read of a folder's changes.
struct Notifier::Read {
    base::win::UniqueFile dir;
    ULONG_PTR key = 0;
    bool pending = false;
    DWORD filter = 0;
    BOOL subtree = FALSE;
    base::win::UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    std::vector<DWORD> buffer;
};

// A watched folder: its own changes, and its parent's, which tell when the folder itself goes (a folder's
// own handle is not told of that everywhere). While it is not there, its nearest existing parent alone.
struct Notifier::FolderWatch {
    kvw::WatchFolder place;
    std::wstring id;
    bool atPlace = false;
    Read own, guard;
};

struct Notifier::KeyWatch {
    kvw::WatchKey place;
    std::wstring id;
    ULONG_PTR key = 0;
    base::win::UniqueKey hkey;
    bool atPlace = false;
    base::win::UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE wait = nullptr;
    std::pair<HANDLE, ULONG_PTR> route;
};

Notifier::Notifier(HANDLE port) : port_(port) {}

Notifier::~Notifier() {
    for (auto& w : folders_)
        CloseFolder(*w);
    for (auto& w : keys_)
        CloseKey(*w);
}

void Notifier::CloseRead(Read& r) {
    if (r.pending) {
        // The read must be over before its buffer and OVERLAPPED can be used again; its packet comes with
        // a key no longer routed.
        CancelIoEx(r.dir.Get(), &r.ov);
        DWORD ignored = 0;
        GetOverlappedResult(r.dir.Get(), &r.ov, &ignored, TRUE);
        r.pending = false;
    }
    folderRoutes_.erase(r.key);
    r.dir.Reset();
}

void Notifier::CloseFolder(FolderWatch& w) {
    CloseRead(w.own);
    CloseRead(w.guard);
}

void Notifier::CloseKey(KeyWatch& w) {
    if (w.wait) UnregisterWaitEx(w.wait, INVALID_HANDLE_VALUE); // waits for a callback under way
    w.wait = nullptr;
    keyRoutes_.erase(w.key);
    w.hkey.Reset();
}

bool Notifier::ReadChanges(Read& r) {
    ZeroMemory(&r.ov, sizeof r.ov);
    r.ov.hEvent = r.event.Get();
    r.pending = ReadDirectoryChangesW(r.dir.Get(), r.buffer.data(),
                                      static_cast<DWORD>(r.buffer.size() * sizeof(DWORD)), r.subtree,
                                      r.filter, nullptr, &r.ov, nullptr);
    return r.pending;
}

bool Notifier::OpenRead(Read& r, FolderWatch& w, const std::wstring& path, DWORD filter, BOOL subtree,
                        DWORD bytes) {
    r.dir.Reset(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!r.dir) return false;
    r.filter = filter;
    r.subtree = subtree;
    r.buffer.resize(bytes / sizeof(DWORD));
    // A new key for every handle: a packet of the handle before is never taken for one of this.
    r.key = nextKey_++;
    if (!CreateIoCompletionPort(r.dir.Get(), port_, r.key, 0) || !ReadChanges(r)) {
        r.dir.Reset();
        return false;
    }
    folderRoutes_[r.key] = &w;
    return true;
}

void Notifier::ArmFolder(FolderWatch& w) {
    CloseFolder(w);
    w.atPlace = false;
    std::wstring path = w.place.path;
    while (!path.empty() && !IsFolder(path))
        path = Parent(path);
    if (path.empty()) return; // no drive: nothing to wait through
    if (FoldPath(path) != FoldPath(w.place.path)) {
        OpenRead(w.guard, w, path, kParentFilter, FALSE, 4096);
        // A folder on the way made before the read was armed told nobody: it is looked for once more.
        const std::wstring next = w.place.path.substr(0, w.place.path.find(L'\\', path.size() + 1));
        if (IsFolder(next)) ArmFolder(w);
        return;
    }
    if (!OpenRead(w.own, w, path, kPlaceFilter, w.place.subtree, kBufferBytes)) return;
    w.atPlace = true;
    if (const std::wstring parent = Parent(path); !parent.empty())
        OpenRead(w.guard, w, parent, kParentFilter, FALSE, 4096);
}

void Notifier::ArmKey(KeyWatch& w) {
    CloseKey(w);
    std::wstring sub = w.place.subKey;
    for (;;) {
        if (RegOpenKeyExW(w.place.root, sub.c_str(), 0, KEY_NOTIFY | KEY_WOW64_64KEY, w.hkey.Put()) ==
            ERROR_SUCCESS)
            break;
        if (sub.empty()) return;
        const std::size_t at = sub.find_last_of(L'\\');
        sub = at == std::wstring::npos ? std::wstring() : sub.substr(0, at);
    }
    w.atPlace = FoldPath(sub) == FoldPath(w.place.subKey);
    // Waiting through a parent: any key made below it may be the one (or on the way to it).
    const BOOL subtree = w.atPlace ? w.place.subtree : TRUE;
    const DWORD filter =
        w.atPlace ? REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET : REG_NOTIFY_CHANGE_NAME;
    LONG status = RegNotifyChangeKeyValue(w.hkey.Get(), subtree, filter | REG_NOTIFY_THREAD_AGNOSTIC,
                                          w.event.Get(), TRUE);
    if (status == ERROR_INVALID_PARAMETER) // before Windows 8: this thread lives as long as the watch
        status = RegNotifyChangeKeyValue(w.hkey.Get(), subtree, filter, w.event.Get(), TRUE);
    if (status != ERROR_SUCCESS) {
        w.hkey.Reset();
        return;
    }
    w.key = nextKey_++;
    w.route = {port_, w.key};
    if (!RegisterWaitForSingleObject(&w.wait, w.event.Get(), KeySignalled, &w.route, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
        w.wait = nullptr;
        w.hkey.Reset();
        return;
    }
    keyRoutes_[w.key] = &w;
}

namespace {
// The watches of the places still listed stay as they are, the new ones are armed, the rest closed.
template <class W, class P, class Arm, class Close>
void Reconcile(std::vector<std::unique_ptr<W>>& current, const std::vector<P>& places, Arm arm, Close close) {
    std::vector<std::unique_ptr<W>> next;
    for (auto& place : places) {
        const std::wstring id = Key(place);
        auto it = std::find_if(current.begin(), current.end(), [&](auto& w) { return w && w->id == id; });
        if (it != current.end()) {
            next.push_back(std::move(*it));
            continue;
        }
        auto w = std::make_unique<W>();
        w->place = place;
        w->id = id;
        arm(*w);
        next.push_back(std::move(w));
    }
    for (auto& w : current)
        if (w) close(*w);
    current = std::move(next);
}
} // namespace

void Notifier::Watch(const kvw::WatchPlaces& places) {
    Reconcile(
        folders_, places.folders, [this](FolderWatch& w) { ArmFolder(w); },
        [this](FolderWatch& w) { CloseFolder(w); });
    Reconcile(
        keys_, places.keys, [this](KeyWatch& w) { ArmKey(w); }, [this](KeyWatch& w) { CloseKey(w); });
}

bool Notifier::Complete(ULONG_PTR key, DWORD bytes, DWORD error, NotifierSink& sink) {
    if (auto it = folderRoutes_.find(key); it != folderRoutes_.end()) {
        FolderWatch& w = *it->second;
        FolderEvent(w, key == w.own.key ? w.own : w.guard, bytes, error, sink);
        return true;
    }
    if (auto it = keyRoutes_.find(key); it != keyRoutes_.end()) {
        KeyEvent(*it->second, sink);
        return true;
    }
    return key >= kFirstKey;
}

std::vector<Notifier::Change> Notifier::Changes(const Read& r, DWORD bytes) {
    std::vector<Change> changes;
    const auto* base = reinterpret_cast<const BYTE*>(r.buffer.data());
    for (DWORD offset = 0; offset + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (!name.empty()) changes.push_back({std::move(name), info->Action});
        if (info->NextEntryOffset == 0) break;
        offset += info->NextEntryOffset;
    }
    return changes;
}

void Notifier::FolderEvent(FolderWatch& w, Read& r, DWORD bytes, DWORD error, NotifierSink& sink) {
    r.pending = false;
    if (error == ERROR_OPERATION_ABORTED) return;
    if (&r == &w.guard) {
        // The parent: the folder may be gone, back, or a step nearer.
        bool ours = !w.atPlace || error != ERROR_SUCCESS || bytes == 0;
        const std::wstring leaf = FoldPath(w.place.path.substr(w.place.path.find_last_of(L'\\') + 1));
        for (auto& c : Changes(r, bytes))
            if (c.action != FILE_ACTION_MODIFIED && FoldPath(c.name) == leaf) ours = true;
        if (!ours) {
            if (!ReadChanges(r)) ArmFolder(w);
            return;
        }
        ArmFolder(w);
        // Made (again): whatever it holds now is new.
        if (w.atPlace) sink.FolderChanged(w.place);
        return;
    }
    if (error != ERROR_SUCCESS || bytes == 0) {
        // The folder told less than happened (its buffer overflowed), or it is gone.
        if (!IsFolder(w.place.path)) {
            ArmFolder(w);
            return;
        }
        sink.FolderChanged(w.place);
        if (!ReadChanges(r)) ArmFolder(w);
        return;
    }
    // The changes are taken out before the buffer is handed back for the next ones.
    std::vector<Change> changes = Changes(r, bytes);
    const bool rearmed = ReadChanges(r);
    for (auto& c : changes) {
        const std::wstring first = c.name.substr(0, c.name.find(L'\\'));
        const bool wanted =
            w.place.names.empty() || std::any_of(w.place.names.begin(), w.place.names.end(),
                                                 [&](auto& n) { return FoldPath(n) == FoldPath(first); });
        if (wanted)
            sink.EntryChanged(w.place, w.place.path + L"\\" + c.name,
                              c.action == FILE_ACTION_ADDED || c.action == FILE_ACTION_RENAMED_NEW_NAME);
    }
    if (!rearmed) ArmFolder(w);
}

void Notifier::KeyEvent(KeyWatch& w, NotifierSink& sink) {
    const bool wasAtPlace = w.atPlace;
    // Opened again each time: a key deleted and made again is a new key.
    ArmKey(w);
    if (wasAtPlace || w.atPlace) sink.KeyChanged(w.place);
}

std::size_t Notifier::ArmedFolders() const {
    return std::count_if(folders_.begin(), folders_.end(), [](auto& w) { return w->own.dir && w->atPlace; });
}

std::size_t Notifier::ArmedKeys() const {
    return std::count_if(keys_.begin(), keys_.end(), [](auto& w) { return w->hkey && w->atPlace; });
}

} // namespace watch
