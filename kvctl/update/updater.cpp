// The updater: checks the update index against the installed definition files, downloads the files that
// differ into the staging folder Update\ of the program folder (verifying size, SHA-256 and header of
// each), and replaces the installed files all or nothing.
//
// Download and apply answer S_OK when they did everything, and S_FALSE with a shorter count (and a
// description for GetErrorMessage) when they stopped early: the caller compares the count with the update
// count. Only a check that cannot read the index, or a call on an updater that is not ready, fails.
#include "kvctl/platform/com_object.h"
#include "kvctl/platform/words.h"
#include "kvctl/core/definition_families.h"
#include "kvctl/core/text.h"
#include "kvctl/core/update_index.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/com_error.h"
#include "kvctl/shared/update_commit.h"
#include "kvctl/update/update_signature.h"
#include "kvctl/update/update_transport.h"

#include <algorithm>
#include <optional>

namespace kvw {
namespace {

constexpr std::uint64_t kMaxIndexSize = 1u << 20;
// Written into the staging folder once every downloaded file is verified; apply needs it.
constexpr const wchar_t* kStagedIndex = L"kvupdate.idx";
constexpr const wchar_t* kStagingFolder = L"Update\\";

std::wstring Wide(const std::string& s) {
    return kv::Utf8ToWide(s);
}

// How long a download or apply waits for another process's download, apply or repair of the same folder.
constexpr DWORD kLockWaitMs = 5000;

class Updater final : public ComObject<IUpdater>, public IUpdateFamilies {
public:
    // IUpdateFamilies beside the interfaces every engine class answers.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv || riid != __uuidof(IUpdateFamilies)) return ComObject::QueryInterface(riid, ppv);
        *ppv = static_cast<IUpdateFamilies*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ComObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ComObject::Release(); }

    HRESULT STDMETHODCALLTYPE GetRefusedFamilies(BSTR* keys) override {
        if (!keys) return E_POINTER;
        std::wstring text;
        for (auto& f : refusedFamilies_)
            text += Wide(f) + L"\n";
        *keys = ToBstr(text);
        return *keys ? S_OK : E_OUTOFMEMORY;
    }

