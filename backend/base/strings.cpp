/*
 * Trims, compares, encodes and escapes short texts byte by byte, without consulting the locale.
 * trim and cutUtf8 return views into the caller's text, so that text must outlive the result; the
 * other text builders return new strings.
 */
#include "base/strings.hpp"

#include <fmt/format.h>

namespace halvo {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Only A to Z change; bytes of UTF-8 sequences pass through, so toLower keeps the length and
// iequals can compare sizes first.
static char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool istartsWith(std::string_view text, std::string_view prefix) {
    // The size test also keeps substr from yielding a shorter text than the prefix.
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string flattenLines(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

std::string_view cutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is readable because the text is longer than limit. For "aé" (61 C3 A9) and limit
    // 2, text[2] is a continuation byte, so end drops to 1 and "a" is returned.
    std::size_t end = limit;
    // Step back over continuation bytes so the cut lands on a sequence start.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up do not compare as negative and fall into the control
    // character branch.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
                else out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

}  // namespace halvo
