#include "kvctl/core/definitions.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/text.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <sstream>

namespace kv {
namespace {

using Record = std::vector<std::string>;
constexpr std::size_t kHeaderSize = 4 + 4 + 4 + 4 + 8 + 32;

struct FileKind {
    const char* name;
    const char* kind;
};
const FileKind kFiles[] = {{"kvinfo.dat", "INFO"},
                           {"kvfile.dat", "FILE"},
                           {"kvloc.dat", "LOCS"},
                           {"kvsrindex.dat", "SIDX"},
                           {"langv5.dat", "LANG"}};

std::string BuildDat(const char* kind, std::uint32_t version, const std::vector<Record>& records) {
    ByteWriter body;
    body.U32(static_cast<std::uint32_t>(records.size()));
    for (const auto& r : records) {
        body.U32(static_cast<std::uint32_t>(r.size()));
        for (const auto& f : r)
            body.Str(f);
    }
    ByteWriter out;
    out.Raw("KVDF", 4);
    out.Raw(kind, 4);
    out.U32(kDatFormatVersion);
    out.U32(version);
    out.U64(body.Data().size());
    Digest d = Sha256::Of(body.Data().data(), body.Data().size());
    out.Raw(d.data(), d.size());
    out.Raw(body.Data().data(), body.Data().size());
    return out.Data();
}

bool ParseDat(const std::string& bytes, const char* kind, std::uint32_t& version,
              std::vector<Record>& records, std::string& error) {
    if (bytes.size() < kHeaderSize) {
        error = "truncated header";
        return false;
    }
    if (bytes.compare(0, 4, "KVDF") != 0 || bytes.compare(4, 4, kind) != 0) {
        error = "not a definition file of this kind";
        return false;
    }
    ByteReader r(std::string_view(bytes).substr(8));
    std::uint32_t format = r.U32();
    version = r.U32();
    std::uint64_t bodySize = r.U64();
    Digest expected;
    r.Raw(expected.data(), expected.size());
    if (format != kDatFormatVersion) {
        error = "unsupported format version " + std::to_string(format);
        return false;
    }
    if (bodySize != bytes.size() - kHeaderSize) {
        error = bodySize > bytes.size() - kHeaderSize ? "truncated" : "trailing data";
        return false;
    }
    if (Sha256::Of(bytes.data() + kHeaderSize, bodySize) != expected) {
        error = "checksum mismatch";
        return false;
    }
    ByteReader b(std::string_view(bytes).substr(kHeaderSize));
    std::uint32_t count = b.U32();
    records.clear();
    for (std::uint32_t i = 0; i < count && b.Ok(); ++i) {
        std::uint32_t fields = b.U32();
        if (fields > b.Remaining() / 4) break; // each field needs at least its length
        Record rec;
        for (std::uint32_t f = 0; f < fields && b.Ok(); ++f)
            rec.push_back(b.Str());
        records.push_back(std::move(rec));
    }
    if (!b.Ok() || b.Remaining() != 0 || records.size() != count) {
        error = "malformed body";
        return false;
    }
    return true;
}

bool ParseInt(const std::string& s, std::int64_t& v) {
    auto t = TrimAscii(s);
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size();
}

const std::pair<const char*, SigKind> kPatternKeys[] = {
    {"file", SigKind::File},         {"folder", SigKind::Folder}, {"regkey", SigKind::RegKey},
    {"regvalue", SigKind::RegValue}, {"cookie", SigKind::Cookie}, {"process", SigKind::Process}};

void Normalize(Definitions& d) {
    std::sort(d.pests.begin(), d.pests.end(), [](auto& a, auto& b) { return a.id < b.id; });
    std::sort(d.hashes.begin(), d.hashes.end(),
              [](auto& a, auto& b) { return a.size != b.size ? a.size < b.size : a.sha256 < b.sha256; });
    d.sizes.clear();
    for (auto& h : d.hashes)
        if (d.sizes.empty() || d.sizes.back() != h.size) d.sizes.push_back(h.size);
}

} // namespace

const wchar_t* SigKindWord(SigKind k) {
    switch (k) {
    case SigKind::File:
        return L"File";
    case SigKind::Folder:
        return L"Folder";
    case SigKind::RegKey:
        return L"RegKey";
    case SigKind::RegValue:
        return L"RegValue";
    case SigKind::Cookie:
        return L"Cookie";
    case SigKind::Process:
        return L"Process";
    }
    return L"File";
}

const PestInfo* Definitions::FindPest(std::int32_t id) const {
    auto it = std::lower_bound(pests.begin(), pests.end(), id,
                               [](const PestInfo& p, std::int32_t v) { return p.id < v; });
    return it != pests.end() && it->id == id ? &*it : nullptr;
}

bool Definitions::SizeListed(std::uint64_t size) const {
    return std::binary_search(sizes.begin(), sizes.end(), size);
}

std::vector<std::int32_t> Definitions::MatchHash(std::uint64_t size, const Digest& sha) const {
    std::vector<std::int32_t> ids;
    auto it = std::lower_bound(hashes.begin(), hashes.end(), size,
                               [](const HashSignature& h, std::uint64_t s) { return h.size < s; });
    for (; it != hashes.end() && it->size == size; ++it)
        if (it->sha256 == sha) ids.push_back(it->pestId);
    return ids;
}

std::wstring Definitions::Text(const std::string& key, const std::wstring& fallback) const {
    auto it = texts.find(key);
    return it == texts.end() ? fallback : it->second;
}

const std::vector<std::string>& DefinitionFileNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (auto& f : kFiles)
            n.push_back(f.name);
        return n;
    }();
    return names;
}

