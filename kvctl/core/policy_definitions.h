// What the definitions say of browser policies and proxies: where each browser reads its policies and
// which hosts are its own extension store ([browserpolicies]), where Firefox is installed (its
// policies.json lies beside it), where WinINet keeps the user's proxy settings ([proxies]), and the pests
// their findings are reported under. An update can change them like any other definitions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct BrowserPolicyPlace {
    bool firefox = false;
    std::wstring browser;                // for the user
    std::wstring key;                    // below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
    std::vector<std::string> storeHosts; // lower-case hosts of the browser's own extension store
};

struct PolicyDefinitions {
    std::vector<BrowserPolicyPlace> browsers;
    std::vector<std::wstring> firefoxFolders;  // install folders, %VARIABLES% expanded at scan time
    std::vector<std::wstring> firefoxAppPaths; // full keys whose default value is firefox.exe's path
    std::int32_t offStorePest = 0;             // an extension forced from outside its browser's store

    std::vector<std::wstring> wininet;  // full keys of WinINet's settings (the user's "Internet Settings")
    std::int32_t loopbackProxyPest = 0; // a proxy or auto-config on this computer
    std::int32_t filePacPest = 0;       // a proxy auto-config read from a file

    bool Empty() const {
        return browsers.empty() && firefoxFolders.empty() && firefoxAppPaths.empty() && wininet.empty();
    }
    std::vector<std::int32_t> Pests() const;
};

// One line of [browserpolicies] or [proxies] (key = value, trimmed); false with the reason.
//   [browserpolicies] chromium = NAME | KEY | STORE HOST ...   firefox = NAME | KEY | STORE HOST ...
//                     firefoxfolder = FOLDER   firefoxapppath = HKEY_...\KEY   offstore = PEST
//   [proxies]         wininet = HKEY_...\KEY   loopback = PEST   pacfile = PEST
bool PolicySourceLine(const std::string& section, const std::string& key, const std::string& value,
                      PolicyDefinitions& defs, std::string& error);
bool IsPolicySection(std::string_view section);

// As the compiled files keep them: records of text fields (see definitions_detail.h), and one record back.
void AppendPolicyRecords(const PolicyDefinitions& defs, std::vector<std::vector<std::string>>& out);
bool PolicyFromRecord(const std::vector<std::string>& record, PolicyDefinitions& defs);

} // namespace kv
