// Browser policies and proxies in the core: their locations, the browsers' policy layouts as their
// documentation spells them, the addresses a proxy setting names, WinINet's connection settings and the
// registry values' text, and the places a crafted session may name.
#include "kvctl/core/definitions.h"
#include "kvctl/core/policies.h"
#include "kvctl/core/proxies.h"
#include "kvctl/core/registry_edit.h"
#include "kvctl/core/session.h"
#include "kvctl/core/text.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

TEST(PolicyLocations, RoundTripWhateverTheEntryHolds) {
    const std::wstring key =
        L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Google\\Chrome\\ExtensionInstallForcelist";
    EXPECT_EQ(kv::MakePolicyLocation(key, L"1"), L"Policy \"" + key + L"\" (1)");
    for (const std::wstring entry :
         {L"1", L"ExtensionSettings: abc,def", L"Extensions.Install: https://x/(a).xpi)",
          L"SearchEngines.Add: Name \"with\" quotes", L""}) {
        std::wstring object, back;
        ASSERT_TRUE(kv::ParsePolicyLocation(kv::MakePolicyLocation(key, entry), object, back))
            << kv::WideToUtf8(entry);
        EXPECT_EQ(object, key);
        EXPECT_EQ(back, entry);
    }
    std::wstring name, member;
    kv::SplitPolicyEntry(L"ExtensionSettings: a: b", name, member);
    EXPECT_EQ(name, L"ExtensionSettings");
    EXPECT_EQ(member, L"a: b");
    std::wstring object, entry;
    for (const wchar_t* bad : {L"Policy \"\" (1)", L"Policy \"x\" (1", L"Policy \"x\" ()", L"Policy \"x\"x",
                               L"RegValue \"x\" (1)", L"Policy x"})
        EXPECT_FALSE(kv::ParsePolicyLocation(bad, object, entry)) << kv::WideToUtf8(bad);
}

// The program listening is the last quoted part: a value that imitates the form cannot move it.
TEST(ProxyLocations, RoundTripAndTheProgramCannotBeForged) {
    const std::wstring key =
        L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    struct Case {
        const wchar_t *value, *program;
    } cases[] = {{L"127.0.0.1:8080", L""},
                 {L"127.0.0.1:8080", L"C:\\Program Files\\Ad\\inject.exe"},
                 {L"http=127.0.0.1:1;https=x:2", L""},
                 {L"1.2.3.4) via \"C:\\Windows\\explorer.exe", L"C:\\x\\real.exe"},
                 {L"1.2.3.4) via \"C:\\Windows\\explorer.exe\"", L""}};
    for (auto& c : cases) {
        std::wstring object, name, value, program;
        const std::wstring location = kv::MakeProxyLocation(key, L"ProxyServer", c.value, c.program);
        ASSERT_TRUE(kv::ParseProxyLocation(location, object, name, value, program))
            << kv::WideToUtf8(location);
        EXPECT_EQ(object, key);
        EXPECT_EQ(name, L"ProxyServer");
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(program, c.program);
    }
    std::wstring object, name, value, program;
    for (const wchar_t* bad :
         {L"Proxy \"k\" (ProxyServer)", L"Proxy \"k\" (: x)", L"Proxy \"k\" (a: b) via \"\"",
          L"Proxy \"k\" (a: b) x", L"Policy \"k\" (a: b)"})
        EXPECT_FALSE(kv::ParseProxyLocation(bad, object, name, value, program)) << kv::WideToUtf8(bad);
}

