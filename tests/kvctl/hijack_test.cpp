// Hijacks below the browser: a hosts file as Windows ships it with the lines an ad blocker, an intranet and
// a hijacker add, and a root certificate made with its private key through CryptoAPI, judged by the
// definitions the build generates (the Public Suffix List, Privacy Badger's yellowlist, the store and update
// hosts, Mozilla's root programme); found, removed exactly, and restored byte for byte.
#include "tests/kvctl/fixture.h"

#include "kvctl/platform/files.h"

#include "kvctl/core/certificates.h"
#include "kvctl/core/hosts.h"
#include "kvctl/core/text.h"

#include "base/win/crypt.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kvtest {
namespace {

using D = RecordingCallback::Detection;
using base::win::UniqueCertContext;
using base::win::UniqueCertStore;
using base::win::UniqueCryptKey;
using base::win::UniqueCryptProvider;

constexpr LONG kPharming = 3101, kSignIn = 3102, kBlocking = 3103, kInterception = 3104;

// The lists of the build's generated definitions: [hosts] and [roots] as the shipped set has them.
std::string GeneratedLists() {
    std::ifstream in(KV_GENERATED_HIJACKS, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_FALSE(s.str().empty()) << "the build's hijacks.kvd";
    return s.str();
}

std::string Definitions(const std::wstring& hostsFile, const std::wstring& folderValue,
                        const std::wstring& store) {
    return "version = 1\n"
           "[pest 3101]\nname = Pharming: a site redirected\nrisk = Medium\n"
           "[pest 3102]\nname = Pharming: a sign-in or browser site redirected\nrisk = High\n"
           "[pest 3103]\nname = Browser updates blocked\n"
           "[pest 3104]\nname = HTTPS interception certificate\nrisk = High\n"
           "[hosts]\npharming = 3101\nloginpharming = 3102\nblocking = 3103\nfile = " +
           Utf8(hostsFile) + "\nfolder = " + Utf8(folderValue) +
           "\n[roots]\npest = 3104\nstore = " + Utf8(store) + "\n" + GeneratedLists();
}

// Windows' own hosts file, with the lines a machine gathers: an ad blocker's, an intranet's, and a
// hijacker's (two names on one line, a tab, IPv6, a hex address, the program's own update host blocked).
const char kHosts[] = "# Copyright (c) 1993-2009 Microsoft Corp.\r\n"
                      "#\r\n"
                      "# This is a sample HOSTS file used by Microsoft TCP/IP for Windows.\r\n"
                      "#\r\n"
                      "# For example:\r\n"
                      "#\r\n"
                      "#      102.54.94.97     rhino.acme.com          # source server\r\n"
                      "#       38.25.63.10     x.acme.com              # x client host\r\n"
                      "\r\n"
                      "# localhost name resolution is handled within DNS itself.\r\n"
                      "#\t127.0.0.1       localhost\r\n"
                      "#\t::1             localhost\r\n"
                      "0.0.0.0 doubleclick.net\r\n"
                      "0.0.0.0 www.google-analytics.com\r\n"
                      "10.20.30.40\twiki.corp.example.com intranet\r\n"
                      "192.168.1.10 nas.local\r\n"
                      "203.0.113.7\twww.paypal.com paypal.com # setup helper\r\n"
                      "198.51.100.9 Shop.Example-Store.NET.\r\n"
                      "2001:db8::5 login.live.com\r\n"
                      "0x5db8d822 accounts.google.com\r\n"
                      "0.0.0.0 clients2.google.com\r\n"
                      "127.0.0.1 updates.scoutra-test.example.net\r\n";

class HijackTest : public ::testing::Test {
protected:
    void SetUp() override {
        etc_ = Dir(tree_) + L"\\etc";
        CreateDirectoryW(etc_.c_str(), nullptr);
        hosts_ = etc_ + L"\\hosts";
        WriteBytes(hosts_, kHosts);
        store_ = key_.Path() + L"\\Root";
        WriteDefinitions(Dir(program_), Definitions(hosts_, key_.Path() + L"\\Tcpip\\DataBasePath", store_));
        WriteBytes(Dir(program_) + L"\\res.ini",
                   "[Urls]\r\nUpdateIndex=http://updates.scoutra-test.example.net/scoutra/kvupdate.idx\r\n");
        dir_ = kvw::Bstr(Dir(program_) + L"\\");
        VARIANT_BOOL ok = VARIANT_FALSE;
        exterminator_ = Create<IExterminator>(CLSID_Exterminator);
        ASSERT_EQ(CallSlot(exterminator_.Get(), 25, dir_.Get(), dir_.Get(), dir_.Get(), dir_.Get(), &ok),
                  S_OK);
        quarantine_ = Create<IQuarantine>(CLSID_Quarantine);
        ASSERT_EQ(CallSlot(quarantine_.Get(), 14, dir_.Get(), &ok), S_OK);
        scanner_ = Create<IScanner>(CLSID_Scanner);
        ASSERT_NO_FATAL_FAILURE(InitializeScanner(scanner_.Get(), Dir(program_), cb_));
    }

    std::vector<D> ScanRegistry() {
        cb_.Clear();
        VARIANT_BOOL done = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(scanner_.Get(), 13, &done), S_OK);
        EXPECT_EQ(done, VARIANT_TRUE);
        auto v = cb_.detections;
        std::sort(v.begin(), v.end(), [](const D& a, const D& b) { return a.location < b.location; });
        return v;
    }

    // The quick scan's interception roots alone (the fixture's hosts file has findings of its own).
    std::vector<D> ScanRoots() {
        auto all = ScanRegistry();
        std::erase_if(all, [](const D& d) { return d.pestId != kInterception; });
        return all;
    }

    bool Remove(LONG pest, const std::wstring& location) {
        return RemoveObject(exterminator_.Get(), pest, location, reason_);
    }

    bool RestoreAll() { return RestoreEverySession(quarantine_.Get(), reason_); }

    std::wstring Hosts(const std::wstring& name) const { return kv::MakeHostsLocation(hosts_, name); }

    // Bytes, attributes and times of a file.
    static std::string FileState(const std::wstring& path) {
        WIN32_FILE_ATTRIBUTE_DATA a{};
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return "missing";
        return std::to_string(a.dwFileAttributes) + " " + std::to_string(a.ftLastWriteTime.dwLowDateTime) +
               " " + std::to_string(a.ftCreationTime.dwLowDateTime) + " " + ReadBytes(path);
    }

    TempFolder program_, tree_;
    TestKey key_;
    std::wstring etc_, hosts_, store_, reason_;
    kvw::Bstr dir_;
    ComPtr<IExterminator> exterminator_;
    ComPtr<IQuarantine> quarantine_;
    ComPtr<IScanner> scanner_;
    RecordingCallback cb_;
};

TEST_F(HijackTest, QuickScanFindsRedirectedAndBlockedNamesAndLeavesEveryOtherLineAlone) {
    // Where Tcpip's DataBasePath points, the system reads "hosts" too.
    const std::wstring other = Dir(tree_) + L"\\moved";
    CreateDirectoryW(other.c_str(), nullptr);
    WriteBytes(other + L"\\hosts", "127.0.0.1 localhost\n203.0.113.50 www.bankofamerica.com\n");
    SetRegString(key_.SubKey() + L"\\Tcpip", L"DataBasePath", other);
    const std::string before = FileState(hosts_);
    std::vector<D> expected = {
        {kSignIn, Hosts(L"accounts.google.com")},
        {kBlocking, Hosts(L"clients2.google.com")},
        {kSignIn, Hosts(L"login.live.com")},
        {kSignIn, Hosts(L"paypal.com")},
        {kPharming, Hosts(L"shop.example-store.net")},
        {kBlocking, Hosts(L"updates.scoutra-test.example.net")},
        {kSignIn, Hosts(L"www.paypal.com")},
        {kSignIn, kv::MakeHostsLocation(other + L"\\hosts", L"www.bankofamerica.com")},
    };
    std::sort(expected.begin(), expected.end(),
              [](const D& a, const D& b) { return a.location < b.location; });
    EXPECT_EQ(ScanRegistry(), expected);
    EXPECT_NE(std::find(cb_.starting.begin(), cb_.starting.end(), L"Hosts \"" + hosts_ + L"\""),
              cb_.starting.end());
    EXPECT_TRUE(cb_.verbose.empty());
    EXPECT_EQ(FileState(hosts_), before);
}

TEST_F(HijackTest, AHostsFileOfOnlyBenignLinesReportsNothing) {
    WriteBytes(
        hosts_,
        "# ad blocker\r\n0.0.0.0 doubleclick.net\r\n127.0.0.1 ads.example.com tracker.example.org\r\n"
        ":: adserver.example.net\r\n10.1.1.1 intranet.corp.example.com\r\n172.20.0.5 build\r\n"
        "192.168.0.2 router.home.arpa\r\n100.64.0.9 cgnat.example.com\r\n169.254.1.1 link.example.com\r\n"
        "fd12::1 ula.example.com\r\n203.0.113.9 printer.lan myhost\r\n");
    EXPECT_TRUE(ScanRegistry().empty());
}

// Every finding removed (two names of one line among them), then restored: the file loses exactly those
// lines and names, and gets every byte, attribute and time back.
TEST_F(HijackTest, RemovalCutsExactlyTheLinesAndRestoreGivesEveryByteBack) {
    ASSERT_TRUE(SetFileAttributesW(hosts_.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const std::string before = FileState(hosts_);
    const auto found = ScanRegistry();
    ASSERT_EQ(found.size(), 7u);
    for (auto& d : found)
        ASSERT_TRUE(Remove(d.pestId, d.location)) << Utf8(d.location) << ": " << Utf8(reason_);
    std::string expected = kHosts;
    for (const char* line : {"203.0.113.7\twww.paypal.com paypal.com # setup helper\r\n",
                             "198.51.100.9 Shop.Example-Store.NET.\r\n", "2001:db8::5 login.live.com\r\n",
                             "0x5db8d822 accounts.google.com\r\n", "0.0.0.0 clients2.google.com\r\n",
                             "127.0.0.1 updates.scoutra-test.example.net\r\n"})
        expected.erase(expected.find(line), strlen(line));
    EXPECT_EQ(ReadBytes(hosts_), expected);
    EXPECT_EQ(GetFileAttributesW(hosts_.c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD(FILE_ATTRIBUTE_HIDDEN))
        << "the file keeps its attributes";
    EXPECT_TRUE(ScanRegistry().empty());
    EXPECT_EQ(ListSessions(quarantine_.Get()).size(), 1u);
    ASSERT_TRUE(RestoreAll()) << Utf8(reason_);
    EXPECT_EQ(FileState(hosts_), before);
    EXPECT_TRUE(ListSessions(quarantine_.Get()).empty());
}

TEST_F(HijackTest, ANameLeftOnItsLineWithOthersGoesAloneAndComesBackIntoTheLine) {
    WriteBytes(hosts_, "203.0.113.7 www.paypal.com intranet-alias\r\n127.0.0.1 localhost\r\n");
    ASSERT_TRUE(Remove(kSignIn, Hosts(L"www.paypal.com"))) << Utf8(reason_);
    EXPECT_EQ(ReadBytes(hosts_), "203.0.113.7 intranet-alias\r\n127.0.0.1 localhost\r\n");
    // Changed meanwhile elsewhere: the name goes back into its line.
    WriteBytes(hosts_, "# edited\r\n203.0.113.7 intranet-alias\r\n127.0.0.1 localhost\r\n");
    ASSERT_TRUE(RestoreAll()) << Utf8(reason_);
    EXPECT_EQ(ReadBytes(hosts_),
              "# edited\r\n203.0.113.7 www.paypal.com intranet-alias\r\n127.0.0.1 localhost\r\n");
}

TEST_F(HijackTest, ALinkedOrForeignFileIsRefusedAndLeftAsItIs) {
    const std::wstring real = Dir(tree_) + L"\\real-hosts";
    WriteBytes(real, kHosts);
    DeleteFileW(hosts_.c_str());
    MakeHostLink(hosts_, real);
    // The system reads through the link, and so does the scan: the user learns of the lines.
    EXPECT_EQ(ScanRegistry().size(), 7u);
    EXPECT_FALSE(Remove(kSignIn, Hosts(L"paypal.com")));
    EXPECT_NE(reason_.find(L"link"), std::wstring::npos) << Utf8(reason_);
    EXPECT_EQ(ReadBytes(real), kHosts);
    // A file the system does not read as hosts is no hosts file to the removal.
    const std::wstring foreign = Dir(tree_) + L"\\notes.txt";
    WriteBytes(foreign, kHosts);
    EXPECT_FALSE(Remove(kSignIn, kv::MakeHostsLocation(foreign, L"paypal.com")));
    EXPECT_EQ(ReadBytes(foreign), kHosts);
    EXPECT_TRUE(ListSessions(quarantine_.Get()).empty());
}

// A hosts file made read-only (as hijackers make it, to keep their lines) is replaced as it is where the
// system allows that; where it does not, the removal says so and changes nothing.
TEST_F(HijackTest, AReadOnlyHostsFileIsReplacedAsItIsOrLeftWithTheReason) {
    ASSERT_TRUE(SetFileAttributesW(hosts_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    const std::string before = FileState(hosts_);
    const bool removed = Remove(kSignIn, Hosts(L"login.live.com"));
    if (removed) {
        EXPECT_EQ(ReadBytes(hosts_).find("login.live.com"), std::string::npos);
        ASSERT_TRUE(RestoreAll()) << Utf8(reason_);
    } else {
        EXPECT_NE(reason_.find(L"read-only"), std::wstring::npos) << Utf8(reason_);
        EXPECT_TRUE(ListSessions(quarantine_.Get()).empty());
    }
    EXPECT_EQ(FileState(hosts_), before);
    SetFileAttributesW(hosts_.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---- roots ----

// A self-signed root with its private key in a key container of its own, as an interception program makes
// one; deleted with its container at the end.
class Root {
public:
    Root(const std::wstring& subject, bool keepKey, bool exportable = true)
        : container_(L"KvctlTestRoot" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                     std::to_wstring(++count_)) {
        HCRYPTPROV none = 0;
        CryptAcquireContextW(&none, container_.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                             CRYPT_DELETEKEYSET);
        UniqueCryptProvider provider;
        EXPECT_TRUE(CryptAcquireContextW(provider.Put(), container_.c_str(), MS_ENHANCED_PROV_W,
                                         PROV_RSA_FULL, CRYPT_NEWKEYSET));
        UniqueCryptKey key;
        EXPECT_TRUE(CryptGenKey(provider.Get(), AT_SIGNATURE,
                                (exportable ? CRYPT_EXPORTABLE : 0) | (2048u << 16), key.Put()));
        BYTE name[512];
        DWORD size = sizeof name;
        EXPECT_TRUE(CertStrToNameW(X509_ASN_ENCODING, (L"CN=" + subject).c_str(), CERT_X500_NAME_STR, nullptr,
                                   name, &size, nullptr));
        CERT_NAME_BLOB blob{size, name};
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container_.data();
        info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_SIGNATURE;
        cert_.Reset(CertCreateSelfSignCertificate(provider.Get(), &blob, 0, &info, nullptr, nullptr, nullptr,
                                                  nullptr));
        EXPECT_TRUE(cert_);
        key.Reset();
        provider.Reset();
        if (!keepKey) DeleteKey();
    }
    ~Root() { DeleteKey(); }
    void DeleteKey() const {
        HCRYPTPROV none = 0;
        CryptAcquireContextW(&none, container_.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                             CRYPT_DELETEKEYSET);
    }
    PCCERT_CONTEXT Get() const { return cert_.Get(); }
    std::wstring Thumbprint() const {
        BYTE sha1[20];
        DWORD size = sizeof sha1;
        CertGetCertificateContextProperty(cert_.Get(), CERT_SHA1_HASH_PROP_ID, sha1, &size);
        std::wstring out;
        for (BYTE b : sha1) {
            wchar_t hex[3];
            swprintf(hex, 3, L"%02X", b);
            out += hex;
        }
        return out;
    }
    // The container's public key, as the system exports it; empty when the container is gone.
    std::string PublicKey() const {
        UniqueCryptProvider provider;
        if (!CryptAcquireContextW(provider.Put(), container_.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                                  CRYPT_SILENT))
            return {};
        UniqueCryptKey key;
        if (!CryptGetUserKey(provider.Get(), AT_SIGNATURE, key.Put())) return {};
        DWORD size = 0;
        CryptExportKey(key.Get(), 0, PUBLICKEYBLOB, 0, nullptr, &size);
        std::string blob(size, '\0');
        CryptExportKey(key.Get(), 0, PUBLICKEYBLOB, 0, reinterpret_cast<BYTE*>(blob.data()), &size);
        return blob;
    }
    // Added to the store at a registry key, as the system adds to its stores.
    void AddTo(HKEY root, const std::wstring& storeKey) const {
        kvw::UniqueKey key;
        ASSERT_EQ(RegCreateKeyExW(root, storeKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(),
                                  nullptr),
                  ERROR_SUCCESS);
        UniqueCertStore store(CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key.Get()));
        ASSERT_TRUE(store);
        ASSERT_TRUE(CertAddCertificateContextToStore(store.Get(), cert_.Get(),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    }

private:
    static inline int count_ = 0;
    std::wstring container_;
    UniqueCertContext cert_;
};

std::string RegistryBlob(HKEY root, const std::wstring& key) {
    DWORD type = 0, size = 0;
    if (RegGetValueW(root, key.c_str(), L"Blob", RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS)
        return "missing";
    std::string data(size, '\0');
    RegGetValueW(root, key.c_str(), L"Blob", RRF_RT_ANY, &type, data.data(), &size);
    return std::to_string(type) + ":" + data;
}

// One of Mozilla's roots as Debian ships it, as DER.
std::string MozillaRoot() {
    std::ifstream in("Z:\\usr\\share\\ca-certificates\\mozilla\\ISRG_Root_X1.crt");
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
    std::string der(size, '\0');
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                         &size, nullptr, nullptr);
    der.resize(size);
    return der;
}

TEST_F(HijackTest, ARootWithItsKeyHereIsReportedAndNoOtherRootIs) {
    const Root interception(L"Kv Test Interception CA", true), company(L"Example Corp Root CA", false),
        unrelated(L"Kv Test Unrelated", true);
    interception.AddTo(HKEY_CURRENT_USER, key_.SubKey() + L"\\Root");
    company.AddTo(HKEY_CURRENT_USER, key_.SubKey() + L"\\Root");
    // A public root that names a key container of this machine (not its key: no one here holds that) is
    // still no interception root.
    const std::string der = MozillaRoot();
    ASSERT_FALSE(der.empty());
    UniqueCertContext publicRoot(CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    ASSERT_TRUE(publicRoot);
    std::vector<BYTE> info;
    DWORD size = 0;
    CertGetCertificateContextProperty(unrelated.Get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
    info.resize(size);
    CertGetCertificateContextProperty(unrelated.Get(), CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size);
    ASSERT_TRUE(
        CertSetCertificateContextProperty(publicRoot.Get(), CERT_KEY_PROV_INFO_PROP_ID, 0, info.data()));
    {
        kvw::UniqueKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, (key_.SubKey() + L"\\Root").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, key.Put(), nullptr);
        UniqueCertStore store(CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key.Get()));
        ASSERT_TRUE(CertAddCertificateContextToStore(store.Get(), publicRoot.Get(),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    }
    const std::vector<D> expected = {
        {kInterception,
         kv::MakeCertificateLocation(store_, interception.Thumbprint(), L"Kv Test Interception CA")}};
    EXPECT_EQ(ScanRoots(), expected);
    EXPECT_NE(std::find(cb_.starting.begin(), cb_.starting.end(), L"Certificate \"" + store_ + L"\""),
              cb_.starting.end());
}

TEST_F(HijackTest, ARootGoesWithItsKeyAndComesBackWithTheSameKeyAndProperties) {
    const Root root(L"Kv Test Interception CA", true);
    const std::wstring element = key_.SubKey() + L"\\Root\\Certificates\\" + root.Thumbprint();
    root.AddTo(HKEY_CURRENT_USER, key_.SubKey() + L"\\Root");
    const std::string blob = RegistryBlob(HKEY_CURRENT_USER, element), publicKey = root.PublicKey();
    ASSERT_NE(blob, "missing");
    ASSERT_FALSE(publicKey.empty());
    const auto found = ScanRoots();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(Remove(found[0].pestId, found[0].location)) << Utf8(reason_);
    EXPECT_EQ(RegistryBlob(HKEY_CURRENT_USER, element), "missing");
    EXPECT_TRUE(root.PublicKey().empty()) << "the key left the machine with the certificate";
    EXPECT_TRUE(ScanRoots().empty());
    // The session holds the key protected by the system, never as the key's bytes.
    ASSERT_EQ(ListSessions(quarantine_.Get()).size(), 1u);
    ASSERT_TRUE(RestoreAll()) << Utf8(reason_);
    EXPECT_EQ(RegistryBlob(HKEY_CURRENT_USER, element), blob);
    EXPECT_EQ(root.PublicKey(), publicKey);
    EXPECT_EQ(ScanRoots(), found);
}

TEST_F(HijackTest, AKeyTheSystemDoesNotLetOutStaysAndTheCertificateGoesAlone) {
    const Root root(L"Kv Test Locked CA", true, false);
    root.AddTo(HKEY_CURRENT_USER, key_.SubKey() + L"\\Root");
    const auto found = ScanRoots();
    ASSERT_EQ(found.size(), 1u);
    const std::string publicKey = root.PublicKey();
    ASSERT_TRUE(Remove(found[0].pestId, found[0].location)) << Utf8(reason_);
    EXPECT_TRUE(ScanRoots().empty());
    EXPECT_EQ(root.PublicKey(), publicKey);
    ASSERT_TRUE(RestoreAll()) << Utf8(reason_);
    EXPECT_EQ(ScanRoots(), found);
}

// The machine's store and the machine's hosts file need an administrator: without the right, the removal
// names the object, says so, and changes nothing.
TEST_F(HijackTest, WithoutAnAdministratorsRightsNothingChangesAndTheReasonSaysSo) {
    // A machine store whose key this user may read but not change, as a user without an administrator's
    // rights finds HKEY_LOCAL_MACHINE.
    const std::wstring machineKey = L"Software\\KvctlTest\\Machine" + std::to_wstring(GetCurrentProcessId());
    const Root root(L"Kv Test Machine CA", true);
    root.AddTo(HKEY_LOCAL_MACHINE, machineKey + L"\\Root");
    const std::wstring element = machineKey + L"\\Root\\Certificates\\" + root.Thumbprint();
    PSECURITY_DESCRIPTOR readOnly = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                                     &readOnly, nullptr));
    {
        kvw::UniqueKey k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, element.c_str(), 0, WRITE_DAC, k.Put()), ERROR_SUCCESS);
        ASSERT_EQ(RegSetKeySecurity(k.Get(), DACL_SECURITY_INFORMATION, readOnly), ERROR_SUCCESS);
    }
    LocalFree(readOnly);
    const std::wstring store = L"HKEY_LOCAL_MACHINE\\" + machineKey + L"\\Root";
    WriteDefinitions(Dir(program_), Definitions(hosts_, key_.Path() + L"\\Tcpip\\DataBasePath", store));
    const std::string blob = RegistryBlob(HKEY_LOCAL_MACHINE, element), publicKey = root.PublicKey();
    const std::wstring location =
        kv::MakeCertificateLocation(store, root.Thumbprint(), L"Kv Test Machine CA");
    const std::vector<D> expected = {{kInterception, location}};
    EXPECT_EQ(ScanRoots(), expected);
    EXPECT_FALSE(Remove(kInterception, location));
    EXPECT_NE(reason_.find(L"administrator"), std::wstring::npos) << Utf8(reason_);
    EXPECT_NE(reason_.find(root.Thumbprint()), std::wstring::npos) << Utf8(reason_);
    EXPECT_EQ(RegistryBlob(HKEY_LOCAL_MACHINE, element), blob);
    EXPECT_EQ(root.PublicKey(), publicKey);
    {
        PSECURITY_DESCRIPTOR open = nullptr;
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &open,
                                                             nullptr);
        kvw::UniqueKey k;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, element.c_str(), 0, WRITE_DAC, k.Put());
        RegSetKeySecurity(k.Get(), DACL_SECURITY_INFORMATION, open);
        LocalFree(open);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, machineKey.c_str());

    // The hosts file in a folder no one may change (immutable on the host: root itself is refused).
    auto chattr = [&](const wchar_t* flag, const std::wstring& path) {
        using ToUnix = char*(CDECL*)(const wchar_t*);
        auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        char* unixName = toUnix ? toUnix(path.c_str()) : nullptr;
        std::wstring cmd = std::wstring(L"Z:\\usr\\bin\\chattr ") + flag + L" \"" +
                           kv::Utf8ToWide(unixName ? unixName : "") + L"\"";
        HeapFree(GetProcessHeap(), 0, unixName);
        return RunAndWait(cmd);
    };
    // A host program runs detached from Wine's process: its effect is waited for.
    const std::wstring probe = etc_ + L"\\probe";
    auto lockedNow = [&] {
        const bool made = CreateDirectoryW(probe.c_str(), nullptr);
        if (made) RemoveDirectoryW(probe.c_str());
        return !made;
    };
    auto waitFor = [&](bool locked) {
        for (int i = 0; i < 200 && lockedNow() != locked; ++i)
            Sleep(25);
        return lockedNow() == locked;
    };
    chattr(L"+i", hosts_);
    chattr(L"+i", etc_);
    const bool locked = waitFor(true);
    if (locked) {
        const std::string before = FileState(hosts_);
        EXPECT_FALSE(Remove(kSignIn, Hosts(L"paypal.com")));
        EXPECT_NE(reason_.find(L"administrator"), std::wstring::npos) << Utf8(reason_);
        EXPECT_NE(reason_.find(hosts_), std::wstring::npos) << Utf8(reason_);
        EXPECT_EQ(FileState(hosts_), before);
    }
    chattr(L"-i", etc_);
    chattr(L"-i", hosts_);
    waitFor(false);
    for (int i = 0; i < 200 && !SetFileAttributesW(hosts_.c_str(), FILE_ATTRIBUTE_NORMAL); ++i)
        Sleep(25);
    EXPECT_TRUE(ListSessions(quarantine_.Get()).empty());
    if (!locked)
        GTEST_SKIP() << "no immutable folder can be made here: the hosts file's refusal was not tried";
}

// The real store of the current user, as CryptoAPI adds to it, and KVClean's JSON, which names it so.
TEST(HijackRealStore, ARootInTheUsersRootStoreIsFoundAndKVCleanSaysSoInJson) {
    TempFolder program, tree;
    const std::wstring userRoot = L"HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root";
    WriteDefinitions(Dir(program),
                     Definitions(Dir(tree) + L"\\hosts",
                                 L"HKEY_CURRENT_USER\\Software\\KvctlTest\\None\\DataBasePath", userRoot));
    const Root root(L"Kv Test Real Store CA", true);
    {
        UniqueCertStore store(CertOpenSystemStoreW(0, L"ROOT"));
        ASSERT_TRUE(store);
        ASSERT_TRUE(CertAddCertificateContextToStore(store.Get(), root.Get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                                     nullptr));
    }
    const auto run = RunAndWait(L"\"" + StageFolder() + L"KVClean.exe\" --json --no-cookies --folder \"" +
                                Dir(program) + L"\"");
    {
        UniqueCertStore store(CertOpenSystemStoreW(0, L"ROOT"));
        PCCERT_CONTEXT found = CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, root.Get(), nullptr);
        if (found) CertDeleteCertificateFromStore(found);
    }
    const std::string location =
        kv::JsonString(kv::MakeCertificateLocation(userRoot, root.Thumbprint(), L"Kv Test Real Store CA"));
    EXPECT_NE(run.output.find("{\"type\":\"detection\",\"location\":" + location + ",\"pest_id\":3104"),
              std::string::npos)
        << run.output;
}

} // namespace
} // namespace kvtest