bool ParseDefinitionSource(const std::string& text, Definitions& defs, std::string& error) {
    std::istringstream in(text);
    std::string line, section;
    PestInfo* pest = nullptr;
    int lineNo = 0;
    std::unordered_set<std::int64_t> ids;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        std::string t = TrimAscii(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t.front() == '[') {
            if (t.back() != ']') return fail("unclosed section");
            section = TrimAscii(t.substr(1, t.size() - 2));
            pest = nullptr;
            if (section.rfind("pest ", 0) == 0) {
                std::int64_t id;
                if (!ParseInt(section.substr(5), id) || id <= 0 || id > 0x7FFFFFFF)
                    return fail("bad pest id");
                if (!ids.insert(id).second) return fail("duplicate pest id");
                defs.pests.push_back(PestInfo{});
                pest = &defs.pests.back();
                pest->id = static_cast<std::int32_t>(id);
                section = "pest";
            } else if (section != "quick" && section != "cookiestores" && section != "text") {
                return fail("unknown section [" + section + "]");
            }
            continue;
        }
        auto eq = t.find('=');
        if (eq == std::string::npos) return fail("expected name = value");
        std::string key = TrimAscii(t.substr(0, eq));
        std::string value = TrimAscii(t.substr(eq + 1));
        std::wstring wvalue = Utf8ToWide(value);
        if (section.empty()) {
            std::int64_t v;
            if (key != "version" || !ParseInt(value, v) || v <= 0 || v > 0xFFFFFFFFLL)
                return fail("expected version = number");
            defs.version = static_cast<std::uint32_t>(v);
        } else if (section == "quick") {
            if (key != "location") return fail("expected location = folder");
            defs.quickLocations.push_back(wvalue);
        } else if (section == "cookiestores") {
            if (key == "store") {
                defs.cookieStores.push_back(wvalue);
                continue;
            }
            auto bar = wvalue.find(L'|');
            if ((key != "chromium" && key != "firefox") || bar == std::wstring::npos)
                return fail(
                    "expected store = folder, chromium = NAME | USER DATA FOLDER or firefox = NAME | FOLDER");
            BrowserStore b;
            b.family = key == "firefox" ? BrowserStore::Firefox : BrowserStore::Chromium;
            b.browser = Trim(wvalue.substr(0, bar));
            b.folder = Trim(wvalue.substr(bar + 1));
            if (b.browser.empty() || b.folder.empty())
                return fail("a browser store needs a name and a folder");
            defs.browserStores.push_back(std::move(b));
        } else if (section == "text") {
            defs.texts[key] = wvalue;
        } else if (section == "pest") {
            if (key == "name")
                pest->name = wvalue;
            else if (key == "category")
                pest->category = wvalue;
            else if (key == "risk")
                pest->risk = wvalue;
            else if (key == "recommendation")
                pest->recommendation = wvalue;
            else if (key == "description")
                pest->description = wvalue;
            else if (key == "hash") {
                auto sp = value.find_first_of(" \t");
                std::int64_t size;
                HashSignature h;
                if (sp == std::string::npos || !ParseInt(value.substr(0, sp), size) || size < 0 ||
                    !DigestFromHex(TrimAscii(value.substr(sp + 1)), h.sha256))
                    return fail("expected hash = size sha256");
                h.size = static_cast<std::uint64_t>(size);
                h.pestId = pest->id;
                defs.hashes.push_back(h);
            } else {
                auto it = std::find_if(std::begin(kPatternKeys), std::end(kPatternKeys),
                                       [&](auto& k) { return key == k.first; });
                if (it == std::end(kPatternKeys)) return fail("unknown key '" + key + "'");
                if (wvalue.empty()) return fail("empty pattern");
                defs.patterns.push_back(PatternSignature{it->second, pest->id, wvalue});
            }
        }
    }
    if (defs.version == 0) return fail("no version");
    for (auto& p : defs.pests)
        if (p.name.empty()) {
            error = "pest " + std::to_string(p.id) + " has no name";
            return false;
        }
    Normalize(defs);
    return true;
}

