/*
 * Reads browser policy settings from the registry and from Firefox's policies.json files, and
 * reports the entries that match known pests through the callbacks of a PolicyScan.
 * ExamineBrowserPolicies walks the definitions' browser places and sends each one to
 * Examiner::Chromium or Examiner::FirefoxRegistry. It then passes each file that
 * FirefoxPolicyFiles finds to Examiner::PolicyFile. One Examiner serves the whole run: once the
 * examine callback refuses a location, every later step stops. Each finding goes through Report,
 * which drops a pest of 0. The registry helpers read raw bytes first and only then turn them into
 * text with kv::ReadRegistryText.
 */
#include "kvctl/browsers/browser_policies.h"
#include "kvctl/platform/words.h"

#include "kvctl/browsers/browser_proxies.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/registry.h"
#include "kvctl/shared/browser_files.h"

#include "kvctl/core/policies.h"
#include "kvctl/core/session.h"
#include "kvctl/core/registry_edit.h"
#include "kvctl/core/text.h"

#include <array>
#include <map>
#include <set>

namespace kvw {

namespace {

// A policy key holds a few dozen values; a list beyond this is not a browser's and is read no further.
constexpr DWORD kMaxValues = 4096;
// 8 << 20 bytes, that is 8 MiB: the size limit handed to ReadJsonFile for a policies.json.
constexpr std::uint64_t kMaxPolicyFile = 8u << 20;

// One registry value as read: its name, its registry type and its raw bytes, which are not yet
// converted to text.
struct RegValue {
    std::wstring name;
    DWORD type = 0;
    std::string data;
};

// The key at rootName\path opened for reading; empty when it is not there.
UniqueKey OpenForReading(HKEY root, const std::wstring& path) {
    UniqueKey k;
    // Reset after a failed open makes the returned key test false, so callers can write `if
    // (key)`.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) k.Reset();
    return k;
}

// Asks for the size first and then reads. If the value grows between the two calls, the read fails
// with ERROR_MORE_DATA and the loop tries again, up to 4 times. A missing value or any other error
// gives false. out.name is set only on success, although out.type may be overwritten either way.
bool ReadValue(HKEY key, const std::wstring& name, RegValue& out) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &out.type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        out.data.assign(size, '\0');
        const LONG r = RegQueryValueExW(key, name.c_str(), nullptr, &out.type,
                                        reinterpret_cast<BYTE*>(out.data.data()), &size);
        if (r == ERROR_SUCCESS) {
            // The second call reports how many bytes it actually wrote, which can be fewer than
            // first announced.
            out.data.resize(size);
            out.name = name;
            return true;
        }
        if (r != ERROR_MORE_DATA) return false;
    }
    return false;
}

