// The scanner's part of the browsers' policies and the user's proxies, in the registry step.
#include "kvctl/scan/scanner.h"

#include "kvctl/browsers/browser_policies.h"
#include "kvctl/browsers/browser_proxies.h"

namespace kvw::scan {

template <class Scan> void Scanner::Report(Scan& scan) {
    scan.examine = [this](const std::wstring& location) {
        if (!Continue()) return false;
        Starting(location);
        return true;
    };
    scan.detected = [this](std::int32_t pest, const std::wstring& location) { Detected(pest, location); };
    scan.notExamined = [this](const std::wstring& location, const std::wstring& reason) {
        NotExamined(location, reason);
    };
}

void Scanner::ScanBrowserPolicies() {
    const kv::PolicyDefinitions& defs = defs_->policies;
    if (defs.browsers.empty() && defs.firefoxFolders.empty() && defs.firefoxAppPaths.empty()) return;
    const BrowserSignatures sigs(*defs_);
    PolicyScan scan;
    scan.defs = &defs;
    scan.marks = &sigs.marks;
    scan.extensionPest = [&](const std::string& id) {
        auto it = extensionPests_.find(id);
        return it != extensionPests_.end() ? it->second : sigs.Find(id);
    };
    Report(scan);
    ExamineBrowserPolicies(scan);
}

void Scanner::ScanProxies() {
    const kv::PolicyDefinitions& defs = defs_->policies;
    if (defs.wininet.empty() || stopped_) return;
    ProxyScan scan;
    scan.defs = &defs;
    Report(scan);
    ExamineWinInetProxies(scan);
}

} // namespace kvw::scan
