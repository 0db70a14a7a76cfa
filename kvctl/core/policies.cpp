/*
 * Builds and reads policy locations of the form Policy "OBJECT" (ENTRY), takes the host out of an
 * http or https address to tell whether an extension comes from its browser's store, and reads
 * forcelist items and ExtensionSettings members. SplitPolicyPath, PolicyJsonEntries and
 * JsonEntriesAt turn a policy path into the JSON entries it names. CheckHijackEntryPlaces checks
 * that a quarantined entry's objects lie inside the place its location names. It parses the
 * location and hands it to CheckPolicyEntry or CheckProxyEntry; these match each object against
 * the named key or file and report a mismatch through Refuse.
 */
#include "kvctl/core/policies.h"

#include "kvctl/core/proxies.h"
#include "kvctl/core/session.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>

namespace kv {

namespace {

constexpr std::wstring_view kPolicyKind = L"Policy";

} // namespace

// Object K with entry "1" gives Policy "K" (1); with an empty entry the brackets are left out.
std::wstring MakePolicyLocation(const std::wstring& object, const std::wstring& entry) {
    std::wstring out = std::wstring(kPolicyKind) + L" \"" + object + L"\"";
    if (!entry.empty()) out += L" (" + entry + L")";
    return out;
}

// The object runs to the first quote after the opening one, and an empty object is refused.
// 'Policy "K" (a: b)' gives object K and entry "a: b".
bool ParsePolicyLocation(std::wstring_view location, std::wstring& object, std::wstring& entry) {
    if (location.size() < kPolicyKind.size() + 3 || location.substr(0, kPolicyKind.size()) != kPolicyKind ||
        location.substr(kPolicyKind.size(), 2) != L" \"")
        return false;
    const std::size_t start = kPolicyKind.size() + 2;
    const std::size_t close = location.find(L'"', start);
    if (close == std::wstring_view::npos || close == start) return false;
    const std::wstring_view rest = location.substr(close + 1);
    if (rest.empty()) {
        object.assign(location.substr(start, close - start));
        entry.clear();
        return true;
    }
    // The rest must be " (", at least one character, then ")". The entry takes everything up to
    // the final bracket, so it may hold brackets of its own.
    if (rest.size() < 4 || rest.substr(0, 2) != L" (" || rest.back() != L')') return false;
    object.assign(location.substr(start, close - start));
    entry.assign(rest.substr(2, rest.size() - 3));
    return true;
}

// Without ": " the whole entry is the name and member is empty. "ExtensionSettings: ID" gives
// ExtensionSettings and ID.
void SplitPolicyEntry(std::wstring_view entry, std::wstring& name, std::wstring& member) {
    const std::size_t colon = entry.find(L": ");
    name.assign(entry.substr(0, colon));
    member.assign(colon == std::wstring_view::npos ? std::wstring_view() : entry.substr(colon + 2));
}

std::string UrlHost(std::string_view url) {
    // Blanks around an address are dropped by the browsers as they read it.
    while (!url.empty() && (url.front() == ' ' || url.front() == '\t'))
        url.remove_prefix(1);
    while (!url.empty() && (url.back() == ' ' || url.back() == '\t'))
        url.remove_suffix(1);
    const std::string lower = LowerAscii(url.substr(0, 8));
    std::size_t at;
    if (lower.rfind("https://", 0) == 0)
        at = 8;
    else if (lower.rfind("http://", 0) == 0)
        at = 7;
    else
        return {};
    // The authority ends at the first '/', '?' or '#', or at the end of the address.
    const std::size_t end = std::min(url.find_first_of("/?#", at), url.size());
    std::string_view authority = url.substr(at, end - at);
    // A user part, a backslash (read as a slash), an escape or a blank makes the host other than it looks.
    if (authority.find_first_of("@\\% \t") != std::string_view::npos) return {};
    // The last colon splits off a port only when every character after it is a digit; "host:" with
    // an empty port passes. When the authority holds ']', the colon is not looked at.
    if (const std::size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
        authority = authority.substr(0, colon);
    }
    std::string host = LowerAscii(authority);
    // Trailing dots are dropped, so "store.example." compares equal to the host "store.example".
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

bool FromStore(std::string_view url, const std::vector<std::string>& storeHosts) {
    // A blank address counts as the store's. Any other address must give a non-empty host that is
    // exactly one of storeHosts.
    if (TrimAscii(url).empty()) return true;
    const std::string host = UrlHost(url);
    return !host.empty() && std::find(storeHosts.begin(), storeHosts.end(), host) != storeHosts.end();
}

bool ParseForcelistItem(std::string_view item, std::string& id, std::string& updateUrl) {
    const std::size_t semicolon = item.find(';');
    id = TrimAscii(item.substr(0, semicolon));
    updateUrl = semicolon == std::string_view::npos ? std::string() : TrimAscii(item.substr(semicolon + 1));
    return !id.empty();
}

// Skips members that are not objects, the "*" default and "update_url:" keys. A Chromium key is
// split on commas and trimmed, with empty parts dropped ("a, ,b" gives a and b). A member left
// with no id is not reported.
std::vector<PolicyInstall> ExtensionSettingsInstalls(const JsonValue& settings, bool firefox) {
    std::vector<PolicyInstall> out;
    if (!settings.IsObject()) return out;
    for (auto& [key, value] : settings.members) {
        if (!value.IsObject() || key == "*" || key.rfind("update_url:", 0) == 0) continue;
        const JsonValue* mode = value.Get("installation_mode");
        if (!mode || !mode->IsString() ||
            (mode->text != "force_installed" && mode->text != "normal_installed"))
            continue;
        PolicyInstall install;
        install.member = key;
        if (firefox) {
            install.ids.push_back(key);
        } else {
            std::string_view rest(key);
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string id = TrimAscii(rest.substr(0, comma));
                if (!id.empty()) install.ids.push_back(id);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        const JsonValue* url = value.Get(firefox ? "install_url" : "update_url");
        install.url = url && url->IsString() ? url->text : std::string();
        if (!install.ids.empty()) out.push_back(std::move(install));
    }
    return out;
}

// Never returns an empty list: "" gives {""}, and "a..b" gives {"a", "", "b"}.
std::vector<std::string> SplitPolicyPath(const std::string& dotted) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = dotted.find('.', start);
        out.push_back(dotted.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

// Without a child, the last key is the member and the keys before it are its path; no keys gives
// nothing. With a child, all three kinds are returned for the same place.
std::vector<JsonEntry> JsonEntriesAt(const std::vector<std::string>& keys, const std::string& child) {
    if (child.empty()) {
        if (keys.empty()) return {};
        return {{ProfileCut::Member, {keys.begin(), keys.end() - 1}, keys.back()}};
    }
    // What the place holds decides which of them is there: an object's member, an array's string or item.
    return {{ProfileCut::Member, keys, child},
            {ProfileCut::Element, keys, child},
            {ProfileCut::Item, keys, child}};
}

// Prefixes "policies" to the path. An empty path names no entry.
std::vector<JsonEntry> PolicyJsonEntries(const std::vector<std::string>& path, const std::string& child) {
    if (path.empty()) return {};
    std::vector<std::string> keys = {"policies"};
    keys.insert(keys.end(), path.begin(), path.end());
    return JsonEntriesAt(keys, child);
}

namespace {

// A registry key of the two roots policies and proxy settings live under, two levels below the root at
// least ("HKEY_CURRENT_USER\Software\X"), in its long form.
bool SettingsKey(std::wstring_view path, std::wstring& out) {
    // The path must normalize and lie under one of the two roots. It also needs at least two
    // backslashes, so "HKEY_CURRENT_USER\Software" alone is refused.
    if (!NormalizeRegPath(path, out)) return false;
    const bool root = IsAtOrBelow(out, L"HKEY_LOCAL_MACHINE") || IsAtOrBelow(out, L"HKEY_CURRENT_USER");
    const std::size_t first = out.find(L'\\');
    return root && first != std::wstring::npos && out.find(L'\\', first + 1) != std::wstring::npos;
}

// Compares after normalizing, ignoring case. A path that does not normalize matches nothing.
bool SameKey(const std::wstring& path, const std::wstring& key) {
    std::wstring plain;
    return NormalizeRegPath(path, plain) && EqualNoCase(plain, key);
}

bool SameFile(const std::wstring& path, const std::wstring& file) {
    std::wstring plain;
    return NormalizeDrivePath(path, plain) && EqualNoCase(plain, file);
}

bool OneOf(const std::wstring& name, std::initializer_list<const wchar_t*> names) {
    return std::any_of(names.begin(), names.end(), [&](const wchar_t* n) { return EqualNoCase(name, n); });
}

// Always returns false, so callers can return its result directly. A null object means the entry
// has no objects or names no valid place.
bool Refuse(const QuarantinedEntry& e, const QuarantinedObject* o, std::string& error) {
    if (!o) {
        error = Words("DetailEntryNotAPlace", {WideToUtf8(e.location)});
    } else {
        std::string path = WideToUtf8(o->path);
        if (!o->valueName.empty()) path += '\\' + WideToUtf8(o->valueName);
        error = Words("DetailObjectOutsideEntry", {path, WideToUtf8(e.location)});
    }
    return false;
}

// A policy's entry: a whole key (its keys and values below it), one value of a key (its edit), or entries
// of a policies.json.
bool CheckPolicyEntry(const QuarantinedEntry& e, const std::wstring& object, const std::wstring& entry,
                      std::string& error) {
    // For a whole key, each object must be a key or value at or below it. For a named entry, there
    // must be exactly one RegistryEdit on the key itself, whose valueName is the entry's name; the
    // member part is not compared.
    std::wstring key, file;
    if (SettingsKey(object, key)) {
        std::wstring name, member;
        SplitPolicyEntry(entry, name, member);
        for (const auto& o : e.objects) {
            std::wstring place;
            const bool fits = entry.empty()
                                  ? (o.type == ObjectType::RegKey || o.type == ObjectType::RegValue) &&
                                        NormalizeRegPath(o.path, place) && IsAtOrBelow(place, key)
                                  : e.objects.size() == 1 && o.type == ObjectType::RegistryEdit &&
                                        SameKey(o.path, key) && o.valueName == name;
            if (!fits) return Refuse(e, &o, error);
        }
        // An entry with no objects is refused here and in each branch below.
        return !e.objects.empty() || Refuse(e, nullptr, error);
    }
    // The file must normalize, be named policies.json and have a non-empty entry. It must then
    // hold exactly one PolicyFileEntries object on that same file.
    if (NormalizeDrivePath(object, file) && file.size() > 3 &&
        EqualNoCase(std::wstring_view(file).substr(file.rfind(L'\\') + 1), L"policies.json") &&
        !entry.empty()) {
        for (const auto& o : e.objects)
            if (e.objects.size() != 1 || o.type != ObjectType::PolicyFileEntries || !SameFile(o.path, file))
                return Refuse(e, &o, error);
        return !e.objects.empty() || Refuse(e, nullptr, error);
    }
    return Refuse(e, nullptr, error);
}

// A proxy's entry: WinINet's values and connection settings of its key, or a Firefox profile's pref files.
bool CheckProxyEntry(const QuarantinedEntry& e, const std::wstring& object, std::string& error) {
    std::wstring key, profile;
    if (SettingsKey(object, key)) {
        for (const auto& o : e.objects) {
            // Only the listed value edits pass: three on the key itself and two on its Connections
            // subkey.
            const bool fits = o.type == ObjectType::RegistryEdit &&
                              ((SameKey(o.path, key) &&
                                OneOf(o.valueName, {L"ProxyServer", L"ProxyEnable", L"AutoConfigURL"})) ||
                               (SameKey(o.path, key + L"\\Connections") &&
                                OneOf(o.valueName, {L"DefaultConnectionSettings", L"SavedLegacySettings"})));
            if (!fits) return Refuse(e, &o, error);
        }
        return !e.objects.empty() || Refuse(e, nullptr, error);
    }
    // For a profile folder, any number of ProfileEntries objects pass, each on the folder's
    // prefs.js or user.js.
    if (NormalizeDrivePath(object, profile) && profile.size() > 3) {
        for (const auto& o : e.objects)
            if (o.type != ObjectType::ProfileEntries ||
                !(SameFile(o.path, profile + L"\\prefs.js") || SameFile(o.path, profile + L"\\user.js")))
                return Refuse(e, &o, error);
        return !e.objects.empty() || Refuse(e, nullptr, error);
    }
    return Refuse(e, nullptr, error);
}

} // namespace

// nullopt when the location is neither a policy nor a proxy location; otherwise the result of the
// matching check, with error set on false.
std::optional<bool> CheckHijackEntryPlaces(const QuarantinedEntry& e, std::string& error) {
    std::wstring object, entry, name, value, program;
    if (ParsePolicyLocation(e.location, object, entry)) return CheckPolicyEntry(e, object, entry, error);
    if (ParseProxyLocation(e.location, object, name, value, program))
        return CheckProxyEntry(e, object, error);
    return std::nullopt;
}

} // namespace kv