// Enumerates by index until the first failure, which includes the end of the list. A value that
// disappears between enumeration and ReadValue is skipped rather than ending the loop.
std::vector<RegValue> Values(HKEY key) {
    std::vector<RegValue> out;
    for (DWORD i = 0; i < kMaxValues; ++i) {
        // 16384 characters covers the registry's longest value name. On return, len holds the
        // name's length without the terminator.
        std::wstring name(16384, L'\0');
        DWORD len = static_cast<DWORD>(name.size());
        if (RegEnumValueW(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        name.resize(len);
        RegValue v;
        if (ReadValue(key, name, v)) out.push_back(std::move(v));
    }
    return out;
}

// Key names are at most 255 characters, so a 256-character buffer always fits one. Like Values,
// this stops at the first enumeration failure.
std::vector<std::wstring> SubKeys(HKEY key) {
    std::vector<std::wstring> out;
    for (DWORD i = 0; i < kMaxValues; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, len);
    }
    return out;
}

// A string value's text (UTF-8); false for a value of another type.
// A string value's text, read as the browser reads it; false for a value of another type.
bool Text(const RegValue& v, std::string& text) {
    return kv::ReadRegistryText(v.type, v.data, text);
}

// An empty name reads the key's default value, as FirefoxPolicyFiles does for App Paths. The
// result is false when the value is absent or is not text.
bool TextOf(HKEY key, const wchar_t* name, std::string& text) {
    RegValue v;
    return ReadValue(key, name, v) && Text(v, text);
}

// Holds the scan's callbacks, the sticky stop flag, and the search engines found hijacked in
// policy files, keyed by name.
class Examiner {
public:
    explicit Examiner(const PolicyScan& scan) : s_(scan) {}

    bool Stopped() const { return stopped_; }

    void Chromium(const kv::BrowserPolicyPlace& b) {
        for (auto [root, rootName] : Roots()) {
            const std::wstring base = std::wstring(rootName) + L"\\" + b.key;
            UniqueKey key = OpenForReading(root, b.key);
            // Examine is consulted only for a key that exists, so absent policy keys never reach
            // the examine callback. After a stop, both roots are skipped.
            if (!key || !Examine(base)) continue;
            ChromiumInstalls(key.Get(), base, b, root);
            ChromiumSettings(key.Get(), base);
            ChromiumProxy(key.Get(), base);
            // The Recommended subkey is checked for page and search settings only, not for
            // installs or proxies.
            if (UniqueKey recommended = OpenForReading(root, b.key + L"\\Recommended"))
                ChromiumSettings(recommended.Get(), base + L"\\Recommended");
        }
    }

    // Checks the same Firefox policies as PolicyFile, in their registry layout under each root:
    // forced install URLs, ExtensionSettings JSON, home pages, search engines and proxy.
    void FirefoxRegistry(const kv::BrowserPolicyPlace& b) {
        for (auto [root, rootName] : Roots()) {
            const std::wstring base = std::wstring(rootName) + L"\\" + b.key;
            UniqueKey key = OpenForReading(root, b.key);
            if (!key || !Examine(base)) continue;
            if (UniqueKey install = OpenForReading(root, b.key + L"\\Extensions\\Install"))
                for (auto& v : Values(install.Get())) {
                    std::string url;
                    // The values under Extensions\Install are URLs, so only the off-store rule
                    // applies to them.
                    if (Text(v, url) && !kv::FromStore(url, b.storeHosts))
                        Report(s_.defs->offStorePest,
                               kv::MakePolicyLocation(base + L"\\Extensions\\Install", v.name));
                }
            RegValue settings;
            if (ReadValue(key.Get(), L"ExtensionSettings", settings))
                JsonInstalls(settings, base, L"ExtensionSettings", b, true);
            if (UniqueKey home = OpenForReading(root, b.key + L"\\Homepage")) {
                std::string url;
                // url is reused for each Additional value. Text overwrites it on success, and it
                // is used only on success.
                if (TextOf(home.Get(), L"URL", url))
                    Mark(kv::kSettingNames[0], url, kv::MakePolicyLocation(base + L"\\Homepage", L"URL"));
                if (UniqueKey more = OpenForReading(root, b.key + L"\\Homepage\\Additional"))
                    for (auto& v : Values(more.Get()))
                        if (Text(v, url))
                            Mark(kv::kSettingNames[0], url,
                                 kv::MakePolicyLocation(base + L"\\Homepage\\Additional", v.name));
            }
            FirefoxRegistryEngines(root, b, base);
            if (UniqueKey proxy = OpenForReading(root, b.key + L"\\Proxy")) {
                std::string mode, value;
                // The return value is ignored: with no Mode value, mode stays empty, and
                // FirefoxProxy then judges every address.
                TextOf(proxy.Get(), L"Mode", mode);
                for (const wchar_t* name : {L"HTTPProxy", L"SSLProxy", L"SOCKSProxy", L"AutoConfigURL"})
                    if (TextOf(proxy.Get(), name, value))
                        FirefoxProxy(mode, name, value, base + L"\\Proxy", name);
            }
        }
    }

    // firefox may be null when the definitions name no Firefox place. Extensions.Install entries
    // are then skipped, and Install checks extension ids only.
    void PolicyFile(const std::wstring& path, const kv::BrowserPolicyPlace* firefox) {
        if (!Examine(kv::MakePolicyLocation(path, L""))) return;
        kv::JsonValue doc;
        std::wstring reason;
        const FileRead r = ReadJsonFile(path, kMaxPolicyFile, doc, reason);
        // Only a Failed read is reported as not examined. Any other result that is not Ok ends the
        // file silently.
        if (r == FileRead::Failed) s_.notExamined(kv::MakePolicyLocation(path, L""), reason);
        if (r != FileRead::Ok) return;
        const kv::JsonValue* policies = doc.Get("policies");
        if (!policies || !policies->IsObject()) return;
        // Each finding's location is the file path plus an entry text such as "Homepage.URL".
        auto at = [&](const std::wstring& entry) { return kv::MakePolicyLocation(path, entry); };
        if (const kv::JsonValue* install = policies->Path({"Extensions", "Install"});
            install && install->IsArray())
            for (auto& item : install->items)
                if (item.IsString() && firefox && !kv::FromStore(item.text, firefox->storeHosts))
                    Report(s_.defs->offStorePest, at(L"Extensions.Install: " + kv::Utf8ToWide(item.text)));
        if (const kv::JsonValue* settings = policies->Get("ExtensionSettings"))
            for (auto& install : kv::ExtensionSettingsInstalls(*settings, true))
                Install(install, firefox, at(L"ExtensionSettings: " + kv::Utf8ToWide(install.member)));
        if (const kv::JsonValue* home = policies->Get("Homepage"); home && home->IsObject()) {
            if (const kv::JsonValue* url = home->Get("URL"); url && url->IsString())
                Mark(kv::kSettingNames[0], url->text, at(L"Homepage.URL"));
            if (const kv::JsonValue* more = home->Get("Additional"); more && more->IsArray())
                for (auto& item : more->items)
                    if (item.IsString())
                        Mark(kv::kSettingNames[0], item.text,
                             at(L"Homepage.Additional: " + kv::Utf8ToWide(item.text)));
        }
        if (const kv::JsonValue* proxy = policies->Get("Proxy"); proxy && proxy->IsObject()) {
            const kv::JsonValue* mode = proxy->Get("Mode");
            for (const char* name : {"HTTPProxy", "SSLProxy", "SOCKSProxy", "AutoConfigURL"})
                if (const kv::JsonValue* v = proxy->Get(name); v && v->IsString())
                    FirefoxProxy(mode ? mode->Str() : std::string(), kv::Utf8ToWide(name), v->text, path,
                                 L"Proxy." + kv::Utf8ToWide(name));
        }
        const kv::JsonValue* engines = policies->Get("SearchEngines");
        if (!engines || !engines->IsObject()) return;
        // Example: an Add entry named "X" whose URLTemplate carries a mark for pest 7 is reported,
        // and "X" is recorded. A Default of "X" in the same file is then reported under 7 as well.
        std::set<std::string> hijacked;
        if (const kv::JsonValue* add = engines->Get("Add"); add && add->IsArray())
            for (auto& engine : add->items) {
                const kv::JsonValue* name = engine.Get("Name");
                if (!name || !name->IsString()) continue;
                for (const char* field : {"URLTemplate", "SuggestURLTemplate"}) {
                    const kv::JsonValue* url = engine.Get(field);
                    if (!url || !url->IsString()) continue;
                    if (const std::int32_t pest =
                            kv::MatchHijack(*s_.marks, kv::kSettingNames[2], url->text)) {
                        Report(pest, at(L"SearchEngines.Add: " + kv::Utf8ToWide(name->text)));
                        hijacked.insert(name->text);
                        engineMarks_[name->text] = pest;
                        // Once one address of an engine matches, the engine is reported once and
                        // its remaining fields are not read.
                        break;
                    }
                }
            }
        // The local set limits Default to engines hijacked in this file. engineMarks_ supplies the
        // pest, which is the last one recorded for that name.
        if (const kv::JsonValue* def = engines->Get("Default");
            def && def->IsString() && hijacked.count(def->text))
            Report(engineMarks_[def->text], at(L"SearchEngines.Default"));
    }

private:
    // Machine-wide policies first: they win over the user's where both set one.
    static std::array<std::pair<HKEY, const wchar_t*>, 2> Roots() {
        return {{{HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"}, {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"}}};
    }

    // The stop is sticky: after the callback first returns false, every later call returns false
    // without asking it again.
    bool Examine(const std::wstring& key) {
        if (stopped_) return false;
        if (!s_.examine(kv::MakePolicyLocation(key, L""))) stopped_ = true;
        return !stopped_;
    }

    // 0 means no pest, so MatchHijack and judgements that find nothing report nothing.
    void Report(std::int32_t pest, const std::wstring& location) {
        if (pest) s_.detected(pest, location);
    }

    // An install belongs to the pest of the first of its ids that has one; else, forced from outside the
    // browser's store, to the pest of such installs.
    void Install(const kv::PolicyInstall& install, const kv::BrowserPolicyPlace* b,
                 const std::wstring& location) {
        for (auto& id : install.ids)
            if (const std::int32_t pest = s_.extensionPest(id)) return Report(pest, location);
        // With b null there are no store hosts, so an install with no matching id is not reported.
        if (b && !kv::FromStore(install.url, b->storeHosts)) Report(s_.defs->offStorePest, location);
    }

    void Mark(const wchar_t* setting, const std::string& url, const std::wstring& location) {
        Report(kv::MatchHijack(*s_.marks, setting, url), location);
    }

    // A JSON value of a policy key (ExtensionSettings): each install is an entry "NAME: MEMBER".
    void JsonInstalls(const RegValue& v, const std::wstring& base, const std::wstring& name,
                      const kv::BrowserPolicyPlace& b, bool firefox) {
        // A value that is not text is passed over silently. Text that fails to parse as JSON is
        // reported as not examined, with the parser's error.
        std::string text, error;
        kv::JsonValue doc;
        if (!Text(v, text)) return;
        if (!kv::ParseJson(text, doc, error)) {
            s_.notExamined(kv::MakePolicyLocation(base, name), Say("PolicyNotJson", {kv::Utf8ToWide(error)}));
            return;
        }
        for (auto& install : kv::ExtensionSettingsInstalls(doc, firefox))
            Install(install, &b, kv::MakePolicyLocation(base, name + L": " + kv::Utf8ToWide(install.member)));
    }

    // ExtensionInstallForcelist can appear in two forms: a subkey whose values are one item each,
    // or a single value on the key holding a JSON array. Both forms are checked.
    void ChromiumInstalls(HKEY key, const std::wstring& base, const kv::BrowserPolicyPlace& b, HKEY root) {
        auto item = [&](const std::string& text, const std::wstring& location) {
            kv::PolicyInstall install;
            std::string id;
            // Items that ParseForcelistItem cannot split into an id and a URL are skipped. A
            // parsed item's single id then decides its pest through Install.
            if (!kv::ParseForcelistItem(text, id, install.url)) return;
            install.ids.push_back(id);
            Install(install, &b, location);
        };
        if (UniqueKey list = OpenForReading(root, b.key + L"\\ExtensionInstallForcelist"))
            for (auto& v : Values(list.Get())) {
                std::string text;
                if (Text(v, text))
                    item(text, kv::MakePolicyLocation(base + L"\\ExtensionInstallForcelist", v.name));
            }
        // The whole list may also be one string value of the key, a JSON array.
        std::string text, error;
        kv::JsonValue doc;
        // Unlike ExtensionSettings, a value here that is not a JSON array is passed over without a
        // not-examined report.
        if (TextOf(key, L"ExtensionInstallForcelist", text) && kv::ParseJson(text, doc, error) &&
            doc.IsArray())
            for (auto& i : doc.items)
                if (i.IsString())
                    item(i.text, kv::MakePolicyLocation(base, L"ExtensionInstallForcelist: " +
                                                                  kv::Utf8ToWide(i.text)));
        RegValue settings;
        if (ReadValue(key, L"ExtensionSettings", settings))
            JsonInstalls(settings, base, L"ExtensionSettings", b, false);
    }

    // The new-tab page is checked against the same setting's marks as the home page, and both
    // search URLs against the search setting's marks.
    void ChromiumSettings(HKEY key, const std::wstring& base) {
        static const struct {
            const wchar_t* value;
            const wchar_t* setting;
        } kSettings[] = {{L"HomepageLocation", kv::kSettingNames[0]},
                         {L"NewTabPageLocation", kv::kSettingNames[0]},
                         {L"DefaultSearchProviderSearchURL", kv::kSettingNames[2]},
                         {L"DefaultSearchProviderSuggestURL", kv::kSettingNames[2]}};
        for (auto& s : kSettings) {
            std::string url;
            if (TextOf(key, s.value, url)) Mark(s.setting, url, kv::MakePolicyLocation(base, s.value));
        }
        UniqueKey startup;
        // The subkey is opened below the key passed in, so the Recommended key's own startup list
        // is read when that key is examined.
        if (RegOpenKeyExW(key, L"RestoreOnStartupURLs", 0, KEY_READ, startup.Put()) != ERROR_SUCCESS) return;
        for (auto& v : Values(startup.Get())) {
            std::string url;
            if (Text(v, url))
                Mark(kv::kSettingNames[1], url,
                     kv::MakePolicyLocation(base + L"\\RestoreOnStartupURLs", v.name));
        }
    }

    // A proxy by policy, judged as the user's own: a server on this computer, an auto-config from a file.
    // Chromium's ProxyServer counts where ProxyMode leaves it in use (fixed_servers, or no mode), its
    // ProxyPacUrl where the mode is pac_script or none; ProxySettings holds the same as JSON.
    void ChromiumProxy(HKEY key, const std::wstring& base) {
        auto judge = [&](const std::string& mode, const std::string& server, const std::string& pac) {
            std::int32_t pest = 0;
            if (!server.empty() && (mode.empty() || mode == "fixed_servers"))
                pest = JudgeProxyServer(server, *s_.defs).pest;
            if (!pest && !pac.empty() && (mode.empty() || mode == "pac_script"))
                pest = JudgeAutoConfig(pac, *s_.defs).pest;
            return pest;
        };
        std::string mode, server, pac, text, error;
        TextOf(key, L"ProxyMode", mode);
        // Each single value is judged with the other address empty, so each one gets its own
        // location. ProxySettings is judged as a whole and reported once.
        if (TextOf(key, L"ProxyServer", server))
            Report(judge(mode, server, {}), kv::MakePolicyLocation(base, L"ProxyServer"));
        if (TextOf(key, L"ProxyPacUrl", pac))
            Report(judge(mode, {}, pac), kv::MakePolicyLocation(base, L"ProxyPacUrl"));
        kv::JsonValue settings;
        if (TextOf(key, L"ProxySettings", text) && kv::ParseJson(text, settings, error) &&
            settings.IsObject()) {
            auto field = [&](const char* name) {
                const kv::JsonValue* v = settings.Get(name);
                return v ? v->Str() : std::string();
            };
            Report(judge(field("ProxyMode"), field("ProxyServer"), field("ProxyPacUrl")),
                   kv::MakePolicyLocation(base, L"ProxySettings"));
        }
    }

    // Firefox's Proxy policy: a manual proxy's addresses where Mode is manual (or none is set), its
    // AutoConfigURL where Mode is autoConfig (or none).
    void FirefoxProxy(const std::string& mode, const std::wstring& name, const std::string& value,
                      const std::wstring& object, const std::wstring& entry) {
        // Mode is compared case-sensitively. Example: Mode "manual" with name AutoConfigURL
        // returns without judging, while an empty Mode judges every address.
        const bool pac = name == L"AutoConfigURL";
        if (!mode.empty() && mode != (pac ? "autoConfig" : "manual")) return;
        const ProxyJudgement j = pac ? JudgeAutoConfig(value, *s_.defs) : JudgeProxyServer(value, *s_.defs);
        Report(j.pest, kv::MakePolicyLocation(object, entry));
    }

    // SearchEngines\Add\N (an engine, whole) with a hijack mark in its addresses, and SearchEngines\Default
    // where it names such an engine.
    void FirefoxRegistryEngines(HKEY root, const kv::BrowserPolicyPlace& b, const std::wstring& base) {
        // An engine subkey without a Name value is skipped even when its addresses carry a mark.
        // emplace keeps the first pest recorded for a repeated name.
        UniqueKey add = OpenForReading(root, b.key + L"\\SearchEngines\\Add");
        std::map<std::string, std::int32_t> hijacked;
        if (add)
            for (auto& n : SubKeys(add.Get())) {
                UniqueKey engine = OpenForReading(root, b.key + L"\\SearchEngines\\Add\\" + n);
                std::string name, url;
                if (!engine || !TextOf(engine.Get(), L"Name", name)) continue;
                for (const wchar_t* field : {L"URLTemplate", L"SuggestURLTemplate"})
                    if (TextOf(engine.Get(), field, url))
                        if (const std::int32_t pest = kv::MatchHijack(*s_.marks, kv::kSettingNames[2], url)) {
                            Report(pest, kv::MakePolicyLocation(base + L"\\SearchEngines\\Add\\" + n, L""));
                            hijacked.emplace(name, pest);
                            break;
                        }
            }
        UniqueKey engines = OpenForReading(root, b.key + L"\\SearchEngines");
        std::string def;
        // Default must equal an engine's Name exactly, with case respected, for the Default value
        // to be reported.
        if (engines && TextOf(engines.Get(), L"Default", def))
            if (auto it = hijacked.find(def); it != hijacked.end())
                Report(it->second, kv::MakePolicyLocation(base + L"\\SearchEngines", L"Default"));
    }

    // A reference to the caller's scan, so the scan must outlive this Examiner.
    const PolicyScan& s_;
    bool stopped_ = false;
    // Shared by every policies.json examined in this run. A later file's engine of the same name
    // overwrites the earlier pest.
    std::map<std::string, std::int32_t> engineMarks_;
};

} // namespace

