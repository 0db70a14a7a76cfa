// The quarantine store: what a removal takes (files, folders, registry keys and values), read from the
// objects themselves.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/registry.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace kvw {
namespace {

// Pre-order capture of a registry key: the key, its values, then its sub keys.
bool CaptureKey(const std::wstring& full, std::vector<CapturedObject>& out, std::wstring& error,
                int depth = 0) {
    UniqueKey key;
    if (depth > 64) {
        error = Say("KeyNestedTooDeeply", {full});
        return false;
    }
    std::wstring refused;
    if (LONG r = OpenKey(full, KEY_READ, key, false, refused); r != ERROR_SUCCESS) {
        error = KeyFailure(L"Cannot open the registry key", full, r, refused);
        return false;
    }
    CapturedObject k;
    k.meta.type = kv::ObjectType::RegKey;
    k.meta.path = full;
    out.push_back(std::move(k));
    for (DWORD i = 0;; ++i) {
        std::wstring name(16384, L'\0');
        DWORD len = static_cast<DWORD>(name.size());
        LONG r = RegEnumValueW(key.Get(), i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) {
            error = Describe(L"Cannot list the values of", full, static_cast<DWORD>(r));
            return false;
        }
        name.resize(len);
        CapturedObject v;
        v.meta.type = kv::ObjectType::RegValue;
        v.meta.path = full;
        v.meta.valueName = name;
        DWORD type = 0;
        if (LONG rv = ReadValue(key.Get(), name, type, v.data); rv != ERROR_SUCCESS) {
            error = Describe(L"Cannot read a value of", full, static_cast<DWORD>(rv));
            return false;
        }
        v.meta.regType = type;
        out.push_back(std::move(v));
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        LONG r = RegEnumKeyExW(key.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) {
            error = Describe(L"Cannot list the sub keys of", full, static_cast<DWORD>(r));
            return false;
        }
        subkeys.emplace_back(name, len);
    }
    for (auto& s : subkeys)
        if (!CaptureKey(full + L"\\" + s, out, error, depth + 1)) return false;
    return true;
}

// One file or folder object, described by its attributes and times.
// What is decided about an object is read from a handle to the object itself (a listing's attributes do
// not show a link to a file here): a link is never captured, or its removal would delete what it points
// to and its restore would write a copy in its place.
bool CaptureOne(const std::wstring& path, bool hold, std::vector<CapturedObject>& out, std::wstring& error) {
    auto f = std::make_shared<UniqueFile>();
    bool held =
        hold && OpenExact(path, GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, *f, error);
    if (!held && !OpenExact(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, *f, error))
        return false;
    error.clear();
    HandleFacts facts;
    if (!ReadHandleFacts(f->Get(), facts)) {
        error = Describe(L"Cannot read the attributes of", path);
        return false;
    }
    const bool isDir = facts.IsFolder();
    CapturedObject o;
    o.meta.type = isDir ? kv::ObjectType::Directory : kv::ObjectType::File;
    o.meta.path = path;
    o.meta.attributes = facts.attributes;
    o.meta.created = facts.created;
    o.meta.accessed = facts.accessed;
    o.meta.written = facts.written;
    o.meta.contentSize = facts.size;
    if (!isDir && !ProveRestorable(path, error)) return false;
    if (held && !isDir) o.held = std::move(f);
    out.push_back(std::move(o));
    return true;
}

// A file, or a folder with everything in it in pre-order (a folder before its contents). Iterative, so
// that no depth of folders can exhaust the stack.
bool CaptureFileSystem(const std::wstring& path, bool folder, std::vector<CapturedObject>& out,
                       std::wstring& error) {
    std::vector<std::wstring> pending{path};
    while (!pending.empty()) {
        std::wstring current = std::move(pending.back());
        pending.pop_back();
        if (!CaptureOne(current, !folder, out, error)) {
            if (current != path) error = Say("FolderLeftInPlace", {path, error});
            return false;
        }
        if (current == path && (out.back().meta.type == kv::ObjectType::Directory) != folder) {
            error = Say(folder ? "FileNotFolder" : "FolderNotFile", {path});
            return false;
        }
        if (out.back().meta.type != kv::ObjectType::Directory) continue;
        std::vector<std::wstring> children;
        WIN32_FIND_DATAW d;
        UniqueFind find(FindFirstFileExW(LongPath(current + L"\\*").c_str(), FindExInfoBasic, &d,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) {
            error = Describe(L"Cannot list the folder", current);
            return false;
        }
        do {
            if (wcscmp(d.cFileName, L".") != 0 && wcscmp(d.cFileName, L"..") != 0)
                children.push_back(current + L"\\" + d.cFileName);
        } while (FindNextFileW(find.Get(), &d));
        // Reversed onto the stack, so that the children come out in listing order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return true;
}

bool IsProtectedPath(const std::wstring& path) {
    std::wstring p = path;
    while (p.size() > 3 && p.back() == L'\\')
        p.pop_back();
    if (p.size() <= 3) return true; // a drive root
    // The system's own folders, found once: the process's environment names them.
    static const std::vector<std::wstring> kProtected = [] {
        std::vector<std::wstring> folders;
        for (const wchar_t* v :
             {L"%WINDIR%", L"%WINDIR%\\System32", L"%ProgramFiles%", L"%USERPROFILE%", L"%APPDATA%",
              L"%LOCALAPPDATA%", L"%ProgramFiles(x86)%", L"%SystemDrive%\\Users"}) {
            std::wstring e = ExpandEnv(v);
            if (e.find(L'%') == std::wstring::npos) folders.push_back(std::move(e));
        }
        return folders;
    }();
    for (const auto& e : kProtected)
        if (kv::EqualNoCase(e, p)) return true;
    return false;
}

} // namespace

bool CaptureObjects(const std::wstring& kind, const std::wstring& path, std::vector<CapturedObject>& objects,
                    std::wstring& error) {
    objects.clear();
    if (kind == L"File" || kind == L"Cookie" || kind == L"Process" || kind == L"Folder") {
        // Locations of long paths come in "\\?\" form; the objects are kept in plain drive form.
        std::wstring plain;
        if (!kv::NormalizeDrivePath(path, plain) || IsProtectedPath(plain)) {
            error = Say("NotARemovalPlace", {path});
            return false;
        }
        return CaptureFileSystem(plain, kind == L"Folder", objects, error);
    }
    if (kind == L"RegKey") {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(path, root, sub, rootName) || sub.find(L'\\') == std::wstring::npos) {
            error = Say("NotARemovableKey", {path});
            return false;
        }
        return CaptureKey(rootName + L"\\" + sub, objects, error);
    }
    if (kind == L"RegValue") {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(path, root, sub, rootName)) {
            error = Say("NotARegistryValue", {path});
            return false;
        }
        // The value name is what follows the last backslash that leaves an existing key before it.
        for (auto cut = sub.rfind(L'\\'); cut != std::wstring::npos && cut > 0;
             cut = sub.rfind(L'\\', cut - 1)) {
            std::wstring keyPath = rootName + L"\\" + sub.substr(0, cut);
            UniqueKey key;
            std::wstring refused;
            if (OpenKey(keyPath, KEY_READ, key, false, refused) != ERROR_SUCCESS) {
                if (refused.empty()) continue;
                error = refused;
                return false;
            }
            CapturedObject v;
            v.meta.type = kv::ObjectType::RegValue;
            v.meta.path = keyPath;
            v.meta.valueName = sub.substr(cut + 1);
            DWORD type = 0;
            if (ReadValue(key.Get(), v.meta.valueName, type, v.data) != ERROR_SUCCESS) continue;
            v.meta.regType = type;
            objects.push_back(std::move(v));
            return true;
        }
        error = Say("RegistryValueMissing", {path});
        return false;
    }
    error = Say("UnknownKind", {kind});
    return false;
}
} // namespace kvw
