// The quarantine store: restoring sessions (their temporaries and the leftovers of restores cut off:
// quarantine_temporaries.cpp).
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kvw {

namespace {

enum class PutResult { Restored, AlreadyThere, Conflict, Failed };

bool SameFileContent(HANDLE f, const kv::QuarantinedObject& o) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size) || static_cast<std::uint64_t>(size.QuadPart) != o.contentSize) return false;
    std::vector<char> buf(BufferFor(o.contentSize));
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
// path must resolve to itself. Nothing is written through a link. existing, when given, receives the
// first level of path that exists: path itself when the object is in place. nameIsNew: the folder's
// listing has no such name, and the folder is where to begin.
bool PlaceIsClear(const std::wstring& path, std::wstring& error, std::wstring* existing = nullptr,
                  bool nameIsNew = false) {
    std::wstring p = nameIsNew ? FolderOf(path) : path;
    while (p.size() > 3 && !Exists(p))
        p = FolderOf(p);
    if (existing) *existing = p;
    UniqueFile f;
    if (!OpenExact(p, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f,
                   error)) {
        error = Say("NotRestoredTo", {path, error});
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

DWORD FileAttributesOf(const kv::QuarantinedObject& o) {
    DWORD a = o.attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

// Under Wine a name that does not exist is looked for in the whole folder, in any letter case: in a folder of
// thousands of files every such question reads the folder. A restore of many files into one folder therefore
// asks each place once: whether the name is there comes from one listing of the folder, taken when the
// restore first comes to it (a name that is listed goes the careful way: its place is checked, and what is
// there completed or left as a conflict); and its temporaries are made in a folder of the restore's own
// inside it, where a new name costs nothing. What decides is still the system's answer on the object itself:
// the way to every object is checked from a handle, a temporary is created new and checked from its handle,
// and it is renamed into place without replacing, so a name that came after the listing meets the rename,
// which refuses, and goes the careful way then.
constexpr const wchar_t* kOwnFolderSuffix = L"d";
// Where the path of a temporary in the restore's own folder would come near the length the system resolves
// (under Wine, about 263 characters), the temporaries are made beside the objects, as a removal proved
// they can be (ProveRestorable).
constexpr std::size_t kResolvedSafely = MAX_PATH - 20;

// The restore temporaries of one restore. Before the first of them is created in a folder, a marker is
// written and flushed that names the prefix they all share there (this restore's own), which its own folder
// of temporaries shares too; the later ones in that folder are created under the same marker. So a restore
// of thousands of files writes one marker a folder, not one a file.
class RestoreTemporaries {
public:
    explicit RestoreTemporaries(std::wstring quarantine)
        : quarantine_(std::move(quarantine)), prefix_(kTempPrefix + UniqueTag() + L"-") {}
    RestoreTemporaries(const RestoreTemporaries&) = delete;
    RestoreTemporaries& operator=(const RestoreTemporaries&) = delete;
    ~RestoreTemporaries() { Finish(); }
    const std::wstring& Quarantine() const { return quarantine_; }
    // Whether a name is new to the folder: false when the folder's listing holds it, or the folder could not
    // be listed (it may not exist yet, or lead through a link).
    bool IsNew(const std::wstring& folder, const std::wstring& name) {
        Folder& f = folders_[kv::FoldCase(WithBackslash(folder))];
        if (!f.listed) f.listed = ListNames(folder, f.names);
        return f.listed && f.names.count(kv::FoldCase(name)) == 0;
    }
    // A new temporary's name for an object in folder, once its folder's marker is written; false when it
    // cannot be.
    bool Next(const std::wstring& folder, std::wstring& temp) {
        Folder& f = folders_[kv::FoldCase(WithBackslash(folder))];
        if (f.marker.empty()) {
            if (!WriteMarker(quarantine_, WithBackslash(folder) + prefix_ + L"*", f.marker)) {
                const DWORD code = GetLastError(); // the caller names it
                DeleteFileW(LongPath(f.marker).c_str());
                f.marker.clear();
                SetLastError(code);
                return false;
            }
            MakeOwnFolder(folder, f);
        }
        const std::wstring number = std::to_wstring(++count_) + L".tmp";
        temp = f.own.empty() ? WithBackslash(folder) + prefix_ + number : f.own + L"\\" + number;
        return true;
    }
    // Deletes the own folders and the markers, once every temporary has been renamed into place or deleted,
    // and before the folders get their times back (a folder deleted inside one changes its time). Where an
    // own folder stays, so does its marker, for the next clean-up.
    void Finish() {
        for (auto& [key, folder] : folders_) {
            const bool gone = folder.own.empty() || DiscardOwnFolder(folder.own);
            if (gone && !folder.marker.empty()) DeleteFileW(LongPath(folder.marker).c_str());
            folder.marker.clear();
            folder.own.clear();
        }
    }

private:
    struct Folder {
        std::wstring marker;
        bool listed = false;
        std::unordered_set<std::wstring> names; // folded
        std::wstring
            own; // the restore's own folder of temporaries; empty: the temporaries go beside the objects
    };

    static bool ListNames(const std::wstring& folder, std::unordered_set<std::wstring>& names) {
        UniqueFile dir;
        std::wstring why;
        return OpenExact(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, dir, why) &&
               ForEachName(dir.Get(),
                           [&](std::wstring_view name, DWORD) { names.insert(kv::FoldCase(name)); });
    }

    // The own folder is made new (never where something of its name lies) and must resolve to itself; where
    // it cannot be had, the temporaries go beside the objects. (Each temporary is checked from its handle
    // again: a folder swapped for a link meanwhile is found then.)
    void MakeOwnFolder(const std::wstring& folder, Folder& f) {
        const std::wstring own = WithBackslash(folder) + prefix_ + kOwnFolderSuffix;
        if (own.size() + 16 >= kResolvedSafely || !CreateDirectoryW(LongPath(own).c_str(), nullptr)) return;
        UniqueFile made;
        std::wstring why;
        HandleFacts facts;
        if (OpenExact(own, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, made,
                      why) &&
            ReadHandleFacts(made.Get(), facts) && facts.IsFolder())
            f.own = own; // else what is there is not the folder made: left to the marker's clean-up
    }

    std::wstring quarantine_, prefix_;
    std::unordered_map<std::wstring, Folder> folders_; // by folded folder
    unsigned long count_ = 0;
};

// A file already at its place with the content stored is the object itself, restored earlier or never
// deleted (a removal or restore cut off); its recorded attributes and times are put back on it, since
// the cut may have come before they were set. A name that differs only in case (possible on a host file
// system) is another file.
PutResult CompleteExisting(const kv::QuarantinedObject& o, std::wstring& error) {
    UniqueFile existing;
    std::wstring why;
    // A restore of another session may be closing the file it has just put there.
    bool opened = false;
    for (DWORD start = GetTickCount();;) {
        opened = OpenExact(o.path, GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, existing, why);
        if (opened || GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount() - start > 2000) break;
        Sleep(20);
    }
    if (opened && !(GetFileAttributesW(LongPath(o.path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
        FileNameOf(FinalPathOf(existing.Get())) == FileNameOf(o.path) && SameFileContent(existing.Get(), o)) {
        FILE_BASIC_INFO basic{};
        basic.CreationTime.QuadPart = static_cast<LONGLONG>(o.created);
        basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(o.accessed);
        basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(o.written);
        basic.FileAttributes = FileAttributesOf(o);
        if (!SetFileInformationByHandle(existing.Get(), FileBasicInfo, &basic, sizeof basic)) {
            error = Describe(L"Cannot set the attributes of", o.path);
            return PutResult::Failed;
        }
        return PutResult::AlreadyThere;
    }
    error = Say("ObjectInTheWay", {o.path});
    return PutResult::Conflict;
}

// Creates the restore temporary tmp for the object at place, without sharing, and checks from its handle
// that it is where meant (the folder may have been swapped for a link since it was checked).
PutResult CreateTemp(const std::wstring& tmp, DWORD flags, const std::wstring& place, UniqueFile& out,
                     std::wstring& error) {
    out.Reset(CreateFileW(LongPath(tmp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    if (!out) {
        error = Describe(L"Cannot create a file in", FolderOf(tmp));
        return PutResult::Failed;
    }
    std::wstring final = FinalPathOf(out.Get()), resolved;
    if (final.empty()) {
        DWORD code = GetLastError();
        DeleteByHandle(out.Get());
        error = Say("NotRestoredUnresolved", {place, std::to_wstring(tmp.size()), ErrorText(code)});
        return PutResult::Failed;
    }
    if (!kv::NormalizeDrivePath(final, resolved) || !kv::EqualNoCase(resolved, tmp)) {
        DeleteByHandle(out.Get());
        error = Say("NotRestoredThroughLink", {place});
        return PutResult::Conflict;
    }
    return PutResult::Restored;
}

// The file content is written from its first block on only at the end: until then the temporary holds
// zeros where a program's header would be, so an interrupted restore leaves nothing runnable or
// detectable behind; a restore killed after that is cleaned up through its marker. Attributes and times
// are set on the temporary before it is renamed into place, so the object appears complete or not at all.
PutResult PutFile(HANDLE session, const kv::QuarantinedObject& o, RestoreTemporaries& temporaries,
                  std::wstring& error) {
    const std::wstring folder = FolderOf(o.path);
    // A name new to its folder needs no question of its own (the rename without replacing is one); the way to
    // it is checked as for any object.
    std::wstring existing;
    const bool isNew = temporaries.IsNew(folder, FileNameOf(o.path));
    if (!PlaceIsClear(o.path, error, &existing, isNew)) return PutResult::Conflict;
    if (existing == o.path) return CompleteExisting(o, error);
    if (existing != folder && !CreateParents(o.path, error)) return PutResult::Failed;
    // A marker names the temporary before it exists.
    std::wstring tmp;
    if (!temporaries.Next(folder, tmp)) {
        error = Describe(L"Cannot write a restore marker in", temporaries.Quarantine());
        return PutResult::Failed;
    }
    UniqueFile out;
    if (PutResult r = CreateTemp(tmp, 0, o.path, out, error); r != PutResult::Restored) return r;
    bool attributesSet = false;
    auto fail = [&](const std::wstring& why) {
        error = why;
        if (attributesSet) {
            FILE_BASIC_INFO plain{};
            plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(out.Get(), FileBasicInfo, &plain, sizeof plain);
        }
        DeleteByHandle(out.Get());
        return PutResult::Failed;
    };
    std::vector<unsigned char> buf(BufferFor(o.contentSize));
    const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(4096, o.contentSize));
    std::vector<unsigned char> head(headSize);
    kv::Sha256 h;
    if (headSize > 0 && !ReadAt(session, o.contentOffset, head.data(), headSize))
        return fail(Say("CannotReadSessionFor", {o.path}));
    kv::CodeContent(head.data(), headSize, 0);
    h.Update(head.data(), headSize);
    std::vector<unsigned char> zeros(headSize, 0);
    if (!WriteAll(out.Get(), zeros.data(), zeros.size())) return fail(Describe(L"Cannot write", tmp));
    for (std::uint64_t done = headSize; done < o.contentSize;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), o.contentSize - done));
        if (!ReadAt(session, o.contentOffset + done, buf.data(), n))
            return fail(Say("CannotReadSessionFor", {o.path}));
        kv::CodeContent(buf.data(), n, done);
        h.Update(buf.data(), n);
        if (!SeekTo(out.Get(), done) || !WriteAll(out.Get(), buf.data(), n))
            return fail(Describe(L"Cannot write", tmp));
        done += n;
    }
    if (h.Final() != o.contentSha) return fail(Say("StoredContentDamaged", {o.path}));
    // One flush, before the temporary takes the object's name: until then a cut-off leaves only a
    // temporary that its marker (flushed before it was created) has deleted.
    if (!SeekTo(out.Get(), 0) || !WriteAll(out.Get(), head.data(), head.size()) ||
        !FlushFileBuffers(out.Get()))
        return fail(Describe(L"Cannot write", tmp));
    FILE_BASIC_INFO basic{};
    basic.CreationTime.QuadPart = static_cast<LONGLONG>(o.created);
    basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(o.accessed);
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(o.written);
    basic.FileAttributes = FileAttributesOf(o);
    if (!SetFileInformationByHandle(out.Get(), FileBasicInfo, &basic, sizeof basic))
        return fail(Describe(L"Cannot set the attributes and times of", tmp));
    attributesSet = true;
    // Renamed through the open handle, without replacing, so nothing else can take the temporary's place.
    if (!RenameByHandle(out.Get(), o.path)) {
        DWORD code = GetLastError();
        fail(std::wstring());
        // Another restore of the same object may have put it back meanwhile.
        if (Exists(o.path)) return CompleteExisting(o, error);
        error = Describe(L"Cannot put back", o.path, code);
        return PutResult::Failed;
    }
    return PutResult::Restored;
}

PutResult PutObject(HANDLE session, const kv::QuarantinedObject& o, RestoreTemporaries& temporaries,
                    std::wstring& error) {
    const std::wstring& quarantine = temporaries.Quarantine();
    const std::wstring name = o.path + (o.valueName.empty() ? L"" : L"\\" + o.valueName);
    switch (o.type) {
    case kv::ObjectType::File:
        return PutFile(session, o, temporaries, error);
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
            error = why.empty() ? Say("ObjectInTheWay", {o.path}) : Say("ObjectInTheWayWhy", {o.path, why});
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
            error = Say("StoredDataDamaged", {name});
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
            error = Say("ValueInTheWay", {name});
            return PutResult::Conflict;
        }
        LONG r = RegSetValueExW(key.Get(), o.valueName.c_str(), 0, o.regType,
                                reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        if (r == ERROR_SUCCESS) return PutResult::Restored;
        error = Describe(L"Cannot write the registry value", name, static_cast<DWORD>(r));
        return PutResult::Failed;
    }
    case kv::ObjectType::CookieRows:
    case kv::ObjectType::ProfileEntries:
    case kv::ObjectType::InstallBlock:
    case kv::ObjectType::HostsLines:
    case kv::ObjectType::PrivateKey:
    case kv::ObjectType::RegistryEdit:
    case kv::ObjectType::PolicyFileEntries:
        switch (o.type == kv::ObjectType::CookieRows   ? PutCookieRows(session, o, error)
                : o.type == kv::ObjectType::HostsLines ? PutHostsObject(session, o, quarantine, error)
                : o.type == kv::ObjectType::PrivateKey ? PutPrivateKey(session, o, error)
                : o.type == kv::ObjectType::RegistryEdit || o.type == kv::ObjectType::PolicyFileEntries
                    ? PutHijackObject(session, o, quarantine, error)
                    : PutProfileObject(session, o, quarantine, error)) {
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
    error = Say("UnknownObjectKind", {name});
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

bool ProveRestorable(const std::wstring& path, std::wstring& error) {
    // A path the system resolves at the temporary's length needs no proof; a longer one is tried with a
    // temporary that goes when its handle closes, also when the process ends.
    const std::wstring folder = FolderOf(path);
    if (InFolder(folder, kTempPrefix + std::wstring(L"00000000-0000000000.tmp")).size() < kResolvedSafely)
        return true;
    UniqueFile probe;
    if (CreateTemp(TempName(folder), FILE_FLAG_DELETE_ON_CLOSE, path, probe, error) == PutResult::Restored)
        return true;
    error = Say("LeftInPlaceNotRestorable", {path, error});
    return false;
}

namespace {

// Opened for writing without sharing it, so that two restores of one session (two programs, or the
// program and KVClean) take turns rather than taking each other's objects for ones in the way; the
// second then finds the session gone (restoredMeanwhile), restored, or holding what could not be restored.
bool OpenInTurn(const std::wstring& path, UniqueFile& f, bool& restoredMeanwhile, std::wstring& error) {
    const DWORD start = GetTickCount();
    bool waited = false;
    for (;;) {
        f.Reset(CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (f) return true;
        const DWORD code = GetLastError();
        restoredMeanwhile = waited && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
        if (restoredMeanwhile) return false;
        if (code != ERROR_SHARING_VIOLATION || GetTickCount() - start > 60000) {
            error = Describe(L"Cannot open the session", path, code);
            return false;
        }
        waited = true;
        Sleep(50);
    }
}

// Keeps what was not restored: the session open as f is rewritten with those entries only, sealed anew
// over them. Failing that, the whole session stays as it was (error says so): restoring it again finds the
// restored objects in place.
void KeepUnrestored(UniqueFile& f, const std::wstring& path, kv::SessionHeader header,
                    const std::string& sealKey, std::vector<const kv::QuarantinedEntry*> left,
                    std::wstring& error) {
    std::sort(left.begin(), left.end(), [](auto* a, auto* b) { return a->recordStart < b->recordStart; });
    std::string bytes;
    for (auto* e : left) {
        std::string part(static_cast<std::size_t>(e->recordEnd - e->recordStart), '\0');
        if (!ReadAt(f.Get(), e->recordStart, part.data(), part.size())) {
            error = Say("SessionKeepsEntriesUnread", {error, path, ErrorText(GetLastError())});
            return;
        }
        bytes += part;
    }
    bytes += kv::SealRecord(kv::SealOf(sealKey, kv::SealStart(sealKey, header), bytes));
    header.committed = kv::kSessionHeaderSize + bytes.size();
    header.keyMark = kv::SealKeyMark(sealKey);
    f.Reset();
    if (!WriteFileAtomic(path, kv::EncodeSessionHeader(header) + bytes))
        error = Say("SessionKeepsEntriesUnwritten", {error, path, ErrorText(GetLastError())});
}

} // namespace

bool RestoreSessionFile(const std::wstring& path, std::wstring& error, const RestoreProgress& progress) {
    const std::wstring quarantine = ParentOf(path);
    DiscardRestoreLeftovers(quarantine);
    UniqueFile f;
    bool restoredMeanwhile = false;
    if (!OpenInTurn(path, f, restoredMeanwhile, error)) return restoredMeanwhile;
    FileSource src(f.Get());
    kv::SessionHeader header;
    std::vector<kv::QuarantinedEntry> entries;
    std::string why;
    if (!kv::ParseSession(src, header, entries, why)) {
        error = Say("SessionDamagedWhy", {path, kv::Utf8ToWide(why)});
        return false;
    }
    // Only what the engine wrote is put back: an edited session could name rows or data of its own. What is
    // left of it is sealed again with the key that checked it.
    std::string sealKey;
    if (CheckSessionSeal(src, header, path, error, &sealKey) != SessionState::Restorable) return false;
    // The cookies of many hosts of one store go back through one connection to it, checked once.
    CookieBatch cookies;
    RestoreTemporaries temporaries(quarantine);
    std::vector<const kv::QuarantinedEntry*> left;
    std::size_t done = 0;
    if (progress) progress(done, entries.size());
    // Newest first, undoing the removals in the reverse of their order: a file that lost several entries
    // in the session (two settings of one profile file, two names of one hosts line, two members of one
    // policy) is then as each later removal left it when an earlier one's edit is undone, and gets every byte
    // back. A file whose later edit could not be undone now keeps its earlier ones too, so that they are all
    // undone whole together on a later restore.
    std::map<std::wstring, std::wstring> editFailed; // by folded path: the reason
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        bool ok = true;
        for (auto& o : e->objects) {
            std::wstring reason;
            PutResult r;
            const bool edit = o.type == kv::ObjectType::ProfileEntries ||
                              o.type == kv::ObjectType::HostsLines ||
                              o.type == kv::ObjectType::PolicyFileEntries;
            const std::wstring key = edit ? kv::FoldCase(o.path)
                                     : o.type == kv::ObjectType::RegistryEdit
                                         ? kv::FoldCase(o.path + L"\\" + o.valueName)
                                         : L"";
            if (auto failed = editFailed.find(key); !key.empty() && failed != editFailed.end()) {
                reason = failed->second;
                r = PutResult::Failed;
            } else {
                r = PutObject(f.Get(), o, temporaries, reason);
                if (r == PutResult::Failed && !key.empty()) editFailed.emplace(key, reason);
            }
            if (r == PutResult::Conflict || r == PutResult::Failed) {
                if (error.empty()) error = reason;
                ok = false;
            }
        }
        if (!ok) left.insert(left.begin(), &*e);
        if (progress) progress(++done, entries.size());
    }
    temporaries.Finish();
    // The policy keys the blocks' removals made go once every block of the session is taken away: a
    // second block in a key the first made carries the first one's levels, and neither may take the key
    // while the other's value is in it.
    std::map<std::wstring, std::pair<std::wstring, std::uint32_t>> policyKeys; // by folded key
    for (const auto& e : entries)
        for (const auto& o : e.objects)
            if (o.type == kv::ObjectType::InstallBlock) {
                auto& made = policyKeys[kv::FoldCase(o.path)];
                made.first = o.path;
                made.second = std::max(made.second, o.attributes);
            }
    for (const auto& [folded, made] : policyKeys)
        DeletePolicyLevels(made.first, made.second);
    // Folder times and attributes last, when nothing more is written inside them: inner folders before
    // outer ones, and the earliest entry last, since a folder captured again after part of it was removed
    // carries a time that the removal itself changed.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        for (auto it = e->objects.rbegin(); it != e->objects.rend(); ++it)
            if (it->type == kv::ObjectType::Directory) SetFolderTimes(*it);
    if (left.empty()) {
        f.Reset();
        if (!DeleteFileW(LongPath(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            error = Describe(L"Restored, but cannot delete the session", path);
            return false;
        }
        return true;
    }
    if (left.size() > 1)
        error = Say("RestoreLeft", {std::to_wstring(left.size()), std::to_wstring(entries.size()), error});
    if (left.size() < entries.size()) KeepUnrestored(f, path, header, sealKey, left, error);
    return false;
}
} // namespace kvw
