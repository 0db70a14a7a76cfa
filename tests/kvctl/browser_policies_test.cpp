// Browser policies and proxies as Chrome's, Edge's and Firefox's documentation lays them out (the registry
// under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, policies.json beside firefox.exe, WinINet's values and
// connection settings, Firefox's prefs): what a quick scan reports and what it leaves alone, and their
// removal and restore, byte for byte, refused where the user may not change a machine-wide object.
#include "tests/kvctl/fixture.h"

#include "base/win/socket.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/policies.h"
#include "kvctl/core/proxies.h"
#include "kvctl/core/registry_edit.h"
#include "kvctl/core/text.h"

#include <iphlpapi.h>
#include <sddl.h>

using namespace kvtest;

namespace {

using D = RecordingCallback::Detection;

// Extension id that pest 701 lists in Definitions; PlantPolicies forces it as value "1" of
// chrome_'s ExtensionInstallForcelist, and PolicyFindings expects a 701 finding at exactly that
// value.
constexpr const char* kListed = "aajdkangkldmljmoaoehmbnchdjkgojk";   // pest 701
// Forced with an update URL on one of the store hosts named for chrome_ in Definitions. It is
// never expected among findings, and after every removal value "2" must still hold it unchanged.
constexpr const char* kStore = "cjpalhdlnbpafiamejdnhcphjbkeiagm";    // an ordinary store extension
// Forced with an update URL on a host that is not among the store hosts, so it is expected as pest
// 703, the one that `offstore = 703` names.
constexpr const char* kOffStore = "bhhhlbepdkbapadjdnnojkbgioiodbic"; // forced from a host of its own
// Member of edge_'s ExtensionSettings JSON, force_installed from a host outside edge_'s store
// list. It is expected as a 703 finding at the member "ExtensionSettings: <id>", not at the whole
// value.
constexpr const char* kOffStore2 = "ofjdlhkfgmhdenfjbfbjbnmlmocghpoj";
// Its update URL is on edge.microsoft.com, a store host for edge_, so removal keeps it. In the
// administrator test it is forced with no update URL at all and is still not reported.
constexpr const char* kEdgeStore = "odfafepnkmbhccpbejgmiehpchacaeak";

// Widens the narrow extension ids and texts so they can be joined with the wide registry paths and
// values.
std::wstring W(const std::string& s) {
    return kv::Utf8ToWide(s);
}

// Creates every missing key on the path, then writes the value. The byte count includes the NUL
// that c_str supplies.
void SetString(HKEY root, const std::wstring& sub, const wchar_t* name, const std::wstring& value,
               DWORD type = REG_SZ) {
    kvw::UniqueKey k;
    ASSERT_EQ(RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr),
              ERROR_SUCCESS);
    // REG_MULTI_SZ needs a second NUL at the end. For example, value L"a\0b" becomes L"a\0b\0",
    // and with c_str's NUL that is (4+1)*2 = 10 bytes ending in two NULs.
    const std::wstring data = type == REG_MULTI_SZ ? value + L'\0' : value;
    ASSERT_EQ(RegSetValueExW(k.Get(), name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Writes exactly the given bytes with no terminator. It serves DWORDs, connection-settings blobs
// and, in the removal test, a string stored without its NUL.
void SetBytes(HKEY root, const std::wstring& sub, const wchar_t* name, DWORD type, const std::string& data) {
    kvw::UniqueKey k;
    ASSERT_EQ(RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k.Get(), name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

std::string Dword(DWORD v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// WinINet's connection settings as Windows writes them, with data of its own after the three texts.
std::string Connections(std::uint32_t counter, std::uint32_t flags, const std::string& proxy,
                        const std::string& pac) {
    kv::ConnectionSettings s;
    // Fixed header fields. Only counter, flags, proxy and autoConfig vary between the tests.
    s.version = 0x46;
    s.counter = counter;
    s.flags = flags;
    s.proxy = proxy;
    s.bypass = "<local>";
    s.autoConfig = pac;
    s.rest = std::string("\x01\x00\x00\x00\xC0\xA8\x01\x02", 8) + std::string(24, '\0');
    return kv::EncodeConnectionSettings(s);
}

// Whether the system names the process that listens at a port of this computer (this one).
bool SystemTellsListener(std::uint16_t port) {
    // 64 KiB for the listener table. If the table is larger, the call fails and the function
    // answers false, so the test then expects no program to be named.
    std::vector<unsigned char> table(64 * 1024);
    DWORD size = static_cast<DWORD>(table.size());
    // IPv4 listeners only, each with the id of its owning process.
    if (GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
        return false;
    auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (ntohs(static_cast<u_short>(t->table[i].dwLocalPort)) == port)
            return t->table[i].dwOwningPid == GetCurrentProcessId();
    // No listener on the port, so the system named nobody.
    return false;
}

// Each test gets a fresh temporary tree for files, a program folder holding definitions, and a
// test key under HKEY_LOCAL_MACHINE. The same subkey path is reused under HKEY_CURRENT_USER, so
// every planted object stays inside these roots.
class PolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = Dir(tree_);
        SetEnvironmentVariableW(L"KVTEST_ROOT", root_.c_str());
        // The same key below both roots stands for Software where the browsers have Software\Policies.
        sub_ = machine_.SubKey();
        // Clears whatever a previous run left under the same path in HKEY_CURRENT_USER, so each
        // test starts with no user-side values.
        RegDeleteTreeW(HKEY_CURRENT_USER, sub_.c_str());
        WriteDefinitions(Dir(program_), Definitions(sub_));
        chrome_ = sub_ + L"\\Policies\\Google\\Chrome";
        edge_ = sub_ + L"\\Policies\\Microsoft\\Edge";
        firefoxKey_ = sub_ + L"\\Policies\\Mozilla\\Firefox";
        inet_ = sub_ + L"\\Internet Settings";
        install_ = root_ + L"\\Mozilla Firefox";
        policies_ = install_ + L"\\distribution\\policies.json";
        profile_ = root_ + L"\\Firefox\\Profiles\\abcd.default-release";
        // Parents come before children because CreateDirectoryW makes one level at a time. A
        // folder that already exists is simply left as it is.
        for (auto* d : {L"\\Mozilla Firefox", L"\\Mozilla Firefox\\distribution", L"\\Firefox",
                        L"\\Firefox\\Profiles", L"\\Firefox\\Profiles\\abcd.default-release"})
            CreateDirectoryW((root_ + d).c_str(), nullptr);
        exterminator_ = Create<IExterminator>(CLSID_Exterminator);
        quarantine_ = Create<IQuarantine>(CLSID_Quarantine);
        // The program folder with a trailing backslash. The same string is passed four times to
        // the exterminator and once to the quarantine.
        dir_ = kvw::Bstr(Dir(program_) + L"\\");
        VARIANT_BOOL ok = VARIANT_FALSE;
        // Only the HRESULT is asserted; the value returned in ok is not checked.
        ASSERT_EQ(CallSlot(exterminator_.Get(), 25, dir_.Get(), dir_.Get(), dir_.Get(), dir_.Get(), &ok),
                  S_OK);
        ASSERT_EQ(CallSlot(quarantine_.Get(), 14, dir_.Get(), &ok), S_OK);
        scanner_ = Create<IScanner>(CLSID_Scanner);
        // ASSERT_NO_FATAL_FAILURE stops SetUp if an assertion inside the helper failed, rather
        // than running the test on a half-made scanner.
        ASSERT_NO_FATAL_FAILURE(InitializeScanner(scanner_.Get(), Dir(program_), cb_));
    }

    // Only the HKEY_CURRENT_USER copy is deleted here; the HKEY_LOCAL_MACHINE key belongs to
    // machine_.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, sub_.c_str()); }

    static std::string Definitions(const std::wstring& sub) {
        const std::string s = Utf8(sub);
        return "version = 1\n[cookiestores]\nfirefox = Firefox | %KVTEST_ROOT%\\Firefox\n"
               "[pest 701]\nname = Coupon Helper\ncategory = Adware\nextension = " +
               std::string(kListed) +
               "\n[pest 702]\nname = Hijacked setting\nsetting = search hspart=lvs\nsetting = homepage "
               "hspart=lvs\n"
               "setting = homepage PC=MC0\n"
               "[pest 703]\nname = Extension forced by a policy\n[pest 704]\nname = Proxy on this computer\n"
               "[pest 705]\nname = Proxy auto-config from a file\n"
               "[browserpolicies]\n"
               "chromium = Google Chrome | " +
               s +
               "\\Policies\\Google\\Chrome | clients2.google.com\n"
               "chromium = Microsoft Edge | " +
               s +
               "\\Policies\\Microsoft\\Edge | edge.microsoft.com clients2.google.com\n"
               "firefox = Firefox | " +
               s +
               "\\Policies\\Mozilla\\Firefox | addons.mozilla.org\n"
               "firefoxfolder = %KVTEST_ROOT%\\Mozilla Firefox\n"
               "firefoxapppath = HKEY_CURRENT_USER\\" +
               s +
               "\\App Paths\\firefox.exe\n"
               "offstore = 703\n"
               "[proxies]\nwininet = HKEY_CURRENT_USER\\" +
               s + "\\Internet Settings\nloopback = 704\npacfile = 705\n";
    }

    // Chrome's machine-wide policies, Edge's of the user, Firefox's in the registry and in policies.json,
    // as their documentation spells them: a hijacker's entries among an administrator's.
    void PlantPolicies() {
        // Update URL on clients2.google.com, one of the store hosts that Definitions gives for
        // chrome_.
        const std::wstring store = L";https://clients2.google.com/service/update2/crx";
        SetString(HKEY_LOCAL_MACHINE, chrome_ + L"\\ExtensionInstallForcelist", L"1", W(kListed) + store);
        SetString(HKEY_LOCAL_MACHINE, chrome_ + L"\\ExtensionInstallForcelist", L"2", W(kStore) + store);
        SetString(HKEY_LOCAL_MACHINE, chrome_ + L"\\ExtensionInstallForcelist", L"3",
                  W(kOffStore) + L";https://updates.coupon-helper.example/crx/update.xml");
        // The mandatory home page is an intranet address and is not reported. The Recommended one
        // below carries hspart=lvs and is.
        SetString(HKEY_LOCAL_MACHINE, chrome_, L"HomepageLocation", L"https://intranet.corp.example/");
        SetString(HKEY_LOCAL_MACHINE, chrome_ + L"\\Recommended", L"HomepageLocation",
                  L"https://start.example/?hspart=lvs&type=hp");
        // Value "1" stays. Value "2" matches PC=MC0 regardless of case and is expected as 702; the
        // RestoreOnStartup DWORD is not reported.
        SetString(HKEY_LOCAL_MACHINE, chrome_ + L"\\RestoreOnStartupURLs", L"1",
                  L"https://portal.corp.example/");
        SetString(HKEY_LOCAL_MACHINE, chrome_ + L"\\RestoreOnStartupURLs", L"2",
                  L"http://search.example/?pc=mc0");
        SetBytes(HKEY_LOCAL_MACHINE, chrome_, L"RestoreOnStartup", REG_DWORD, Dword(4));
        // Only ProxyServer is expected, as 704, because it points at 127.0.0.1. ProxyMode is not
        // reported on its own.
        SetString(HKEY_LOCAL_MACHINE, chrome_, L"ProxyMode", L"fixed_servers");
        SetString(HKEY_LOCAL_MACHINE, chrome_, L"ProxyServer", L"http=127.0.0.1:8888;https=127.0.0.1:8888");

        // One JSON value with three members. Only the kOffStore2 member is expected; the "*" rule
        // and the kEdgeStore member must survive its removal byte for byte.
        SetString(
            HKEY_CURRENT_USER, edge_, L"ExtensionSettings",
            LR"({"*":{"installation_mode":"blocked","blocked_install_message":"Ask IT"},)"
            LR"(")" +
                W(kOffStore2) +
                LR"(":{"installation_mode":"force_installed","update_url":"https://cdn.example.net/x.xml"},)"
                LR"(")" +
                W(kEdgeStore) +
                LR"(":{"installation_mode":"normal_installed","update_url":"https://edge.microsoft.com/extensionwebstorebase/v1/crx"}})");
        // The search URL carries hspart=lvs and is expected as 702. The suggest URL and the
        // Enabled flag are not reported.
        SetString(HKEY_CURRENT_USER, edge_, L"DefaultSearchProviderSearchURL",
                  L"https://find.example/results?hspart=lvs&q={searchTerms}");
        SetString(HKEY_CURRENT_USER, edge_, L"DefaultSearchProviderSuggestURL",
                  L"https://www.bing.com/osjson.aspx?query={searchTerms}");
        SetBytes(HKEY_CURRENT_USER, edge_, L"DefaultSearchProviderEnabled", REG_DWORD, Dword(1));
        // A PAC script read from a file: URL, expected as 705 at ProxySettings.
        SetString(HKEY_CURRENT_USER, edge_, L"ProxySettings",
                  LR"({"ProxyMode":"pac_script","ProxyPacUrl":"file:///C:/ProgramData/proxy.pac"})");

        // Item "1" comes from addons.mozilla.org, the store host for firefoxKey_, and is kept.
        // Item "2", a local path, is expected as 703.
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\Extensions\\Install", L"1",
                  L"https://addons.mozilla.org/firefox/downloads/latest/ublock-origin/latest.xpi");
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\Extensions\\Install", L"2",
                  L"C:\\Users\\Public\\helper.xpi");
        // The URL matches PC=MC0 and is expected as 702; Locked is left alone.
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\Homepage", L"URL", L"https://start.example/?PC=MC0");
        SetBytes(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\Homepage", L"Locked", REG_DWORD, Dword(1));
        // A multi-line string, as Firefox's administrative template writes it.
        std::wstring lines;
        // Joins the lines with a NUL after each, so the result ends "...}\0".
        for (const wchar_t* line :
             {L"{", L"  \"uBlock0@raymondhill.net\": {\"installation_mode\": \"force_installed\",",
              L"    \"install_url\": "
              L"\"https://addons.mozilla.org/firefox/downloads/latest/ublock-origin/latest.xpi\"},",
              L"  \"helper@coupons.example\": {\"installation_mode\": \"normal_installed\",",
              L"    \"install_url\": \"file:///C:/Users/Public/helper.xpi\"}", L"}"})
            lines += std::wstring(line) + L'\0';
        // Drops that last NUL because SetString appends the closing NULs for REG_MULTI_SZ;
        // otherwise the data would end with three.
        lines.pop_back();
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_, L"ExtensionSettings", lines, REG_MULTI_SZ);
        // Engine 1 carries hspart=lvs and is expected as a 702 finding on its whole key (empty
        // value name). Default, which names it, is expected too. Engine 2 stays.
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\SearchEngines\\Add\\1", L"Name", L"Find");
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\SearchEngines\\Add\\1", L"URLTemplate",
                  L"https://find.example/results?hspart=lvs&q={searchTerms}");
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\SearchEngines\\Add\\2", L"Name", L"Intranet");
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\SearchEngines\\Add\\2", L"URLTemplate",
                  L"https://search.corp.example/?q={searchTerms}");
        SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\SearchEngines", L"Default", L"Find");

        // In the JSON, the file: install item, the hspart Additional page and the localhost
        // HTTPProxy are expected as items named by their dotted path. The store items, the
        // intranet home page and the search engine are not reported.
        WriteBytes(policies_, R"({
  "policies": {
    "DisableTelemetry": true,
    "Extensions": {
      "Install": ["https://addons.mozilla.org/firefox/downloads/somefile.xpi", "file:///C:/ProgramData/x/helper.xpi"]
    },
    "ExtensionSettings": {
      "*": {"installation_mode": "allowed"},
      "uBlock0@raymondhill.net": {"installation_mode": "force_installed",
        "install_url": "https://addons.mozilla.org/firefox/downloads/latest/ublock-origin/latest.xpi"}
    },
    "Homepage": {"URL": "https://intranet.corp.example/", "Additional": ["https://go.example/?hspart=lvs"]},
    "SearchEngines": {"Add": [{"Name": "Intranet", "URLTemplate": "https://search.corp.example/?q={searchTerms}"}]},
    "Proxy": {"Mode": "manual", "HTTPProxy": "localhost:3128", "UseHTTPProxyForAllProtocols": true}
  }
}
)");
    }

    // The sixteen findings that PlantPolicies must yield, sorted the same way as Registry's
    // result. A location is the key path with its hive name, plus a value name, a JSON member or a
    // list item; an empty name means the whole key.
    std::vector<D> PolicyFindings() const {
        const std::wstring hklm = L"HKEY_LOCAL_MACHINE\\", hkcu = L"HKEY_CURRENT_USER\\";
        std::vector<D> v{
            {701, kv::MakePolicyLocation(hklm + chrome_ + L"\\ExtensionInstallForcelist", L"1")},
            {703, kv::MakePolicyLocation(hklm + chrome_ + L"\\ExtensionInstallForcelist", L"3")},
            {702, kv::MakePolicyLocation(hklm + chrome_ + L"\\Recommended", L"HomepageLocation")},
            {702, kv::MakePolicyLocation(hklm + chrome_ + L"\\RestoreOnStartupURLs", L"2")},
            {704, kv::MakePolicyLocation(hklm + chrome_, L"ProxyServer")},
            {705, kv::MakePolicyLocation(hkcu + edge_, L"ProxySettings")},
            {704, kv::MakePolicyLocation(policies_, L"Proxy.HTTPProxy")},
            {703, kv::MakePolicyLocation(hkcu + edge_, L"ExtensionSettings: " + W(kOffStore2))},
            {702, kv::MakePolicyLocation(hkcu + edge_, L"DefaultSearchProviderSearchURL")},
            {703, kv::MakePolicyLocation(hklm + firefoxKey_ + L"\\Extensions\\Install", L"2")},
            {703, kv::MakePolicyLocation(hklm + firefoxKey_, L"ExtensionSettings: helper@coupons.example")},
            {702, kv::MakePolicyLocation(hklm + firefoxKey_ + L"\\Homepage", L"URL")},
            {702, kv::MakePolicyLocation(hklm + firefoxKey_ + L"\\SearchEngines\\Add\\1", L"")},
            {702, kv::MakePolicyLocation(hklm + firefoxKey_ + L"\\SearchEngines", L"Default")},
            {703,
             kv::MakePolicyLocation(policies_, L"Extensions.Install: file:///C:/ProgramData/x/helper.xpi")},
            {702, kv::MakePolicyLocation(policies_, L"Homepage.Additional: https://go.example/?hspart=lvs")},
        };
        return Sorted(v);
    }

    // Orders by location and then pest id, so two pests at one location compare in a fixed order.
    // Plain vector equality then tests the same set of findings.
    static std::vector<D> Sorted(std::vector<D> v) {
        std::sort(v.begin(), v.end(), [](const D& a, const D& b) {
            return std::tie(a.location, a.pestId) < std::tie(b.location, b.pestId);
        });
        return v;
    }

    // Clears earlier detections and runs one scan step, which must report completion. The sorted
    // detections come back, while cb_ also keeps that run's verbose and starting messages.
    std::vector<D> Registry() {
        cb_.Clear();
        VARIANT_BOOL done = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(scanner_.Get(), 13, &done), S_OK);
        EXPECT_EQ(done, VARIANT_TRUE);
        return Sorted(cb_.detections);
    }

    // reason_ receives the exterminator's explanation; the tests read it after a refused removal.
    bool Remove(LONG pest, const std::wstring& location) {
        return RemoveObject(exterminator_.Get(), pest, location, reason_);
    }

    bool RestoreAll() { return RestoreEverySession(quarantine_.Get(), reason_); }

    // Snapshot of both test keys and the three files, compared to show that a scan or a refused
    // removal changes nothing and that restore gives back every byte.
    std::string State() const {
        return "machine\n" + KeySnapshot(HKEY_LOCAL_MACHINE, sub_) + "user\n" +
               KeySnapshot(HKEY_CURRENT_USER, sub_) + "policies.json " + Snapshot(policies_) + "\nprefs.js " +
               Snapshot(profile_ + L"\\prefs.js") + "\nuser.js " + Snapshot(profile_ + L"\\user.js");
    }

    // Raw bytes of one value. "(no key)" and "(none)" tell a missing key from a missing value. A
    // value over 64 KiB also reads as "(none)". *type is written only on success.
    static std::string Value(HKEY root, const std::wstring& sub, const wchar_t* name, DWORD* type = nullptr) {
        kvw::UniqueKey k;
        if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) return "(no key)";
        std::string data(64 * 1024, '\0');
        DWORD size = static_cast<DWORD>(data.size()), t = 0;
        if (RegQueryValueExW(k.Get(), name, nullptr, &t, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS)
            return "(none)";
        if (type) *type = t;
        data.resize(size);
        return data;
    }

    // Decodes the bytes as REG_SZ text; "(not text)" marks data that does not decode.
    static std::string Text(const std::string& data) {
        std::string text;
        return kv::RegistryValueText(kv::kRegSz, data, text) ? text : "(not text)";
    }

    // tree_ holds the files that %KVTEST_ROOT% names; program_ holds the definitions and the
    // folder handed to the COM objects.
    TempFolder tree_, program_;
    // Its SubKey path is reused under HKEY_CURRENT_USER, so both hives share sub_.
    TestKey machine_{HKEY_LOCAL_MACHINE};
    std::wstring root_, sub_, chrome_, edge_, firefoxKey_, inet_, install_, policies_, profile_, reason_;
    kvw::Bstr dir_;
    ComPtr<IScanner> scanner_;
    ComPtr<IExterminator> exterminator_;
    ComPtr<IQuarantine> quarantine_;
    RecordingCallback cb_;
};

