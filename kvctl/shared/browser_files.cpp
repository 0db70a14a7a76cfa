/*
 * Reads browser profile files whole and works out the name an installed extension shows.
 * ReadBrowserFile opens the exact file through OpenExact, refuses folders and anything above
 * maxSize, and reads it in pieces. ReadJsonFile parses that result with kv::ParseJson and puts the
 * file's name in front of any failure reason. IsFile, IsFolder and SubFolderNames probe the folder
 * tree, and the profile tests and ChromiumExtensionFolder build on them. ExtensionDisplayName ties
 * these together: a Firefox name comes from extensions.json, and a Chromium name comes from the
 * newest version folder's manifest or, failing that, from the extension paths listed in
 * Preferences or Secure Preferences.
 */
#include "kvctl/shared/browser_files.h"
#include "kvctl/platform/words.h"

#include "kvctl/platform/files.h"

#include "kvctl/core/text.h"

#include <algorithm>

namespace kvw {

// A browser file read whole through a handle of its own: never through a link, never more than maxSize.
FileRead ReadBrowserFile(const std::wstring& path, std::uint64_t maxSize, std::string& bytes,
                         std::wstring& reason) {
    // The attribute probe only tells a missing path (Missing) from one that exists. Everything
    // after it works through the opened handle, so a path that vanishes between the two steps is
    // reported as Failed by OpenExact.
    const DWORD attrs = GetFileAttributesW(LongPath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return FileRead::Missing;
    UniqueFile f;
    if (!OpenExact(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, f, reason))
        return FileRead::Failed;
    HandleFacts info;
    if (!ReadHandleFacts(f.Get(), info)) {
        reason = ErrorText(GetLastError());
        return FileRead::Failed;
    }
    if (info.IsFolder()) {
        reason = Say("FolderForFile");
        return FileRead::Failed;
    }
    const std::uint64_t size = info.size;
    // The size is compared as a 64-bit value before any narrowing to size_t. The reason states
    // maxSize in MiB: kMaxManifest, 4 << 20, is said as 4.
    if (size > maxSize) {
        reason = Say("FileTooBig", {std::to_wstring(maxSize >> 20)});
        return FileRead::Failed;
    }
    bytes.assign(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        // At most 1 MiB is asked for per call, so want always fits a DWORD. A 2.5 MiB file takes
        // reads of 1, 1 and 0.5 MiB.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!ReadFile(f.Get(), bytes.data() + done, want, &got, nullptr)) {
            reason = ErrorText(GetLastError());
            return FileRead::Failed;
        }
        // The file may have shrunk since its size was read. The loop stops there, resize(done)
        // keeps only what was read, and the result is still Ok.
        if (got == 0) break; // shorter than it was: what is there
        done += got;
    }
    bytes.resize(done);
    return FileRead::Ok;
}

// A JSON file of a profile: Missing, or Failed with "NAME: reason".
FileRead ReadJsonFile(const std::wstring& path, std::uint64_t maxSize, kv::JsonValue& doc,
                      std::wstring& reason) {
    std::string bytes;
    const FileRead r = ReadBrowserFile(path, maxSize, bytes, reason);
    // Missing passes through with reason left untouched, so callers can tell an absent file from a
    // bad one.
    if (r == FileRead::Missing) return r;
    if (r == FileRead::Ok) {
        std::string error;
        if (kv::ParseJson(bytes, doc, error)) return FileRead::Ok;
        reason = Say("NotJson", {kv::Utf8ToWide(error)});
    }
    // Both a read failure and a parse failure end here, and each reason gets the file's name in
    // front.
    reason = FileNameOf(path) + L": " + reason;
    return FileRead::Failed;
}

// Only the directory bit is tested, so unlike IsFolder a link to a file still counts as a file.
bool IsFile(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(LongPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(LongPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
           !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folders in dir (links left out), by name.
std::vector<std::wstring> SubFolderNames(const std::wstring& dir) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    UniqueFind find(FindFirstFileExW(LongPath(dir + L"\\*").c_str(), FindExInfoBasic, &d,
                                     FindExSearchLimitToDirectories, nullptr, 0));
    // A search that cannot start, such as on a missing or unreadable dir, gives an empty list.
    if (!find) return out;
    do {
        // Files, links, and the "." and ".." entries are skipped.
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || wcscmp(d.cFileName, L".") == 0 ||
            wcscmp(d.cFileName, L"..") == 0)
            continue;
        out.push_back(d.cFileName);
    } while (FindNextFileW(find.Get(), &d));
    // The order is by character code, not by number. For "1.10_0" and "1.9_0", the last one is
    // "1.9_0".
    std::sort(out.begin(), out.end());
    return out;
}

bool IsChromiumProfile(const std::wstring& dir) {
    return IsFile(dir + L"\\Preferences") || IsFile(dir + L"\\Secure Preferences") ||
           IsFolder(dir + L"\\Extensions");
}

bool IsFirefoxProfile(const std::wstring& dir) {
    return IsFile(dir + L"\\prefs.js") || IsFile(dir + L"\\extensions.json");
}

// The highest version folder of an installed Chromium extension (Extensions\ID\VERSION).
std::wstring ChromiumExtensionFolder(const std::wstring& profile, const std::wstring& id) {
    const std::wstring root = profile + L"\\Extensions\\" + id;
    auto versions = SubFolderNames(root);
    // There are no version folders, so no path is built.
    if (versions.empty()) return {};
    return root + L"\\" + versions.back();
}

std::string ManifestName(const std::wstring& folder) {
    kv::JsonValue manifest;
    std::wstring reason;
    // Any read or parse failure gives an empty name, which callers take as not known.
    if (ReadJsonFile(folder + L"\\manifest.json", kMaxManifest, manifest, reason) != FileRead::Ok) return {};
    const std::string name = manifest.Get("name") ? manifest.Get("name")->Str() : std::string();
    const std::string locale =
        manifest.Get("default_locale") ? manifest.Get("default_locale")->Str() : std::string();
    // A locale containing a slash, a backslash or a dot is never joined into a path, so the
    // messages file is always looked for directly under _locales. The raw name, possibly an
    // unresolved "__MSG_" text, is returned instead.
    if (locale.empty() || locale.find_first_of("\\/.") != std::string::npos) return name;
    kv::JsonValue messages;
    if (ReadJsonFile(folder + L"\\_locales\\" + kv::Utf8ToWide(locale) + L"\\messages.json", kMaxManifest,
                     messages, reason) != FileRead::Ok)
        return name;
    return kv::LocalizedName(name, &messages);
}

std::wstring ExtensionDisplayName(const std::wstring& profile, const std::wstring& id) {
    std::wstring reason;
    // The Firefox test runs first, so a folder holding both prefs.js and Preferences is read as
    // Firefox.
    if (IsFirefoxProfile(profile)) {
        kv::JsonValue doc;
        std::vector<kv::BrowserExtension> addons;
        std::string error;
        if (ReadJsonFile(profile + L"\\extensions.json", kMaxProfileFile, doc, reason) == FileRead::Ok &&
            kv::FirefoxAddons(doc, addons, error))
            for (auto& a : addons)
                if (kv::Utf8ToWide(a.id) == id) return kv::Utf8ToWide(a.name);
        return {};
    }
    // Only an id that kv::IsChromiumExtensionId accepts is joined into the Extensions path.
    if (!kv::IsChromiumExtensionId(kv::WideToUtf8(id))) return {};
    const std::wstring folder = ChromiumExtensionFolder(profile, id);
    std::string name = folder.empty() ? std::string() : ManifestName(folder);
    // Preferences are consulted when the manifest gave no name, or only a placeholder still
    // starting with "__MSG_".
    if (name.empty() || name.rfind("__MSG_", 0) == 0) {
        // An unpacked extension lies where Preferences says.
        for (const wchar_t* file : {L"Preferences", L"Secure Preferences"}) {
            kv::JsonValue prefs;
            if (ReadJsonFile(profile + L"\\" + file, kMaxProfileFile, prefs, reason) != FileRead::Ok)
                continue;
            std::vector<kv::BrowserExtension> ext;
            kv::ChromiumPreferenceExtensions(prefs, ext);
            for (auto& e : ext)
                if (kv::Utf8ToWide(e.id) == id && !e.path.empty()) {
                    const std::wstring path = kv::Utf8ToWide(e.path);
                    // A path whose second character is ':', such as "C:\ext", is used as it
                    // stands. Any other path is taken as relative to the profile's Extensions
                    // folder.
                    const bool absolute = path.size() > 2 && path[1] == L':';
                    std::string n = ManifestName(absolute ? path : profile + L"\\Extensions\\" + path);
                    if (!n.empty()) return kv::Utf8ToWide(n);
                    // The entry's own name serves only when the manifest there gives nothing and
                    // the name is no placeholder. Otherwise the search goes on.
                    if (!e.name.empty() && e.name.rfind("__MSG_", 0) != 0) return kv::Utf8ToWide(e.name);
                }
        }
    }
    // This can still be empty, or the placeholder text, when neither source resolved the name.
    return kv::Utf8ToWide(name);
}

} // namespace kvw
