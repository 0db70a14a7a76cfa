// The history's records and files (the layout is at the top of history.h).
#include "kvctl/core/history.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kv {

namespace {

// Every frame begins with these four bytes. After damage the reader searches for them again, so a
// match inside a body is only a candidate until the header check and the body check both hold.
constexpr char kMagic[4] = {'K', 'V', 'H', 'R'};
// Frames after a damaged one are looked for by their magic; a damaged file whose every candidate claims
// a long body would otherwise cost a hash of that body at every one of its bytes.
constexpr int kMaxFailedCandidates = 64;

// Texts are kept as UTF-16 units, so that a Windows name holding a lone surrogate comes back as it was.
std::u16string ToUnits(std::wstring_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        // With a 2-byte wchar_t no value exceeds 0xFFFF, so each unit, a lone surrogate included,
        // is copied unchanged. With a 4-byte wchar_t, a code point such as U+1F600 is split:
        // 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
        const char32_t cp = static_cast<char32_t>(c);
        if (cp > 0xFFFF) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    // The result never exceeds kMaxHistoryTextUnits. 4095 units are kept, or 4094 when the last
    // kept one is a high surrogate, and the ellipsis is added after them.
    if (units.size() > kMaxHistoryTextUnits) {
        // Cut between characters, never inside a pair, and marked as cut.
        std::size_t keep = kMaxHistoryTextUnits - 1;
        if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
        units.resize(keep);
        units += u'\u2026';
    }
    return units;
}

// On a 4-byte wchar_t only a high surrogate followed by a low one is joined. A lone surrogate
// becomes a wchar_t of its own value, so a text read back matches what ToUnits took in.
std::wstring FromUnits(const std::u16string& units) {
    std::wstring text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if constexpr (sizeof(wchar_t) == 4) {
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
        }
        text += static_cast<wchar_t>(cp);
    }
    return text;
}

// The length is counted in units, not bytes, and each unit is written low byte first, as the
// layout in the header requires.
void PutText(ByteWriter& w, std::wstring_view text) {
    const std::u16string units = ToUnits(text);
    w.U32(static_cast<std::uint32_t>(units.size()));
    for (char16_t u : units) {
        w.U8(static_cast<std::uint8_t>(u & 0xFF));
        w.U8(static_cast<std::uint8_t>(u >> 8));
    }
}

// The length is checked against the limit and against the bytes left before anything is allocated.
// A damaged length such as 0xFFFFFFFF fails here instead of reserving gigabytes.
bool GetText(ByteReader& r, std::wstring& text) {
    const std::uint32_t n = r.U32();
    if (!r.Ok() || n > kMaxHistoryTextUnits || r.Remaining() < std::size_t(n) * 2) return false;
    std::u16string units(n, u'\0');
    for (auto& u : units) {
        const std::uint8_t low = r.U8();
        u = static_cast<char16_t>(low | (r.U8() << 8));
    }
    text = FromUnits(units);
    return r.Ok();
}

// The size a text takes in a body.
std::size_t TextSize(std::wstring_view text) {
    // Matches what PutText writes: 4 bytes of length and 2 per unit. Add and EncodeHistoryRecord
    // use it to budget objects before any encoding.
    return 4 + 2 * std::min(ToUnits(text).size(), kMaxHistoryTextUnits);
}

// The smallest object, with three empty texts, takes 1 + 4 + 3 × 4 = 17 bytes, which is the bound
// DecodeBody checks its object count against.
std::size_t ObjectSize(const HistoryObject& o) {
    return 1 + 4 + TextSize(o.name) + TextSize(o.location) + TextSize(o.reason);
}

// Everything of a body but its objects, at most.
constexpr std::size_t kFixedBodyRoom = 64 * 1024;

// The first four digest bytes are assembled low byte first, the same order ReadU32 uses for the
// stored field, so the reader compares like with like.
std::uint32_t HeaderCheck(const char* header8) {
    const Digest d = Sha256::Of(header8, 8);
    return std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24;
}

