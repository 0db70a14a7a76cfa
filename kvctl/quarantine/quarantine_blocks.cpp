// The quarantine store: the block of an extension's id in the policy a Chromium-family browser reads its
// extension blocklist from, and the levels of the policy key a block made, taken away again on restore.
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/platform/files.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/text.h"

#include <algorithm>
#include <cwchar>

namespace kvw {
namespace {

constexpr std::wstring_view kPolicies = L"HKEY_CURRENT_USER\\Software\\Policies";

// The most levels of key that a block in the quarantine's sessions made: another removal's block there
// made the key this one is added to, and whichever of the two is restored last takes it away. Read without
// checking the sessions' seals: a count of levels is all it gives, and only empty keys below the policies
// key are ever deleted for it.
std::uint32_t LevelsMadeBefore(const std::wstring& quarantine, const std::wstring& key) {
    std::uint32_t levels = 0;
    for (const SessionFile& s : ListSessions(ParentOf(ParentOf(WithBackslash(quarantine))))) {
        UniqueFile f(CreateFileW(LongPath(s.path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
        if (!f) continue;
        WindowedFileSource src(f.Get());
        kv::SessionHeader header;
        std::vector<kv::QuarantinedEntry> entries;
        std::string why;
        if (!kv::ParseSession(src, header, entries, why)) continue;
        for (const auto& e : entries)
            for (const auto& o : e.objects)
                if (o.type == kv::ObjectType::InstallBlock && kv::EqualNoCase(o.path, key))
                    levels = std::max(levels, o.attributes);
    }
    return levels;
}

std::string BlockData(const std::wstring& id) {
    const std::wstring text = id + L'\0';
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

} // namespace

// The policy key a Chromium-family browser reads its extension blocklist from, by the folder its
// profiles lie in; empty for browsers that document no such policy (Vivaldi, Opera and Opera GX).
std::wstring PolicyKeyOf(const std::wstring& profile) {
    static const struct {
        const wchar_t *userData, *vendor;
    } kBrowsers[] = {{L"\\Google\\Chrome\\User Data", L"Google\\Chrome"},
                     {L"\\Microsoft\\Edge\\User Data", L"Microsoft\\Edge"},
                     {L"\\BraveSoftware\\Brave-Browser\\User Data", L"BraveSoftware\\Brave"},
                     {L"\\Chromium\\User Data", L"Chromium"}};
    const std::wstring parent = ParentOf(profile);
    for (auto& b : kBrowsers) {
        const std::wstring_view tail = b.userData;
        if (parent.size() > tail.size() &&
            kv::EqualNoCase(std::wstring_view(parent).substr(parent.size() - tail.size()), tail))
            return L"HKEY_CURRENT_USER\\Software\\Policies\\" + std::wstring(b.vendor) +
                   L"\\ExtensionInstallBlocklist";
    }
    return {};
}

void DeletePolicyLevels(const std::wstring& key, std::uint32_t levels) {
    std::wstring path = key;
    for (std::uint32_t i = 0;
         i < levels && path.size() >= kPolicies.size() &&
         kv::EqualNoCase(std::wstring_view(path).substr(0, kPolicies.size()), kPolicies) &&
         (path.size() == kPolicies.size() || path[kPolicies.size()] == L'\\');
         ++i) {
        const auto cut = path.rfind(L'\\');
        UniqueKey k, parent;
        std::wstring refused;
        DWORD subkeys = 1, values = 1;
        // A level a kill kept the removal from making, or that went since, is passed over: the ones
        // above it may still be the removal's.
        const LONG r = OpenKey(path, KEY_READ, k, false, refused);
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return;
        if (r == ERROR_SUCCESS) {
            if (RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                 nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
                subkeys != 0 || values != 0)
                return;
            k.Reset();
            if (OpenKey(path.substr(0, cut), KEY_READ, parent, false, refused) != ERROR_SUCCESS ||
                RegDeleteKeyW(parent.Get(), path.substr(cut + 1).c_str()) != ERROR_SUCCESS)
                return;
        }
        path.resize(cut);
    }
}

// The block of id: a string value of the next free number, unless the policy blocks the id already.
bool CaptureBlock(const std::wstring& key, const std::wstring& id, const std::wstring& quarantine,
                  std::vector<CapturedObject>& objects, std::wstring& error) {
    UniqueKey k;
    std::wstring refused;
    std::vector<std::wstring> names;
    LONG r = OpenKey(key, KEY_READ, k, false, refused);
    if (r == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            std::wstring name(16384, L'\0');
            DWORD len = static_cast<DWORD>(name.size());
            r = RegEnumValueW(k.Get(), i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r != ERROR_SUCCESS) {
                error = Describe(L"Cannot list the values of", key, static_cast<DWORD>(r));
                return false;
            }
            name.resize(len);
            DWORD type = 0;
            std::string data;
            if (ReadValue(k.Get(), name, type, data) == ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ)) {
                std::wstring text(reinterpret_cast<const wchar_t*>(data.data()),
                                  data.size() / sizeof(wchar_t));
                text.resize(std::wcslen(text.c_str()));
                if (text == id) return true;
            }
            names.push_back(name);
        }
    } else if (r != ERROR_FILE_NOT_FOUND) {
        error = KeyFailure(L"Cannot open the registry key", key, r, refused);
        return false;
    }
    // The levels of the key the block creates, so that a restore takes them away again where they are empty,
    // or that an earlier block still in the quarantine created: the key is the engine's, not the user's.
    DWORD created = 0;
    for (std::wstring p = key; r == ERROR_FILE_NOT_FOUND && p.size() >= kPolicies.size();
         p = p.substr(0, p.rfind(L'\\'))) {
        UniqueKey level;
        r = OpenKey(p, KEY_READ, level, false, refused);
        if (r == ERROR_FILE_NOT_FOUND) ++created;
    }
    created = std::max<DWORD>(created, LevelsMadeBefore(quarantine, key));
    unsigned long n = 1;
    while (std::any_of(names.begin(), names.end(),
                       [&](const std::wstring& s) { return kv::EqualNoCase(s, std::to_wstring(n)); }))
        ++n;
    CapturedObject o;
    o.meta.type = kv::ObjectType::InstallBlock;
    o.meta.path = key;
    o.meta.valueName = std::to_wstring(n);
    o.meta.regType = REG_SZ;
    o.meta.attributes = created;
    o.data = BlockData(id);
    objects.push_back(std::move(o));
    return true;
}

} // namespace kvw
