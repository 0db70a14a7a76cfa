// The quarantine store: deleting captured objects from their places, and restoring sessions.
#include "kvctl/quarantine_store.h"

#include "kvctl/platform.h"
#include "kvctl/quarantine_io.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace kvw {

namespace {

// Deletes a file or an empty folder through a handle to the object itself, after checking from that
// handle that it is still exactly what was captured; a link put in its place is never followed.
bool DeleteExact(const kv::QuarantinedObject& m, std::wstring& error) {
    UniqueFile f;
    if (!OpenExact(m.path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, error))
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f.Get(), &info)) {
        error = Describe(L"Cannot read the attributes of", m.path);
        return false;
    }
    const bool isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir != (m.type == kv::ObjectType::Directory)) {
        error = L"\"" + m.path + L"\" was replaced by a different kind of object; it is left in place";
        return false;
    }
    // A file changed since it was copied is left in place: the session holds the older content.
    if (!isDir && (((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow) != m.contentSize ||
                   ToU64(info.ftLastWriteTime) != m.written)) {
        error = L"\"" + m.path + L"\" changed after it was quarantined; it is left in place";
        return false;
    }
    auto setAttributes = [&](DWORD attributes) {
        FILE_BASIC_INFO basic{}; // zero times: unchanged
        basic.FileAttributes = attributes;
        return SetFileInformationByHandle(f.Get(), FileBasicInfo, &basic, sizeof basic) != 0;
    };
    const DWORD kept = info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    if (kept & FILE_ATTRIBUTE_READONLY)
        setAttributes(isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(f.Get(), FileDispositionInfo, &dispose, sizeof dispose)) {
        error = Describe(L"Cannot delete", m.path);
        if (kept & FILE_ATTRIBUTE_READONLY) setAttributes(info.dwFileAttributes);
        return false;
    }
    return true;
}

} // namespace

bool DeleteCaptured(const std::vector<CapturedObject>& objects, std::wstring& error) {
    bool all = true;
    // Reverse pre-order: contents before their folder, values and sub keys before their key.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        const auto& m = it->meta;
        std::wstring why;
        switch (m.type) {
        case kv::ObjectType::File:
        case kv::ObjectType::Directory:
            DeleteExact(m, why);
            break;
        case kv::ObjectType::RegValue: {
            UniqueKey key;
            std::wstring refused;
            LONG r = OpenKey(m.path, KEY_SET_VALUE, key, false, refused);
            if (r == ERROR_SUCCESS) r = RegDeleteValueW(key.Get(), m.valueName.c_str());
            if (r != ERROR_SUCCESS)
                why = KeyFailure(L"Cannot delete the registry value", m.path + L"\\" + m.valueName, r, refused);
            break;
        }
        case kv::ObjectType::CookieRows:
            DeleteCapturedCookieRows(*it, why);
            break;
        case kv::ObjectType::RegKey: {
            // Deleting a key deletes its values too: only a key emptied of what was captured goes. It is
            // deleted by name from its parent, both reached without following a link.
            UniqueKey key, parent;
            std::wstring refused;
            DWORD subkeys = 1, values = 1;
            LONG r = OpenKey(m.path, KEY_READ, key, false, refused);
            if (r == ERROR_SUCCESS)
                r = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                     &values, nullptr, nullptr, nullptr, nullptr);
            key.Reset();
            const auto cut = m.path.rfind(L'\\');
            if (r != ERROR_SUCCESS) {
                why = KeyFailure(L"Cannot open the registry key", m.path, r, refused);
            } else if (subkeys != 0 || values != 0) {
                why = L"The registry key \"" + m.path +
                      L"\" gained values or sub keys meanwhile; it is left in place";
            } else if (cut == std::wstring::npos) {
                why = L"\"" + m.path + L"\" is not a registry key";
            } else if ((r = OpenKey(m.path.substr(0, cut), KEY_READ, parent, false, refused)) != ERROR_SUCCESS) {
                why = KeyFailure(L"Cannot open the registry key", m.path.substr(0, cut), r, refused);
            } else if ((r = RegDeleteKeyW(parent.Get(), m.path.substr(cut + 1).c_str())) != ERROR_SUCCESS) {
                why = Describe(L"Cannot delete the registry key", m.path, static_cast<DWORD>(r));
            }
            break;
        }
        }
        if (!why.empty()) {
            if (all) error = why;
            all = false;
        }
    }
    return all;
}

