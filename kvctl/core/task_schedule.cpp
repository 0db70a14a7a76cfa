// Scheduled scans: the schedule, the task's XML, and the reading of a registered task's XML.
#include "kvctl/core/task_schedule.h"

#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <array>

namespace kv {

namespace {

// The index is the day number, Sunday 0 to Saturday 6; DayName, ParseDayName and the daysOfWeek
// bits all use it.
constexpr std::array<const wchar_t*, 7> kDays = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                                 L"Thursday", L"Friday", L"Saturday"};

// Escapes the four characters that matter in element text and leaves the apostrophe as is;
// ScheduledTaskXml puts every escaped value in element text only.
std::wstring Escaped(std::wstring_view text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Accepts only the trimmed words true, false, 1 or 0; for any other text, value keeps what it held
// and false is returned.
bool ParseBool(std::wstring_view text, bool& value) {
    const std::wstring t = Trim(text);
    if (t == L"true" || t == L"1") value = true;
    else if (t == L"false" || t == L"0") value = false;
    else return false;
    return true;
}

// Takes at most four decimal digits, so the value stays at or below 9999 and cannot overflow;
// signs, inner blanks and empty text are refused, and on failure value may hold a partly built
// number.
bool ParseSmallNumber(std::wstring_view text, int& value) {
    const std::wstring t = Trim(text);
    if (t.empty() || t.size() > 4) return false;
    value = 0;
    for (wchar_t c : t) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    return true;
}

// A small reader of well-formed XML: elements, attributes, text, character and the five predefined
// entity references, comments, processing instructions and CDATA. A document type is refused (a task's
// XML has none, and its entities could make a small text large). Element names lose their prefix.
class XmlReader {
public:
    // Start is called once a start tag is read, with the path of names from the root; End is
    // called when the element closes, with the text gathered directly inside it.
    struct Handler {
        virtual ~Handler() = default;
        virtual void Start(const std::vector<std::wstring>& path) = 0;
        virtual void End(const std::vector<std::wstring>& path, const std::wstring& text) = 0;
    };

    // The reader keeps only a view, so the text must outlive it.
    XmlReader(std::wstring_view xml, Handler& handler) : s_(xml), handler_(handler) {}

    // Walks the text once, with at_ as the position; path_ and texts_ grow and shrink together,
    // one entry per open element. At the first error it returns false, with a message naming the
    // failure and the position.
    bool Read(std::string& error) {
        // A leading byte order mark is skipped.
        if (!s_.empty() && s_[0] == 0xFEFF) at_ = 1;
        bool root = false;
        while (at_ < s_.size()) {
            if (s_[at_] != L'<') {
                const std::size_t lt = s_.find(L'<', at_);
                std::wstring text;
                // Text up to the next '<', or to the end, is decoded; blank text outside the root,
                // such as line breaks around it, is let through.
                if (!Entities(s_.substr(at_, (lt == npos ? s_.size() : lt) - at_), text)) return Fail(error, "DetailXmlBadReference");
                if (path_.empty() && !Trim(text).empty()) return Fail(error, "DetailXmlTextOutsideRoot");
                // Text goes to the innermost open element only, so a parent's text leaves out its
                // children's text.
                if (!path_.empty()) texts_.back() += text;
                at_ = lt == npos ? s_.size() : lt;
                continue;
            }
            const std::wstring_view rest = s_.substr(at_);
            // The XML declaration and any other processing instruction are skipped unread.
            if (rest.starts_with(L"<?")) {
                if (!Skip(L"?>")) return Fail(error, "DetailXmlUnfinishedPi");
            } else if (rest.starts_with(L"<!--")) {
                if (!Skip(L"-->")) return Fail(error, "DetailXmlUnfinishedComment");
            } else if (rest.starts_with(L"<![CDATA[")) {
                // CDATA text is added raw, with no entity decoding; a section outside the root is
                // refused.
                const std::size_t end = s_.find(L"]]>", at_);
                if (end == npos || path_.empty()) return Fail(error, "DetailXmlCdata");
                texts_.back() += s_.substr(at_ + 9, end - at_ - 9);
                at_ = end + 3;
            } else if (rest.starts_with(L"<!")) {
                return Fail(error, "DetailXmlDoctype");
            } else if (rest.starts_with(L"</")) {
                at_ += 2;
                const std::wstring name = Name();
                SkipBlanks();
                // The end tag must close the innermost open element, and blanks are allowed before
                // its '>'.
                if (path_.empty() || name != path_.back() || at_ >= s_.size() || s_[at_] != L'>')
                    return Fail(error, "DetailXmlEndTag");
                ++at_;
                Close();
            } else {
                ++at_;
                const std::wstring name = Name();
                if (name.empty()) return Fail(error, "DetailXmlNoName");
                // A second element at the top level is refused.
                if (path_.empty() && root) return Fail(error, "DetailXmlSecondRoot");
                root = true;
                // Nesting is capped at 64 open elements.
                if (path_.size() >= 64) return Fail(error, "DetailXmlTooDeep");
                bool empty = false;
                // Attributes are parsed to check their form, then their values are dropped; no
                // handler sees them.
                for (;;) {
                    SkipBlanks();
                    if (at_ >= s_.size()) return Fail(error, "DetailXmlUnfinishedTag");
                    if (s_[at_] == L'>') {
                        ++at_;
                        break;
                    }
                    if (s_.substr(at_).starts_with(L"/>")) {
                        at_ += 2;
                        empty = true;
                        break;
                    }
                    if (Name().empty()) return Fail(error, "DetailXmlBadAttribute");
                    SkipBlanks();
                    if (at_ >= s_.size() || s_[at_] != L'=') return Fail(error, "DetailXmlAttributeNoValue");
                    ++at_;
                    SkipBlanks();
                    if (at_ >= s_.size() || (s_[at_] != L'"' && s_[at_] != L'\'')) return Fail(error, "DetailXmlUnquoted");
                    // The value runs to the next quote of the same kind, so "it's" inside double
                    // quotes is kept whole.
                    const std::size_t end = s_.find(s_[at_], at_ + 1);
                    std::wstring value;
                    if (end == npos || !Entities(s_.substr(at_ + 1, end - at_ - 1), value)) return Fail(error, "DetailXmlBadAttributeValue");
                    at_ = end + 1;
                }
                path_.push_back(name);
                texts_.emplace_back();
                // Start sees the element's path only after all its attributes are read.
                handler_.Start(path_);
                // A self-closing element gets its End at once, with empty text.
                if (empty) Close();
            }
        }
        // It is an error if the input ends with elements still open, or with no element at all.
        if (!root || !path_.empty()) return Fail(error, "DetailXmlUnfinishedDocument");
        return true;
    }

private:
    static constexpr std::size_t npos = std::wstring_view::npos;

    bool Fail(std::string& error, const char* what) {
        // at_ counts wide characters from the start of the text, the byte order mark included.
        error = Words("DetailNotTaskXmlAt", {Words(what), std::to_string(at_)});
        return false;
    }
    bool Skip(std::wstring_view end) {
        const std::size_t found = s_.find(end, at_);
        if (found == npos) return false;
        at_ = found + end.size();
        return true;
    }
    void SkipBlanks() {
        while (at_ < s_.size() && (s_[at_] == L' ' || s_[at_] == L'\t' || s_[at_] == L'\r' || s_[at_] == L'\n'))
            ++at_;
    }
    // A name, without its prefix.
    std::wstring Name() {
        const std::size_t start = at_;
        while (at_ < s_.size() && s_[at_] != L' ' && s_[at_] != L'\t' && s_[at_] != L'\r' && s_[at_] != L'\n' &&
               s_[at_] != L'>' && s_[at_] != L'/' && s_[at_] != L'=' && s_[at_] != L'<' && s_[at_] != L'"' &&
               s_[at_] != L'\'')
            ++at_;
        std::wstring name(s_.substr(start, at_ - start));
        // Only the part after the last colon is kept: "task:Exec" gives "Exec".
        const std::size_t colon = name.rfind(L':');
        return colon == std::wstring::npos ? name : name.substr(colon + 1);
    }
    void Close() {
        // End is called before the element leaves path_, so the handler sees its full path.
        handler_.End(path_, texts_.back());
        path_.pop_back();
        texts_.pop_back();
    }
    // Appends to out without clearing it. At most nine characters may lie between '&' and ';',
    // enough for "#x10FFFF"; unknown names are refused.
    static bool Entities(std::wstring_view in, std::wstring& out) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] != L'&') {
                out += in[i];
                continue;
            }
            const std::size_t semi = in.find(L';', i);
            if (semi == npos || semi - i > 10) return false;
            const std::wstring_view ref = in.substr(i + 1, semi - i - 1);
            if (ref == L"lt") out += L'<';
            else if (ref == L"gt") out += L'>';
            else if (ref == L"amp") out += L'&';
            else if (ref == L"quot") out += L'"';
            else if (ref == L"apos") out += L'\'';
            else if (ref.size() > 1 && ref[0] == L'#') {
                // Only a lowercase x marks hexadecimal.
                const bool hex = ref[1] == L'x';
                char32_t cp = 0;
                const std::wstring_view digits = ref.substr(hex ? 2 : 1);
                if (digits.empty()) return false;
                for (wchar_t c : digits) {
                    int v = c >= L'0' && c <= L'9' ? c - L'0'
                            : hex && c >= L'a' && c <= L'f' ? c - L'a' + 10
                            : hex && c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                            : -1;
                    if (v < 0) return false;
                    cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
                    // The check after each digit stops cp from overflowing and refuses code points
                    // past Unicode's range.
                    if (cp > 0x10FFFF) return false;
                }
                // NUL and surrogate code points are refused as characters.
                if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
                // Where wchar_t is 16 bits, a code point above 0xFFFF becomes a surrogate pair:
                // 0x1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200
                // = 0xDE00.
                if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
                    out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
                    out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    out += static_cast<wchar_t>(cp);
                }
            } else {
                return false;
            }
            // i moves to the semicolon, and the loop's increment steps past it.
            i = semi;
        }
        return true;
    }

    std::wstring_view s_;
    Handler& handler_;
    std::size_t at_ = 0;
    std::vector<std::wstring> path_;
    std::vector<std::wstring> texts_;
};

