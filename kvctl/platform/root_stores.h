// The system's certificate stores as the engine reads them: the certificates under a store's registry key,
// each as CryptoAPI decodes it with its properties, whether its private key is on this computer, and so
// whether it is a root that lets a program read HTTPS.
#pragma once

#include "kvctl/core/certificates.h"

#include "base/win/crypt.h"

#include <windows.h>

#include <functional>
#include <string>

namespace kvw {

using base::win::UniqueCertContext;
using base::win::UniqueCertStore;
using base::win::UniqueCryptKey;
using base::win::UniqueCryptProvider;
using base::win::UniqueNcrypt;

// The registry key of a store's certificates, and of one of them, as the system keeps them:
// STORE\Certificates\<SHA-1>, its value "Blob" the certificate with its properties.
std::wstring StoreCertificatesKey(const std::wstring& store);
std::wstring StoreCertificateKey(const std::wstring& store, const std::wstring& thumbprint);
constexpr const wchar_t* kCertificateBlob = L"Blob";

// A certificate decoded from its element's "Blob" as the system stores it; false when it is none, or when
// its SHA-1 is not the name it is kept under (the system passes such an element over).
bool DecodeStoredCertificate(const std::string& blob, const std::wstring& thumbprint, UniqueCertContext& out);
// Every certificate of a store (a registry key, see above) that decodes, with its thumbprint (withKeyInfo:
// only those that carry key information); false with the reason when the store's key cannot be read (a
// store that is not there holds none).
bool ForEachStoreCertificate(const std::wstring& store,
                             const std::function<void(const std::wstring& thumbprint, PCCERT_CONTEXT)>& visit,
                             std::wstring& error, bool withKeyInfo = false);

// The certificate's key information (CERT_KEY_PROV_INFO_PROP_ID) as its bytes; false when it has none.
bool KeyInfoOf(PCCERT_CONTEXT cert, std::vector<BYTE>& bytes);
// Whether the certificate's private key is on this computer: its key information names a key container
// (or a CNG key) that opens and holds the certificate's public key, or one the system keeps from this user.
bool PrivateKeyOnMachine(PCCERT_CONTEXT cert);
// A root that lets a program read HTTPS: its private key on this computer, and not in the public root
// programme.
bool IsInterceptionRoot(PCCERT_CONTEXT cert, const kv::RootFingerprints& publicRoots);

kv::Digest Sha256Of(PCCERT_CONTEXT cert);
// The name the system shows for the certificate's subject, fit for a location.
std::wstring SubjectOf(PCCERT_CONTEXT cert);

} // namespace kvw
