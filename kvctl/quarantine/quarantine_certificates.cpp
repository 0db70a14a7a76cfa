// The quarantine store: a root certificate of one of the system's certificate stores, with its private key.
// The certificate is its registry key under the store (its "Blob": the certificate with every property,
// the key information among them), captured and deleted as any key, so a restore puts it back byte for
// byte. Its key container goes into the session too, each key pair exported and protected by the system for
// the user (or the machine) it belonged to, and out of the system's key store: restored, the certificate
// finds its key again. A key the system does not let out (not exportable, or a CNG key) stays where it is:
// without the certificate nothing trusts it. A machine's store or key needs an administrator: without the
// right the removal is refused before anything is written, and says so.
#include "kvctl/quarantine/quarantine_store.h"

#include "base/win/crypt.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/root_stores.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/certificates.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"

#include <algorithm>

namespace kvw {
namespace {

constexpr DWORD kSpecs[] = {AT_KEYEXCHANGE, AT_SIGNATURE};

bool MachineWide(const std::wstring& store) {
    return kv::EqualNoCase(store.substr(0, 18), L"HKEY_LOCAL_MACHINE");
}

std::wstring NeedsAdministrator(const std::wstring& what) {
    return Say("ChangingNeedsAdministrator", {what});
}

bool KeptFromUser(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == static_cast<DWORD>(NTE_PERM) ||
           code == static_cast<DWORD>(E_ACCESSDENIED);
}

std::wstring KeyName(const kv::CapturedKey& key) {
    return Say("PrivateKeyName", {key.container});
}

// A blob a key exports (PUBLICKEYBLOB, PRIVATEKEYBLOB); false when it does not let it out.
bool Export(HCRYPTKEY key, DWORD kind, std::string& out) {
    DWORD size = 0;
    if (!CryptExportKey(key, 0, kind, 0, nullptr, &size) || size == 0) return false;
    out.assign(size, '\0');
    if (!CryptExportKey(key, 0, kind, 0, reinterpret_cast<BYTE*>(out.data()), &size)) return false;
    out.resize(size);
    return true;
}

bool Protect(const std::string& plain, bool machine, std::string& out) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    base::win::ProtectedData sealed;
    if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | (machine ? CRYPTPROTECT_LOCAL_MACHINE : 0), sealed.Put()))
        return false;
    out = sealed.Bytes();
    return true;
}

bool Unprotect(const std::string& sealed, std::string& out) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    base::win::ProtectedData plain;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, plain.Put()))
        return false;
    out = plain.Bytes();
    return true;
}

// The container the key information names, opened silently; false with the system's code.
bool OpenContainer(const kv::CapturedKey& key, DWORD extraFlags, UniqueCryptProvider& provider, DWORD& code) {
    if (CryptAcquireContextW(provider.Put(), key.container.c_str(),
                             key.provider.empty() ? nullptr : key.provider.c_str(), key.providerType,
                             (key.flags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT | extraFlags))
        return true;
    code = GetLastError();
    return false;
}

// The public blob of the container's pair of that kind; empty when it has none.
std::string PublicPart(HCRYPTPROV provider, DWORD spec) {
    UniqueCryptKey pair;
    std::string blob;
    if (CryptGetUserKey(provider, spec, pair.Put())) Export(pair.Get(), PUBLICKEYBLOB, blob);
    return blob;
}

bool Exportable(HCRYPTPROV provider, DWORD spec) {
    UniqueCryptKey pair;
    DWORD permissions = 0, size = sizeof permissions;
    return CryptGetUserKey(provider, spec, pair.Put()) &&
           CryptGetKeyParam(pair.Get(), KP_PERMISSIONS, reinterpret_cast<BYTE*>(&permissions), &size, 0) &&
           (permissions & CRYPT_EXPORT);
}

// The certificate's key container with every pair of it, where the system lets each out; false (and no key
// taken) where it does not, or the certificate names no container of this kind.
bool CaptureKey(PCCERT_CONTEXT cert, kv::CapturedKey& key) {
    std::vector<BYTE> bytes;
    if (!KeyInfoOf(cert, bytes)) return false;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(bytes.data());
    if (info->dwProvType == 0) return false; // a CNG key stays where it is
    key.container = info->pwszContainerName;
    key.provider = info->pwszProvName ? info->pwszProvName : L"";
    key.providerType = info->dwProvType;
    key.flags = info->dwFlags & CRYPT_MACHINE_KEYSET;
    UniqueCryptProvider provider;
    DWORD code = 0;
    if (!OpenContainer(key, 0, provider, code)) return false;
    for (DWORD spec : kSpecs) {
        UniqueCryptKey pair;
        if (!CryptGetUserKey(provider.Get(), spec, pair.Put())) continue;
        kv::CapturedKeyPair part;
        part.spec = spec;
        std::string plain;
        const bool taken = Exportable(provider.Get(), spec) && Export(pair.Get(), PRIVATEKEYBLOB, plain) &&
                           Export(pair.Get(), PUBLICKEYBLOB, part.publicBlob) &&
                           Protect(plain, key.flags & CRYPT_MACHINE_KEYSET, part.protectedPrivate);
        SecureZeroMemory(plain.data(), plain.size());
        // A pair that cannot be kept whole keeps the container where it is: deleting it would lose it.
        if (!taken) return false;
        key.pairs.push_back(std::move(part));
    }
    return !key.pairs.empty();
}

} // namespace

