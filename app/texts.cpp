#include "app/texts.h"

#include "app/program.h"
#include "base/win/text.h"

#include "kvctl/shared/browser_files.h"

#include "kvctl/core/certificates.h"
#include "kvctl/core/policies.h"
#include "kvctl/core/proxies.h"
#include "kvctl/core/text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

std::wstring DecodeUtf8(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char lead = static_cast<unsigned char>(bytes[i]);
        int extra;
        unsigned long cp;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07;
        } else if ((lead & 0xFC) == 0xF8) {
            extra = 4, cp = lead & 0x03;
        } else if ((lead & 0xFE) == 0xFC) {
            extra = 5, cp = lead & 0x01;
        } else {
            out += L'\xFFFD'; // a stray continuation byte, or 0xFE/0xFF
            ++i;
            continue;
        }
        if (i + extra >= bytes.size()) { // the sequence is cut off by the end of the text
            out += L'\xFFFD';
            ++i;
            continue;
        }
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += L'\xFFFD'; // five- and six-byte forms decode, but have no UTF-16 form
        } else if (cp > 0xFFFF) {
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
    }
    return out;
}

namespace {
constexpr DWORD kValueBuffer = 2048; // a value is read up to 2047 bytes

bool StartsWithUtf8Bom(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    char bom[3] = {};
    return in.read(bom, 3) && bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF';
}

std::wstring ResIniPath() {
    return ProgramFolder() + L"res.ini";
}

std::string ReplaceAll(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos).append(to);
        pos = hit + from.size();
    }
    return out.append(text, pos, std::string::npos);
}
} // namespace

namespace {
// res.ini as the profile functions read it, parsed once while the file stays as it was (same times and
// size): each value asked of the profile functions opens and searches the file again, a dozen requests of
// the system a text under Wine, and the windows made at start ask a few hundred. Sections and keys match
// without regard to case, the first of a key written twice counts, blanks around names and values go, and
// a value in a pair of matching quotes loses them; values stay the file's bytes.
struct IniSnapshot {
    bool read = false; // parsed; a file too large to read whole is left to the profile functions
    std::map<std::string, std::map<std::string, std::string>> sections; // by lower-case section and key
};

constexpr std::uint64_t kLargestParsed = 16u << 20;

std::shared_ptr<const IniSnapshot> ParseIni(const std::string& text) {
    auto ini = std::make_shared<IniSnapshot>();
    ini->read = true;
    std::string_view rest(text);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    std::map<std::string, std::string>* section = nullptr;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string line = kv::TrimAscii(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            const std::string name = kv::TrimAscii(
                std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
            section = &ini->sections[kv::LowerAscii(name)];
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!section || equals == std::string::npos) continue;
        section->try_emplace(kv::LowerAscii(kv::TrimAscii(std::string_view(line).substr(0, equals))),
                             kv::TrimAscii(std::string_view(line).substr(equals + 1)));
    }
    return ini;
}

std::shared_ptr<const IniSnapshot> ReadIni(const std::wstring& path) {
    static std::mutex mutex;
    static std::map<std::wstring, std::pair<WIN32_FILE_ATTRIBUTE_DATA, std::shared_ptr<const IniSnapshot>>>
        files;
    WIN32_FILE_ATTRIBUTE_DATA now{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &now) ||
        (now.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::make_shared<IniSnapshot>(); // the profile functions say what a missing file holds
    const std::lock_guard<std::mutex> hold(mutex);
    auto& [stamp, ini] = files[path];
    if (ini && CompareFileTime(&now.ftLastWriteTime, &stamp.ftLastWriteTime) == 0 &&
        CompareFileTime(&now.ftCreationTime, &stamp.ftCreationTime) == 0 &&
        now.nFileSizeLow == stamp.nFileSizeLow && now.nFileSizeHigh == stamp.nFileSizeHigh)
        return ini;
    stamp = now;
    ini = std::make_shared<IniSnapshot>();
    const std::uint64_t size = (std::uint64_t(now.nFileSizeHigh) << 32) | now.nFileSizeLow;
    if (size > kLargestParsed) return ini;
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())) || in.peek() != EOF) {
        stamp = {}; // changed while it was read: read again next time
        return ini;
    }
    ini = ParseIni(text);
    return ini;
}
} // namespace

