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
    for (auto& name : f.names) key += FoldPath(name) + L"|";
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

struct Notifier::FolderWatch {
    kvw::WatchFolder place;
    std::wstring id;
    ULONG_PTR key = 0;
    base::win::UniqueFile dir;
    bool atPlace = false;
    bool pending = false;
    base::win::UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));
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
    for (auto& w : folders_) CloseFolder(*w);
    for (auto& w : keys_) CloseKey(*w);
}

void Notifier::CloseFolder(FolderWatch& w) {
    if (w.pending) {
        // The read must be over before its buffer and OVERLAPPED can be used again; its packet comes with
        // a key no longer routed.
        CancelIoEx(w.dir.Get(), &w.ov);
        DWORD ignored = 0;
        GetOverlappedResult(w.dir.Get(), &w.ov, &ignored, TRUE);
        w.pending = false;
    }
    folderRoutes_.erase(w.key);
    w.dir.Reset();
}

void Notifier::CloseKey(KeyWatch& w) {
    if (w.wait) UnregisterWaitEx(w.wait, INVALID_HANDLE_VALUE); // waits for a callback under way
    w.wait = nullptr;
    keyRoutes_.erase(w.key);
    w.hkey.Reset();
}

bool Notifier::ReadChanges(FolderWatch& w) {
    ZeroMemory(&w.ov, sizeof w.ov);
    w.ov.hEvent = w.event.Get();
    w.pending = ReadDirectoryChangesW(w.dir.Get(), w.buffer.data(), kBufferBytes, w.atPlace && w.place.subtree,
                                      w.atPlace ? kPlaceFilter : kParentFilter, nullptr, &w.ov, nullptr);
    return w.pending;
}

void Notifier::ArmFolder(FolderWatch& w) {
    CloseFolder(w);
    std::wstring path = w.place.path;
    while (!path.empty() && !IsFolder(path)) path = Parent(path);
    if (path.empty()) return; // no drive: nothing to wait through
    w.atPlace = FoldPath(path) == FoldPath(w.place.path);
    w.dir.Reset(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!w.dir) return;
    // A new key for every handle: a packet of the handle before is never taken for one of this.
    w.key = nextKey_++;
    if (!CreateIoCompletionPort(w.dir.Get(), port_, w.key, 0) || !ReadChanges(w)) {
        w.dir.Reset();
        return;
    }
    folderRoutes_[w.key] = &w;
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
    const DWORD filter = w.atPlace ? REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET : REG_NOTIFY_CHANGE_NAME;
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

void Notifier::Watch(const kvw::WatchPlaces& places) {
    std::vector<std::unique_ptr<FolderWatch>> folders;
    for (auto& place : places.folders) {
        const std::wstring id = Key(place);
        auto it = std::find_if(folders_.begin(), folders_.end(), [&](auto& w) { return w && w->id == id; });
        if (it != folders_.end()) {
            folders.push_back(std::move(*it));
            continue;
        }
        auto w = std::make_unique<FolderWatch>();
        w->place = place;
        w->id = id;
        ArmFolder(*w);
        folders.push_back(std::move(w));
    }
    for (auto& w : folders_)
        if (w) CloseFolder(*w);
    folders_ = std::move(folders);

    std::vector<std::unique_ptr<KeyWatch>> keys;
    for (auto& place : places.keys) {
        const std::wstring id = Key(place);
        auto it = std::find_if(keys_.begin(), keys_.end(), [&](auto& w) { return w && w->id == id; });
        if (it != keys_.end()) {
            keys.push_back(std::move(*it));
            continue;
        }
        auto w = std::make_unique<KeyWatch>();
        w->place = place;
        w->id = id;
        ArmKey(*w);
        keys.push_back(std::move(w));
    }
    for (auto& w : keys_)
        if (w) CloseKey(*w);
    keys_ = std::move(keys);
}

bool Notifier::Complete(ULONG_PTR key, DWORD bytes, DWORD error, NotifierSink& sink) {
    if (auto it = folderRoutes_.find(key); it != folderRoutes_.end()) {
        FolderEvent(*it->second, bytes, error, sink);
        return true;
    }
    if (auto it = keyRoutes_.find(key); it != keyRoutes_.end()) {
        KeyEvent(*it->second, sink);
        return true;
    }
    return key >= kFirstKey;
}

void Notifier::FolderEvent(FolderWatch& w, DWORD bytes, DWORD error, NotifierSink& sink) {
    w.pending = false;
    if (!w.atPlace) {
        // Something changed on the way to the folder: it may be back (or a step nearer).
        ArmFolder(w);
        if (w.atPlace) sink.FolderChanged(w.place);
        return;
    }
    if (error != ERROR_SUCCESS || bytes == 0) {
        // The folder told less than happened (its buffer overflowed), or it is gone.
        if (!IsFolder(w.place.path)) {
            ArmFolder(w);
            if (w.atPlace) sink.FolderChanged(w.place); // made again at once
            return;
        }
        sink.FolderChanged(w.place);
        if (!ReadChanges(w)) ArmFolder(w);
        return;
    }
    // The changes are read before the buffer is handed back for the next ones.
    struct Change {
        std::wstring path;
        bool added;
    };
    std::vector<Change> changes;
    const auto* base = reinterpret_cast<const BYTE*>(w.buffer.data());
    for (DWORD offset = 0; offset + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        const std::wstring first = name.substr(0, name.find(L'\\'));
        const bool wanted =
            w.place.names.empty() || std::any_of(w.place.names.begin(), w.place.names.end(), [&](auto& n) {
                return FoldPath(n) == FoldPath(first);
            });
        if (wanted && !name.empty())
            changes.push_back({w.place.path + L"\\" + name, info->Action == FILE_ACTION_ADDED ||
                                                                 info->Action == FILE_ACTION_RENAMED_NEW_NAME});
        if (info->NextEntryOffset == 0) break;
        offset += info->NextEntryOffset;
    }
    const bool rearmed = ReadChanges(w);
    for (auto& c : changes) sink.EntryChanged(w.place, c.path, c.added);
    if (!rearmed) {
        ArmFolder(w);
        if (w.atPlace) sink.FolderChanged(w.place);
    }
}

void Notifier::KeyEvent(KeyWatch& w, NotifierSink& sink) {
    const bool wasAtPlace = w.atPlace;
    // Opened again each time: a key deleted and made again is a new key.
    ArmKey(w);
    if (wasAtPlace || w.atPlace) sink.KeyChanged(w.place);
}

std::size_t Notifier::ArmedFolders() const {
    return std::count_if(folders_.begin(), folders_.end(), [](auto& w) { return w->dir && w->atPlace; });
}

std::size_t Notifier::ArmedKeys() const {
    return std::count_if(keys_.begin(), keys_.end(), [](auto& w) { return w->hkey && w->atPlace; });
}

} // namespace watch