// Each byte is cast through uint8_t so that a signed char above 0x7F does not spread sign bits
// into the higher bytes.
std::uint32_t ReadU32(const char* p) {
    return std::uint32_t(static_cast<std::uint8_t>(p[0])) | std::uint32_t(static_cast<std::uint8_t>(p[1])) << 8 |
           std::uint32_t(static_cast<std::uint8_t>(p[2])) << 16 |
           std::uint32_t(static_cast<std::uint8_t>(p[3])) << 24;
}

// A format above the known version sets newer, and the caller counts the frame instead of treating
// it as damage. Any other mismatch, including 0, leaves newer false.
bool DecodeBody(std::string_view body, HistoryRecord& record, bool& newer) {
    newer = false;
    ByteReader r(body);
    const std::uint32_t format = r.U32();
    if (!r.Ok()) return false;
    if (format != kHistoryFormatVersion) {
        newer = format > kHistoryFormatVersion;
        return false;
    }
    HistoryRecord out;
    out.time = r.U64();
    // Kind and outcome are not range-checked, so a number a later version adds is kept and named
    // "kindN" or "outcomeN".
    out.kind = static_cast<HistoryKind>(r.U8());
    out.outcome = static_cast<HistoryOutcome>(r.U8());
    if (!GetText(r, out.origin) || !GetText(r, out.account) || !GetText(r, out.subject) ||
        !GetText(r, out.message))
        return false;
    out.examined = r.U64();
    const std::uint32_t counts = r.U32();
    if (!r.Ok() || counts > 255) return false;
    for (std::uint32_t i = 0; i < counts; ++i) {
        const std::uint8_t role = r.U8();
        const std::uint64_t n = r.U64();
        // The role byte indexes the vector directly, and the vector grows to reach it. If a role
        // appears twice, its last count wins.
        if (role >= out.counts.size()) out.counts.resize(role + 1u);
        out.counts[role] = n;
    }
    const std::uint32_t objects = r.U32();
    // Each object takes at least 17 bytes: a count beyond what is left is damage.
    if (!r.Ok() || objects > r.Remaining() / 17) return false;
    out.objects.reserve(objects);
    for (std::uint32_t i = 0; i < objects; ++i) {
        HistoryObject o;
        o.role = static_cast<HistoryRole>(r.U8());
        o.pestId = static_cast<std::int32_t>(r.U32());
        if (!GetText(r, o.name) || !GetText(r, o.location) || !GetText(r, o.reason)) return false;
        out.objects.push_back(std::move(o));
    }
    // The body must be used up exactly: trailing bytes mark the frame as damaged.
    if (!r.Ok() || r.Remaining() != 0) return false;
    // The caller's record is replaced only once the whole body has decoded.
    record = std::move(out);
    return true;
}

// The frame that starts at `at`, when it is one: its end, and its record (or `newer`).
bool ReadFrame(std::string_view bytes, std::size_t at, std::size_t& end, HistoryRecord& record, bool& newer,
               bool& headerGood) {
    headerGood = false;
    // The caller keeps at below the size, so the subtraction cannot wrap. The checks run cheapest
    // first: magic, then length bound, then the 8-byte header hash, and the body hash last.
    if (bytes.size() - at < kHistoryFrameHeaderSize || std::memcmp(bytes.data() + at, kMagic, 4) != 0) return false;
    const char* header = bytes.data() + at;
    const std::uint32_t length = ReadU32(header + 4);
    if (length > kMaxHistoryRecordBytes || ReadU32(header + 8) != HeaderCheck(header)) return false;
    // Set before the frame is known to fit or to hash correctly. The caller counts failures past
    // this point against kMaxFailedCandidates.
    headerGood = true;
    const std::size_t frame = kHistoryFrameHeaderSize + length + kHistoryFrameCheckSize;
    if (bytes.size() - at < frame) return false;
    const Digest d = Sha256::Of(header, kHistoryFrameHeaderSize + length);
    if (std::memcmp(d.data(), header + kHistoryFrameHeaderSize + length, kHistoryFrameCheckSize) != 0) return false;
    end = at + frame;
    // A frame that passes both checks but holds an undecodable body of the current format is
    // rejected like damage. A newer-format frame still returns true with end set.
    if (!DecodeBody(bytes.substr(at + kHistoryFrameHeaderSize, length), record, newer) && !newer) return false;
    return true;
}

} // namespace

