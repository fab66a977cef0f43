/*
 * Turns JSON objects into TOML text and back, and handles Base64 and URL query strings. Writing
 * walks the object recursively, with each key and value rendered by its own helper. Reading is a
 * single pass by a Parser that lives for one call and holds a cursor and a line count; its
 * failures travel up as std::expected errors that name the line. The query functions work in two
 * steps: cut the query out of the target, then split it and decode the pieces.
 */
#include "staff_text.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace halvo::devservice {

namespace {

using Json = nlohmann::json;

// Decides whether a key can be written without quotes. It accepts the same characters as parseKey
// reads unquoted, and the two must stay in step or written text would not parse. An empty key
// needs quotes.
bool bareKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    }
    return true;
}

std::string tomlQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(c));
                    out += escape;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out + "\"";
}

std::string keyText(std::string_view key) { return bareKey(key) ? std::string(key) : tomlQuoted(key); }

// Renders one plain value. writeTable passes neither null nor objects, and the array branch skips
// both, so they do not reach the fallback at the end.
std::string valueText(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) {
        char text[40];
        // 17 significant digits are enough to read the same double back, at the price of longer
        // text: 0.1 is written as 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", v.get<double>());
        std::string out = text;
        // 5.0 prints as "5", which would come back as an integer; the added ".0" keeps it a float.
        if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
        return out;
    }
    if (v.is_string()) return tomlQuoted(v.get_ref<const std::string&>());
    if (v.is_array()) {
        std::string out = "[ ";
        // Tracks whether anything was written, not the index, because skipped elements must not
        // leave a stray comma: [null, 1, 2] gives "[ 1, 2 ]".
        bool first = true;
        for (const auto& item : v) {
            if (item.is_null() || item.is_object()) continue;
            if (!first) out += ", ";
            out += valueText(item);
            first = false;
        }
        return first ? "[ ]" : out + " ]";
    }
    return "\"\"";
}

// Two passes, because a key written after a header belongs to that header's table.
// {"a":{"b":1},"c":2} has to put "c = 2" before "[a]", or c would end up inside a. The prefix
// carries the path of the parent tables and ends with a dot when it is not empty.
void writeTable(std::string& out, const Json& table, const std::string& prefix) {
    for (const auto& [key, value] : table.items()) {
        if (value.is_null() || value.is_object()) continue;
        out += keyText(key) + " = " + valueText(value) + "\n";
    }
    for (const auto& [key, value] : table.items()) {
        if (!value.is_object()) continue;
        // Each part of the path is quoted on its own, so a key "x.y" under a gives [a."x.y"] and
        // is not read as two levels.
        const std::string name = prefix + keyText(key);
        out += "\n[" + name + "]\n";
        writeTable(out, value, name + ".");
    }
}

// A recursive descent parser over a view, so the text must outlive it. peek and next do not check
// for the end; callers test eof first.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::expected<Json, std::string> run() {
        Json root = Json::object();
        // The table that key lines currently go into. It points into root, and a header moves it.
        Json* table = &root;
        while (true) {
            skipBlank();
            if (eof()) break;
            if (peek() == '\n') {
                next();
                continue;
            }
            if (peek() == '#') {
                skipComment();
                continue;
            }
            if (peek() == '[') {
                next();
                if (!eof() && peek() == '[') return fail("arrays of tables are not supported");
                // A header path starts from the root each time, whatever table came before it.
                // [a.b] enters a, then b, creating what is not there yet, and naming an existing
                // table again continues it.
                table = &root;
                while (true) {
                    skipBlank();
                    auto key = parseKey();
                    if (!key) return std::unexpected(key.error());
                    Json& child = (*table)[*key];
                    // The parser stores no null of its own, so null here means that the lookup has
                    // just created the entry.
                    if (child.is_null()) child = Json::object();
                    if (!child.is_object()) return fail("\"" + *key + "\" is already a value, not a table");
                    table = &child;
                    skipBlank();
                    if (!eof() && peek() == '.') {
                        next();
                        continue;
                    }
                    break;
                }
                if (eof() || peek() != ']') return fail("a table header must end with ]");
                next();
                if (auto end = endOfLine(); !end) return std::unexpected(end.error());
                continue;
            }
            auto key = parseKey();
            if (!key) return std::unexpected(key.error());
            skipBlank();
            if (eof() || peek() != '=') return fail("expected = after \"" + *key + "\"");
            next();
            skipBlank();
            auto value = parseValue();
            if (!value) return std::unexpected(value.error());
            // Also catches a key that names an existing table. The opposite case, a header naming
            // a plain value, is refused in the header branch above.
            if (table->contains(*key)) return fail("duplicate key \"" + *key + "\"");
            (*table)[*key] = std::move(*value);
            if (auto end = endOfLine(); !end) return std::unexpected(end.error());
        }
        return root;
    }

