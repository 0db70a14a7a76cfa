// The hosts file as the system reads it, judged against the Public Suffix List Debian ships, and the cut of
// a removal with its restore.
#include "kvctl/core/definitions.h"
#include "kvctl/core/hosts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

const kv::PublicSuffixList& Suffixes() {
    static const kv::PublicSuffixList list = [] {
        kv::PublicSuffixList l;
        std::ifstream in(KV_PUBLIC_SUFFIX_LIST);
        EXPECT_TRUE(in) << KV_PUBLIC_SUFFIX_LIST;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.rfind("//", 0) == 0) continue;
            l.Add(line.substr(0, line.find_first_of(" \t\r")));
        }
        l.Seal();
        return l;
    }();
    return list;
}

struct Rules {
    kv::TrackerDomains login;
    std::vector<std::string> updates{"clients2.google.com", "edge.microsoft.com", "update.googleapis.com"};
    kv::HostsRules rules;
    Rules() {
        for (const char* d : {"paypal.com", "live.com", "google.com"})
            login.Add(d, 1);
        rules.suffixes = &Suffixes();
        rules.loginSites = &login;
        rules.updateHosts = &updates;
        rules.ownUpdateHost = "updates.scoutra-example.com";
    }
};

TEST(HostsAddress, EveryFormTheSystemReadsIsClassified) {
    using T = kv::HostsTarget;
    const struct {
        const char* text;
        T target;
    } cases[] = {
        {"203.0.113.7", T::Public},
        {"8.8.8.8", T::Public},
        {"0.0.0.0", T::Block},
        {"127.0.0.1", T::Block},
        {"127.8.9.10", T::Block},
        {"0", T::Block},
        {"10.1.2.3", T::Local},
        {"172.16.0.1", T::Local},
        {"172.32.0.1", T::Public},
        {"192.168.1.10", T::Local},
        {"169.254.1.1", T::Local},
        {"100.64.0.1", T::Local},
        {"100.128.0.1", T::Public},
        {"224.0.0.1", T::Local},
        {"255.255.255.255", T::Local},
        {"0x5db8d822", T::Public},
        {"1572395042", T::Public},
        {"0177.0.0.1", T::Block},
        {"10.1", T::Local},
        {"203.0.29703", T::Public},
        {"::", T::Block},
        {"::1", T::Block},
        {"0:0:0:0:0:0:0:1", T::Block},
        {"2001:db8::5", T::Public},
        {"fe80::1%12", T::Local},
        {"fd00::1", T::Local},
        {"ff02::1", T::Local},
        {"::ffff:10.0.0.1", T::Local},
        {"::ffff:93.184.216.34", T::Public},
        {"64:ff9b::7f00:1", T::Block},
        {"256.1.1.1", T::None},
        {"1.2.3.4.5", T::None},
        {"1..2.3", T::None},
        {"08.1.1.1", T::None},
        {"1:2:3:4:5:6:7:8:9", T::None},
        {"1::2::3", T::None},
        {"::ffff:1.2.3", T::None},
        {"localhost", T::None},
        {"", T::None},
        {"2001:db8::", T::Public},
        {"1:2:3:4:5:6:7::", T::Public},
        {"fe80::1%", T::None},
    };
    for (auto& c : cases)
        EXPECT_EQ(kv::ClassifyHostsAddress(c.text), c.target) << c.text;
}

