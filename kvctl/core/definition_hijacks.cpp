// The definitions of the hosts file's hijacks and of the roots that intercept HTTPS: their source lines,
// their records in kvloc.dat (and whole in an increment), and the lookups sealed once they are read.
//
//   [hosts]  pharming = ID, loginpharming = ID, blocking = ID (the pests), file = PATH, folder =
//   HKEY_...\VALUE,
//            loginsite = DOMAIN, updatehost = HOST, publicsuffix = RULE
//   [roots]  pest = ID, store = HKEY_...\KEY, public = SHA-256 (hex)
//
// The names, rules and fingerprints, thousands of them, are one record each kind (joined by line breaks,
// the fingerprints as their bytes): a record a name would cost three times the names.
#include "kvctl/core/definitions.h"

#include "kvctl/core/definitions_detail.h"
#include "kvctl/core/text.h"

#include <algorithm>

namespace kv::detail {

namespace {

// Accepts only an id from 1 to 0x7FFFFFFF: "5" gives 5, while "0", "-1" or "2147483648" fail. On
// failure `id` keeps its previous value.
bool ToPest(const std::string& value, std::int32_t& id) {
    std::int64_t v;
    if (!ParseInt(value, v) || v <= 0 || v > 0x7FFFFFFF) return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

// A name passes only if FoldAsciiHost accepts it and the folded result is non-empty and holds no
// space, tab, slash or backslash.
bool FoldedName(const std::string& value, std::string& out) {
    return FoldAsciiHost(value, out) && !out.empty() && out.find_first_of(" \t/\\") == std::string::npos;
}

// Every item, the last one included, ends in a line break, so an empty list gives an empty string
// and {"a","b"} gives "a\nb\n".
std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (auto& i : items)
        out.append(i).push_back('\n');
    return out;
}

// Calls f once per non-empty line. Empty lines and a trailing break yield nothing, so "a\n\nb\n"
// gives "a" and "b".
template <class F> void ForEachLine(std::string_view text, F&& f) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        if (nl > at) f(text.substr(at, nl - at));
        at = nl + 1;
    }
}

} // namespace

// Reads one key = value line into d; on a bad line it sets `what` and returns false. Any section
// other than "hosts" is read as [roots].
bool HijackSourceLine(const std::string& section, const std::string& key, const std::string& value,
                      Definitions& d, std::string& what) {
    HostsDefinitions& h = d.hosts;
    RootDefinitions& r = d.roots;
    std::string folded;
    if (section == "hosts") {
        if (key == "pharming" || key == "loginpharming" || key == "blocking") {
            // The three pest keys share one path by binding `id` to the field that the key names.
            std::int32_t& id = key == "pharming"        ? h.pharmingPest
                               : key == "loginpharming" ? h.protectedPharmingPest
                                                        : h.blockingPest;
            // The comma expression stores the message and then yields false.
            if (!ToPest(value, id)) return what = "expected " + key + " = pest id", false;
        } else if (key == "file" && !value.empty()) {
            h.files.push_back(Utf8ToWide(value));
        } else if (key == "folder" && !value.empty()) {
            h.folderValues.push_back(Utf8ToWide(value));
        } else if (key == "loginsite" && FoldedName(value, folded)) {
            // loginSites holds a number beside each domain. Every site gets 1 here, and
            // AppendHijackRecords writes only the domains.
            h.loginSites.Add(folded, 1);
        } else if (key == "updatehost" && FoldedName(value, folded)) {
            h.updateHosts.push_back(folded);
        } else if (key == "publicsuffix" && !value.empty()) {
            h.suffixes.Add(value);
        } else {
            return what =
                       "expected pharming, loginpharming, blocking, file, folder, loginsite, updatehost or "
                       "publicsuffix = value",
                   false;
        }
        return true;
    }
    if (key == "pest") {
        if (!ToPest(value, r.pest)) return what = "expected pest = id", false;
    } else if (key == "store" && !value.empty()) {
        r.stores.push_back(Utf8ToWide(value));
    } else if (key == "public") {
        Digest digest;
        // The value must be hex that DigestFromHex accepts as a SHA-256 digest; anything else
        // rejects the line.
        if (!DigestFromHex(value, digest)) return what = "expected public = SHA-256 in hex", false;
        r.publicRoots.Add(digest);
    } else {
        return what = "expected pest, store or public = value", false;
    }
    return true;
}

// `known` binary-searches d.pests, so this check must run only once the pests are sorted by id.
bool CheckHijacks(const Definitions& d, std::string& what) {
    // The pests are sorted by then.
    auto known = [&](std::int32_t id) {
        auto it = std::lower_bound(d.pests.begin(), d.pests.end(), id,
                                   [](const PestInfo& p, std::int32_t v) { return p.id < v; });
        return it != d.pests.end() && it->id == id;
    };
    const HostsDefinitions& h = d.hosts;
    // Files or folder values alone also count as a hosts section, so they cannot be given without
    // all three pests.
    const bool anyHosts = !h.Empty() || !h.files.empty() || !h.folderValues.empty();
    // A pest id of 0 is the unset value, because ToPest never accepts 0.
    if (anyHosts && (h.pharmingPest == 0 || h.protectedPharmingPest == 0 || h.blockingPest == 0 ||
                     (h.files.empty() && h.folderValues.empty())))
        return what = "[hosts] needs its pharming, loginpharming and blocking pests and a file", false;
    if (anyHosts && !(known(h.pharmingPest) && known(h.protectedPharmingPest) && known(h.blockingPest)))
        return what = "[hosts] names a pest the definitions do not describe", false;
    const RootDefinitions& r = d.roots;
    if ((!r.Empty() || !r.stores.empty()) && (r.pest == 0 || r.stores.empty()))
        return what = "[roots] needs a pest and a store", false;
    // Whether the pest is known is checked only when r.Empty() is false, unlike the check above,
    // which also counts stores.
    if (!r.Empty() && !known(r.pest))
        return what = "[roots] names a pest the definitions do not describe", false;
    return true;
}