    KV_RESERVED(10)
    KV_RESERVED(12)
    KV_RESERVED(13)
    KV_RESERVED(15)
    KV_RESERVED(17)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(20)
    KV_RESERVED(21)
    KV_RESERVED(22)
    KV_RESERVED(23)
    KV_RESERVED(24)

    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, BSTR indexAddress, LONG,
                                         VARIANT_BOOL* result) override {
        KV_TRY
        if (busy_) return Fail(E_UNEXPECTED, Busy());
        folder_ = WithBackslash(FromBstr(folder));
        UseLanguageOf(folder_);
        index_ = kv::Trim(FromBstr(indexAddress));
        checked_.reset();
        if (!folder_.empty()) RepairInterruptedUpdate(folder_, kLockWaitMs);
        std::string error;
        SharedDefinitions defs = folder_.empty() ? nullptr : LoadSharedDefinitions(folder_, error);
        ready_ = defs != nullptr;
        if (ready_)
            defs_ = std::move(defs);
        else
            lastError_ = Say("DefinitionFilesUnreadable", {Wide(error)});
        if (result) *result = ToVb(ready_);
        return S_OK;
        KV_CATCH
    }
    KV_IS_INITIALIZED
    HRESULT STDMETHODCALLTYPE GetErrorMessage(BSTR* message) override {
        if (!message) return E_POINTER;
        *message = ToBstr(lastError_);
        return *message ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE CheckForUpdates(LONG* count, LONG* second) override {
        KV_TRY
        if (count) *count = 0;
        if (second) *second = 0;
        if (!ready_) return Failure(E_UNEXPECTED, NotReady());
        if (busy_) return Fail(E_UNEXPECTED, Busy());
        HRESULT hr = Check();
        if (FAILED(hr)) return Failure(hr, lastError_);
        if (count) *count = static_cast<LONG>(checked_->files.size());
        return S_OK;
        KV_CATCH
    }

    HRESULT STDMETHODCALLTYPE DownloadUpdates(LONG, IUpdaterCallback* callback, LONG* result) override {
        KV_TRY
        if (result) *result = 0;
        if (!ready_) return Failure(E_UNEXPECTED, NotReady());
        if (busy_) return Fail(E_UNEXPECTED, Busy());
        LONG done = 0;
        busy_ = true;
        HRESULT hr = E_FAIL;
        try {
            hr = Download(callback, done);
        } catch (...) {
            busy_ = false;
            throw;
        }
        busy_ = false;
        if (result) *result = done;
        return hr;
        KV_CATCH
    }

    HRESULT STDMETHODCALLTYPE ApplyUpdates(LONG, LONG* result) override {
        KV_TRY
        if (result) *result = 0;
        if (!ready_) return Failure(E_UNEXPECTED, NotReady());
        if (busy_) return Fail(E_UNEXPECTED, Busy());
        LONG applied = 0;
        HRESULT hr = Apply(applied);
        if (result) *result = applied;
        return hr;
        KV_CATCH
    }

private:
    struct Checked {
        kv::UpdateIndex index;
        std::string indexText;
        std::vector<kv::IndexedFile> files; // the ones to update
    };

    // The callbacks of a download may run window messages; a call made from inside one is refused.
    std::wstring Busy() const {
        return Text("UpdaterBusy", L"The updater is busy with a download; try again when it has finished.");
    }
    // Why a download or apply cannot take the update lock of the program folder.
    std::wstring LockRefused(const UpdateLock& lock) const {
        if (lock.Error() == ERROR_SHARING_VIOLATION)
            return Text("UpdateElsewhere",
                        L"Another program is updating these definitions; try again when it has finished.");
        return Text("UpdateCannotLock", L"The program folder cannot be written:") + L" " + folder_ + L" (" +
               ErrorText(lock.Error()) + L")";
    }
    std::wstring NotReady() const { return lastError_.empty() ? Say("UpdaterNotReady") : lastError_; }
    HRESULT Failure(HRESULT hr, const std::wstring& description) {
        lastError_ = description;
        return Fail(hr, description);
    }
    // The installed language's words first: the definitions' own texts are English.
    std::wstring Text(const char* key, const std::wstring& fallback) const {
        return LanguageHas(key) ? Say(key) : defs_->Text(key, fallback);
    }
    std::wstring Staging() const { return folder_ + kStagingFolder; }

    // Definitions are never downgraded, and a set that loads is replaced only by a newer version: an old
    // signed index of the installed version, or of an earlier one, is not taken again. An installed set
    // that does not load (a file missing or damaged) takes the files of its own version or a newer one.
    bool OffersUpdate(const kv::UpdateIndex& index) const {
        kv::Definitions current;
        std::string ignored;
        // The files under their own names: a first update sets them aside so that they count as missing.
        if (LoadDefinitionsFrom(folder_, current, ignored, false)) return index.version > current.version;
        std::uint32_t installedVersion = 0;
        for (auto& n : kv::DefinitionSetFileNames()) {
            std::string bytes;
            kv::DatHeaderInfo header;
            if (ReadWholeFile(folder_ + Wide(n), bytes, kv::kMaxDefinitionFileSize) &&
                kv::ParseDatHeader(bytes, header, ignored))
                installedVersion = std::max(installedVersion, header.definitionsVersion);
        }
        return index.version >= installedVersion;
    }

    // Fetches the index, verifies its signature, parses it and compares it with the installed files; sets
    // checked_. progress, when given, is asked while the index is on its way.
    HRESULT Check(const FetchProgress& progress = nullptr) {
        checked_.reset();
        std::string text;
        std::wstring error;
        long code = E_FAIL;
        FetchResult fetched = Fetch(index_, kMaxIndexSize, IndexLimits(), progress, text, error, code);
        if (fetched == FetchResult::Stopped) {
            lastError_ = Text("UpdateCancelled", L"The download of the update was cancelled.");
            return S_FALSE;
        }
        if (fetched != FetchResult::Ok) {
            lastError_ = Text("UpdateIndexUnavailable", L"The update index cannot be read") + L": " + error;
            return code;
        }
        Checked c;
        std::string signedText, parseError;
        std::wstring unsigned_ = CheckIndexSignature(text, signedText);
        if (!unsigned_.empty()) {
            lastError_ = Text("UpdateIndexNotTrusted",
                              L"The update index is refused: it is not signed by the publisher") +
                         L" (" + index_ + L": " + unsigned_ + L")";
            return TRUST_E_NOSIGNATURE;
        }
        if (!kv::ParseUpdateIndex(signedText, c.index, parseError)) {
            lastError_ = Text("UpdateIndexDamaged", L"The update index is damaged") + L" (" + index_ + L", " +
                         Wide(parseError) + L")";
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        }
        c.indexText = text;
        std::map<std::string, kv::InstalledFile> installed;
        for (auto& f : c.index.files) {
            kv::InstalledFile file;
            if (HashWholeFile(folder_ + Wide(f.name), kv::kMaxDefinitionFileSize, file.size, file.sha256))
                installed[f.name] = file;
        }
        if (OffersUpdate(c.index)) {
            auto names = kv::FilesToUpdate(c.index, installed);
            for (auto& f : c.index.files)
                if (std::find(names.begin(), names.end(), f.name) != names.end()) c.files.push_back(f);
        }
        checked_ = std::move(c);
        return S_OK;
    }

    // Reports a download failure through UpdateError; true when the callback wants to go on.
    bool ReportError(IUpdaterCallback* cb, HRESULT code, const std::wstring& file,
                     const std::wstring& message) {
        lastError_ = message;
        if (!cb) return false;
        VARIANT_BOOL go = VARIANT_FALSE;
        Bstr f(file), m(message);
        cb->UpdateError(static_cast<LONG>(code), f.Get(), m.Get(), &go);
        return go != VARIANT_FALSE;
    }

    // The index of the check just made is the one to download; a download without a check fetches it
    // itself, asking meanwhile whether to go on. Either way the next download fetches it afresh. S_OK with
    // checked_ set; otherwise what the download answers.
    HRESULT CheckBeforeDownload(IUpdaterCallback* cb) {
        if (checked_) return S_OK;
        // Only a slow index makes it ask: a quick one adds no events before UpdateBegin.
        DWORD start = GetTickCount();
        HRESULT hr = Check([cb, start](std::uint64_t) {
            if (!cb || GetTickCount() - start < 200) return true;
            VARIANT_BOOL go = VARIANT_TRUE;
            cb->UpdateProgress(0, 0, 0, 0, &go);
            return go != VARIANT_FALSE;
        });
        if (hr == S_FALSE) return Incomplete(lastError_);
        if (FAILED(hr)) {
            ReportError(cb, hr, index_, lastError_);
            return Incomplete(lastError_);
        }
        return S_OK;
    }

    enum class FileOutcome { Stored, Failed, Stopped };

    // One file of the set, fetched into the staging folder and verified. Stored, with the bytes that
    // arrived in size; Failed once the problem is reported, with goOn whether the callback wants the next
    // file; Stopped when the callback stopped the transfer.
    FileOutcome DownloadFile(IUpdaterCallback* cb, const kv::IndexedFile& f, const Bstr& bname,
                             const std::wstring& staging, std::uint32_t version, std::uint64_t& size,
                             bool& goOn) {
        std::wstring name = Wide(f.name);
        DeleteFileW(LongPath(staging + name).c_str());
        if (cb) cb->DownloadStarting(bname.Get(), static_cast<LONG>(f.size));
        std::wstring error;
        long code = E_FAIL;
        auto progress = [&](std::uint64_t got) {
            if (!cb) return true;
            VARIANT_BOOL go = VARIANT_TRUE;
            cb->DownloadProgress(bname.Get(), static_cast<LONG>(std::min(got, f.size)),
                                 static_cast<LONG>(f.size), &go);
            return go != VARIANT_FALSE;
        };
        // The file goes to disk as it arrives (a set may be hundreds of megabytes), beside its staged
        // name, hashed on the way; it takes that name once it is the file the index describes. A
        // temporary left by a process cut off here is deleted by the next repair.
        AtomicFile staged(staging + name);
        DWORD stageError = staged.Opened() ? ERROR_SUCCESS : staged.Error();
        Arrived arrived;
        FetchResult r = staged.Opened()
                            ? Fetch(
                                  SiblingAddress(index_, name), f.size, LimitsForSize(f.size), progress,
                                  [&](std::string_view data) {
                                      arrived.Add(data);
                                      if (staged.Append(data)) return true;
                                      stageError = staged.Error();
                                      return false;
                                  },
                                  error, code)
                            : FetchResult::Failed;
        if (r == FetchResult::Stopped) return FileOutcome::Stopped;
        std::wstring problem;
        if (stageError != ERROR_SUCCESS) {
            code = HRESULT_FROM_WIN32(stageError);
            problem = Text("UpdateCannotStage", L"The downloaded file cannot be stored:") + L" " +
                      staged.Temporary() + L" (" + ErrorText(stageError) + L")";
        } else {
            problem = r == FetchResult::Failed ? error : Verify(f, arrived, version);
        }
        bool verified = problem.empty();
        if (verified && !staged.Commit()) {
            code = HRESULT_FROM_WIN32(staged.Error());
            problem = Text("UpdateCannotStage", L"The downloaded file cannot be stored:") + L" " + staging +
                      name + L" (" + ErrorText(staged.Error()) + L")";
        }
        if (!problem.empty()) {
            if (r != FetchResult::Failed && !verified) code = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            goOn = ReportError(cb, code, name, problem);
            return FileOutcome::Failed;
        }
        size = arrived.size;
        return FileOutcome::Stored;
    }

    HRESULT Download(IUpdaterCallback* cb, LONG& done) {
        std::wstring staging = Staging();
        UpdateLock lock(folder_, kLockWaitMs);
        if (!lock.Held()) {
            checked_.reset();
            ReportError(cb, HRESULT_FROM_WIN32(lock.Error()), staging, LockRefused(lock));
            return Incomplete(lastError_);
        }
        DeleteFileW(LongPath(staging + kStagedIndex).c_str());
        if (HRESULT hr = CheckBeforeDownload(cb); hr != S_OK) return hr;
        Checked checked = std::move(*checked_);
        checked_.reset();
        const auto& files = checked.files;
        std::uint64_t total = 0;
        for (auto& f : files)
            total += f.size;
        if (!files.empty() && !CreateDirectoryW(LongPath(staging).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            ReportError(cb, HRESULT_FROM_WIN32(GetLastError()), staging,
                        Text("UpdateCannotCreateStaging", L"The staging folder cannot be created:") + L" " +
                            staging);
            return Incomplete(lastError_);
        }
        if (cb) cb->UpdateBegin(static_cast<LONG>(files.size()), static_cast<LONG>(total));
        std::uint64_t received = 0;
        bool stopped = false, failed = false;
        for (auto& f : files) {
            Bstr bname(Wide(f.name));
            std::uint64_t size = 0;
            bool goOn = true;
            const FileOutcome outcome =
                DownloadFile(cb, f, bname, staging, checked.index.version, size, goOn);
            if (outcome == FileOutcome::Stopped) {
                stopped = true;
                break;
            }
            if (outcome == FileOutcome::Failed) {
                failed = true;
                if (!goOn) break;
                continue;
            }
            ++done;
            received += size;
            if (cb) {
                cb->DownloadFinished(bname.Get(), static_cast<LONG>(f.size));
                VARIANT_BOOL go = VARIANT_TRUE;
                cb->UpdateProgress(done, static_cast<LONG>(files.size()), static_cast<LONG>(received),
                                   static_cast<LONG>(total), &go);
                if (go == VARIANT_FALSE && static_cast<std::size_t>(done) < files.size()) {
                    stopped = true;
                    break;
                }
            }
        }
        if (stopped) lastError_ = Text("UpdateCancelled", L"The download of the update was cancelled.");
        if (stopped || failed || static_cast<std::size_t>(done) != files.size()) {
            // A partial set is never applied: without the staged index apply has nothing to do.
            ClearStaging();
            return Incomplete(lastError_);
        }
        if (!files.empty() && !WriteFileAtomic(staging + kStagedIndex, checked.indexText)) {
            DWORD e = GetLastError();
            ReportError(cb, HRESULT_FROM_WIN32(e), kStagedIndex,
                        Text("UpdateCannotStage", L"The downloaded file cannot be stored:") + L" " + staging +
                            kStagedIndex + L" (" + ErrorText(e) + L")");
            ClearStaging();
            done = 0;
            return Incomplete(lastError_);
        }
        if (cb) cb->UpdateComplete(done, static_cast<LONG>(received));
        return S_OK;
    }

    // Removes the files of an unfinished download (never the old files an interrupted apply set aside).
    void ClearStaging() {
        std::wstring staging = Staging();
        for (auto& n : kv::DefinitionSetFileNames())
            DeleteFileW(LongPath(staging + Wide(n)).c_str());
        DeleteFileW(LongPath(staging + kStagedIndex).c_str());
        RemoveDirectoryW(LongPath(staging).c_str());
    }

    // Throws away a staged update that is refused: the index first, so that whatever a cut-off leaves
    // is files without an index, which the next repair deletes.
    void DiscardStaged() {
        std::wstring staging = Staging();
        DeleteFileW(LongPath(staging + kStagedIndex).c_str());
        for (auto& n : kv::DefinitionSetFileNames())
            DeleteFileW(LongPath(staging + Wide(n)).c_str());
        RemoveDirectoryW(LongPath(staging).c_str());
    }

    // What a download took in, taken as it arrives: its size, its SHA-256 and its first bytes (the
    // definition file's header).
    struct Arrived {
        std::uint64_t size = 0;
        kv::Sha256 hash;
        std::string head;
        void Add(std::string_view data) {
            size += data.size();
            hash.Update(data.data(), data.size());
            if (head.size() < kHeadBytes) head.append(data.substr(0, kHeadBytes - head.size()));
        }
        static constexpr std::size_t kHeadBytes = 64;
    };

    // Empty when what arrived is the file the index describes and a definition file of this engine.
    std::wstring Verify(const kv::IndexedFile& f, Arrived& arrived, std::uint32_t version) const {
        std::wstring name = Wide(f.name);
        if (arrived.size != f.size)
            return Text("UpdateSizeMismatch", L"The downloaded file has the wrong size:") + L" " + name +
                   L" (" + Say("UpdateSizes", {std::to_wstring(arrived.size), std::to_wstring(f.size)}) + L")";
        if (arrived.hash.Final() != f.sha256)
            return Text("UpdateHashMismatch", L"The downloaded file is damaged (SHA-256 mismatch):") + L" " +
                   name;
        kv::DatHeaderInfo header;
        std::string error;
        // The five files of a set with an increment are those of the version it adds to.
        const bool increment = f.name == kv::kIncrementFile;
        if (!kv::ParseDatHeader(arrived.head, header, error) || header.definitionsVersion > version ||
            (increment && header.definitionsVersion != version))
            return Text("UpdateNotDefinitions",
                        L"The downloaded file is not a definition file of this version:") +
                   L" " + name + (error.empty() ? L"" : L" (" + Wide(error) + L")");
        return std::wstring();
    }

    // An operation that stopped short: S_FALSE, with the description set for GetErrorMessage.
    HRESULT Incomplete(const std::wstring& description) {
        lastError_ = description;
        Fail(S_FALSE, description);
        return S_FALSE;
    }

    HRESULT Apply(LONG& applied) {
        refusedFamilies_.clear();
        std::wstring staging = Staging();
        UpdateLock lock(folder_, kLockWaitMs);
        if (!lock.Held()) return Incomplete(LockRefused(lock));
        // An apply of an earlier process that was cut off is finished (or undone) first.
        RepairInterruptedUpdate(folder_, lock);
        std::string text, signedText;
        kv::UpdateIndex index;
        std::string error;
        if (!ReadWholeFile(staging + kStagedIndex, text, kMaxIndexSize))
            return Incomplete(Text("UpdateNothingToApply", L"No completely downloaded update is waiting."));
        // The staged index was verified when it was downloaded; it is verified again, since only a signed
        // index may say which files go into the program folder.
        std::wstring unsigned_ = CheckIndexSignature(text, signedText);
        if (!unsigned_.empty())
            return Incomplete(Text("UpdateIndexNotTrusted",
                                   L"The update index is refused: it is not signed by the publisher") +
                              L" (" + staging + kStagedIndex + L": " + unsigned_ + L")");
        if (!kv::ParseUpdateIndex(signedText, index, error))
            return Incomplete(Text("UpdateNothingToApply", L"No completely downloaded update is waiting."));

        // Which files come from the staging folder; every other one must already be the indexed file. They
        // are checked and loaded where they lie, a piece at a time: a set may be hundreds of megabytes.
        std::vector<std::wstring> names;
        std::map<std::string, std::wstring> result; // each file of the set: staged or installed
        for (auto& f : index.files) {
            std::wstring name = Wide(f.name);
            auto isIndexed = [&](const std::wstring& path) {
                std::uint64_t size = 0;
                kv::Digest digest{};
                return HashWholeFile(path, kv::kMaxDefinitionFileSize, size, digest) && size == f.size &&
                       digest == f.sha256;
            };
            if (isIndexed(staging + name)) {
                names.push_back(name);
                result[f.name] = staging + name;
            } else if (isIndexed(folder_ + name)) {
                result[f.name] = folder_ + name;
            } else {
                return Incomplete(
                    Text("UpdateIncomplete", L"The downloaded update is incomplete or damaged:") + L" " +
                    name);
            }
        }
        kv::Definitions defs;
        if (!kv::LoadDefinitions(
                [&](const std::string& n) -> std::unique_ptr<kv::DatSource> {
                    auto it = result.find(n);
                    return it == result.end() ? nullptr : OpenDatSource(it->second);
                },
                defs, error, kv::Verify::All))
            return Incomplete(Text("UpdateInconsistent", L"The updated definitions would not load:") + L" " +
                              Wide(error));
        if (defs.version != index.version)
            return Incomplete(Text("UpdateInconsistent", L"The updated definitions would not load:") + L" " +
                              Say("UpdateVersionsDiffer",
                                  {std::to_wstring(defs.version), std::to_wstring(index.version)}));
        // A whole set replaces an increment of the one before: kvinc.dat goes in the same commit.
        std::vector<std::wstring> removals;
        const std::wstring increment = Wide(kv::kIncrementFile);
        if (!result.count(kv::kIncrementFile) &&
            GetFileAttributesW(LongPath(folder_ + increment).c_str()) != INVALID_FILE_ATTRIBUTES)
            removals.push_back(increment);
        result.clear();

        if (!OffersUpdate(index))
            return Incomplete(Text("UpdateNotNewer",
                                   L"The downloaded update is not newer than the installed definitions."));
        // A family the installed set has and the new one lacks is taken away only when the signed index
        // says so; judged on the set the files make up, an increment over its base included. An installed
        // set that does not load has nothing to lose.
        std::string unreadable;
        if (SharedDefinitions installed = LoadSharedDefinitions(folder_, unreadable)) {
            auto missing = kv::MissingFamilies(*installed, defs, index.withdrawn);
            if (!missing.empty()) {
                DiscardStaged();
                std::wstring list;
                for (auto& m : missing)
                    list += (list.empty() ? L"" : L"; ") + Wide(kv::FamilyWords(m));
                refusedFamilies_ = std::move(missing);
                return Incomplete(Text("UpdateLacksFamilies",
                                       L"The update is refused: it lacks definitions that the installed set "
                                       L"holds, and its index does not say they were withdrawn on purpose:") +
                                  L" " + list + L". " +
                                  Text("UpdateKeepsInstalled", L"The installed definitions stay in use."));
            }
        }
        std::wstring why;
        DWORD code = 0;
        if (!CommitStagedFiles(folder_, names, removals, why, code))
            return Incomplete(Text("UpdateCannotReplace", L"A definition file cannot be replaced:") + L" " + why);
        // The set as the engine's other objects read it: from the files, shared. (The one just checked
        // read its table where it was staged, moved since: it stands in only if the files cannot be read.)
        std::string ignored;
        if (SharedDefinitions fresh = LoadSharedDefinitions(folder_, ignored))
            defs_ = std::move(fresh);
        else
            defs_ = std::make_shared<const kv::Definitions>(std::move(defs));
        checked_.reset();
        applied = static_cast<LONG>(names.size());
        lastError_.clear();
        return S_OK;
    }

    std::wstring folder_, index_, lastError_;
    // The families the last apply found missing, when it refused the update for them.
    std::vector<std::string> refusedFamilies_;
    bool ready_ = false, busy_ = false;
    SharedDefinitions defs_ = NoDefinitions();
    std::optional<Checked> checked_;
};

} // namespace

HRESULT CreateUpdater(REFIID riid, void** ppv) {
    return CreateInstance<Updater>(riid, ppv);
}

} // namespace kvw
