// The quarantine store: deleting captured objects from their places, through handles to the objects
// themselves, setting a file aside under a marked restore temporary where it cannot be deleted at once.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace kvw {

namespace {

// Deletes a file or an empty folder through a handle to the object itself, after checking from that
// handle that it is still exactly what was captured; a link put in its place is never followed.
// Moves the object open as f from its place to a restore temporary's name, which a marker in the quarantine
// folder names: from then on the object is whole at its place, or a leftover that the next restore or
// initialisation deletes (its session holds it).
bool SetAside(HANDLE f, const std::wstring& path, const std::wstring& quarantine, std::wstring& marker,
              std::wstring& error) {
    const std::wstring tmp = TempName(FolderOf(path));
    if (!WriteMarker(quarantine, tmp, marker)) {
        error = Describe(L"Cannot write a removal marker in", quarantine);
        DeleteFileW(LongPath(marker).c_str());
        marker.clear();
        return false;
    }
    if (!RenameByHandle(f, tmp)) {
        error = Describe(L"Cannot delete", path);
        DeleteFileW(LongPath(marker).c_str());
        marker.clear();
        return false;
    }
    return true;
}

// marker: set when the object was set aside under a marker, which the caller deletes once the handle to
// the object is closed (the object is gone then).
bool DeleteExact(const CapturedObject& o, const std::wstring& quarantine, std::wstring& marker,
                 std::wstring& error) {
    const kv::QuarantinedObject& m = o.meta;
    UniqueFile own;
    const bool held = o.held && *o.held;
    if (!held && !OpenExact(m.path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, own, error))
        return false;
    const UniqueFile& f = held ? *o.held : own;
    HandleFacts info;
    if (!ReadHandleFacts(f.Get(), info)) {
        error = Describe(L"Cannot read the attributes of", m.path);
        return false;
    }
    const bool isDir = info.IsFolder();
    if (isDir != (m.type == kv::ObjectType::Directory)) {
        error = Say("ReplacedByOtherKind", {m.path});
        return false;
    }
    // A file changed since it was copied is left in place: the session holds the older content.
    if (!isDir && (info.size != m.contentSize || info.written != m.written)) {
        error = Say("ChangedLeftInPlace", {m.path});
        return false;
    }
    auto setAttributes = [&](DWORD attributes) {
        FILE_BASIC_INFO basic{}; // zero times: unchanged
        basic.FileAttributes = attributes;
        return SetFileInformationByHandle(f.Get(), FileBasicInfo, &basic, sizeof basic) != 0;
    };
    const DWORD kept = info.attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    // A read-only object is deleted as it is where the system allows it. Where it does not, read-only must
    // be cleared first, and never at the object's place: a removal cut off there would leave it without
    // its attributes. It is set aside first.
    if (kept & FILE_ATTRIBUTE_READONLY) {
        if (DeleteIgnoringReadOnly(f.Get())) return true;
        if (!SetAside(f.Get(), m.path, quarantine, marker, error)) return false;
        setAttributes(isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    }
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(f.Get(), FileDispositionInfo, &dispose, sizeof dispose)) {
        error = Describe(L"Cannot delete", m.path);
        if (kept & FILE_ATTRIBUTE_READONLY) {
            setAttributes(info.attributes);
            if (RenameByHandle(f.Get(), m.path)) {
                DeleteFileW(LongPath(marker).c_str());
                marker.clear();
            }
        }
        return false;
    }
    return true;
}

} // namespace

bool DeleteCaptured(const std::vector<CapturedObject>& objects, const std::wstring& quarantine,
                    std::wstring& error, bool* anyDeleted) {
    bool all = true;
    if (anyDeleted) *anyDeleted = false;
    // Reverse pre-order: contents before their folder, values and sub keys before their key.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        const auto& m = it->meta;
        std::wstring why;
        switch (m.type) {
        case kv::ObjectType::File:
        case kv::ObjectType::Directory: {
            std::wstring marker;
            DeleteExact(*it, quarantine, marker, why);
            // A held file goes when its handle closes; its marker only after that.
            if (it->held) it->held->Reset();
            // A failure that leaves a marker left the object set aside: it is no longer at its place.
            if (!why.empty() && !marker.empty() && anyDeleted) *anyDeleted = true;
            if (!marker.empty()) DeleteFileW(LongPath(marker).c_str());
            break;
        }
        case kv::ObjectType::RegValue: {
            UniqueKey key;
            std::wstring refused;
            LONG r = OpenKey(m.path, KEY_SET_VALUE, key, false, refused);
            if (r == ERROR_SUCCESS) r = RegDeleteValueW(key.Get(), m.valueName.c_str());
            if (r != ERROR_SUCCESS)
                why =
                    KeyFailure(L"Cannot delete the registry value", m.path + L"\\" + m.valueName, r, refused);
            break;
        }
        case kv::ObjectType::CookieRows:
            DeleteCapturedCookieRows(*it, why);
            break;
        case kv::ObjectType::ProfileEntries:
        case kv::ObjectType::InstallBlock:
            ApplyCapturedProfileObject(*it, quarantine, why);
            break;
        case kv::ObjectType::HostsLines:
            ApplyCapturedHostsObject(*it, quarantine, why);
            break;
        case kv::ObjectType::PrivateKey:
            DeleteCapturedKey(*it, why);
            break;
        case kv::ObjectType::RegistryEdit:
        case kv::ObjectType::PolicyFileEntries:
            ApplyCapturedHijackObject(*it, quarantine, why);
            break;
        case kv::ObjectType::RegKey: {
            // Deleting a key deletes its values too: only a key emptied of what was captured goes. It is
            // deleted by name from its parent, both reached without following a link.
            UniqueKey key, parent;
            std::wstring refused;
            DWORD subkeys = 1, values = 1;
            LONG r = OpenKey(m.path, KEY_READ, key, false, refused);
            if (r == ERROR_SUCCESS)
                r = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                     &values, nullptr, nullptr, nullptr, nullptr);
            key.Reset();
            const auto cut = m.path.rfind(L'\\');
            if (r != ERROR_SUCCESS) {
                why = KeyFailure(L"Cannot open the registry key", m.path, r, refused);
            } else if (subkeys != 0 || values != 0) {
                why = Say("KeyGainedEntries", {m.path});
            } else if (cut == std::wstring::npos) {
                why = Say("NotARegistryKey", {m.path});
            } else if ((r = OpenKey(m.path.substr(0, cut), KEY_READ, parent, false, refused)) !=
                       ERROR_SUCCESS) {
                why = KeyFailure(L"Cannot open the registry key", m.path.substr(0, cut), r, refused);
            } else if ((r = RegDeleteKeyW(parent.Get(), m.path.substr(cut + 1).c_str())) != ERROR_SUCCESS) {
                why = Describe(L"Cannot delete the registry key", m.path, static_cast<DWORD>(r));
            }
            break;
        }
        }
        if (!why.empty()) {
            if (all) error = why;
            all = false;
        } else if (anyDeleted) {
            *anyDeleted = true;
        }
    }
    return all;
}

} // namespace kvw
