// The depth-first walk of a tree, listing ahead of itself while the content workers read, and what it
// leaves to the cookie step.
#include "kvctl/scan/scanner.h"
#include "kvctl/platform/locations.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <climits>

namespace kvw::scan {

// The cookie databases are the cookie step's alone; their names are looked at first, as that is cheap.
// Their -wal, -journal and -shm files go with them.
bool Scanner::IsCookieDatabase(const std::wstring& name, const std::wstring& dir) const {
    if (cookieDatabases_.empty()) return false;
    std::wstring_view n(name);
    for (std::wstring_view suffix : {L"-wal", L"-journal", L"-shm"})
        if (n.size() > suffix.size() && kv::EqualNoCase(n.substr(n.size() - suffix.size()), suffix)) {
            n.remove_suffix(suffix.size());
            break;
        }
    if (!kv::EqualNoCase(n, L"Cookies") && !kv::EqualNoCase(n, L"cookies.sqlite")) return false;
    std::wstring path = dir;
    path.append(1, L'\\').append(n);
    return cookieDatabases_.count(kv::FoldCase(path)) != 0;
}

bool Scanner::IsCookieStore(const std::wstring& path) const {
    std::wstring folded = kv::FoldCase(path);
    for (auto& store : cookieStoreDirs_)
        if (folded == store) return true;
    return false;
}

bool Scanner::InCookieStore(const std::wstring& path) const {
    std::wstring folded = kv::FoldCase(path);
    for (auto& store : cookieStoreDirs_)
        if (folded == store || (folded.size() > store.size() && folded.compare(0, store.size(), store) == 0 &&
                                folded[store.size()] == L'\\'))
            return true;
    return false;
}

// True when the walk goes down into this folder (a detected folder is an object of its own, and a
// cookie store belongs to the cookie step).
bool Scanner::Descends(WalkEntry& e, const std::wstring& path, int depth, int maxDepth, WalkMode mode) {
    if (e.descent == WalkEntry::Unknown) {
        const bool reparse = (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        bool go = !reparse && depth < maxDepth;
        if (go && mode == WalkMode::Files) go = !FolderMatches(path) && !IsCookieStore(path);
        e.descent = go ? WalkEntry::Descend : WalkEntry::Pass;
    }
    return e.descent == WalkEntry::Descend;
}

// One walk of a tree. Each level's entries are read whole and its handle closed before going down: under
// Wine an open search handle per level makes every listing below it several times slower. Memory is the
// entries of the folders on the current path, and of the few folders listed ahead, only.
class Scanner::TreeWalk {
public:
    TreeWalk(Scanner& scanner, int maxDepth, WalkMode mode)
        : s_(scanner), maxDepth_(maxDepth), mode_(mode),
          pool_(scanner.defs_->sizes.empty() ? 0 : scanner.defs_->sizes.back()),
          hashing_(mode == WalkMode::Files && !scanner.defs_->sizes.empty()),
          noting_(mode == WalkMode::Files && maxDepth != INT_MAX) {}
    ~TreeWalk() { pool_.Cancel(); }

    void Run(const std::wstring& root) {
        Enter(root, 0, nullptr);
        while (!stack_.empty() && !s_.stopped_)
            if (!Step()) break;
    }

private:
    struct Frame {
        std::wstring dir;
        std::vector<WalkEntry> entries;
        std::size_t next;
        int depth;
        std::size_t aheadFrom; // as in Listing
        bool examined;         // this scan examined the folder's own entries in an earlier walk
    };

    int Below(int depth) const { return maxDepth_ - depth; }
    bool WalkedBefore(const std::wstring& dir) const {
        return noting_ && s_.walked_.count(kv::FoldCase(dir)) != 0;
    }

    void Enter(const std::wstring& dir, int depth, std::unique_ptr<Listing> listing) {
        bool examined = false;
        if (noting_) {
            auto [it, first] = s_.walked_.try_emplace(kv::FoldCase(dir), Below(depth));
            examined = !first;
            if (examined && it->second >= Below(depth)) return; // nothing here or below is new
            it->second = Below(depth);
        }
        if (!listing) listing = s_.List(dir, hashing_ && !examined ? &pool_ : nullptr);
        if (!examined)
            for (auto& [location, reason] : listing->notExamined)
                s_.NotExamined(location, reason);
        if (listing->listed)
            stack_.push_back({dir, std::move(listing->entries), 0, depth, listing->aheadFrom, examined});
    }

    // While a worker is still reading the file the walk has reached, the walk lists the next folder it
    // will go into (in walk order, below folders already listed ahead), so the workers are never short of
    // files and the scanning thread does now what it would do later anyway.
    bool ListAheadIn(std::vector<WalkEntry>& entries, std::size_t& from, const std::wstring& dir, int depth) {
        // `from` moves past every entry whose whole tree is listed, so each entry is looked at about once
        // however often this runs.
        for (; from < entries.size(); ++from) {
            WalkEntry& e = entries[from];
            if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY) || e.name.empty()) continue;
            if (e.descent == WalkEntry::Pass) continue;
            if (e.ahead) {
                if (ListAheadIn(e.ahead->entries, e.ahead->aheadFrom, e.ahead->dir, depth + 1)) return true;
                continue;
            }
            std::wstring path = dir + L"\\" + e.name;
            if (!s_.Descends(e, path, depth, maxDepth_, mode_)) continue;
            if (WalkedBefore(path)) continue; // listed when reached, without reading its files again
            e.ahead = s_.List(path, &pool_);
            ++ahead_;
            aheadEntries_ += e.ahead->entries.size();
            return true;
        }
        return false;
    }

