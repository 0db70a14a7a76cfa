#pragma once
// Owners of CryptoAPI's certificate stores and contexts, its key providers and keys, and CNG's key
// storage handles.
#include "base/win/unique.h"

#include <windows.h>

#include <wincrypt.h>
#include <ncrypt.h>

namespace base::win {

struct CertStoreTraits {
    using Type = HCERTSTORE;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return CertCloseStore(h, 0) != FALSE; }
};
struct CertContextTraits {
    using Type = PCCERT_CONTEXT;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return CertFreeCertificateContext(h) != FALSE; }
};
struct CryptProviderTraits {
    using Type = HCRYPTPROV;
    static Type Invalid() { return 0; }
    static bool Close(Type h) { return CryptReleaseContext(h, 0) != FALSE; }
};
struct CryptKeyTraits {
    using Type = HCRYPTKEY;
    static Type Invalid() { return 0; }
    static bool Close(Type h) { return CryptDestroyKey(h) != FALSE; }
};
struct NcryptTraits {
    using Type = NCRYPT_HANDLE;
    static Type Invalid() { return 0; }
    static bool Close(Type h) { return NCryptFreeObject(h) == ERROR_SUCCESS; }
};
using UniqueCertStore = Unique<CertStoreTraits>;
using UniqueCertContext = Unique<CertContextTraits>;
using UniqueCryptProvider = Unique<CryptProviderTraits>;
using UniqueCryptKey = Unique<CryptKeyTraits>;
using UniqueNcrypt = Unique<NcryptTraits>;

} // namespace base::win