TEST(PolicyStores, AnAddressIsTheStoresOnlyByItsHost) {
    const std::vector<std::string> chrome = {"clients2.google.com"};
    struct Case {
        const char* url;
        bool store;
    } cases[] = {
        {"", true}, // no address: the store's, as the browser takes it
        {"https://clients2.google.com/service/update2/crx", true},
        {"HTTPS://Clients2.Google.COM./service/update2/crx?x=1", true},
        {"http://clients2.google.com:443/service/update2/crx", true},
        {"https://clients2.google.com.evil.example/service/update2/crx", false},
        {"https://clients2.google.com@evil.example/crx", false},
        {"https://evil.example\\@clients2.google.com/crx", false},
        {"https://clients2%2egoogle.com/crx", false},
        {"https://updates.example.com/crx.xml", false},
        {"file:///C:/ext/update.xml", false},
        {"C:\\ext\\x.crx", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(kv::FromStore(c.url, chrome), c.store) << c.url;
    EXPECT_EQ(kv::UrlHost("https://Edge.Microsoft.com/extensionwebstorebase/v1/crx"), "edge.microsoft.com");

    std::string id, url;
    ASSERT_TRUE(kv::ParseForcelistItem(
        "jdomodgcaefkonkoihbkaciejfkdgikd;https://clients2.google.com/service/update2/crx", id, url));
    EXPECT_EQ(id, "jdomodgcaefkonkoihbkaciejfkdgikd");
    EXPECT_EQ(url, "https://clients2.google.com/service/update2/crx");
    ASSERT_TRUE(kv::ParseForcelistItem(" gbchcmhmhahfdphkhkmpfmihenigjmpp ", id, url));
    EXPECT_EQ(id, "gbchcmhmhahfdphkhkmpfmihenigjmpp");
    EXPECT_EQ(url, "");
    EXPECT_FALSE(kv::ParseForcelistItem(";https://x", id, url));
}

kv::JsonValue Json(const std::string& text) {
    kv::JsonValue v;
    std::string error;
    EXPECT_TRUE(kv::ParseJson(text, v, error)) << error;
    return v;
}

// ExtensionSettings as Microsoft Edge's and Firefox's documentation give it: the defaults ("*"), blocked,
// allowed and removed members install nothing; the force and normal installs are taken with their ids and
// addresses.
TEST(PolicyInstalls, ExtensionSettingsAsTheDocumentationSpellsIt) {
    const kv::JsonValue edge = Json(R"({
  "abcdefghijklmnopabcdefghijklmnop": {"blocked_permissions": ["history"], "installation_mode": "allowed"},
  "bcdefghijklmnopabcdefghijklmnopa": {"allowed_permissions": ["downloads"], "installation_mode": "force_installed",
                                       "update_url": "https://contoso.com/update_url"},
  "cdefghijklmnopabcdefghijklmnopab": {"blocked_install_message": "Custom error message.", "installation_mode": "blocked"},
  "*": {"installation_mode": "blocked", "install_sources": ["https://company-intranet/apps"]},
  "defghijklmnopabcdefghijklmnopabc,efghijklmnopabcdefghijklmnopabcd": {"installation_mode": "normal_installed"},
  "update_url:https://www.contoso.com/update.xml": {"installation_mode": "force_installed"}
})");
    const auto installs = kv::ExtensionSettingsInstalls(edge, false);
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(installs[0].member, "bcdefghijklmnopabcdefghijklmnopa");
    EXPECT_EQ(installs[0].url, "https://contoso.com/update_url");
    EXPECT_EQ(installs[1].ids, (std::vector<std::string>{"defghijklmnopabcdefghijklmnopabc",
                                                         "efghijklmnopabcdefghijklmnopabcd"}));
    EXPECT_EQ(installs[1].url, "");

    const kv::JsonValue firefox = Json(R"({
  "*": {"blocked_install_message": "Custom error message.", "install_sources": ["https://yourwebsite.com/*"],
        "installation_mode": "blocked"},
  "uBlock0@raymondhill.net": {"installation_mode": "force_installed",
        "install_url": "https://addons.mozilla.org/firefox/downloads/latest/ublock-origin/latest.xpi"},
  "https-everywhere@eff.org": {"installation_mode": "allowed", "updates_disabled": false},
  "helper@coupons.example": {"installation_mode": "normal_installed", "install_url": "file:///C:/Users/u/AppData/x.xpi"}
})");
    const auto ff = kv::ExtensionSettingsInstalls(firefox, true);
    ASSERT_EQ(ff.size(), 2u);
    EXPECT_EQ(ff[0].ids, std::vector<std::string>{"uBlock0@raymondhill.net"});
    EXPECT_TRUE(kv::FromStore(ff[0].url, {"addons.mozilla.org"}));
    EXPECT_EQ(ff[1].member, "helper@coupons.example");
    EXPECT_FALSE(kv::FromStore(ff[1].url, {"addons.mozilla.org"}));
}

