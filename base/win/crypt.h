#pragma once
// Owners of CryptoAPI's certificate stores and contexts, its key providers and keys, and CNG's key
// storage handles.
#include "base/win/unique.h"

#include <windows.h>

#include <wincrypt.h>
#include <ncrypt.h>

#include <string>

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

// What CryptProtectData or CryptUnprotectData hands out (Put() receives it): its bytes are wiped before the
// memory goes back with LocalFree, since they may be a secret in plain text.
class ProtectedData {
public:
    ProtectedData() = default;
    ~ProtectedData() { Reset(); }
    ProtectedData(const ProtectedData&) = delete;
    ProtectedData& operator=(const ProtectedData&) = delete;

    DATA_BLOB* Put() {
        Reset();
        return &blob_;
    }
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(blob_.pbData), blob_.cbData);
    }

private:
    void Reset() {
        if (!blob_.pbData) return;
        SecureZeroMemory(blob_.pbData, blob_.cbData);
        Unique<LocalMemTraits> memory(blob_.pbData); // goes as owners go, the last error kept
        blob_ = {};
    }
    DATA_BLOB blob_{};
};

} // namespace base::win
