// The update index's signature: ECDSA P-256 over SHA-256 of the signed part, checked through CNG.
#include "kvctl/update/update_signature.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/words.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/text.h"
#include "kvctl/core/update_index.h"
#include "kvctl/update_key.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace kvw {
namespace {

struct AlgorithmTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyHandleTraits {
    using Type = BCRYPT_KEY_HANDLE;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { BCryptDestroyKey(h); }
};

std::wstring Hex32(long v) {
    wchar_t buf[16];
    swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(v));
    return buf;
}

} // namespace

// Empty when the index text carries a valid signature of the publisher's key (the one this engine was
// built with), with signedText set to the part it covers; otherwise why not, in words.
std::wstring CheckIndexSignature(const std::string& text, std::string& signedText) {
    kv::IndexSignature signature;
    std::string why;
    kv::SignatureFault fault = kv::SignatureFault::None;
    if (!kv::SplitSignedIndex(text, signedText, signature, why, &fault))
        return Say(fault == kv::SignatureFault::Unsigned      ? "IndexUnsigned"
                   : fault == kv::SignatureFault::NotLastLine ? "IndexSignatureNotLast"
                                                              : "IndexSignatureNotHex");
    Unique<AlgorithmTraits> alg;
    BCRYPT_ALG_HANDLE a = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&a, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (st != 0) return Say("SignatureNoEcdsa", {Hex32(st)});
    alg.Reset(a);
    struct {
        BCRYPT_ECCKEY_BLOB header;
        unsigned char xy[64];
    } blob{{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32}, {}};
    std::copy(std::begin(kUpdatePublicKey), std::end(kUpdatePublicKey), blob.xy);
    BCRYPT_KEY_HANDLE k = nullptr;
    st = BCryptImportKeyPair(alg.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &k, reinterpret_cast<PUCHAR>(&blob),
                             sizeof blob, 0);
    if (st != 0) return Say("SignatureKeyUnusable", {Hex32(st)});
    Unique<KeyHandleTraits> key(k);
    kv::Digest digest = kv::Sha256::Of(signedText.data(), signedText.size());
    st = BCryptVerifySignature(key.Get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                               signature.data(), static_cast<ULONG>(signature.size()), 0);
    if (st == 0) return std::wstring();
    if (st == static_cast<NTSTATUS>(0xC000A000L)) return Say("SignatureMismatch");
    return Say("SignatureUncheckable", {Hex32(st)});
}

} // namespace kvw
