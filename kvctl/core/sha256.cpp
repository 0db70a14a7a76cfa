/*
 * Computes SHA-256 digests incrementally. Update collects bytes in a 64-byte buffer and passes
 * whole blocks to Blocks, which chooses the hardware or portable compression once per process.
 * Final pads the message, writes the state out big-endian and resets the object. HmacSha256
 * derives both pads from the key, feeds the inner pad at construction and finishes by hashing the
 * outer pad followed by the inner digest. Hex helpers turn a digest into lowercase text and read
 * it back.
 */
#include "kvctl/core/sha256.h"
#include "kvctl/core/sha256_k.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

inline std::uint32_t Rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// The processor is queried on first use only; later calls return the cached answer.
bool UseHardware() {
    static const bool use = detail::Sha256HardwareAvailable();
    return use;
}

void Blocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    if (UseHardware())
        detail::Sha256BlocksHardware(state, data, blocks);
    else
        detail::Sha256BlocksPortable(state, data, blocks);
}

} // namespace

// Builds 64 schedule words from each block's big-endian bytes, runs the rounds on copies of the
// state, then adds them back into state.
void detail::Sha256BlocksPortable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t(data[4 * i]) << 24) | (std::uint32_t(data[4 * i + 1]) << 16) |
                   (std::uint32_t(data[4 * i + 2]) << 8) | std::uint32_t(data[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
            std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

void Sha256::Reset() {
    static constexpr std::uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(state_, kInit, sizeof state_);
    buffered_ = 0;
    total_ = 0;
}

// Bytes first top up a partly filled buffer. Whole blocks then go straight from the caller's
// memory, and the tail waits in buffer_. With 10 bytes buffered, an update of 130 completes the
// buffer with 54, hashes one block from the input and keeps 12.
void Sha256::Update(const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    total_ += size;
    if (buffered_ > 0) {
        std::size_t take = 64 - buffered_ < size ? 64 - buffered_ : size;
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        if (buffered_ < 64) return;
        Blocks(state_, buffer_, 1);
        buffered_ = 0;
    }
    if (size >= 64) {
        Blocks(state_, p, size / 64);
        p += size / 64 * 64;
        size %= 64;
    }
    if (size > 0) {
        std::memcpy(buffer_, p, size);
        buffered_ = size;
    }
}

Digest Sha256::Final() {
    std::uint64_t bits = total_ * 8;
    std::uint8_t pad[72] = {0x80};
    // Padding reaches 56 modulo 64 before the 8-byte bit length. With 3 bytes buffered, padLen is
    // 53 and one block is finished; with 60 buffered, padLen is 60 and two blocks are finished.
    // pad never needs more than 64 plus 8 bytes.
    std::size_t padLen = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i)
        pad[padLen + i] = std::uint8_t(bits >> (56 - 8 * i));
    Update(pad, padLen + 8);
    Digest out;
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = std::uint8_t(state_[i] >> 24);
        out[4 * i + 1] = std::uint8_t(state_[i] >> 16);
        out[4 * i + 2] = std::uint8_t(state_[i] >> 8);
        out[4 * i + 3] = std::uint8_t(state_[i]);
    }
    // Resetting lets the same object hash a new message at once.
    Reset();
    return out;
}

Digest Sha256::Of(const void* data, std::size_t size) {
    Sha256 h;
    h.Update(data, size);
    return h.Final();
}

bool Sha256::HardwareAccelerated() {
    return UseHardware();
}

// Keys longer than a block are replaced by their digest; shorter keys are zero-filled to 64 bytes.
// The inner pad is hashed here, so Update feeds only message bytes, and the outer pad waits for
// Final.
HmacSha256::HmacSha256(std::string_view key) {
    std::uint8_t block[64] = {};
    if (key.size() > sizeof block) {
        const Digest d = Sha256::Of(key.data(), key.size());
        std::copy(d.begin(), d.end(), block);
    } else {
        std::copy(key.begin(), key.end(), block);
    }
    std::uint8_t innerPad[64];
    for (std::size_t i = 0; i < sizeof block; ++i) {
        innerPad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
        outerPad_[i] = static_cast<std::uint8_t>(block[i] ^ 0x5C);
    }
    inner_.Update(innerPad, sizeof innerPad);
}

Digest HmacSha256::Final() {
    const Digest inner = inner_.Final();
    Sha256 outer;
    outer.Update(outerPad_, sizeof outerPad_);
    outer.Update(inner.data(), inner.size());
    return outer.Final();
}

std::string DigestToHex(const Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool DigestFromHex(const std::string& hex, Digest& out) {
    if (hex.size() != 64) return false;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Each byte takes the high digit first. On a bad digit, out may already hold the earlier
    // bytes.
    for (int i = 0; i < 32; ++i) {
        int hi = val(hex[2 * i]), lo = val(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = std::uint8_t(hi * 16 + lo);
    }
    return true;
}

} // namespace kv