TEST_F(PolicyTest, TheRegistryStepFindsHijackingPoliciesAndLeavesAnAdministratorsAlone) {
    PlantPolicies();
    const std::string before = State();
    EXPECT_EQ(Registry(), PolicyFindings());
    // Any verbose message would mean the scan complained about a planted object; the first one is
    // printed.
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
    // Location of chrome_'s key with no value name. The scan must announce it among the objects it
    // starts examining.
    const std::wstring examined = kv::MakePolicyLocation(L"HKEY_LOCAL_MACHINE\\" + chrome_, L"");
    EXPECT_NE(std::find(cb_.starting.begin(), cb_.starting.end(), examined), cb_.starting.end());
    EXPECT_EQ(State(), before) << "a scan changes nothing";
}

// Nothing of an administrator's ordinary policies is reported: store extensions on no list, an intranet
// home page and search, a company's proxy and wpad.
TEST_F(PolicyTest, AnAdministratorsOrdinaryPoliciesAndProxiesAreNeverReported) {
    const std::wstring store = L";https://clients2.google.com/service/update2/crx";
    SetString(HKEY_LOCAL_MACHINE, chrome_ + L"\\ExtensionInstallForcelist", L"1", W(kStore) + store);
    // kEdgeStore forced with no update URL at all is not reported either.
    SetString(HKEY_LOCAL_MACHINE, chrome_ + L"\\ExtensionInstallForcelist", L"2", W(kEdgeStore));
    SetString(HKEY_LOCAL_MACHINE, chrome_, L"HomepageLocation", L"http://intranet/");
    SetString(HKEY_LOCAL_MACHINE, chrome_, L"DefaultSearchProviderSearchURL",
              L"https://search.corp/?q={searchTerms}");
    SetString(HKEY_CURRENT_USER, edge_, L"ExtensionSettings",
              LR"({")" + W(kEdgeStore) +
                  LR"(":{"installation_mode":"force_installed"},"*":{"installation_mode":"blocked"}})");
    SetString(HKEY_CURRENT_USER, edge_, L"NewTabPageLocation", L"https://portal.corp.example/news");
    SetString(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\Extensions\\Install", L"1",
              L"https://addons.mozilla.org/firefox/downloads/somefile.xpi");
    // With Mode "system", the loopback HTTPProxy is not reported.
    WriteBytes(policies_, R"({"policies":{"Homepage":{"URL":"https://intranet.corp.example/","Locked":true},)"
                          R"("Proxy":{"Mode":"system","HTTPProxy":"127.0.0.1:3128"}}})");
    SetString(HKEY_LOCAL_MACHINE, chrome_, L"ProxyServer", L"proxy.corp.example:8080");
    // ProxyMode "direct" means the loopback ProxyServer in the same JSON is not reported.
    SetString(HKEY_CURRENT_USER, edge_, L"ProxySettings",
              LR"({"ProxyMode":"direct","ProxyServer":"127.0.0.1:1"})");
    SetBytes(HKEY_CURRENT_USER, inet_, L"ProxyEnable", REG_DWORD, Dword(1));
    SetString(HKEY_CURRENT_USER, inet_, L"ProxyServer",
              L"http=proxy.corp.example:3128;https=proxy.corp.example:3128");
    // The wpad address is not a file: URL, so no 705 finding.
    SetString(HKEY_CURRENT_USER, inet_, L"AutoConfigURL", L"http://wpad/wpad.dat");
    SetBytes(HKEY_CURRENT_USER, inet_ + L"\\Connections", L"DefaultConnectionSettings", REG_BINARY,
             Connections(3, 1 | 2 | 4, "proxy.corp.example:3128", "http://wpad/wpad.dat"));
    // A proxy on this computer that is switched off is not in use.
    SetBytes(HKEY_CURRENT_USER, inet_ + L"\\Connections", L"SavedLegacySettings", REG_BINARY,
             Connections(2, 1, "127.0.0.1:8888", ""));
    // Later lines override earlier ones. network.proxy.type ends at 0, so the loopback socks pref
    // is not reported.
    WriteBytes(profile_ + L"\\prefs.js", "user_pref(\"network.proxy.type\", 1);\n"
                                         "user_pref(\"network.proxy.http\", \"proxy.corp.example\");\n"
                                         "user_pref(\"network.proxy.http_port\", 3128);\n"
                                         "user_pref(\"network.proxy.socks\", \"127.0.0.1\");\n"
                                         "user_pref(\"network.proxy.type\", 0);\n");
    EXPECT_EQ(Registry(), std::vector<D>{});
    EXPECT_TRUE(cb_.verbose.empty()) << Utf8(cb_.verbose.empty() ? L"" : cb_.verbose[0]);
}

