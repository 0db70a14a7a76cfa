// The quarantine's seal key: 32 random bytes made once per quarantine, kept in "kvseal.key" beside the
// sessions, protected by the system (DPAPI, CryptProtectData) for the machine: the quarantine lies in the
// program folder, shared by every account, and each of them removes into it and restores from it. Sessions
// are sealed with it (core/session.h); one edited, or forged without the key, is refused at restore.
// Sessions an older engine wrote before the quarantine had a key are sealed with it once, when it is made.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <atomic>
#include <cwchar>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace kvw {
namespace {

constexpr const wchar_t* kSealKeyFile = L"kvseal.key";
constexpr std::size_t kSealKeySize = 32;
constexpr std::uint64_t kLargestBlob = 64 * 1024;
// Binds the protected key to this use: the system hands it back only with the same bytes.
constexpr char kEntropy[] = "Tervo Brisko Scoutra quarantine seal";

DATA_BLOB Blob(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The protected blob, read through a handle to the file itself (never through a link).
bool ReadBlob(const std::wstring& path, std::string& blob, std::wstring& error) {
    UniqueFile f;
    if (!OpenExact(path, GENERIC_READ, FILE_SHARE_READ, f, error)) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.Get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > kLargestBlob) {
        error = L"\"" + path + L"\" is not a seal key";
        return false;
    }
    blob.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    if (!ReadAt(f.Get(), 0, blob.data(), blob.size())) {
        error = Describe(L"Cannot read", path);
        return false;
    }
    return true;
}

bool Unprotect(const std::wstring& path, const std::string& blob, std::string& key, std::wstring& error) {
    DATA_BLOB in = Blob(blob), entropy = Blob(std::string_view(kEntropy)), out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = L"the seal key \"" + path + L"\" cannot be unlocked on this machine or for this user (" +
                ErrorText(GetLastError()) + L")";
        return false;
    }
    key.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    if (key.size() != kSealKeySize) {
        error = L"the seal key \"" + path + L"\" is damaged";
        return false;
    }
    return true;
}

// The sessions an older engine wrote (no seal at all) that parse and pass every check of a crafted session
// (ParseSession: objects at or below their entry's location, types that fit it). None when any session of
// the quarantine carries a seal: then a key existed before, and a session without a seal is not the
// engine's. Decided from each session's open handle, never through a link.
std::vector<std::wstring> UnsealedSessions(const std::wstring& folder) {
    std::vector<std::wstring> out;
    for (const SessionFile& s : ListSessions(ParentOf(ParentOf(folder)))) {
        UniqueFile f;
        std::wstring ignored;
        if (!OpenExact(s.path, GENERIC_READ, FILE_SHARE_READ, f, ignored)) continue;
        FileSource src(f.Get());
        kv::SessionHeader h;
        std::vector<kv::QuarantinedEntry> entries;
        std::string why;
        const bool parsed = kv::ParseSession(src, h, entries, why);
        if (!h.seals.empty()) return {};
        if (parsed) out.push_back(s.path);
    }
    return out;
}

// Seals an older engine's session with the key in the session's own commit protocol: the seal record is
// written after the committed records and read back, then the header commits it (one write). Killed
// before that, the seal is the ignored tail and the session is as it was; after it, the session is sealed.
// A session that changed since it was chosen, or no longer passes, stays as it is.
void AdoptSession(const std::wstring& path, const std::string& key) {
    UniqueFile f;
    std::wstring ignored;
    if (!OpenExact(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, f, ignored)) return;
    FileSource src(f.Get());
    kv::SessionHeader header;
    std::vector<kv::QuarantinedEntry> entries;
    std::string why;
    if (!kv::ParseSession(src, header, entries, why) || !header.seals.empty()) return;
    kv::Digest previous, seal;
    std::uint64_t from = 0;
    kv::SealTail(key, header, previous, from);
    const std::uint64_t sealAt = header.committed;
    if (!kv::SealBytes(src, from, sealAt, key, previous, seal)) return;
    const std::string record = kv::SealRecord(seal);
    if (!SeekTo(f.Get(), sealAt) || !WriteAll(f.Get(), record.data(), record.size()) ||
        !SetEndOfFile(f.Get()) || !FlushFileBuffers(f.Get()))
        return;
    kv::SessionHeader sealed;
    std::vector<kv::QuarantinedEntry> read;
    if (!kv::ParseSession(src, sealed, read, why, sealAt + record.size()) || read.size() != entries.size() ||
        !kv::VerifySessionSeals(src, sealed, key, why))
        return;
    header.committed = sealAt + record.size();
    const std::string bytes = kv::EncodeSessionHeader(header);
    if (SeekTo(f.Get(), 0) && WriteAll(f.Get(), bytes.data(), bytes.size())) FlushFileBuffers(f.Get());
}