// An entry of policies.json is cut out with one separator, whatever place it has, where the browser reads it
// (of a key written twice, the last), with every repetition of itself.
TEST(PolicyEntries, PoliciesJsonEntriesAreCutByTheirSpans) {
    const std::string file = R"({
  "policies": {
    "Extensions": {"Install": ["https://addons.mozilla.org/a.xpi", "C:\\ext\\helper.xpi"], "Locked": []},
    "Homepage": {"URL": "https://start.hijack.example/", "Locked": true},
    "SearchEngines": {"Add": [{"Name": "Hijack", "URLTemplate": "https://find.example/?q={searchTerms}"},
                              {"Name": "Intranet", "URLTemplate": "https://search.corp/?q={searchTerms}"}],
                      "Default": "Hijack"}
  }
})";
    struct Case {
        std::string file;
        const char *path, *child, *after;
    } cases[] = {
        {file, "Extensions.Install", "C:\\ext\\helper.xpi",
         R"("Install": ["https://addons.mozilla.org/a.xpi"], "Locked")"},
        {file, "Homepage.URL", "", R"("Homepage": {"Locked": true})"},
        {file, "SearchEngines.Add", "Hijack", R"("Add": [{"Name": "Intranet")"},
        {file, "SearchEngines.Default", "", "{searchTerms}\"}]}\n  }\n}"},
        // The browser reads the last Homepage, and the first URL of it once the second is gone.
        {R"({"policies":{"Homepage":{"URL":"a"},"Homepage":{"URL":"b","URL":"c","Locked":true}}})",
         "Homepage.URL", "", R"({"policies":{"Homepage":{"URL":"a"},"Homepage":{"Locked":true}}})"},
        {R"({"policies":{"Extensions":{"Install":["x","y","x"]}}})", "Extensions.Install", "x",
         R"({"policies":{"Extensions":{"Install":["y"]}}})"},
    };
    for (auto& c : cases) {
        kv::ProfileFileEdit edit;
        edit.before = c.file;
        std::string error;
        ASSERT_TRUE(kv::CutJsonEntries(
            Json(c.file), kv::PolicyJsonEntries(kv::SplitPolicyPath(c.path), c.child), edit, error))
            << error;
        ASSERT_FALSE(edit.cuts.empty()) << c.path;
        const std::string after = edit.After();
        EXPECT_NE(after.find(c.after), std::string::npos) << c.path << "\n" << after;
        kv::JsonValue ignored;
        EXPECT_TRUE(kv::ParseJson(after, ignored, error)) << c.path << ": " << error;
        kv::ProfileFileEdit back;
        ASSERT_TRUE(kv::DecodeProfileEdit(kv::EncodeProfileEdit(edit), back, error)) << error;
        EXPECT_EQ(back.After(), after);
    }
    for (auto [path, child] :
         {std::pair{"Homepage.Missing", ""}, std::pair{"Extensions.Install", "https://other/"}}) {
        kv::ProfileFileEdit edit;
        edit.before = file;
        std::string error;
        EXPECT_TRUE(kv::CutJsonEntries(Json(file), kv::PolicyJsonEntries(kv::SplitPolicyPath(path), child),
                                       edit, error));
        EXPECT_TRUE(edit.cuts.empty()) << path;
    }
    // A value of a policy key holding JSON: its member, or an item of the array it is.
    for (auto [json, child, after] :
         {std::tuple{R"({"a":{"installation_mode":"force_installed"},"b":{}})", "a", R"({"b":{}})"},
          std::tuple{R"(["x;https://u", "y"])", "y", R"(["x;https://u"])"}}) {
        kv::ProfileFileEdit edit;
        edit.before = json;
        std::string error;
        ASSERT_TRUE(kv::CutJsonEntries(Json(json), kv::JsonEntriesAt({}, child), edit, error)) << error;
        EXPECT_EQ(edit.After(), after);
    }
}

TEST(Proxies, AddressesOnThisComputerHoweverWritten) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},
                 {"127.1", true},
                 {"127.255.0.9", true},
                 {"0x7f000001", true},
                 {"2130706433", true},
                 {"0177.0.0.1", true},
                 {"localhost", true},
                 {"LOCALHOST.", true},
                 {"proxy.localhost", true},
                 {"::1", true},
                 {"[::1]", true},
                 {"0:0:0:0:0:0:0:1", true},
                 {"::ffff:127.0.0.2", true},
                 {"0.0.0.0", true},
                 {"proxy.corp.example", false},
                 {"wpad", false},
                 {"10.0.0.8", false},
                 {"128.0.0.1", false},
                 {"localhost.example", false},
                 {"::2", false},
                 {"127.0.0.1.example", false},
                 {"1.2.3.4.5", false},
                 {"", false}};
    for (auto& c : cases)
        EXPECT_EQ(kv::IsLoopbackHost(c.host), c.loopback) << c.host;

    EXPECT_EQ(kv::ProxyServerAddresses("http=127.0.0.1:8080;https=proxy.corp:3128 socks=[::1]:1080"),
              (std::vector<std::string>{"127.0.0.1:8080", "proxy.corp:3128", "[::1]:1080"}));
    EXPECT_EQ(kv::ProxyServerAddresses("http://localhost:8888"),
              (std::vector<std::string>{"http://localhost:8888"}));
    std::string host;
    std::uint16_t port = 0;
    ASSERT_TRUE(kv::SplitHostPort("http://user@localhost:8888/x", host, port));
    EXPECT_EQ(host, "localhost");
    EXPECT_EQ(port, 8888);
    ASSERT_TRUE(kv::SplitHostPort("[::1]:1080", host, port));
    EXPECT_EQ(host, "::1");
    EXPECT_FALSE(kv::SplitHostPort("host:99999", host, port));

    struct Pac {
        const char* address;
        kv::PacSource source;
        const wchar_t* file;
    } pacs[] = {{"http://wpad/wpad.dat", kv::PacSource::Network, L""},
                {"https://proxy.corp.example/proxy.pac", kv::PacSource::Network, L""},
                {"http://127.0.0.1:9000/systemproxy.pac", kv::PacSource::Loopback, L""},
                {"file:///C:/Users/u/AppData/Roaming/x/proxy.pac", kv::PacSource::File,
                 L"C:\\Users\\u\\AppData\\Roaming\\x\\proxy.pac"},
                {"C:/ProgramData/x.pac", kv::PacSource::File, L"C:\\ProgramData\\x.pac"},
                {"\\\\server\\share\\proxy.pac", kv::PacSource::File, L"\\\\server\\share\\proxy.pac"}};
    for (auto& p : pacs) {
        std::wstring file;
        EXPECT_EQ(kv::ClassifyPac(p.address, file), p.source) << p.address;
        EXPECT_EQ(file, p.file) << p.address;
    }
}