namespace {

enum class PutResult { Restored, AlreadyThere, Conflict, Failed };

bool ContentOf(HANDLE session, const kv::QuarantinedObject& o, std::string& data) {
    if (o.contentSize > (64u << 20)) return false;
    data.assign(static_cast<std::size_t>(o.contentSize), '\0');
    if (!data.empty() && !ReadAt(session, o.contentOffset, data.data(), data.size())) return false;
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), 0);
    return kv::Sha256::Of(data.data(), data.size()) == o.contentSha;
}

bool SameFileContent(HANDLE f, const kv::QuarantinedObject& o) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size) || static_cast<std::uint64_t>(size.QuadPart) != o.contentSize) return false;
    std::vector<char> buf(kChunk);
    kv::Sha256 h;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return false;
        if (got == 0) break;
        h.Update(buf.data(), got);
    }
    return h.Final() == o.contentSha;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A link anywhere on the way to path (the object's own place included) is a conflict: what exists of the
// path must resolve to itself. Nothing is written through a link.
bool PlaceIsClear(const std::wstring& path, std::wstring& error) {
    std::wstring p = path;
    while (p.size() > 3 && !Exists(p))
        p = ParentOf(p);
    UniqueFile f;
    if (!OpenExact(p, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f,
                   error)) {
        error = L"Not restored to \"" + path + L"\": " + error;
        return false;
    }
    return true;
}

bool CreateParents(const std::wstring& path, std::wstring& error) {
    std::vector<std::wstring> missing;
    for (std::wstring p = ParentOf(path); p.size() > 3 && !Exists(p); p = ParentOf(p))
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!CreateDirectoryW(LongPath(*it).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = Describe(L"Cannot create the folder", *it);
            return false;
        }
    return true;
}

bool DeleteByHandle(HANDLE f) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(f, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// Restore temporaries: a marker file in the quarantine folder names each one before it is created, so
// that what a killed restore left beside the user's files is found and deleted by the next restore or
// initialisation.
constexpr const wchar_t* kTempPrefix = L"~kvrestore-";
constexpr const wchar_t* kMarkerPattern = L"~restore-*.pending";

bool WriteMarker(const std::wstring& quarantine, const std::wstring& temp, std::wstring& marker) {
    static std::atomic<unsigned long> counter{0};
    wchar_t name[80];
    swprintf(name, 80, L"~restore-%08lX-%08lX-%lu.pending", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(GetTickCount()), ++counter);
    marker = WithBackslash(quarantine) + name;
    UniqueFile f(CreateFileW(LongPath(marker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes = kv::WideToUtf8(temp);
    return f && WriteAll(f.Get(), bytes.data(), bytes.size()) && FlushFileBuffers(f.Get());
}

// The file content is written from its first block on only at the end: until then the temporary holds
// zeros where a program's header would be, so an interrupted restore leaves nothing runnable or
// detectable behind; a restore killed after that is cleaned up through its marker.
PutResult PutFile(HANDLE session, const kv::QuarantinedObject& o, const std::wstring& quarantine,
                  std::wstring& error) {
    if (!PlaceIsClear(o.path, error)) return PutResult::Conflict;
    if (Exists(o.path)) {
        UniqueFile existing;
        std::wstring why;
        if (OpenExact(o.path, GENERIC_READ, FILE_SHARE_READ, existing, why) &&
            !(GetFileAttributesW(LongPath(o.path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
            SameFileContent(existing.Get(), o))
            return PutResult::AlreadyThere;
        error = L"A different object is in the way: \"" + o.path + L"\"";
        return PutResult::Conflict;
    }
    if (!CreateParents(o.path, error)) return PutResult::Failed;
    static std::atomic<unsigned long> counter{0};
    wchar_t suffix[48];
    swprintf(suffix, 48, L"%08lX-%lu.tmp", static_cast<unsigned long>(GetTickCount() ^ GetCurrentProcessId()),
             ++counter);
    const std::wstring tmp = ParentOf(o.path) + L"\\" + kTempPrefix + suffix;
    std::wstring marker;
    if (!WriteMarker(quarantine, tmp, marker)) {
        error = Describe(L"Cannot write a restore marker in", quarantine);
        DeleteFileW(LongPath(marker).c_str());
        return PutResult::Failed;
    }
    struct MarkerGuard {
        std::wstring path;
        ~MarkerGuard() { DeleteFileW(LongPath(path).c_str()); }
    } guard{marker};
    UniqueFile out(CreateFileW(LongPath(tmp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        error = Describe(L"Cannot create a file in", ParentOf(o.path));
        return PutResult::Failed;
    }
    // The folder may have been swapped for a link since it was checked: the file must be where meant.
    std::wstring final = FinalPathOf(out.Get()), resolved;
    if (!kv::NormalizeDrivePath(final, resolved) || !kv::EqualNoCase(resolved, tmp)) {
        DeleteByHandle(out.Get());
        error = L"Not restored to \"" + o.path + L"\": its folder leads through a link";
        return PutResult::Conflict;
    }
    auto fail = [&](const std::wstring& why) {
        error = why;
        DeleteByHandle(out.Get());
        return PutResult::Failed;
    };
    std::vector<unsigned char> buf(kChunk);
    const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(4096, o.contentSize));
    std::vector<unsigned char> head(headSize);
    kv::Sha256 h;
    if (headSize > 0 && !ReadAt(session, o.contentOffset, head.data(), headSize))
        return fail(L"Cannot read the session for \"" + o.path + L"\"");
    kv::CodeContent(head.data(), headSize, 0);
    h.Update(head.data(), headSize);
    std::vector<unsigned char> zeros(headSize, 0);
    if (!WriteAll(out.Get(), zeros.data(), zeros.size())) return fail(Describe(L"Cannot write", tmp));
    for (std::uint64_t done = headSize; done < o.contentSize;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), o.contentSize - done));
        if (!ReadAt(session, o.contentOffset + done, buf.data(), n))
            return fail(L"Cannot read the session for \"" + o.path + L"\"");
        kv::CodeContent(buf.data(), n, done);
        h.Update(buf.data(), n);
        if (!SeekTo(out.Get(), done) || !WriteAll(out.Get(), buf.data(), n))
            return fail(Describe(L"Cannot write", tmp));
        done += n;
    }
    if (h.Final() != o.contentSha) return fail(L"The stored content of \"" + o.path + L"\" is damaged");
    if (!FlushFileBuffers(out.Get()) || !SeekTo(out.Get(), 0) ||
        !WriteAll(out.Get(), head.data(), head.size()) || !FlushFileBuffers(out.Get()))
        return fail(Describe(L"Cannot write", tmp));
    FILETIME c = ToFt(o.created), a = ToFt(o.accessed), w = ToFt(o.written);
    if (!SetFileTime(out.Get(), &c, &a, &w)) return fail(Describe(L"Cannot set the times of", tmp));
    // Renamed through the open handle, without replacing, so nothing else can take the temporary's place.
    const std::wstring target = L"\\??\\" + o.path;
    std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* ri = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
    ri->ReplaceIfExists = FALSE;
    ri->RootDirectory = nullptr;
    ri->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), ri->FileName);
    if (!SetFileInformationByHandle(out.Get(), FileRenameInfo, ri, static_cast<DWORD>(rename.size()))) {
        DWORD code = GetLastError();
        DeleteByHandle(out.Get());
        if (Exists(o.path)) {
            error = L"A different object is in the way: \"" + o.path + L"\"";
            return PutResult::Conflict;
        }
        error = Describe(L"Cannot put back", o.path, code);
        return PutResult::Failed;
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = o.attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(out.Get(), FileBasicInfo, &basic, sizeof basic);
    return PutResult::Restored;
}

PutResult PutObject(HANDLE session, const kv::QuarantinedObject& o, const std::wstring& quarantine,
                    std::wstring& error) {
    const std::wstring name = o.path + (o.valueName.empty() ? L"" : L"\\" + o.valueName);
    switch (o.type) {
    case kv::ObjectType::File:
        return PutFile(session, o, quarantine, error);
    case kv::ObjectType::Directory: {
        if (!PlaceIsClear(o.path, error)) return PutResult::Conflict;
        if (!CreateParents(o.path, error)) return PutResult::Failed;
        bool created = CreateDirectoryW(LongPath(o.path).c_str(), nullptr) != 0;
        if (!created && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = Describe(L"Cannot create the folder", o.path);
            return PutResult::Failed;
        }
        // A folder made, or found, must be a folder at exactly this place.
        UniqueFile d;
        std::wstring why;
        if (!OpenExact(o.path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       d, why) ||
            !(GetFileAttributesW(LongPath(o.path).c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
            error = L"A different object is in the way: \"" + o.path + L"\"" +
                    (why.empty() ? L"" : L" (" + why + L")");
            return PutResult::Conflict;
        }
        return created ? PutResult::Restored : PutResult::AlreadyThere;
    }
    case kv::ObjectType::RegKey: {
        UniqueKey key;
        std::wstring refused;
        LONG r = OpenKey(o.path, KEY_READ, key, true, refused);
        if (r == ERROR_SUCCESS) return PutResult::Restored;
        error = KeyFailure(L"Cannot create the registry key", o.path, r, refused);
        // A link in the way is a conflict: nothing is written through it and the entry stays.
        return refused.empty() ? PutResult::Failed : PutResult::Conflict;
    }
    case kv::ObjectType::RegValue: {
        std::string data;
        if (!ContentOf(session, o, data)) {
            error = L"The stored data of \"" + name + L"\" is damaged";
            return PutResult::Failed;
        }
        UniqueKey key;
        std::wstring refused;
        if (LONG r = OpenKey(o.path, KEY_READ | KEY_SET_VALUE, key, true, refused); r != ERROR_SUCCESS) {
            error = KeyFailure(L"Cannot create the registry key", o.path, r, refused);
            return refused.empty() ? PutResult::Failed : PutResult::Conflict;
        }
        DWORD type = 0;
        std::string current;
        if (ReadValue(key.Get(), o.valueName, type, current) == ERROR_SUCCESS) {
            if (type == o.regType && current == data) return PutResult::AlreadyThere;
            error = L"A different value is in the way: \"" + name + L"\"";
            return PutResult::Conflict;
        }
        LONG r = RegSetValueExW(key.Get(), o.valueName.c_str(), 0, o.regType,
                                reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        if (r == ERROR_SUCCESS) return PutResult::Restored;
        error = Describe(L"Cannot write the registry value", name, static_cast<DWORD>(r));
        return PutResult::Failed;
    }
    case kv::ObjectType::CookieRows:
        switch (PutCookieRows(session, o, error)) {
        case RowsRestore::Restored:
            return PutResult::Restored;
        case RowsRestore::AlreadyThere:
            return PutResult::AlreadyThere;
        case RowsRestore::Conflict:
            return PutResult::Conflict;
        case RowsRestore::Failed:
            break;
        }
        return PutResult::Failed;
    }
    error = L"Unknown kind of object \"" + name + L"\"";
    return PutResult::Failed;
}

void SetFolderTimes(const kv::QuarantinedObject& o) {
    UniqueFile d;
    std::wstring why;
    if (!OpenExact(o.path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, d,
                   why))
        return;
    FILE_BASIC_INFO basic{};
    basic.CreationTime.QuadPart = static_cast<LONGLONG>(o.created);
    basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(o.accessed);
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(o.written);
    basic.FileAttributes = o.attributes | FILE_ATTRIBUTE_DIRECTORY;
    SetFileInformationByHandle(d.Get(), FileBasicInfo, &basic, sizeof basic);
}

} // namespace

void DiscardRestoreLeftovers(const std::wstring& quarantineFolder) {
    const std::wstring folder = WithBackslash(quarantineFolder);
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(folder + kMarkerPattern).c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring marker = folder + d.cFileName;
        std::string bytes;
        if (!ReadWholeFile(marker, bytes, 1 << 16)) continue;
        std::wstring temp = kv::Utf8ToWide(bytes);
        bool gone = true;
        // Only a restore temporary is ever deleted here, through a handle to it, never through a link.
        if (FileNameOf(temp).rfind(kTempPrefix, 0) == 0 && Exists(temp)) {
            UniqueFile f;
            std::wstring why;
            // Held open without sharing while a restore of another process still writes it.
            gone = OpenExact(temp, DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, why) &&
                   DeleteByHandle(f.Get());
            if (!gone && GetLastError() != ERROR_SHARING_VIOLATION && !why.empty() &&
                why.find(L"link") != std::wstring::npos)
                gone = true; // a link there is not ours to delete; forget it
        }
        if (gone) DeleteFileW(LongPath(marker).c_str());
    } while (FindNextFileW(find.Get(), &d));
}

bool RestoreSessionFile(const std::wstring& path, std::wstring& error) {
    const std::wstring quarantine = ParentOf(path);
    DiscardRestoreLeftovers(quarantine);
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr));
    if (!f) {
        error = Describe(L"Cannot open the session", path);
        return false;
    }
    FileSource src(f.Get());
    kv::SessionHeader header;
    std::vector<kv::QuarantinedEntry> entries;
    std::string why;
    if (!kv::ParseSession(src, header, entries, why)) {
        error = L"The session \"" + path + L"\" is damaged: " + kv::Utf8ToWide(why);
        return false;
    }
    std::vector<const kv::QuarantinedEntry*> left;
    for (auto& e : entries) {
        bool ok = true;
        for (auto& o : e.objects) {
            std::wstring reason;
            PutResult r = PutObject(f.Get(), o, quarantine, reason);
            if (r == PutResult::Conflict || r == PutResult::Failed) {
                if (error.empty()) error = reason;
                ok = false;
            }
        }
        if (!ok) left.push_back(&e);
    }
    // Folder times and attributes last, when nothing more is written inside them: inner folders before
    // outer ones, and the earliest entry last, since a folder captured again after part of it was removed
    // carries a time that the removal itself changed.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        for (auto it = e->objects.rbegin(); it != e->objects.rend(); ++it)
            if (it->type == kv::ObjectType::Directory) SetFolderTimes(*it);
    if (left.empty()) {
        f.Reset();
        if (!DeleteFileW(LongPath(path).c_str())) {
            error = Describe(L"Restored, but cannot delete the session", path);
            return false;
        }
        return true;
    }
    if (left.size() > 1)
        error = std::to_wstring(left.size()) + L" of " + std::to_wstring(entries.size()) +
                L" objects were not restored; the first: " + error;
    if (left.size() == entries.size()) return false;
    // Keep what was not restored: the session is rewritten with those entries only.
    std::string bytes;
    for (auto* e : left) {
        std::string part(static_cast<std::size_t>(e->recordEnd - e->recordStart), '\0');
        if (!ReadAt(f.Get(), e->recordStart, part.data(), part.size())) {
            error += L"; the session keeps every entry (" + Describe(L"cannot read", path) + L")";
            return false;
        }
        bytes += part;
    }
    header.committed = kv::kSessionHeaderSize + bytes.size();
    f.Reset();
    // Failing that, the whole session stays as it was: restoring it again finds the restored objects in
    // place.
    if (!WriteFileAtomic(path, kv::EncodeSessionHeader(header) + bytes))
        error += L"; the session keeps every entry (" + Describe(L"cannot rewrite", path) + L")";
    return false;
}
} // namespace kvw