// A proxy on this computer is reported with the program that listens there, however the address is
// written; an auto-config read from a file too; the connection settings are judged where the values are
// switched off. Firefox's proxy comes from its prefs and the user.js the browser applies at every start.
TEST_F(PolicyTest, ProxiesOnThisComputerAndAutoConfigFromAFileAreFoundWithTheirProgram) {
    // Winsock must be started before socket(); the shared_ptr's deleter calls WSACleanup on every
    // exit path, including a failed ASSERT.
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    const std::shared_ptr<void> cleanup(nullptr, [](void*) { WSACleanup(); });
    const kvw::Unique<base::win::SocketTraits> listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(listener);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof addr;
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.Get(), 1), 0);
    ASSERT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::wstring port = std::to_wstring(ntohs(addr.sin_port));
    // The program listening is this one, where the system tells who listens (Wine does not).
    std::wstring self(32768, L'\0');
    // Trims the buffer to the length of the path returned.
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    // Where the listener cannot be named, the expected location names no program.
    if (!SystemTellsListener(ntohs(addr.sin_port))) self.clear();

    // The same loopback port written two ways, dotted and as one hex number. Both parts belong to
    // the single ProxyServer finding that names this program.
    const std::wstring server = L"http=127.0.0.1:" + port + L";https=0x7f000001:" + port;
    SetBytes(HKEY_CURRENT_USER, inet_, L"ProxyEnable", REG_DWORD, Dword(1));
    SetString(HKEY_CURRENT_USER, inet_, L"ProxyServer", server);
    SetString(HKEY_CURRENT_USER, inet_, L"AutoConfigURL", L"file:///C:/Users/Public/Documents/proxy.pac");
    SetBytes(
        HKEY_CURRENT_USER, inet_ + L"\\Connections", L"DefaultConnectionSettings", REG_BINARY,
        Connections(5, 1 | 2 | 4, kv::WideToUtf8(server), "file:///C:/Users/Public/Documents/proxy.pac"));
    // The values say otherwise; WinINet reads these first.
    SetBytes(HKEY_CURRENT_USER, inet_ + L"\\Connections", L"SavedLegacySettings", REG_BINARY,
             Connections(4, 1 | 2, "localhost:9", ""));
    // prefs.js says type 5, but user.js below sets type 1 with an SSL proxy at [::1]. That gives a
    // finding at profile_ whose address joins host and port. No program is named; the listener is
    // bound on IPv4 loopback only.
    WriteBytes(profile_ + L"\\prefs.js", "user_pref(\"network.proxy.type\", 5);\n");
    WriteBytes(profile_ + L"\\user.js", "user_pref(\"network.proxy.type\", 1);\n"
                                        "user_pref(\"network.proxy.ssl\", \"[::1]\");\n"
                                        "user_pref(\"network.proxy.ssl_port\", " +
                                            Utf8(port) + ");\n");
    // AutoConfigURL and the connection settings hold the same file: PAC, and only one 705 finding
    // is expected, at AutoConfigURL.
    const std::wstring key = L"HKEY_CURRENT_USER\\" + inet_;
    EXPECT_EQ(Registry(),
              Sorted({{704, kv::MakeProxyLocation(key, L"ProxyServer", server, self)},
                      {704, kv::MakeProxyLocation(key, L"ProxyServer", L"localhost:9")},
                      {705, kv::MakeProxyLocation(key, L"AutoConfigURL",
                                                  L"file:///C:/Users/Public/Documents/proxy.pac")},
                      {704, kv::MakeProxyLocation(profile_, L"network.proxy.ssl", L"[::1]:" + port)}}));
}