ResFile::ResFile() : ResFile(ResIniPath()) {}

ResFile::ResFile(std::wstring path) : path_(std::move(path)) {}

std::string ResFile::Value(const char* section, const char* key, const char* def) const {
    const std::shared_ptr<const IniSnapshot> ini = ReadIni(path_);
    if (!ini->read) return ProfileValue(section, key, def);
    std::string value = def;
    if (const auto s = ini->sections.find(kv::LowerAscii(section)); s != ini->sections.end())
        if (const auto k = s->second.find(kv::LowerAscii(key)); k != s->second.end()) {
            value = k->second;
            if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
                value = value.substr(1, value.size() - 2);
        }
    if (value.size() > kValueBuffer - 1) value.resize(kValueBuffer - 1);
    return value;
}

std::string ResFile::ProfileValue(const char* section, const char* key, const char* def) const {
    // The profile functions hand the value over as UTF-16, converted from the file's bytes through the
    // system code page; converting back the same way gives the bytes as stored. A file with a UTF-8
    // byte-order mark is read as UTF-8 by the profile functions, so its values go back to UTF-8.
    const bool utf8 = StartsWithUtf8Bom(path_);
    std::wstring wideDefault = utf8 ? DecodeUtf8(def) : FromAnsi(def);
    std::wstring buffer(kValueBuffer, L'\0');
    DWORD n = GetPrivateProfileStringW(FromAnsi(section).c_str(), FromAnsi(key).c_str(), wideDefault.c_str(),
                                       buffer.data(), kValueBuffer, path_.c_str());
    buffer.resize(n);
    std::string value = utf8 ? base::win::ToUtf8(buffer) : ToAnsi(buffer);
    if (value.size() > kValueBuffer - 1) value.resize(kValueBuffer - 1);
    return value;
}

std::wstring ResFile::Text(const char* key, const char* def) const {
    return DecodeUtf8(Value("Strings", key, def));
}

std::string ReadResStringRaw(const std::string& key) {
    return ResFile().Value("Strings", key.c_str());
}

std::wstring ReadResString(const std::string& key) {
    std::string raw = ReadResStringRaw(key);
    return DecodeUtf8(ReplaceAll(raw, "<#13>", "\r"));
}

std::wstring CountedText(const std::string& key, std::size_t n, const std::wstring& value) {
    std::string text = ReadResStringRaw(key + (n == 1 ? "_one" : "_other"));
    text = ReplaceToken(ReplaceAll(text, "<#13>", "\r\n"), "%d", std::to_string(n));
    return DecodeUtf8(ReplaceToken(text, "%s", base::win::ToUtf8(value)));
}

std::wstring EngineTermText(const char* prefix, const std::wstring& term) {
    std::string suffix;
    for (wchar_t c : term)
        if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))
            suffix += static_cast<char>(c);
    // Without letters or digits the key would be the prefix alone, a key of its own.
    if (suffix.empty()) return term;
    const std::wstring text = ReadResString(prefix + suffix);
    return text.empty() ? term : text;
}

