#include "kvctl/core/session.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/certificates.h"
#include "kvctl/core/cookies.h"
#include "kvctl/core/extensions.h"
#include "kvctl/core/hosts.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <cwctype>
#include <unordered_set>

namespace kv {
namespace {

constexpr std::uint32_t kMaxMeta = 1u << 20;

std::uint32_t Check(const void* data, std::size_t size) {
    Digest d = Sha256::Of(data, size);
    return std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) | (std::uint32_t(d[2]) << 16) |
           (std::uint32_t(d[3]) << 24);
}

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

std::string EncodeSessionHeader(const SessionHeader& h) {
    ByteWriter w;
    w.Raw("KVQS", 4);
    w.U32(h.format);
    w.U64(h.committed);
    w.U64(h.created);
    w.U32(h.keyMark);
    w.U32(Check(w.Data().data(), w.Data().size()));
    return w.Data();
}

bool DecodeSessionHeader(const void* bytes, std::size_t size, SessionHeader& h) {
    if (size < kSessionHeaderSize) return false;
    std::string_view v(static_cast<const char*>(bytes), kSessionHeaderSize);
    if (v.substr(0, 4) != "KVQS") return false;
    ByteReader r(v.substr(4));
    h.format = r.U32();
    if (h.format < kOldestSessionFormat || h.format > kSessionFormatVersion) return false;
    h.committed = r.U64();
    h.created = r.U64();
    h.keyMark = r.U32();
    std::uint32_t check = r.U32();
    return check == Check(bytes, kSessionHeaderSize - 4) && h.committed >= kSessionHeaderSize;
}

std::string EncodeItemMeta(std::int32_t pestId, const std::wstring& location, std::uint32_t objectCount,
                           const std::wstring& pestName, std::uint32_t format) {
    ByteWriter w;
    w.U32(static_cast<std::uint32_t>(pestId));
    w.Str(WideToUtf8(location));
    w.U32(objectCount);
    if (format >= 2) w.Str(WideToUtf8(pestName));
    return w.Data();
}

std::string EncodeObjectMeta(const QuarantinedObject& o) {
    ByteWriter w;
    w.U8(static_cast<std::uint8_t>(o.type));
    w.Str(WideToUtf8(o.path));
    w.Str(WideToUtf8(o.valueName));
    w.U32(o.attributes);
    w.U64(o.created);
    w.U64(o.accessed);
    w.U64(o.written);
    w.U32(o.regType);
    return w.Data();
}

std::string RecordPrefix(std::uint32_t tag, const std::string& meta, std::uint64_t contentSize) {
    ByteWriter w;
    w.U32(tag);
    w.U32(static_cast<std::uint32_t>(meta.size()));
    w.Raw(meta.data(), meta.size());
    w.U64(contentSize);
    w.U32(Check(w.Data().data(), w.Data().size()));
    return w.Data();
}

void CodeContent(std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t i = 0;
    while (i < size) {
        std::uint64_t pos = offset + i;
        std::uint64_t k = Mix(pos / 8);
        std::size_t lane = pos % 8;
        for (; lane < 8 && i < size; ++lane, ++i)
            data[i] ^= static_cast<std::uint8_t>(k >> (8 * lane));
    }
}

Digest SealStart(std::string_view key, const SessionHeader& h) {
    ByteWriter w;
    w.Raw("KVQS seal", 9);
    w.U64(h.created);
    HmacSha256 mac(key);
    mac.Update(w.Data().data(), w.Data().size());
    return mac.Final();
}

bool SealBytes(SessionSource& src, std::uint64_t from, std::uint64_t to, std::string_view key,
               const Digest& previous, Digest& seal) {
    if (to < from) return false;
    HmacSha256 mac(key);
    mac.Update(previous.data(), previous.size());
    std::string buffer(1 << 16, '\0');
    for (std::uint64_t at = from; at < to;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
        if (!src.ReadAt(at, buffer.data(), n)) return false;
        mac.Update(buffer.data(), n);
        at += n;
    }
    seal = mac.Final();
    return true;
}

Digest SealOf(std::string_view key, const Digest& previous, std::string_view bytes) {
    HmacSha256 mac(key);
    mac.Update(previous.data(), previous.size());
    mac.Update(bytes.data(), bytes.size());
    return mac.Final();
}

std::string SealRecord(const Digest& seal) {
    const Digest empty = Sha256::Of("", 0);
    return RecordPrefix(kTagSeal, std::string(seal.begin(), seal.end()), 0) +
           std::string(empty.begin(), empty.end());
}

void SealTail(std::string_view key, const SessionHeader& h, Digest& previous, std::uint64_t& from) {
    previous = h.seals.empty() ? SealStart(key, h) : h.seals.back().value;
    from = h.seals.empty() ? kSessionHeaderSize : h.seals.back().end;
}

std::uint32_t SealKeyMark(std::string_view key) {
    HmacSha256 mac(key);
    mac.Update("KVQS key mark", 13);
    const Digest d = mac.Final();
    const std::uint32_t mark = std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) |
                               (std::uint32_t(d[2]) << 16) | (std::uint32_t(d[3]) << 24);
    return mark != 0 ? mark : 1;
}

