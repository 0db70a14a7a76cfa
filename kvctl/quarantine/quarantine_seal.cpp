// The quarantine's seal key: 32 random bytes made once per quarantine, protected by the system (DPAPI,
// CryptProtectData) for the machine: the quarantine lies in the program folder, shared by every account,
// and each of them removes into it and restores from it. Sessions are sealed with it (core/session.h); one
// edited, or forged without the key, is refused at restore. Sessions an older engine wrote before the
// quarantine had a key are sealed with it once, when it is made.
//
// The key is kept twice, so that losing one copy loses no session: in "kvseal.key" beside the sessions, and
// in the registry where only administrators write (HKEY_LOCAL_MACHINE\SOFTWARE\Tervo Brisko Scoutra\Seal
// keys, a binary value named by the quarantine folder's path). Either unlocks every session; a removal puts
// a missing copy back from the other. No new key is ever made while a sealed session is in the quarantine:
// it would leave that session unrestorable, so the removal is refused with the reason instead.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include "base/win/crypt.h"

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
constexpr const wchar_t* kCopiesKey = L"SOFTWARE\\Tervo Brisko Scoutra\\Seal keys"; // under HKLM
constexpr std::size_t kSealKeySize = 32;
constexpr std::uint64_t kLargestBlob = 64 * 1024;
// Binds the protected key to this use: the system hands it back only with the same bytes.
constexpr char kEntropy[] = "Tervo Brisko Scoutra quarantine seal";

DATA_BLOB Blob(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// One copy of the key, as read.
struct KeyCopy {
    enum State { Missing, Usable, Unusable } state = Missing;
    std::string key;    // Usable
    std::wstring error; // Missing, Unusable: why, in words
};

// Unprotecting a blob, and even reading the key's file, were the dearest steps of every entry a removal
// writes: the key of every blob unlocked is kept for the process (the same bytes give the same key).
std::mutex g_lock;
std::map<std::string, std::string> g_unlocked; // blob -> key

// place: the key file's path, or with inRegistry the registry copy's place.
KeyCopy Unlock(const std::string& blob, const std::wstring& place, bool inRegistry) {
    KeyCopy copy;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (auto it = g_unlocked.find(blob); it != g_unlocked.end()) {
            copy.state = KeyCopy::Usable;
            copy.key = it->second;
            return copy;
        }
    }
    DATA_BLOB in = Blob(blob), entropy = Blob(std::string_view(kEntropy));
    base::win::ProtectedData out;
    copy.state = KeyCopy::Unusable;
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.Put())) {
        copy.error =
            Say(inRegistry ? "SealKeyCopyLocked" : "SealKeyLocked", {place, ErrorText(GetLastError())});
        return copy;
    }
    std::string key = out.Bytes();
    if (key.size() != kSealKeySize) {
        copy.error = Say(inRegistry ? "SealKeyCopyDamaged" : "SealKeyDamaged", {place});
        return copy;
    }
    copy.state = KeyCopy::Usable;
    copy.key = key;
    std::lock_guard<std::mutex> guard(g_lock);
    g_unlocked[blob] = std::move(key);
    return copy;
}

// The key protected for the machine: every account of it removes into the one quarantine and restores.
bool Protect(const std::string& key, std::string& blob, std::wstring& error) {
    DATA_BLOB in = Blob(key), entropy = Blob(std::string_view(kEntropy));
    base::win::ProtectedData out;
    if (!CryptProtectData(&in, L"quarantine seal", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, out.Put())) {
        error = Say("SealKeyNotProtected", {ErrorText(GetLastError())});
        return false;
    }
    blob = out.Bytes();
    return true;
}

std::wstring KeyFileOf(const std::wstring& folder) {
    return WithBackslash(folder) + kSealKeyFile;
}

