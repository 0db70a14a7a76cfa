// The cut a removal makes in the hosts file, how it is kept in the quarantine, and its restore: the
// names a line loses, put back where nobody has changed the file since, or beside what changed.
#include "kvctl/core/hosts.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace kv {

std::string HostsEdit::After() const {
    std::string out;
    out.reserve(before.size());
    std::uint64_t at = 0;
    for (auto& c : cuts) {
        out.append(before, at, c.begin - at);
        at = c.end;
    }
    out.append(before, at, std::string::npos);
    return out;
}

bool PlanHostsRemoval(std::string_view bytes, std::string_view name, const HostsRules& rules,
                      HostsEdit& edit) {
    edit.before.assign(bytes);
    edit.name.assign(name);
    edit.cuts.clear();
    ForEachHostsLine(bytes, [&](const HostsLine& line) {
        bool harms = false, others = false;
        for (auto& n : line.names) {
            if (n.folded != name)
                others = true;
            else if (JudgeHostsName(rules, line.target, n.folded) != HostsHarm::None)
                harms = true;
        }
        if (!harms) return;
        if (!others) {
            edit.cuts.push_back({line.begin, line.end, line.begin, line.end});
            return;
        }
        // The name with the blanks after it, up to the next name, so that the address keeps its separator;
        // the last name with the blanks before it, so that a comment keeps its place.
        for (std::size_t i = 0; i < line.names.size(); ++i) {
            const HostsName& n = line.names[i];
            if (n.folded != name) continue;
            if (i + 1 < line.names.size()) {
                edit.cuts.push_back({n.begin, line.names[i + 1].begin, line.begin, line.end});
                continue;
            }
            std::size_t b = n.begin;
            while (b > line.addressEnd && IsHostsBlank(bytes[b - 1]))
                --b;
            edit.cuts.push_back({b, n.end, line.begin, line.end});
        }
    });
    return !edit.cuts.empty();
}

namespace {
constexpr char kEditMagic[4] = {'K', 'V', 'H', 'E'};
constexpr std::uint32_t kEditVersion = 1;
} // namespace

std::string EncodeHostsEdit(const HostsEdit& edit) {
    ByteWriter w;
    w.Raw(kEditMagic, 4);
    w.U32(kEditVersion);
    w.U64(edit.before.size());
    w.Raw(edit.before.data(), edit.before.size());
    w.Str(edit.name);
    w.U32(static_cast<std::uint32_t>(edit.cuts.size()));
    for (auto& c : edit.cuts) {
        w.U64(c.begin);
        w.U64(c.end);
        w.U64(c.lineBegin);
        w.U64(c.lineEnd);
    }
    return std::move(w.Data());
}

bool DecodeHostsEdit(std::string_view data, HostsEdit& out, std::string& error) {
    ByteReader r(data);
    char magic[4];
    if (!r.Raw(magic, 4) || std::string_view(magic, 4) != std::string_view(kEditMagic, 4) ||
        r.U32() != kEditVersion) {
        error = Words("DetailNotAHostsEdit");
        return false;
    }
    const std::uint64_t size = r.U64();
    if (!r.Ok() || size > r.Remaining()) {
        error = Words("DetailHostsBytesCutShort");
        return false;
    }
    out.before.assign(data.substr(r.Position(), static_cast<std::size_t>(size)));
    std::string skip(static_cast<std::size_t>(size), '\0');
    r.Raw(skip.data(), skip.size());
    out.name = r.Str();
    const std::uint32_t count = r.U32();
    if (!r.Ok() || count > r.Remaining() / 32) {
        error = Words("DetailHostsCutsCutShort");
        return false;
    }
    out.cuts.assign(count, {});
    std::uint64_t last = 0;
    for (auto& c : out.cuts) {
        c.begin = r.U64();
        c.end = r.U64();
        c.lineBegin = r.U64();
        c.lineEnd = r.U64();
        if (!(last <= c.begin && c.lineBegin <= c.begin && c.begin < c.end && c.end <= c.lineEnd &&
              c.lineEnd <= size)) {
            error = Words("DetailHostsCutOutside");
            return false;
        }
        last = c.end;
    }
    if (!r.Ok() || r.Remaining() != 0 || out.name.empty()) {
        error = Words("DetailHostsEditEnd");
        return false;
    }
    return true;
}

