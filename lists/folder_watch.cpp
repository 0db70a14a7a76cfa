#include "lists/folder_watch.h"

#include <system_error>

namespace {

// A session is published by a rename, rewritten in place by a partial restore and removed by a delete.
constexpr DWORD kFileChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder above `folder` (which ends in a backslash), with its backslash; empty for a root.
std::wstring ParentOf(const std::wstring& folder) {
    const std::size_t end = folder.find_last_not_of(L'\\');
    if (end == std::wstring::npos) return {};
    const std::size_t slash = folder.rfind(L'\\', end);
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

} // namespace

FolderWatch::FolderWatch(std::wstring folder, HWND window, UINT message)
    : folder_(std::move(folder)), parent_(ParentOf(folder_)), window_(window), message_(message),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!stop_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    // Armed before the caller goes on: a change made once the watch exists is never missed.
    Arm();
    thread_ = std::thread([this] { Run(); });
}

FolderWatch::~FolderWatch() {
    SetEvent(stop_.Get());
    if (thread_.joinable()) thread_.join();
}

void FolderWatch::Post() {
    if (!posted_.exchange(true) && !PostMessageW(window_, message_, 0, 0)) posted_ = false;
}

void FolderWatch::Arm() {
    for (;;) {
        own_ = true;
        change_.Reset(FindFirstChangeNotificationW(folder_.c_str(), FALSE, kFileChanges));
        if (change_) return;
        // A folder that is there but cannot be watched is not followed; one that is not there is waited for.
        if (IsFolder(folder_) || parent_.empty()) return;
        own_ = false;
        change_.Reset(FindFirstChangeNotificationW(parent_.c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME));
        if (!change_ || !IsFolder(folder_)) return;
        // It appeared before its parent was watched: that is a change, and the folder itself is watched now.
        Post();
    }
}

void FolderWatch::Run() {
    for (;;) {
        // Nothing watched: there is nothing to tell until the watch ends.
        const HANDLE waits[] = {stop_.Get(), change_.Get()};
        if (WaitForMultipleObjects(change_ ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        if (own_) {
            Post();
            // A folder that went away leaves a handle that tells no more of it: its return is watched for.
            if (IsFolder(folder_) && FindNextChangeNotification(change_.Get())) continue;
        } else if (!IsFolder(folder_)) {
            if (FindNextChangeNotification(change_.Get())) continue;
            return;
        } else {
            Post();
        }
        Arm();
    }
}