// Reads a task document's paths into TaskFacts: an element at depth 3 under Triggers or Actions
// opens a new trigger or action, and deeper elements fill in the latest one, which is the one
// still open because an element's children all close before its next sibling starts.
class TaskHandler : public XmlReader::Handler {
public:
    explicit TaskHandler(TaskFacts& facts) : facts_(facts) {}
    bool rootIsTask = false;

    void Start(const std::vector<std::wstring>& p) override {
        // Nothing is taken unless the root element, its prefix dropped, is Task.
        if (p.size() == 1) rootIsTask = p[0] == L"Task";
        if (!rootIsTask || p.size() < 3) return;
        if (p[1] == L"Triggers" && p.size() == 3) {
            TaskTrigger t;
            t.kind = p[2];
            facts_.triggers.push_back(std::move(t));
        }
        if (p[1] == L"Actions" && p.size() == 3) {
            TaskAction a;
            a.kind = p[2];
            facts_.actions.push_back(std::move(a));
        }
        if (p[1] == L"Triggers" && p.size() == 4 && !facts_.triggers.empty()) {
            TaskTrigger& t = facts_.triggers.back();
            // Any other ScheduleBy element, such as one by month, sets other, so CompareTask
            // treats the trigger as a different kind.
            if (p[3] == L"ScheduleByDay") t.byDay = true;
            else if (p[3] == L"ScheduleByWeek") t.byWeek = true;
            else if (p[3].starts_with(L"ScheduleBy")) t.other = true;
        }
        // A day element at depth 6, under DaysOfWeek, sets that day's bit: Monday sets bit 1,
        // value 2.
        if (p[1] == L"Triggers" && p.size() == 6 && p[4] == L"DaysOfWeek" && !facts_.triggers.empty())
            for (std::size_t d = 0; d < kDays.size(); ++d)
                if (p[5] == kDays[d]) facts_.triggers.back().daysOfWeek |= 1u << d;
    }