bool CaptureCertificateObjects(const kv::RootDefinitions& roots, const std::wstring& given,
                               const std::wstring& thumbprint, std::vector<CapturedObject>& objects,
                               std::wstring& error) {
    objects.clear();
    std::wstring store;
    const bool known = kv::NormalizeRegPath(given, store) &&
                       std::any_of(roots.stores.begin(), roots.stores.end(), [&](const std::wstring& s) {
                           std::wstring n;
                           return kv::NormalizeRegPath(s, n) && kv::EqualNoCase(n, store);
                       });
    if (!known || !kv::IsThumbprint(thumbprint)) {
        error = Say("NotACertificateStore", {given});
        return false;
    }
    const std::wstring element = StoreCertificateKey(store, thumbprint);
    const std::wstring named = Say("CertificateName", {thumbprint, store});
    UniqueKey key;
    std::wstring refused;
    // Asked for the rights its deletion needs: a user without them learns so before anything is written.
    LONG r = OpenKey(element, KEY_READ | KEY_SET_VALUE | DELETE, key, false, refused);
    if (r == ERROR_FILE_NOT_FOUND) {
        error = Say("CertificateGone", {thumbprint, store});
        return false;
    }
    if (r == ERROR_ACCESS_DENIED && refused.empty()) {
        error = MachineWide(store) ? NeedsAdministrator(named)
                                   : Describe(L"Cannot change", element, ERROR_ACCESS_DENIED);
        return false;
    }
    if (r != ERROR_SUCCESS) {
        error = KeyFailure(L"Cannot open the registry key", element, r, refused);
        return false;
    }
    DWORD type = 0;
    std::string blob;
    UniqueCertContext cert;
    if (ReadValue(key.Get(), kCertificateBlob, type, blob) != ERROR_SUCCESS || type != REG_BINARY ||
        !DecodeStoredCertificate(blob, thumbprint, cert)) {
        error = Say("CertificateGone", {thumbprint, store});
        return false;
    }
    key.Reset();
    if (roots.publicRoots.Has(Sha256Of(cert.Get()))) {
        error = Say("CertificatePublicRoot", {thumbprint, store});
        return false;
    }
    kv::CapturedKey pair;
    if (CaptureKey(cert.Get(), pair)) {
        // The container goes when the certificate has gone: it is restored first, so the certificate finds
        // it.
        CapturedObject k;
        k.meta.type = kv::ObjectType::PrivateKey;
        k.meta.path = store;
        k.meta.valueName = pair.container;
        k.meta.attributes = pair.flags;
        k.data = kv::EncodeCapturedKey(pair);
        objects.push_back(std::move(k));
    }
    std::vector<CapturedObject> part;
    if (!CaptureObjects(L"RegKey", element, part, error)) return false;
    for (auto& o : part)
        objects.push_back(std::move(o));
    return true;
}