namespace {

// What the generator of the extension pests writes (kvctl/defs/make-extensions): its opening, the threat
// types in its words, and its closing credit.
constexpr std::wstring_view kExtensionOpening = L"A browser extension reported as malicious";
constexpr std::wstring_view kExtensionSource = L"; source: ";
constexpr std::wstring_view kExtensionCredit =
    L". On the chrome-mal-ids list (CC BY 4.0, by Mallory Bowes Brown and contributors) or the "
    L"malicious-extensions-list (CC0, by Wladimir Palant) of security researchers.";
const std::pair<std::wstring_view, const char*> kThreatWords[] = {
    {L"spies on you", "spyware"},
    {L"steals passwords", "credential-theft"},
    {L"steals data", "data-theft"},
    {L"takes over logged-in sessions", "session-hijack"},
    {L"changes browser settings", "browser-hijack"},
    {L"phishing", "phishing"},
    {L"injects ads", "adware"},
    {L"malicious ads", "malvertising"},
    {L"click fraud", "click-fraud"},
    {L"reads AI chats", "ai-chat-scraper"},
    {L"a fake", "fake-extension"},
    {L"sold to new owners who made it malicious", "ownership-transfer"},
};

// The extension's description in the installed language, or empty where it is not the generator's.
std::wstring ExtensionDescription(const std::wstring& d) {
    if (!d.starts_with(kExtensionOpening) || !d.ends_with(kExtensionCredit)) return {};
    const std::string tmpl = ReadResStringRaw("DescriptionExtension");
    if (tmpl.empty()) return {};
    const std::wstring middle =
        d.substr(kExtensionOpening.size(), d.size() - kExtensionOpening.size() - kExtensionCredit.size());
    const size_t source = middle.find(kExtensionSource);
    if (source == std::wstring::npos) return {};
    std::wstring head = middle.substr(0, source), threats, date;
    std::wstring from = middle.substr(source + kExtensionSource.size());
    if (head.starts_with(L" (")) {
        const size_t close = head.find(L')');
        if (close == std::wstring::npos) return {};
        std::wstring list = head.substr(2, close - 2);
        head.erase(0, close + 1);
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(L", ", at);
            if (end == std::wstring::npos) end = list.size();
            const std::wstring word = list.substr(at, end - at);
            std::wstring said = word;
            for (const auto& [english, kind] : kThreatWords)
                if (word == english) said = ReadResString(std::string("Threat") + kind);
            threats += (threats.empty() ? L"" : L", ") + (said.empty() ? word : said);
            at = end + 2;
        }
        threats = L" (" + threats + L")";
    }
    // What is left is the day it was reported (", 2026-05-18"), or nothing.
    if (!head.empty() && !head.starts_with(L", ")) return {};
    date = head;
    if (from == L"unknown") from = ReadResString("ExtensionSourceUnknown");
    return kv::FillNumbered(DecodeUtf8(tmpl), {threats, date, from});
}

} // namespace

std::wstring DescriptionText(const std::wstring& description) {
    const std::wstring fixed = EngineTermText("Description", description);
    if (fixed != description) return fixed;
    const std::wstring extension = ExtensionDescription(description);
    return extension.empty() ? description : extension;
}

std::wstring PestNameText(const std::wstring& name) {
    return kv::SayPestName(
        name, [](const std::string& key) { return DecodeUtf8(ResFile().Value("Engine", key.c_str())); });
}

bool ReasonHasEngineWords(const std::wstring& reason, const char* key) {
    const std::wstring words = DecodeUtf8(ResFile().Value("Engine", key));
    return !words.empty() && reason.find(words) != std::wstring::npos;
}

