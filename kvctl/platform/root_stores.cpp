#include "kvctl/platform/root_stores.h"
#include "kvctl/platform/words.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/registry.h"

#include "kvctl/core/text.h"

#include <cstring>
#include <vector>

namespace kvw {

namespace {

// The most a certificate's element may take: far more than any root certificate with its properties.
constexpr DWORD kMaxBlob = 1u << 20;

std::wstring HexUpper(const BYTE* data, DWORD size) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out;
    for (DWORD i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

// The system keeps the key from this user (a machine's key, an administrator's): it is there all the same.
bool KeptFromUser(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == static_cast<DWORD>(NTE_PERM) ||
           code == static_cast<DWORD>(E_ACCESSDENIED);
}

bool SamePublicKey(PCCERT_CONTEXT cert, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key, DWORD spec) {
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(key, spec, X509_ASN_ENCODING, nullptr, &size) || size == 0) return false;
    std::vector<BYTE> info(size);
    auto* pub = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(info.data());
    return CryptExportPublicKeyInfo(key, spec, X509_ASN_ENCODING, pub, &size) &&
           CertComparePublicKeyInfo(X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, pub);
}

} // namespace

std::wstring StoreCertificatesKey(const std::wstring& store) {
    return store + L"\\Certificates";
}

std::wstring StoreCertificateKey(const std::wstring& store, const std::wstring& thumbprint) {
    return StoreCertificatesKey(store) + L"\\" + thumbprint;
}

bool DecodeStoredCertificate(const std::string& blob, const std::wstring& thumbprint,
                             UniqueCertContext& out) {
    UniqueCertStore memory(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!memory || blob.empty()) return false;
    PCCERT_CONTEXT cert = nullptr;
    if (!CertAddSerializedElementToStore(memory.Get(), reinterpret_cast<const BYTE*>(blob.data()),
                                         static_cast<DWORD>(blob.size()), CERT_STORE_ADD_ALWAYS, 0,
                                         CERT_STORE_CERTIFICATE_CONTEXT_FLAG, nullptr,
                                         reinterpret_cast<const void**>(&cert)))
        return false;
    UniqueCertContext context(cert);
    BYTE sha1[20];
    DWORD size = sizeof sha1;
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size) || size != 20 ||
        !kv::EqualNoCase(HexUpper(sha1, size), thumbprint))
        return false;
    out = std::move(context);
    return true;
}

namespace {

// Whether a certificate's element as the system serializes it (entries of property id, a reserved word,
// length and bytes; the certificate itself is one of them) carries key information. Nothing is decided on
// it: a certificate without is passed over before CryptoAPI decodes it, most roots being so; an element
// that does not read so is decoded.
bool MayCarryKeyInfo(const std::string& blob) {
    for (std::size_t at = 0; at + 12 <= blob.size();) {
        DWORD header[3];
        std::memcpy(header, blob.data() + at, sizeof header);
        if (header[0] == CERT_KEY_PROV_INFO_PROP_ID) return true;
        if (header[2] > blob.size() - at - 12) return true;
        at += 12 + header[2];
        if (at == blob.size()) return false;
    }
    return true;
}

} // namespace

