// Signs update indexes as tools/publish-update does, for tests that publish update folders: with the
// build's development key (the one the engine of the build trusts), or with a key made for the test.
#pragma once

#include "base/win/bcrypt.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/update_index.h"
#include "tests/support/update_signing_key.h"

#include <windows.h>

#include <bcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace testing_support {

// An ECDSA P-256 key pair in CNG: the build's development key (the one the engine trusts), or a new one.
class SigningKey {
public:
    SigningKey(bool development) {
        EXPECT_EQ(BCryptOpenAlgorithmProvider(alg_.Put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0), 0);
        if (development) {
            std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
            BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
            std::memcpy(blob.data(), &header, sizeof header);
            blob.append(reinterpret_cast<const char*>(kUpdateSigningKey), sizeof kUpdateSigningKey);
            EXPECT_EQ(BCryptImportKeyPair(alg_.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key_.Put(),
                                          reinterpret_cast<PUCHAR>(blob.data()),
                                          static_cast<ULONG>(blob.size()), 0),
                      0);
        } else {
            EXPECT_EQ(BCryptGenerateKeyPair(alg_.Get(), key_.Put(), 256, 0), 0);
            EXPECT_EQ(BCryptFinalizeKeyPair(key_.Get(), 0), 0);
        }
    }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    // text followed by its signature line, as tools/publish-update writes it.
    std::string Sign(const std::string& text) const {
        kv::Digest digest = kv::Sha256::Of(text.data(), text.size());
        kv::IndexSignature signature{};
        ULONG n = 0;
        EXPECT_EQ(BCryptSignHash(key_.Get(), nullptr, digest.data(), 32, signature.data(), 64, &n, 0), 0);
        return text + kv::SignatureLine(signature);
    }

private:
    base::win::UniqueBcryptAlgorithm alg_;
    base::win::UniqueBcryptKey key_; // destroyed before its algorithm
};

inline const SigningKey& PublisherKey() {
    static SigningKey key(true);
    return key;
}

} // namespace testing_support
