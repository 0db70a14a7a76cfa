#include "kvctl/core/profile_edits.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/extensions.h"

#include <algorithm>
#include <iterator>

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

} // namespace

void CutJsonChild(const JsonValue& container, std::size_t i, ProfileCut& cut) {
    const std::vector<Span> c = Children(container);
    cut.textBegin = c[i].start;
    cut.textEnd = c[i].end;
    if (c.size() == 1) {
        cut.begin = c[i].start;
        cut.end = c[i].end;
    } else if (i + 1 < c.size()) {
        cut.begin = c[i].start;
        cut.end = c[i + 1].start;
    } else {
        cut.begin = c[i - 1].end;
        cut.end = c[i].end;
    }
}

namespace {

// The object or array at path, each key on the way appearing once; null when there is none.
const JsonValue* Container(const JsonValue& root, const std::vector<std::string>& path, bool array) {
    const JsonValue* v = &root;
    for (auto& key : path) {
        if (!v->IsObject()) return nullptr;
        const JsonValue* next = nullptr;
        for (auto& [k, value] : v->members)
            if (k == key) {
                if (next) return nullptr;
                next = &value;
            }
        if (!next) return nullptr;
        v = next;
    }
    return (array ? v->IsArray() : v->IsObject()) ? v : nullptr;
}

// Indexes of the container's children that are the entry: members of that key, items of that "id".
std::vector<std::size_t> Matches(const JsonValue& container, ProfileCut::Kind kind, const std::string& key) {
    std::vector<std::size_t> out;
    if (kind == ProfileCut::Member) {
        std::size_t i = 0;
        for (auto& [name, value] : container.members) {
            if (name == key) out.push_back(i);
            ++i;
        }
    } else {
        for (std::size_t i = 0; i < container.items.size(); ++i) {
            const JsonValue* id = container.items[i].Get("id");
            if (id && id->IsString() && id->text == key) out.push_back(i);
        }
    }
    return out;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& last) {
    std::string out;
    for (auto& p : parts)
        out += p + ".";
    return out + last;
}

} // namespace

std::string ProfileCut::Name() const {
    switch (kind) {
    case Member:
        return Joined(parent, key);
    case Item: {
        std::string array = Joined(parent, std::string());
        array.pop_back();
        return array + "[" + key + "]";
    }
    case Line:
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
    std::string out;
    for (auto& c : cuts)
        out += (out.empty() ? "" : ", ") + c.Name();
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
        error = "an edit of an unknown format";
        return false;
    }
    out.before = r.Str();
    const std::uint32_t count = r.U32();
    for (std::uint32_t i = 0; r.Ok() && i < count; ++i) {
        ProfileCut c;
        const std::uint8_t kind = r.U8();
        const std::uint32_t levels = r.U32();
        if (!r.Ok() || kind < ProfileCut::Member || kind > ProfileCut::Line || levels > kMaxJsonDepth) {
            error = "a damaged cut";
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
            c.textEnd > c.end || c.key.empty() || (c.kind == ProfileCut::Line && !c.parent.empty()) ||
            (c.kind == ProfileCut::Item && c.parent.empty()) ||
            (!out.cuts.empty() && out.cuts.back().end > c.begin)) {
            error = "a cut outside the file or out of order";
            return false;
        }
        out.cuts.push_back(std::move(c));
    }
    if (!r.Ok() || r.Remaining() != 0 || out.cuts.empty()) {
        error = "a damaged edit";
        return false;
    }
    return true;
}

bool FindJsonMember(const JsonValue& root, const std::vector<std::string>& path, ProfileCut& cut) {
    if (path.empty()) return false;
    const std::vector<std::string> parent(path.begin(), path.end() - 1);
    const JsonValue* object = Container(root, parent, false);
    if (!object) return false;
    const std::vector<std::size_t> found = Matches(*object, ProfileCut::Member, path.back());
    if (found.size() != 1) return false;
    cut = ProfileCut();
    cut.kind = ProfileCut::Member;
    cut.parent = parent;
    cut.key = path.back();
    CutJsonChild(*object, found[0], cut);
    return true;
}