// The key file, read through a handle to the file itself (never through a link). While the file shows the
// same size, times and attributes as when it was read last, it is not read again.
KeyCopy ReadKeyFile(const std::wstring& folder) {
    const std::wstring path = KeyFileOf(folder);
    KeyCopy copy;
    WIN32_FILE_ATTRIBUTE_DATA fad{};
    if (!GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &fad)) {
        const DWORD code = GetLastError();
        copy.state = code == ERROR_FILE_NOT_FOUND ? KeyCopy::Missing : KeyCopy::Unusable;
        copy.error = copy.state == KeyCopy::Missing
                         ? Say("SealKeyMissing", {path})
                         : Describe(L"Cannot read the quarantine's seal key", path, code);
        return copy;
    }
    static std::map<std::wstring, std::pair<std::string, std::string>> known; // path -> stamp, blob
    const std::wstring name = kv::FoldCase(path);
    const std::string stamp(reinterpret_cast<const char*>(&fad), sizeof fad);
    std::string blob;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (auto it = known.find(name); it != known.end() && it->second.first == stamp)
            blob = it->second.second;
    }
    if (!blob.empty()) return Unlock(blob, path, false);
    copy.state = KeyCopy::Unusable;
    UniqueFile f;
    if (!OpenExact(path, GENERIC_READ, FILE_SHARE_READ, f, copy.error)) return copy;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.Get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > kLargestBlob) {
        copy.error = Say("NotASealKey", {path});
        return copy;
    }
    blob.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    if (!ReadAt(f.Get(), 0, blob.data(), blob.size())) {
        copy.error = Describe(L"Cannot read", path);
        return copy;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        known[name] = {stamp, blob};
    }
    return Unlock(blob, path, false);
}