void AppendHijackRecords(const Definitions& d, std::vector<Record>& out) {
    const HostsDefinitions& h = d.hosts;
    if (!h.Empty()) {
        // The "hosts" record carries the three pest ids and is written ahead of its file and
        // folder records.
        out.push_back({"hosts", std::to_string(h.pharmingPest), std::to_string(h.protectedPharmingPest),
                       std::to_string(h.blockingPest)});
        for (auto& f : h.files)
            out.push_back({"hostsfile", "0", WideToUtf8(f)});
        for (auto& f : h.folderValues)
            out.push_back({"hostsfolder", "0", WideToUtf8(f)});
        out.push_back({"updatehosts", "0", Joined(h.updateHosts)});
    }
    // The sites people log into and the Public Suffix List serve the cookie step too (the sites people use):
    // they are kept whether or not the set judges hosts files.
    std::vector<std::string> sites, rules;
    h.loginSites.ForEach([&](std::string_view domain, std::int32_t) { sites.emplace_back(domain); });
    h.suffixes.ForEach([&](std::string_view rule) { rules.emplace_back(rule); });
    // With an empty hosts section, each of these records is written only if it has entries.
    if (!h.Empty() || !sites.empty()) out.push_back({"loginsites", "0", Joined(sites)});
    if (!h.Empty() || !rules.empty()) out.push_back({"publicsuffixes", "0", Joined(rules)});
    const RootDefinitions& r = d.roots;
    if (!r.Empty()) {
        out.push_back({"roots", std::to_string(r.pest)});
        for (auto& s : r.stores)
            out.push_back({"rootstore", "0", WideToUtf8(s)});
        std::string digests;
        // Digests are concatenated as raw bytes, 32 each with no separator; HijackFromRecord
        // splits them back by size.
        for (auto& dg : r.publicRoots.All())
            digests.append(reinterpret_cast<const char*>(dg.data()), dg.size());
        out.push_back({"publicroots", "0", digests});
    }
}

// Returns NotTheirs for kinds it does not own, Taken on success and Invalid for a malformed record
// of its own kinds. List values are appended to d, never replaced.
RecordUse HijackFromRecord(const Record& r, Definitions& d) {
    if (r.empty()) return RecordUse::NotTheirs;
    const std::string& kind = r[0];
    HostsDefinitions& h = d.hosts;
    auto valid = [](bool ok) { return ok ? RecordUse::Taken : RecordUse::Invalid; };
    if (kind == "hosts")
        return valid(r.size() == 4 && ToPest(r[1], h.pharmingPest) && ToPest(r[2], h.protectedPharmingPest) &&
                     ToPest(r[3], h.blockingPest));
    if (kind == "roots") return valid(r.size() == 2 && ToPest(r[1], d.roots.pest));
    const bool listed = kind == "hostsfile" || kind == "hostsfolder" || kind == "loginsites" ||
                        kind == "updatehosts" || kind == "publicsuffixes" || kind == "rootstore" ||
                        kind == "publicroots";
    if (!listed) return RecordUse::NotTheirs;
    // Every listed kind is exactly kind, "0", value, the shape AppendHijackRecords writes.
    if (r.size() != 3 || r[1] != "0") return RecordUse::Invalid;
    const std::string& v = r[2];
    std::string folded;
    bool ok = true;
    if (kind == "hostsfile") {
        h.files.push_back(Utf8ToWide(v));
    } else if (kind == "hostsfolder") {
        h.folderValues.push_back(Utf8ToWide(v));
    } else if (kind == "loginsites") {
        ForEachLine(v, [&](std::string_view name) {
            // Once a line fails, `ok` stays false and later lines are skipped. Lines before it
            // have already been added, and the record is reported Invalid.
            ok = ok && FoldedName(std::string(name), folded);
            if (ok) h.loginSites.Add(folded, 1);
        });
    } else if (kind == "updatehosts") {
        ForEachLine(v, [&](std::string_view name) {
            ok = ok && FoldedName(std::string(name), folded);
            if (ok) h.updateHosts.push_back(folded);
        });
    } else if (kind == "publicsuffixes") {
        ForEachLine(v, [&](std::string_view rule) { h.suffixes.Add(rule); });
    } else if (kind == "rootstore") {
        d.roots.stores.push_back(Utf8ToWide(v));
    } else {
        // A length that is not a multiple of 32 is refused before any digest is added; 64 bytes,
        // for example, give two digests.
        if (v.size() % 32 != 0) return RecordUse::Invalid;
        for (std::size_t at = 0; at < v.size(); at += 32) {
            Digest dg;
            std::copy_n(reinterpret_cast<const std::uint8_t*>(v.data()) + at, 32, dg.begin());
            d.roots.publicRoots.Add(dg);
        }
    }
    return valid(ok);
}

// Sorts and deduplicates the update hosts, then seals the suffix and root lookups. ApplyIncrement
// calls it after the increment's location records have been read.
void SealHijacks(Definitions& d) {
    auto& hosts = d.hosts.updateHosts;
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    d.hosts.suffixes.Seal();
    d.roots.publicRoots.Seal();
}

// ApplyIncrement calls this before reading the increment's location records, because the readers
// here append to the lists instead of replacing them.
void ClearHijacks(Definitions& d) {
    d.hosts = HostsDefinitions{};
    d.roots = RootDefinitions{};
}

} // namespace kv::detail
