// The definition sources (.kvd): read a line at a time into a set, with duplicate and conflicting
// signatures found by their lines.
#include "kvctl/core/definitions.h"

#include "kvctl/core/definitions_detail.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kv {

using namespace detail;

namespace {

// Standard base64 (with or without padding); false for any other character.
bool DecodeBase64(std::string_view text, std::string& out) {
    // Clearing first means a failed decode still leaves the bytes decoded so far in out. Each
    // character adds 6 bits to acc, and whenever 8 or more bits are pending, the top 8 of them
    // become one byte. For "TWE", the values 19 and 22 give 12 bits and emit 77 ('M'). Adding 4
    // then gives 10 bits and emits 97 ('a'), and the last 2 bits are dropped. At most 13 bits are
    // ever pending, so the bits shifted out of the 32-bit acc are never read.
    out.clear();
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '='; ++i) {
        const char c = text[i];
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Once a '=' is met, only more '=' may follow, so padding is accepted only at the end of the
    // text.
    for (; i < text.size(); ++i)
        if (text[i] != '=') return false;
    return true;
}

} // namespace

// Each source gets the next index in sources_, which its hash lines record so that Where can name
// the file later. The section, the open pest and the line count restart, so nothing from the
// previous source carries over. ids_ is not reset, so pest ids must be unique across all sources.
void DefinitionSourceParser::BeginSource(std::string name) {
    sources_.push_back(std::move(name));
    section_.clear();
    pest_ = SIZE_MAX;
    lineNo_ = 0;
}

// Builds "NAME, line N: what", or "line N: what" for an unnamed source; the line is the one
// currently being parsed.
bool DefinitionSourceParser::Fail(const std::string& what, std::string& error) const {
    const std::string& name = sources_.empty() ? std::string() : sources_.back();
    error = (name.empty() ? "" : name + ", ") + "line " + std::to_string(lineNo_) + ": " + what;
    return false;
}

// Uses the source index and line stored in the signature rather than the parser's current
// position. An index outside sources_ reads as an unnamed source.
std::string DefinitionSourceParser::Where(const HashSignature& h) const {
    const std::string name = h.source < sources_.size() ? sources_[h.source] : std::string();
    return (name.empty() ? "" : name + ", ") + "line " + std::to_string(h.line);
}