std::vector<DatFileImage> CompileDefinitions(const Definitions& d) {
    std::vector<Record> info, file, loc, sidx, lang;
    for (auto& p : d.pests)
        info.push_back({std::to_string(p.id), WideToUtf8(p.name), WideToUtf8(p.category), WideToUtf8(p.risk),
                        WideToUtf8(p.recommendation), WideToUtf8(p.description)});
    for (auto& h : d.hashes)
        file.push_back({"hash", std::to_string(h.pestId), std::to_string(h.size), DigestToHex(h.sha256)});
    for (auto& p : d.patterns) {
        std::string kind = WideToUtf8(FoldCase(SigKindWord(p.kind)));
        Record r{kind, std::to_string(p.pestId), WideToUtf8(p.pattern)};
        (p.kind == SigKind::File || p.kind == SigKind::Folder ? file : loc).push_back(r);
    }
    for (auto& q : d.quickLocations)
        loc.push_back({"quick", "0", WideToUtf8(q)});
    for (auto& c : d.cookieStores)
        loc.push_back({"cookiestore", "0", WideToUtf8(c)});
    for (auto& b : d.browserStores)
        loc.push_back({"browser", "0", b.family == BrowserStore::Firefox ? "firefox" : "chromium",
                       WideToUtf8(b.browser), WideToUtf8(b.folder)});
    for (auto s : d.sizes)
        sidx.push_back({std::to_string(s)});
    for (auto& [k, v] : d.texts)
        lang.push_back({k, WideToUtf8(v)});
    std::vector<DatFileImage> out;
    const std::vector<Record>* bodies[] = {&info, &file, &loc, &sidx, &lang};
    for (int i = 0; i < 5; ++i)
        out.push_back({kFiles[i].name, BuildDat(kFiles[i].kind, d.version, *bodies[i])});
    return out;
}

bool ParseDatHeader(const std::string& bytes, DatHeaderInfo& info, std::string& error) {
    if (bytes.size() < kHeaderSize || bytes.compare(0, 4, "KVDF") != 0) {
        error = "not a definition file";
        return false;
    }
    ByteReader r(std::string_view(bytes).substr(4));
    char kind[4];
    r.Raw(kind, 4);
    info.kind.assign(kind, 4);
    info.formatVersion = r.U32();
    info.definitionsVersion = r.U32();
    return true;
}

