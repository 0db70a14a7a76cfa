/*
 * Reads the [browserpolicies] and [proxies] lines into PolicyDefinitions, and turns the
 * definitions into text records and back. PolicySourceLine parses one key = value line.
 * AppendPolicyRecords writes one record per browser, Firefox folder, app path and WinINet key,
 * plus one hijackpests record. PolicyFromRecord accepts only those record shapes. Store hosts go
 * through Words in both directions, so they stay lower-case and are separated by single blanks.
 */
#include "kvctl/core/policy_definitions.h"

#include "kvctl/core/text.h"

#include <algorithm>

namespace kv {

namespace {

// At most ten digits, so stoll cannot overflow. The value must be 1 to 0x7FFFFFFF, so "0" and
// "2147483648" are refused; id is set only on success.
bool ToPest(const std::string& text, std::int32_t& id) {
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long long v = std::stoll(text);
    if (v <= 0 || v > 0x7FFFFFFF) return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

// Splits on spaces and tabs, collapses runs and lowers each word: " A\tb  c" gives a, b, c.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \t", i), text.size());
        if (end > i) out.push_back(LowerAscii(text.substr(i, end - i)));
        i = end + 1;
    }
    return out;
}

// Joins with single spaces, which undoes Words for lower-case hosts.
std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

} // namespace

// A pest id of 0 means unset and is left out.
std::vector<std::int32_t> PolicyDefinitions::Pests() const {
    std::vector<std::int32_t> out;
    for (std::int32_t p : {offStorePest, loopbackProxyPest, filePacPest})
        if (p) out.push_back(p);
    return out;
}

bool IsPolicySection(std::string_view section) {
    return section == "browserpolicies" || section == "proxies";
}

bool PolicySourceLine(const std::string& section, const std::string& key, const std::string& value,
                      PolicyDefinitions& d, std::string& error) {
    auto pest = [&](std::int32_t& id) {
        if (ToPest(value, id)) return true;
        error = "expected " + key + " = pest id";
        return false;
    };
    // Every section other than "proxies" is read as [browserpolicies].
    if (section == "proxies") {
        if (key == "wininet" && !value.empty()) {
            d.wininet.push_back(Utf8ToWide(value));
            return true;
        }
        if (key == "loopback") return pest(d.loopbackProxyPest);
        if (key == "pacfile") return pest(d.filePacPest);
        error = "expected wininet = KEY, loopback = PEST or pacfile = PEST";
        return false;
    }
    if (key == "chromium" || key == "firefox") {
        const std::wstring w = Utf8ToWide(value);
        // Needs two bars. Text after the second bar is split only on blanks. "Edge | K | a.example
        // B.example" gives browser Edge, key K and hosts a.example and b.example.
        const std::size_t bar1 = w.find(L'|'),
                          bar2 = bar1 == std::wstring::npos ? bar1 : w.find(L'|', bar1 + 1);
        BrowserPolicyPlace b;
        b.firefox = key == "firefox";
        if (bar2 != std::wstring::npos) {
            b.browser = Trim(w.substr(0, bar1));
            b.key = Trim(w.substr(bar1 + 1, bar2 - bar1 - 1));
            b.storeHosts = Words(WideToUtf8(w.substr(bar2 + 1)));
        }
        // A missing bar leaves browser empty, so it falls into this error too.
        if (b.browser.empty() || b.key.empty() || b.storeHosts.empty()) {
            error = "expected " + key + " = NAME | POLICY KEY | STORE HOSTS";
            return false;
        }
        d.browsers.push_back(std::move(b));
        return true;
    }
    if (key == "firefoxfolder" && !value.empty()) {
        d.firefoxFolders.push_back(Utf8ToWide(value));
        return true;
    }
    if (key == "firefoxapppath" && !value.empty()) {
        d.firefoxAppPaths.push_back(Utf8ToWide(value));
        return true;
    }
    if (key == "offstore") return pest(d.offStorePest);
    error = "expected chromium = ..., firefox = ..., firefoxfolder = FOLDER, firefoxapppath = KEY or "
            "offstore = PEST";
    return false;
}

// The "0" fields are literal marks that PolicyFromRecord requires. hijackpests is written only
// when some pest is set, and unset pests are written as "0".
void AppendPolicyRecords(const PolicyDefinitions& d, std::vector<std::vector<std::string>>& out) {
    for (auto& b : d.browsers)
        out.push_back({"policybrowser", "0", b.firefox ? "firefox" : "chromium", WideToUtf8(b.browser),
                       WideToUtf8(b.key), Joined(b.storeHosts)});
    for (auto& f : d.firefoxFolders)
        out.push_back({"policyfolder", "0", WideToUtf8(f)});
    for (auto& k : d.firefoxAppPaths)
        out.push_back({"policyapppath", "0", WideToUtf8(k)});
    for (auto& k : d.wininet)
        out.push_back({"wininet", "0", WideToUtf8(k)});
    if (!d.Pests().empty())
        out.push_back({"hijackpests", std::to_string(d.offStorePest), std::to_string(d.loopbackProxyPest),
                       std::to_string(d.filePacPest)});
}

// Each record adds to d. The folder, app path and wininet records accept empty text here, unlike
// source lines. In hijackpests, "0" leaves a pest unset; a bad id returns false before any pest is
// assigned.
bool PolicyFromRecord(const std::vector<std::string>& r, PolicyDefinitions& d) {
    if (r.size() == 6 && r[0] == "policybrowser" && r[1] == "0" &&
        (r[2] == "chromium" || r[2] == "firefox")) {
        BrowserPolicyPlace b{r[2] == "firefox", Utf8ToWide(r[3]), Utf8ToWide(r[4]), Words(r[5])};
        if (b.browser.empty() || b.key.empty() || b.storeHosts.empty()) return false;
        d.browsers.push_back(std::move(b));
    } else if (r.size() == 3 && r[0] == "policyfolder" && r[1] == "0") {
        d.firefoxFolders.push_back(Utf8ToWide(r[2]));
    } else if (r.size() == 3 && r[0] == "policyapppath" && r[1] == "0") {
        d.firefoxAppPaths.push_back(Utf8ToWide(r[2]));
    } else if (r.size() == 3 && r[0] == "wininet" && r[1] == "0") {
        d.wininet.push_back(Utf8ToWide(r[2]));
    } else if (r.size() == 4 && r[0] == "hijackpests") {
        std::int32_t ids[3] = {};
        for (int i = 0; i < 3; ++i)
            if (r[1 + i] != "0" && !ToPest(r[1 + i], ids[i])) return false;
        d.offStorePest = ids[0];
        d.loopbackProxyPest = ids[1];
        d.filePacPest = ids[2];
    } else {
        return false;
    }
    return true;
}

} // namespace kv
