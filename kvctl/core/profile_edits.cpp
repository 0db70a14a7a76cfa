#include "kvctl/core/profile_edits.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/firefox_prefs.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace kv {

namespace {

constexpr std::uint32_t kEditFormat = 1;

// A child of an object or array: where it starts (a member at its key) and ends.
struct Span {
    std::size_t start, end;
};

std::vector<Span> Children(const JsonValue& container) {
    std::vector<Span> out;
    if (container.IsObject())
        for (auto& [key, value] : container.members)
            out.push_back({value.keyBegin, value.end});
    else
        for (auto& item : container.items)
            out.push_back({item.begin, item.end});
    return out;
}

// The bytes that go with each chosen child of a list of children apart (an object's members, an array's
// items, a pref's pages), one separator with each, chosen so that what is left is a valid list: a child
// followed by one that stays goes with the separator after it; one with no child staying after it, with the
// separator before it; the last child, when none stays at all, alone.
std::vector<Span> SpansToCut(const std::vector<Span>& c, const std::vector<bool>& chosen) {
    std::vector<bool> keptAfter(c.size() + 1, false), keptBefore(c.size(), false);
    for (std::size_t i = c.size(); i-- > 0;)
        keptAfter[i] = keptAfter[i + 1] || !chosen[i];
    for (std::size_t i = 1; i < c.size(); ++i)
        keptBefore[i] = keptBefore[i - 1] || !chosen[i - 1];
    std::vector<Span> out;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (!chosen[i]) continue;
        if (keptAfter[i + 1] || (!keptBefore[i] && i + 1 < c.size()))
            out.push_back({c[i].start, c[i + 1].start});
        else if (keptBefore[i])
            out.push_back({c[i - 1].end, c[i].end});
        else
            out.push_back(c[i]);
    }
    return out;
}

// The cuts of the children `which` (ascending) of one container, named as protos name them.
std::vector<ProfileCut> CutChildren(const JsonValue& container, const std::vector<std::size_t>& which,
                                    const std::vector<ProfileCut>& protos) {
    const std::vector<Span> c = Children(container);
    std::vector<bool> chosen(c.size(), false);
    for (auto i : which)
        chosen[i] = true;
    const std::vector<Span> spans = SpansToCut(c, chosen);
    std::vector<ProfileCut> out;
    for (std::size_t n = 0; n < which.size(); ++n) {
        ProfileCut p = protos[n];
        p.textBegin = c[which[n]].start;
        p.textEnd = c[which[n]].end;
        p.begin = spans[n].start;
        p.end = spans[n].end;
        out.push_back(std::move(p));
    }
    return out;
}