private:
    bool eof() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    // The one place that moves the cursor, which keeps the line count right; skipping characters
    // any other way would put wrong lines into the messages.
    char next() {
        char c = s_[i_++];
        if (c == '\n') ++line_;
        return c;
    }
    std::unexpected<std::string> fail(const std::string& what) const {
        return std::unexpected("line " + std::to_string(line_) + ": " + what);
    }
    // Counting the carriage return as blank lets lines that end in CRLF parse like those that end
    // in LF.
    void skipBlank() {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\r')) next();
    }
    void skipComment() {
        while (!eof() && peek() != '\n') next();
    }
    // Used inside arrays, where line breaks and comments may stand between elements.
    void skipBlankLines() {
        while (!eof()) {
            skipBlank();
            if (eof()) return;
            if (peek() == '#') skipComment();
            else if (peek() == '\n') next();
            else return;
        }
    }
    // Allows a comment after a value or header and consumes the line break. On other text it fails
    // before moving to the next line, so the message names the right one.
    std::expected<void, std::string> endOfLine() {
        skipBlank();
        if (!eof() && peek() == '#') skipComment();
        if (eof()) return {};
        if (peek() != '\n') return fail("unexpected text after the value");
        next();
        return {};
    }
    // A bare key stops at a dot, so headers can split their path on it, while "a.b = 1" fails for
    // want of the equals sign. A quoted key may hold any text, even none.
    std::expected<std::string, std::string> parseKey() {
        if (!eof() && peek() == '"') {
            auto text = parseString();
            if (!text) return std::unexpected(text.error());
            return text->get<std::string>();
        }
        std::string key;
        while (!eof() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '-'))
            key.push_back(next());
        if (key.empty()) return fail("expected a key");
        return key;
    }
    std::expected<Json, std::string> parseString() {
        next();  // the opening quote
        std::string out;
        while (true) {
            // The line break is looked at and not consumed, so the error names the line the string
            // is on.
            if (eof() || peek() == '\n') return fail("unterminated string");
            char c = next();
            if (c == '"') return Json(out);
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (eof()) return fail("unterminated string");
            char e = next();
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u':
                case 'U': {
                    const std::size_t digits = e == 'u' ? 4 : 8;
                    if (i_ + digits > s_.size()) return fail("short unicode escape");
                    unsigned long code = 0;
                    for (std::size_t k = 0; k < digits; ++k) {
                        char h = next();
                        if (!std::isxdigit(static_cast<unsigned char>(h))) return fail("bad unicode escape");
                        code = code * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(h))
                                                                          ? h - '0'
                                                                          : (std::tolower(h) - 'a' + 10));
                    }
                    // Surrogate values and those above 0x10FFFF have no UTF-8 form.
                    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail("bad unicode escape");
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
                    break;
                }
                default: return fail(std::string("unknown escape \\") + e);
            }
        }
    }
    // Leaves the cursor just after the value; what may follow is for the caller to check. Arrays
    // call this again for each element, so they can nest and mix types.
    std::expected<Json, std::string> parseValue() {
        if (eof()) return fail("expected a value");
        const char c = peek();
        if (c == '"') return parseString();
        if (c == '[') {
            next();
            Json list = Json::array();
            while (true) {
                skipBlankLines();
                if (eof()) return fail("unterminated array");
                // Tested before each element, which accepts an empty array and a comma after the
                // last element.
                if (peek() == ']') {
                    next();
                    return list;
                }
                auto item = parseValue();
                if (!item) return item;
                list.push_back(std::move(*item));
                skipBlankLines();
                if (eof()) return fail("unterminated array");
                if (peek() == ',') {
                    next();
                    continue;
                }
                if (peek() != ']') return fail("expected , or ] in an array");
            }
        }
        std::string word;
        while (!eof() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '+' || peek() == '-' ||
                          peek() == '.' || peek() == '_'))
            word.push_back(next());
        if (word == "true") return Json(true);
        if (word == "false") return Json(false);
        // Underscores are dropped, so 1_000 reads as 1000. A character that cannot start a value
        // leaves this empty and is refused below.
        std::string digits;
        for (char d : word) {
            if (d != '_') digits.push_back(d);
        }
        if (digits.empty()) return fail("expected a value");
        char* end = nullptr;
        // A point or an exponent makes the number a float, so 1e3 becomes 1000.0 and 1000 stays an
        // integer.
        if (digits.find_first_of(".eE") == std::string::npos) {
            // strtoll reports overflow through errno and does not reset it on success, so an old
            // ERANGE would refuse a good number. The test on end rejects trailing characters, as
            // in 12ab.
            errno = 0;
            const long long value = std::strtoll(digits.c_str(), &end, 10);
            if (*end != '\0' || errno == ERANGE) return fail("not a number: " + word);
            return Json(static_cast<std::int64_t>(value));
        }
        const double value = std::strtod(digits.c_str(), &end);
        if (*end != '\0' || !std::isfinite(value)) return fail("not a number: " + word);
        return Json(value);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int line_ = 1;
};

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A percent sign without two hex digits after it is kept as it is, so "100%" stays unchanged,
// while "%41" gives 4 * 16 + 1 = 65, the letter A.
std::string formDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

