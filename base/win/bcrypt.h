/*
 * Traits that let Unique close CNG handles. Null means none, and a close counts as successful only
 * when the call returns zero.
 */
#pragma once
// Owners of CNG algorithm providers and keys.
#include "base/win/unique.h"

#include <windows.h>

#include <bcrypt.h>

namespace base::win {

struct BcryptAlgorithmTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return BCryptCloseAlgorithmProvider(h, 0) == 0; }
};
struct BcryptKeyTraits {
    using Type = BCRYPT_KEY_HANDLE;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return BCryptDestroyKey(h) == 0; }
};
using UniqueBcryptAlgorithm = Unique<BcryptAlgorithmTraits>;
using UniqueBcryptKey = Unique<BcryptKeyTraits>;

} // namespace base::win
