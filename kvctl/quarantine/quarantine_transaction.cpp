// The quarantine store: one entry appended to a session, re-read and verified, sealed and flushed, then
// committed.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace kvw {

namespace {

// One entry on its way into a session, step by step: the session opened at its committed end, the
// records written, read back, sealed, and committed by the header. Every step that fails cuts the
// session back to its committed length (the entry and its seal past it are the ignored tail anyway).
class EntryAppend {
public:
    EntryAppend(const std::wstring& sessionPath, std::wstring& error) : path_(sessionPath), error_(error) {}

    // The session open for writing at its committed end, in its own format and with its own key.
    bool Open(std::uint64_t* committedBefore);
    bool Write(std::int32_t pestId, const std::wstring& location, const std::wstring& pestName,
               const std::vector<CapturedObject>& objects);
    bool Verify(std::int32_t pestId, const std::wstring& location, const std::wstring& pestName,
                const std::vector<CapturedObject>& objects);
    bool Seal();
    bool Commit();

private:
    bool WriteRecord(std::uint32_t tag, const std::string& meta, std::uint64_t size, auto&& produce,
                     DWORD* writeError = nullptr);
    bool WriteFileObject(const CapturedObject& o);
    bool CutBack() {
        SeekTo(f_.Get(), header_.committed);
        SetEndOfFile(f_.Get());
        return false;
    }