SealVerdict VerifySessionSeals(SessionSource& src, const SessionHeader& h, std::string_view key,
                               std::string& error) {
    if (h.seals.empty()) {
        error = "it carries no seal (written by an older version of the engine, or not by the engine)";
        return SealVerdict::NoSeal;
    }
    if (h.seals.back().end != h.committed) {
        error = "it holds entries after its last seal (they were added after the engine wrote it)";
        return SealVerdict::Unsealed;
    }
    Digest previous = SealStart(key, h);
    std::uint64_t from = kSessionHeaderSize;
    for (const SessionSeal& seal : h.seals) {
        Digest expected;
        if (!SealBytes(src, from, seal.start, key, previous, expected)) {
            error = "it cannot be read";
            return SealVerdict::Unreadable;
        }
        if (expected != seal.value) {
            error = "its seal does not match its content (it was changed after the engine wrote it)";
            return SealVerdict::Mismatch;
        }
        previous = seal.value;
        from = seal.end;
    }
    return SealVerdict::Sealed;
}

SessionContents SummariseSession(const std::vector<QuarantinedEntry>& entries,
                                 const std::function<std::wstring(std::int32_t)>& named) {
    SessionContents c;
    c.objects = static_cast<std::uint32_t>(entries.size());
    std::unordered_set<std::wstring> seen;
    for (const auto& e : entries) {
        std::wstring name = e.pestName;
        if (name.empty() && named) name = named(e.pestId);
        if (name.empty()) name = e.location;
        name = ShownText(name);
        if (seen.insert(name).second) c.names.push_back(std::move(name));
    }
    return c;
}

std::wstring DescribeSession(const SessionContents& c) {
    constexpr std::size_t kNamesShown = 3;
    std::wstring text = std::to_wstring(c.objects) + (c.objects == 1 ? L" object" : L" objects") + L": ";
    for (std::size_t i = 0; i < c.names.size() && i < kNamesShown; ++i)
        text += (i ? L", " : L"") + c.names[i];
    if (c.names.size() > kNamesShown) text += L", \u2026";
    return text;
}

