// Browser policies and proxies as the engine reads them: policy and proxy locations round-trip whatever they
// hold, a registry value's text comes back as the same bytes, WinINet's connection settings encode back to
// their bytes, and proxy addresses, prefs and ExtensionSettings are read without harm.
#include "fuzz_support.h"

#include "kvctl/core/policies.h"
#include "kvctl/core/proxies.h"
#include "kvctl/core/registry_edit.h"
#include "kvctl/core/text.h"

std::vector<std::string> FuzzSeeds() {
    return {
        std::string("\0", 1) +
            "Policy \"HKEY_LOCAL_MACHINE\\Software\\Policies\\Google\\Chrome\" (ExtensionSettings: a)",
        std::string("\0", 1) + "Proxy \"HKEY_CURRENT_USER\\x\" (ProxyServer: 127.0.0.1:1) via \"C:\\a.exe\"",
        std::string("\1", 1) + std::string("\x46\0\0\0\1\0\0\0\3\0\0\0\4\0\0\0a:80\0\0\0\0\0\0\0\0xyz", 31),
        std::string("\2", 1) + "http=127.1:8080;https=[::ffff:127.0.0.1]:1 socks=0x7f000001",
        std::string("\3", 1) +
            "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"::1\");\n",
        std::string("\4", 1) +
            R"({"a,b":{"installation_mode":"force_installed","update_url":"https://u@x/"}})",
        std::string("\5", 1) + std::string("{\0\"\0a\0\"\0:\0\x31\0}\0\0\0", 16)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const int mode = in.U8() % 6;
    const std::string text = in.Rest();
    if (mode == 0) {
        const std::wstring location = kv::Utf8ToWide(text);
        std::wstring object, entry, name, value, program, o2, e2, n2, v2, p2;
        if (kv::ParsePolicyLocation(location, object, entry)) {
            KV_FUZZ_REQUIRE(kv::ParsePolicyLocation(kv::MakePolicyLocation(object, entry), o2, e2) &&
                            o2 == object && e2 == entry);
            kv::SplitPolicyEntry(entry, name, value);
        }
        if (kv::ParseProxyLocation(location, object, name, value, program))
            KV_FUZZ_REQUIRE(
                kv::ParseProxyLocation(kv::MakeProxyLocation(object, name, value, program), o2, n2, v2, p2) &&
                o2 == object && n2 == name && v2 == value && p2 == program);
    } else if (mode == 1) {
        kv::ConnectionSettings s;
        std::string error;
        if (kv::ParseConnectionSettings(text, s, error))
            KV_FUZZ_REQUIRE(kv::EncodeConnectionSettings(s) == text);
    } else if (mode == 2) {
        for (auto& address : kv::ProxyServerAddresses(text)) {
            std::string host;
            std::uint16_t port;
            if (kv::SplitHostPort(address, host, port)) kv::IsLoopbackHost(host);
        }
        std::wstring file;
        kv::ClassifyPac(text, file);
        kv::FromStore(text, {"clients2.google.com"});
    } else if (mode == 3) {
        const auto proxy = kv::ReadFirefoxProxy(text, text.substr(text.size() / 2));
        for (auto& s : proxy.servers)
            KV_FUZZ_REQUIRE(!s.host.empty());
    } else if (mode == 4) {
        kv::JsonValue v;
        std::string error;
        if (kv::ParseJson(text, v, error)) {
            for (bool firefox : {false, true})
                for (auto& i : kv::ExtensionSettingsInstalls(v, firefox))
                    KV_FUZZ_REQUIRE(!i.ids.empty());
            // An entry named as a location names it is cut so that what is left is still JSON.
            kv::ProfileFileEdit edit;
            edit.before = text;
            if (kv::CutJsonEntries(v, kv::JsonEntriesAt({}, "a"), edit, error) && !edit.cuts.empty()) {
                kv::JsonValue after;
                KV_FUZZ_REQUIRE(kv::ParseJson(edit.After(), after, error));
            }
        }
    } else {
        for (std::uint32_t type : {kv::kRegSz, kv::kRegMultiSz}) {
            std::string value;
            if (kv::RegistryValueText(type, text, value))
                KV_FUZZ_REQUIRE(kv::RegistryValueData(type, value) == text);
        }
        kv::RegistryEdit edit;
        std::string error;
        if (kv::DecodeRegistryEdit(text, edit, error)) KV_FUZZ_REQUIRE(kv::EncodeRegistryEdit(edit) == text);
    }
    return 0;
}