// A role beyond the vector has never been counted and reads 0.
std::uint64_t HistoryRecord::Count(HistoryRole role) const {
    const auto i = static_cast<std::size_t>(role);
    return i < counts.size() ? counts[i] : 0;
}

void HistoryRecord::SetCount(HistoryRole role, std::uint64_t n) {
    const auto i = static_cast<std::size_t>(role);
    if (i >= counts.size()) counts.resize(i + 1);
    counts[i] = n;
}

void HistoryRecord::Add(HistoryRole role, std::int32_t pestId, std::wstring_view name, std::wstring_view location,
                        std::wstring_view reason) {
    // The count always rises, even when the object is not listed, so the counts stay true past the
    // list.
    SetCount(role, Count(role) + 1);
    HistoryObject o{role, pestId, std::wstring(name), std::wstring(location), std::wstring(reason)};
    const std::size_t size = ObjectSize(o);
    // The budget is 512 KiB minus 64 KiB = 458752 bytes of objects. listedBytes_ covers only
    // objects added through Add.
    if (listedBytes_ + size > kMaxHistoryRecordBytes - kFixedBodyRoom) return;
    listedBytes_ += size;
    objects.push_back(std::move(o));
}

std::uint64_t HistoryRecord::Unlisted() const {
    std::uint64_t counted = 0;
    for (std::uint64_t n : counts)
        counted += n;
    // For example, Found 3 and Removed 2 with 4 objects listed gives 1. The result is floored at 0
    // when the list holds more objects than the counts.
    return counted > objects.size() ? counted - objects.size() : 0;
}

bool HistoryRecord::operator==(const HistoryRecord& other) const {
    // Trailing zero counts are ignored, so a record whose vector grew for a role left at 0 still
    // equals its decoded copy. listedBytes_ is not compared.
    auto trimmed = [](std::vector<std::uint64_t> c) {
        while (!c.empty() && c.back() == 0)
            c.pop_back();
        return c;
    };
    return time == other.time && kind == other.kind && outcome == other.outcome && origin == other.origin &&
           account == other.account && subject == other.subject && message == other.message &&
           examined == other.examined && trimmed(counts) == trimmed(other.counts) && objects == other.objects;
}