    void End(const std::vector<std::wstring>& p, const std::wstring& text) override {
        if (!rootIsTask) return;
        // A value that fails to parse leaves the field as it was.
        if (p.size() == 3 && p[1] == L"Settings" && p[2] == L"Enabled") ParseBool(text, facts_.enabled);
        if (p.size() >= 4 && p[1] == L"Triggers" && !facts_.triggers.empty()) {
            TaskTrigger& t = facts_.triggers.back();
            if (p.size() == 4 && p[3] == L"Enabled") ParseBool(text, t.enabled);
            // StartBoundary is kept trimmed; BoundaryTime reads the time of day from it later.
            if (p.size() == 4 && p[3] == L"StartBoundary") t.startBoundary = Trim(text);
            // Intervals are read as plain numbers of up to four digits.
            if (p.size() == 5 && p[3] == L"ScheduleByDay" && p[4] == L"DaysInterval")
                ParseSmallNumber(text, t.daysInterval);
            if (p.size() == 5 && p[3] == L"ScheduleByWeek" && p[4] == L"WeeksInterval")
                ParseSmallNumber(text, t.weeksInterval);
        }
        if (p.size() == 4 && p[1] == L"Actions" && !facts_.actions.empty()) {
            TaskAction& a = facts_.actions.back();
            // Command, Arguments and WorkingDirectory are read only directly under an action, at
            // depth 4.
            if (p[3] == L"Command") a.command = Trim(text);
            if (p[3] == L"Arguments") a.arguments = Trim(text);
            if (p[3] == L"WorkingDirectory") a.workingDirectory = Trim(text);
        }
    }

private:
    TaskFacts& facts_;
};