// Every finding is removed exactly (the one value, the one member, the one item) and comes back byte for
// byte with its type; the proxy's connection settings change with its value, as WinINet keeps them.
TEST_F(PolicyTest, RemovalTakesExactlyTheFindingAndRestoreGivesEveryByteBack) {
    PlantPolicies();
    SetBytes(HKEY_CURRENT_USER, inet_, L"ProxyEnable", REG_DWORD, Dword(1));
    // Written without its terminating NUL, as programs often write a string; it comes back so.
    const std::wstring server = L"127.0.0.1:8877";
    SetBytes(HKEY_CURRENT_USER, inet_, L"ProxyServer", REG_SZ,
             std::string(reinterpret_cast<const char*>(server.data()), server.size() * sizeof(wchar_t)));
    SetString(HKEY_CURRENT_USER, inet_, L"ProxyOverride", L"<local>");
    // One blob with counter 9 and flags 1|2 goes into both connection-settings values, so both
    // must change alike.
    const std::string blob = Connections(9, 1 | 2, "127.0.0.1:8877", "");
    SetBytes(HKEY_CURRENT_USER, inet_ + L"\\Connections", L"DefaultConnectionSettings", REG_BINARY, blob);
    SetBytes(HKEY_CURRENT_USER, inet_ + L"\\Connections", L"SavedLegacySettings", REG_BINARY, blob);
    WriteBytes(profile_ + L"\\prefs.js", "// Mozilla User Preferences\n"
                                         "user_pref(\"browser.startup.page\", 3);\n"
                                         "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
                                         "user_pref(\"network.proxy.http_port\", 8877);\n"
                                         "user_pref(\"network.proxy.type\", 1);\n");
    const std::string before = State();
    const std::string json = ReadBytes(policies_);
    const std::vector<D> found = Registry();
    // Two more than PolicyFindings: WinINet's ProxyServer and the profile's network.proxy.http.
    ASSERT_EQ(found.size(), PolicyFindings().size() + 2);
    // Removes every finding in scan order. A failure prints the location and the reason.
    for (auto& d : found)
        EXPECT_TRUE(Remove(d.pestId, d.location)) << Utf8(d.location) << ": " << Utf8(reason_);

    EXPECT_EQ(Registry(), std::vector<D>{}) << "nothing found is left";
    const std::wstring forcelist = chrome_ + L"\\ExtensionInstallForcelist";
    // Only value "1" is gone; value "2" beside it still holds the store extension.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, forcelist, L"1"), "(none)");
    EXPECT_EQ(Text(Value(HKEY_LOCAL_MACHINE, forcelist, L"2")),
              Utf8(W(kStore)) + ";https://clients2.google.com/service/update2/crx");
    // The administrator's mandatory home page is untouched, although the Recommended one in a
    // subkey was removed.
    EXPECT_EQ(Text(Value(HKEY_LOCAL_MACHINE, chrome_, L"HomepageLocation")),
              "https://intranet.corp.example/");
    // Only the kOffStore2 member is cut from the JSON; the remaining members are unchanged.
    EXPECT_EQ(
        Text(Value(HKEY_CURRENT_USER, edge_, L"ExtensionSettings")),
        R"({"*":{"installation_mode":"blocked","blocked_install_message":"Ask IT"},")" +
            std::string(kEdgeStore) +
            R"(":{"installation_mode":"normal_installed","update_url":"https://edge.microsoft.com/extensionwebstorebase/v1/crx"}})");
    DWORD type = 0;
    // After a member is cut from the multi-string JSON, it is written back as REG_MULTI_SZ.
    Value(HKEY_LOCAL_MACHINE, firefoxKey_, L"ExtensionSettings", &type);
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    // The Add\1 engine goes with its whole key; Add\2 stays.
    EXPECT_EQ(KeySnapshot(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\SearchEngines\\Add\\1"), "missing");
    EXPECT_NE(KeySnapshot(HKEY_LOCAL_MACHINE, firefoxKey_ + L"\\SearchEngines\\Add\\2"), "missing");
    const std::string after = ReadBytes(policies_);
    EXPECT_EQ(after.find("helper.xpi"), std::string::npos);
    EXPECT_EQ(after.find("hspart"), std::string::npos);
    // The file shrinks by exactly the removed texts, together with a leading ", " where the item
    // followed another. The Additional item was alone, so no comma goes with it, and every other
    // byte of spacing is kept.
    EXPECT_EQ(after.size(), json.size() - std::string(R"(, "file:///C:/ProgramData/x/helper.xpi")").size() -
                                std::string(R"("https://go.example/?hspart=lvs")").size() -
                                std::string(R"(, "HTTPProxy": "localhost:3128")").size());
    EXPECT_NE(after.find(R"("Proxy": {"Mode": "manual", "UseHTTPProxyForAllProtocols": true})"),
              std::string::npos);
    EXPECT_NE(after.find(R"("Additional": [])"), std::string::npos);
    // WinINet's proxy is off and gone from the values and both connection settings alike.
    EXPECT_EQ(Value(HKEY_CURRENT_USER, inet_, L"ProxyServer"), "(none)");
    // The proxy is switched off as a four-byte DWORD 0, while ProxyOverride is kept.
    EXPECT_EQ(Value(HKEY_CURRENT_USER, inet_, L"ProxyEnable"), Dword(0));
    EXPECT_EQ(Text(Value(HKEY_CURRENT_USER, inet_, L"ProxyOverride")), "<local>");
    // In both blobs the proxy bit is cleared, leaving flags 1. The proxy text is emptied, and the
    // counter goes up once, from 9 to 10. The bypass list and the 32 trailing bytes are kept.
    for (const wchar_t* name : {L"DefaultConnectionSettings", L"SavedLegacySettings"}) {
        kv::ConnectionSettings s;
        std::string error;
        ASSERT_TRUE(
            kv::ParseConnectionSettings(Value(HKEY_CURRENT_USER, inet_ + L"\\Connections", name), s, error));
        EXPECT_EQ(s.flags, 1u);
        EXPECT_EQ(s.proxy, "");
        EXPECT_EQ(s.counter, 10u);
        EXPECT_EQ(s.bypass, "<local>");
        EXPECT_EQ(s.rest.size(), 32u);
    }
    // The two proxy lines are gone, while the startup line, the type line and the header comment
    // stay.
    EXPECT_EQ(ReadBytes(profile_ + L"\\prefs.js"), "// Mozilla User Preferences\n"
                                                   "user_pref(\"browser.startup.page\", 3);\n"
                                                   "user_pref(\"network.proxy.type\", 1);\n");

    // Restores every session the removals made. The full snapshot must then equal the one taken
    // before the scan, and no session may remain.
    ASSERT_TRUE(RestoreAll()) << Utf8(reason_);
    EXPECT_EQ(State(), before);
    EXPECT_TRUE(ListSessions(quarantine_.Get()).empty());
}

// Without the right to change a machine-wide object its removal is refused, naming the object and why;
// nothing changes and no session is left. A policies.json that is a link is never followed.
TEST_F(PolicyTest, AMachineWideObjectTheUserMayNotChangeIsRefusedAndALinkIsNeverFollowed) {
    PlantPolicies();
    const std::wstring forcelist = L"HKEY_LOCAL_MACHINE\\" + chrome_ + L"\\ExtensionInstallForcelist";
    // Turns an SDDL text into a descriptor, frees it through UniqueLocalMem, and sets it as the
    // key's DACL.
    auto secure = [](HKEY key, const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
        const base::win::UniqueLocalMem owner(sd);
        ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    };
    {
        kvw::UniqueKey k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (chrome_ + L"\\ExtensionInstallForcelist").c_str(), 0,
                                WRITE_DAC, k.Put()),
                  ERROR_SUCCESS);
        // Everyone may read it; nobody may change a value or delete it.
        secure(k.Get(), L"D:(D;;0x10006;;;WD)(A;;KA;;;WD)");
    }
    const std::string before = State();
    // Removal of the off-store forcelist value must be refused. The reason names the key and an
    // administrator, and no state changes.
    EXPECT_FALSE(Remove(703, kv::MakePolicyLocation(forcelist, L"3")));
    EXPECT_NE(reason_.find(forcelist), std::wstring::npos) << Utf8(reason_);
    EXPECT_NE(reason_.find(L"administrator"), std::wstring::npos) << Utf8(reason_);
    EXPECT_EQ(State(), before);

    // policies.json in the program files: its security lets the user read it, no more.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The policies.json DACL denies writing and then allows all.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;FW;;;WD)(A;;FA;;;WD)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    const base::win::UniqueLocalMem sdOwner(sd);
    ASSERT_TRUE(SetFileSecurityW(policies_.c_str(), DACL_SECURITY_INFORMATION, sd));
    const std::string locked = State();
    const std::wstring item =
        kv::MakePolicyLocation(policies_, L"Extensions.Install: file:///C:/ProgramData/x/helper.xpi");
    // The same holds for one item of policies.json: a refused removal must leave no session
    // behind.
    EXPECT_FALSE(Remove(703, item));
    EXPECT_NE(reason_.find(policies_), std::wstring::npos) << Utf8(reason_);
    EXPECT_NE(reason_.find(L"administrator"), std::wstring::npos) << Utf8(reason_);
    EXPECT_EQ(State(), locked);
    EXPECT_TRUE(ListSessions(quarantine_.Get()).empty());

    {
        kvw::UniqueKey k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (chrome_ + L"\\ExtensionInstallForcelist").c_str(), 0,
                                WRITE_DAC, k.Put()),
                  ERROR_SUCCESS);
        secure(k.Get(), L"D:(A;;KA;;;WD)");
    }
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    const base::win::UniqueLocalMem open(sd);
    ASSERT_TRUE(SetFileSecurityW(policies_.c_str(), DACL_SECURITY_INFORMATION, sd));

    // A link where policies.json belongs: the scan says so and the removal never writes through it.
    const std::wstring elsewhere = root_ + L"\\elsewhere.json";
    WriteBytes(elsewhere, ReadBytes(policies_));
    DeleteFileW(policies_.c_str());
    MakeHostLink(policies_, elsewhere);
    // The scan must report nothing at policies_ and say why in a verbose message.
    Registry();
    EXPECT_EQ(std::count_if(cb_.detections.begin(), cb_.detections.end(),
                            [&](const D& d) { return d.location.find(policies_) != std::wstring::npos; }),
              0);
    EXPECT_FALSE(cb_.verbose.empty());
    const std::string linked = ReadBytes(elsewhere);
    // The item found before the link appeared must be refused with a reason that mentions the
    // link, and the target must keep every byte.
    EXPECT_FALSE(Remove(703, item));
    EXPECT_NE(reason_.find(L"link"), std::wstring::npos) << Utf8(reason_);
    EXPECT_EQ(ReadBytes(elsewhere), linked);
    EXPECT_TRUE(ListSessions(quarantine_.Get()).empty());
}