std::string EncodeHistoryRecord(const HistoryRecord& record) {
    ByteWriter body;
    body.U32(kHistoryFormatVersion);
    body.U64(record.time);
    body.U8(static_cast<std::uint8_t>(record.kind));
    body.U8(static_cast<std::uint8_t>(record.outcome));
    PutText(body, record.origin);
    PutText(body, record.account);
    PutText(body, record.subject);
    PutText(body, record.message);
    body.U64(record.examined);
    std::uint32_t counts = 0;
    // Index 0 and roles from 256 up are never written, and only nonzero counts are stored.
    // Decoding restores the zeros through the default vector.
    for (std::size_t i = 1; i < record.counts.size() && i < 256; ++i)
        counts += record.counts[i] != 0;
    body.U32(counts);
    for (std::size_t i = 1; i < record.counts.size() && i < 256; ++i)
        if (record.counts[i] != 0) {
            body.U8(static_cast<std::uint8_t>(i));
            body.U64(record.counts[i]);
        }
    // Objects while they fit; the counts above stay true.
    const std::size_t room = kMaxHistoryRecordBytes - 4 - std::min(body.Data().size(), kMaxHistoryRecordBytes - 4);
    std::size_t listed = 0, used = 0;
    // Objects are listed in order and the list stops at the first one that does not fit. Smaller
    // objects after it are not tried.
    while (listed < record.objects.size() && used + ObjectSize(record.objects[listed]) <= room)
        used += ObjectSize(record.objects[listed++]);
    body.U32(static_cast<std::uint32_t>(listed));
    for (std::size_t i = 0; i < listed; ++i) {
        const HistoryObject& o = record.objects[i];
        body.U8(static_cast<std::uint8_t>(o.role));
        body.U32(static_cast<std::uint32_t>(o.pestId));
        PutText(body, o.name);
        PutText(body, o.location);
        PutText(body, o.reason);
    }
    std::string frame(kMagic, 4);
    ByteWriter length;
    length.U32(static_cast<std::uint32_t>(body.Data().size()));
    frame += length.Data();
    ByteWriter check;
    // The header check covers only the magic and the length, so a reader can trust the length
    // before hashing a body of that size.
    check.U32(HeaderCheck(frame.data()));
    frame += check.Data();
    frame += body.Data();
    const Digest d = Sha256::Of(frame.data(), frame.size());
    // The body check is the first 16 bytes of a SHA-256 over the header and body together.
    frame.append(reinterpret_cast<const char*>(d.data()), kHistoryFrameCheckSize);
    return frame;
}

HistoryFile ParseHistoryFile(std::string_view bytes) {
    HistoryFile file;
    std::size_t at = 0, good = 0;
    int failed = 0;
    // good sums the bytes of accepted frames, newer-format ones included. Whatever it leaves
    // uncounted is reported as damage.
    while (at < bytes.size()) {
        std::size_t end = 0;
        HistoryRecord record;
        bool newer = false, headerGood = false;
        if (ReadFrame(bytes, at, end, record, newer, headerGood)) {
            if (newer)
                ++file.newerFormat;
            else
                file.records.push_back(std::move(record));
            good += end - at;
            file.goodEnd = at = end;
            continue;
        }
        // Damage: the next frame is looked for at the next magic.
        if (headerGood && ++failed > kMaxFailedCandidates) break;
        // The search starts one byte on, so the failed position is not tried again.
        const auto next = bytes.find(std::string_view(kMagic, 4), at + 1);
        at = next == std::string_view::npos ? bytes.size() : next;
    }
    file.damagedBytes = bytes.size() - good;
    // The tail is one frame cut off when it is less than a header that begins as one, or a good header
    // whose frame runs to the end or past it (the write did not finish, or the file was made longer before
    // its bytes were written).
    const std::string_view tail = bytes.substr(file.goodEnd);
    if (tail.empty()) return file;
    if (tail.size() < kHistoryFrameHeaderSize) {
        // A short tail is torn when its bytes begin the magic. For example, "KV" or "KVHR\x01" is
        // torn, while "KVX" is not.
        file.tornTail = tail.compare(0, std::min<std::size_t>(4, tail.size()),
                                     std::string_view(kMagic, std::min<std::size_t>(4, tail.size()))) == 0;
    } else if (tail.compare(0, 4, std::string_view(kMagic, 4)) == 0) {
        const std::uint32_t length = ReadU32(tail.data() + 4);
        // With the header whole, the tail is torn when the frame it declares reaches the end or
        // runs past it. With length 100 the frame is 128 bytes, so a 60- or 128-byte tail is torn
        // and a 200-byte one is not.
        file.tornTail = length <= kMaxHistoryRecordBytes && ReadU32(tail.data() + 8) == HeaderCheck(tail.data()) &&
                        kHistoryFrameHeaderSize + length + kHistoryFrameCheckSize >= tail.size();
    }
    return file;
}