// Gathers candidate install folders from two sources: the definitions, after environment
// expansion, and the folder of each App Paths default value. The policy file path is built from
// each folder, and only files that exist are kept.
std::vector<std::wstring> FirefoxPolicyFiles(const kv::PolicyDefinitions& defs) {
    std::vector<std::wstring> folders, out;
    for (auto& f : defs.firefoxFolders)
        folders.push_back(ExpandEnv(f));
    for (auto& full : defs.firefoxAppPaths) {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(full, root, sub, rootName)) continue;
        UniqueKey key = OpenForReading(root, sub);
        std::string exe;
        if (!key || !TextOf(key.Get(), L"", exe)) continue;
        std::wstring path = kv::Trim(ExpandEnv(kv::Utf8ToWide(exe)));
        // Quotes are stripped only when the path both starts and ends with one and holds more than
        // the two quotes themselves.
        if (path.size() > 2 && path.front() == L'"' && path.back() == L'"')
            path = path.substr(1, path.size() - 2);
        folders.push_back(ParentOf(path));
    }
    std::set<std::wstring> seen;
    for (auto& f : folders) {
        std::wstring plain;
        // A folder that still holds '%' has an unexpanded variable and is skipped. So is one that
        // does not normalise, or a bare drive root such as "C:\" of 3 characters or fewer.
        if (f.find(L'%') != std::wstring::npos || !kv::NormalizeDrivePath(f, plain) || plain.size() <= 3)
            continue;
        const std::wstring file = plain + L"\\distribution\\policies.json";
        // The path is compared in folded case, so two spellings of one folder give one file.
        // Existence is checked through LongPath.
        if (seen.insert(kv::FoldCase(file)).second &&
            GetFileAttributesW(LongPath(file).c_str()) != INVALID_FILE_ATTRIBUTES)
            out.push_back(file);
    }
    return out;
}

// Registry places are examined first, in definition order, and policies.json files after them. The
// first Firefox place supplies the store hosts for every file, and a stop ends the run after the
// current place or file.
void ExamineBrowserPolicies(const PolicyScan& scan) {
    Examiner e(scan);
    const kv::BrowserPolicyPlace* firefox = nullptr;
    for (auto& b : scan.defs->browsers) {
        if (b.firefox) {
            if (!firefox) firefox = &b;
            e.FirefoxRegistry(b);
        } else {
            e.Chromium(b);
        }
        if (e.Stopped()) return;
    }
    for (auto& file : FirefoxPolicyFiles(*scan.defs)) {
        e.PolicyFile(file, firefox);
        if (e.Stopped()) return;
    }
}

} // namespace kvw