// DefaultConnectionSettings as Windows writes it: version, counter, flags, proxy, bypass, auto-config and
// data of its own after them, which a change keeps byte for byte.
TEST(Proxies, ConnectionSettingsRoundTripAndRefuseWhatIsNotTheirLayout) {
    std::string data;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto text = [&](const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        data += s;
    };
    u32(0x46);
    u32(7);
    u32(kv::ConnectionSettings::kDirect | kv::ConnectionSettings::kProxy);
    text("127.0.0.1:8080");
    text("<local>");
    text("");
    data += std::string("\x01\x00\x00\x00\xC0\xA8\x01\x02", 8) + std::string(24, '\0');
    kv::ConnectionSettings s;
    std::string error;
    ASSERT_TRUE(kv::ParseConnectionSettings(data, s, error)) << error;
    EXPECT_EQ(s.version, 0x46u);
    EXPECT_EQ(s.counter, 7u);
    EXPECT_EQ(s.proxy, "127.0.0.1:8080");
    EXPECT_EQ(s.bypass, "<local>");
    EXPECT_EQ(s.rest.size(), 32u);
    EXPECT_EQ(kv::EncodeConnectionSettings(s), data);
    for (std::size_t cut : {std::size_t(0), std::size_t(11), std::size_t(20), std::size_t(40)}) {
        kv::ConnectionSettings partial;
        EXPECT_FALSE(kv::ParseConnectionSettings(data.substr(0, cut), partial, error)) << cut;
    }
    std::string huge = data;
    huge[12] = '\x7F'; // a proxy longer than the data
    EXPECT_FALSE(kv::ParseConnectionSettings(huge, s, error));
}