std::wstring HistoryFileName(std::uint32_t number) {
    std::wstring digits = std::to_wstring(number);
    // For example, 42 gives history-00000042.kvh. Numbers of nine or ten digits are written
    // unpadded.
    if (digits.size() < 8) digits.insert(0, 8 - digits.size(), L'0');
    return L"history-" + digits + L".kvh";
}

bool ParseHistoryFileName(std::wstring_view name, std::uint32_t& number) {
    constexpr std::wstring_view prefix = L"history-", suffix = L".kvh";
    // Eight to ten digits, with the prefix and suffix matched regardless of case. Ten digits
    // cannot overflow the 64-bit value, so the range check afterwards suffices.
    if (name.size() < prefix.size() + 8 + suffix.size() || name.size() > prefix.size() + 10 + suffix.size() ||
        !EqualNoCase(name.substr(0, prefix.size()), prefix) ||
        !EqualNoCase(name.substr(name.size() - suffix.size()), suffix))
        return false;
    const std::wstring_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::uint64_t value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    // One name a number: a wider number never starts with a zero.
    if (value > 0xFFFFFFFFull || (digits.size() > 8 && digits[0] == L'0')) return false;
    number = static_cast<std::uint32_t>(value);
    return true;
}

namespace {
// Index 0 is empty so that each name sits at its enum's value. HistoryKindFromName reads indices 1
// through kLastHistoryKind of this table.
constexpr const char* kKindNames[] = {"", "quick", "full", "path", "watch", "scheduled",
                                      "removal", "restore", "update", "allow"};
constexpr const char* kOutcomeNames[] = {"", "completed", "incomplete", "cancelled", "failed"};
constexpr const char* kRoleNames[] = {"", "found", "not_examined", "removed", "not_removed",
                                      "restored", "not_restored", "allowed", "not_allowed"};

template <std::size_t N>
std::string NameOf(const char* const (&names)[N], unsigned value, const char* unknown) {
    // Any value outside 1..N-1, 0 included, becomes the prefix and its number, for example role 12
    // gives "role12".
    if (value >= 1 && value < N) return names[value];
    return unknown + std::to_string(value);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so 29 February is its last day. Each era is a 400-year
    // cycle of 146097 days. Tracing 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 584388 + 135080 − 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // The z − 146096 rounds the era down for days before the shifted epoch, in the same way the
    // year − 399 does above.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}
// FILETIME counts 100 ns from 1601-01-01.
constexpr std::int64_t kDays1601To1970 = 134774;
constexpr std::uint64_t kTicksPerSecond = 10000000;
} // namespace

std::string HistoryKindName(HistoryKind kind) {
    return NameOf(kKindNames, static_cast<unsigned>(kind), "kind");
}

std::optional<HistoryKind> HistoryKindFromName(std::string_view name) {
    for (unsigned i = 1; i <= kLastHistoryKind; ++i)
        if (name == kKindNames[i]) return static_cast<HistoryKind>(i);
    return std::nullopt;
}

std::string HistoryOutcomeName(HistoryOutcome outcome) {
    return NameOf(kOutcomeNames, static_cast<unsigned>(outcome), "outcome");
}

std::string HistoryRoleName(HistoryRole role) {
    return NameOf(kRoleNames, static_cast<unsigned>(role), "role");
}

std::string FileTimeToIso(std::uint64_t filetime) {
    const std::uint64_t seconds = filetime / kTicksPerSecond;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    // Sub-second ticks are dropped. Filetime 0 is day −134774, which prints as
    // 1601-01-01T00:00:00Z. Since the input is unsigned, no earlier date is possible.
    CivilFromDays(static_cast<std::int64_t>(seconds / 86400) - kDays1601To1970, y, m, d);
    const unsigned s = static_cast<unsigned>(seconds % 86400);
    char text[40];
    // A year past 9999 prints with more digits than four, and 40 bytes hold even the largest
    // 64-bit filetime.
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m, d, s / 3600,
                  s / 60 % 60, s % 60);
    return text;
}

