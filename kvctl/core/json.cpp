/*
 * Parses JSON text into a JsonValue tree by recursive descent and reports the first failure as a
 * localized message with its byte offset. ParseJson clears the output and runs one Reader, whose
 * methods share a single position. Document skips a UTF-8 byte order mark, reads one value and
 * rejects anything but blanks after it. Value dispatches on the first byte to the object, array,
 * string, literal and number readers; containers recurse, bounded by kMaxJsonDepth. Every value
 * records its byte span, numbers are kept as their source text, and strings are checked as UTF-8.
 */
#include "kvctl/core/json.h"

#include "kvctl/core/text.h"
#include "kvctl/core/words.h"

#include <cstdint>

namespace kv {

// Members are searched from last to first, so a duplicated key yields its last value: in
// {"a":1,"a":2}, Get("a") is the 2.
const JsonValue* JsonValue::Get(std::string_view key) const {
    if (type != Object) return nullptr;
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// Any missing key or non-object step gives null; an empty list gives this value itself.
const JsonValue* JsonValue::Path(std::initializer_list<std::string_view> keys) const {
    const JsonValue* v = this;
    for (auto k : keys)
        if (!(v = v->Get(k))) return nullptr;
    return v;
}

namespace {

class Reader {
public:
    explicit Reader(std::string_view t) : t_(t) {}

    bool Document(JsonValue& out, std::string& error) {
        // pos_ starts past the mark, so error offsets and spans still count its three bytes.
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        Blanks();
        if (!Value(out, 0)) return Report(error);
        Blanks();
        // "1 2" fails here with the offset 2.
        if (pos_ != t_.size()) {
            Fail("DetailJsonTextAfter");
            return Report(error);
        }
        return true;
    }

private:
    bool Report(std::string& error) {
        // why_ holds a Words key, resolved only now; at_ is the byte offset where the first
        // failure happened.
        error = Words("DetailJsonAt", {Words(why_.c_str()), std::to_string(at_)});
        return false;
    }
    // Only the first reason and position are kept; later calls leave them as they are.
    bool Fail(const char* why) {
        if (why_.empty()) {
            why_ = why;
            at_ = pos_;
        }
        return false;
    }
    void Blanks() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
            ++pos_;
    }
    bool Literal(std::string_view word) {
        if (t_.substr(pos_, word.size()) != word) return Fail("DetailJsonInvalidLiteral");
        pos_ += word.size();
        return true;
    }

    // begin and keyBegin both start at the value; ObjectValue moves keyBegin back to the key's
    // quote afterwards.
    bool Value(JsonValue& v, unsigned depth) {
        if (pos_ >= t_.size()) return Fail("DetailJsonUnexpectedEnd");
        v.begin = v.keyBegin = pos_;
        bool ok;
        switch (t_[pos_]) {
        case '{':
            ok = ObjectValue(v, depth);
            break;
        case '[':
            ok = ArrayValue(v, depth);
            break;
        case '"':
            v.type = JsonValue::String;
            ok = StringValue(v.text);
            break;
        case 't':
            v.type = JsonValue::Bool;
            v.boolean = true;
            ok = Literal("true");
            break;
        case 'f':
            v.type = JsonValue::Bool;
            ok = Literal("false");
            break;
        case 'n':
            ok = Literal("null");
            break;
        // Any other byte is tried as a number, which fails with DetailJsonInvalidValue when no
        // digit follows, so a stray ']' or 'x' lands here.
        default:
            v.type = JsonValue::Number;
            ok = NumberValue(v.text);
        }
        // end is set even on failure, marking where reading stopped.
        v.end = pos_;
        return ok;
    }

    bool ObjectValue(JsonValue& v, unsigned depth) {
        // The top level is depth 0, so at most kMaxJsonDepth containers can nest.
        if (depth >= kMaxJsonDepth) return Fail("DetailJsonTooDeep");
        v.type = JsonValue::Object;
        ++pos_;
        Blanks();
        if (pos_ < t_.size() && t_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            Blanks();
            if (pos_ >= t_.size() || t_[pos_] != '"') return Fail("DetailJsonExpectedKey");
            const std::size_t keyAt = pos_;
            std::string key;
            if (!StringValue(key)) return false;
            Blanks();
            if (pos_ >= t_.size() || t_[pos_] != ':') return Fail("DetailJsonExpectedColon");
            ++pos_;
            Blanks();
            // The member is pushed before its value is read, so a failure leaves it half filled;
            // the reference m stays valid because nested reading only grows m's own members, never
            // v.members.
            v.members.push_back({std::move(key), JsonValue{}});
            JsonValue& m = v.members.back().value;
            if (!Value(m, depth + 1)) return false;
            // Set after Value, which would otherwise overwrite it with the value's own start.
            m.keyBegin = keyAt;
            Blanks();
            // After a comma the loop demands a key, so {"a":1,} fails with DetailJsonExpectedKey.
            if (pos_ < t_.size() && t_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return Fail("DetailJsonExpectedCommaBrace");
        }
    }

    bool ArrayValue(JsonValue& v, unsigned depth) {
        if (depth >= kMaxJsonDepth) return Fail("DetailJsonTooDeep");
        v.type = JsonValue::Array;
        ++pos_;
        Blanks();
        if (pos_ < t_.size() && t_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            Blanks();
            v.items.emplace_back();
            if (!Value(v.items.back(), depth + 1)) return false;
            Blanks();
            // After a comma a value is demanded, so [1,] fails when ']' is tried as a number.
            if (pos_ < t_.size() && t_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return Fail("DetailJsonExpectedCommaBracket");
        }
    }

    // "01" reads only "0" here; the caller then meets '1' and fails. "-1.5e+3" is kept whole as
    // text.
    bool NumberValue(std::string& out) {
        const std::size_t start = pos_;
        auto digits = [&] {
            std::size_t from = pos_;
            while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
        if (pos_ < t_.size() && t_[pos_] == '0') {
            ++pos_;
        } else if (digits() == 0) {
            return Fail("DetailJsonInvalidValue");
        }
        if (pos_ < t_.size() && t_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) return Fail("DetailJsonInvalidNumber");
        }
        if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
            if (digits() == 0) return Fail("DetailJsonInvalidNumber");
        }
        out.assign(t_.substr(start, pos_ - start));
        return true;
    }

    // The guard keeps all four reads inside the text; pos_ ends past the digits.
    bool Hex4(std::uint32_t& v) {
        if (t_.size() - pos_ < 4) return Fail("DetailJsonInvalidEscape");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = t_[pos_++];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return Fail("DetailJsonInvalidEscape");
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }

    // One UTF-8 sequence of the raw text, checked (no overlong form, no surrogate, at most U+10FFFF).
    bool Utf8Sequence(std::string& out) {
        const auto b0 = static_cast<unsigned char>(t_[pos_]);
        // n counts continuation bytes: 0xC2 to 0xDF take one, 0xE0 to 0xEF two, 0xF0 to 0xF4
        // three. 0x80 to 0xC1 (stray continuations and overlong two-byte leads) give -1, and leads
        // above 0xF4 are rejected by the next check.
        int n = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
        if (n < 0 || b0 > 0xF4 || t_.size() - pos_ <= static_cast<std::size_t>(n))
            return Fail("DetailJsonInvalidUtf8");
        // Keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. For E2 82 AC: 0x2, then 0x82,
        // then 0x20AC, which passes the range check.
        std::uint32_t c = b0 & (0x3F >> n);
        for (int i = 1; i <= n; ++i) {
            const auto b = static_cast<unsigned char>(t_[pos_ + i]);
            if ((b & 0xC0) != 0x80) return Fail("DetailJsonInvalidUtf8");
            c = (c << 6) | (b & 0x3F);
        }
        // Three-byte forms below 0x800 or in the surrogate range and four-byte forms outside
        // 0x10000 to 0x10FFFF are rejected; F4 90 80 80 gives 0x110000 and fails.
        if ((n == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (n == 3 && (c < 0x10000 || c > 0x10FFFF)))
            return Fail("DetailJsonInvalidUtf8");
        out.append(t_.substr(pos_, n + 1));
        pos_ += n + 1;
        return true;
    }

    bool StringValue(std::string& out) {
        ++pos_; // the opening quote
        for (;;) {
            if (pos_ >= t_.size()) return Fail("DetailJsonUnterminatedString");
            const char c = t_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Raw bytes below 0x20 must be written as escapes.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("DetailJsonControlCharacter");
            if (static_cast<unsigned char>(c) >= 0x80) {
                if (!Utf8Sequence(out)) return false;
                continue;
            }
            if (c != '\\') {
                // A run of plain characters at once.
                std::size_t end = pos_;
                // Stops at a quote, backslash, control or non-ASCII byte, each of which the loop
                // handles on its own.
                while (end < t_.size() && t_[end] != '"' && t_[end] != '\\' &&
                       static_cast<unsigned char>(t_[end]) >= 0x20 &&
                       static_cast<unsigned char>(t_[end]) < 0x80)
                    ++end;
                out.append(t_.substr(pos_, end - pos_));
                pos_ = end;
                continue;
            }
            if (++pos_ >= t_.size()) return Fail("DetailJsonUnterminatedString");
            const char e = t_[pos_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t u;
                if (!Hex4(u)) return false;
                if (u >= 0xD800 && u <= 0xDBFF && t_.substr(pos_, 2) == "\\u") {
                    const std::size_t save = pos_;
                    pos_ += 2;
                    std::uint32_t low;
                    if (!Hex4(low)) return false;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // The second escape is read again on its own, and the lone high surrogate
                        // becomes U+FFFD.
                        pos_ = save; // a lone high surrogate, then another escape
                        u = 0xFFFD;
                    }
                } else if (u >= 0xD800 && u <= 0xDFFF) {
                    u = 0xFFFD; // a lone surrogate, as the browsers read it
                }
                AppendUtf8(out, u);
                break;
            }
            default:
                // Steps back so the reported offset points at the bad escape letter.
                --pos_;
                return Fail("DetailJsonInvalidEscape");
            }
        }
    }

    std::string_view t_;
    std::size_t pos_ = 0, at_ = 0;
    std::string why_;
};

} // namespace

// The output is cleared first so nothing from an earlier parse survives; on failure it may still
// hold a partly filled tree.
bool ParseJson(std::string_view text, JsonValue& out, std::string& error) {
    out = JsonValue{};
    return Reader(text).Document(out, error);
}

} // namespace kv