    bool ListAhead() {
        if (ahead_ >= kAheadFolders || aheadEntries_ >= kAheadEntries) return false;
        for (std::size_t k = stack_.size(); k-- > 0;) {
            Frame& f = stack_[k];
            f.aheadFrom = std::max(f.aheadFrom, f.next);
            if (ListAheadIn(f.entries, f.aheadFrom, f.dir, f.depth)) return true;
        }
        return false;
    }

    // The next entry of the folder on top of the path; false when the scan is to stop.
    bool Step() {
        Frame& top = stack_.back();
        if (top.next == top.entries.size()) {
            stack_.pop_back();
            return true;
        }
        WalkEntry& e = top.entries[top.next++];
        const int depth = top.depth;
        const bool isDir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool reparse = (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (e.name.empty()) return true; // an unusable name without a short one: counted when listed
        // Built in buffers kept for the whole walk, so their memory is taken once, not per object.
        std::wstring& path = s_.pathBuffer_;
        path.assign(top.dir).append(1, L'\\').append(e.name);
        // In a cookie store only the cookie files are objects; its folders are just gone through.
        if (isDir && mode_ == WalkMode::Cookies) {
            if (s_.Descends(e, path, depth, maxDepth_, mode_)) Enter(path, depth + 1, nullptr);
            return true;
        }
        // A folder examined by an earlier walk of this scan: only its folders, for what lies deeper.
        if (top.examined && !isDir) return true;
        if (!s_.Continue()) return false;
        if (isDir) {
            if (!top.examined) s_.CheckFolder(path);
            if (s_.Descends(e, path, depth, maxDepth_, mode_)) {
                if (e.ahead) {
                    --ahead_;
                    aheadEntries_ -= e.ahead->entries.size();
                }
                Enter(path, depth + 1, std::move(e.ahead)); // may move the stack: top and e are not used
                                                            // after this
            }
        } else if (mode_ == WalkMode::Cookies) {
            if (!reparse) s_.CheckCookie(path);
        } else if (s_.IsCookieDatabase(e.name, top.dir)) {
            return true; // never given to the content workers (see List)
        } else {
            std::wstring& location = s_.locationBuffer_;
            MakeLocation(L"File", path, location);
            s_.Starting(location);
            s_.MatchFilePatterns(path, location);
            if (e.job) {
                std::unique_ptr<ContentJob> job = std::move(e.job);
                s_.Judge(pool_.Take(job.get(), s_.buffer_, [this] { return ListAhead(); }), location);
            }
        }
        return true;
    }

    Scanner& s_;
    const int maxDepth_;
    const WalkMode mode_;
    std::vector<Frame> stack_;
    // Declared after the stack, so it is gone (its workers stopped) before the jobs it points into.
    ContentPool pool_;
    const bool hashing_;
    // Walks of a set depth (the quick locations) note their folders, so that one inside another is not
    // examined twice; a walk of a whole tree notes nothing (a drive's folders would take tens of megabytes),
    // and the quick steps' folders are far fewer.
    const bool noting_;
    std::size_t ahead_ = 0, aheadEntries_ = 0; // folders listed ahead and not yet reached, their entries
};

void Scanner::Walk(const std::wstring& rootIn, int maxDepth, WalkMode mode) {
    std::wstring root = rootIn;
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/'))
        root.pop_back();
    // Cookie files are the cookie step's objects alone, so that its option governs them in every scan.
    if (mode == WalkMode::Files && InCookieStore(root)) return;
    TreeWalk(*this, maxDepth, mode).Run(root);
}

} // namespace kvw::scan