bool IsoToFileTime(std::string_view text, std::uint64_t& filetime) {
    // YYYY-MM-DD[THH:MM[:SS]][Z]
    auto number = [&](std::size_t at, std::size_t digits, unsigned& out) {
        if (text.size() < at + digits) return false;
        out = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return true;
    };
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!number(0, 4, y) || text.size() < 10 || text[4] != '-' || !number(5, 2, mo) || text[7] != '-' ||
        !number(8, 2, d))
        return false;
    std::size_t at = 10;
    // Either "T" or a space may separate the date from the time. Hours without minutes, such as
    // "2024-01-01T12", are refused.
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        if (!number(at + 1, 2, h) || text.size() < at + 4 || text[at + 3] != ':' || !number(at + 4, 2, mi))
            return false;
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!number(at + 1, 2, s)) return false;
            at += 3;
        }
    }
    if (at < text.size() && text[at] == 'Z') ++at;
    if (at != text.size()) return false;
    static constexpr unsigned kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February is allowed 29 days here, and the leap rule below removes 29 February in other
    // years, so "2024-02-29" passes and "2023-02-29" does not.
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > kDaysIn[mo - 1] || h > 23 || mi > 59 || s > 59) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return false;
    const std::int64_t days = DaysFromCivil(y, mo, d) + kDays1601To1970;
    // Hours, minutes and seconds are widened before multiplying so the sum cannot overflow.
    filetime = (static_cast<std::uint64_t>(days) * 86400 + h * 3600ull + mi * 60ull + s) * kTicksPerSecond;
    return true;
}

std::string HistoryRecordJson(const HistoryRecord& record, std::wstring_view summary) {
    // Appended piece by piece: GCC 12 warns of overlaps that are none in chains of string operator+.
    std::string json = "{";
    auto field = [&](const char* name, const std::string& value, bool quoted) {
        // A size above 1 means a field already follows the brace and needs a comma first.
        if (json.size() > 1) json += ',';
        json += '"';
        json += name;
        json += "\":";
        if (quoted) json += '"';
        json += value;
        if (quoted) json += '"';
    };
    field("time", FileTimeToIso(record.time), true);
    field("kind", HistoryKindName(record.kind), true);
    field("outcome", HistoryOutcomeName(record.outcome), true);
    // Only the time and the table names are wrapped in quotes here. JsonString's output is
    // inserted as it comes.
    field("origin", JsonString(record.origin), false);
    field("account", JsonString(record.account), false);
    field("subject", JsonString(record.subject), false);
    field("message", JsonString(record.message), false);
    field("examined", std::to_string(record.examined), false);
    std::string counts = "{";
    // Every known role is written, zeros included. Counts for roles above kLastHistoryRole appear
    // only within "unlisted".
    for (unsigned role = 1; role <= kLastHistoryRole; ++role) {
        if (role > 1) counts += ',';
        counts += '"';
        counts += HistoryRoleName(static_cast<HistoryRole>(role));
        counts += "\":";
        counts += std::to_string(record.Count(static_cast<HistoryRole>(role)));
    }
    field("counts", counts + "}", false);
    field("unlisted", std::to_string(record.Unlisted()), false);
    std::string objects = "[";
    for (const HistoryObject& o : record.objects) {
        if (objects.size() > 1) objects += ',';
        objects += "{\"role\":\"";
        objects += HistoryRoleName(o.role);
        objects += "\",\"pest_id\":";
        objects += std::to_string(o.pestId);
        objects += ",\"name\":";
        objects += JsonString(o.name);
        objects += ",\"location\":";
        objects += JsonString(o.location);
        objects += ",\"reason\":";
        objects += JsonString(o.reason);
        objects += '}';
    }
    field("objects", objects + "]", false);
    // An empty summary leaves the field out entirely.
    if (!summary.empty()) field("summary", JsonString(summary), false);
    return json + "}";
}

} // namespace kv
