/*
 * Matches cookie hosts against tracker domains, names and reads one host's cookie rows in one
 * store, copies those rows to bytes and back, and lists Firefox profile folders. TrackerDomains
 * keeps every folded domain in one string pool, and each Entry records where its domain lies in
 * that pool. Entries are reached through an open-addressed slot array with linear probing, whose
 * size is a power of two and which is never more than half full. Match strips one label at a time
 * and asks Find for each suffix. DecodeCookieRows checks that every row it accepts belongs to the
 * host it was given.
 */
#include "kvctl/core/cookies.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <cstring>

namespace kv {

// Only one leading dot is dropped. For example ".Example.COM" becomes "example.com". On a byte of
// 0x80 or above it returns false, and out is then left partly folded.
bool FoldAsciiHost(std::string_view host, std::string& out) {
    if (!host.empty() && host[0] == '.') host.remove_prefix(1);
    out.assign(host);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return true;
}

// With slots_ empty, Find must not run. Match returns 0 before calling it whenever there are no
// entries.
void TrackerDomains::Clear() {
    pool_.clear();
    entries_.clear();
    slots_.clear();
}

namespace {

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Of the folded text, whatever the case of s: a host is looked up as it is stored, with no copy of it made.
std::uint64_t HashDomain(std::string_view s) {
    // Each byte is folded before it is hashed, so "Tracker.COM" and "tracker.com" give the same
    // hash. That lets Find hash the caller's text directly, while Add hashes the already folded
    // pool.
    std::uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
    for (char c : s)
        h = (h ^ static_cast<unsigned char>(FoldAscii(c))) * 0x100000001b3ull;
    return h;
}

} // namespace

// Probing starts at hash & mask and moves one slot at a time until it finds a free one. The
// half-full rule in Add guarantees there is always a free slot. Index + 1 is stored so that 0 can
// mean empty.
void TrackerDomains::Place(std::uint32_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = entries_[index].hash & mask;
    while (slots_[s] != 0)
        s = (s + 1) & mask;
    slots_[s] = index + 1;
}

bool TrackerDomains::Add(std::string_view domain, std::int32_t pestId) {
    if (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
    // Offsets and lengths are kept as 32 bits, so the pool may not grow past UINT32_MAX bytes.
    if (domain.empty() || pool_.size() + domain.size() > UINT32_MAX) return false;
    // Folded where it is kept: tens of thousands of domains come at every load of the definitions.
    const std::size_t offset = pool_.size();
    pool_.append(domain);
    for (std::size_t i = offset; i < pool_.size(); ++i) {
        char& c = pool_[i];
        // A non-ASCII byte rolls the pool back to offset, so a refused domain leaves no trace.
        if (static_cast<unsigned char>(c) >= 0x80) {
            pool_.resize(offset);
            return false;
        }
        c = FoldAscii(c);
    }
    const std::string_view folded = std::string_view(pool_).substr(offset);
    entries_.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(folded.size()), pestId,
                        static_cast<std::uint32_t>(HashDomain(folded))});
    // At most half the slots in use. Entries are placed in the order they were added, so that of two
    // equal domains the first one added comes first on the probe path.
    if (entries_.size() * 2 > slots_.size()) {
        // The table starts at 64 slots and doubles. For example, the 33rd entry makes 66 > 64, and
        // all 33 are placed again in a 128-slot table.
        slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
        for (std::uint32_t i = 0; i < entries_.size(); ++i)
            Place(i);
    } else {
        Place(static_cast<std::uint32_t>(entries_.size() - 1));
    }
    return true;
}

std::uint32_t TrackerDomains::Find(std::string_view name) const {
    const std::uint64_t hash = HashDomain(name);
    const std::size_t mask = slots_.size() - 1;
    // The walk stops at the first empty slot. The stored low 32 bits of the hash and the length
    // are compared before any bytes. name is folded one character at a time and compared against
    // the pool, which is already folded.
    for (std::size_t s = hash & mask; slots_[s] != 0; s = (s + 1) & mask) {
        const Entry& e = entries_[slots_[s] - 1];
        if (e.hash != static_cast<std::uint32_t>(hash) || e.length != name.size()) continue;
        const char* domain = pool_.data() + e.offset;
        if (std::equal(name.begin(), name.end(), domain, [](char a, char b) { return FoldAscii(a) == b; }))
            return slots_[s];
    }
    return 0;
}

