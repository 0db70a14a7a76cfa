/*
 * Reads Firefox pref files the way the browser's own reader does, so what the profile's files say
 * can be judged as the browser judges it. A Lexer turns the text (cut at the first NUL) into
 * tokens with byte offsets. ParsePrefStatements groups those tokens into pref, sticky_pref,
 * lockPref and user_pref statements, and after any syntax error it skips to the next ';'.
 * PrefSources picks, across files given in order, the one statement that sets each pref of one
 * type. FirefoxStringPrefs runs both steps in turn to give the final string value of each name.
 */
#include "kvctl/core/firefox_prefs.h"

#include "kvctl/core/text.h"

#include <optional>

namespace kv {

namespace {

// One token of a pref file. Keywords, strings and integers carry what they read; an error token ends where
// the browser's reader ends it, so that its recovery resumes at the same byte.
struct Token {
    // Pref through UserPref must stay next to each other and in this order, because
    // ParsePrefStatements maps them by subtraction into its kKinds table.
    enum Kind { End, Char, Pref, StickyPref, LockPref, UserPref, True, False, String, Int, Error };
    Kind kind = End;
    char c = 0;          // a single-character token: ( ) , ; + -
    std::uint32_t n = 0; // an integer's value
    // The offset of the token's first byte, past any whitespace and comments before it; for End it
    // is the length of the text.
    std::size_t begin = 0;
    bool Is(char ch) const { return kind == Char && c == ch; }
};

bool KeywordChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool Digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
int HexValue(unsigned char c) {
    return Digit(c)               ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

class Lexer {
public:
    // A NUL byte is the end of the file to the browser.
    explicit Lexer(std::string_view text) : t_(text.substr(0, text.find('\0'))) {}

    // The offset just past the last byte consumed; ParsePrefStatements records it as a statement's
    // valueEnd and end.
    std::size_t Pos() const { return pos_; }

    // The next token; a string's decoded text goes to str.
    Token Next(std::string& str) {
        // Whitespace and comments loop back here, so a new Token is made and its begin is set
        // after them.
        for (;;) {
            Token tok;
            tok.begin = pos_;
            if (pos_ >= t_.size()) return tok;
            const auto c = static_cast<unsigned char>(t_[pos_++]);
            switch (c) {
            case '(':
            case ')':
            case ',':
            case ';':
            case '+':
            case '-':
                tok.kind = Token::Char;
                tok.c = static_cast<char>(c);
                return tok;
            case ' ':
            case '\t':
            case '\v':
            case '\f':
            case '\n':
            case '\r':
                continue;
            case '#':
                LineComment();
                continue;
            case '/': {
                const int next = Get();
                if (next == '/') {
                    LineComment();
                    continue;
                }
                if (next == '*') {
                    // An unterminated block comment consumes everything to the end and yields
                    // Error; the next call then returns End.
                    if (BlockComment()) continue;
                    tok.kind = Token::Error;
                    return tok;
                }
                // Any other character after a lone slash is taken with it, save a line break.
                if (next == '\n' || next == '\r') --pos_;
                tok.kind = Token::Error;
                return tok;
            }
            case '"':
            case '\'':
                // StringToken reads on to the closing quote even after a bad escape, so recovery
                // resumes after the whole string.
                tok.kind = StringToken(static_cast<char>(c), str) ? Token::String : Token::Error;
                return tok;
            default:
                break;
            }
            if (KeywordChar(c)) {
                while (pos_ < t_.size() && KeywordChar(static_cast<unsigned char>(t_[pos_])))
                    ++pos_;
                // The whole run of letters and underscores must match a keyword: "prefs" is an
                // Error, and "pref2" gives Pref and then Int 2, because digits are not keyword
                // characters.
                tok.kind = KeywordOf(t_.substr(tok.begin, pos_ - tok.begin));
                return tok;
            }
            if (Digit(c)) {
                // The value is kept in 64 bits. Once it passes 0xFFFFFFFF, the overflow flag stays
                // set and v drops to 0, so a long run of digits cannot wrap. For example,
                // "4294967295" gives Int 4294967295, while "4294967296" gives Error.
                std::uint64_t v = c - '0';
                bool overflow = false;
                while (pos_ < t_.size() && Digit(static_cast<unsigned char>(t_[pos_]))) {
                    v = v * 10 + static_cast<unsigned char>(t_[pos_++]) - '0';
                    overflow = overflow || v > 0xFFFFFFFFu;
                    if (overflow) v = 0;
                }
                // "123foo" is an error; the reader goes on at "foo".
                if (pos_ < t_.size() && KeywordChar(static_cast<unsigned char>(t_[pos_]))) overflow = true;
                tok.kind = overflow ? Token::Error : Token::Int;
                tok.n = static_cast<std::uint32_t>(v);
                return tok;
            }
            tok.kind = Token::Error; // any other character outside strings and comments
            return tok;
        }
    }

private:
    // The next character, or -1 at the end (which is not consumed).
    int Get() {
        // At the end pos_ does not move, so the callers' put-backs (--pos_) only ever undo a real
        // read.
        if (pos_ >= t_.size()) return -1;
        return static_cast<unsigned char>(t_[pos_++]);
    }
    bool Match(char c) {
        if (pos_ < t_.size() && t_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void LineComment() {
        for (int c; (c = Get()) >= 0;) {
            if (c == '\n') return;
            // Both a lone CR and a CR LF pair end the comment; the LF is consumed together with
            // its CR.
            if (c == '\r') {
                Match('\n');
                return;
            }
        }
    }
    bool BlockComment() {
        for (int c; (c = Get()) >= 0;)
            if (c == '*' && Match('/')) return true;
        return false;
    }
    static Token::Kind KeywordOf(std::string_view word) {
        static const struct {
            std::string_view word;
            Token::Kind kind;
        } kKeywords[] = {
            {"pref", Token::Pref},         {"user_pref", Token::UserPref}, {"sticky_pref", Token::StickyPref},
            {"lockPref", Token::LockPref}, {"true", Token::True},          {"false", Token::False}};
        // The comparison is exact and case-sensitive, so "Pref" and "lockpref" are errors.
        for (auto& k : kKeywords)
            if (k.word == word) return k.kind;
        // Unknown; "sticky" and "locked" are attributes of the browser's own default files only.
        return Token::Error;
    }
    // Up to n hex digits; a character that is none is left for the string to read again.
    std::optional<std::uint32_t> Hex(int n) {
        // Each of the n characters must be a hex digit. When the run is shorter, the digits
        // already read stay consumed and only the offending character is put back; in "\x4g" the 4
        // is lost and the g is read as text.
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const int c = Get();
            const int d = c < 0 ? -1 : HexValue(static_cast<unsigned char>(c));
            if (d < 0) {
                if (c >= 0) --pos_;
                return std::nullopt;
            }
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    }

    // A string literal after its opening quote, read to its closing quote; false when it holds an error
    // (read to its end all the same).
    bool StringToken(char quote, std::string& out) {
        out.clear();
        bool ok = true;
        for (;;) {
            const int c = Get();
            if (c < 0) return false; // unterminated
            // Only the closing quote returns, so a string with bad escapes is still consumed in
            // full before it is reported as an Error.
            if (c == quote) return ok;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const int e = Get();
            if (e == '"' || e == '\'' || e == '\\' || e == 'n' || e == 'r') {
                out += e == 'n' ? '\n' : e == 'r' ? '\r' : static_cast<char>(e);
                continue;
            }
            switch (e) {
            case 'x': {
                const auto v = Hex(2);
                // Two hex digits give one byte; "\x41" appends 'A', while "\x00" or a non-hex
                // digit makes the string an error.
                if (!v || *v == 0)
                    ok = false;
                else
                    out += static_cast<char>(*v);
                break;
            }
            case 'u': {
                const auto v = Hex(4);
                if (!v) {
                    ok = false;
                    break;
                }
                std::uint32_t code = *v;
                if ((code & 0xFC00) == 0xD800) {
                    std::optional<std::uint32_t> low;
                    if (Match('\\') && Match('u')) low = Hex(4);
                    if (!low || (*low & 0xFC00) != 0xDC00) {
                        ok = false;
                        break;
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                } else if ((code & 0xFC00) == 0xDC00 || code == 0) {
                    ok = false;
                    break;
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                // Unknown, or the end: a line break after the backslash is read again as text.
                if (e == '\n' || e == '\r') --pos_;
                ok = false;
            }
        }
    }

    std::string_view t_;
    std::size_t pos_ = 0;
};

} // namespace

std::vector<PrefStatement> ParsePrefStatements(std::string_view text) {
    std::vector<PrefStatement> out;
    Lexer lex(text);
    std::string scratch, name, value;
    Token tok = lex.Next(scratch);
    // After a syntax error the browser reads on to the next ';' and begins anew after it.
    auto recover = [&](Token t) {
        // Tokens are skipped up to and including the ';', and the token after it is returned. At
        // End, End is returned as it is, so the outer loop stops.
        while (t.kind != Token::End && !t.Is(';'))
            t = lex.Next(scratch);
        return t.kind == Token::End ? t : lex.Next(scratch);
    };
    while (tok.kind != Token::End) {
        PrefStatement s;
        s.begin = tok.begin;
        // pref, sticky_pref, lockPref, user_pref, in the order of their tokens.
        constexpr PrefStatement::Kind kKinds[] = {PrefStatement::Default, PrefStatement::Sticky,
                                                  PrefStatement::Locked, PrefStatement::User};
        // A statement must open with one of the four keywords. Anything else, a stray ';'
        // included, goes to recover.
        if (tok.kind < Token::Pref || tok.kind > Token::UserPref) {
            tok = recover(tok);
            continue;
        }
        s.kind = kKinds[tok.kind - Token::Pref];
        if (!(tok = lex.Next(scratch)).Is('(')) {
            tok = recover(tok);
            continue;
        }
        if ((tok = lex.Next(name)).kind != Token::String) {
            tok = recover(tok);
            continue;
        }
        if (!(tok = lex.Next(scratch)).Is(',')) {
            tok = recover(tok);
            continue;
        }
        tok = lex.Next(value);
        s.valueBegin = tok.begin;
        bool ok = true;
        switch (tok.kind) {
        case Token::True:
        case Token::False:
            s.type = PrefStatement::Bool;
            s.value = tok.kind == Token::True ? "true" : "false";
            break;
        case Token::String:
            s.type = PrefStatement::String;
            s.value = value;
            break;
        case Token::Int:
            s.type = PrefStatement::Int;
            // Integers must fit a signed 32-bit value: "2147483647" is accepted and "2147483648"
            // rejected.
            ok = tok.n <= 0x7FFFFFFFu;
            s.value = std::to_string(tok.n);
            break;
        case Token::Char:
            if (tok.c == '-' || tok.c == '+') {
                const char sign = tok.c;
                tok = lex.Next(scratch);
                // A minus sign allows one more, so "-2147483648" is accepted. If a sign is
                // followed by something other than an Int, recovery starts from that token.
                ok = tok.kind == Token::Int && tok.n <= (sign == '-' ? 0x80000000u : 0x7FFFFFFFu);
                s.type = PrefStatement::Int;
                s.value = std::to_string(tok.n);
                // "-0" is stored as "0".
                if (sign == '-' && tok.n != 0) s.value.insert(s.value.begin(), '-');
                break;
            }
            ok = false;
            break;
        default:
            ok = false;
        }
        if (!ok) {
            tok = recover(tok);
            continue;
        }
        s.valueEnd = lex.Pos();
        // Attributes (", sticky") belong to the browser's own default files, not to a profile's.
        if (!(tok = lex.Next(scratch)).Is(')') || !(tok = lex.Next(scratch)).Is(';')) {
            tok = recover(tok);
            continue;
        }
        s.name = name;
        s.end = lex.Pos();
        // Only complete statements are kept, and the name is copied into s only at this point.
        out.push_back(std::move(s));
        tok = lex.Next(scratch);
    }
    return out;
}

std::map<std::string, PrefSource> StringPrefSources(const std::vector<std::vector<PrefStatement>>& files) {
    return PrefSources(files, PrefStatement::String);
}

std::map<std::string, PrefSource> PrefSources(const std::vector<std::vector<PrefStatement>>& files,
                                              PrefStatement::Type type) {
    // For each name, user holds the last user_pref seen. fallback holds the last default statement
    // up to and including the first lockPref.
    struct Pref {
        std::optional<PrefSource> user, fallback;
        bool locked = false;
    };
    std::map<std::string, Pref> prefs;
    for (std::size_t f = 0; f < files.size(); ++f)
        for (std::size_t i = 0; i < files[f].size(); ++i) {
            const PrefStatement& s = files[f][i];
            if (s.type != type) continue;
            Pref& p = prefs[s.name];
            // The last user_pref always overwrites user, even after a lock; whether it counts is
            // decided afterwards.
            if (s.kind == PrefStatement::User) {
                p.user = PrefSource{f, i};
            } else if (!p.locked) {
                p.fallback = PrefSource{f, i};
                p.locked = s.kind == PrefStatement::Locked;
            }
        }
    std::map<std::string, PrefSource> out;
    for (auto& [name, p] : prefs)
        if (const auto& from = p.locked || !p.user ? p.fallback : p.user) out.emplace(name, *from);
    return out;
}

// The files are taken in the order given, so within each kind a later file's statement replaces an
// earlier one's. Only String statements take part.
std::map<std::string, std::string> FirefoxStringPrefs(const std::vector<std::string_view>& files) {
    std::vector<std::vector<PrefStatement>> parsed;
    for (auto f : files)
        parsed.push_back(ParsePrefStatements(f));
    std::map<std::string, std::string> out;
    for (auto& [name, from] : StringPrefSources(parsed))
        out.emplace(name, parsed[from.file][from.statement].value);
    return out;
}

} // namespace kv
