// A small, strict JSON reader (RFC 8259) for the browsers' own files: no comments, no trailing commas, no
// leading zeros, valid UTF-8 and escapes, nesting at most kMaxJsonDepth deep. Every value keeps its byte
// span in the text (and, as an object's member, where its key starts), so that an entry can be found and
// cut out of the file exactly. Malformed input gives a reason with its byte offset; it never throws.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

constexpr unsigned kMaxJsonDepth = 200;

struct JsonMember;

struct JsonValue {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    std::string text;                // a string decoded (UTF-8), a number as written
    std::vector<JsonValue> items;    // an array's
    std::vector<JsonMember> members; // an object's, in the text's order
    // The value's bytes are [begin, end); as an object's member its key starts at keyBegin (else
    // keyBegin is begin).
    std::size_t begin = 0, end = 0, keyBegin = 0;

    bool IsString() const { return type == String; }
    bool IsObject() const { return type == Object; }
    bool IsArray() const { return type == Array; }
    // The member of that key (of several: the last, as the browsers read them); null when there is
    // none or this is no object.
    const JsonValue* Get(std::string_view key) const;
    // Members one below the other: Get(a)->Get(b)...; null where one is missing.
    const JsonValue* Path(std::initializer_list<std::string_view> keys) const;
    // The string's text, or fallback when this is no string.
    std::string Str(std::string_view fallback = {}) const {
        return type == String ? text : std::string(fallback);
    }
};

struct JsonMember {
    std::string key; // decoded
    JsonValue value;
};

// The whole text is one value (blanks around it allowed; a UTF-8 byte order mark at the start too).
bool ParseJson(std::string_view text, JsonValue& out, std::string& error);

} // namespace kv
