/*
 * Builds and reads the location text of one certificate, checks thumbprints, cleans subjects for
 * display, keeps a sorted set of root fingerprints, and turns a captured key container into bytes
 * and back. Fingerprints are gathered with Add and must be Sealed before Has is asked. A captured
 * key is written as little-endian fields after a magic and a version. Decoding reads them back in
 * the same order and refuses any bytes left over.
 */
#include "kvctl/core/certificates.h"

#include "kvctl/core/bytes.h"
#include "kvctl/core/locations.h"
#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <algorithm>

namespace kv {

std::wstring MakeCertificateLocation(const std::wstring& store, const std::wstring& thumbprint,
                                     const std::wstring& subject) {
    return L"Certificate \"" + store + L"\" (" + thumbprint + L", " + subject + L")";
}

bool ParseCertificateLocation(std::wstring_view location, std::wstring& store, std::wstring& thumbprint,
                              std::wstring& subject) {
    std::wstring rest;
    // rest holds what follows the store: 40 hex digits, ", ", then the subject. For example
    // "0A1B…(40 digits), Example Root" gives the first 40 characters as thumbprint and everything
    // from index 42 on as subject.
    if (!ParseBracketedLocation(location, L"Certificate", store, rest)) return false;
    if (rest.size() < 42 || !IsThumbprint(std::wstring_view(rest).substr(0, 40)) ||
        rest.compare(40, 2, L", ") != 0)
        return false;
    thumbprint = rest.substr(0, 40);
    subject = rest.substr(42);
    return true;
}

bool IsThumbprint(std::wstring_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
           });
}

std::wstring ShownSubject(std::wstring_view subject) {
    std::wstring out(subject);
    for (wchar_t& c : out)
        if (c < 0x20 || c == 0x7F) c = L' ';
    return out;
}

// Sorting and dropping duplicates is what lets Has use binary_search. A digest added after Seal is
// not reliably found until Seal runs again.
void RootFingerprints::Seal() {
    std::sort(digests_.begin(), digests_.end());
    digests_.erase(std::unique(digests_.begin(), digests_.end()), digests_.end());
}

bool RootFingerprints::Has(const Digest& d) const {
    return std::binary_search(digests_.begin(), digests_.end(), d);
}

namespace {
constexpr char kKeyMagic[4] = {'K', 'V', 'P', 'K'};
constexpr std::uint32_t kKeyVersion = 1;
constexpr std::uint32_t kMaxPairs = 2; // a container holds a signature pair and an exchange pair at most
} // namespace

std::string EncodeCapturedKey(const CapturedKey& key) {
    ByteWriter w;
    w.Raw(kKeyMagic, 4);
    w.U32(kKeyVersion);
    w.Str(WideToUtf8(key.provider));
    w.Str(WideToUtf8(key.container));
    w.U32(key.providerType);
    w.U32(key.flags);
    w.U32(static_cast<std::uint32_t>(key.pairs.size()));
    for (auto& p : key.pairs) {
        w.U32(p.spec);
        w.Str(p.protectedPrivate);
        w.Str(p.publicBlob);
    }
    return std::move(w.Data());
}

// The magic and version are checked first. After that, a failed read only makes ByteReader return
// zeros and empty strings, so a single Ok check after the count is enough. out may be partly
// filled when this returns false.
bool DecodeCapturedKey(std::string_view data, CapturedKey& out, std::string& error) {
    ByteReader r(data);
    char magic[4];
    if (!r.Raw(magic, 4) || std::string_view(magic, 4) != std::string_view(kKeyMagic, 4) ||
        r.U32() != kKeyVersion) {
        error = Words("DetailNotACapturedKey");
        return false;
    }
    out.provider = Utf8ToWide(r.Str());
    out.container = Utf8ToWide(r.Str());
    out.providerType = r.U32();
    out.flags = r.U32();
    const std::uint32_t count = r.U32();
    // The count is capped at two before pairs are allocated, so a damaged count cannot make assign
    // reserve a huge vector.
    if (!r.Ok() || count == 0 || count > kMaxPairs || out.container.empty()) {
        error = Words("DetailKeyDescriptionDamaged");
        return false;
    }
    out.pairs.assign(count, {});
    for (auto& p : out.pairs) {
        p.spec = r.U32();
        p.protectedPrivate = r.Str();
        p.publicBlob = r.Str();
    }
    // Trailing bytes count as damage, just like a short read.
    if (!r.Ok() || r.Remaining() != 0) {
        error = Words("DetailKeyPartsCutShort");
        return false;
    }
    return true;
}

} // namespace kv
