/*
 * Win32 helpers for the engine: path forms, whole-file reads and hashes, writes made visible only
 * by a final rename, definition files read where they lie, a per-process cache of loaded
 * definitions, registry path splitting, COM error info and link-checked opens.
 * LoadSharedDefinitions takes DefinitionsStamp before it loads through LoadDefinitionsFrom, which
 * opens each file with OpenDatSource and falls back to the "_" backup name. Each FileDatSource
 * read reopens its file and compares size and header checksum with those recorded at open.
 * AtomicFile's caller-named constructor and OpenExact both compare a handle's FinalPathOf against
 * the path asked for.
 */
#include "kvctl/platform.h"

#include "kvctl/core/allowlist.h"
#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include "base/win/error.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

namespace kvw {

std::wstring LongPath(const std::wstring& p) {
    // A "\\?\" path is returned as is. "\\srv\share\x" becomes "\\?\UNC\srv\share\x". "C:/a/b"
    // becomes "\\?\C:\a\b". Relative and "C:x" paths are left alone, because the prefix only works
    // for absolute paths.
    if (p.rfind(L"\\\\?\\", 0) == 0) return p;
    if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
    if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) {
        std::wstring out = L"\\\\?\\" + p;
        // Slashes must become backslashes because the system passes a "\\?\" path on without
        // converting them.
        for (auto& c : out)
            if (c == L'/') c = L'\\';
        return out;
    }
    return p;
}

std::wstring WithBackslash(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder;
}

// Returns empty when there is no separator. "C:\a" gives "C:", and "C:\a\" gives "C:\a".
std::wstring ParentOf(const std::wstring& path) {
    auto p = path.find_last_of(L"\\/");
    return p == std::wstring::npos ? std::wstring() : path.substr(0, p);
}

std::wstring FileNameOf(const std::wstring& path) {
    auto p = path.find_last_of(L"\\/");
    return p == std::wstring::npos ? path : path.substr(p + 1);
}

std::wstring ExpandEnv(const std::wstring& s) {
    return kv::ExpandVariables(s, [](const std::wstring& name, std::wstring& value) {
        // A call with no buffer returns the length needed, counting the terminator. A result of n
        // or more on the second call means the variable grew between the calls, so the name is
        // treated as unknown.
        DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        if (n == 0) return false;
        std::wstring buf(n, L'\0');
        DWORD got = GetEnvironmentVariableW(name.c_str(), buf.data(), n);
        if (got == 0 || got >= n) return false;
        buf.resize(got);
        // Trailing backslashes are trimmed, keeping at least three characters: "C:\Temp\" becomes
        // "C:\Temp" while "C:\" stays. "%X%\y" therefore expands without a doubled separator.
        while (buf.size() > 3 && buf.back() == L'\\')
            buf.pop_back();
        value = buf;
        return true;
    });
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::uint64_t maxSize) {
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    LARGE_INTEGER size;
    // An oversized file is refused before anything is allocated for it.
    if (!GetFileSizeEx(f.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > maxSize) return false;
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        // Reads go a megabyte at a time because ReadFile takes a DWORD count. A zero-byte read
        // before the end means the file shrank after it was sized, and the read fails.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!ReadFile(f.Get(), bytes.data() + done, want, &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

// The size is counted from the bytes actually hashed, not from GetFileSizeEx. A file that grows
// while it is read still fails once it passes maxSize.
bool HashWholeFile(const std::wstring& path, std::uint64_t maxSize, std::uint64_t& size, kv::Digest& digest) {
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER length;
    if (!f || !GetFileSizeEx(f.Get(), &length) || static_cast<std::uint64_t>(length.QuadPart) > maxSize)
        return false;
    kv::Sha256 h;
    std::vector<char> buffer(1u << 20);
    size = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) break;
        h.Update(buffer.data(), got);
        size += got;
        if (size > maxSize) return false;
    }
    digest = h.Final();
    return true;
}

