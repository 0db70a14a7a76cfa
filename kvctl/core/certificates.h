// Root certificates as the engine judges and reports them: the location text of one certificate of a
// certificate store, the fingerprints of the public root programme it is judged against, and a private key
// as the quarantine keeps it. Pure bytes, tested natively; the stores and keys are read on the Win32 side.
#pragma once

#include "kvctl/core/sha256.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The location of one certificate of a store: Certificate "STORE" (THUMBPRINT, SUBJECT). STORE is the
// store as the engine reaches it (the registry key of one of the system's certificate stores), THUMBPRINT
// the certificate's SHA-1 as Windows names it (40 upper-case hex digits), SUBJECT its name for people,
// which runs to the final bracket.
std::wstring MakeCertificateLocation(const std::wstring& store, const std::wstring& thumbprint,
                                     const std::wstring& subject);
bool ParseCertificateLocation(std::wstring_view location, std::wstring& store, std::wstring& thumbprint,
                              std::wstring& subject);
// 40 hex digits (either case).
bool IsThumbprint(std::wstring_view text);
// A certificate's subject fit for a location: control characters become blanks.
std::wstring ShownSubject(std::wstring_view subject);

// The SHA-256 fingerprints of the certificates of the public root programme.
class RootFingerprints {
public:
    void Add(const Digest& d) { digests_.push_back(d); }
    void Seal();
    bool Empty() const { return digests_.empty(); }
    std::size_t Size() const { return digests_.size(); }
    bool Has(const Digest& d) const; // sealed lists only
    const std::vector<Digest>& All() const { return digests_; }
    void Clear() { digests_.clear(); }

private:
    std::vector<Digest> digests_;
};

// A key container a removal takes out of the system's key store: where it lies (the provider, its type and
// the container, with the flags that say it is the machine's), and each key pair of it: its kind (the
// system's key spec), the private key as the system exports it, protected by the system for the user or
// the machine it belonged to, and the public key as the system exports it.
struct CapturedKeyPair {
    std::uint32_t spec = 0;
    std::string protectedPrivate, publicBlob;
};
struct CapturedKey {
    std::wstring provider, container;
    std::uint32_t providerType = 0, flags = 0;
    std::vector<CapturedKeyPair> pairs;
};
std::string EncodeCapturedKey(const CapturedKey& key);
bool DecodeCapturedKey(std::string_view data, CapturedKey& out, std::string& error);

} // namespace kv