// When the top level has no plain values, the text would open with the blank line written before
// the first header; that one is removed. Anything but an object gives an empty text.
std::string writeToml(const Json& object) {
    std::string out;
    if (object.is_object()) writeTable(out, object, "");
    if (out.starts_with("\n")) out.erase(0, 1);
    return out;
}

std::expected<Json, std::string> parseToml(std::string_view text) { return Parser(text).run(); }

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    // One or two bytes are left. "Ma" gives the groups 19, 22 and 4, so "TWE="; "M" alone gives 19
    // and 16, so "TQ==".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Fill may stand in the last two places only, and in the last but one only if another
            // follows. The subtraction cannot wrap, as a text that gets this far has at least four
            // characters.
            if (i < text.size() - 2 || (i == text.size() - 2 && text[i + 1] != '=')) return std::nullopt;
            break;
        }
        const auto pos = kAlphabet.find(c);
        if (pos == std::string_view::npos) return std::nullopt;
        // Collects six bits per character and emits a byte once eight are there. For "TQ==", 19
        // and 16 make 12 bits; the upper eight are 77, the letter M, and the other four are
        // dropped. Older bits shift out of v harmlessly, because the mask keeps the byte wanted.
        v = (v << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((v >> bits) & 0xFF));
        }
    }
    return out;
}

// Splits before decoding, so an encoded & or = inside a value does not cut it. "a=1&&b" gives (a,
// 1) and (b, empty), and "a=b=c" splits at the first = into a and "b=c". Repeated names are all
// kept.
std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        out.emplace_back(formDecode(part.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : formDecode(part.substr(eq + 1)));
    }
    return out;
}

// Cuts at the first question mark; later ones belong to the query. The result is a view into
// target and must not outlive it.
std::string_view queryOf(std::string_view target) {
    const auto q = target.find('?');
    return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

}  // namespace halvo::devservice