bool LoadDefinitions(const std::function<bool(const std::string&, std::string&)>& readFile, Definitions& defs,
                     std::string& error) {
    Definitions d;
    std::vector<Record> recs[5];
    for (int i = 0; i < 5; ++i) {
        std::string bytes, why;
        std::uint32_t version = 0;
        if (!readFile(kFiles[i].name, bytes)) {
            error = std::string(kFiles[i].name) + ": missing or unreadable";
            return false;
        }
        if (!ParseDat(bytes, kFiles[i].kind, version, recs[i], why)) {
            error = std::string(kFiles[i].name) + ": " + why;
            return false;
        }
        if (i == 0)
            d.version = version;
        else if (version != d.version) {
            error = std::string(kFiles[i].name) + ": definitions version differs from kvinfo.dat";
            return false;
        }
    }
    auto bad = [&](const char* file) {
        error = std::string(file) + ": invalid record";
        return false;
    };
    auto toId = [](const std::string& s, std::int32_t& id) {
        std::int64_t v;
        if (!ParseInt(s, v) || v < 0 || v > 0x7FFFFFFF) return false;
        id = static_cast<std::int32_t>(v);
        return true;
    };
    for (auto& r : recs[0]) {
        PestInfo p;
        if (r.size() != 6 || !toId(r[0], p.id)) return bad("kvinfo.dat");
        p.name = Utf8ToWide(r[1]);
        p.category = Utf8ToWide(r[2]);
        p.risk = Utf8ToWide(r[3]);
        p.recommendation = Utf8ToWide(r[4]);
        p.description = Utf8ToWide(r[5]);
        d.pests.push_back(std::move(p));
    }
    for (int f : {1, 2})
        for (auto& r : recs[f]) {
            const char* name = kFiles[f].name;
            if (r.size() < 3) return bad(name);
            std::int32_t id;
            if (!toId(r[1], id)) return bad(name);
            if (r[0] == "hash") {
                HashSignature h;
                std::int64_t size;
                if (r.size() != 4 || !ParseInt(r[2], size) || size < 0 || !DigestFromHex(r[3], h.sha256))
                    return bad(name);
                h.size = static_cast<std::uint64_t>(size);
                h.pestId = id;
                d.hashes.push_back(h);
            } else if (r[0] == "quick") {
                d.quickLocations.push_back(Utf8ToWide(r[2]));
            } else if (r[0] == "cookiestore") {
                d.cookieStores.push_back(Utf8ToWide(r[2]));
            } else if (r[0] == "browser") {
                if (r.size() != 5 || (r[2] != "chromium" && r[2] != "firefox")) return bad(name);
                d.browserStores.push_back({r[2] == "firefox" ? BrowserStore::Firefox : BrowserStore::Chromium,
                                           Utf8ToWide(r[3]), Utf8ToWide(r[4])});
            } else {
                auto it = std::find_if(std::begin(kPatternKeys), std::end(kPatternKeys),
                                       [&](auto& k) { return r[0] == k.first; });
                if (it == std::end(kPatternKeys)) return bad(name);
                d.patterns.push_back(PatternSignature{it->second, id, Utf8ToWide(r[2])});
            }
        }
    for (auto& r : recs[4]) {
        if (r.size() != 2) return bad("langv5.dat");
        d.texts[r[0]] = Utf8ToWide(r[1]);
    }
    Normalize(d);
    // The size index must be exactly the sizes of the hash signatures, or the prefilter would skip files.
    std::vector<std::uint64_t> index;
    for (auto& r : recs[3]) {
        std::int64_t v;
        if (r.size() != 1 || !ParseInt(r[0], v) || v < 0) return bad("kvsrindex.dat");
        index.push_back(static_cast<std::uint64_t>(v));
    }
    if (index != d.sizes) {
        error = "kvsrindex.dat: does not match kvfile.dat";
        return false;
    }
    defs = std::move(d);
    return true;
}

} // namespace kv