// Indexes of the container's children that are the entry: members of that key, items of that "id" (an item
// without one: of that "Name", as a policy's search engine), strings of that text.
std::vector<std::size_t> Matches(const JsonValue& container, ProfileCut::Kind kind, const std::string& key) {
    std::vector<std::size_t> out;
    if (kind == ProfileCut::Member) {
        if (!container.IsObject()) return out;
        std::size_t i = 0;
        for (auto& [name, value] : container.members) {
            if (name == key) out.push_back(i);
            ++i;
        }
        return out;
    }
    if (!container.IsArray()) return out;
    for (std::size_t i = 0; i < container.items.size(); ++i) {
        const JsonValue& item = container.items[i];
        const JsonValue* id = &item;
        if (kind == ProfileCut::Item) id = item.Get("id") ? item.Get("id") : item.Get("Name");
        if (id && id->IsString() && id->text == key) out.push_back(i);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& last) {
    std::string out;
    for (auto& p : parts)
        out += p + ".";
    return out + last;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The '|'-separated pages of a statement's string, as spans of the text, where the string is written
// without escapes (its bytes are its value); false otherwise.
bool PlainPages(std::string_view text, const PrefStatement& s, std::vector<Span>& pages) {
    if (s.type != PrefStatement::String || s.valueEnd < s.valueBegin + 2) return false;
    const std::size_t from = s.valueBegin + 1, to = s.valueEnd - 1;
    if (text.substr(from, to - from).find('\\') != std::string_view::npos) return false;
    pages.clear();
    for (std::size_t i = from, start = from; i <= to; ++i)
        if (i == to || text[i] == '|') {
            pages.push_back({start, i});
            start = i + 1;
        }
    return true;
}

// The statement a single pref file gives name from, with its pages; false where there is none, or its string
// holds escapes.
bool PagesOf(std::string_view text, const std::string& name, PrefStatement& statement,
             std::vector<Span>& pages) {
    std::vector<std::vector<PrefStatement>> parsed{ParsePrefStatements(text)};
    const auto sources = StringPrefSources(parsed);
    const auto it = sources.find(name);
    if (it == sources.end()) return false;
    statement = parsed[0][it->second.statement];
    return PlainPages(text, statement, pages);
}

} // namespace

std::string ProfileCut::Name() const {
    switch (kind) {
    case Member:
        return Joined(parent, key);
    case Item:
    case Element:
    case Page: {
        std::string array = Joined(parent, std::string());
        if (!array.empty()) array.pop_back(); // the document itself is the array
        return array + "[" + key + "]";
    }
    case Statement:
        break;
    }
    return key;
}

std::string ProfileFileEdit::After() const {
    std::string out;
    std::size_t at = 0;
    for (auto& c : cuts) {
        out.append(before, at, static_cast<std::size_t>(c.begin) - at);
        at = static_cast<std::size_t>(c.end);
    }
    out.append(before, at, std::string::npos);
    return out;
}

std::string ProfileFileEdit::Names() const {
    std::vector<std::string> names;
    for (auto& c : cuts)
        if (std::string n = c.Name(); std::find(names.begin(), names.end(), n) == names.end())
            names.push_back(std::move(n));
    std::string out;
    for (auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

bool ProfileFileEdit::Add(const ProfileCut& cut) {
    auto at =
        std::find_if(cuts.begin(), cuts.end(), [&](const ProfileCut& c) { return c.begin >= cut.begin; });
    if (at != cuts.end() && at->begin < cut.end) return false;
    if (at != cuts.begin() && std::prev(at)->end > cut.begin) return false;
    cuts.insert(at, cut);
    return true;
}

std::string EncodeProfileEdit(const ProfileFileEdit& edit) {
    ByteWriter w;
    w.U32(kEditFormat);
    w.Str(edit.before);
    w.U32(static_cast<std::uint32_t>(edit.cuts.size()));
    for (auto& c : edit.cuts) {
        w.U8(c.kind);
        w.U32(static_cast<std::uint32_t>(c.parent.size()));
        for (auto& p : c.parent)
            w.Str(p);
        w.Str(c.key);
        w.U64(c.begin);
        w.U64(c.end);
        w.U64(c.textBegin);
        w.U64(c.textEnd);
    }
    return w.Data();
}

bool DecodeProfileEdit(std::string_view data, ProfileFileEdit& out, std::string& error) {
    ByteReader r(data);
    out = ProfileFileEdit();
    if (r.U32() != kEditFormat) {
        error = Words("DetailEditUnknownFormat");
        return false;
    }
    out.before = r.Str();
    const std::uint32_t count = r.U32();
    for (std::uint32_t i = 0; r.Ok() && i < count; ++i) {
        ProfileCut c;
        const std::uint8_t kind = r.U8();
        const std::uint32_t levels = r.U32();
        if (!r.Ok() || kind < ProfileCut::Member || kind > ProfileCut::Page || levels > kMaxJsonDepth) {
            error = Words("DetailCutDamaged");
            return false;
        }
        c.kind = static_cast<ProfileCut::Kind>(kind);
        for (std::uint32_t l = 0; r.Ok() && l < levels; ++l)
            c.parent.push_back(r.Str());
        c.key = r.Str();
        c.begin = r.U64();
        c.end = r.U64();
        c.textBegin = r.U64();
        c.textEnd = r.U64();
        if (!r.Ok() || c.end > out.before.size() || c.begin > c.textBegin || c.textBegin >= c.textEnd ||
            c.textEnd > c.end || c.key.empty() || (c.kind == ProfileCut::Statement && !c.parent.empty()) ||
            ((c.kind == ProfileCut::Item || c.kind == ProfileCut::Element) && c.parent.empty()) ||
            (c.kind == ProfileCut::Page && c.parent.size() != 1) ||
            (!out.cuts.empty() && out.cuts.back().end > c.begin)) {
            error = Words("DetailCutOutside");
            return false;
        }
        out.cuts.push_back(std::move(c));
    }
    if (!r.Ok() || r.Remaining() != 0 || out.cuts.empty()) {
        error = Words("DetailEditDamaged");
        return false;
    }
    return true;
}

const JsonValue* JsonContainer(const JsonValue& root, const std::vector<std::string>& path, bool array) {
    const JsonValue* v = &root;
    for (auto& key : path)
        if (!(v = v->Get(key))) return nullptr;
    return (array ? v->IsArray() : v->IsObject()) ? v : nullptr;
}

bool CutJsonEntries(const JsonValue& root, const std::vector<JsonEntry>& entries, ProfileFileEdit& edit,
                    std::string& error) {
    // The children to cut of each container, with what each cut names.
    std::vector<std::pair<const JsonValue*, std::map<std::size_t, ProfileCut>>> containers;
    for (auto& e : entries) {
        if (e.key.empty()) continue;
        const JsonValue* container = JsonContainer(root, e.path, e.kind != ProfileCut::Member);
        if (!container) continue;
        auto it = std::find_if(containers.begin(), containers.end(),
                               [&](const auto& c) { return c.first == container; });
        if (it == containers.end()) it = containers.insert(containers.end(), {container, {}});
        for (auto i : Matches(*container, e.kind, e.key)) {
            ProfileCut p;
            p.kind = e.kind;
            p.parent = e.path;
            p.key = e.key;
            it->second.emplace(i, std::move(p));
        }
    }
    for (auto& [container, chosen] : containers) {
        if (chosen.empty()) continue;
        std::vector<std::size_t> which;
        std::vector<ProfileCut> protos;
        for (auto& [i, p] : chosen) {
            which.push_back(i);
            protos.push_back(p);
        }
        for (auto& cut : CutChildren(*container, which, protos))
            if (!edit.Add(cut)) {
                error = Words("DetailCutsOverlap", {cut.Name()});
                return false;
            }
    }
    return true;
}

std::vector<ProfileCut> FindPrefStatements(std::string_view text, const std::string& name) {
    std::vector<ProfileCut> out;
    bool startedLine = false; // the cut before began its line
    for (auto& s : ParsePrefStatements(text)) {
        if (s.name != name) continue;
        ProfileCut c;
        c.kind = ProfileCut::Statement;
        c.key = name;
        c.textBegin = s.begin;
        c.textEnd = s.end;
        std::size_t from = s.begin, after = s.end;
        while (from > 0 && IsBlank(text[from - 1]))
            --from;
        while (after < text.size() && IsBlank(text[after]))
            ++after;
        const bool startsLine = from == 0 || text[from - 1] == '\n' || text[from - 1] == '\r';
        // The line break after it (\n, \r\n or \r), or the end of the file (a NUL byte ends it too).
        std::size_t lineEnd = after;
        bool endsLine = after == text.size() || text[after] == '\0';
        if (!endsLine && (text[after] == '\n' || text[after] == '\r')) {
            endsLine = true;
            lineEnd = after + 1;
            if (text[after] == '\r' && lineEnd < text.size() && text[lineEnd] == '\n') ++lineEnd;
        }
        if (startsLine && endsLine) {
            c.begin = from;
            c.end = lineEnd;
        } else if (!endsLine) {
            c.begin = s.begin;
            c.end = after;
        } else {
            c.begin = from;
            c.end = after;
        }
        // Right after the one before on its line (blanks between, which went with it): the two go as one,
        // with the line and its break where they are all of it.
        bool lineWhole = startsLine;
        if (!out.empty() && out.back().end >= from) {
            c.begin = out.back().end;
            lineWhole = startedLine;
            if (lineWhole && endsLine) c.end = lineEnd;
        }
        startedLine = lineWhole;
        out.push_back(std::move(c));
    }
    return out;
}

bool CutPrefPages(const std::vector<ProfileFileEdit*>& files, const std::string& name,
                  const std::function<bool(const std::string& page)>& picked) {
    std::vector<std::vector<PrefStatement>> parsed;
    for (auto* f : files)
        parsed.push_back(ParsePrefStatements(f->before));
    const auto sources = StringPrefSources(parsed);
    const auto it = sources.find(name);
    if (it == sources.end()) return false;
    ProfileFileEdit edit = *files[it->second.file];
    std::vector<Span> pages;
    if (!PlainPages(edit.before, parsed[it->second.file][it->second.statement], pages)) return false;
    std::vector<bool> cut(pages.size(), false);
    bool left = false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string page = edit.before.substr(pages[i].start, pages[i].end - pages[i].start);
        cut[i] = !page.empty() && picked(page);
        left = left || (!cut[i] && !page.empty());
    }
    if (!left || std::none_of(cut.begin(), cut.end(), [](bool c) { return c; })) return false;
    const std::vector<Span> spans = SpansToCut(pages, cut);
    for (std::size_t i = 0, n = 0; i < pages.size(); ++i) {
        if (!cut[i]) continue;
        ProfileCut c;
        c.kind = ProfileCut::Page;
        c.parent = {name};
        c.key = edit.before.substr(pages[i].start, pages[i].end - pages[i].start);
        c.textBegin = pages[i].start;
        c.textEnd = pages[i].end;
        c.begin = spans[n].start;
        c.end = spans[n++].end;
        if (!edit.Add(c)) return false;
    }
    *files[it->second.file] = std::move(edit);
    return true;
}

namespace {

std::string TextOf(const ProfileFileEdit& edit, const ProfileCut& c) {
    return edit.before.substr(static_cast<std::size_t>(c.textBegin),
                              static_cast<std::size_t>(c.textEnd - c.textBegin));
}

// Where a cut item or element stood in its array before the removal: its index among the array's items.
std::size_t IndexBefore(const ProfileFileEdit& edit, const ProfileCut& c) {
    JsonValue root;
    std::string why;
    if (!ParseJson(edit.before, root, why)) return 0;
    const JsonValue* array = JsonContainer(root, c.parent, true);
    if (!array) return 0;
    for (std::size_t i = 0; i < array->items.size(); ++i)
        if (array->items[i].begin == c.textBegin) return i;
    return 0;
}

// Where a cut page stood among its pref's pages before the removal.
std::size_t PageIndexBefore(const ProfileFileEdit& edit, const ProfileCut& c) {
    for (auto& s : ParsePrefStatements(edit.before))
        if (s.valueBegin < c.textBegin && c.textEnd < s.valueEnd)
            return static_cast<std::size_t>(
                std::count(edit.before.begin() + static_cast<std::ptrdiff_t>(s.valueBegin),
                           edit.before.begin() + static_cast<std::ptrdiff_t>(c.textBegin), '|'));
    return 0;
}

// Puts a group of cut pages back among the pages of the pref in out, each where it stood; false with the
// reason where they cannot be (the file no longer sets the pref, or sets it in a way read otherwise).
bool PutPagesBack(const ProfileFileEdit& edit, const std::vector<const ProfileCut*>& group,
                  const std::vector<std::string>& texts, std::string& out, bool& inserted,
                  std::string& error) {
    const std::string& pref = group.front()->parent.front();
    const std::string& page = group.front()->key;
    auto count = [&](const std::string& text, PrefStatement& s, std::vector<Span>& pages) -> std::ptrdiff_t {
        if (!PagesOf(text, pref, s, pages)) return -1;
        return std::count_if(pages.begin(), pages.end(), [&](const Span& p) {
            return text.compare(p.start, p.end - p.start, page) == 0;
        });
    };
    PrefStatement s;
    std::vector<Span> pages;
    const std::ptrdiff_t there = count(out, s, pages);
    if (there < 0) {
        error = Words("DetailPrefNoLongerSet", {pref});
        return false;
    }
    if (there == static_cast<std::ptrdiff_t>(group.size())) return true;
    if (there != 0) {
        error = Words("DetailPageAmongPages", {page, pref});
        return false;
    }
    std::string added = out;
    for (std::size_t n = 0; n < group.size(); ++n) {
        if (count(added, s, pages) < 0 || texts[n].find(added[s.valueBegin]) != std::string::npos) {
            error = Words("DetailPrefNoLongerSet", {pref});
            return false;
        }
        const std::size_t at = std::min(PageIndexBefore(edit, *group[n]), pages.size());
        if (at < pages.size())
            added.insert(pages[at].start, texts[n] + "|");
        else
            added.insert(pages.back().end, "|" + texts[n]);
    }
    if (count(added, s, pages) != static_cast<std::ptrdiff_t>(group.size())) {
        error = Words("DetailPrefNoLongerSet", {pref});
        return false;
    }
    out = std::move(added);
    inserted = true;
    return true;
}

// The texts of the statements of a pref file that set name.
std::vector<std::string> StatementTexts(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    for (auto& s : FindPrefStatements(text, name))
        out.push_back(text.substr(static_cast<std::size_t>(s.textBegin),
                                  static_cast<std::size_t>(s.textEnd - s.textBegin)));
    return out;
}

// Puts a group of cut pref statements back at the end of out.
bool PutStatementsBack(const std::vector<const ProfileCut*>& group, const std::vector<std::string>& texts,
                       std::string& out, bool& inserted, std::string& error) {
    const std::string& name = group.front()->key;
    const std::vector<std::string> now = StatementTexts(out, name);
    if (now == texts) return true;
    if (!now.empty()) {
        error = Words("DetailSetsAgain", {name});
        return false;
    }
    std::string added = out;
    for (auto& t : texts) {
        if (!added.empty() && added.back() != '\n' && added.back() != '\r') added += '\n';
        added += t + "\n";
    }
    // The file may end where its statements do not (an open comment or string, a statement cut off): what is
    // put back must be read as it was.
    if (StatementTexts(added, name) != texts) {
        error = Words("DetailEndNoLongerReads", {name});
        return false;
    }
    out = std::move(added);
    inserted = true;
    return true;
}

// The texts of the children of the JSON container at the cut's place that are its entry; false with the
// reason where the text does not read or has no such place.
bool JsonEntryTexts(const std::string& text, const ProfileCut& cut, std::vector<std::string>& texts,
                    std::vector<Span>& children, const JsonValue*& container, JsonValue& root,
                    std::string& error) {
    std::string why;
    if (!ParseJson(text, root, why)) {
        error = Words("DetailNoLongerJson", {why});
        return false;
    }
    container = JsonContainer(root, cut.parent, cut.kind != ProfileCut::Member);
    if (!container) {
        error = Words("DetailPlaceGone", {cut.Name()});
        return false;
    }
    children = Children(*container);
    texts.clear();
    for (auto i : Matches(*container, cut.kind, cut.key))
        texts.push_back(text.substr(children[i].start, children[i].end - children[i].start));
    return true;
}

// Puts a group of cut JSON entries back into out: a member first in its object (where it stood is no matter
// to the browser), an item or element where it stood in its array.
bool PutJsonBack(const ProfileFileEdit& edit, const std::vector<const ProfileCut*>& group,
                 const std::vector<std::string>& texts, std::string& out, bool& inserted,
                 std::string& error) {
    const ProfileCut& first = *group.front();
    JsonValue root;
    const JsonValue* container = nullptr;
    std::vector<Span> children;
    std::vector<std::string> now;
    if (!JsonEntryTexts(out, first, now, children, container, root, error)) return false;
    if (now == texts) return true;
    if (!now.empty()) {
        error = Words("DetailHoldsAnother", {first.Name()});
        return false;
    }
    std::string added = out;
    for (std::size_t n = 0; n < group.size(); ++n) {
        if (n > 0 && !JsonEntryTexts(added, first, now, children, container, root, error)) return false;
        const std::size_t at =
            first.kind == ProfileCut::Member ? n : std::min(IndexBefore(edit, *group[n]), children.size());
        if (children.empty())
            added.insert(container->begin + 1, texts[n]);
        else if (at < children.size())
            added.insert(children[at].start, texts[n] + ",");
        else
            added.insert(children.back().end, "," + texts[n]);
    }
    // What goes back must be read back as the entry.
    if (!JsonEntryTexts(added, first, now, children, container, root, error)) return false;
    if (now != texts) {
        error = Words("DetailWouldNotRead", {first.Name()});
        return false;
    }
    out = std::move(added);
    inserted = true;
    return true;
}

} // namespace

ProfileRestore PlanProfileRestore(const ProfileFileEdit& edit, const std::string& current, std::string& out,
                                  std::string& error) {
    if (current == edit.before) return ProfileRestore::AlreadyThere;
    if (current == edit.After()) {
        out = edit.before;
        return ProfileRestore::Whole;
    }
    // Changed since in other ways: each entry goes back into the file as it is now, where nothing of its
    // name took its place. The cuts of one entry (its kind, place and name: a repeated key, a pref set
    // twice) go back together.
    std::vector<std::vector<const ProfileCut*>> groups;
    for (auto& c : edit.cuts) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
            const ProfileCut& f = *group.front();
            return f.kind == c.kind && f.parent == c.parent && f.key == c.key;
        });
        if (g == groups.end())
            groups.push_back({&c});
        else
            g->push_back(&c);
    }
    out = current;
    bool inserted = false;
    for (auto& group : groups) {
        std::vector<std::string> texts;
        for (auto* c : group)
            texts.push_back(TextOf(edit, *c));
        const ProfileCut::Kind kind = group.front()->kind;
        const bool put = kind == ProfileCut::Page   ? PutPagesBack(edit, group, texts, out, inserted, error)
                         : kind == ProfileCut::Statement ? PutStatementsBack(group, texts, out, inserted, error)
                                                    : PutJsonBack(edit, group, texts, out, inserted, error);
        if (!put) return ProfileRestore::Conflict;
    }
    return inserted ? ProfileRestore::Reinserted : ProfileRestore::AlreadyThere;
}

} // namespace kv
