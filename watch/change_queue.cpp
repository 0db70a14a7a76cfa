/*
 * Gathers change notices in one map keyed by case-folded path, where a repeated notice for a key
 * only extends that object's burst. Entries pending per folder are counted, and once a folder
 * holds foldAt of them its entries merge into one folder object. TakeSettled takes out objects
 * quiet for quietMs or running for capMs, oldest first, and NextSettle tells the caller how long
 * to wait. Ticks are compared by unsigned difference, so wraparound does no harm.
 */
#include "watch/change_queue.h"

#include <algorithm>

namespace watch {
namespace {
// Windows names cannot contain '|', so these keys never clash with an entry's folded path.
const wchar_t kRegistryKey[] = L"|registry";
const wchar_t kFolderPrefix[] = L"|folder|";
const wchar_t kProfilePrefix[] = L"|profile|";
} // namespace

std::wstring FoldPath(const std::wstring& path) {
    std::wstring out = path;
    if (!out.empty()) CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

void ChangeQueue::Touch(const std::wstring& key, WatchObject object, DWORD now) {
    // try_emplace moves object only when it inserts, so object.added can still be read for an
    // existing key; there first is kept and added only grows.
    auto [it, inserted] = objects_.try_emplace(key, std::move(object));
    if (inserted) {
        it->second.first = now;
    } else {
        it->second.added = it->second.added || object.added;
    }
    it->second.last = now;
}

void ChangeQueue::AddEntry(const std::wstring& folder, const std::wstring& path, bool added, DWORD now,
                           std::uint64_t nowTime) {
    const std::wstring folderKey = FoldPath(folder);
    // A folder already pending as a whole takes the entry in.
    if (auto it = objects_.find(kFolderPrefix + folderKey); it != objects_.end()) {
        it->second.last = now;
        return;
    }
    const std::wstring key = FoldPath(path);
    if (!objects_.count(key)) {
        // Only a new entry counts toward folding: with foldAt 64, the 65th distinct entry of a
        // folder turns it into a folder object.
        if (pendingIn_[folderKey] >= timing_.foldAt) {
            AddFolder(folder, now, nowTime);
            return;
        }
        ++pendingIn_[folderKey];
    }
    Touch(key, {ObjectKind::Entry, path, folder, added}, now);
}

void ChangeQueue::AddFolder(const std::wstring& folder, DWORD now, std::uint64_t nowTime) {
    const std::wstring folderKey = FoldPath(folder);
    // Its entries pending so far go into it: the burst began with the first of them.
    DWORD first = now;
    std::uint64_t since = nowTime;
    for (auto it = objects_.begin(); it != objects_.end();) {
        if (it->second.kind == ObjectKind::Entry && FoldPath(it->second.folder) == folderKey) {
            // Ages are compared rather than ticks, so the earliest first is found across a wrap.
            if (now - it->second.first > now - first) first = it->second.first;
            it = objects_.erase(it);
        } else {
            ++it;
        }
    }
    pendingIn_.erase(folderKey);
    const std::wstring key = kFolderPrefix + folderKey;
    auto it = objects_.find(key);
    if (it == objects_.end()) {
        // Write times are not exact to the moment: a folder written a little before the burst counts.
        const std::uint64_t slack = 2ull * 10000000ull + 10000ull * (now - first);
        it = objects_
                 .emplace(key, WatchObject{ObjectKind::Folder, folder, folder, true,
                                           since > slack ? since - slack : 0, first, now})
                 .first;
    }
    it->second.last = now;
}

void ChangeQueue::AddProfile(const std::wstring& profile, DWORD now) {
    Touch(kProfilePrefix + FoldPath(profile), {ObjectKind::Profile, profile, profile}, now);
}

void ChangeQueue::AddRegistry(DWORD now) {
    Touch(kRegistryKey, {ObjectKind::Registry, L"", L""}, now);
}

bool ChangeQueue::Settled(const WatchObject& o, DWORD now) const {
    return now - o.last >= timing_.quietMs || now - o.first >= timing_.capMs;
}

std::vector<WatchObject> ChangeQueue::TakeSettled(DWORD now, bool all) {
    std::vector<WatchObject> out;
    for (auto it = objects_.begin(); it != objects_.end();) {
        if (!all && !Settled(it->second, now)) {
            ++it;
            continue;
        }
        // Taken entries give back their count, erased at zero, so a later burst in the folder
        // counts from scratch.
        if (it->second.kind == ObjectKind::Entry) {
            auto count = pendingIn_.find(FoldPath(it->second.folder));
            if (count != pendingIn_.end() && --count->second == 0) pendingIn_.erase(count);
        }
        out.push_back(std::move(it->second));
        it = objects_.erase(it);
    }
    // Changes come in the order they were made; a scan follows it (a folder before what it holds).
    std::stable_sort(out.begin(), out.end(), [now](const WatchObject& a, const WatchObject& b) {
        return now - a.first > now - b.first;
    });
    return out;
}

// Any object already settled means 0. Otherwise both differences are below their limits, so the
// subtractions cannot wrap: quiet 500 with last 200 ms ago gives 300, cap 5000 with first 4900 ago
// gives 100, and the least, 100, is kept.
DWORD ChangeQueue::NextSettle(DWORD now) const {
    DWORD next = INFINITE;
    for (auto& [key, o] : objects_) {
        if (Settled(o, now)) return 0;
        const DWORD quiet = timing_.quietMs - (now - o.last);
        const DWORD cap = timing_.capMs - (now - o.first);
        next = std::min(next, std::min(quiet, cap));
    }
    return next;
}

} // namespace watch
