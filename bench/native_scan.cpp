// native-scan: a native Linux, multi-threaded rule scanner, the yardstick a full scan under Wine is held to.
//
//   native-scan RULES DIR [THREADS]
//
// RULES holds one content rule a line, "SIZE SHA256-HEX", the same size-then-hash rules the engine's
// definitions carry. THREADS (default: one a core) walk DIR together from a shared queue of folders; every
// regular file is sized (fstatat), and every file whose size a rule lists is opened, read whole, hashed and
// matched. Links are never followed. Prints one line of figures that bench/scan-bench reads.
//
// Built for the host (not under Wine) by bench/scan-bench with the engine core's SHA-256.
#include "kvctl/core/sha256.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Rules = std::unordered_map<std::uint64_t, std::vector<kv::Digest>>;

bool LoadRules(const char* file, Rules& rules) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::uint64_t size = 0;
        std::string hex;
        kv::Digest digest;
        if (!(fields >> size >> hex) || !kv::DigestFromHex(hex, digest)) {
            std::fprintf(stderr, "native-scan: bad rule: %s\n", line.c_str());
            return false;
        }
        rules[size].push_back(digest);
    }
    return true;
}

// Folders still to list, shared by the threads; the walk ends when the queue is empty and no thread is
// listing a folder (which could add more).
class FolderQueue {
public:
    void Push(std::string folder) {
        std::lock_guard<std::mutex> lock(mutex_);
        folders_.push_back(std::move(folder));
        ready_.notify_one();
    }
    // False when the walk is over.
    bool Pop(std::string& folder) {
        std::unique_lock<std::mutex> lock(mutex_);
        --busy_;
        if (busy_ == 0 && folders_.empty()) ready_.notify_all();
        ready_.wait(lock, [this] { return !folders_.empty() || busy_ == 0; });
        if (folders_.empty()) return false;
        folder = std::move(folders_.back());
        folders_.pop_back();
        ++busy_;
        return true;
    }
    explicit FolderQueue(int threads) : busy_(threads) {}

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::string> folders_;
    int busy_;
};

struct alignas(64) Counts {
    std::uint64_t files = 0, folders = 0, listed = 0, hashed = 0, matches = 0, unreadable = 0;
    void Add(const Counts& o) {
        files += o.files;
        folders += o.folders;
        listed += o.listed;
        hashed += o.hashed;
        matches += o.matches;
        unreadable += o.unreadable;
    }
};

// Reads the file whole and hashes it; a file that changed size since it was sized matches nothing.
bool HashFile(int folder, const char* name, std::uint64_t size, std::vector<unsigned char>& buffer,
              kv::Digest& digest) {
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    kv::Sha256 sha;
    std::uint64_t total = 0;
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        sha.Update(buffer.data(), static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    close(fd);
    if (total != size) return false;
    digest = sha.Final();
    return true;
}

void Worker(FolderQueue& queue, const Rules& rules, Counts& counts) {
    std::vector<unsigned char> buffer(1 << 20);
    std::string folder;
    while (queue.Pop(folder)) {
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ++counts.unreadable;
            continue;
        }
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            ++counts.unreadable;
            continue;
        }
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
            struct stat st;
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++counts.unreadable;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                ++counts.folders;
                queue.Push(folder + "/" + e->d_name);
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;
            ++counts.files;
            auto rule = rules.find(static_cast<std::uint64_t>(st.st_size));
            if (rule == rules.end()) continue;
            ++counts.listed;
            kv::Digest digest;
            if (!HashFile(fd, e->d_name, static_cast<std::uint64_t>(st.st_size), buffer, digest)) {
                ++counts.unreadable;
                continue;
            }
            counts.hashed += static_cast<std::uint64_t>(st.st_size);
            if (std::find(rule->second.begin(), rule->second.end(), digest) != rule->second.end())
                ++counts.matches;
        }
        closedir(dir);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: native-scan RULES DIR [THREADS]\n");
        return 2;
    }
    Rules rules;
    if (!LoadRules(argv[1], rules)) {
        std::fprintf(stderr, "native-scan: cannot read the rules in %s\n", argv[1]);
        return 2;
    }
    std::size_t count = 0;
    for (auto& r : rules)
        count += r.second.size();
    int threads = argc == 4 ? std::atoi(argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(threads, 1);

    auto start = std::chrono::steady_clock::now();
    FolderQueue queue(threads);
    queue.Push(argv[2]);
    std::vector<Counts> counts(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(Worker, std::ref(queue), std::cref(rules), std::ref(counts[static_cast<std::size_t>(i)]));
    for (auto& t : pool)
        t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Counts total;
    for (auto& c : counts)
        total.Add(c);
    std::printf("native: %zu rules, %d threads, %llu files, %llu folders, %llu listed, %llu bytes hashed, "
                "%llu matches, %llu unreadable, %.3f s, %s\n",
                count, threads, (unsigned long long)total.files, (unsigned long long)total.folders,
                (unsigned long long)total.listed, (unsigned long long)total.hashed,
                (unsigned long long)total.matches, (unsigned long long)total.unreadable, seconds,
                kv::Sha256::HardwareAccelerated() ? "SHA instructions" : "portable code");
    return 0;
}
