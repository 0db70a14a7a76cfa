#include "kvctl/platform/files.h"

#include "kvctl/platform/words.h"

#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include "base/win/error.h"

#include <algorithm>

namespace kvw {

std::wstring LongPath(const std::wstring& p) {
    // Paths that already carry the prefix are returned unchanged, so calling LongPath twice does
    // no harm.
    if (p.rfind(L"\\\\?\\", 0) == 0) return p;
    // A UNC path such as "\\server\share\f" keeps "server\share\f" after its two leading
    // backslashes and becomes "\\?\UNC\server\share\f".
    if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
    // Drive-absolute paths such as "C:/x/y" become "\\?\C:\x\y". Slashes are turned into
    // backslashes because the prefixed form is not normalised by the system. Relative and
    // drive-relative paths such as "C:x" are left alone.
    if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) {
        std::wstring out = L"\\\\?\\" + p;
        for (auto& c : out)
            if (c == L'/') c = L'\\';
        return out;
    }
    return p;
}

std::wstring WithBackslash(std::wstring folder) {
    // An empty folder stays empty rather than becoming "\", so a name appended to it stays
    // relative.
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder;
}

std::wstring ParentOf(const std::wstring& path) {
    auto p = path.find_last_of(L"\\/");
    // "C:\a\b.txt" gives "C:\a" and "C:\x" gives "C:"; a bare name has no parent and gives an
    // empty string.
    return p == std::wstring::npos ? std::wstring() : path.substr(0, p);
}

std::wstring FileNameOf(const std::wstring& path) {
    auto p = path.find_last_of(L"\\/");
    return p == std::wstring::npos ? path : path.substr(p + 1);
}