bool ParseSession(SessionSource& src, SessionHeader& header, std::vector<QuarantinedEntry>& entries,
                  std::string& error, std::uint64_t committedOverride, std::uint64_t from) {
    entries.clear();
    header.seals.clear();
    std::uint8_t hb[kSessionHeaderSize];
    std::uint64_t size = src.Size();
    if (size < kSessionHeaderSize || !src.ReadAt(0, hb, sizeof hb) ||
        !DecodeSessionHeader(hb, sizeof hb, header)) {
        error = "damaged session header";
        return false;
    }
    if (committedOverride != 0) header.committed = committedOverride;
    if (header.committed > size) {
        error = "session file is truncated";
        return false;
    }
    if (from != 0 && (from < kSessionHeaderSize || from > header.committed)) {
        error = "no record starts at offset " + std::to_string(from);
        return false;
    }
    std::uint64_t pos = from != 0 ? from : kSessionHeaderSize, end = header.committed;
    // Reads one record; the content is skipped, only its place is kept.
    auto readRecord = [&](std::uint32_t& tag, std::string& meta, std::uint64_t& contentOffset,
                          std::uint64_t& contentSize, Digest& sha) {
        std::uint8_t head[8];
        if (end - pos < 8 || !src.ReadAt(pos, head, 8)) return false;
        ByteReader hr(std::string_view(reinterpret_cast<char*>(head), 8));
        tag = hr.U32();
        std::uint32_t metaLen = hr.U32();
        if (metaLen > kMaxMeta || end - pos - 8 < std::uint64_t(metaLen) + 4 + 8) return false;
        std::string buf(8 + metaLen + 12, '\0');
        if (!src.ReadAt(pos, buf.data(), buf.size())) return false;
        meta = buf.substr(8, metaLen);
        ByteReader tr(std::string_view(buf).substr(8 + metaLen));
        contentSize = tr.U64();
        if (tr.U32() != Check(buf.data(), buf.size() - 4)) return false;
        contentOffset = pos + 8 + metaLen + 12;
        if (contentSize > end - contentOffset || end - contentOffset - contentSize < 32) return false;
        if (!src.ReadAt(contentOffset + contentSize, sha.data(), 32)) return false;
        pos = contentOffset + contentSize + 32;
        return true;
    };
    while (pos < end) {
        std::uint32_t tag;
        std::string meta;
        std::uint64_t off, csize;
        Digest sha;
        const std::uint64_t start = pos;
        static const Digest kEmpty = Sha256::Of("", 0);
        if (!readRecord(tag, meta, off, csize, sha) || (tag != kTagItem && tag != kTagSeal) || csize != 0 ||
            sha != kEmpty) {
            error = "damaged record at offset " + std::to_string(pos);
            return false;
        }
        if (tag == kTagSeal) {
            SessionSeal seal;
            if (meta.size() != seal.value.size()) {
                error = "damaged seal record at offset " + std::to_string(start);
                return false;
            }
            seal.start = start;
            seal.end = pos;
            std::copy(meta.begin(), meta.end(), seal.value.begin());
            header.seals.push_back(seal);
            continue;
        }
        ByteReader m(meta);
        QuarantinedEntry e;
        e.pestId = static_cast<std::int32_t>(m.U32());
        e.location = Utf8ToWide(m.Str());
        std::uint32_t count = m.U32();
        if (header.format >= 2) e.pestName = Utf8ToWide(m.Str());
        if (!m.Ok() || m.Remaining() != 0) {
            error = "damaged item record";
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            QuarantinedObject o;
            if (!readRecord(tag, meta, o.contentOffset, o.contentSize, o.contentSha) || tag != kTagObject) {
                error = "damaged object record at offset " + std::to_string(pos);
                return false;
            }
            ByteReader r(meta);
            std::uint8_t type = r.U8();
            o.path = Utf8ToWide(r.Str());
            o.valueName = Utf8ToWide(r.Str());
            o.attributes = r.U32();
            o.created = r.U64();
            o.accessed = r.U64();
            o.written = r.U64();
            o.regType = r.U32();
            if (!r.Ok() || r.Remaining() != 0 || type < 1 || type > kLastObjectType) {
                error = "damaged object record";
                return false;
            }
            o.type = static_cast<ObjectType>(type);
            e.objects.push_back(std::move(o));
        }
        e.recordStart = start;
        e.recordEnd = pos;
        if (!CheckEntryPlaces(e, error)) return false;
        entries.push_back(std::move(e));
    }
    return true;
}

} // namespace kv