bool DefinitionSourceParser::Line(std::string_view line, std::string& error) {
    // Without a prior BeginSource, an unnamed source is created, so the source index recorded for
    // hash lines is always valid.
    if (sources_.empty()) sources_.emplace_back();
    ++lineNo_;
    // The UTF-8 byte order mark is stripped only from the first line of a source.
    if (lineNo_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    std::string t = TrimAscii(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') return true;
    // A section header resets pest_ to SIZE_MAX before anything else, so keys in a later non-pest
    // section never reach the previous pest. "[pest N]" takes an id from 1 to 0x7FFFFFFF that no
    // earlier section of any source used. It then appends a new PestInfo and renames the section
    // to "pest", which is what routes the following keys to that pest.
    if (t.front() == '[') {
        if (t.back() != ']') return Fail("unclosed section", error);
        section_ = TrimAscii(t.substr(1, t.size() - 2));
        pest_ = SIZE_MAX;
        if (section_.rfind("pest ", 0) == 0) {
            std::int64_t id;
            if (!ParseInt(section_.substr(5), id) || id <= 0 || id > 0x7FFFFFFF) return Fail("bad pest id", error);
            if (!ids_.insert(static_cast<std::int32_t>(id)).second) return Fail("duplicate pest id", error);
            defs_.pests.push_back(PestInfo{});
            pest_ = defs_.pests.size() - 1;
            defs_.pests.back().id = static_cast<std::int32_t>(id);
            section_ = "pest";
        } else if (section_ != "quick" && section_ != "cookiestores" && section_ != "text" &&
                   section_ != "addonblocklist" && section_ != "hosts" && section_ != "roots" &&
                   !IsPolicySection(section_)) {
            return Fail("unknown section [" + section_ + "]", error);
        }
        return true;
    }
    // The split is at the first '=', so a value may itself contain '='.
    auto eq = t.find('=');
    if (eq == std::string::npos) return Fail("expected name = value", error);
    std::string key = TrimAscii(t.substr(0, eq));
    std::string value = TrimAscii(t.substr(eq + 1));
    // Hash lines are handled before the value is widened at the general branch below. The size and
    // the hex digest are split at the first space or tab, and the size must not be negative. The
    // pest id, line and source index stored with each signature let FindSignatureClashes report
    // where it came from.
    if (section_ == "pest" && key == "hash") { // the line of millions: no wide copy
        auto sp = value.find_first_of(" \t");
        std::int64_t size;
        HashSignature h;
        if (sp == std::string::npos || !ParseInt(value.substr(0, sp), size) || size < 0 ||
            !DigestFromHex(TrimAscii(value.substr(sp + 1)), h.sha256))
            return Fail("expected hash = size sha256", error);
        h.size = static_cast<std::uint64_t>(size);
        h.pestId = defs_.pests[pest_].id;
        h.line = lineNo_;
        h.source = static_cast<std::uint32_t>(sources_.size() - 1);
        defs_.hashes.push_back(h);
        return true;
    }
    // Scalar keys overwrite any earlier value. Each blocked or unblocked line appends one stash: a
    // time, then after the first space a key that is only required to be non-empty.
    if (section_ == "addonblocklist") { // Firefox's add-on blocklist: its pest, cascade and stashes
        AddonBlocklist& a = defs_.addonBlocklist;
        std::int64_t v;
        if (key == "pest") {
            if (!ParseInt(value, v) || v <= 0 || v > 0x7FFFFFFF) return Fail("expected pest = id", error);
            a.pestId = static_cast<std::int32_t>(v);
        } else if (key == "generated") {
            if (!ParseInt(value, v) || v < 0) return Fail("expected generated = milliseconds", error);
            a.generated = static_cast<std::uint64_t>(v);
        } else if (key == "cascade") {
            std::string bytes, why;
            if (!DecodeBase64(value, bytes)) return Fail("expected cascade = base64", error);
            if (!a.cascade.Load(std::move(bytes), why)) return Fail(why, error);
        } else if (key == "blocked" || key == "unblocked") {
            auto sp = value.find(' ');
            if (sp == std::string::npos || !ParseInt(value.substr(0, sp), v) || v < 0 ||
                TrimAscii(value.substr(sp + 1)).empty())
                return Fail("expected " + key + " = time id:version", error);
            a.stashes.push_back({static_cast<std::uint64_t>(v), key == "blocked", TrimAscii(value.substr(sp + 1))});
        } else {
            return Fail("unknown key '" + key + "'", error);
        }
        return true;
    }
    if (section_ == "hosts" || section_ == "roots") {
        std::string what;
        return HijackSourceLine(section_, key, value, defs_, what) || Fail(what, error);
    }
    if (IsPolicySection(section_)) {
        std::string why;
        return PolicySourceLine(section_, key, value, defs_.policies, why) || Fail(why, error);
    }
    // Only the branches that follow use the wide value, so hash, blocklist, hijack and policy
    // lines never pay for the conversion.
    std::wstring wvalue = Utf8ToWide(value);
    // Outside any section the only key allowed is version, from 1 to 0xFFFFFFFF; a later version
    // line overwrites an earlier one.
    if (section_.empty()) {
        std::int64_t v;
        if (key != "version" || !ParseInt(value, v) || v <= 0 || v > 0xFFFFFFFFLL)
            return Fail("expected version = number", error);
        defs_.version = static_cast<std::uint32_t>(v);
    } else if (section_ == "quick") {
        if (key != "location") return Fail("expected location = folder", error);
        defs_.quickLocations.push_back(wvalue);
    } else if (section_ == "cookiestores") {
        if (key == "store") {
            defs_.cookieStores.push_back(wvalue);
            return true;
        }
        // "chromium" and "firefox" values split at the first '|' into a browser name and a folder,
        // both trimmed and both required.
        auto bar = wvalue.find(L'|');
        if ((key != "chromium" && key != "firefox") || bar == std::wstring::npos)
            return Fail("expected store = folder, chromium = NAME | USER DATA FOLDER or firefox = NAME | FOLDER",
                        error);
        BrowserStore b;
        b.family = key == "firefox" ? BrowserStore::Firefox : BrowserStore::Chromium;
        b.browser = Trim(wvalue.substr(0, bar));
        b.folder = Trim(wvalue.substr(bar + 1));
        if (b.browser.empty() || b.folder.empty()) return Fail("a browser store needs a name and a folder", error);
        defs_.browserStores.push_back(std::move(b));
    } else if (section_ == "text") {
        // A repeated text key keeps its last value.
        defs_.texts[key] = wvalue;
    } else if (section_ == "pest") {
        PestInfo& pest = defs_.pests[pest_];
        if (key == "name")
            pest.name = wvalue;
        else if (key == "category")
            pest.category = wvalue;
        else if (key == "risk")
            pest.risk = wvalue;
        else if (key == "recommendation")
            pest.recommendation = wvalue;
        else if (key == "description")
            pest.description = wvalue;
        else {
            // Any other pest key must be one of the pattern kinds, with a non-empty value. A
            // setting must also parse as a hijack pattern, but only the check is kept: the pattern
            // stored is the whole value.
            auto it = std::find_if(std::begin(kPatternKeys), std::end(kPatternKeys),
                                   [&](auto& k) { return key == k.first; });
            if (it == std::end(kPatternKeys)) return Fail("unknown key '" + key + "'", error);
            if (wvalue.empty()) return Fail("empty pattern", error);
            bool search;
            std::string mark;
            if (it->second == SigKind::Setting && !ParseHijackPattern(value, search, mark))
                return Fail("expected setting = search MARK or homepage MARK", error);
            defs_.patterns.push_back(PatternSignature{it->second, pest.id, wvalue});
        }
    }
    return true;
}

bool DefinitionSourceParser::Finish(Definitions& defs, std::string& error) {
    // A set with no version line is refused.
    if (defs_.version == 0) return Fail("no version", error);
    AddonBlocklist& a = defs_.addonBlocklist;
    // The add-on blocklist is all or nothing: any part of it (a pest, a stash or a cascade)
    // requires both the pest and the cascade. Stashes without a cascade, for example, fail here.
    if ((a.pestId != 0 || !a.stashes.empty() || a.cascade.Loaded()) && (a.pestId == 0 || !a.cascade.Loaded())) {
        error = "[addonblocklist] needs a pest and a cascade";
        return false;
    }
    // Newest first: the first stash that names an add-on decides.
    std::stable_sort(a.stashes.begin(), a.stashes.end(), [](auto& x, auto& y) { return x.time > y.time; });
    for (auto& p : defs_.pests)
        if (p.name.empty()) {
            error = "pest " + std::to_string(p.id) + " has no name";
            return false;
        }
    // Every pest named by the policies must have been defined by a "[pest N]" section in some
    // source.
    for (std::int32_t id : defs_.policies.Pests())
        if (!ids_.count(id)) {
            error = "[browserpolicies] or [proxies] names pest " + std::to_string(id) + ", which is not defined";
            return false;
        }
    // Normalize sorts the hashes, which puts equal signatures next to each other;
    // FindSignatureClashes depends on that.
    Normalize(defs_);
    SealHijacks(defs_);
    if (std::string what; !CheckHijacks(defs_, what)) {
        error = what;
        return false;
    }
    // defs_ is reset after the move, so the parser holds no set afterwards.
    defs = std::move(defs_);
    defs_ = Definitions{};
    return true;
}

// The text is split at each '\n' and passed to Line. A final newline adds no empty line, because
// the loop stops as soon as nothing is left. No source is named, so errors read "line N: ...".
bool ParseDefinitionSource(const std::string& text, Definitions& defs, std::string& error) {
    DefinitionSourceParser parser;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        if (!parser.Line(rest.substr(0, nl), error)) return false;
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return parser.Finish(defs, error);
}

std::vector<SignatureClash> FindSignatureClashes(const Definitions& defs) {
    std::vector<SignatureClash> clashes;
    const auto& h = defs.hashes;
    for (std::size_t from = 0, to; from < h.size(); from = to) {
        to = from + 1;
        while (to < h.size() && SameSignature(h[from], h[to]))
            ++to;
        if (to - from == 1) continue;
        // Every later line of the run is named against the first one read: "line 9 repeats line 4".
        std::size_t origin = from;
        for (std::size_t i = from + 1; i < to; ++i)
            if (std::tie(h[i].source, h[i].line) < std::tie(h[origin].source, h[origin].line)) origin = i;
        std::vector<const HashSignature*> later;
        for (std::size_t i = from; i < to; ++i)
            if (i != origin) later.push_back(&h[i]);
        std::sort(later.begin(), later.end(),
                  [](auto* a, auto* b) { return std::tie(a->source, a->line) < std::tie(b->source, b->line); });
        for (auto* l : later)
            clashes.push_back({l->pestId != h[origin].pestId, &h[origin], l});
    }
    return clashes;
}

} // namespace kv
