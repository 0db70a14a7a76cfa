#include "kvctl/platform/registry.h"

#include "kvctl/core/text.h"

namespace kvw {

bool SplitRegPath(const std::wstring& full, HKEY& root, std::wstring& subKey, std::wstring& rootName) {
    static const struct {
        const wchar_t* name;
        const wchar_t* shortName;
        HKEY key;
    } roots[] = {{L"HKEY_CURRENT_USER", L"HKCU", HKEY_CURRENT_USER},
                 {L"HKEY_LOCAL_MACHINE", L"HKLM", HKEY_LOCAL_MACHINE},
                 {L"HKEY_CLASSES_ROOT", L"HKCR", HKEY_CLASSES_ROOT},
                 {L"HKEY_USERS", L"HKU", HKEY_USERS}};
    auto slash = full.find(L'\\');
    std::wstring first = full.substr(0, slash);
    for (auto& r : roots) {
        if (kv::EqualNoCase(first, r.name) || kv::EqualNoCase(first, r.shortName)) {
            root = r.key;
            rootName = r.name;
            subKey = slash == std::wstring::npos ? std::wstring() : full.substr(slash + 1);
            while (!subKey.empty() && subKey.back() == L'\\')
                subKey.pop_back();
            return true;
        }
    }
    return false;
}

} // namespace kvw
