#include "kvctl/platform/definition_cache.h"

#include "kvctl/platform/files.h"

#include "kvctl/core/text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

namespace kvw {

namespace {

// A definition file read where it lies. No handle is kept between reads: a set in use must not stop the
// files from being replaced, set aside and deleted (an update, the program's first-update backup), nor
// from being written in place. Each read opens the file and checks that it is still the one loaded (its
// size and the checksum in its header); a file replaced since reads as unreadable, and the set is read
// anew once the files' stamp shows the change.
class FileDatSource final : public kv::DatSource {
public:
    static constexpr std::uint64_t kChecksumAt = 24; // the header's body checksum
    FileDatSource(std::wstring path, std::uint64_t size, const char (&checksum)[32])
        : path_(std::move(path)), size_(size) {
        std::memcpy(checksum_, checksum, sizeof checksum_);
    }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
        if (auto held = Held()) return Read(held->Get(), offset, buffer, n);
        UniqueFile f = OpenSame();
        return f && Read(f.Get(), offset, buffer, n);
    }
    std::shared_ptr<void> Hold() const override {
        std::lock_guard<std::mutex> guard(lock_);
        if (auto held = held_.lock()) return held;
        UniqueFile f = OpenSame();
        if (!f) return nullptr;
        auto held = std::make_shared<UniqueFile>(std::move(f));
        held_ = held;
        return held;
    }

    // What tells one file from another under the same name: its size and its header's body checksum
    // (zeros for a file too short to hold one).
    static bool ReadStamp(HANDLE file, std::uint64_t& size, char (&checksum)[32]) {
        LARGE_INTEGER length;
        std::memset(checksum, 0, sizeof checksum);
        if (!GetFileSizeEx(file, &length)) return false;
        size = static_cast<std::uint64_t>(length.QuadPart);
        return size < kChecksumAt + 32 || Read(file, kChecksumAt, checksum, 32);
    }
    static UniqueFile Open(const std::wstring& path) {
        return UniqueFile(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    static bool Read(HANDLE file, std::uint64_t offset, void* buffer, std::size_t n) {
        auto* out = static_cast<char*>(buffer);
        while (n > 0) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 24));
            if (!ReadFile(file, out, want, &got, &at) || got == 0) return false;
            out += got;
            offset += got;
            n -= got;
        }
        return true;
    }

private:
    // The file at the path, if it is still the one loaded: its size and header checksum unchanged.
    UniqueFile OpenSame() const {
        UniqueFile f = Open(path_);
        std::uint64_t size = 0;
        char checksum[32];
        if (!f || !ReadStamp(f.Get(), size, checksum) || size != size_ ||
            std::memcmp(checksum, checksum_, 32) != 0)
            return UniqueFile();
        return f;
    }
    std::shared_ptr<UniqueFile> Held() const {
        std::lock_guard<std::mutex> guard(lock_);
        return held_.lock();
    }

    std::wstring path_;
    std::uint64_t size_;
    char checksum_[32];
    mutable std::mutex lock_;
    mutable std::weak_ptr<UniqueFile> held_; // kept open by whoever holds it
};

} // namespace

std::unique_ptr<kv::DatSource> OpenDatSource(const std::wstring& path) {
    UniqueFile f = FileDatSource::Open(path);
    std::uint64_t size = 0;
    char checksum[32];
    if (!f || !FileDatSource::ReadStamp(f.Get(), size, checksum)) return nullptr;
    return std::make_unique<FileDatSource>(path, size, checksum);
}

namespace {

bool LoadDefinitionsFrom(const std::wstring& folder, kv::Definitions& defs, std::string& error,
                         bool orBackups, kv::Verify verify) {
    std::wstring dir = WithBackslash(folder);
    return kv::LoadDefinitions(
        [&](const std::string& name) {
            // The program sets three files aside under "_" names around its first update; a program
            // ended meanwhile leaves them so until its next start. They are read where they are (never
            // moved: that is the program's), so that KVClean and the engine go on working.
            const std::wstring file = kv::Utf8ToWide(name);
            std::unique_ptr<kv::DatSource> source = OpenDatSource(dir + file);
            if (!source && orBackups && name != kv::kIncrementFile &&
                GetFileAttributesW(LongPath(dir + file).c_str()) == INVALID_FILE_ATTRIBUTES)
                source = OpenDatSource(dir + L"_" + file);
            return source;
        },
        defs, error, verify);
}

} // namespace

