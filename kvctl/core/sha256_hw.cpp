// SHA-256 with the x86 SHA extensions. Built with -msha -msse4.1 under GCC; chosen at run time only when
// the processor reports SHA, SSSE3 and SSE4.1.
#include "kvctl/core/sha256.h"
#include "kvctl/core/sha256_k.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace kv::detail {

// Requires cpuid leaf 7, then reads leaf 1 ECX and leaf 7 EBX and needs all three bits set; an
// older processor reports false.
bool Sha256HardwareAvailable() {
    unsigned int r1[4] = {}, r7[4] = {};
#if defined(_MSC_VER)
    int a[4];
    __cpuidex(a, 0, 0);
    if (a[0] < 7) return false;
    __cpuidex(a, 1, 0);
    r1[2] = unsigned(a[2]);
    __cpuidex(a, 7, 0);
    r7[1] = unsigned(a[1]);
#else
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(1, 0, r1[0], r1[1], r1[2], r1[3]);
    __cpuid_count(7, 0, r7[0], r7[1], r7[2], r7[3]);
#endif
    bool ssse3 = (r1[2] >> 9) & 1, sse41 = (r1[2] >> 19) & 1, sha = (r7[1] >> 29) & 1;
    return ssse3 && sse41 && sha;
}

// Rearranges the eight state words into the two register layouts the round instruction takes, as
// the abefSave and cdghSave names show. It then runs every block and restores the plain order
// before storing the state back.
void Sha256BlocksHardware(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSave = state0, cdghSave = state1;
        __m128i w[4];
        // Sixteen groups of four rounds. The first four groups load message words; later groups
        // derive theirs from the previous four, which w keeps as a ring indexed by g & 3.
        for (int g = 0; g < 16; ++g) {
            __m128i cur;
            if (g < 4) {
                cur =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), mask);
            } else {
                const __m128i& w4 = w[g & 3];
                const __m128i& w3 = w[(g + 1) & 3];
                const __m128i& w2 = w[(g + 2) & 3];
                const __m128i& w1 = w[(g + 3) & 3];
                cur = _mm_add_epi32(_mm_sha256msg1_epu32(w4, w3), _mm_alignr_epi8(w1, w2, 4));
                cur = _mm_sha256msg2_epu32(cur, w1);
            }
            w[g & 3] = cur;
            // This aligned load needs kSha256K to sit on a 16-byte boundary.
            __m128i m =
                _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&kSha256K[4 * g])));
            // Each sha256rnds2 runs two rounds from the low pair of m; the shuffle moves the high
            // pair down for the next two.
            state1 = _mm_sha256rnds2_epu32(state1, state0, m);
            m = _mm_shuffle_epi32(m, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, m);
        }
        // Adds the block's starting state back, as the portable path does.
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

} // namespace kv::detail

#else

namespace kv::detail {
// Off x86-64 the hardware path is never chosen, and calling it falls back to the portable code.
bool Sha256HardwareAvailable() {
    return false;
}
void Sha256BlocksHardware(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    Sha256BlocksPortable(state, data, blocks);
}
} // namespace kv::detail

#endif
