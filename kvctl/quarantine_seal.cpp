// The quarantine's seal key: 32 random bytes made once per quarantine, kept in "kvseal.key" beside the
// sessions, protected by the system (DPAPI, CryptProtectData) for the user who made it. Sessions are sealed
// with it (core/session.h); one edited, or forged without the key, is refused at restore.
#include "kvctl/quarantine_store.h"

#include "kvctl/platform.h"
#include "kvctl/quarantine_io.h"

#include "kvctl/core/text.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <atomic>
#include <cwchar>
#include <string_view>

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
        error = L"the seal key \"" + path + L"\" cannot be unlocked for this user (" +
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

// Makes a key and puts it in place unless another process did first (then that one is the key). The file
// is written under a draft name, which DiscardStaleDrafts removes should the process end meanwhile.
bool CreateKey(const std::wstring& folder, const std::wstring& path, std::string& key, std::wstring& error) {
    std::string fresh(kSealKeySize, '\0');
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(fresh.data()),
                                        static_cast<ULONG>(fresh.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        error = L"no random bytes for the quarantine's seal key";
        return false;
    }
    DATA_BLOB in = Blob(fresh), entropy = Blob(std::string_view(kEntropy)), out{};
    if (!CryptProtectData(&in, L"quarantine seal", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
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
    if (GetFileAttributesW(LongPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND && create) return CreateKey(folder, path, key, error);
        error = code == ERROR_FILE_NOT_FOUND ? L"the quarantine's seal key \"" + path + L"\" is missing"
                                             : Describe(L"Cannot read the quarantine's seal key", path, code);
        return false;
    }
    std::string blob;
    return ReadBlob(path, blob, error) && Unprotect(path, blob, key, error);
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
