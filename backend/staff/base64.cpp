/*
 * Converts bytes to padded base64 text and back, three bytes to four characters. Both directions
 * rest on one alphabet string, from which the decoder's lookup table is built at compile time.
 * Encoding cannot be refused, while decoding is strict: line breaks, spaces and missing padding
 * give an error that names the byte offset. Empty input gives empty output both ways.
 */
#include "staff/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace halvo::staff {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of the alphabet, indexed by unsigned byte value. Whatever lies outside it stays -1,
// including '=', which the decoder therefore handles before its lookup.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

std::unexpected<Error> illegalAt(std::size_t offset) {
    return fail(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize((bytes.size() + 2) / 3 * 4);
    std::size_t o = 0;
    std::size_t i = 0;
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending over the rest of
    // the group.
    auto byte = [&bytes](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out[o++] = kAlphabet[group >> 18 & 63];
        out[o++] = kAlphabet[group >> 12 & 63];
        out[o++] = kAlphabet[group >> 6 & 63];
        out[o++] = kAlphabet[group & 63];
    }
    // One or two bytes are left: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out[o++] = kAlphabet[group >> 18 & 63];
        out[o++] = kAlphabet[group >> 12 & 63];
        out[o++] = rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

Result<std::string> decodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        // A length that is no multiple of four fails here, after the full groups before it were
        // checked.
        if (at + 4 > text.size()) return illegalAt(text.size());
        const bool last = at + 4 == text.size();
        std::uint32_t group = 0;
        int fill = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[at + k];
            if (c == '=') {
                // Fill closes the last group only, in its last one or two places.
                if (!last || k < 2) return illegalAt(at + k);
                ++fill;
                // Shifting in zero bits keeps the real bits at the same place as in a full group.
                group <<= 6;
                continue;
            }
            const std::int8_t v = kValues[static_cast<unsigned char>(c)];
            // Also refuses a character after fill, as in "TQ=x", at offset 3.
            if (v < 0 || fill > 0) return illegalAt(at + k);
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<char>(group >> 16));
        if (fill < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
        if (fill < 1) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

}  // namespace halvo::staff