namespace {
template <class S> S Trim(const S& text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

template <class S> S QuotedPart(const S& text, size_t limit) {
    size_t quote = text.find('"');
    if (quote == S::npos) return {};
    S rest = Trim(text.substr(quote + 1, limit));
    size_t end = rest.find('"');
    return end == S::npos ? rest : Trim(rest.substr(0, end));
}

std::string AsciiCase(std::string text, bool upper) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z' && upper)
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z' && !upper)
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
} // namespace

std::string ExtractQuoted(const std::string& text) {
    return QuotedPart(text, 9999);
}
std::wstring ExtractQuoted(const std::wstring& text, size_t limit) {
    return QuotedPart(text, limit);
}
std::wstring TrimBlanks(const std::wstring& text) {
    return Trim(text);
}

int IntegerOrZero(const std::wstring& text) {
    const std::wstring digits = Trim(text);
    size_t first = 0;
    const bool negative = !digits.empty() && digits[0] == L'-';
    if (!digits.empty() && (digits[0] == L'-' || digits[0] == L'+')) first = 1;
    if (first == digits.size()) return 0;
    long long value = 0;
    for (size_t i = first; i < digits.size(); ++i) {
        if (digits[i] < L'0' || digits[i] > L'9') return 0;
        value = value * 10 + (digits[i] - L'0');
        if (value > 2147483648LL) return 0;
    }
    if (negative) value = -value;
    return value > 2147483647LL ? 0 : static_cast<int>(value);
}

std::wstring TextBeforeQuote(const std::wstring& text) {
    size_t quote = text.find(L'"');
    return quote == std::wstring::npos ? std::wstring() : Trim(text.substr(0, quote));
}

std::wstring ProfileName(const std::wstring& profile) {
    // A profile's folder names its browser as a store in it does.
    return profile.empty() ? std::wstring() : CookieStoreName(profile + L"\\Cookies");
}

std::wstring CookieStoreName(const std::wstring& store) {
    // The folders that hold the browsers' profiles (as the definitions name them), lower-cased, and each
    // browser's name as it shows itself. A store in that folder itself (Opera's) has no profile to name.
    static const struct {
        const wchar_t* folders;
        const wchar_t* browser;
    } kBrowsers[] = {
        {L"google\\chrome\\user data", L"Google Chrome"},
        {L"microsoft\\edge\\user data", L"Microsoft Edge"},
        {L"bravesoftware\\brave-browser\\user data", L"Brave"},
        {L"vivaldi\\user data", L"Vivaldi"},
        {L"chromium\\user data", L"Chromium"},
        {L"opera software\\opera stable", L"Opera"},
        {L"opera software\\opera gx stable", L"Opera GX"},
        {L"mozilla\\firefox\\profiles", L"Firefox"},
    };
    std::wstring folder = store.substr(0, std::min(store.size(), store.find_last_of(L'\\')));
    if (base::win::AsciiLower(folder.substr(folder.find_last_of(L'\\') + 1)) == L"network")
        folder.resize(folder.find_last_of(L'\\'));
    const size_t slash = folder.find_last_of(L'\\');
    if (slash == std::wstring::npos) return L"";
    const std::wstring profile = folder.substr(slash + 1),
                       above = base::win::AsciiLower(folder.substr(0, slash));
    const std::wstring lower = base::win::AsciiLower(folder);
    auto endsWith = [](const std::wstring& text, const std::wstring& tail) {
        return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0 &&
               text[text.size() - tail.size() - 1] == L'\\';
    };
    for (const auto& b : kBrowsers) {
        if (endsWith(above, b.folders)) return std::wstring(b.browser) + L" (" + profile + L")";
        if (endsWith(lower, b.folders)) return b.browser;
    }
    return L"";
}

namespace {

// A browser's policy in words: the browser, for whom it is set, and the policy below the browser's key
// ("Google Chrome, policy for all users: ExtensionInstallForcelist\1"); a policies.json as the policy
// file it is. A key of no browser known here shows as it is.
std::wstring PolicyPlace(const std::wstring& object, const std::wstring& entry) {
    static const struct {
        const wchar_t* key;
        const wchar_t* browser;
    } kBrowsers[] = {{L"\\policies\\google\\chrome", L"Google Chrome"},
                     {L"\\policies\\microsoft\\edge", L"Microsoft Edge"},
                     {L"\\policies\\bravesoftware\\brave", L"Brave"},
                     {L"\\policies\\vivaldi", L"Vivaldi"},
                     {L"\\policies\\opera software\\opera", L"Opera"},
                     {L"\\policies\\chromium", L"Chromium"},
                     {L"\\policies\\mozilla\\firefox", L"Firefox"}};
    std::wstring name, member;
    kv::SplitPolicyEntry(entry, name, member);
    const std::wstring detail = member.empty() ? name : name + L" (" + member + L")";
    if (object.rfind(L"HKEY_", 0) != 0)
        return ReadResString("PolicyFile") + L" " + object + (detail.empty() ? L"" : L": " + detail);
    const std::wstring lower = base::win::AsciiLower(object);
    for (const auto& b : kBrowsers) {
        const size_t at = lower.find(b.key);
        const size_t end = at == std::wstring::npos ? at : at + wcslen(b.key);
        if (at == std::wstring::npos || (end < lower.size() && lower[end] != L'\\')) continue;
        const std::wstring scope = ReadResString(
            object.rfind(L"HKEY_LOCAL_MACHINE", 0) == 0 ? "PolicyForAllUsers" : "PolicyForThisUser");
        std::wstring below = end < object.size() ? object.substr(end + 1) : std::wstring();
        if (!below.empty() && !name.empty()) below += L"\\";
        return std::wstring(b.browser) + L", " + scope + L": " + below + detail;
    }
    return object + (detail.empty() ? L"" : L"\\" + detail);
}

// A proxy in words: where it is set (Windows' internet settings, a Firefox profile), the setting and
// its address, and the program that listens there.
std::wstring ProxyPlace(const std::wstring& object, const std::wstring& name, const std::wstring& value,
                        const std::wstring& program) {
    std::wstring where = object.rfind(L"HKEY_", 0) == 0 ? ReadResString("ProxyInternetSettings")
                                                        : CookieStoreName(object + L"\\prefs.js");
    if (where.empty()) where = object;
    std::wstring shown = where + L": " + name + L" = " + value;
    if (!program.empty()) shown += L" (" + ReadResString("ProxyProgram") + L" " + program + L")";
    return shown;
}

} // namespace

std::wstring LocationPlace(const std::wstring& location, size_t limit) {
    std::wstring object, entry, name, value, program;
    if (kv::ParsePolicyLocation(location, object, entry)) return PolicyPlace(object, entry).substr(0, limit);
    if (kv::ParseProxyLocation(location, object, name, value, program))
        return ProxyPlace(object, name, value, program).substr(0, limit);
    // A browser extension shows the browser and profile it is in, as cookie rows do, then the name its
    // browser shows and its id; in a profile of no browser known here, its name before the profile's path.
    std::wstring profile, id;
    if (kvw::ParseExtensionLocation(location, profile, id)) {
        const std::wstring name = kvw::ExtensionDisplayName(profile, id);
        if (const std::wstring browser = ProfileName(profile); !browser.empty())
            return browser + L": " + (name.empty() ? id : name + L" (" + id + L")");
        const std::wstring place = ExtractQuoted(location, limit) + L" (" + id + L")";
        return name.empty() ? place : name + L": " + place;
    }
    // A root certificate shows the name people know it by first, then the store and thumbprint that tell
    // it apart.
    std::wstring store, thumbprint, subject;
    if (kv::ParseCertificateLocation(location, store, thumbprint, subject))
        return (subject.empty() ? thumbprint : subject) + L" (" + store + L", SHA-1 " + thumbprint + L")";
    std::wstring place = ExtractQuoted(location, limit);
    size_t open = location.find(L'"');
    size_t close = open == std::wstring::npos ? open : location.find(L'"', open + 1);
    if (close == std::wstring::npos) return place;
    const std::wstring rest = Trim(location.substr(close + 1));
    if (rest.size() > 2 && rest.front() == L'(' && rest.back() == L')') {
        // The cookies of one host in a browser's store: the host is what tells two such objects apart, so
        // it comes where it is always seen, after the browser and profile that name the store.
        // A hijacked setting names its profile the same way: the folder is the profile itself.
        const std::wstring host = rest.substr(1, rest.size() - 2);
        const std::wstring browser =
            TextBeforeQuote(location) == L"Setting" ? ProfileName(place) : CookieStoreName(place);
        place = browser.empty() ? host + L" (" + place + L")" : browser + L": " + host;
    }
    return place;
}

std::wstring NotExaminedPlace(const std::wstring& location) {
    std::wstring place = LocationPlace(location);
    const std::wstring path = ExtractQuoted(location, 9999);
    if (place != path) return place; // it names its browser, or is no file, already
    const std::wstring browser = CookieStoreName(path);
    if (browser.empty()) return place;
    // The browser and profile name the folder; what is left is the file's name in it (Chromium's stores lie
    // in the profile's "Network" folder).
    size_t name = path.find_last_of(L'\\');
    if (const size_t parent =
            name == 0 || name == std::wstring::npos ? std::wstring::npos : path.find_last_of(L'\\', name - 1);
        parent != std::wstring::npos &&
        base::win::AsciiLower(path.substr(parent + 1, name - parent - 1)) == L"network")
        name = parent;
    return browser + L": " + path.substr(name + 1);
}

std::string ReplaceToken(const std::string& text, const std::string& token, const std::string& value) {
    if (token.empty()) return text;
    const std::string upper = AsciiCase(token, true), lower = AsciiCase(token, false);
    // A value that holds the token in any of its searched forms would be found again: then only the first
    // occurrence is replaced.
    const bool once = value.find(token) != std::string::npos || value.find(upper) != std::string::npos ||
                      value.find(lower) != std::string::npos;
    std::string result = text;
    for (;;) {
        size_t pos = result.find(upper);
        if (pos == std::string::npos) pos = result.find(lower);
        if (pos == std::string::npos) break;
        result.replace(pos, token.size(), value);
        if (once) break;
    }
    return result;
}

std::string ExtractWebAddress(const std::string& text) {
    size_t pos = text.find("http://");
    return pos == std::string::npos ? std::string() : text.substr(pos, 999);
}