std::int32_t TrackerDomains::Match(std::string_view host) const {
    // Called for every host of every cookie store: the host is looked at where it lies, nothing allocated.
    if (entries_.empty()) return 0;
    if (!host.empty() && host[0] == '.') host.remove_prefix(1);
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return 0;
    std::string_view h(host);
    // Tries the whole host, then each suffix after a dot. For "a.b.Tracker.com" it tries
    // "a.b.tracker.com", then "b.tracker.com", then "tracker.com". A domain only matches at a
    // label boundary, so "tracker.com" never matches "eviltracker.com". After the last label it
    // returns 0.
    for (;;) {
        if (std::uint32_t found = Find(h)) return entries_[found - 1].pestId;
        auto dot = h.find('.');
        if (dot == std::string_view::npos) return 0;
        h.remove_prefix(dot + 1);
    }
}

std::wstring MakeCookieRowsLocation(const std::wstring& store, const std::wstring& host) {
    constexpr std::wstring_view prefix = L"Cookie \"", middle = L"\" (";
    std::wstring location;
    // The reserve is the exact final length. For example, store C:\p\Cookies and host .example.com
    // give Cookie "C:\p\Cookies" (.example.com).
    location.reserve(prefix.size() + store.size() + middle.size() + host.size() + 1);
    location.append(prefix).append(store).append(middle).append(host).push_back(L')');
    return location;
}

bool ParseCookieRowsLocation(std::wstring_view location, std::wstring& store, std::wstring& host) {
    constexpr std::wstring_view prefix = L"Cookie \"", middle = L"\" (";
    if (location.size() < prefix.size() || location.substr(0, prefix.size()) != prefix) return false;
    // A path holds no double quote, so the store ends at the first one; the host runs to the final
    // bracket and may hold anything.
    auto close = location.find(L'"', prefix.size());
    // An empty store is refused.
    if (close == std::wstring_view::npos || close == prefix.size()) return false;
    if (location.substr(close, middle.size()) != middle || location.back() != L')') return false;
    auto hostStart = close + middle.size();
    // At least one host character plus the closing bracket must follow the middle.
    if (location.size() < hostStart + 2) return false; // an empty host names no cookie
    store.assign(location.substr(prefix.size(), close - prefix.size()));
    host.assign(location.substr(hostStart, location.size() - 1 - hostStart));
    return true;
}

bool SqlValue::operator==(const SqlValue& o) const {
    if (type != o.type) return false;
    switch (type) {
    case Null:
        return true;
    case Integer:
        return integer == o.integer;
    case Real:
        // Reals compare by bit pattern, so 0.0 and -0.0 differ, and a NaN equals a NaN with the
        // same bits. This makes equality mean the exact stored value.
        return std::memcmp(&real, &o.real, sizeof real) == 0;
    case Text:
    case Blob:
        return bytes == o.bytes;
    }
    return false;
}

std::string CookieHostColumn(std::string_view table) {
    if (table == "cookies") return "host_key";
    if (table == "moz_cookies") return "host";
    return {};
}

namespace {
constexpr char kRowsMagic[4] = {'K', 'V', 'C', 'R'};
constexpr std::uint32_t kMaxColumns = 256;
} // namespace