// The registry copy's value name: the quarantine folder's path as the system resolves it (so that every
// spelling of one folder finds the one copy), in plain form without a trailing backslash.
std::wstring CopyName(const std::wstring& folder) {
    std::wstring given = WithBackslash(folder), plain;
    UniqueFile f(CreateFileW(LongPath(given).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::wstring resolved = f ? FinalPathOf(f.Get()) : std::wstring();
    if (!resolved.empty() && kv::NormalizeDrivePath(resolved, plain)) return plain;
    if (kv::NormalizeDrivePath(given, plain)) return plain;
    given.pop_back();
    return given;
}

std::wstring CopyPlace(const std::wstring& folder) {
    return Say("RegistryValuePlace", {L"HKEY_LOCAL_MACHINE\\" + std::wstring(kCopiesKey), CopyName(folder)});
}

KeyCopy ReadKeyCopy(const std::wstring& folder) {
    const std::wstring place = CopyPlace(folder);
    KeyCopy copy;
    copy.error = Say("SealKeyCopyMissing", {place});
    UniqueKey key;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCopiesKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put());
    DWORD type = 0;
    std::string blob;
    if (r == ERROR_SUCCESS) r = ReadValue(key.Get(), CopyName(folder), type, blob);
    if (r == ERROR_FILE_NOT_FOUND) return copy;
    copy.state = KeyCopy::Unusable;
    if (r != ERROR_SUCCESS) {
        copy.error = Say("SealKeyCopyUnreadable", {place, ErrorText(static_cast<DWORD>(r))});
        return copy;
    }
    if (type != REG_BINARY || blob.empty() || blob.size() > kLargestBlob) {
        copy.error = Say("SealKeyCopyNotAKey", {place});
        return copy;
    }
    return Unlock(blob, place, true);
}

// Writes the registry copy. Only administrators may write there: an engine run without their rights keeps
// the key file alone, and a later removal with them writes the copy.
bool WriteKeyCopy(const std::wstring& folder, const std::string& key) {
    std::string blob;
    std::wstring ignored;
    if (!Protect(key, blob, ignored)) return false;
    UniqueKey copies;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCopiesKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                        nullptr, copies.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(copies.Get(), CopyName(folder).c_str(), 0, REG_BINARY,
                          reinterpret_cast<const BYTE*>(blob.data()),
                          static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
}

// Puts the key file in place, never replacing one: written under a draft name (which DiscardStaleDrafts
// removes should the process end meanwhile), flushed, and renamed. False with ERROR_ALREADY_EXISTS left
// when another process put one there first.
bool PlaceKeyFile(const std::wstring& folder, const std::string& key, std::wstring& error) {
    std::string blob;
    if (!Protect(key, blob, error)) return false;
    static std::atomic<unsigned long> counter{0};
    wchar_t name[64];
    swprintf(name, 64, L"~draft-key-%08lX-%lu.kvq-new", static_cast<unsigned long>(GetCurrentProcessId()),
             ++counter);
    const std::wstring draft = WithBackslash(folder) + name, path = KeyFileOf(folder);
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
    if (MoveFileExW(LongPath(draft).c_str(), LongPath(path).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    DeleteFileW(LongPath(draft).c_str());
    error = Describe(L"Cannot put the quarantine's seal key in place", path, code);
    SetLastError(code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code);
    return false;
}

// The sessions of the quarantine as sealing sees them: how many carry a seal (then a key existed, and a
// new one would leave them unrestorable), and those an older engine wrote (no seal at all) that parse and
// pass every check of a crafted session (ParseSession: objects at or below their entry's location, types
// that fit it). Decided from each session's open handle, never through a link.
struct QuarantineSeals {
    std::size_t sealed = 0;
    std::vector<std::wstring> older;
};
QuarantineSeals ExamineSeals(const std::wstring& folder) {
    QuarantineSeals out;
    for (const SessionFile& s : ListSessions(ParentOf(ParentOf(WithBackslash(folder))))) {
        UniqueFile f;
        std::wstring ignored;
        if (!OpenExact(s.path, GENERIC_READ, FILE_SHARE_READ, f, ignored)) continue;
        WindowedFileSource src(f.Get());
        kv::SessionHeader h;
        std::vector<kv::QuarantinedEntry> entries;
        std::string why;
        const bool parsed = kv::ParseSession(src, h, entries, why);
        if (!h.seals.empty())
            ++out.sealed;
        else if (parsed)
            out.older.push_back(s.path);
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
        kv::VerifySessionSeals(src, sealed, key, why) != kv::SealVerdict::Sealed)
        return;
    header.committed = sealAt + record.size();
    header.keyMark = kv::SealKeyMark(key);
    const std::string bytes = kv::EncodeSessionHeader(header);
    if (SeekTo(f.Get(), 0) && WriteAll(f.Get(), bytes.data(), bytes.size())) FlushFileBuffers(f.Get());
}

// Makes the quarantine's first key, unless a sealed session is there (then a key existed, and a new one
// would leave that session unrestorable: refused with the reason), and puts it in place unless another
// process did first (then that one is the key). The process that puts it in place writes its registry copy
// and seals the older engine's sessions chosen before the key existed, so no session sealed meanwhile with
// the new key can make it adopt nothing or more.
bool CreateKey(const std::wstring& folder, std::string& key, std::wstring& error) {
    const QuarantineSeals seals = ExamineSeals(folder);
    if (seals.sealed > 0) {
        error = Say(seals.sealed == 1 ? "SealKeyLost_one" : "SealKeyLost_other",
                    {KeyFileOf(folder), CopyPlace(folder), std::to_wstring(seals.sealed)});
        return false;
    }
    std::string fresh(kSealKeySize, '\0');
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(fresh.data()),
                                        static_cast<ULONG>(fresh.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        error = Say("SealKeyNoRandom");
        return false;
    }
    if (PlaceKeyFile(folder, fresh, error)) {
        key = fresh;
        WriteKeyCopy(folder, key);
        for (const std::wstring& session : seals.older)
            AdoptSession(session, key);
        return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    const KeyCopy theirs = ReadKeyFile(folder);
    key = theirs.key;
    error = theirs.error;
    return theirs.state == KeyCopy::Usable;
}

} // namespace

bool SealKey(const std::wstring& quarantineFolder, bool create, std::string& key, std::wstring& error,
             bool recheck) {
    const std::wstring folder = WithBackslash(quarantineFolder);
    const KeyCopy file = ReadKeyFile(folder);
    if (!create) {
        if (file.state == KeyCopy::Usable) {
            key = file.key;
            return true;
        }
        const KeyCopy copy = ReadKeyCopy(folder);
        key = copy.key;
        if (copy.state == KeyCopy::Usable) return true;
        error = file.state == KeyCopy::Missing && copy.state == KeyCopy::Missing
                    ? Say("SealKeyAndCopyMissing", {file.error, CopyPlace(folder)})
                    : file.error + L"; " + copy.error;
        return false;
    }
    if (file.state == KeyCopy::Usable) {
        // The registry copy is looked at by the first removal of every session (and whenever the key file
        // changed): made where missing or unreadable; a copy holding another key is a conflict nothing may
        // be sealed in. Looking at it for every entry would cost every removal of a file a few registry
        // calls more.
        static std::map<std::wstring, std::string> confirmed; // folded folder -> key
        const std::wstring name = kv::FoldCase(folder);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (auto it = confirmed.find(name); it != confirmed.end() && it->second == file.key && !recheck) {
                key = file.key;
                return true;
            }
        }
        const KeyCopy copy = ReadKeyCopy(folder);
        if (copy.state == KeyCopy::Usable && copy.key != file.key) {
            error = Say("SealKeysDiffer", {KeyFileOf(folder), CopyPlace(folder)});
            return false;
        }
        if (copy.state == KeyCopy::Usable || WriteKeyCopy(folder, file.key)) {
            std::lock_guard<std::mutex> guard(g_lock);
            confirmed[name] = file.key;
        }
        key = file.key;
        return true;
    }
    const KeyCopy copy = ReadKeyCopy(folder);
    if (copy.state == KeyCopy::Usable) {
        // The file went (or no longer unlocks here): the copy is the key, and a missing file is put back.
        key = copy.key;
        if (file.state == KeyCopy::Missing && !PlaceKeyFile(folder, key, error) &&
            GetLastError() == ERROR_ALREADY_EXISTS) {
            const KeyCopy theirs = ReadKeyFile(folder);
            if (theirs.state == KeyCopy::Usable && theirs.key != key) {
                error = Say("SealKeyPutBackOther", {KeyFileOf(folder)});
                return false;
            }
        }
        error.clear();
        return true;
    }
    if (file.state == KeyCopy::Missing && copy.state == KeyCopy::Missing)
        return CreateKey(folder, key, error);
    error = file.state == KeyCopy::Missing ? copy.error : file.error;
    return false;
}

void AdoptOlderSessions(const std::wstring& quarantineFolder) {
    const std::wstring folder = WithBackslash(quarantineFolder);
    if (GetFileAttributesW(LongPath(KeyFileOf(folder)).c_str()) != INVALID_FILE_ATTRIBUTES ||
        GetLastError() != ERROR_FILE_NOT_FOUND || ReadKeyCopy(folder).state != KeyCopy::Missing)
        return;
    const QuarantineSeals seals = ExamineSeals(folder);
    if (seals.sealed > 0 || seals.older.empty()) return;
    std::string key;
    std::wstring ignored;
    CreateKey(folder, key, ignored);
}

SessionState CheckSessionSeal(kv::SessionSource& source, const kv::SessionHeader& header,
                              const std::wstring& path, std::wstring& error, std::string* sealedWith) {
    if (header.seals.empty()) {
        error = Say("SessionSealNone", {path});
        return SessionState::NotSealed;
    }
    std::string why;
    // The keys it may have been sealed with: the key file's, and its registry copy's where that is another
    // or the file's is not the one the session names.
    const std::wstring folder = WithBackslash(ParentOf(path));
    std::vector<std::string> keys;
    const KeyCopy file = ReadKeyFile(folder);
    if (file.state == KeyCopy::Usable) keys.push_back(file.key);
    KeyCopy copy;
    if (keys.empty() || (header.keyMark != 0 && header.keyMark != kv::SealKeyMark(file.key))) {
        copy = ReadKeyCopy(folder);
        if (copy.state == KeyCopy::Usable && (keys.empty() || copy.key != keys[0])) keys.push_back(copy.key);
    }
    if (keys.empty()) {
        const bool missing = file.state == KeyCopy::Missing && copy.state == KeyCopy::Missing;
        error = Say("SessionSealUncheckable",
                    {path, missing ? Say("SealKeyAndCopyMissing", {file.error, CopyPlace(folder)})
                           : file.state == KeyCopy::Missing ? copy.error
                                                            : file.error});
        return missing ? SessionState::KeyMissing : SessionState::KeyLocked;
    }
    // A session that names its key is checked with that key; one sealed before sessions named theirs, with
    // each key there is.
    std::vector<const std::string*> candidates;
    for (const std::string& k : keys)
        if (header.keyMark == 0 || header.keyMark == kv::SealKeyMark(k)) candidates.push_back(&k);
    if (candidates.empty()) {
        error = Say("SessionSealOtherKey", {path, KeyFileOf(folder)});
        return SessionState::OtherKey;
    }
    kv::SealVerdict verdict = kv::SealVerdict::Mismatch;
    for (const std::string* k : candidates) {
        verdict = kv::VerifySessionSeals(source, header, *k, why);
        if (verdict == kv::SealVerdict::Sealed) {
            if (sealedWith) *sealedWith = *k;
            return SessionState::Restorable;
        }
        if (verdict != kv::SealVerdict::Mismatch) break;
    }
    if (verdict == kv::SealVerdict::Unreadable) {
        error = Say("SessionSealUnreadable", {path, kv::Utf8ToWide(why)});
        return SessionState::Unreadable;
    }
    error = verdict == kv::SealVerdict::Mismatch && header.keyMark == 0
                ? Say("SessionSealMismatchUnnamed", {path})
                : Say("SessionSealRefused", {path, kv::Utf8ToWide(why)});
    return SessionState::Changed;
}

} // namespace kvw