bool LoadDefinitionsFrom(const std::wstring& folder, kv::Definitions& defs, std::string& error,
                         bool orBackups) {
    return LoadDefinitionsFrom(folder, defs, error, orBackups, kv::Verify::WhereCheap);
}

std::wstring DefinitionsStamp(const std::wstring& folder) {
    std::wstring stamp, dir = WithBackslash(folder);
    for (auto& name : kv::DefinitionFileNames()) {
        // The file the loader reads: under its own name, else under its first-update backup name.
        const std::wstring file = kv::Utf8ToWide(name);
        WIN32_FILE_ATTRIBUTE_DATA fad;
        const bool own =
            GetFileAttributesExW(LongPath(dir + file).c_str(), GetFileExInfoStandard, &fad) != FALSE;
        if (!own && (GetFileAttributesW(LongPath(dir + file).c_str()) != INVALID_FILE_ATTRIBUTES ||
                     !GetFileAttributesExW(LongPath(dir + L"_" + file).c_str(), GetFileExInfoStandard, &fad)))
            return {};
        wchar_t part[96];
        swprintf(part, 96, L"%ls%lx.%lx.%lx.%lx.%lx.%lx;", own ? L"" : L"_", fad.nFileSizeHigh,
                 fad.nFileSizeLow, fad.ftLastWriteTime.dwHighDateTime, fad.ftLastWriteTime.dwLowDateTime,
                 fad.ftCreationTime.dwHighDateTime, fad.ftCreationTime.dwLowDateTime);
        stamp += part;
    }
    // The increment, where there is one (it has no backup name).
    WIN32_FILE_ATTRIBUTE_DATA fad;
    if (GetFileAttributesExW(LongPath(dir + kv::Utf8ToWide(kv::kIncrementFile)).c_str(),
                             GetFileExInfoStandard, &fad)) {
        wchar_t part[96];
        swprintf(part, 96, L"+%lx.%lx.%lx.%lx.%lx.%lx;", fad.nFileSizeHigh, fad.nFileSizeLow,
                 fad.ftLastWriteTime.dwHighDateTime, fad.ftLastWriteTime.dwLowDateTime,
                 fad.ftCreationTime.dwHighDateTime, fad.ftCreationTime.dwLowDateTime);
        stamp += part;
    }
    return stamp;
}

SharedDefinitions LoadSharedDefinitions(const std::wstring& folder, std::string& error) {
    struct Held {
        std::wstring stamp;
        std::weak_ptr<const kv::Definitions> defs;
    };
    static std::mutex lock;
    static std::map<std::wstring, Held> held; // by folder
    // The stamp is taken before the files are read: files replaced meanwhile give a later load another
    // stamp, so a set is never handed out under the stamp of files it was not read from.
    const std::wstring stamp = DefinitionsStamp(folder);
    const std::wstring key = kv::FoldCase(WithBackslash(folder));
    // A set whose lookups found a damaged block is not handed out again: the files are read anew and
    // checked whole, so that they are refused with the reason until they are replaced.
    kv::Verify verify = kv::Verify::WhereCheap;
    if (!stamp.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = held.find(key);
        if (it != held.end() && it->second.stamp == stamp) {
            if (SharedDefinitions defs = it->second.defs.lock()) {
                if (defs->Damage().empty()) return defs;
                verify = kv::Verify::All;
            }
        }
    }
    auto fresh = std::make_shared<kv::Definitions>();
    if (!LoadDefinitionsFrom(folder, *fresh, error, true, verify)) return nullptr;
    if (!stamp.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        held[key] = Held{stamp, fresh};
    }
    return fresh;
}

const SharedDefinitions& NoDefinitions() {
    static const SharedDefinitions empty = std::make_shared<const kv::Definitions>();
    return empty;
}

} // namespace kvw
