/*
 * Rewrites a JSON document into one fixed spelling, so that texts differing only in spacing, key
 * order or string escapes come out byte for byte the same. A recursive-descent parser first builds
 * a tree of values, decoding strings to UTF-8 but keeping numbers as they were written. The
 * printer then walks that tree, drops repeated keys, sorts the rest and escapes strings by a
 * single set of rules. Nothing is printed unless the whole text parsed, and the result ends with
 * one newline.
 */
#include "release/canonical_json.hpp"

#include <map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace halvo {
namespace {

// Deeper documents are refused rather than risking the stack; no manifest
// comes close.
constexpr int kMaxDepth = 512;

// Declared ahead because the type is recursive: an object's members hold values, and a value can
// hold members.
struct Value;
using Members = std::vector<std::pair<std::string, Value>>;

// Keeping the source text avoids any rounding or reformatting, so 1.0, 1 and 1e0 stay three
// different outputs. The separate type also tells a number from a string inside the variant.
struct Number {
    std::string text;  // exactly as written
};

// One JSON value. Arrays keep their order; objects keep all members as they came, repeated keys
// included, and leave sorting and the choice between duplicates to print.
struct Value {
    std::variant<std::nullptr_t, bool, Number, std::string, std::vector<Value>, Members> data;
};

// Reads the text once from left to right, with pos_ as the only moving state. Each parse method
// starts on the first character of its item and, on success, leaves pos_ just past the last one,
// so callers can go on from there. The text is only viewed and must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Value> document() {
        skipSpace();
        auto value = parseValue(0);
        if (!value) return value;
        skipSpace();
        // Exactly one value is allowed, with optional white space around it; for example, "{} {}"
        // fails here at the second brace.
        if (pos_ != text_.size()) return fail("JSON contains trailing data");
        return value;
    }

