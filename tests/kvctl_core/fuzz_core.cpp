// Fuzz target for every parser of the engine core (session files, definition files and sources, allow
// list, update index, text conversion and matching). Built by the native build with clang:
//   CXX=clang++ cmake --preset native -B build-fuzz && cmake --build build-fuzz --target kvctl_core_fuzz
//   build-fuzz/tests/kvctl_core/kvctl_core_fuzz -max_total_time=60 CORPUS_DIR
#include "kvctl/core/allowlist.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/session.h"
#include "kvctl/core/text.h"
#include "kvctl/core/update_index.h"

#include <cstring>

namespace {
class Mem : public kv::SessionSource {
public:
    Mem(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    std::uint64_t Size() override { return n_; }
    bool ReadAt(std::uint64_t off, void* buf, std::size_t n) override {
        if (off > n_ || n_ - off < n) return false;
        std::memcpy(buf, d_ + off, n);
        return true;
    }

private:
    const std::uint8_t* d_;
    std::size_t n_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    Mem m(data, size);
    kv::SessionHeader h;
    std::vector<kv::QuarantinedEntry> e;
    std::string err;
    kv::ParseSession(m, h, e, err);
    kv::ParseAllowList(s);
    kv::UpdateIndex idx;
    kv::ParseUpdateIndex(s, idx, err);
    kv::Definitions d;
    kv::ParseDefinitionSource(s, d, err);
    kv::LoadDefinitions(
        [&](const std::string&, std::string& b) {
            b = s;
            return true;
        },
        d, err);
    std::wstring w = kv::Utf8ToWide(s);
    kv::WideToUtf8(w);
    if (w.size() > 1) kv::WildcardMatch(w.substr(0, w.size() / 2), w.substr(w.size() / 2));
    return 0;
}