    const std::wstring& path_;
    std::wstring& error_;
    std::string key_;
    std::uint32_t mark_ = 0;
    UniqueFile f_;
    kv::SessionHeader header_; // as committed before the entry
    kv::SessionHeader read_;   // as the entry read back: its seals, once those before it are read
    std::vector<kv::Digest> hashes_;
    std::vector<unsigned char> buffer_;
    std::uint64_t end_ = 0; // where the entry ends and its seal begins
};

bool EntryAppend::Open(std::uint64_t* committedBefore) {
    // The seal that commits the entry needs the quarantine's key: without it nothing is written.
    if (!SealKey(ParentOf(path_), true, key_, error_)) {
        error_ = Say("CannotSealSession", {path_, error_});
        return false;
    }
    f_.Reset(CreateFileW(LongPath(path_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f_) {
        error_ = Describe(L"Cannot open the session", path_);
        return false;
    }
    char hb[kv::kSessionHeaderSize];
    if (!ReadAt(f_.Get(), 0, hb, sizeof hb) || !kv::DecodeSessionHeader(hb, sizeof hb, header_)) {
        error_ = Say("SessionDamaged", {path_});
        return false;
    }
    // A session is written on in its own format and with its own key only.
    mark_ = kv::SealKeyMark(key_);
    if (header_.format != kv::kSessionFormatVersion || (header_.keyMark != 0 && header_.keyMark != mark_)) {
        error_ = Say("SessionOfAnotherEngine", {path_});
        return false;
    }
    if (committedBefore) *committedBefore = header_.committed;
    // Anything past the committed length is the tail of an interrupted removal: it is cut off (a session
    // that ends at its committed length, as it almost always does, is left as it is).
    LARGE_INTEGER size{};
    const bool tail =
        !GetFileSizeEx(f_.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) != header_.committed;
    if (!SeekTo(f_.Get(), header_.committed) || (tail && !SetEndOfFile(f_.Get()))) {
        error_ = Describe(L"Cannot write the session", path_);
        return false;
    }
    return true;
}

// writeError, when given, receives the code of a failed write of the session.
bool EntryAppend::WriteRecord(std::uint32_t tag, const std::string& meta, std::uint64_t size, auto&& produce,
                              DWORD* writeError) {
    auto written = [&](bool ok) {
        if (!ok && writeError) *writeError = GetLastError();
        return ok;
    };
    std::string prefix = kv::RecordPrefix(tag, meta, size);
    if (!written(WriteAll(f_.Get(), prefix.data(), prefix.size()))) return false;
    kv::Sha256 h;
    std::uint64_t done = 0;
    if (!produce(h, done)) return false;
    if (done != size) return false;
    kv::Digest d = h.Final();
    hashes_.push_back(d);
    return written(WriteAll(f_.Get(), d.data(), d.size()));
}

// A file's content, streamed from the handle its capture holds (or from the file opened again, never
// through a link).
bool EntryAppend::WriteFileObject(const CapturedObject& o) {
    UniqueFile own;
    const bool held = o.held && *o.held && SeekTo(o.held->Get(), 0);
    if (!held && !OpenExact(o.meta.path, GENERIC_READ, FILE_SHARE_READ, own, error_)) return false;
    const HANDLE src = held ? o.held->Get() : own.Get();
    // Which side failed decides the reason: the session's disk (full, say) or the object.
    DWORD writeError = ERROR_SUCCESS, readError = ERROR_SUCCESS;
    const bool ok = WriteRecord(
        kv::kTagObject, kv::EncodeObjectMeta(o.meta), o.meta.contentSize,
        [&](kv::Sha256& h, std::uint64_t& done) {
            for (;;) {
                DWORD got = 0;
                if (!ReadFile(src, buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, nullptr)) {
                    readError = GetLastError();
                    return false;
                }
                if (got == 0) return true;
                h.Update(buffer_.data(), got);
                kv::CodeContent(buffer_.data(), got, done);
                done += got;
                if (done > o.meta.contentSize) return false;
                if (!WriteAll(f_.Get(), buffer_.data(), got)) {
                    writeError = GetLastError();
                    return false;
                }
            }
        },
        &writeError);
    if (!ok && writeError != ERROR_SUCCESS)
        error_ = Describe(L"Cannot write the session", path_, writeError);
    else if (!ok && readError != ERROR_SUCCESS)
        error_ = Describe(L"Cannot read", o.meta.path, readError);
    else if (!ok)
        error_ = Say("NotCopiedIntoSession", {o.meta.path});
    return ok;
}

bool EntryAppend::Write(std::int32_t pestId, const std::wstring& location, const std::wstring& pestName,
                        const std::vector<CapturedObject>& objects) {
    std::uint64_t largest = 0;
    for (const CapturedObject& o : objects)
        largest = std::max(largest, o.meta.type == kv::ObjectType::File ? o.meta.contentSize : o.data.size());
    buffer_.resize(BufferFor(largest));
    auto noContent = [](kv::Sha256&, std::uint64_t&) { return true; };
    bool ok = WriteRecord(
        kv::kTagItem,
        kv::EncodeItemMeta(pestId, location, static_cast<std::uint32_t>(objects.size()), pestName), 0,
        noContent);
    hashes_.clear();
    for (std::size_t i = 0; ok && i < objects.size(); ++i) {
        const CapturedObject& o = objects[i];
        if (o.meta.type == kv::ObjectType::File) {
            ok = WriteFileObject(o);
        } else {
            ok = WriteRecord(kv::kTagObject, kv::EncodeObjectMeta(o.meta), o.data.size(),
                             [&](kv::Sha256& h, std::uint64_t& done) {
                                 std::string coded = o.data;
                                 h.Update(coded.data(), coded.size());
                                 kv::CodeContent(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size(),
                                                 0);
                                 done = coded.size();
                                 return WriteAll(f_.Get(), coded.data(), coded.size());
                             });
            if (!ok) error_ = Describe(L"Cannot write the session", path_);
        }
    }
    // Not flushed yet: the seal's flush makes the entry and its seal durable together, before the
    // header that commits them moves (one flush fewer per object, nothing committed earlier).
    if (!ok) {
        if (error_.empty()) error_ = Describe(L"Cannot write the session", path_);
        return CutBack();
    }
    LARGE_INTEGER end;
    GetFileSizeEx(f_.Get(), &end);
    end_ = static_cast<std::uint64_t>(end.QuadPart);
    return true;
}

// Verifies from the disk: the entry's records parse, and each content decodes to the hash of the original.
bool EntryAppend::Verify(std::int32_t pestId, const std::wstring& location, const std::wstring& pestName,
                         const std::vector<CapturedObject>& objects) {
    auto verify = [&] {
        FileSource src(f_.Get());
        std::vector<kv::QuarantinedEntry> entries;
        std::string why;
        // Only the entry appended: what was committed before was verified when it was written.
        if (!kv::ParseSession(src, read_, entries, why, end_, header_.committed) || entries.size() != 1)
            return false;
        const auto& e = entries.back();
        if (e.pestId != pestId || e.location != location || e.pestName != pestName ||
            e.objects.size() != objects.size())
            return false;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const auto& o = e.objects[i];
            if (o.contentSha != hashes_[i]) return false;
            kv::Sha256 h;
            for (std::uint64_t done = 0; done < o.contentSize;) {
                std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), o.contentSize - done));
                if (!ReadAt(f_.Get(), o.contentOffset + done, buffer_.data(), n)) return false;
                kv::CodeContent(buffer_.data(), n, done);
                h.Update(buffer_.data(), n);
                done += n;
            }
            if (h.Final() != o.contentSha) return false;
        }
        return true;
    };
    if (verify()) return true;
    error_ = Say("SessionNotReadBack", {path_});
    return CutBack();
}

