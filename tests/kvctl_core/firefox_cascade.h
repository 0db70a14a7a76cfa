// Firefox's own filter cascade as Debian's firefox-esr ships it (extracted for the tests by
// kvctl/defs/make-extensions into KV_FIREFOX_BLOCKLIST_DIR), as a file and as a definition source has it.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace kvtest {

inline std::string ReadTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string FirefoxCascade() {
    return ReadTestFile(KV_FIREFOX_BLOCKLIST_DIR "/addons-mlbf.bin");
}

// The cascade in base64, as the "cascade =" line of [addonblocklist] holds it.
inline std::string FirefoxCascadeBase64() {
    const std::string cascade = FirefoxCascade();
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (std::size_t i = 0; i < cascade.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(cascade[i]) << 16;
        if (i + 1 < cascade.size()) v |= static_cast<unsigned char>(cascade[i + 1]) << 8;
        if (i + 2 < cascade.size()) v |= static_cast<unsigned char>(cascade[i + 2]);
        b64 += kB64[v >> 18];
        b64 += kB64[(v >> 12) & 63];
        b64 += i + 1 < cascade.size() ? kB64[(v >> 6) & 63] : '=';
        b64 += i + 2 < cascade.size() ? kB64[v & 63] : '=';
    }
    return b64;
}

} // namespace kvtest