bool FindJsonItem(const JsonValue& root, const std::vector<std::string>& arrayPath, const std::string& id,
                  ProfileCut& cut) {
    const JsonValue* array = Container(root, arrayPath, true);
    if (!array || arrayPath.empty() || id.empty()) return false;
    const std::vector<std::size_t> found = Matches(*array, ProfileCut::Item, id);
    if (found.size() != 1) return false;
    cut = ProfileCut();
    cut.kind = ProfileCut::Item;
    cut.parent = arrayPath;
    cut.key = id;
    CutJsonChild(*array, found[0], cut);
    return true;
}

std::vector<ProfileCut> FindPrefsLines(std::string_view text, const std::string& name) {
    return FindPrefsLines(text, name, &ParsePrefsJs);
}

std::vector<ProfileCut> FindPrefsLines(std::string_view text, const std::string& name,
                                       std::map<std::string, std::string> (*parse)(std::string_view line)) {
    std::vector<ProfileCut> out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const auto prefs = parse(text.substr(start, end - start));
        if (prefs.count(name)) {
            ProfileCut c;
            c.kind = ProfileCut::Line;
            c.key = name;
            c.begin = c.textBegin = start;
            c.end = c.textEnd = end;
            out.push_back(std::move(c));
        }
        start = end;
    }
    return out;
}

ProfileRestore PlanProfileRestore(const ProfileFileEdit& edit, const std::string& current, std::string& out,
                                  std::string& error) {
    if (current == edit.before) return ProfileRestore::AlreadyThere;
    if (current == edit.After()) {
        out = edit.before;
        return ProfileRestore::Whole;
    }
    // Changed since in other ways: each entry goes back into the file as it is now, where nothing of its
    // name took its place.
    out = current;
    bool inserted = false;
    for (auto& c : edit.cuts) {
        const std::string text = edit.before.substr(static_cast<std::size_t>(c.textBegin),
                                                    static_cast<std::size_t>(c.textEnd - c.textBegin));
        if (c.kind == ProfileCut::Line) {
            const auto lines = FindPrefsLines(out, c.key);
            if (std::any_of(lines.begin(), lines.end(), [&](const ProfileCut& l) {
                    return out.compare(l.textBegin, l.textEnd - l.textBegin, text) == 0;
                }))
                continue;
            if (!lines.empty()) {
                error = "the file sets " + c.key + " again meanwhile";
                return ProfileRestore::Conflict;
            }
            if (!out.empty() && out.back() != '\n') out += '\n';
            out += text;
            if (out.back() != '\n') out += '\n';
            inserted = true;
            continue;
        }
        JsonValue root;
        std::string why;
        if (!ParseJson(out, root, why)) {
            error = "the file no longer reads as JSON (" + why + ")";
            return ProfileRestore::Conflict;
        }
        const JsonValue* container = Container(root, c.parent, c.kind == ProfileCut::Item);
        if (!container) {
            error = "the file no longer has the place of " + c.Name();
            return ProfileRestore::Conflict;
        }
        const std::vector<std::size_t> found = Matches(*container, c.kind, c.key);
        if (!found.empty()) {
            const Span s = Children(*container)[found.back()];
            if (found.size() == 1 && out.compare(s.start, s.end - s.start, text) == 0) continue;
            error = "the file holds another " + c.Name() + " meanwhile";
            return ProfileRestore::Conflict;
        }
        const std::vector<Span> children = Children(*container);
        if (children.empty())
            out.insert(container->begin + 1, text);
        else
            out.insert(children.front().start, text + ",");
        inserted = true;
    }
    return inserted ? ProfileRestore::Reinserted : ProfileRestore::AlreadyThere;
}

} // namespace kv