std::string Utf16(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w)
        out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
}

TEST(RegistryValues, StringValuesAreTextOnlyWhereTheyComeBackByteForByte) {
    std::string text;
    ASSERT_TRUE(kv::RegistryValueText(kv::kRegSz, Utf16(std::wstring(L"{\"a\":1}\0", 8)), text));
    EXPECT_EQ(text, "{\"a\":1}");
    const std::string multi = Utf16(std::wstring(L"{\0  \"a\": 1\0}\0\0", 14));
    ASSERT_TRUE(kv::RegistryValueText(kv::kRegMultiSz, multi, text));
    EXPECT_EQ(text, "{\n  \"a\": 1\n}");
    EXPECT_EQ(kv::RegistryValueData(kv::kRegMultiSz, text), multi);
    EXPECT_EQ(kv::RegistryValueData(kv::kRegMultiSz, "{\n\n}"), Utf16(std::wstring(L"{\0}\0\0", 5)));
    for (const std::string& bad : {Utf16(L"no terminator"), Utf16(std::wstring(L"a\0b\0", 4)),
                                   Utf16(std::wstring(L"\xD800\0", 2)), std::string("\x41\x00\x00", 3)})
        EXPECT_FALSE(kv::RegistryValueText(kv::kRegSz, bad, text));
    EXPECT_FALSE(kv::RegistryValueText(kv::kRegDword, std::string(4, '\0'), text));
    // As the system's readers take them: a string that ends with its data, a multi-string at its first empty
    // one.
    ASSERT_TRUE(kv::ReadRegistryText(kv::kRegSz, Utf16(L"127.0.0.1:8080"), text));
    EXPECT_EQ(text, "127.0.0.1:8080");
    ASSERT_TRUE(kv::ReadRegistryText(kv::kRegMultiSz, Utf16(std::wstring(L"a\0b\0\0c\0\0", 8)), text));
    EXPECT_EQ(text, "a\nb");
    EXPECT_FALSE(kv::ReadRegistryText(kv::kRegBinary, "x", text));

    kv::RegistryEdit edit{true, kv::kRegSz, Utf16(std::wstring(L"x\0", 2)), false, 0, ""}, back;
    std::string error;
    ASSERT_TRUE(kv::DecodeRegistryEdit(kv::EncodeRegistryEdit(edit), back, error)) << error;
    EXPECT_EQ(back.data, edit.data);
    EXPECT_FALSE(back.remains);
    kv::RegistryEdit none{true, kv::kRegSz, "a", true, kv::kRegSz, "a"};
    EXPECT_FALSE(kv::DecodeRegistryEdit(kv::EncodeRegistryEdit(none), back, error))
        << "an edit that changes nothing";
}

