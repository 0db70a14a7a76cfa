// Cookies in the browsers' cookie databases: the tracker domains they are matched against, the location
// text of the cookies of one host in one store, the rows a removal takes, and Firefox's profiles.ini.
// Pure text and bytes, so they are tested and fuzzed natively; SQLite itself is on the Win32 side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The tracker domains of the definitions, looked up by hash: a host is matched by at most one lookup per
// label, whatever the number of domains. Tens of thousands of them are held in one string and two arrays
// (about 40 bytes a domain), with no allocation of their own.
class TrackerDomains {
public:
    void Clear();
    // domain: ASCII (IDN hosts in their ACE form); case and a leading dot are ignored. A domain named
    // twice is kept twice, and the pest that named it first is the one Match finds. False, and nothing
    // added, for a domain that is empty or holds a character outside ASCII.
    bool Add(std::string_view domain, std::int32_t pestId);
    bool Empty() const { return entries_.empty(); }
    std::size_t Size() const { return entries_.size(); }
    // The pest whose domain the host is, or ends in "." followed by; 0 when none. host must be ASCII
    // (the caller turns IDN hosts to their ACE form first); a leading dot and case are ignored. Safe to
    // call from several threads at once.
    std::int32_t Match(std::string_view host) const;
    // Every domain (folded) with its pest, in the order they were added.
    template <class F> void ForEach(F&& f) const {
        for (auto& e : entries_)
            f(std::string_view(pool_).substr(e.offset, e.length), e.pestId);
    }

private:
    struct Entry {
        std::uint32_t offset, length;
        std::int32_t pestId;
        std::uint32_t hash; // of the folded domain: placed again without hashing when the table grows
    };
    void Place(std::uint32_t index);
    std::uint32_t Find(std::string_view name) const; // entry index + 1, or 0; name in any case

    std::string pool_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_; // open addressing: entry index + 1, 0 where empty
};

// A host in the form the matching compares: ASCII letters lower-cased, a leading dot dropped. False when
// it holds a character outside ASCII (then it needs its ACE form first).
bool FoldAsciiHost(std::string_view host, std::string& out);

// The location of the cookies of one host in one cookie database: Cookie "STORE" (HOST), where STORE is
// the database file's path. The host is exactly as the store keeps it (a leading dot included).
std::wstring MakeCookieRowsLocation(const std::wstring& store, const std::wstring& host);
// False when the text is not of that form (a plain cookie file's location is not).
bool ParseCookieRowsLocation(std::wstring_view location, std::wstring& store, std::wstring& host);

// One SQLite value with its storage class, bytes exact.
struct SqlValue {
    enum Type : std::uint8_t { Null = 0, Integer = 1, Real = 2, Text = 3, Blob = 4 } type = Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes; // text (UTF-8) or blob
    bool operator==(const SqlValue& o) const;
};

// The rows of one host in a cookie table, with the table's column list, as a removal takes them.
struct CookieRows {
    std::string table;      // "cookies" (Chromium family) or "moz_cookies" (Firefox)
    std::string hostColumn; // "host_key" or "host"
    std::vector<std::string> columns;
    std::vector<std::vector<SqlValue>> rows; // each as long as columns
};

// The tables the engine knows, with their host column; empty when the table is none of them.
std::string CookieHostColumn(std::string_view table);

// The most the quarantine keeps of one host's rows (encoded): a removal of more is refused, so whatever
// was taken out can be put back.
inline constexpr std::uint64_t kMaxCookieRowsSize = 64u << 20;

// Whether a host as stored (UTF-8) can be named in a location and shown: valid UTF-8 without control or
// bidirectional-control characters, which would hide or reorder what the user reads.
bool NameableHost(std::string_view host);

std::string EncodeCookieRows(const CookieRows& rows);
// False with a description for damaged data, a table the engine does not know, a row whose length is not
// the column list's, or a row whose host is not `host`: a crafted session cannot touch other rows.
bool DecodeCookieRows(std::string_view bytes, const std::string& host, CookieRows& rows, std::string& error);

// The profile folders profiles.ini names: (path as written with '/' turned to '\', relative?).
std::vector<std::pair<std::wstring, bool>> ParseProfilesIni(std::string_view text);

} // namespace kv