namespace kv {

std::wstring SessionFileName(std::int32_t id) {
    std::wstring digits = std::to_wstring(id);
    if (digits.size() < 8) digits.insert(0, 8 - digits.size(), L'0');
    return L"session-" + digits + L".kvq";
}

bool ParseSessionFileName(std::wstring_view name, std::int32_t& id) {
    constexpr std::wstring_view prefix = L"session-", suffix = L".kvq";
    if (name.size() < prefix.size() + 8 + suffix.size()) return false;
    if (!EqualNoCase(name.substr(0, prefix.size()), prefix) ||
        !EqualNoCase(name.substr(name.size() - suffix.size()), suffix))
        return false;
    std::wstring_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 10 || (digits.size() > 8 && digits[0] == L'0')) return false;
    long long v = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    if (v < 1 || v > 0x7FFFFFFF) return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t NextSessionId(std::vector<std::int32_t> used) {
    std::sort(used.begin(), used.end());
    if (used.empty()) return 1;
    if (used.back() < 0x7FFFFFFF) return std::max<std::int32_t>(used.back(), 0) + 1;
    std::int32_t want = 1;
    for (std::int32_t id : used) {
        if (id < want) continue;
        if (id > want) return want;
        if (want == 0x7FFFFFFF) return 0;
        ++want;
    }
    return want;
}

namespace {

std::wstring_view StripLongPrefix(std::wstring_view p) {
    if (p.size() >= 6 && p.substr(0, 4) == L"\\\\?\\" && p[5] == L':') p.remove_prefix(4);
    return p;
}

bool ValidParts(std::wstring_view rest, bool fileNames) {
    // rest: the parts after the root, separated by single backslashes.
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(L'\\', start);
        if (end == std::wstring_view::npos) end = rest.size();
        std::wstring_view part = rest.substr(start, end - start);
        if (part.empty()) return false;
        if (fileNames) {
            if (part == L"." || part == L"..") return false;
            for (wchar_t c : part)
                if (c < 0x20 || std::wstring_view(L"<>:\"/|?*").find(c) != std::wstring_view::npos)
                    return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

bool NormalizeDrivePath(std::wstring_view path, std::wstring& out) {
    std::wstring_view p = StripLongPrefix(path);
    while (p.size() > 3 && p.back() == L'\\')
        p.remove_suffix(1);
    if (p.size() < 3 || !((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) || p[1] != L':' ||
        p[2] != L'\\')
        return false;
    if (p.size() > 3 && !ValidParts(p.substr(3), true)) return false;
    out.assign(p);
    out[0] = static_cast<wchar_t>(std::towupper(out[0]));
    return true;
}

namespace {

bool NormalizeRegPathParts(std::wstring_view path, std::wstring& out, bool checkParts) {
    static const struct {
        std::wstring_view name, shortName;
    } roots[] = {{L"HKEY_CURRENT_USER", L"HKCU"},
                 {L"HKEY_LOCAL_MACHINE", L"HKLM"},
                 {L"HKEY_CLASSES_ROOT", L"HKCR"},
                 {L"HKEY_USERS", L"HKU"}};
    std::size_t slash = path.find(L'\\');
    std::wstring_view first = path.substr(0, slash);
    for (auto& r : roots) {
        if (!EqualNoCase(first, r.name) && !EqualNoCase(first, r.shortName)) continue;
        out.assign(r.name);
        if (slash == std::wstring_view::npos) return true;
        std::wstring_view rest = path.substr(slash + 1);
        if (checkParts && !ValidParts(rest, false)) return false;
        out += L'\\';
        out += rest;
        return true;
    }
    return false;
}

} // namespace

bool NormalizeRegPath(std::wstring_view path, std::wstring& out) {
    return NormalizeRegPathParts(path, out, true);
}

bool IsAtOrBelow(std::wstring_view path, std::wstring_view base) {
    if (path.size() < base.size() || !EqualNoCase(path.substr(0, base.size()), base)) return false;
    return path.size() == base.size() || path[base.size()] == L'\\' ||
           (!base.empty() && base.back() == L'\\');
}

bool IsInstallBlocklistKey(std::wstring_view path) {
    constexpr std::wstring_view prefix = L"HKEY_CURRENT_USER\\Software\\Policies\\",
                                suffix = L"\\ExtensionInstallBlocklist";
    std::wstring plain;
    return NormalizeRegPath(path, plain) && plain.size() > prefix.size() + suffix.size() &&
           EqualNoCase(std::wstring_view(plain).substr(0, prefix.size()), prefix) &&
           EqualNoCase(std::wstring_view(plain).substr(plain.size() - suffix.size()), suffix);
}

namespace {

// The refusal of an object that does not lie where its entry's location says.
bool Outside(const QuarantinedEntry& e, const QuarantinedObject& o, std::string& error) {
    error = "an object outside its entry's location: " + WideToUtf8(o.path) + " in " + WideToUtf8(e.location);
    return false;
}

// An extension's entry holds its files and folders below the profile, entries cut out of the profile's
// files and at most one block of its id; a setting's entry only entries cut out of the profile's files.
bool CheckProfileEntry(const QuarantinedEntry& e, const std::wstring& profile, bool extension,
                       std::string& error) {
    std::wstring base;
    if (!NormalizeDrivePath(profile, base) || base.size() <= 3) {
        error = "an entry whose location is not an absolute path: " + WideToUtf8(e.location);
        return false;
    }
    unsigned blocks = 0;
    for (const auto& o : e.objects) {
        std::wstring place;
        bool fits = false;
        switch (o.type) {
        case ObjectType::File:
        case ObjectType::Directory:
        case ObjectType::ProfileEntries:
            fits = (extension || o.type == ObjectType::ProfileEntries) && NormalizeDrivePath(o.path, place) &&
                   place.size() > base.size() && IsAtOrBelow(place, base);
            break;
        case ObjectType::InstallBlock:
            fits = extension && ++blocks == 1 && IsInstallBlocklistKey(o.path) && !o.valueName.empty() &&
                   o.valueName.size() <= 10 &&
                   std::all_of(o.valueName.begin(), o.valueName.end(),
                               [](wchar_t c) { return c >= L'0' && c <= L'9'; });
            break;
        default:
            break;
        }
        if (!fits) return Outside(e, o, error);
    }
    return true;
}

// A hosts entry holds one object: the cut of its name's lines out of its file. A certificate entry holds
// the certificate's registry key under its store with what is below it, and at most one private key of
// that store.
bool CheckHijackEntry(const QuarantinedEntry& e, bool hosts, const std::wstring& place,
                      const std::wstring& name, std::string& error) {
    std::wstring base;
    const bool valid = hosts ? NormalizeDrivePath(place, base) && base.size() > 3
                             : NormalizeRegPath(place, base) && base.find(L'\\') != std::wstring::npos;
    if (!valid) {
        error = "an entry whose location is not an absolute path: " + WideToUtf8(e.location);
        return false;
    }
    const std::wstring certificate = base + L"\\Certificates\\" + name;
    unsigned keys = 0;
    for (const auto& o : e.objects) {
        std::wstring at;
        bool fits = false;
        switch (o.type) {
        case ObjectType::HostsLines:
            fits = hosts && e.objects.size() == 1 && NormalizeDrivePath(o.path, at) &&
                   EqualNoCase(at, base) && o.valueName == name;
            break;
        case ObjectType::RegKey:
        case ObjectType::RegValue:
            fits = !hosts && NormalizeRegPath(o.path, at) && IsAtOrBelow(at, certificate);
            break;
        case ObjectType::PrivateKey:
            fits = !hosts && ++keys == 1 && NormalizeRegPath(o.path, at) && EqualNoCase(at, base) &&
                   !o.valueName.empty();
            break;
        default:
            break;
        }
        if (!fits) return Outside(e, o, error);
    }
    if (hosts && e.objects.size() != 1) {
        error = "a hosts entry whose object is not its name's lines: " + WideToUtf8(e.location);
        return false;
    }
    return true;
}

} // namespace

bool CheckEntryPlaces(const QuarantinedEntry& e, std::string& error) {
    if (const std::optional<bool> fits = CheckHijackEntryPlaces(e, error)) return *fits;
    {
        std::wstring file, name, store, thumbprint, subject;
        if (ParseHostsLocation(e.location, file, name)) return CheckHijackEntry(e, true, file, name, error);
        if (ParseCertificateLocation(e.location, store, thumbprint, subject))
            return CheckHijackEntry(e, false, store, thumbprint, error);
    }
    {
        std::wstring profile, id, name, url;
        if (ParseExtensionLocation(e.location, profile, id)) return CheckProfileEntry(e, profile, true, error);
        if (ParseSettingLocation(e.location, profile, name, url)) return CheckProfileEntry(e, profile, false, error);
    }
    // The cookies of one host in one store: exactly one object, that store's rows of that host.
    std::wstring store, host;
    if (ParseCookieRowsLocation(e.location, store, host)) {
        std::wstring base, place;
        if (!NormalizeDrivePath(store, base) || base.size() <= 3) {
            error = "an entry whose location is not an absolute path: " + WideToUtf8(e.location);
            return false;
        }
        if (e.objects.size() != 1 || e.objects[0].type != ObjectType::CookieRows ||
            !NormalizeDrivePath(e.objects[0].path, place) || !EqualNoCase(place, base) ||
            e.objects[0].valueName != host) {
            error =
                "a cookie entry whose object is not the cookies of its location: " + WideToUtf8(e.location);
            return false;
        }
        return true;
    }
    auto q1 = e.location.find(L'"');
    auto q2 = e.location.rfind(L'"');
    if (q1 == std::wstring::npos || q2 <= q1 + 1) {
        error = "an entry without a location";
        return false;
    }
    std::wstring kind = Trim(std::wstring_view(e.location).substr(0, q1));
    std::wstring_view where = std::wstring_view(e.location).substr(q1 + 1, q2 - q1 - 1);
    const bool single = kind == L"File" || kind == L"Cookie" || kind == L"Process";
    const bool folder = kind == L"Folder", key = kind == L"RegKey", value = kind == L"RegValue";
    if (!single && !folder && !key && !value) {
        error = "an entry of an unknown kind";
        return false;
    }
    // A value's location ends in its name, which may be empty or hold backslashes: only its root is read.
    // Drive roots and the registry roots' first level are never removed, so never restored either.
    std::wstring base;
    bool valid = (single || folder) ? NormalizeDrivePath(where, base) && base.size() > 3
                 : value            ? NormalizeRegPathParts(where, base, false)
                                    : NormalizeRegPath(where, base);
    if (valid && (key || value)) {
        auto first = base.find(L'\\');
        valid = first != std::wstring::npos && base.find(L'\\', first + 1) != std::wstring::npos;
    }
    if (!valid) {
        error = "an entry whose location is not an absolute path: " + WideToUtf8(e.location);
        return false;
    }
    for (const auto& o : e.objects) {
        std::wstring place;
        bool fits = false;
        switch (o.type) {
        case ObjectType::File:
        case ObjectType::Directory:
            fits = NormalizeDrivePath(o.path, place) &&
                   (single ? o.type == ObjectType::File && EqualNoCase(place, base)
                           : folder && IsAtOrBelow(place, base));
            break;
        case ObjectType::RegKey:
            fits = key && NormalizeRegPath(o.path, place) && IsAtOrBelow(place, base);
            break;
        case ObjectType::RegValue:
            // A value is named by its key and its name, which may hold backslashes of its own.
            fits = NormalizeRegPath(o.path, place) &&
                   (key ? IsAtOrBelow(place, base) : value && EqualNoCase(place + L"\\" + o.valueName, base));
            break;
        case ObjectType::CookieRows:
        case ObjectType::ProfileEntries:
        case ObjectType::InstallBlock:
        case ObjectType::HostsLines:
        case ObjectType::PrivateKey:
        case ObjectType::RegistryEdit:
        case ObjectType::PolicyFileEntries:
            fits = false; // only in cookie, extension, setting, hosts, certificate, policy and proxy entries
            break;
        }
        if (!fits) {
            std::wstring name = o.path;
            if (!o.valueName.empty()) name.append(L"\\").append(o.valueName);
            error = "an object outside its entry's location: " + WideToUtf8(name) + " in " +
                    WideToUtf8(e.location);
            return false;
        }
    }
    return true;
}

} // namespace kv