// prefs.js as Firefox writes it, and a user.js over it that the browser applies at every start.
TEST(Proxies, FirefoxProxyFromPrefsAndUserJs) {
    const std::string prefs = "// Mozilla User Preferences\n"
                              "user_pref(\"network.proxy.http\", \"proxy.corp.example\");\n"
                              "user_pref(\"network.proxy.http_port\", 3128);\n"
                              "user_pref(\"network.proxy.type\", 1);\n";
    const std::string user = "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
                             "user_pref( \"network.proxy.ssl_port\" , 8443 );\n";
    const kv::FirefoxProxy p = kv::ReadFirefoxProxy(prefs, user);
    EXPECT_EQ(p.type, 1);
    ASSERT_EQ(p.servers.size(), 2u);
    EXPECT_EQ(p.servers[0].Address(), "proxy.corp.example:3128");
    EXPECT_EQ(p.servers[1].pref, "network.proxy.ssl");
    EXPECT_EQ(p.servers[1].Address(), "127.0.0.1:8443");
    EXPECT_EQ(kv::ReadFirefoxProxy("", "").type, 5);
    const kv::FirefoxProxy pac =
        kv::ReadFirefoxProxy("user_pref(\"network.proxy.type\", "
                             "2);\nuser_pref(\"network.proxy.autoconfig_url\", \"file:///C:/p.pac\");\n",
                             "user_pref(\"network.proxy.type\", 0);\n");
    EXPECT_EQ(pac.type, 0) << "user.js wins";
    EXPECT_EQ(pac.autoConfig, "file:///C:/p.pac");
    // Read as the browser reads the file: several statements a line, a locked default, a comment, and a
    // statement of the wrong type, which the browser refuses.
    const kv::FirefoxProxy read = kv::ReadFirefoxProxy(
        "user_pref(\"network.proxy.type\", 1); user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
        "/* user_pref(\"network.proxy.http_port\", 1); */ user_pref(\"network.proxy.http_port\", \"99\");\n",
        "lockPref(\"network.proxy.http_port\", 8080);\nuser_pref(\"network.proxy.http_port\", 7);\n");
    EXPECT_EQ(read.type, 1);
    ASSERT_EQ(read.servers.size(), 1u);
    EXPECT_EQ(read.servers[0].Address(), "127.0.0.1:8080");
}

// The definitions of both families compile and load as they were written.
TEST(PolicyDefinitions, SurviveCompilationAndRefuseUnknownPests) {
    const std::string source =
        "version = 3\n[pest 11]\nname = Forced\n[pest 12]\nname = Local proxy\n"
        "[browserpolicies]\n"
        "chromium = Google Chrome | Software\\Policies\\Google\\Chrome | clients2.google.com\n"
        "firefox = Firefox | Software\\Policies\\Mozilla\\Firefox | Addons.Mozilla.org\n"
        "firefoxfolder = %ProgramFiles%\\Mozilla Firefox\n"
        "firefoxapppath = HKEY_LOCAL_MACHINE\\SOFTWARE\\App Paths\\firefox.exe\n"
        "offstore = 11\n"
        "[proxies]\nwininet = HKEY_CURRENT_USER\\Internet Settings\nloopback = 12\n";
    kv::Definitions defs;
    std::string error;
    ASSERT_TRUE(kv::ParseDefinitionSource(source, defs, error)) << error;
    auto files = kv::CompileDefinitions(defs);
    kv::Definitions loaded;
    ASSERT_TRUE(kv::LoadDefinitions(
        [&](const std::string& name, std::string& bytes) {
            for (auto& f : files)
                if (f.name == name) return bytes = f.bytes, true;
            return false;
        },
        loaded, error))
        << error;
    const kv::PolicyDefinitions& p = loaded.policies;
    ASSERT_EQ(p.browsers.size(), 2u);
    EXPECT_EQ(p.browsers[0].key, L"Software\\Policies\\Google\\Chrome");
    EXPECT_TRUE(p.browsers[1].firefox);
    EXPECT_EQ(p.browsers[1].storeHosts, std::vector<std::string>{"addons.mozilla.org"});
    EXPECT_EQ(p.firefoxFolders, std::vector<std::wstring>{L"%ProgramFiles%\\Mozilla Firefox"});
    EXPECT_EQ(p.wininet, std::vector<std::wstring>{L"HKEY_CURRENT_USER\\Internet Settings"});
    EXPECT_EQ(p.offStorePest, 11);
    EXPECT_EQ(p.loopbackProxyPest, 12);
    EXPECT_EQ(p.filePacPest, 0);

    for (const char* bad : {"[proxies]\nloopback = 99\n", "[browserpolicies]\nchromium = Chrome | Key\n",
                            "[browserpolicies]\nsomething = x\n"})
        EXPECT_FALSE(kv::ParseDefinitionSource(std::string("version = 1\n") + bad, defs, error)) << bad;
}

