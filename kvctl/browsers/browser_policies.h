// The browsers' policies as a scan sees them: the Chromium family's under HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER (Software\Policies\<vendor>\<browser>, and its Recommended key), Firefox's in the
// registry and in the policies.json beside every installed firefox.exe. What they hold that a hijacker
// puts there is reported: an install of an extension a scan found or the definitions list (under that
// extension's pest, so that removing it takes the policy too), an extension forced from outside its
// browser's own store, and a home, start-up or new-tab page or a search address with a hijack mark.
// Reading never changes anything; policies.json is read through its own handle, never through a link.
#pragma once

#include "kvctl/core/extensions.h"
#include "kvctl/core/policy_definitions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvw {

struct PolicyScan {
    const kv::PolicyDefinitions* defs = nullptr;
    const std::vector<kv::HijackMark>* marks = nullptr;
    // The pest of an extension id a scan found in a profile or the definitions list; 0 when none.
    std::function<std::int32_t(const std::string& id)> extensionPest;
    // Before each key or file examined (its location): false stops the examination.
    std::function<bool(const std::wstring& location)> examine;
    std::function<void(std::int32_t pest, const std::wstring& location)> detected;
    std::function<void(const std::wstring& location, const std::wstring& reason)> notExamined;
};

void ExamineBrowserPolicies(const PolicyScan& scan);

// The policies.json files beside the installed firefox.exe: the install folders the definitions name and
// those the registry's App Paths give, each once.
std::vector<std::wstring> FirefoxPolicyFiles(const kv::PolicyDefinitions& defs);

} // namespace kvw