std::wstring ExpandEnv(const std::wstring& s) {
    return kv::ExpandVariables(s, [](const std::wstring& name, std::wstring& value) {
        // With no buffer, the call returns the size needed including the terminator; zero means
        // the variable is not set.
        DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        if (n == 0) return false;
        std::wstring buf(n, L'\0');
        DWORD got = GetEnvironmentVariableW(name.c_str(), buf.data(), n);
        // A second answer of n or more means the value grew between the two calls, and the
        // variable is then treated as unknown.
        if (got == 0 || got >= n) return false;
        buf.resize(got);
        // Trailing backslashes are trimmed so that "%X%\file" does not double them. A value of
        // three characters or fewer, such as "C:\", keeps its own.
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
    // A file larger than maxSize is refused before anything is allocated for it.
    if (!GetFileSizeEx(f.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > maxSize) return false;
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        // Reads go in pieces of at most 1 MiB. A zero-byte read before the size taken above is
        // reached (the file shrank meanwhile) counts as failure.
        if (!ReadFile(f.Get(), bytes.data() + done, want, &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

bool HashWholeFile(const std::wstring& path, std::uint64_t maxSize, std::uint64_t& size, kv::Digest& digest) {
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER length;
    if (!f || !GetFileSizeEx(f.Get(), &length) || static_cast<std::uint64_t>(length.QuadPart) > maxSize)
        return false;
    kv::Sha256 h;
    std::vector<char> buffer(1u << 20);
    // Here the size is counted from what is actually read, and the loop fails once it passes
    // maxSize, because the file may grow after its length was checked.
    size = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) break;
        h.Update(buffer.data(), got);
        size += got;
        if (size > maxSize) return false;
    }
    // digest is written only when the whole file was read; on any failure it is left as it was.
    digest = h.Final();
    return true;
}

// In plain mode the temporary is path plus ".tmp". It is replaced if it exists and is not shared
// while open.
AtomicFile::AtomicFile(std::wstring path) : path_(std::move(path)), temporary_(path_ + L".tmp") {
    file_.Reset(CreateFileW(LongPath(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    opened_ = static_cast<bool>(file_);
    if (!opened_) error_ = GetLastError();
}

AtomicFile::AtomicFile(std::wstring path, std::wstring temporary)
    : path_(std::move(path)), temporary_(std::move(temporary)), exclusive_(true) {
    // In exclusive mode the caller's temporary must not exist yet. The handle carries DELETE so
    // that the file can later be deleted or renamed through the handle rather than by name.
    file_.Reset(CreateFileW(LongPath(temporary_).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    opened_ = static_cast<bool>(file_);
    if (!opened_) {
        error_ = GetLastError();
        return;
    }
    // The folder may lead through a link: then nothing is written there.
    std::wstring resolved;
    // The handle's final path must be the temporary's own name. When a link in the folder
    // redirected the create, the new file is marked for deletion and closed, and the object
    // reports ERROR_CANT_ACCESS_FILE as if it never opened.
    if (!kv::NormalizeDrivePath(FinalPathOf(file_.Get()), resolved) ||
        !kv::EqualNoCase(resolved, temporary_)) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        SetFileInformationByHandle(file_.Get(), FileDispositionInfo, &dispose, sizeof dispose);
        file_.Reset();
        opened_ = false;
        error_ = ERROR_CANT_ACCESS_FILE;
    }
}

AtomicFile::~AtomicFile() {
    // Nothing is left to clean for a file that never opened or one already committed.
    if (!opened_ || committed_) return;
    // An exclusive temporary is deleted through its handle, which is closed when file_ is
    // destroyed, so no other file that came to carry the name is removed. A plain temporary is
    // closed first and then deleted by name.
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
    // WriteFile can report success while writing fewer bytes and setting no code. Clearing the
    // last error first lets that case be told apart and reported as ERROR_DISK_FULL.
    SetLastError(ERROR_SUCCESS);
    if (WriteFile(file_.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
        written == data.size())
        return true;
    error_ = GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
    return false;
}

// The rename of a handle's object to path, as SetFileInformationByHandle takes it.
static std::vector<unsigned char> RenameInfo(const std::wstring& path, bool replace) {
    const std::wstring target = L"\\??\\" + path;
    std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* ri = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
    ri->ReplaceIfExists = replace ? TRUE : FALSE;
    ri->RootDirectory = nullptr;
    ri->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), ri->FileName);
    return rename;
}

bool RenameByHandle(HANDLE f, const std::wstring& path, bool replace) {
    std::vector<unsigned char> rename = RenameInfo(path, replace);
    return SetFileInformationByHandle(f, FileRenameInfo, rename.data(), static_cast<DWORD>(rename.size())) !=
           0;
}

bool AtomicFile::Commit() {
    if (!file_) return false;
    // The data is flushed before the target name is made to point to it, so the name never shows a
    // file whose content was not yet written out.
    if (!FlushFileBuffers(file_.Get())) {
        error_ = GetLastError();
        return false;
    }
    if (exclusive_) {
        // The rename goes through the open handle, so the file that takes path_ is the one written
        // and checked, not whatever now carries the temporary's name.
        if (!RenameByHandle(file_.Get(), path_, true)) {
            error_ = GetLastError();
            // A read-only file is replaced as it is where the system allows it (Windows 10 1809 and later;
            // the names are spelled out for older headers); clearing its attribute first would change it
            // outside the one commit point.
            const DWORD attributes = GetFileAttributesW(LongPath(path_).c_str());
            // Only a read-only target gets a second attempt; any other failure keeps the code of
            // the first rename.
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
                return false;
            constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
            constexpr DWORD kReplaceIfExists = 0x1, kIgnoreReadOnly = 0x40;
            std::vector<unsigned char> rename = RenameInfo(path_, true);
            *reinterpret_cast<DWORD*>(rename.data()) = kReplaceIfExists | kIgnoreReadOnly;
            if (!SetFileInformationByHandle(file_.Get(), kFileRenameInfoEx, rename.data(),
                                            static_cast<DWORD>(rename.size()))) {
                // The failure is reported as read-only rather than as the code of the second
                // attempt.
                error_ = ERROR_FILE_READ_ONLY;
                return false;
            }
        }
        // committed_ stops the destructor from deleting what now lies at path_.
        committed_ = true;
        file_.Reset();
        return true;
    }
    // The handle was opened with no sharing and MoveFileExW works by name, so the handle must be
    // closed first.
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
    // The code is set only after the scope ends, because the destructor's cleanup can change the
    // last error.
    SetLastError(error);
    return false;
}

// "text, 0x80070005", or "error 0x80070005" where the system has no text for the code.
std::wstring ErrorText(DWORD code) {
    return CodeInWords(
        code, [](const std::string& key) { return LanguageHas(key.c_str()) ? Say(key.c_str()) : L""; });
}

bool ReadHandleFacts(HANDLE f, HandleFacts& facts) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(f, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(f, FileStandardInfo, &standard, sizeof standard))
        return false;
    facts.attributes = basic.FileAttributes;
    facts.created = static_cast<std::uint64_t>(basic.CreationTime.QuadPart);
    facts.accessed = static_cast<std::uint64_t>(basic.LastAccessTime.QuadPart);
    facts.written = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
    // A directory reports a size of 0 whatever its EndOfFile holds. The times are raw FILETIME
    // counts of 100-nanosecond intervals.
    facts.size = standard.Directory ? 0 : static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    facts.links = standard.NumberOfLinks;
    return true;
}

std::wstring FinalPathOf(HANDLE h) {
    std::wstring buf(1024, L'\0');
    // When the buffer is too small, the call returns the size needed including the terminator, and
    // the buffer is grown to that. Three tries bound the case where the path keeps growing between
    // calls.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            // "\\?\UNC\server\share" keeps "\server\share" from index 7, and one more backslash
            // makes it "\\server\share".
            if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + buf.substr(7);
            // "\\?\C:\x" becomes "C:\x", so that results compare with paths written without the
            // prefix.
            if (buf.rfind(L"\\\\?\\", 0) == 0) buf.erase(0, 4);
            return buf;
        }
        buf.assign(n + 1, L'\0');
    }
    return {};
}

bool OpenExact(const std::wstring& path, DWORD access, DWORD share, UniqueFile& out, std::wstring& error) {
    // Every refusal leaves its system code for the caller (the words may have changed it).
    auto refuse = [&](DWORD code, std::wstring words) {
        error = std::move(words);
        SetLastError(code);
        return false;
    };
    std::wstring expected;
    if (!kv::NormalizeDrivePath(path, expected))
        return refuse(ERROR_BAD_PATHNAME, Say("NotFullPath", {path}));
    // The reparse-point flag opens a link itself rather than its target, so IsExactly sees the
    // reparse attribute. Backup semantics let folders be opened as well.
    UniqueFile f(CreateFileW(LongPath(expected).c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f) {
        const DWORD code = GetLastError(); // callers tell a sharing violation from the rest
        return refuse(code, Say("CannotOpen", {path, ErrorText(code)}));
    }
    // IsExactly sets error and the last error itself. On refusal the handle is closed here and out
    // is left untouched.
    if (!IsExactly(f.Get(), path, error)) return false;
    out = std::move(f);
    return true;
}

bool IsExactly(HANDLE f, const std::wstring& path, std::wstring& error) {
    // Every refusal leaves its system code for the caller (the words may have changed it).
    auto refuse = [&](DWORD code, std::wstring words) {
        error = std::move(words);
        SetLastError(code);
        return false;
    };
    std::wstring expected;
    if (!kv::NormalizeDrivePath(path, expected))
        return refuse(ERROR_BAD_PATHNAME, Say("NotFullPath", {path}));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(f, FileAttributeTagInfo, &tag, sizeof tag)) {
        const DWORD code = GetLastError();
        return refuse(code, Say("CannotReadAttributes", {path, ErrorText(code)}));
    }
    // Any reparse point is refused, whatever its kind.
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return refuse(ERROR_CANT_RESOLVE_FILENAME, Say("IsLink", {path}));
    // Short names in the path become long ones, as the resolved path has them.
    std::wstring longForm(32768, L'\0');
    DWORD n =
        GetLongPathNameW(LongPath(expected).c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
    if (n > 0 && n < longForm.size()) {
        longForm.resize(n);
        kv::NormalizeDrivePath(longForm, expected);
    }
    std::wstring final = FinalPathOf(f), resolved;
    if (final.empty()) {
        // Wine resolves no path much beyond MAX_PATH; what cannot be checked is not taken as checked.
        const DWORD code = GetLastError();
        return refuse(ERROR_FILENAME_EXCED_RANGE,
                      Say("CannotResolve", {path, std::to_wstring(expected.size()), ErrorText(code)}));
    }
    // The comparison ignores case. Any other difference means a folder on the way led elsewhere;
    // for example, an expected "C:\data\f" that resolves to "D:\real\f" is refused.
    if (!kv::NormalizeDrivePath(final, resolved) || !kv::EqualNoCase(resolved, expected))
        return refuse(ERROR_CANT_RESOLVE_FILENAME, Say("LeadsThroughLink", {path, final}));
    return true;
}

} // namespace kvw