// Makes a key and puts it in place unless another process did first (then that one is the key). The file
// is written under a draft name, which DiscardStaleDrafts removes should the process end meanwhile. The
// process that puts it in place seals the older engine's sessions chosen before the key existed, so no
// session sealed meanwhile with the new key can make it adopt nothing or more.
bool CreateKey(const std::wstring& folder, const std::wstring& path, std::string& key, std::wstring& error) {
    const std::vector<std::wstring> older = UnsealedSessions(folder);
    std::string fresh(kSealKeySize, '\0');
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(fresh.data()),
                                        static_cast<ULONG>(fresh.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        error = L"no random bytes for the quarantine's seal key";
        return false;
    }
    DATA_BLOB in = Blob(fresh), entropy = Blob(std::string_view(kEntropy)), out{};
    // For the machine: every account removes into the one quarantine and restores from it.
    if (!CryptProtectData(&in, L"quarantine seal", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out)) {
        error = L"the quarantine's seal key cannot be protected (" + ErrorText(GetLastError()) + L")";
        return false;
    }
    const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    static std::atomic<unsigned long> counter{0};
    wchar_t name[64];
    swprintf(name, 64, L"~draft-key-%08lX-%lu.kvq-new", static_cast<unsigned long>(GetCurrentProcessId()),
             ++counter);
    const std::wstring draft = folder + name;
    {
        UniqueFile f(CreateFileW(LongPath(draft).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f || !WriteAll(f.Get(), blob.data(), blob.size()) || !FlushFileBuffers(f.Get())) {
            error = Describe(L"Cannot write the quarantine's seal key", draft);
            f.Reset();
            DeleteFileW(LongPath(draft).c_str());
            return false;
        }
    }
    // Never replaces a key: sessions sealed with it would be refused.
    if (MoveFileExW(LongPath(draft).c_str(), LongPath(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
        key = fresh;
        for (const std::wstring& session : older)
            AdoptSession(session, key);
        return true;
    }
    const DWORD code = GetLastError();
    DeleteFileW(LongPath(draft).c_str());
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
        error = Describe(L"Cannot put the quarantine's seal key in place", path, code);
        return false;
    }
    std::string theirs;
    return ReadBlob(path, theirs, error) && Unprotect(path, theirs, key, error);
}

} // namespace

bool SealKey(const std::wstring& quarantineFolder, bool create, std::string& key, std::wstring& error) {
    const std::wstring folder = WithBackslash(quarantineFolder);
    const std::wstring path = folder + kSealKeyFile;
    WIN32_FILE_ATTRIBUTE_DATA fad{};
    if (!GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &fad)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND && create) return CreateKey(folder, path, key, error);
        error = code == ERROR_FILE_NOT_FOUND ? L"the quarantine's seal key \"" + path + L"\" is missing"
                                             : Describe(L"Cannot read the quarantine's seal key", path, code);
        return false;
    }
    // Unprotecting the key, and even reading its file, were the dearest steps of every entry a removal
    // writes: the key of the bytes read last time is kept, with the size, times and attributes the file
    // had then. While the file shows the same, it is not read again; the same bytes give the same key.
    struct Known {
        std::string stamp, blob, key;
    };
    static std::mutex lock;
    static std::map<std::wstring, Known> known; // by path
    const std::wstring name = kv::FoldCase(path);
    const std::string stamp(reinterpret_cast<const char*>(&fad), sizeof fad);
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = known.find(name);
        if (it != known.end() && it->second.stamp == stamp) {
            key = it->second.key;
            return true;
        }
    }
    std::string blob;
    if (!ReadBlob(path, blob, error)) return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = known.find(name);
        if (it != known.end() && it->second.blob == blob) {
            key = it->second.key;
            it->second.stamp = stamp;
            return true;
        }
    }
    if (!Unprotect(path, blob, key, error)) return false;
    std::lock_guard<std::mutex> guard(lock);
    known[name] = {stamp, blob, key};
    return true;
}

void AdoptOlderSessions(const std::wstring& quarantineFolder) {
    const std::wstring folder = WithBackslash(quarantineFolder);
    const std::wstring path = folder + kSealKeyFile;
    if (GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES ||
        GetLastError() != ERROR_FILE_NOT_FOUND || UnsealedSessions(folder).empty())
        return;
    std::string key;
    std::wstring ignored;
    CreateKey(folder, path, key, ignored);
}

bool CheckSessionSeal(kv::SessionSource& source, const kv::SessionHeader& header, const std::wstring& path,
                      std::wstring& error) {
    std::string key, why;
    std::wstring reason;
    if (!SealKey(ParentOf(path), false, key, reason)) {
        error = L"The session \"" + path + L"\" cannot be checked: " + reason;
        return false;
    }
    if (!kv::VerifySessionSeals(source, header, key, why)) {
        error = L"The session \"" + path + L"\" is refused: " + kv::Utf8ToWide(why);
        return false;
    }
    return true;
}

} // namespace kvw