bool ForEachStoreCertificate(const std::wstring& store,
                             const std::function<void(const std::wstring& thumbprint, PCCERT_CONTEXT)>& visit,
                             std::wstring& error, bool withKeyInfo) {
    HKEY root;
    std::wstring sub, rootName;
    if (!SplitRegPath(StoreCertificatesKey(store), root, sub, rootName)) {
        error = Say("NotARegistryKey", {store});
        return false;
    }
    UniqueKey certificates;
    LONG r = RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, certificates.Put());
    if (r == ERROR_FILE_NOT_FOUND) return true;
    if (r != ERROR_SUCCESS) {
        error = Say("CannotReadCertificateStore", {store, ErrorText(static_cast<DWORD>(r))});
        return false;
    }
    // Under Wine every registry call is a round trip to its server: an element costs its name, an open, one
    // read into a buffer kept for all of them, and a close.
    std::string blob(16384, '\0');
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        r = RegEnumKeyExW(certificates.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) continue;
        const std::wstring thumbprint(name, length);
        UniqueKey element;
        if (!kv::IsThumbprint(thumbprint) ||
            RegOpenKeyExW(certificates.Get(), name, 0, KEY_QUERY_VALUE, element.Put()) != ERROR_SUCCESS)
            continue;
        DWORD type = 0, size = static_cast<DWORD>(blob.size());
        r = RegQueryValueExW(element.Get(), kCertificateBlob, nullptr, &type, reinterpret_cast<BYTE*>(blob.data()),
                             &size);
        if (r == ERROR_MORE_DATA && size <= kMaxBlob) {
            blob.resize(size);
            r = RegQueryValueExW(element.Get(), kCertificateBlob, nullptr, &type,
                                 reinterpret_cast<BYTE*>(blob.data()), &size);
        }
        if (r != ERROR_SUCCESS || type != REG_BINARY || size == 0) continue;
        const std::string bytes = blob.substr(0, size);
        if (withKeyInfo && !MayCarryKeyInfo(bytes)) continue;
        UniqueCertContext cert;
        if (DecodeStoredCertificate(bytes, thumbprint, cert)) visit(thumbprint, cert.Get());
    }
    return true;
}

bool KeyInfoOf(PCCERT_CONTEXT cert, std::vector<BYTE>& bytes) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        size < sizeof(CRYPT_KEY_PROV_INFO))
        return false;
    bytes.resize(size);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, bytes.data(), &size))
        return false;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(bytes.data());
    return info->pwszContainerName && *info->pwszContainerName;
}

bool PrivateKeyOnMachine(PCCERT_CONTEXT cert) {
    std::vector<BYTE> bytes;
    if (!KeyInfoOf(cert, bytes)) return false;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(bytes.data());
    if (info->dwProvType == 0) {
        // A CNG key: its storage provider opens it by name.
        UniqueNcrypt provider, key;
        NCRYPT_PROV_HANDLE p = 0;
        if (NCryptOpenStorageProvider(&p, info->pwszProvName, 0) != ERROR_SUCCESS) return false;
        provider.Reset(p);
        NCRYPT_KEY_HANDLE k = 0;
        const DWORD flags =
            ((info->dwFlags & CRYPT_MACHINE_KEYSET) ? NCRYPT_MACHINE_KEY_FLAG : 0) | NCRYPT_SILENT_FLAG;
        const SECURITY_STATUS s = NCryptOpenKey(p, &k, info->pwszContainerName, info->dwKeySpec, flags);
        if (s != ERROR_SUCCESS) return KeptFromUser(static_cast<DWORD>(s));
        key.Reset(k);
        // A key whose public part cannot be exported still opened: it is there.
        DWORD size = 0;
        if (!CryptExportPublicKeyInfo(k, 0, X509_ASN_ENCODING, nullptr, &size)) return true;
        return SamePublicKey(cert, k, 0);
    }
    UniqueCryptProvider provider;
    if (!CryptAcquireContextW(provider.Put(), info->pwszContainerName, info->pwszProvName, info->dwProvType,
                              (info->dwFlags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT))
        return KeptFromUser(GetLastError());
    return SamePublicKey(cert, provider.Get(), info->dwKeySpec);
}

bool IsInterceptionRoot(PCCERT_CONTEXT cert, const kv::RootFingerprints& publicRoots) {
    std::vector<BYTE> info;
    // The cheap questions first: most roots carry no key information at all.
    return KeyInfoOf(cert, info) && !publicRoots.Has(Sha256Of(cert)) && PrivateKeyOnMachine(cert);
}

kv::Digest Sha256Of(PCCERT_CONTEXT cert) {
    return kv::Sha256::Of(cert->pbCertEncoded, cert->cbCertEncoded);
}

std::wstring SubjectOf(PCCERT_CONTEXT cert) {
    const DWORD size = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::wstring name(size, L'\0');
    if (size > 1) CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    name.resize(size > 0 ? size - 1 : 0);
    return kv::ShownSubject(name);
}

} // namespace kvw
