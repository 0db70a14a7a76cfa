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

bool AppendEntry(const std::wstring& sessionPath, std::int32_t pestId, const std::wstring& location,
                 const std::wstring& pestName, const std::vector<CapturedObject>& objects,
                 std::wstring& error, std::uint64_t* committedBefore) {
    // The seal that commits the entry needs the quarantine's key: without it nothing is written.
    std::string key;
    if (!SealKey(ParentOf(sessionPath), true, key, error)) {
        error = Say("CannotSealSession", {sessionPath, error});
        return false;
    }
    UniqueFile f(CreateFileW(LongPath(sessionPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        error = Describe(L"Cannot open the session", sessionPath);
        return false;
    }
    char hb[kv::kSessionHeaderSize];
    kv::SessionHeader header;
    if (!ReadAt(f.Get(), 0, hb, sizeof hb) || !kv::DecodeSessionHeader(hb, sizeof hb, header)) {
        error = Say("SessionDamaged", {sessionPath});
        return false;
    }
    // A session is written on in its own format and with its own key only.
    const std::uint32_t mark = kv::SealKeyMark(key);
    if (header.format != kv::kSessionFormatVersion || (header.keyMark != 0 && header.keyMark != mark)) {
        error = Say("SessionOfAnotherEngine", {sessionPath});
        return false;
    }
    if (committedBefore) *committedBefore = header.committed;
    // Anything past the committed length is the tail of an interrupted removal: it is cut off (a session
    // that ends at its committed length, as it almost always does, is left as it is).
    LARGE_INTEGER size{};
    const bool tail =
        !GetFileSizeEx(f.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) != header.committed;
    if (!SeekTo(f.Get(), header.committed) || (tail && !SetEndOfFile(f.Get()))) {
        error = Describe(L"Cannot write the session", sessionPath);
        return false;
    }
    std::vector<kv::Digest> hashes;
    std::uint64_t largest = 0;
    for (const CapturedObject& o : objects)
        largest = std::max(largest, o.meta.type == kv::ObjectType::File ? o.meta.contentSize : o.data.size());
    std::vector<unsigned char> buffer(BufferFor(largest));
    // writeError, when given, receives the code of a failed write of the session.
    auto writeRecord = [&](std::uint32_t tag, const std::string& meta, std::uint64_t size, auto&& produce,
                           DWORD* writeError = nullptr) {
        auto written = [&](bool ok) {
            if (!ok && writeError) *writeError = GetLastError();
            return ok;
        };
        std::string prefix = kv::RecordPrefix(tag, meta, size);
        if (!written(WriteAll(f.Get(), prefix.data(), prefix.size()))) return false;
        kv::Sha256 h;
        std::uint64_t done = 0;
        if (!produce(h, done)) return false;
        if (done != size) return false;
        kv::Digest d = h.Final();
        hashes.push_back(d);
        return written(WriteAll(f.Get(), d.data(), d.size()));
    };
    auto noContent = [](kv::Sha256&, std::uint64_t&) { return true; };
    bool ok = writeRecord(
        kv::kTagItem,
        kv::EncodeItemMeta(pestId, location, static_cast<std::uint32_t>(objects.size()), pestName), 0,
        noContent);
    hashes.clear();
    for (std::size_t i = 0; ok && i < objects.size(); ++i) {
        const CapturedObject& o = objects[i];
        if (o.meta.type == kv::ObjectType::File) {
            UniqueFile own;
            const bool held = o.held && *o.held && SeekTo(o.held->Get(), 0);
            if (!held && !OpenExact(o.meta.path, GENERIC_READ, FILE_SHARE_READ, own, error)) {
                SeekTo(f.Get(), header.committed);
                SetEndOfFile(f.Get());
                return false;
            }
            const HANDLE src = held ? o.held->Get() : own.Get();
            // Which side failed decides the reason: the session's disk (full, say) or the object.
            DWORD writeError = ERROR_SUCCESS, readError = ERROR_SUCCESS;
            ok = writeRecord(
                kv::kTagObject, kv::EncodeObjectMeta(o.meta), o.meta.contentSize,
                [&](kv::Sha256& h, std::uint64_t& done) {
                    for (;;) {
                        DWORD got = 0;
                        if (!ReadFile(src, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
                            readError = GetLastError();
                            return false;
                        }
                        if (got == 0) return true;
                        h.Update(buffer.data(), got);
                        kv::CodeContent(buffer.data(), got, done);
                        done += got;
                        if (done > o.meta.contentSize) return false;
                        if (!WriteAll(f.Get(), buffer.data(), got)) {
                            writeError = GetLastError();
                            return false;
                        }
                    }
                },
                &writeError);
            if (!ok && writeError != ERROR_SUCCESS)
                error = Describe(L"Cannot write the session", sessionPath, writeError);
            else if (!ok && readError != ERROR_SUCCESS)
                error = Describe(L"Cannot read", o.meta.path, readError);
            else if (!ok)
                error = Say("NotCopiedIntoSession", {o.meta.path});
        } else {
            ok = writeRecord(kv::kTagObject, kv::EncodeObjectMeta(o.meta), o.data.size(),
                             [&](kv::Sha256& h, std::uint64_t& done) {
                                 std::string coded = o.data;
                                 h.Update(coded.data(), coded.size());
                                 kv::CodeContent(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size(),
                                                 0);
                                 done = coded.size();
                                 return WriteAll(f.Get(), coded.data(), coded.size());
                             });
            if (!ok) error = Describe(L"Cannot write the session", sessionPath);
        }
    }
    // Not flushed yet: the seal's flush below makes the entry and its seal durable together, before the
    // header that commits them moves (one flush fewer per object, nothing committed earlier).
    if (!ok) {
        if (error.empty()) error = Describe(L"Cannot write the session", sessionPath);
        SeekTo(f.Get(), header.committed);
        SetEndOfFile(f.Get());
        return false;
    }
    LARGE_INTEGER end;
    GetFileSizeEx(f.Get(), &end);

    // Verify from the disk: the entry's records parse, and each content decodes to the hash of the original.
    kv::SessionHeader h2;
    auto verify = [&] {
        FileSource src(f.Get());
        std::vector<kv::QuarantinedEntry> entries;
        std::string why;
        // Only the entry appended: what was committed before was verified when it was written.
        if (!kv::ParseSession(src, h2, entries, why, static_cast<std::uint64_t>(end.QuadPart),
                              header.committed) ||
            entries.size() != 1)
            return false;
        const auto& e = entries.back();
        if (e.pestId != pestId || e.location != location || e.pestName != pestName ||
            e.objects.size() != objects.size())
            return false;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const auto& o = e.objects[i];
            if (o.contentSha != hashes[i]) return false;
            kv::Sha256 h;
            for (std::uint64_t done = 0; done < o.contentSize;) {
                std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), o.contentSize - done));
                if (!ReadAt(f.Get(), o.contentOffset + done, buffer.data(), n)) return false;
                kv::CodeContent(buffer.data(), n, done);
                h.Update(buffer.data(), n);
                done += n;
            }
            if (h.Final() != o.contentSha) return false;
        }
        return true;
    };
    if (!verify()) {
        error = Say("SessionNotReadBack", {sessionPath});
        SeekTo(f.Get(), header.committed);
        SetEndOfFile(f.Get());
        return false;
    }
    // The seal chains from the last one committed, the record that ends the committed part (a session's
    // first entry has none before it): read from there alone, as the entry was.
    h2.seals.clear();
    if (header.committed > kv::kSessionHeaderSize) {
        const std::uint64_t sealSize = kv::SealRecord(kv::Digest{}).size();
        kv::SessionHeader last;
        std::vector<kv::QuarantinedEntry> none;
        std::string why;
        FileSource tail(f.Get());
        if (header.committed < kv::kSessionHeaderSize + sealSize ||
            !kv::ParseSession(tail, last, none, why, header.committed, header.committed - sealSize) ||
            last.seals.size() != 1 || !none.empty()) {
            error = Say("SessionLastSealUnreadable", {sessionPath});
            SeekTo(f.Get(), header.committed);
            SetEndOfFile(f.Get());
            return false;
        }
        h2.seals = last.seals;
    }
    // The seal over what was written since the last one ends the entry, before the commit: killed
    // before the header moves, both are the ignored tail.
    kv::Digest previous, seal;
    std::uint64_t from = 0;
    kv::SealTail(key, h2, previous, from);
    FileSource src(f.Get());
    const std::uint64_t sealAt = static_cast<std::uint64_t>(end.QuadPart);
    bool sealed = kv::SealBytes(src, from, sealAt, key, previous, seal);
    const std::string sealRecord = kv::SealRecord(seal);
    sealed = sealed && SeekTo(f.Get(), sealAt) && WriteAll(f.Get(), sealRecord.data(), sealRecord.size()) &&
             FlushFileBuffers(f.Get());
    kv::SessionHeader h3;
    std::vector<kv::QuarantinedEntry> read;
    std::string why;
    // The seal read back alone, as the entry was: a read of the whole session here made every removal
    // cost as much as the session had grown, and a long removal grow with the square of its objects.
    sealed = sealed && kv::ParseSession(src, h3, read, why, sealAt + sealRecord.size(), sealAt) &&
             read.empty() && h3.seals.size() == 1 && h3.seals.back().start == sealAt &&
             h3.seals.back().value == seal;
    if (!sealed) {
        error = Say("SessionNotSealed", {sessionPath});
        SeekTo(f.Get(), header.committed);
        SetEndOfFile(f.Get());
        return false;
    }
    header.committed = sealAt + sealRecord.size();
    header.keyMark = mark;
    std::string hbytes = kv::EncodeSessionHeader(header);
    if (!SeekTo(f.Get(), 0) || !WriteAll(f.Get(), hbytes.data(), hbytes.size()) ||
        !FlushFileBuffers(f.Get())) {
        error = Describe(L"Cannot commit the session", sessionPath);
        return false;
    }
    return true;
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