namespace {

// The file's lines as text without their breaks, with where each lies.
struct TextLine {
    std::size_t begin, textEnd, end;
};
std::vector<TextLine> SplitLines(std::string_view s) {
    std::vector<TextLine> out;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t nl = s.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
        std::size_t textEnd = nl == std::string_view::npos ? s.size() : nl;
        if (textEnd > at && s[textEnd - 1] == '\r') --textEnd;
        out.push_back({at, textEnd, end});
        at = end;
    }
    return out;
}

std::string_view TextOf(std::string_view s, const TextLine& l) {
    return s.substr(l.begin, l.textEnd - l.begin);
}

} // namespace

HostsRestore PlanHostsRestore(const HostsEdit& edit, std::string_view current, std::string& out,
                              std::string& error) {
    if (current == edit.before) return HostsRestore::AlreadyThere;
    const std::string after = edit.After();
    if (current == after) {
        out = edit.before;
        return HostsRestore::Whole;
    }
    std::string now(current);
    // The lines the cuts came from, each as it was and as the removal left it.
    std::map<std::uint64_t, std::vector<const HostsCut*>> byLine;
    for (auto& c : edit.cuts)
        byLine[c.lineBegin].push_back(&c);
    std::string_view before(edit.before);
    auto addressOf = [](std::string_view line) {
        std::string address;
        ForEachHostsLine(line, [&](const HostsLine& l) {
            address.assign(line.substr(l.addressBegin, l.addressEnd - l.addressBegin));
        });
        return address;
    };
    // Where the removal took the name away from. The file mapping it there now has it back already (a
    // restore cut off, or one entry of a line given back with another); a line that maps it elsewhere and
    // that the removal did not leave is the user's own since: it stands, and the entry stays.
    std::set<std::string> taken, there;
    for (auto& [lineBegin, cuts] : byLine)
        taken.insert(addressOf(before.substr(lineBegin, cuts.front()->lineEnd - lineBegin)));
    std::multiset<std::string_view> kept;
    ForEachHostsLine(after, [&](const HostsLine& l) {
        for (auto& n : l.names)
            if (n.folded == edit.name) {
                kept.insert(std::string_view(after).substr(l.begin, l.textEnd - l.begin));
                break;
            }
    });
    bool foreign = false;
    ForEachHostsLine(current, [&](const HostsLine& l) {
        for (auto& n : l.names) {
            if (n.folded != edit.name) continue;
            const std::string address(current.substr(l.addressBegin, l.addressEnd - l.addressBegin));
            if (taken.count(address))
                there.insert(address);
            else if (!kept.count(current.substr(l.begin, l.textEnd - l.begin)))
                foreign = true;
            break;
        }
    });
    if (foreign) {
        error = Words("DetailHostsMapsElsewhere", {edit.name});
        return HostsRestore::Conflict;
    }
    for (auto& [lineBegin, cuts] : byLine) {
        const HostsCut& first = *cuts.front();
        const std::string_view whole = before.substr(lineBegin, first.lineEnd - lineBegin);
        const std::string address = addressOf(whole);
        if (!there.insert(address).second) continue;
        std::string left(whole);
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it)
            left.erase((*it)->begin - lineBegin, (*it)->end - (*it)->begin);
        auto strip = [](std::string_view l) {
            if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            return l;
        };
        const std::string_view wasText = strip(whole), leftText = strip(left);
        const std::string_view lineBreak = whole.substr(wasText.size());
        // Into what is left of its line, where that is still there as the removal left it.
        const std::vector<TextLine> lines = SplitLines(now);
        const TextLine* rest = nullptr;
        if (!leftText.empty())
            for (auto& l : lines)
                if (TextOf(now, l) == leftText) {
                    rest = &l;
                    break;
                }
        if (rest) {
            now.replace(rest->begin, rest->textEnd - rest->begin, wasText);
            continue;
        }
        // Else at the end, as its own line: where the name shared its line, the address and the name alone.
        std::string line = leftText.empty() ? std::string(wasText) : address + ' ' + edit.name;
        if (!now.empty() && now.back() != '\n')
            now += lineBreak.empty() ? std::string_view("\r\n") : lineBreak;
        now += line;
        now += lineBreak;
    }
    if (now == current) return HostsRestore::AlreadyThere;
    out = std::move(now);
    return HostsRestore::Reinserted;
}

} // namespace kv
