// The quarantine store: the folder, session names and numbers, drafts and their publication, reading.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace kvw {

// The result always ends in a backslash, so callers append session names, draft names or search
// patterns to it directly.
std::wstring QuarantineFolderOf(const std::wstring& programFolder) {
    return WithBackslash(programFolder) + L"Quarantine\\";
}

bool EnsureQuarantineFolder(const std::wstring& programFolder) {
    if (programFolder.empty()) return false;
    std::wstring q = QuarantineFolderOf(programFolder);
    // The result of CreateDirectoryW is not checked, because an existing folder also makes it
    // fail; the attribute check below decides, and it is false when a file of that name is in the
    // way.
    CreateDirectoryW(LongPath(q).c_str(), nullptr);
    DWORD a = GetFileAttributesW(LongPath(q).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool PrepareQuarantine(const std::wstring& programFolder) {
    if (!EnsureQuarantineFolder(programFolder)) return false;
    DiscardRestoreLeftovers(QuarantineFolderOf(programFolder));
    AdoptOlderSessions(QuarantineFolderOf(programFolder));
    return true;
}

bool SessionIdFromPath(const std::wstring& path, std::int32_t& id) {
    return kv::ParseSessionFileName(FileNameOf(path), id);
}

std::vector<SessionFile> ListSessions(const std::wstring& programFolder) {
    std::vector<SessionFile> out;
    std::wstring q = QuarantineFolderOf(programFolder);
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(q + L"session-*.kvq").c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return out;
    do {
        SessionFile s;
        s.path = q + d.cFileName;
        // The search pattern only narrows the names. ParseSessionFileName decides, so a matching
        // name with no valid session number is left out, and so are directories.
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && SessionIdFromPath(s.path, s.id))
            out.push_back(s);
    } while (FindNextFileW(find.Get(), &d));
    // The sort makes the list run in ascending session number whatever order the search returned
    // the names in.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return out;
}

bool CreateSessionDraft(const std::wstring& programFolder, std::wstring& path) {
    if (!EnsureQuarantineFolder(programFolder)) return false;
    // The counter is shared by every call and thread, so two drafts made in the same process
    // within one tick still get different names. For example, process 0x1A2C at tick 0x00ABCDEF
    // with count 3 gives "~draft-00001A2C-00ABCDEF-3.kvq-new".
    static std::atomic<unsigned long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        swprintf(name, 64, L"~draft-%08lX-%08lX-%lu.kvq-new",
                 static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount()), ++counter);
        path = QuarantineFolderOf(programFolder) + name;
        // CREATE_NEW never opens an existing file. A taken name fails with ERROR_FILE_EXISTS and
        // the loop tries the next count, up to 100 times. Any other failure ends the call at once.
        UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        kv::SessionHeader h;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        h.created = ToU64(now);
        std::string bytes = kv::EncodeSessionHeader(h);
        // The header carrying the creation time is written and flushed before the path is handed
        // to the caller.
        bool ok = WriteAll(f.Get(), bytes.data(), bytes.size()) && FlushFileBuffers(f.Get());
        if (!ok) {
            // The code is saved first because Reset and DeleteFileW may overwrite the last error.
            const DWORD code = GetLastError();
            f.Reset();
            DeleteFileW(LongPath(path).c_str());
            SetLastError(code); // the caller names it (a full disk, say)
        }
        return ok;
    }
    return false;
}

void DiscardStaleDrafts(const std::wstring& programFolder, ULONGLONG ageMs) {
    const std::wstring folder = QuarantineFolderOf(programFolder);
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(folder + L"~draft-*.kvq-new").c_str(), FindExInfoBasic, &d,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    do {
        // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds. The default of
        // 600000 ms equals 6000000000 ticks.
        const ULONGLONG ageTicks = ToU64(now) - ToU64(d.ftLastWriteTime); // 100 ns units
        // The check that now is later than the write time keeps a write time in the future from
        // wrapping the unsigned age to a huge value.
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && ToU64(now) > ToU64(d.ftLastWriteTime) &&
            ageTicks / 10000 > ageMs)
            DeleteFileW(LongPath(folder + d.cFileName).c_str()); // fails, harmlessly, while one is open
    } while (FindNextFileW(find.Get(), &d));
}

bool PublishSession(const std::wstring& programFolder, const std::wstring& draft, std::wstring& path) {
    std::vector<std::int32_t> used;
    // The numbers in use are listed once. Each refused rename below adds its number, so the next
    // attempt asks NextSessionId for a fresh one.
    for (auto& s : ListSessions(programFolder))
        used.push_back(s.id);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::int32_t next = kv::NextSessionId(used);
        // A result of 0 is taken to mean that no number is left.
        if (next == 0) return false;
        path = QuarantineFolderOf(programFolder) + kv::SessionFileName(next);
        // Never replaces: another process may have taken the number meanwhile.
        if (MoveFileExW(LongPath(draft).c_str(), LongPath(path).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        DWORD e = GetLastError();
        // Only a taken name is retried; any other failure of the move ends the call and leaves the
        // draft as it is.
        if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return false;
        used.push_back(next);
    }
    return false;
}

SessionView ExamineSession(const std::wstring& path) {
    SessionView view;
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) {
        view.reason = Describe(L"Cannot open the session", path);
        return view;
    }
    WindowedFileSource src(f.Get());
    char head[kv::kSessionHeaderSize];
    // headerRead only records whether the header decoded; parsing goes on either way and judges
    // the session itself.
    view.headerRead =
        src.ReadAt(0, head, sizeof head) && kv::DecodeSessionHeader(head, sizeof head, view.header);
    std::string why;
    if (!kv::ParseSession(src, view.header, view.entries, why)) {
        // A damaged session never carries entries that were only partly parsed.
        view.entries.clear();
        view.state = SessionState::Damaged;
        view.reason = Say("SessionDamagedWhy", {path, kv::Utf8ToWide(why)});
        return view;
    }
    view.entriesRead = true;
    // The entries are kept even when the seal check fails, so a listing can show what an
    // unrestorable session holds.
    view.state = CheckSessionSeal(src, view.header, path, view.reason);
    return view;
}

bool ReadSession(const std::wstring& path, std::vector<kv::QuarantinedEntry>& entries, std::wstring& error,
                 kv::SessionHeader* header) {
    SessionView view = ExamineSession(path);
    // Entries are handed out only for a Restorable session; for every other state the caller gets
    // that state's reason.
    if (view.state != SessionState::Restorable) {
        error = view.reason;
        return false;
    }
    entries = std::move(view.entries);
    if (header) *header = view.header;
    return true;
}

} // namespace kvw