// "YYYY-MM-DDTHH:MM..." -> the time of day.
bool BoundaryTime(std::wstring_view boundary, int& hour, int& minute) {
    // From a boundary such as "YYYY-MM-DDT03:30:00", the five characters after the 'T' are read,
    // here "03:30"; text shorter than 16 characters or without 'T' at index 10 is refused.
    if (boundary.size() < 16 || boundary[10] != L'T') return false;
    return ParseTimeOfDay(boundary.substr(11, 5), hour, minute);
}

// A command as written, without the quotes the Task Scheduler's own editor may put around it.
std::wstring Unquoted(std::wstring_view command) {
    std::wstring c = Trim(command);
    // One pair of surrounding quotes is removed; quotes inside stay.
    if (c.size() >= 2 && c.front() == L'"' && c.back() == L'"') c = c.substr(1, c.size() - 2);
    return c;
}

} // namespace

bool ParseDayName(std::wstring_view text, int& day) {
    // Case is ignored. A digit 1 to 7 counts from Monday, with 7 folded to 0 for Sunday; otherwise
    // the full English name or its first three letters match, so "mon" gives 1.
    const std::wstring t = FoldCase(Trim(text));
    if (t.size() == 1 && t[0] >= L'1' && t[0] <= L'7') {
        day = (t[0] - L'0') % 7;
        return true;
    }
    for (std::size_t d = 0; d < kDays.size(); ++d) {
        const std::wstring name = FoldCase(kDays[d]);
        if (t == name || t == name.substr(0, 3)) {
            day = static_cast<int>(d);
            return true;
        }
    }
    return false;
}

std::wstring DayName(int day) {
    // Days outside 0 to 6 give an empty name.
    return day >= 0 && day < 7 ? kDays[static_cast<std::size_t>(day)] : L"";
}