bool DeleteCapturedKey(const CapturedObject& o, std::wstring& error) {
    kv::CapturedKey key;
    std::string why;
    if (!kv::DecodeCapturedKey(o.data, key, why)) {
        error = Say("PrivateKeyNotCapturedWhole", {o.meta.path, kv::Utf8ToWide(why)});
        return false;
    }
    UniqueCryptProvider provider;
    DWORD code = 0;
    if (!OpenContainer(key, 0, provider, code)) {
        if (KeptFromUser(code)) error = NeedsAdministrator(KeyName(key));
        return !KeptFromUser(code); // gone already
    }
    // Only the pairs that were captured go, and only while they are the ones captured.
    for (DWORD spec : kSpecs) {
        const auto taken =
            std::find_if(key.pairs.begin(), key.pairs.end(), [&](auto& p) { return p.spec == spec; });
        const std::string now = PublicPart(provider.Get(), spec);
        // A pair that was not captured would be lost with the container.
        const bool changed =
            taken != key.pairs.end() ? !now.empty() && now != taken->publicBlob : !now.empty();
        if (changed) {
            error = Say("PrivateKeyChanged", {key.container});
            return false;
        }
    }
    provider.Reset();
    HCRYPTPROV none = 0;
    if (!CryptAcquireContextW(&none, key.container.c_str(),
                              key.provider.empty() ? nullptr : key.provider.c_str(), key.providerType,
                              (key.flags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT | CRYPT_DELETEKEYSET)) {
        code = GetLastError();
        error = KeptFromUser(code) ? NeedsAdministrator(KeyName(key))
                                   : Describe(L"Cannot delete", KeyName(key), code);
        return false;
    }
    return true;
}

RowsRestore PutPrivateKey(HANDLE session, const kv::QuarantinedObject& o, std::wstring& error) {
    std::string data, why;
    kv::CapturedKey key;
    if (!ContentOf(session, o, data) || !kv::DecodeCapturedKey(data, key, why)) {
        error = Say("StoredPrivateKeyDamaged", {o.path});
        return RowsRestore::Failed;
    }
    UniqueCryptProvider provider;
    DWORD code = 0;
    if (!OpenContainer(key, 0, provider, code) && !OpenContainer(key, CRYPT_NEWKEYSET, provider, code)) {
        error = KeptFromUser(code) ? NeedsAdministrator(KeyName(key))
                                   : Describe(L"Cannot create", KeyName(key), code);
        return RowsRestore::Failed;
    }
    RowsRestore result = RowsRestore::AlreadyThere;
    for (auto& p : key.pairs) {
        const std::string now = PublicPart(provider.Get(), p.spec);
        // Every pair was taken exportable: one found without that (a restore cut off between the key and
        // its permissions) is put in again whole.
        if (now == p.publicBlob && Exportable(provider.Get(), p.spec)) continue;
        if (!now.empty() && now != p.publicBlob) {
            error = Say("PrivateKeyHoldsAnother", {key.container});
            return RowsRestore::Conflict;
        }
        std::string plain;
        if (!Unprotect(p.protectedPrivate, plain)) {
            error = Say("PrivateKeyOtherUser", {key.container, ErrorText(GetLastError())});
            return RowsRestore::Failed;
        }
        UniqueCryptKey imported;
        const bool ok = CryptImportKey(provider.Get(), reinterpret_cast<const BYTE*>(plain.data()),
                                       static_cast<DWORD>(plain.size()), 0, CRYPT_EXPORTABLE, imported.Put());
        code = GetLastError();
        SecureZeroMemory(plain.data(), plain.size());
        if (!ok) {
            error = Describe(L"Cannot put back", KeyName(key), code);
            return RowsRestore::Failed;
        }
        result = RowsRestore::Restored;
    }
    return result;
}

} // namespace kvw