bool EntryAppend::Seal() {
    // The seal chains from the last one committed, the record that ends the committed part (a session's
    // first entry has none before it): read from there alone, as the entry was.
    read_.seals.clear();
    if (header_.committed > kv::kSessionHeaderSize) {
        const std::uint64_t sealSize = kv::SealRecord(kv::Digest{}).size();
        kv::SessionHeader last;
        std::vector<kv::QuarantinedEntry> none;
        std::string why;
        FileSource tail(f_.Get());
        if (header_.committed < kv::kSessionHeaderSize + sealSize ||
            !kv::ParseSession(tail, last, none, why, header_.committed, header_.committed - sealSize) ||
            last.seals.size() != 1 || !none.empty()) {
            error_ = Say("SessionLastSealUnreadable", {path_});
            return CutBack();
        }
        read_.seals = last.seals;
    }
    // The seal over what was written since the last one ends the entry, before the commit: killed
    // before the header moves, both are the ignored tail.
    kv::Digest previous, seal;
    std::uint64_t from = 0;
    kv::SealTail(key_, read_, previous, from);
    FileSource src(f_.Get());
    bool sealed = kv::SealBytes(src, from, end_, key_, previous, seal);
    const std::string sealRecord = kv::SealRecord(seal);
    sealed = sealed && SeekTo(f_.Get(), end_) && WriteAll(f_.Get(), sealRecord.data(), sealRecord.size()) &&
             FlushFileBuffers(f_.Get());
    kv::SessionHeader h3;
    std::vector<kv::QuarantinedEntry> read;
    std::string why;
    // The seal read back alone, as the entry was: a read of the whole session here made every removal
    // cost as much as the session had grown, and a long removal grow with the square of its objects.
    sealed = sealed && kv::ParseSession(src, h3, read, why, end_ + sealRecord.size(), end_) && read.empty() &&
             h3.seals.size() == 1 && h3.seals.back().start == end_ && h3.seals.back().value == seal;
    if (!sealed) {
        error_ = Say("SessionNotSealed", {path_});
        return CutBack();
    }
    end_ += sealRecord.size();
    return true;
}

// The one commit point: the header moves past the entry and its seal.
bool EntryAppend::Commit() {
    kv::SessionHeader header = header_;
    header.committed = end_;
    header.keyMark = mark_;
    std::string hbytes = kv::EncodeSessionHeader(header);
    if (!SeekTo(f_.Get(), 0) || !WriteAll(f_.Get(), hbytes.data(), hbytes.size()) ||
        !FlushFileBuffers(f_.Get())) {
        error_ = Describe(L"Cannot commit the session", path_);
        return false;
    }
    return true;
}

} // namespace

bool AppendEntry(const std::wstring& sessionPath, std::int32_t pestId, const std::wstring& location,
                 const std::wstring& pestName, const std::vector<CapturedObject>& objects,
                 std::wstring& error, std::uint64_t* committedBefore) {
    EntryAppend entry(sessionPath, error);
    return entry.Open(committedBefore) && entry.Write(pestId, location, pestName, objects) &&
           entry.Verify(pestId, location, pestName, objects) && entry.Seal() && entry.Commit();
}

bool WithdrawEntry(const std::wstring& sessionPath, std::uint64_t committedBefore) {
    UniqueFile f(CreateFileW(LongPath(sessionPath).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    char hb[kv::kSessionHeaderSize];
    kv::SessionHeader header;
    if (!ReadAt(f.Get(), 0, hb, sizeof hb) || !kv::DecodeSessionHeader(hb, sizeof hb, header) ||
        header.committed <= committedBefore || committedBefore < kv::kSessionHeaderSize)
        return false;
    if (committedBefore == kv::kSessionHeaderSize) {
        // The entry was the session's only one: the session goes with it.
        FILE_DISPOSITION_INFO dispose{TRUE};
        return SetFileInformationByHandle(f.Get(), FileDispositionInfo, &dispose, sizeof dispose) != 0;
    }
    header.committed = committedBefore;
    std::string hbytes = kv::EncodeSessionHeader(header);
    if (!SeekTo(f.Get(), 0) || !WriteAll(f.Get(), hbytes.data(), hbytes.size()) || !FlushFileBuffers(f.Get()))
        return false;
    // The tail past the committed length is ignored by every reader; cutting it is tidiness.
    if (SeekTo(f.Get(), committedBefore)) SetEndOfFile(f.Get());
    return true;
}

} // namespace kvw