// Creates PATH.tmp with CREATE_ALWAYS and no sharing. opened_ records that a temporary exists for
// the destructor to remove.
AtomicFile::AtomicFile(std::wstring path) : path_(std::move(path)), temporary_(path_ + L".tmp") {
    file_.Reset(CreateFileW(LongPath(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    opened_ = static_cast<bool>(file_);
    if (!opened_) error_ = GetLastError();
}

AtomicFile::AtomicFile(std::wstring path, std::wstring temporary)
    : path_(std::move(path)), temporary_(std::move(temporary)), exclusive_(true) {
    // CREATE_NEW fails when anything already lies at that name. DELETE access lets this handle
    // later mark itself for deletion and rename itself.
    file_.Reset(CreateFileW(LongPath(temporary_).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    opened_ = static_cast<bool>(file_);
    if (!opened_) {
        error_ = GetLastError();
        return;
    }
    // The folder may lead through a link: then nothing is written there.
    std::wstring resolved;
    // The resolved path is compared with temporary_ exactly as given, so the caller must name the
    // temporary in plain drive form or every open is refused. On a mismatch the file is marked
    // delete-on-close and then closed, which removes it.
    if (!kv::NormalizeDrivePath(FinalPathOf(file_.Get()), resolved) ||
        !kv::EqualNoCase(resolved, temporary_)) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        SetFileInformationByHandle(file_.Get(), FileDispositionInfo, &dispose, sizeof dispose);
        file_.Reset();
        opened_ = false;
        error_ = ERROR_CANT_ACCESS_FILE;
    }
}

// An uncommitted caller-named temporary is deleted through its own handle, so a name that has
// since been swapped for a link is never touched. The plain form closes first and then deletes by
// name.
AtomicFile::~AtomicFile() {
    if (!opened_ || committed_) return;
    if (exclusive_ && file_) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        SetFileInformationByHandle(file_.Get(), FileDispositionInfo, &dispose, sizeof dispose);
        return;
    }
    file_.Reset();
    DeleteFileW(LongPath(temporary_).c_str());
}

bool AtomicFile::Append(std::string_view data) {
    if (!file_) return false;
    if (data.empty()) return true;
    DWORD written = 0;
    // The last error is cleared first so that a short write reporting success can be recognised.
    // That case is recorded as ERROR_DISK_FULL.
    SetLastError(ERROR_SUCCESS);
    if (WriteFile(file_.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
        written == data.size())
        return true;
    error_ = GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
    return false;
}

bool AtomicFile::Commit() {
    if (!file_) return false;
    // The data is flushed before the rename, so the name never points at content still in cache.
    if (!FlushFileBuffers(file_.Get())) {
        error_ = GetLastError();
        return false;
    }
    if (exclusive_) {
        const std::wstring target = L"\\??\\" + path_;
        std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
        auto* ri = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
        ri->ReplaceIfExists = TRUE;
        ri->RootDirectory = nullptr;
        ri->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
        std::copy(target.begin(), target.end(), ri->FileName);
        if (!SetFileInformationByHandle(file_.Get(), FileRenameInfo, ri, static_cast<DWORD>(rename.size()))) {
            error_ = GetLastError();
            return false;
        }
        // committed_ keeps the destructor from deleting the file that now lies at path_.
        committed_ = true;
        file_.Reset();
        return true;
    }
    // The handle is closed before MoveFileExW because the temporary was opened with no sharing.
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
    file_.Reset();
    if (!MoveFileExW(LongPath(temporary_).c_str(), LongPath(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error_ = GetLastError();
        return false;
    }
    committed_ = true;
    return true;
}

bool WriteFileAtomic(const std::wstring& path, const std::string& bytes) {
    DWORD error = ERROR_SUCCESS;
    {
        AtomicFile file(path);
        if (file.Opened() && file.Append(bytes) && file.Commit()) return true;
        error = file.Error();
    } // the temporary is deleted here
    SetLastError(error);
    return false;
}

namespace {

// A definition file read where it lies. No handle is kept between reads: a set in use must not stop the
// files from being replaced, set aside and deleted (an update, the program's first-update backup), nor
// from being written in place. Each read opens the file and checks that it is still the one loaded (its
// size and the checksum in its header); a file replaced since reads as unreadable, and the set is read
// anew once the files' stamp shows the change.
class FileDatSource final : public kv::DatSource {
public:
    // The header's body checksum is 32 bytes at offset 24, so a stamp needs a file of at least 56
    // bytes.
    static constexpr std::uint64_t kChecksumAt = 24; // the header's body checksum
    FileDatSource(std::wstring path, std::uint64_t size, const char (&checksum)[32])
        : path_(std::move(path)), size_(size) {
        std::memcpy(checksum_, checksum, sizeof checksum_);
    }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
        // While someone holds the file, reads reuse that handle. Otherwise each read opens the
        // file and checks its stamp afresh.
        if (auto held = Held()) return Read(held->Get(), offset, buffer, n);
        UniqueFile f = OpenSame();
        return f && Read(f.Get(), offset, buffer, n);
    }
    std::shared_ptr<void> Hold() const override {
        // The handle is shared through a weak_ptr, so it stays open only while some holder keeps
        // the returned pointer. Under the lock, concurrent Hold calls share one handle instead of
        // opening several.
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
        // A file shorter than 56 bytes counts as stamped, with the zeroed checksum, and is told
        // apart by size alone.
        return size < kChecksumAt + 32 || Read(file, kChecksumAt, checksum, 32);
    }
    static UniqueFile Open(const std::wstring& path) {
        return UniqueFile(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    static bool Read(HANDLE file, std::uint64_t offset, void* buffer, std::size_t n) {
        auto* out = static_cast<char*>(buffer);
        while (n > 0) {
            OVERLAPPED at{};
            // The offset in OVERLAPPED positions each read on its own, so readers sharing one
            // handle do not depend on the file pointer. Chunks are capped at 16 MiB. A zero-byte
            // read means the file ended before n bytes, and the read fails.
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
        // A stamp that cannot be read, or any difference in size or checksum, yields an empty
        // handle. ReadAt and Hold then fail as unreadable.
        if (!f || !ReadStamp(f.Get(), size, checksum) || size != size_ || std::memcmp(checksum, checksum_, 32) != 0)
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
    // The stamp recorded here is the one every later read is checked against. This handle is
    // closed on return.
    UniqueFile f = FileDatSource::Open(path);
    std::uint64_t size = 0;
    char checksum[32];
    if (!f || !FileDatSource::ReadStamp(f.Get(), size, checksum)) return nullptr;
    return std::make_unique<FileDatSource>(path, size, checksum);
}

namespace {

bool LoadDefinitionsFrom(const std::wstring& folder, kv::Definitions& defs, std::string& error, bool orBackups,
                         kv::Verify verify) {
    std::wstring dir = WithBackslash(folder);
    return kv::LoadDefinitions(
        [&](const std::string& name) {
            // The program sets three files aside under "_" names around its first update; a program
            // ended meanwhile leaves them so until its next start. They are read where they are (never
            // moved: that is the program's), so that KVClean and the engine go on working.
            const std::wstring file = kv::Utf8ToWide(name);
            std::unique_ptr<kv::DatSource> source = OpenDatSource(dir + file);
            // The "_" name is tried only when nothing at all lies under the file's own name. A
            // file that exists but cannot be opened is not replaced by its backup, and the
            // increment file never is.
            if (!source && orBackups && name != kv::kIncrementFile && GetFileAttributesW(LongPath(dir + file).c_str()) == INVALID_FILE_ATTRIBUTES)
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
    // Each file adds a part of hex fields: size high, size low, then last-write and creation times
    // as high and low halves. The part is prefixed "_" when taken from the backup name, and the
    // increment's part is prefixed "+". For example, a 0x1234-byte file under its own name starts
    // "0.1234.".
    std::wstring stamp, dir = WithBackslash(folder);
    for (auto& name : kv::DefinitionFileNames()) {
        // The file the loader reads: under its own name, else under its first-update backup name.
        const std::wstring file = kv::Utf8ToWide(name);
        WIN32_FILE_ATTRIBUTE_DATA fad;
        const bool own = GetFileAttributesExW(LongPath(dir + file).c_str(), GetFileExInfoStandard, &fad) != FALSE;
        // The same choice as the loader: the backup is used only when the own name is absent. Any
        // file found nowhere gives an empty stamp.
        if (!own && (GetFileAttributesW(LongPath(dir + file).c_str()) != INVALID_FILE_ATTRIBUTES ||
                     !GetFileAttributesExW(LongPath(dir + L"_" + file).c_str(), GetFileExInfoStandard, &fad)))
            return {};
        wchar_t part[96];
        swprintf(part, 96, L"%ls%lx.%lx.%lx.%lx.%lx.%lx;", own ? L"" : L"_", fad.nFileSizeHigh, fad.nFileSizeLow,
                 fad.ftLastWriteTime.dwHighDateTime, fad.ftLastWriteTime.dwLowDateTime,
                 fad.ftCreationTime.dwHighDateTime, fad.ftCreationTime.dwLowDateTime);
        stamp += part;
    }
    // The increment, where there is one (it has no backup name).
    WIN32_FILE_ATTRIBUTE_DATA fad;
    if (GetFileAttributesExW(LongPath(dir + kv::Utf8ToWide(kv::kIncrementFile)).c_str(), GetFileExInfoStandard, &fad)) {
        wchar_t part[96];
        swprintf(part, 96, L"+%lx.%lx.%lx.%lx.%lx.%lx;", fad.nFileSizeHigh, fad.nFileSizeLow,
                 fad.ftLastWriteTime.dwHighDateTime, fad.ftLastWriteTime.dwLowDateTime,
                 fad.ftCreationTime.dwHighDateTime, fad.ftCreationTime.dwLowDateTime);
        stamp += part;
    }
    return stamp;
}

// The cache is keyed by the case-folded folder with a trailing backslash. It holds sets weakly, so
// a set is freed once its last user drops it and is then loaded again. An empty stamp disables
// both lookup and storing.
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
                // The reload then runs with Verify::All, and damage is reported when the set
                // loads.
                verify = kv::Verify::All;
            }
        }
    }
    auto fresh = std::make_shared<kv::Definitions>();
    if (!LoadDefinitionsFrom(folder, *fresh, error, true, verify)) return nullptr;
    if (!stamp.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        // The new set replaces the entry even when it was loaded with full checking.
        held[key] = Held{stamp, fresh};
    }
    return fresh;
}

const SharedDefinitions& NoDefinitions() {
    // A single shared empty set, so objects not yet initialised all point at the same object.
    static const SharedDefinitions empty = std::make_shared<const kv::Definitions>();
    return empty;
}

std::wstring MakeLocation(const wchar_t* kind, const std::wstring& path) {
    std::wstring location;
    MakeLocation(kind, path, location);
    return location;
}

void MakeLocation(const wchar_t* kind, const std::wstring& path, std::wstring& out) {
    // File and C:\x give File "C:\x". Quotes inside the path are not escaped.
    out.assign(kind).append(L" \"").append(path).append(1, L'"');
}

bool SplitRegPath(const std::wstring& full, HKEY& root, std::wstring& subKey, std::wstring& rootName) {
    static const struct {
        const wchar_t* name;
        const wchar_t* shortName;
        HKEY key;
    } roots[] = {{L"HKEY_CURRENT_USER", L"HKCU", HKEY_CURRENT_USER},
                 {L"HKEY_LOCAL_MACHINE", L"HKLM", HKEY_LOCAL_MACHINE},
                 {L"HKEY_CLASSES_ROOT", L"HKCR", HKEY_CLASSES_ROOT},
                 {L"HKEY_USERS", L"HKU", HKEY_USERS}};
    // With no backslash, the whole text is taken as the root name and the sub key is empty.
    auto slash = full.find(L'\\');
    std::wstring first = full.substr(0, slash);
    for (auto& r : roots) {
        // Long and short root names match case-insensitively, and rootName is always the long
        // form. For example, "hklm\Software\X\\" gives HKEY_LOCAL_MACHINE, "Software\X" and
        // "HKEY_LOCAL_MACHINE".
        if (kv::EqualNoCase(first, r.name) || kv::EqualNoCase(first, r.shortName)) {
            root = r.key;
            rootName = r.name;
            subKey = slash == std::wstring::npos ? std::wstring() : full.substr(slash + 1);
            while (!subKey.empty() && subKey.back() == L'\\')
                subKey.pop_back();
            return true;
        }
    }
    return false;
}

std::vector<std::int32_t> ReadAllowedPestIds(const std::wstring& folder) {
    std::vector<std::int32_t> ids;
    std::string bytes;
    // A missing or unreadable list, or one over 16 MiB, yields no ids. Entries without a valid
    // PestID are skipped, and duplicates are kept.
    if (!ReadWholeFile(WithBackslash(folder) + kAllowListFile, bytes, 16u << 20)) return ids;
    for (auto& e : kv::ParseAllowList(bytes)) {
        std::int32_t id;
        if (ParsePestId(e.Get(L"PestID"), id)) ids.push_back(id);
    }
    return ids;
}

// hr comes back unchanged even when the error info cannot be created.
HRESULT Fail(HRESULT hr, const std::wstring& description) {
    Microsoft::WRL::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
        create->SetSource(const_cast<LPOLESTR>(L"kvctl"));
        Microsoft::WRL::ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
    }
    return hr;
}

void SetReason(const std::wstring& reason) {
    if (reason.empty()) {
        SetErrorInfo(0, nullptr);
        return;
    }
    // A non-empty reason is set through Fail, with S_OK ignored as the result.
    Fail(S_OK, reason);
}

// "text, 0x80070005", or "error 0x80070005" where the system has no text for the code.
std::wstring ErrorText(DWORD code) {
    const std::wstring text = base::win::SystemErrorText(code);
    return text.empty() ? L"error " + base::win::ErrorText(text, code, {.codeAloneIfNoText = true})
                        : base::win::ErrorText(text, code, {.commaJoin = true});
}

std::wstring FinalPathOf(HANDLE h) {
    std::wstring buf(1024, L'\0');
    // GetFinalPathNameByHandleW returns the size it needs, terminator included, when the buffer is
    // too small. The buffer grows to that size, with up to three tries for a path that keeps
    // changing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            // "\\?\UNC\srv\share" becomes "\\srv\share": substr(7) keeps "\srv\share" and one
            // backslash goes back in front.
            if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + buf.substr(7);
            if (buf.rfind(L"\\\\?\\", 0) == 0) buf.erase(0, 4);
            return buf;
        }
        buf.assign(n + 1, L'\0');
    }
    return {};
}

bool OpenExact(const std::wstring& path, DWORD access, DWORD share, UniqueFile& out, std::wstring& error) {
    std::wstring expected;
    // The path is normalised first so that it can be compared with the resolved form later.
    if (!kv::NormalizeDrivePath(path, expected)) {
        error = L"\"" + path + L"\" is not a full drive path";
        return false;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the tag check
    // below can see it.
    UniqueFile f(CreateFileW(LongPath(expected).c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f) {
        const DWORD code = GetLastError();
        error = L"Cannot open \"" + path + L"\" (" + ErrorText(code) + L")";
        // Building the message may change the last error, so the code from CreateFileW is
        // restored.
        SetLastError(code); // callers tell a sharing violation from the rest
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(f.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        error = L"Cannot read the attributes of \"" + path + L"\" (" + ErrorText(GetLastError()) + L")";
        return false;
    }
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = L"\"" + path + L"\" is a link; links are never followed";
        return false;
    }
    // Short names in the path become long ones, as the resolved path has them.
    std::wstring longForm(32768, L'\0');
    // Expanding short names ensures that a path given as "PROGRA~1" still equals the long resolved
    // path.
    DWORD n =
        GetLongPathNameW(LongPath(expected).c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
    if (n > 0 && n < longForm.size()) {
        longForm.resize(n);
        kv::NormalizeDrivePath(longForm, expected);
    }
    std::wstring final = FinalPathOf(f.Get()), resolved;
    if (final.empty()) {
        // Wine resolves no path much beyond MAX_PATH; what cannot be checked is not taken as checked.
        error = L"Cannot tell where \"" + path + L"\" leads: the system does not resolve its path of " +
                std::to_wstring(expected.size()) + L" characters (" + ErrorText(GetLastError()) + L")";
        return false;
    }
    // A mismatch means some folder on the path resolves elsewhere, for example through a junction,
    // even though the final object itself is not a reparse point.
    if (!kv::NormalizeDrivePath(final, resolved) || !kv::EqualNoCase(resolved, expected)) {
        error = L"\"" + path + L"\" leads through a link to \"" + (final.empty() ? L"?" : final) +
                L"\"; links are never followed";
        return false;
    }
    out = std::move(f);
    return true;
}

} // namespace kvw
