// Little-endian byte buffers: the writer and the bounds-checked reader used by every engine file format.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kv {

class ByteWriter {
public:
    void U8(std::uint8_t v) { out_ += static_cast<char>(v); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void Raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
    void Str(std::string_view s) {
        U32(static_cast<std::uint32_t>(s.size()));
        out_.append(s);
    }
    std::string& Data() { return out_; }

private:
    std::string out_;
};

// Every read checks the remaining length; after the first failure all reads fail and Ok() is false.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : data_(data) {}
    bool Ok() const { return ok_; }
    std::size_t Remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    std::size_t Position() const { return pos_; }
    std::uint8_t U8() {
        std::uint8_t v = 0;
        if (Need(1)) v = static_cast<std::uint8_t>(data_[pos_++]);
        return v;
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        if (Need(4)) {
            for (int i = 0; i < 4; ++i)
                v |= std::uint32_t(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
            pos_ += 4;
        }
        return v;
    }
    std::uint64_t U64() {
        std::uint64_t v = 0;
        if (Need(8)) {
            for (int i = 0; i < 8; ++i)
                v |= std::uint64_t(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
            pos_ += 8;
        }
        return v;
    }
    bool Raw(void* p, std::size_t n) {
        if (!Need(n)) return false;
        std::memcpy(p, data_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    std::string Str() {
        std::string s;
        StrInto(s);
        return s;
    }
    // The same into s, whose buffer is reused (s is empty after a failed read).
    void StrInto(std::string& s) {
        std::uint32_t n = U32();
        if (!Need(n)) {
            s.clear();
            return;
        }
        s.assign(data_.substr(pos_, n));
        pos_ += n;
    }

private:
    bool Need(std::size_t n) {
        if (!ok_ || data_.size() - pos_ < n) ok_ = false;
        return ok_;
    }
    std::string_view data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace kv