// A crafted session may name, for a policy or a proxy, only the value or file its location names.
TEST(PolicyEntries, ACraftedSessionNamesOnlyItsOwnObjects) {
    auto entry = [](const std::wstring& location, std::vector<kv::QuarantinedObject> objects) {
        kv::QuarantinedEntry e;
        e.location = location;
        e.objects = std::move(objects);
        return e;
    };
    auto object = [](kv::ObjectType type, const std::wstring& path, const std::wstring& name = L"") {
        kv::QuarantinedObject o;
        o.type = type;
        o.path = path;
        o.valueName = name;
        return o;
    };
    const std::wstring key =
        L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Google\\Chrome\\ExtensionInstallForcelist";
    const std::wstring inet =
        L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const std::wstring file = L"C:\\Program Files\\Mozilla Firefox\\distribution\\policies.json";
    struct Case {
        kv::QuarantinedEntry e;
        bool fits;
    } cases[] = {
        {entry(kv::MakePolicyLocation(key, L"1"), {object(kv::ObjectType::RegistryEdit, key, L"1")}), true},
        {entry(kv::MakePolicyLocation(key, L"1"), {object(kv::ObjectType::RegistryEdit, key, L"2")}), false},
        {entry(kv::MakePolicyLocation(key, L"1"), {object(kv::ObjectType::RegValue, key, L"1")}), false},
        {entry(kv::MakePolicyLocation(L"HKEY_LOCAL_MACHINE\\SYSTEM", L"x"),
               {object(kv::ObjectType::RegistryEdit, L"HKEY_LOCAL_MACHINE\\SYSTEM", L"x")}),
         false},
        {entry(kv::MakePolicyLocation(key, L""),
               {object(kv::ObjectType::RegKey, key), object(kv::ObjectType::RegValue, key, L"Name")}),
         true},
        {entry(kv::MakePolicyLocation(key, L""), {object(kv::ObjectType::RegKey, key + L"x")}), false},
        {entry(kv::MakePolicyLocation(file, L"Homepage.URL"),
               {object(kv::ObjectType::PolicyFileEntries, file)}),
         true},
        {entry(kv::MakePolicyLocation(L"C:\\Windows\\win.ini", L"x"),
               {object(kv::ObjectType::PolicyFileEntries, L"C:\\Windows\\win.ini")}),
         false},
        {entry(kv::MakeProxyLocation(inet, L"ProxyServer", L"127.0.0.1:1"),
               {object(kv::ObjectType::RegistryEdit, inet, L"ProxyServer"),
                object(kv::ObjectType::RegistryEdit, inet, L"ProxyEnable"),
                object(kv::ObjectType::RegistryEdit, inet + L"\\Connections", L"DefaultConnectionSettings")}),
         true},
        {entry(kv::MakeProxyLocation(inet, L"ProxyServer", L"127.0.0.1:1"),
               {object(kv::ObjectType::RegistryEdit, inet, L"Shell")}),
         false},
        {entry(kv::MakeProxyLocation(L"C:\\p", L"network.proxy.http", L"127.0.0.1:1"),
               {object(kv::ObjectType::ProfileEntries, L"C:\\p\\user.js")}),
         true},
        {entry(kv::MakeProxyLocation(L"C:\\p", L"network.proxy.http", L"127.0.0.1:1"),
               {object(kv::ObjectType::ProfileEntries, L"C:\\p\\places.sqlite")}),
         false},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_EQ(kv::CheckEntryPlaces(c.e, error), c.fits) << kv::WideToUtf8(c.e.location) << ": " << error;
    }
}

} // namespace