private:
    Result<Value> parseValue(int depth) {
        // The outermost value has depth 0 and each array or object adds one, so a value at depth
        // 512 still parses and one at 513 is refused. The limit also bounds the recursion in
        // print, which walks the same tree.
        if (depth > kMaxDepth) return fail("exceeded max depth");
        if (pos_ >= text_.size()) return fail("unexpected end of JSON input");
        char c = text_[pos_];
        switch (c) {
            case '{': return parseObject(depth);
            case '[': return parseArray(depth);
            case '"': {
                auto s = parseString();
                if (!s) return std::unexpected(s.error());
                return Value{std::move(*s)};
            }
            case 't': return literal("true", Value{true});
            case 'f': return literal("false", Value{false});
            case 'n': return literal("null", Value{nullptr});
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
                return unexpected("looking for beginning of value");
        }
    }

    // Matches the word character by character, so an error names the first wrong one. What follows
    // the word is left to the caller: in "nullx" the x is refused as trailing data.
    Result<Value> literal(std::string_view word, Value value) {
        for (char expected : word) {
            if (pos_ >= text_.size()) return fail("unexpected end of JSON input");
            if (text_[pos_] != expected) return unexpected("in literal " + std::string(word) + " (expecting '" + expected + "')");
            ++pos_;
        }
        return value;
    }

    // Checks the JSON number grammar without converting anything, so no number is too large or too
    // precise. peek gives a zero byte at the end of the text, which fails each test here and lets
    // the digit loops stop by themselves.
    Result<Value> parseNumber() {
        std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        // A leading zero stands alone. In "01" the number ends after the 0, and the 1 is then
        // refused by whoever asked for the value.
        if (peek() == '0') {
            ++pos_;
        } else if (isDigit(peek())) {
            while (isDigit(peek())) ++pos_;
        } else {
            return atEnd() ? fail("unexpected end of JSON input") : unexpected("in numeric literal");
        }
        if (peek() == '.') {
            ++pos_;
            if (!isDigit(peek())) return atEnd() ? fail("unexpected end of JSON input") : unexpected("after decimal point in numeric literal");
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isDigit(peek())) return atEnd() ? fail("unexpected end of JSON input") : unexpected("in exponent of numeric literal");
            while (isDigit(peek())) ++pos_;
        }
        return Value{Number{std::string(text_.substr(start, pos_ - start))}};
    }

    Result<Value> parseArray(int depth) {
        ++pos_;  // [
        std::vector<Value> items;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return Value{std::move(items)};
        }
        // After a comma the loop must find another value, so "[1,]" fails in parseValue on the
        // closing bracket; only an empty array may close straight away.
        for (;;) {
            skipSpace();
            auto item = parseValue(depth + 1);
            if (!item) return item;
            items.push_back(std::move(*item));
            skipSpace();
            if (atEnd()) return fail("unexpected end of JSON input");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return Value{std::move(items)};
            }
            return unexpected("after array element");
        }
    }

    Result<Value> parseObject(int depth) {
        ++pos_;  // {
        Members members;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            return Value{std::move(members)};
        }
        for (;;) {
            skipSpace();
            if (atEnd()) return fail("unexpected end of JSON input");
            // Also refuses a trailing comma: in {"a":1,} the loop returns here and finds the brace
            // where a key has to start.
            if (peek() != '"') return unexpected("looking for beginning of object key string");
            auto key = parseString();
            if (!key) return std::unexpected(key.error());
            skipSpace();
            if (atEnd()) return fail("unexpected end of JSON input");
            if (peek() != ':') return unexpected("after object key");
            ++pos_;
            skipSpace();
            auto value = parseValue(depth + 1);
            if (!value) return value;
            members.emplace_back(std::move(*key), std::move(*value));
            skipSpace();
            if (atEnd()) return fail("unexpected end of JSON input");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return Value{std::move(members)};
            }
            return unexpected("after object key:value pair");
        }
    }

    // Returns the decoded content without its quotes. The result is valid UTF-8 whatever the input
    // bytes were, which lets printString copy non-ASCII bytes through unchecked.
    Result<std::string> parseString() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (atEnd()) return fail("unexpected end of JSON input");
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            // Raw control characters, line breaks among them, must be written as escapes in JSON.
            if (c < 0x20) return unexpected("in string literal");
            if (c == '\\') {
                auto escaped = parseEscape(out);
                if (!escaped) return std::unexpected(escaped.error());
                continue;
            }
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            std::size_t length = validUtf8Length(text_.substr(pos_));
            if (length == 0) {
                appendUtf8(out, 0xFFFD);  // one replacement per invalid byte
                ++pos_;
            } else {
                out.append(text_.substr(pos_, length));
                pos_ += length;
            }
        }
    }

    // Decodes one escape, starting on its backslash, and appends the result to the string.
    Result<void> parseEscape(std::string& out) {
        ++pos_;  // backslash
        if (atEnd()) return fail("unexpected end of JSON input");
        char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); return {};
            case '\\': out.push_back('\\'); return {};
            case '/': out.push_back('/'); return {};
            case 'b': out.push_back('\b'); return {};
            case 'f': out.push_back('\f'); return {};
            case 'n': out.push_back('\n'); return {};
            case 'r': out.push_back('\r'); return {};
            case 't': out.push_back('\t'); return {};
            case 'u': break;
            // Steps back onto the offending character, so that the error names it and not the one
            // after.
            default: --pos_; return std::unexpected(unexpected("in string escape code").error());
        }
        auto first = hex4();
        if (!first) return std::unexpected(first.error());
        char32_t code = *first;
        if (code >= 0xD800 && code < 0xDC00) {
            // A high surrogate counts only when a low one follows.
            if (text_.substr(pos_, 2) == "\\u") {
                std::size_t save = pos_;
                pos_ += 2;
                auto second = hex4();
                if (second && *second >= 0xDC00 && *second < 0xE000) {
                    appendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00));
                    return {};
                }
                pos_ = save;
                if (!second) return std::unexpected(second.error());
            }
            code = 0xFFFD;
        } else if (code >= 0xDC00 && code < 0xE000) {
            code = 0xFFFD;
        }
        appendUtf8(out, code);
        return {};
    }

    // Reads exactly four hex digits in either case, stopping on the first bad character so the
    // error can name it. "00e9" gives 14 * 16 + 9 = 0xE9.
    Result<char32_t> hex4() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd()) return fail("unexpected end of JSON input");
            char c = text_[pos_];
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit < 0) return std::unexpected(unexpected("in \\u hexadecimal character escape").error());
            value = value * 16 + static_cast<char32_t>(digit);
            ++pos_;
        }
        return value;
    }

    // Length in bytes of the well-formed multi-byte sequence at the start of the text, or 0 when
    // there is none. The text must not be empty. ASCII also gives 0, so parseString handles it
    // before calling. Stray continuation bytes and the lead bytes C0, C1 and F5 upwards fall
    // through to the final 0.
    static std::size_t validUtf8Length(std::string_view s) {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
        auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
        unsigned char c = b(0);
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
            if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
            if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
            return 4;
        }
        return 0;
    }

    // Appends one code point in one to four bytes. U+00E9, for example, becomes 0xC0 | 3 = C3 and
    // 0x80 | 0x29 = A9. Surrogates must be replaced beforehand, as parseEscape does, because they
    // would be encoded here like any other value.
    static void appendUtf8(std::string& out, char32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Builds the error for the character at pos_, so callers must not have moved past it. At the
    // end of the text there is no such character, and the end-of-input message is used instead.
    std::unexpected<Error> unexpected(const std::string& context) const {
        if (atEnd()) return fail("unexpected end of JSON input");
        return fail(fmt::format("invalid character {} {}", describe(text_[pos_]), context));
    }

    static std::string describe(char c) {
        switch (c) {
            case '\'': return "'\\''";
            case '"': return "'\"'";
            default:
                // Bytes outside printable ASCII are shown as hex, which keeps the message plain
                // ASCII even when the bad byte is part of a longer UTF-8 sequence.
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                    return fmt::format("'\\x{:02x}'", static_cast<unsigned char>(c));
                return fmt::format("'{}'", c);
        }
    }

    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    [[nodiscard]] bool atEnd() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

void printString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029. Two extra bytes are
            // skipped, since the escape replaces all three.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

void print(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, Number>) {
                out += v.text;
            } else if constexpr (std::is_same_v<T, std::string>) {
                printString(out, v);
            } else if constexpr (std::is_same_v<T, std::vector<Value>>) {
                out.push_back('[');
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out.push_back(',');
                    print(out, v[i]);
                }
                out.push_back(']');
            } else {
                // Last value of a repeated key wins; keys in ascending byte order.
                std::map<std::string_view, const Value*> chosen;
                // Later members overwrite earlier ones under the same key. The map only borrows
                // keys and values from the tree, so nothing is copied. With {"b":1,"a":2,"b":3}
                // the output is {"a":2,"b":3}.
                for (const auto& [key, member] : v) chosen[key] = &member;
                out.push_back('{');
                bool first = true;
                for (const auto& [key, member] : chosen) {
                    if (!first) out.push_back(',');
                    first = false;
                    printString(out, key);
                    out.push_back(':');
                    print(out, *member);
                }
                out.push_back('}');
            }
        },
        value.data);
}

}  // namespace

Result<std::string> canonicalJSON(std::string_view document) {
    auto value = Parser(document).document();
    if (!value) return std::unexpected(value.error());
    std::string out;
    // Only a first estimate, with one byte for the newline; the string still grows when escaping
    // makes the output longer than the input.
    out.reserve(document.size() + 1);
    print(out, *value);
    out.push_back('\n');
    return out;
}

}  // namespace halvo
