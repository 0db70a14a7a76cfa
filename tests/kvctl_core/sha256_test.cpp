#include "kvctl/core/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Vector {
    std::string input;
    std::size_t repeat;
    const char* hex;
};

// FIPS 180-4 / NIST example vectors.
const Vector kVectors[] = {
    {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
     "tnopqrstu",
     1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, StandardVectorsInOneCallAndInOddPieces) {
    for (auto& v : kVectors) {
        std::string data;
        for (std::size_t i = 0; i < v.repeat; ++i)
            data += v.input;
        EXPECT_EQ(kv::DigestToHex(kv::Sha256::Of(data.data(), data.size())), v.hex) << v.input.substr(0, 10);
        kv::Sha256 h;
        for (std::size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 97 + 1)
            h.Update(data.data() + pos, std::min(step, data.size() - pos));
        EXPECT_EQ(kv::DigestToHex(h.Final()), v.hex);
    }
}

TEST(Sha256, HardwareAndPortableBlocksAgree) {
    if (!kv::detail::Sha256HardwareAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
    std::mt19937 rng(1);
    std::vector<std::uint8_t> data(64 * 257);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    std::uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    kv::detail::Sha256BlocksPortable(a, data.data(), 257);
    kv::detail::Sha256BlocksHardware(b, data.data(), 257);
    EXPECT_TRUE(std::equal(a, a + 8, b));
}

TEST(Sha256, HexParsing) {
    kv::Digest d;
    EXPECT_TRUE(kv::DigestFromHex(kVectors[1].hex, d));
    EXPECT_EQ(kv::DigestToHex(d), kVectors[1].hex);
    EXPECT_TRUE(kv::DigestFromHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", d));
    EXPECT_FALSE(kv::DigestFromHex("ba78", d));
    EXPECT_FALSE(kv::DigestFromHex(std::string(63, 'a') + "g", d));
}

} // namespace