bool NameableHost(std::string_view host) {
    // Printable ASCII, as nearly every host is, reads as it is stored.
    if (std::all_of(host.begin(), host.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return true;
    const std::wstring wide = Utf8ToWide(host);
    // Bytes that do not come back unchanged from the wide round trip are refused. Any character
    // HidesText flags is refused too.
    if (WideToUtf8(wide) != host) return false; // not valid UTF-8: no name of it reaches the same bytes
    return std::none_of(wide.begin(), wide.end(), HidesText);
}

// Layout: magic, table, host column, column count and names, row count, then for each value a type
// byte followed by 8 bytes (integer or the bits of a real), a length-prefixed string (text or
// blob) or nothing (null). Row lengths are not written: the decoder reads exactly as many values
// per row as there are columns.
std::string EncodeCookieRows(const CookieRows& r) {
    ByteWriter w;
    w.Raw(kRowsMagic, 4);
    w.Str(r.table);
    w.Str(r.hostColumn);
    w.U32(static_cast<std::uint32_t>(r.columns.size()));
    for (auto& c : r.columns)
        w.Str(c);
    w.U32(static_cast<std::uint32_t>(r.rows.size()));
    for (auto& row : r.rows)
        for (auto& v : row) {
            w.U8(v.type);
            if (v.type == SqlValue::Integer) {
                w.U64(static_cast<std::uint64_t>(v.integer));
            } else if (v.type == SqlValue::Real) {
                std::uint64_t bits;
                std::memcpy(&bits, &v.real, sizeof bits);
                w.U64(bits);
            } else if (v.type != SqlValue::Null) {
                w.Str(v.bytes);
            }
        }
    return w.Data();
}

bool DecodeCookieRows(std::string_view bytes, const std::string& host, CookieRows& r, std::string& error) {
    // r is reset first, so after a failure it holds only what was read before the error.
    r = CookieRows{};
    ByteReader in(bytes);
    char magic[4];
    if (!in.Raw(magic, 4) || std::memcmp(magic, kRowsMagic, 4) != 0) {
        error = Words("DetailNotCookieRows");
        return false;
    }
    r.table = in.Str();
    r.hostColumn = in.Str();
    // The table and host column must be one of the known pairs, for example moz_cookies with host.
    if (!in.Ok() || r.hostColumn.empty() || CookieHostColumn(r.table) != r.hostColumn) {
        error = Words("DetailCookieRowsUnknownTable");
        return false;
    }
    std::uint32_t columns = in.U32();
    if (!in.Ok() || columns == 0 || columns > kMaxColumns) {
        error = Words("DetailCookieRowsDamaged");
        return false;
    }
    // hostAt = columns means "not found". If the host column name appears twice, the last one is
    // used.
    std::size_t hostAt = columns;
    for (std::uint32_t i = 0; i < columns && in.Ok(); ++i) {
        r.columns.push_back(in.Str());
        if (r.columns.back() == r.hostColumn) hostAt = i;
    }
    std::uint32_t rows = in.U32();
    // Every value takes at least its type byte, so a row count that cannot fit is refused before
    // the loop. For example, with 100 bytes left and 4 columns, at most 25 rows pass.
    if (!in.Ok() || hostAt == columns || rows == 0 || rows > in.Remaining() / columns) {
        error = Words("DetailCookieRowsDamaged");
        return false;
    }
    for (std::uint32_t i = 0; i < rows && in.Ok(); ++i) {
        std::vector<SqlValue> row(columns);
        for (auto& v : row) {
            std::uint8_t type = in.U8();
            if (type > SqlValue::Blob) {
                error = Words("DetailCookieRowsDamaged");
                return false;
            }
            v.type = static_cast<SqlValue::Type>(type);
            if (v.type == SqlValue::Integer) {
                v.integer = static_cast<std::int64_t>(in.U64());
            } else if (v.type == SqlValue::Real) {
                std::uint64_t bits = in.U64();
                std::memcpy(&v.real, &bits, sizeof bits);
            } else if (v.type != SqlValue::Null) {
                v.bytes = in.Str();
            }
        }
        // The host must be Text and byte-for-byte equal to host. A leading dot or a change of case
        // makes it a different host.
        if (row[hostAt].type != SqlValue::Text || row[hostAt].bytes != host) {
            error = Words("DetailCookieRowsOtherHost");
            return false;
        }
        r.rows.push_back(std::move(row));
    }
    if (!in.Ok() || in.Remaining() != 0) {
        error = Words("DetailCookieRowsDamaged");
        return false;
    }
    return true;
}

// Only sections whose header begins "[Profile" yield folders. Path and IsRelative are gathered,
// and flush writes them out at the next section header and at the end. IsRelative defaults to
// true, and any value other than "0" keeps it true. A section without a Path yields nothing.
std::vector<std::pair<std::wstring, bool>> ParseProfilesIni(std::string_view text) {
    std::vector<std::pair<std::wstring, bool>> out;
    bool inProfile = false, relative = true;
    std::string path;
    auto flush = [&] {
        if (inProfile && !path.empty()) {
            std::wstring p = Utf8ToWide(path);
            for (auto& c : p)
                if (c == L'/') c = L'\\';
            out.emplace_back(std::move(p), relative);
        }
        path.clear();
        relative = true;
    };
    std::size_t start = 0;
    // The <= lets a last line without a newline be read. After a final newline, one empty line is
    // read and skipped.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = TrimAscii(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            flush();
            // rfind from position 0 is used here as a prefix test.
            inProfile = line.rfind("[Profile", 0) == 0;
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = TrimAscii(line.substr(0, eq)), value = TrimAscii(line.substr(eq + 1));
        if (key == "Path")
            path = value;
        else if (key == "IsRelative")
            relative = value != "0";
    }
    flush();
    return out;
}

} // namespace kv