bool ParseTimeOfDay(std::wstring_view text, int& hour, int& minute) {
    const std::size_t colon = text.find(L':');
    // The hour takes one or two digits and the minute exactly two: "7:05" gives 7 and 5, while
    // "07:5" and "24:00" are refused. hour and minute change only on success.
    if (colon == std::wstring_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3) return false;
    int h = 0, m = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon) continue;
        if (text[i] < L'0' || text[i] > L'9') return false;
        (i < colon ? h : m) = (i < colon ? h : m) * 10 + (text[i] - L'0');
    }
    if (h > 23 || m > 59) return false;
    hour = h;
    minute = m;
    return true;
}

std::wstring TimeOfDayText(int hour, int minute) {
    // Each field is written as two digits, so 9 and 5 give "09:05"; the values are expected to be
    // within 0 to 99.
    wchar_t text[8] = {wchar_t(L'0' + hour / 10 % 10), wchar_t(L'0' + hour % 10), L':',
                       wchar_t(L'0' + minute / 10 % 10), wchar_t(L'0' + minute % 10), 0};
    return text;
}

std::wstring ScheduledScanArguments(const ScanSchedule& schedule) {
    // --full and --remove follow --scheduled only when the schedule asks for them.
    std::wstring args = L"--scheduled";
    if (schedule.full) args += L" --full";
    if (schedule.remove) args += L" --remove";
    return args;
}

// Builds the task's XML by hand. A weekly schedule gets one DaysOfWeek day with a weeks interval
// of 1, and any other frequency gets a daily interval of 1; StartBoundary joins startDate, 'T' and
// the time with seconds 00. Every text field of in passes through Escaped. The result is the shape
// CompareTask accepts: one enabled CalendarTrigger and one Exec action.
std::wstring ScheduledTaskXml(const TaskXmlInput& in) {
    const ScanSchedule& s = in.schedule;
    std::wstring by;
    if (s.frequency == ScheduleFrequency::Weekly)
        by = L"      <ScheduleByWeek>\r\n        <DaysOfWeek>\r\n          <" + DayName(s.day) +
             L" />\r\n        </DaysOfWeek>\r\n        <WeeksInterval>1</WeeksInterval>\r\n      </ScheduleByWeek>\r\n";
    else
        by = L"      <ScheduleByDay>\r\n        <DaysInterval>1</DaysInterval>\r\n      </ScheduleByDay>\r\n";
    return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
           L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
           L"  <RegistrationInfo>\r\n"
           L"    <Author>" + Escaped(in.author) + L"</Author>\r\n"
           L"    <Description>" + Escaped(in.description) + L"</Description>\r\n"
           L"  </RegistrationInfo>\r\n"
           L"  <Triggers>\r\n"
           L"    <CalendarTrigger>\r\n"
           L"      <StartBoundary>" + Escaped(in.startDate) + L"T" + TimeOfDayText(s.hour, s.minute) +
           L":00</StartBoundary>\r\n"
           L"      <Enabled>true</Enabled>\r\n" + by +
           L"    </CalendarTrigger>\r\n"
           L"  </Triggers>\r\n"
           L"  <Principals>\r\n"
           L"    <Principal id=\"Author\">\r\n"
           L"      <UserId>" + Escaped(in.userId) + L"</UserId>\r\n"
           L"      <LogonType>InteractiveToken</LogonType>\r\n"
           L"      <RunLevel>LeastPrivilege</RunLevel>\r\n"
           L"    </Principal>\r\n"
           L"  </Principals>\r\n"
           L"  <Settings>\r\n"
           L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
           L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
           L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
           L"    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
           L"    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\r\n"
           L"    <Enabled>true</Enabled>\r\n"
           L"    <ExecutionTimeLimit>PT8H</ExecutionTimeLimit>\r\n"
           L"    <Priority>7</Priority>\r\n"
           L"  </Settings>\r\n"
           L"  <Actions Context=\"Author\">\r\n"
           L"    <Exec>\r\n"
           L"      <Command>" + Escaped(in.command) + L"</Command>\r\n"
           L"      <Arguments>" + Escaped(ScheduledScanArguments(s)) + L"</Arguments>\r\n"
           L"      <WorkingDirectory>" + Escaped(in.workingDirectory) + L"</WorkingDirectory>\r\n"
           L"    </Exec>\r\n"
           L"  </Actions>\r\n"
           L"</Task>\r\n";
}