// A setting that changed since it was found is left as it is: the removal names what it no longer holds.
TEST_F(PolicyTest, ASettingThatChangedSinceTheScanIsLeftAsItIs) {
    // Only WinINet's proxy is planted, so the scan finds exactly one object.
    SetBytes(HKEY_CURRENT_USER, inet_, L"ProxyEnable", REG_DWORD, Dword(1));
    SetString(HKEY_CURRENT_USER, inet_, L"ProxyServer", L"127.0.0.1:8877");
    const std::vector<D> found = Registry();
    ASSERT_EQ(found.size(), 1u);
    // The value changes between the scan and the removal.
    SetString(HKEY_CURRENT_USER, inet_, L"ProxyServer", L"proxy.corp.example:3128");
    const std::string before = State();
    // The removal is refused and names what the value no longer holds, and nothing changes.
    EXPECT_FALSE(Remove(found[0].pestId, found[0].location));
    EXPECT_NE(reason_.find(L"no longer holds 127.0.0.1:8877"), std::wstring::npos) << Utf8(reason_);
    EXPECT_EQ(State(), before);
    // HomepageLocation was never planted in this test, so its removal is refused the same way.
    EXPECT_FALSE(Remove(702, kv::MakePolicyLocation(L"HKEY_LOCAL_MACHINE\\" + chrome_, L"HomepageLocation")));
    EXPECT_NE(reason_.find(L"no longer"), std::wstring::npos) << Utf8(reason_);
}

} // namespace
