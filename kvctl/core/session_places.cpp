// Where a session's entries may point: session file names, the drive and registry paths an entry names,
// and the check that every object of an entry lies at or below its entry's own place.
#include "kvctl/core/session.h"

#include "kvctl/core/certificates.h"
#include "kvctl/core/cookies.h"
#include "kvctl/core/extensions.h"
#include "kvctl/core/hosts.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>
#include <cwctype>

namespace kv {

// Pads the decimal id to at least eight digits, so 42 becomes session-00000042.kvq; an id of nine
// or more digits is written in full, and ParseSessionFileName accepts exactly these names back.
std::wstring SessionFileName(std::int32_t id) {
    std::wstring digits = std::to_wstring(id);
    if (digits.size() < 8) digits.insert(0, 8 - digits.size(), L'0');
    return L"session-" + digits + L".kvq";
}

bool ParseSessionFileName(std::wstring_view name, std::int32_t& id) {
    constexpr std::wstring_view prefix = L"session-", suffix = L".kvq";
    // The shortest accepted name has eight digits, so anything shorter is refused before any
    // slicing.
    if (name.size() < prefix.size() + 8 + suffix.size()) return false;
    if (!EqualNoCase(name.substr(0, prefix.size()), prefix) ||
        !EqualNoCase(name.substr(name.size() - suffix.size()), suffix))
        return false;
    std::wstring_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // More than eight digits may not start with zero, and at most ten are read, so each id has a
    // single name and the value fits in long long; session-000000042.kvq is refused.
    if (digits.size() > 10 || (digits.size() > 8 && digits[0] == L'0')) return false;
    long long v = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    if (v < 1 || v > 0x7FFFFFFF) return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

// Sorts its own copy. Normally returns one more than the largest used id, with negatives lifted to
// 0 so the result is at least 1. When the largest id is already the int32 maximum, it returns the
// lowest free id from 1 upward, skipping duplicates: {1, 2, 4, max} gives 3. It returns 0 when
// every id from 1 to the maximum is taken.
std::int32_t NextSessionId(std::vector<std::int32_t> used) {
    std::sort(used.begin(), used.end());
    if (used.empty()) return 1;
    if (used.back() < 0x7FFFFFFF) return std::max<std::int32_t>(used.back(), 0) + 1;
    std::int32_t want = 1;
    for (std::int32_t id : used) {
        if (id < want) continue;
        if (id > want) return want;
        if (want == 0x7FFFFFFF) return 0;
        ++want;
    }
    return want;
}

namespace {

std::wstring_view StripLongPrefix(std::wstring_view p) {
    if (p.size() >= 6 && p.substr(0, 4) == L"\\\\?\\" && p[5] == L':') p.remove_prefix(4);
    return p;
}

// Any empty part fails, whether it comes from a doubled backslash, a trailing backslash or an
// empty rest. With fileNames set, dot parts, control characters and the listed reserved characters
// are refused as well.
bool ValidParts(std::wstring_view rest, bool fileNames) {
    // rest: the parts after the root, separated by single backslashes.
    std::size_t start = 0;
    // The loop runs once more with start equal to size, which is how a trailing backslash shows up
    // as an empty part.
    while (start <= rest.size()) {
        std::size_t end = rest.find(L'\\', start);
        if (end == std::wstring_view::npos) end = rest.size();
        std::wstring_view part = rest.substr(start, end - start);
        if (part.empty()) return false;
        if (fileNames) {
            if (part == L"." || part == L"..") return false;
            for (wchar_t c : part)
                if (c < 0x20 || std::wstring_view(L"<>:\"/|?*").find(c) != std::wstring_view::npos)
                    return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

bool NormalizeDrivePath(std::wstring_view path, std::wstring& out) {
    std::wstring_view p = StripLongPrefix(path);
    while (p.size() > 3 && p.back() == L'\\')
        p.remove_suffix(1);
    if (p.size() < 3 || !((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) || p[1] != L':' ||
        p[2] != L'\\')
        return false;
    if (p.size() > 3 && !ValidParts(p.substr(3), true)) return false;
    out.assign(p);
    out[0] = static_cast<wchar_t>(std::towupper(out[0]));
    return true;
}

namespace {

// Matches the first part against the full and the short root names in any case and writes the full
// name, so hkcu\Software\X becomes HKEY_CURRENT_USER\Software\X. A lone root yields just its name,
// and an unknown root fails. With checkParts off, an empty or backslashed value name at the end
// survives.
bool NormalizeRegPathParts(std::wstring_view path, std::wstring& out, bool checkParts) {
    static const struct {
        std::wstring_view name, shortName;
    } roots[] = {{L"HKEY_CURRENT_USER", L"HKCU"},
                 {L"HKEY_LOCAL_MACHINE", L"HKLM"},
                 {L"HKEY_CLASSES_ROOT", L"HKCR"},
                 {L"HKEY_USERS", L"HKU"}};
    std::size_t slash = path.find(L'\\');
    std::wstring_view first = path.substr(0, slash);
    for (auto& r : roots) {
        if (!EqualNoCase(first, r.name) && !EqualNoCase(first, r.shortName)) continue;
        out.assign(r.name);
        if (slash == std::wstring_view::npos) return true;
        std::wstring_view rest = path.substr(slash + 1);
        if (checkParts && !ValidParts(rest, false)) return false;
        out += L'\\';
        out += rest;
        return true;
    }
    return false;
}

} // namespace

bool NormalizeRegPath(std::wstring_view path, std::wstring& out) {
    return NormalizeRegPathParts(path, out, true);
}

// Compares without case. With base C:\A, C:\A\B fits but C:\AB does not, and a base ending in a
// backslash, such as a drive root, admits any continuation.
bool IsAtOrBelow(std::wstring_view path, std::wstring_view base) {
    if (path.size() < base.size() || !EqualNoCase(path.substr(0, base.size()), base)) return false;
    return path.size() == base.size() || path[base.size()] == L'\\' ||
           (!base.empty() && base.back() == L'\\');
}

// Requires at least one character between the policies prefix and the blocklist suffix of the
// normalized key.
bool IsInstallBlocklistKey(std::wstring_view path) {
    constexpr std::wstring_view prefix = L"HKEY_CURRENT_USER\\Software\\Policies\\",
                                suffix = L"\\ExtensionInstallBlocklist";
    std::wstring plain;
    return NormalizeRegPath(path, plain) && plain.size() > prefix.size() + suffix.size() &&
           EqualNoCase(std::wstring_view(plain).substr(0, prefix.size()), prefix) &&
           EqualNoCase(std::wstring_view(plain).substr(plain.size() - suffix.size()), suffix);
}

namespace {

// The refusal of an object that does not lie where its entry's location says.
bool Outside(const QuarantinedEntry& e, const QuarantinedObject& o, std::string& error) {
    // Always returns false, so callers can return it directly.
    error = Words("DetailObjectOutsideEntry", {WideToUtf8(o.path), WideToUtf8(e.location)});
    return false;
}

// An extension's entry holds its files and folders below the profile, entries cut out of the profile's
// files and at most one block of its id; a setting's entry only entries cut out of the profile's files.
bool CheckProfileEntry(const QuarantinedEntry& e, const std::wstring& profile, bool extension,
                       std::string& error) {
    std::wstring base;
    if (!NormalizeDrivePath(profile, base) || base.size() <= 3) {
        error = Words("DetailLocationNotAbsolute", {WideToUtf8(e.location)});
        return false;
    }
    unsigned blocks = 0;
    for (const auto& o : e.objects) {
        std::wstring place;
        bool fits = false;
        switch (o.type) {
        case ObjectType::File:
        case ObjectType::Directory:
        case ObjectType::ProfileEntries:
            fits = (extension || o.type == ObjectType::ProfileEntries) && NormalizeDrivePath(o.path, place) &&
                   place.size() > base.size() && IsAtOrBelow(place, base);
            break;
        case ObjectType::InstallBlock:
            // Short-circuiting counts blocks only for extensions, so a second block fails at
            // ++blocks == 1. The value name must be one to ten decimal digits.
            fits = extension && ++blocks == 1 && IsInstallBlocklistKey(o.path) && !o.valueName.empty() &&
                   o.valueName.size() <= 10 &&
                   std::all_of(o.valueName.begin(), o.valueName.end(),
                               [](wchar_t c) { return c >= L'0' && c <= L'9'; });
            break;
        default:
            break;
        }
        if (!fits) return Outside(e, o, error);
    }
    return true;
}

// A hosts entry holds one object: the cut of its name's lines out of its file. A certificate entry holds
// the certificate's registry key under its store with what is below it, and at most one private key of
// that store.
bool CheckHijackEntry(const QuarantinedEntry& e, bool hosts, const std::wstring& place,
                      const std::wstring& name, std::string& error) {
    std::wstring base;
    // A hosts place must be a drive path deeper than a root. A certificate store must lie below a
    // registry root, for example HKEY_LOCAL_MACHINE\X rather than HKEY_LOCAL_MACHINE alone.
    const bool valid = hosts ? NormalizeDrivePath(place, base) && base.size() > 3
                             : NormalizeRegPath(place, base) && base.find(L'\\') != std::wstring::npos;
    if (!valid) {
        error = Words("DetailLocationNotAbsolute", {WideToUtf8(e.location)});
        return false;
    }
    // Keys and values are admitted only at or below the certificate's own key, which is named by
    // the thumbprint under the store's Certificates key.
    const std::wstring certificate = base + L"\\Certificates\\" + name;
    unsigned keys = 0;
    for (const auto& o : e.objects) {
        std::wstring at;
        bool fits = false;
        switch (o.type) {
        case ObjectType::HostsLines:
            // Fits only when it is the sole object, its file equals the hosts file and its value
            // name equals the entry's name.
            fits = hosts && e.objects.size() == 1 && NormalizeDrivePath(o.path, at) &&
                   EqualNoCase(at, base) && o.valueName == name;
            break;
        case ObjectType::RegKey:
        case ObjectType::RegValue:
            fits = !hosts && NormalizeRegPath(o.path, at) && IsAtOrBelow(at, certificate);
            break;
        case ObjectType::PrivateKey:
            // The private key sits at the store path itself with a non-empty value name, and there
            // may be only one.
            fits = !hosts && ++keys == 1 && NormalizeRegPath(o.path, at) && EqualNoCase(at, base) &&
                   !o.valueName.empty();
            break;
        default:
            break;
        }
        if (!fits) return Outside(e, o, error);
    }
    // The loop never runs for an entry with no objects, so an empty hosts entry is refused here.
    if (hosts && e.objects.size() != 1) {
        error = Words("DetailHostsEntryNotItsLines", {WideToUtf8(e.location)});
        return false;
    }
    return true;
}

} // namespace

// Tries the parsers in a fixed order, and the first that recognises the location decides. The
// order is the hijack check when it yields a value, then hosts, certificate, extension, setting
// and cookie locations, then the generic kind followed by a quoted path.
bool CheckEntryPlaces(const QuarantinedEntry& e, std::string& error) {
    if (const std::optional<bool> fits = CheckHijackEntryPlaces(e, error)) return *fits;
    {
        std::wstring file, name, store, thumbprint, subject;
        if (ParseHostsLocation(e.location, file, name)) return CheckHijackEntry(e, true, file, name, error);
        if (ParseCertificateLocation(e.location, store, thumbprint, subject))
            return CheckHijackEntry(e, false, store, thumbprint, error);
    }
    {
        std::wstring profile, id, name, url;
        if (ParseExtensionLocation(e.location, profile, id)) return CheckProfileEntry(e, profile, true, error);
        if (ParseSettingLocation(e.location, profile, name, url)) return CheckProfileEntry(e, profile, false, error);
    }
    // The cookies of one host in one store: exactly one object, that store's rows of that host.
    std::wstring store, host;
    if (ParseCookieRowsLocation(e.location, store, host)) {
        std::wstring base, place;
        if (!NormalizeDrivePath(store, base) || base.size() <= 3) {
            error = Words("DetailLocationNotAbsolute", {WideToUtf8(e.location)});
            return false;
        }
        // A second object, another type, another file or another host's rows refuses the entry.
        if (e.objects.size() != 1 || e.objects[0].type != ObjectType::CookieRows ||
            !NormalizeDrivePath(e.objects[0].path, place) || !EqualNoCase(place, base) ||
            e.objects[0].valueName != host) {
            error = Words("DetailCookieEntryNotItsCookies", {WideToUtf8(e.location)});
            return false;
        }
        return true;
    }
    auto q1 = e.location.find(L'"');
    auto q2 = e.location.rfind(L'"');
    // The path lies between the first and the last quote, so Folder "C:\Data" gives kind Folder
    // and path C:\Data. A missing or lone quote, or an empty path such as File "", is refused.
    if (q1 == std::wstring::npos || q2 <= q1 + 1) {
        error = Words("DetailEntryWithoutLocation");
        return false;
    }
    std::wstring kind = Trim(std::wstring_view(e.location).substr(0, q1));
    std::wstring_view where = std::wstring_view(e.location).substr(q1 + 1, q2 - q1 - 1);
    const bool single = kind == L"File" || kind == L"Cookie" || kind == L"Process";
    const bool folder = kind == L"Folder", key = kind == L"RegKey", value = kind == L"RegValue";
    if (!single && !folder && !key && !value) {
        error = Words("DetailEntryOfUnknownKind");
        return false;
    }
    // A value's location ends in its name, which may be empty or hold backslashes: only its root is read.
    // Drive roots and the registry roots' first level are never removed, so never restored either.
    std::wstring base;
    bool valid = (single || folder) ? NormalizeDrivePath(where, base) && base.size() > 3
                 : value            ? NormalizeRegPathParts(where, base, false)
                                    : NormalizeRegPath(where, base);
    // The normalized path needs two backslashes: HKEY_CURRENT_USER\Software\App passes,
    // HKEY_CURRENT_USER\Software does not.
    if (valid && (key || value)) {
        auto first = base.find(L'\\');
        valid = first != std::wstring::npos && base.find(L'\\', first + 1) != std::wstring::npos;
    }
    if (!valid) {
        error = Words("DetailLocationNotAbsolute", {WideToUtf8(e.location)});
        return false;
    }
    for (const auto& o : e.objects) {
        std::wstring place;
        bool fits = false;
        switch (o.type) {
        case ObjectType::File:
        case ObjectType::Directory:
            // A single-object kind admits one File at exactly its path; a folder admits files and
            // directories at or below it.
            fits = NormalizeDrivePath(o.path, place) &&
                   (single ? o.type == ObjectType::File && EqualNoCase(place, base)
                           : folder && IsAtOrBelow(place, base));
            break;
        case ObjectType::RegKey:
            fits = key && NormalizeRegPath(o.path, place) && IsAtOrBelow(place, base);
            break;
        // Under a key entry, a value fits when its key lies at or below the entry. Under a value
        // entry, the key, a backslash and the name must rebuild the location exactly:
        // HKCU\Software\App with name A\B matches HKEY_CURRENT_USER\Software\App\A\B.
        case ObjectType::RegValue:
            // A value is named by its key and its name, which may hold backslashes of its own.
            fits = NormalizeRegPath(o.path, place) &&
                   (key ? IsAtOrBelow(place, base) : value && EqualNoCase(place + L"\\" + o.valueName, base));
            break;
        case ObjectType::CookieRows:
        case ObjectType::ProfileEntries:
        case ObjectType::InstallBlock:
        case ObjectType::HostsLines:
        case ObjectType::PrivateKey:
        case ObjectType::RegistryEdit:
        case ObjectType::PolicyFileEntries:
            fits = false; // only in cookie, extension, setting, hosts, certificate, policy and proxy entries
            break;
        }
        if (!fits) {
            std::wstring name = o.path;
            if (!o.valueName.empty()) name.append(L"\\").append(o.valueName);
            error = Words("DetailObjectOutsideEntry", {WideToUtf8(name), WideToUtf8(e.location)});
            return false;
        }
    }
    return true;
}

} // namespace kv