bool ReadTaskXml(std::wstring_view xml, TaskFacts& facts, std::string& error) {
    // The document is read into a local TaskFacts and moved out only on success, so a failure
    // leaves facts as it was.
    TaskFacts read;
    TaskHandler handler(read);
    XmlReader reader(xml, handler);
    if (!reader.Read(error)) return false;
    // A well-formed document whose root is not Task is refused here, since the handler took
    // nothing from it.
    if (!handler.rootIsTask) {
        error = Words("DetailNotTaskRoot");
        return false;
    }
    facts = std::move(read);
    return true;
}

std::string TaskDifferenceName(TaskDifference difference) {
    // The names are picked by the enum's numeric value, so their order must follow the enum; 0 has
    // no name.
    static constexpr const char* kNames[] = {"",           "disabled",      "no_trigger",
                                             "other_trigger", "other_time", "other_days",
                                             "more_triggers", "no_action",  "other_command",
                                             "more_actions"};
    const auto i = static_cast<std::size_t>(difference);
    // A value with no name here, 0 included, gives "difference" followed by its number, such as
    // "difference0" or "difference12".
    return i < std::size(kNames) && i > 0 ? kNames[i] : "difference" + std::to_string(i);
}

// Lists each way the task differs from the schedule and the command; an empty list means it
// matches. Only the first trigger and the first action are compared, and any more are reported as
// extras.
std::vector<TaskDifference> CompareTask(const TaskFacts& facts, const ScanSchedule& schedule,
                                        std::wstring_view command, std::wstring_view arguments) {
    std::vector<TaskDifference> out;
    if (!facts.enabled) out.push_back(TaskDifference::Disabled);
    if (facts.triggers.empty()) {
        out.push_back(TaskDifference::NoTrigger);
    } else {
        const TaskTrigger& t = facts.triggers[0];
        int hour = -1, minute = -1;
        // A disabled trigger is reported as Disabled only while the task itself is enabled, so
        // that difference is listed at most once.
        if (!t.enabled && facts.enabled) out.push_back(TaskDifference::Disabled);
        // Only a calendar trigger that repeats by day or by week, with no other ScheduleBy
        // element, can match.
        if (t.kind != L"CalendarTrigger" || t.other || (!t.byDay && !t.byWeek)) {
            out.push_back(TaskDifference::OtherTrigger);
        } else {
            // Only hour and minute are compared; the seconds and the date are not.
            if (!BoundaryTime(t.startBoundary, hour, minute) || hour != schedule.hour || minute != schedule.minute)
                out.push_back(TaskDifference::OtherTime);
            // A weekly schedule needs a one-week interval and exactly the scheduled day's bit, so
            // day 3 needs a mask of 8; a daily schedule needs a one-day interval.
            const bool days = schedule.frequency == ScheduleFrequency::Weekly
                                  ? t.byWeek && t.weeksInterval == 1 && t.daysOfWeek == 1u << schedule.day
                                  : t.byDay && t.daysInterval == 1;
            if (!days) out.push_back(TaskDifference::OtherDays);
        }
        if (facts.triggers.size() > 1) out.push_back(TaskDifference::MoreTriggers);
    }
    if (facts.actions.empty()) {
        out.push_back(TaskDifference::NoAction);
    } else {
        const TaskAction& a = facts.actions[0];
        // Commands are compared ignoring case and one pair of outer quotes; arguments must match
        // exactly once trimmed.
        if (a.kind != L"Exec" || !EqualNoCase(Unquoted(a.command), Unquoted(command)) ||
            Trim(a.arguments) != Trim(arguments))
            out.push_back(TaskDifference::OtherCommand);
        if (facts.actions.size() > 1) out.push_back(TaskDifference::MoreActions);
    }
    return out;
}

} // namespace kv
