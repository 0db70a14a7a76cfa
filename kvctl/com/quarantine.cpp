// The quarantine, its sessions and their items: enumeration, restore and delete of session files.
#include "kvctl/com/classes.h"
#include "kvctl/platform/com_object.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/com_error.h"
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/core/text.h"
#include "kvctl/platform/words.h"

#include <algorithm>
#include <map>
#include <optional>

namespace kvw {
namespace {

// One entry of a session: its pest id and location; created on its own, it holds id 0 and an empty
// location.
class QuarantinedItem final : public ComObject<IQuarantinedItem> {
public:
    QuarantinedItem() = default;
    QuarantinedItem(std::int32_t pestId, std::wstring location)
        : pestId_(pestId), location_(std::move(location)) {}
    KV_RESERVED(8)
    KV_RESERVED(9)
    KV_RESERVED(10)
    KV_RESERVED(12)
    KV_RESERVED(13)
    KV_RESERVED(14)
    KV_RESERVED(15)
    KV_RESERVED(16)
    HRESULT STDMETHODCALLTYPE GetLocation(BSTR* location) override {
        if (!location) return E_POINTER;
        *location = ToBstr(location_);
        return *location ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetPestId(LONG* pestId) override {
        if (!pestId) return E_POINTER;
        *pestId = pestId_;
        return S_OK;
    }

private:
    std::int32_t pestId_ = 0;
    std::wstring location_;
};

// Maps the store's session states to the interface constants; Unreadable, and any value outside
// the listed cases, give kvSessionUnreadable.
LONG StateValue(SessionState state) {
    switch (state) {
    case SessionState::Restorable:
        return kvSessionRestorable;
    case SessionState::KeyMissing:
        return kvSessionKeyMissing;
    case SessionState::KeyLocked:
        return kvSessionKeyLocked;
    case SessionState::OtherKey:
        return kvSessionOtherKey;
    case SessionState::Changed:
        return kvSessionChanged;
    case SessionState::NotSealed:
        return kvSessionNotSealed;
    case SessionState::Damaged:
        return kvSessionDamaged;
    case SessionState::Unreadable:
        break;
    }
    return kvSessionUnreadable;
}

// A session file of the quarantine, either handed out by the enumeration with its path and id, or
// opened by Open. What it tells about itself comes from Summarise, read once and kept; its items
// come only from entries_, which only a successful Open fills.
class QuarantineSession final : public ComObject<IQuarantineSession>, public ISessionContents {
public:
    QuarantineSession() = default;
    QuarantineSession(std::wstring path, std::int32_t id) : path_(std::move(path)), id_(id) {}

