// Shared by the fuzz targets of the engine core: a reader that turns the fuzzer's bytes into the fields of
// a structured input (so that a harness can build well-formed files around them, with valid checksums),
// the seeds each target starts from, and a check that stops the run when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Seeds of the target (each a complete fuzz input). With KV_FUZZ_SEEDS=DIR in the environment the
// target writes them into DIR at start-up, so that a run begins from inputs that pass every gate.
std::vector<std::string> FuzzSeeds();

// An invariant of the parser under test: its failure is a finding, like a crash.
#define KV_FUZZ_REQUIRE(cond)                                                                                \
    do {                                                                                                     \
        if (!(cond)) __builtin_trap();                                                                       \
    } while (0)

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    bool Empty() const { return n_ == 0; }
    std::uint8_t U8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(U8()) << (8 * i);
        return v;
    }
    std::uint64_t U64() { return U32() | (std::uint64_t(U32()) << 32); }
    // A byte string whose length is the next byte.
    std::string Bytes() {
        std::size_t len = U8();
        len = len < n_ ? len : n_;
        std::string s(reinterpret_cast<const char*>(p_), len);
        p_ += len;
        n_ -= len;
        return s;
    }
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(p_), n_);
        p_ += n_;
        n_ = 0;
        return s;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};
