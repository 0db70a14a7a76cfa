// SHA-256 (FIPS 180-4). Uses the SHA extensions of the processor when present, portable code otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256() { Reset(); }
    void Reset();
    void Update(const void* data, std::size_t size);
    Digest Final();

    static Digest Of(const void* data, std::size_t size);
    // True when the hardware path is in use (for the benchmark's report).
    static bool HardwareAccelerated();

private:
    std::uint32_t state_[8];
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

// HMAC-SHA-256 (RFC 2104): a keyed digest, the same for the same key and bytes only.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key);
    void Update(const void* data, std::size_t size) { inner_.Update(data, size); }
    Digest Final();

private:
    Sha256 inner_;
    std::uint8_t outerPad_[64];
};

std::string DigestToHex(const Digest& d);
// Accepts 64 hex digits in either case; false for anything else.
bool DigestFromHex(const std::string& hex, Digest& out);

namespace detail {
void Sha256BlocksPortable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
bool Sha256HardwareAvailable();
void Sha256BlocksHardware(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
} // namespace detail

} // namespace kv