    // ISessionContents beside the interfaces every engine class answers.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // A null ppv or any other riid goes to the base, which serves the usual engine interfaces.
        if (!ppv || riid != __uuidof(ISessionContents)) return ComObject::QueryInterface(riid, ppv);
        *ppv = static_cast<ISessionContents*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ComObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ComObject::Release(); }

    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
        KV_TRY
        if (!description) return E_POINTER;
        *description = nullptr;
        const Summary& s = Summarise();
        *description = ToBstr(s.readable ? kv::DescribeSession(s.contents) : std::wstring());
        return *description ? S_OK : E_OUTOFMEMORY;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetTime(DATE* time) override {
        KV_TRY
        if (!time) return E_POINTER;
        *time = 0;
        const Summary& s = Summarise();
        // The 64-bit created value splits into the low and high 32-bit halves of a FILETIME.
        FILETIME ft{static_cast<DWORD>(s.created), static_cast<DWORD>(s.created >> 32)};
        SYSTEMTIME st{};
        double value = 0;
        // created is 0 when no header was read, and the time then stays 0; a failed conversion
        // also leaves 0, and the call still answers S_OK.
        if (s.created && FileTimeToSystemTime(&ft, &st) && SystemTimeToVariantTime(&st, &value))
            *time = value;
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetObjectCount(LONG* objects) override {
        KV_TRY
        if (!objects) return E_POINTER;
        *objects = static_cast<LONG>(Summarise().contents.objects);
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetPestName(LONG index, BSTR* name) override {
        KV_TRY
        if (!name) return E_POINTER;
        *name = nullptr;
        const auto& names = Summarise().contents.names;
        // An index outside the names answers S_FALSE with a null name: with three names, index 3
        // or -1 does.
        if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return S_FALSE;
        *name = ToBstr(names[static_cast<std::size_t>(index)]);
        return *name ? S_OK : E_OUTOFMEMORY;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetState(LONG* state, BSTR* reason) override {
        KV_TRY
        if (!state || !reason) return E_POINTER;
        *reason = nullptr;
        const Summary& s = Summarise();
        *state = StateValue(s.state);
        *reason = ToBstr(s.reason);
        return *reason ? S_OK : E_OUTOFMEMORY;
        KV_CATCH
    }

    HRESULT STDMETHODCALLTYPE GetRecordedName(LONG pestId, BSTR* name) override {
        KV_TRY
        if (!name) return E_POINTER;
        *name = nullptr;
        // A session that was never opened has its recorded names filled by Summarise from the
        // entries it examines; an opened one already filled them in Open.
        if (!open_) Summarise();
        const auto it = recorded_.find(pestId);
        // A pest with no recorded name answers S_FALSE, not an error.
        if (it == recorded_.end()) return S_FALSE;
        *name = ToBstr(it->second);
        return *name ? S_OK : E_OUTOFMEMORY;
        KV_CATCH
    }

    HRESULT STDMETHODCALLTYPE Open(BSTR sessionFile, VARIANT_BOOL* result) override {
        KV_TRY
        path_ = FromBstr(sessionFile);
        // The id is reset before SessionIdFromPath, whose result is not checked here.
        id_ = 0;
        SessionIdFromPath(path_, id_);
        std::wstring error;
        entries_.clear();
        open_ = ReadSession(path_, entries_, error);
        // A failed read drops any entries read in part, so an unopened session enumerates no
        // items.
        if (!open_) entries_.clear();
        // The summary belongs to the previous path; dropping it makes the next question examine
        // the new file.
        summary_.reset();
        // Runs even after a failed read, when the empty entries clear the names recorded before.
        Record(entries_);
        position_ = 0;
        // A failed Open leaves its reason in the thread's error info, as RemovePest of the
        // exterminator does.
        SetReason(open_ ? std::wstring() : error);
        if (result) *result = ToVb(open_);
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetFileName(BSTR* file) override {
        if (!file) return E_POINTER;
        *file = ToBstr(path_);
        return *file ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE IsOpen(VARIANT_BOOL* result) override {
        return AnswerFlag(open_, result);
    }
    HRESULT STDMETHODCALLTYPE GetFirstItem(IQuarantinedItem** item) override {
        // GetNextItem carries the exception guard, so restarting here needs none.
        position_ = 0;
        return GetNextItem(item);
    }
    HRESULT STDMETHODCALLTYPE GetNextItem(IQuarantinedItem** item) override {
        KV_TRY
        if (!item) return E_POINTER;
        *item = nullptr;
        // An unopened session, or the end of the entries, answers S_OK with *item null.
        if (!open_ || position_ >= entries_.size()) return S_OK;
        const auto& e = entries_[position_++];
        auto* obj = MakeObject<QuarantinedItem>(e.pestId, e.location);
        if (!obj) return E_OUTOFMEMORY;
        *item = obj;
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetId(LONG* id) override {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }

private:
    // Read once, when first asked: an enumerated session is not opened, and most are never asked. A
    // session that cannot be restored still tells its time, and what it holds where it parses and passes
    // every check of a crafted session.
    struct Summary {
        SessionState state = SessionState::Unreadable;
        std::wstring reason;
        bool readable = false;
        kv::SessionContents contents;
        std::uint64_t created = 0; // FILETIME
    };
    // Computed on the first question and kept until Open resets summary_, so repeated calls read
    // the file only once.
    const Summary& Summarise() {
        if (summary_) return *summary_;
        summary_.emplace();
        // A session made directly and never opened has no path: it stays Unreadable with a reason.
        if (path_.empty()) {
            summary_->reason = Say("NoSessionFile");
            return *summary_;
        }
        SessionView view = ExamineSession(path_);
        summary_->state = view.state;
        summary_->reason = std::move(view.reason);
        // The creation time is kept even when the entries cannot be read, so such a session still
        // tells its time.
        if (view.headerRead) summary_->created = view.header.created;
        if (!view.entriesRead) return *summary_;
        summary_->readable = true;
        // For an opened session the names stay those recorded from Open's read.
        if (!open_) Record(view.entries);
        // An older engine's session recorded no names: its pests are named as the definitions name them now.
        SharedDefinitions defs;
        bool loaded = false;
        // The definitions are loaded at most once, and only if SummariseSession asks for a name; a
        // failed load leaves defs empty, and every pest it asks about gets an empty name.
        summary_->contents = kv::SummariseSession(view.entries, [&](std::int32_t id) {
            if (!loaded) {
                std::string error;
                defs = LoadSharedDefinitions(WithBackslash(ParentOf(ParentOf(path_))), error);
                loaded = true;
            }
            std::optional<kv::PestInfo> pest;
            if (defs) pest = defs->FindPest(id);
            return pest ? pest->name : std::wstring();
        });
        return *summary_;
    }

    // The names the entries recorded, by pest.
    void Record(const std::vector<kv::QuarantinedEntry>& entries) {
        recorded_.clear();
        for (const auto& e : entries)
            if (!e.pestName.empty()) recorded_.try_emplace(e.pestId, kv::ShownText(e.pestName));
    }

    std::map<std::int32_t, std::wstring> recorded_;
    std::wstring path_;
    std::int32_t id_ = 0;
    std::optional<Summary> summary_;
    bool open_ = false;
    std::vector<kv::QuarantinedEntry> entries_;
    std::size_t position_ = 0;
};

// Lists the session files of the quarantine folder, hands them out as QuarantineSession objects,
// and restores or deletes a session by its file name; it also answers IRestoreProgress, which sets
// the window that is told how far a restore has come.
class Quarantine final : public ComObject<IQuarantine>, public IRestoreProgress {
public:
    // IRestoreProgress beside the interfaces every engine class answers.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv || riid != __uuidof(IRestoreProgress)) return ComObject::QueryInterface(riid, ppv);
        *ppv = static_cast<IRestoreProgress*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ComObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ComObject::Release(); }

    HRESULT STDMETHODCALLTYPE SetProgressWindow(HWND window, UINT message) override {
        // A system message posted to a window means something else to it.
        if (window && message < WM_USER) return E_INVALIDARG;
        progressWindow_ = window;
        progressMessage_ = message;
        return S_OK;
    }

    KV_RESERVED(7)
    KV_RESERVED(8)
    KV_RESERVED(9)
    KV_RESERVED(10)
    KV_RESERVED(11)
    KV_RESERVED(12)
    KV_RESERVED(13)
    KV_RESERVED(16)
    KV_RESERVED(17)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(20)
    KV_RESERVED(21)
    KV_RESERVED(22)

    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) override {
        KV_TRY
        folder_ = WithBackslash(FromBstr(folder));
        UseLanguageOf(folder_);
        // Sessions are listed, restored or deleted only after PrepareQuarantine has succeeded.
        ready_ = PrepareQuarantine(folder_);
        if (result) *result = ToVb(ready_);
        return S_OK;
        KV_CATCH
    }
    KV_IS_INITIALIZED
    HRESULT STDMETHODCALLTYPE GetFirstSession(IQuarantineSession** session) override {
        KV_TRY
        sessions_ = ready_ ? ListSessions(folder_) : std::vector<SessionFile>();
        position_ = 0;
        return GetNextSession(session);
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetNextSession(IQuarantineSession** session) override {
        KV_TRY
        if (!session) return E_POINTER;
        *session = nullptr;
        // Sessions whose file went away since the listing are not handed out.
        while (position_ < sessions_.size() &&
               GetFileAttributesW(LongPath(sessions_[position_].path).c_str()) == INVALID_FILE_ATTRIBUTES)
            ++position_;
        // The end of the listing is S_OK with *session null.
        if (position_ >= sessions_.size()) return S_OK;
        const auto& s = sessions_[position_++];
        auto* obj = MakeObject<QuarantineSession>(s.path, s.id);
        if (!obj) return E_OUTOFMEMORY;
        *session = obj;
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE RestoreSession(IQuarantineSession* session, VARIANT_BOOL* result) override {
        KV_TRY
        if (result) *result = VARIANT_FALSE;
        std::wstring path, error;
        RestoreProgress progress;
        if (progressWindow_)
            progress = [window = progressWindow_, message = progressMessage_](std::size_t done,
                                                                              std::size_t total) {
                // Posted without waiting for the window: done goes in wParam and total in lParam,
                // so 3 of 10 objects gives wParam 3 and lParam 10.
                PostMessageW(window, message, done, static_cast<LPARAM>(total));
            };
        // The file is restored only once SessionPath has accepted it as a session file of this
        // quarantine.
        bool ok = SessionPath(session, path, error) && RestoreSessionFile(path, error, progress);
        // A failure that set no reason of its own still gets a general one.
        if (!ok && error.empty()) error = Say("SessionNotRestored");
        SetReason(ok ? std::wstring() : error);
        if (result) *result = ToVb(ok);
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE DeleteSession(IQuarantineSession* session, VARIANT_BOOL* result) override {
        KV_TRY
        if (result) *result = VARIANT_FALSE;
        std::wstring path, error;
        // When SessionPath fails, error is already set, so the message built next, with
        // GetLastError, covers only a failed DeleteFileW.
        bool deleted = SessionPath(session, path, error) && DeleteFileW(LongPath(path).c_str()) != 0;
        if (!deleted && error.empty()) error = Say("CannotDeleteSession", {path, ErrorText(GetLastError())});
        SetReason(deleted ? std::wstring() : error);
        if (result) *result = ToVb(deleted);
        return S_OK;
        KV_CATCH
    }

private:
    // Only session files of this quarantine are restored or deleted.
    bool SessionPath(IQuarantineSession* session, std::wstring& path, std::wstring& error) {
        if (!ready_) {
            error = Say("QuarantineNotReady");
            return false;
        }
        Bstr file;
        // Any IQuarantineSession is accepted, not only ours; only the file name it gives is used.
        if (!session || FAILED(session->GetFileName(file.Put()))) {
            error = Say("NoSession");
            return false;
        }
        path = file.Str();
        std::int32_t id;
        // Accepted only when an id can be read from the file name and its folder, with a trailing
        // backslash and compared without regard to case, equals the quarantine folder; any other
        // file is refused, and both paths go into the reason.
        if (SessionIdFromPath(path, id) &&
            kv::EqualNoCase(WithBackslash(ParentOf(path)), QuarantineFolderOf(folder_)))
            return true;
        error = Say("NotASessionFile", {path, QuarantineFolderOf(folder_)});
        return false;
    }

    std::wstring folder_;
    bool ready_ = false;
    // The listing taken by GetFirstSession and the position of the next session to hand out.
    std::vector<SessionFile> sessions_;
    std::size_t position_ = 0;
    HWND progressWindow_ = nullptr; // told how far a restore has come (IRestoreProgress)
    UINT progressMessage_ = 0;
};

} // namespace

// One creator for each class this file serves.
HRESULT CreateQuarantine(REFIID riid, void** ppv) {
    return CreateInstance<Quarantine>(riid, ppv);
}
HRESULT CreateQuarantineSession(REFIID riid, void** ppv) {
    return CreateInstance<QuarantineSession>(riid, ppv);
}
HRESULT CreateQuarantinedItem(REFIID riid, void** ppv) {
    return CreateInstance<QuarantinedItem>(riid, ppv);
}

} // namespace kvw
