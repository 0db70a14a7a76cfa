#pragma once
// Helpers of the engine binding tests: COM on the test thread, the staged program folder, and
// snapshots of shared registry keys that a test changes and must put back.
#include <windows.h>

#include "base/win/unique.h"
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine_tests {

// OLE for the duration of a test, as the application initialises it on its user-interface thread.
class OleApartment {
public:
    OleApartment() { ok_ = SUCCEEDED(OleInitialize(nullptr)); }
    ~OleApartment() {
        if (ok_) OleUninitialize();
    }
    OleApartment(const OleApartment&) = delete;
    OleApartment& operator=(const OleApartment&) = delete;

private:
    bool ok_;
};

// The folder of this test program, ending in a backslash.
inline std::wstring ModuleFolder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The staged program folder (build/stage), ending in a backslash.
inline std::wstring StageFolder() {
    // Tests live in build/tests/engine.
    return ModuleFolder() + L"..\\..\\stage\\";
}

inline bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

inline std::wstring GuidText(const GUID& guid) {
    wchar_t text[64];
    StringFromGUID2(guid, text, 64);
    return text;
}

// The values of one registry key (not its subkeys), put back as they were when the snapshot ends:
// a key that did not exist is deleted again.
class KeySnapshot {
public:
    KeySnapshot(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) {
        base::win::UniqueKey owner;
        existed_ = RegOpenKeyExW(root_, path_.c_str(), 0, KEY_READ, owner.Put()) == ERROR_SUCCESS;
        if (!existed_) return;
        const HKEY key = owner.Get();
        for (DWORD index = 0;; ++index) {
            std::wstring name(16384, L'\0');
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD type = 0, bytes = 0;
            if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, nullptr, &bytes) !=
                ERROR_SUCCESS)
                break;
            name.resize(nameLength);
            std::vector<BYTE> data(bytes);
            DWORD size = bytes;
            RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
            values_.push_back({name, type, data});
        }
    }
    ~KeySnapshot() {
        if (!existed_) {
            RegDeleteTreeW(root_, path_.c_str());
            RegDeleteKeyW(root_, path_.c_str());
            return;
        }
        base::win::UniqueKey owner;
        if (RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, owner.Put(),
                            nullptr) != ERROR_SUCCESS)
            return;
        const HKEY key = owner.Get();
        // Values the test added go; the saved ones come back with their types.
        for (;;) {
            std::wstring name(16384, L'\0');
            DWORD nameLength = static_cast<DWORD>(name.size());
            if (RegEnumValueW(key, 0, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            name.resize(nameLength);
            if (RegDeleteValueW(key, name.c_str()) != ERROR_SUCCESS) break;
        }
        for (const Value& value : values_)
            RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
    }
    KeySnapshot(const KeySnapshot&) = delete;
    KeySnapshot& operator=(const KeySnapshot&) = delete;

private:
    struct Value {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    HKEY root_;
    std::wstring path_;
    bool existed_ = false;
    std::vector<Value> values_;
};

// Writes a string value (the default one for an empty name), creating the key.
inline void SetString(HKEY root, const std::wstring& path, const std::wstring& name,
                      const std::wstring& value, DWORD type = REG_SZ) {
    base::win::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key.Get(), name.empty() ? nullptr : name.c_str(), 0, type,
                   reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

} // namespace engine_tests