TEST(PublicSuffixList, RegistrableDomainsAsTheListGivesThem) {
    const struct {
        const char* name;
        const char* registrable;
    } cases[] = {
        {"www.example.com", "example.com"},
        {"example.com", "example.com"},
        {"com", ""},
        {"a.b.co.uk", "b.co.uk"},
        {"co.uk", ""},
        {"x.github.io", "x.github.io"},
        {"github.io", ""},
        {"www.ck", "www.ck"},
        {"a.b.ck", "a.b.ck"},
        {"b.ck", ""},
        {"localhost", ""},
        {"nas.local", ""},
        {"printer.lan", ""},
        {"srv.corp.internal", ""},
        {"router.home.arpa", ""},
        {"bad..name.com", ""},
        {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Suffixes().RegistrableDomain(c.name), c.registrable) << c.name;
}

// Windows' own hosts file with lines of every kind a machine carries: an ad blocker's, an intranet's, and a
// hijacker's, with comments, tabs, several names a line and IPv6.
const char kHostsFile[] = "# Copyright (c) 1993-2009 Microsoft Corp.\r\n"
                          "#\r\n"
                          "# This is a sample HOSTS file used by Microsoft TCP/IP for Windows.\r\n"
                          "#      102.54.94.97     rhino.acme.com          # source server\r\n"
                          "#       38.25.63.10     x.acme.com              # x client host\r\n"
                          "\r\n"
                          "# localhost name resolution is handled within DNS itself.\r\n"
                          "#\t127.0.0.1       localhost\r\n"
                          "127.0.0.1 localhost\r\n"
                          "::1 localhost\r\n"
                          "0.0.0.0 doubleclick.net\r\n"
                          "0.0.0.0 www.google-analytics.com ssl.google-analytics.com\r\n"
                          "10.1.2.3\tintranet.example.com wiki.example.com\r\n"
                          "192.168.1.10 nas.local nas\r\n"
                          "100.64.7.7 carrier.example.net\r\n"
                          "203.0.113.7\twww.paypal.com  paypal.com # added by setup\r\n"
                          "  198.51.100.9   Shop.Example-Store.NET.\r\n"
                          "2001:db8::5 login.live.com\r\n"
                          "0.0.0.0 clients2.google.com\r\n"
                          "127.0.0.1 updates.scoutra-example.com\r\n"
                          "0x5db8d822 accounts.google.com\r\n"
                          "999.1.1.1 never.example.com\r\n"
                          "203.0.113.8 myrouter\r\n"
                          "203.0.113.9 files.corp\n"
                          "198.51.100.10 last.example.org";

TEST(HostsFile, HijackedNamesAreFoundAndEveryOtherLineIsLeftAlone) {
    Rules r;
    using H = kv::HostsHarm;
    std::vector<std::pair<std::string, H>> got;
    for (auto& f : kv::JudgeHostsFile(kHostsFile, r.rules))
        got.emplace_back(f.name, f.harm);
    const std::vector<std::pair<std::string, H>> expected = {
        {"www.paypal.com", H::ProtectedPharming},      {"paypal.com", H::ProtectedPharming},
        {"shop.example-store.net", H::Pharming},       {"login.live.com", H::ProtectedPharming},
        {"clients2.google.com", H::BlocksUpdates},     {"updates.scoutra-example.com", H::BlocksUpdates},
        {"accounts.google.com", H::ProtectedPharming}, {"last.example.org", H::Pharming},
    };
    EXPECT_EQ(got, expected);
}

// The removal of a name and what restoring it makes of the file as it was left, or changed since.
TEST(HostsEdit, ARemovalCutsExactlyTheNamesLinesAndARestoreGivesThemBack) {
    Rules r;
    const std::string file = "# hosts\r\n"
                             "203.0.113.7\twww.paypal.com  paypal.com # added by setup\r\n"
                             "10.0.0.2 paypal.com\r\n"
                             "203.0.113.7 paypal.com\r\n"
                             "127.0.0.1 localhost\r\n";
    kv::HostsEdit edit;
    ASSERT_TRUE(kv::PlanHostsRemoval(file, "paypal.com", r.rules, edit));
    // The name alone where its line maps another; its own line whole; the intranet line stays.
    EXPECT_EQ(edit.After(), "# hosts\r\n"
                            "203.0.113.7\twww.paypal.com # added by setup\r\n"
                            "10.0.0.2 paypal.com\r\n"
                            "127.0.0.1 localhost\r\n");
    EXPECT_FALSE(kv::PlanHostsRemoval(file, "localhost", r.rules, edit));
    ASSERT_TRUE(kv::PlanHostsRemoval(file, "paypal.com", r.rules, edit));

    kv::HostsEdit decoded;
    std::string error, out;
    ASSERT_TRUE(kv::DecodeHostsEdit(kv::EncodeHostsEdit(edit), decoded, error)) << error;
    EXPECT_EQ(decoded.After(), edit.After());
    EXPECT_EQ(kv::PlanHostsRestore(decoded, edit.After(), out, error), kv::HostsRestore::Whole);
    EXPECT_EQ(out, file);
    EXPECT_EQ(kv::PlanHostsRestore(decoded, file, out, error), kv::HostsRestore::AlreadyThere);

    // Changed since elsewhere: the name goes back into what is left of its line, which sends it where its
    // own line did, once.
    const std::string changed = "# hosts, edited\r\n" + edit.After().substr(9);
    ASSERT_EQ(kv::PlanHostsRestore(decoded, changed, out, error), kv::HostsRestore::Reinserted);
    EXPECT_EQ(out, "# hosts, edited\r\n"
                   "203.0.113.7\twww.paypal.com  paypal.com # added by setup\r\n"
                   "10.0.0.2 paypal.com\r\n"
                   "127.0.0.1 localhost\r\n");
    // Sent there again by a line of its own meanwhile: nothing more to put back.
    EXPECT_EQ(kv::PlanHostsRestore(decoded, changed + "203.0.113.7 paypal.com\r\n", out, error),
              kv::HostsRestore::AlreadyThere);
    // What is left of the shared line gone too: the address and the name alone, once (the name's own line
    // says the same).
    std::string gone = edit.After();
    gone.erase(gone.find("203.0.113.7\twww"),
               std::string("203.0.113.7\twww.paypal.com # added by setup\r\n").size());
    ASSERT_EQ(kv::PlanHostsRestore(decoded, gone, out, error), kv::HostsRestore::Reinserted);
    EXPECT_EQ(out, "# hosts\r\n10.0.0.2 paypal.com\r\n127.0.0.1 localhost\r\n203.0.113.7 paypal.com\r\n");
    // The user mapped the name anew meanwhile: theirs stands.
    EXPECT_EQ(kv::PlanHostsRestore(decoded, edit.After() + "198.51.100.1 paypal.com\r\n", out, error),
              kv::HostsRestore::Conflict);
    EXPECT_NE(error.find("paypal.com"), std::string::npos);
}

// Two names of one line removed one after the other, restored last first: every byte comes back.
TEST(HostsEdit, RemovalsOfOneLineUndoneInReverseGiveTheFileBackByteForByte) {
    Rules r;
    const std::string file = "203.0.113.7 www.paypal.com paypal.com\n198.51.100.2 intranet.lan\n";
    kv::HostsEdit first, second;
    ASSERT_TRUE(kv::PlanHostsRemoval(file, "www.paypal.com", r.rules, first));
    ASSERT_TRUE(kv::PlanHostsRemoval(first.After(), "paypal.com", r.rules, second));
    EXPECT_EQ(second.After(), "198.51.100.2 intranet.lan\n");
    std::string out, error;
    ASSERT_EQ(kv::PlanHostsRestore(second, second.After(), out, error), kv::HostsRestore::Whole);
    ASSERT_EQ(kv::PlanHostsRestore(first, out, out, error), kv::HostsRestore::Whole);
    EXPECT_EQ(out, file);
}

TEST(HostsEdit, MalformedEditsAreRefused) {
    Rules r;
    kv::HostsEdit edit;
    ASSERT_TRUE(kv::PlanHostsRemoval("203.0.113.7 paypal.com\r\n", "paypal.com", r.rules, edit));
    const std::string good = kv::EncodeHostsEdit(edit);
    kv::HostsEdit out;
    std::string error;
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(kv::DecodeHostsEdit(good.substr(0, cut), out, error)) << cut;
    edit.cuts[0].end = edit.before.size() + 1;
    EXPECT_FALSE(kv::DecodeHostsEdit(kv::EncodeHostsEdit(edit), out, error));
}

TEST(HostsLocation, NamesAFileAndANameExactly) {
    const std::wstring location =
        kv::MakeHostsLocation(L"C:\\Windows\\System32\\drivers\\etc\\hosts", L"www.example.com");
    EXPECT_EQ(location, L"Hosts \"C:\\Windows\\System32\\drivers\\etc\\hosts\" (www.example.com)");
    std::wstring file, name;
    ASSERT_TRUE(kv::ParseHostsLocation(location, file, name));
    EXPECT_EQ(file, L"C:\\Windows\\System32\\drivers\\etc\\hosts");
    EXPECT_EQ(name, L"www.example.com");
    EXPECT_FALSE(kv::ParseHostsLocation(L"Hosts \"C:\\x\\hosts\"", file, name));
    EXPECT_FALSE(kv::ParseHostsLocation(L"File \"C:\\x\\hosts\" (a)", file, name));
}

// The sections compile, load, and come whole with an increment.
TEST(HostsDefinitions, CompileLoadAndComeWithAnIncrement) {
    const std::string source =
        "version = 3\n"
        "[pest 11]\nname = P\n[pest 12]\nname = Q\n[pest 13]\nname = R\n[pest 14]\nname = S\n"
        "[hosts]\npharming = 11\nloginpharming = 12\nblocking = 13\n"
        "file = %SystemRoot%\\System32\\drivers\\etc\\hosts\n"
        "folder = HKEY_LOCAL_MACHINE\\SYSTEM\\X\\DataBasePath\n"
        "loginsite = PayPal.com\nupdatehost = clients2.google.com\n"
        "publicsuffix = com\npublicsuffix = *.ck\npublicsuffix = !www.ck\n"
        "[roots]\npest = 14\nstore = HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\n"
        "public = " +
        std::string(64, 'a') + "\n";
    kv::Definitions parsed;
    std::string error;
    ASSERT_TRUE(kv::ParseDefinitionSource(source, parsed, error)) << error;
    auto images = kv::CompileDefinitions(parsed);
    auto check = [](const kv::Definitions& d) {
        EXPECT_EQ(d.hosts.protectedPharmingPest, 12);
        EXPECT_EQ(d.hosts.files.size(), 1u);
        EXPECT_EQ(d.hosts.folderValues.size(), 1u);
        EXPECT_EQ(d.hosts.loginSites.Match("www.paypal.com"), 1);
        EXPECT_EQ(d.hosts.updateHosts, std::vector<std::string>{"clients2.google.com"});
        EXPECT_EQ(d.hosts.suffixes.RegistrableDomain("a.b.ck"), "a.b.ck");
        EXPECT_EQ(d.hosts.suffixes.RegistrableDomain("www.ck"), "www.ck");
        EXPECT_EQ(d.roots.pest, 14);
        EXPECT_EQ(d.roots.stores.size(), 1u);
        kv::Digest a;
        a.fill(0xAA);
        EXPECT_TRUE(d.roots.publicRoots.Has(a));
    };
    auto load = [](const std::vector<kv::DatFileImage>& files, kv::Definitions& d, std::string& error) {
        return kv::LoadDefinitions(
            [&](const std::string& name, std::string& bytes) {
                for (auto& f : files)
                    if (f.name == name) return bytes = f.bytes, true;
                return false;
            },
            d, error);
    };
    kv::Definitions loaded;
    ASSERT_TRUE(load(images, loaded, error)) << error;
    check(loaded);
    kv::Definitions next;
    std::string nextSource = source;
    nextSource.replace(0, 11, "version = 4");
    ASSERT_TRUE(kv::ParseDefinitionSource(nextSource, next, error)) << error;
    kv::Definitions base;
    ASSERT_TRUE(kv::ParseDefinitionSource("version = 3\n[pest 1]\nname = A\n", base, error));
    auto baseImages = kv::CompileDefinitions(base);
    auto increment = kv::MakeIncrement(baseImages, next, 1 << 20, error);
    ASSERT_TRUE(increment) << error;
    baseImages.push_back(*increment);
    kv::Definitions withIncrement;
    ASSERT_TRUE(load(baseImages, withIncrement, error)) << error;
    check(withIncrement);
    // A section that names no pest of the set, or lacks its pests, is refused.
    EXPECT_FALSE(kv::ParseDefinitionSource("version = 1\n[hosts]\nfile = x\n", parsed, error));
    EXPECT_FALSE(kv::ParseDefinitionSource("version = 1\n[roots]\npest = 5\nstore = HKEY_CURRENT_USER\\X\n",
                                           parsed, error));
}

} // namespace
