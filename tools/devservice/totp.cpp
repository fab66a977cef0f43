/*
 * Turns a shared secret and a time into a short decimal code and checks codes that people type.
 * totpMatches asks totpCode for three neighbouring steps; totpCode divides the time into a step
 * number, and hotpCode signs that number with HMAC-SHA1 and cuts digits from the result. Secrets
 * travel as base32 text and must be decoded to raw bytes before they serve as a key. Nothing here
 * keeps state.
 */
#include "totp.hpp"

#include <array>

#include "crypto.hpp"

namespace halvo::devservice {

namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

}  // namespace

std::string base32Encode(std::span<const unsigned char> bytes) {
    std::string out;
    unsigned buffer = 0;
    // `bits` counts the unread low bits of `buffer`. Older bits may shift out at the top, as they
    // have been written already.
    int bits = 0;
    for (unsigned char b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kBase32Alphabet[(buffer >> (bits - 5)) & 0x1f]);
            bits -= 5;
        }
    }
    // Pads the last group with zero bits: FF gives 11111 and 111, which becomes 11100, so the text
    // is "74".
    if (bits > 0) out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 0x1f]);
    return out;
}

std::optional<std::vector<unsigned char>> base32Decode(std::string_view text) {
    std::vector<unsigned char> out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == '=') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        auto value = kBase32Alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        buffer = (buffer << 5) | static_cast<unsigned>(value);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<unsigned char>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    // Fewer than 8 leftover bits are dropped as padding: "74" holds 10 bits and yields the one
    // byte FF.
    return out;
}

std::string hotpCode(std::span<const unsigned char> key, std::uint64_t counter, int digits) {
    // The counter goes in big-endian, so the loop fills from the last byte.
    std::array<unsigned char, 8> message{};
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    auto mac = hmacSha1(key, message);
    // Dynamic truncation (RFC 4226 section 5.3).
    std::size_t offset = mac.back() & 0x0f;
    // The offset is at most 15, so offset + 3 stays inside the 20-byte MAC. Masking with 0x7f
    // keeps the value below 2^31.
    std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                           (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                           (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                           static_cast<std::uint32_t>(mac[offset + 3]);
    // Fits 32 bits for up to 9 digits.
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    std::string code = std::to_string(binary % modulus);
    return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

std::string totpCode(std::span<const unsigned char> key, std::int64_t unixSeconds, int digits) {
    return hotpCode(key, static_cast<std::uint64_t>(unixSeconds / kTotpStepSeconds), digits);
}

bool totpMatches(std::span<const unsigned char> key, std::string_view code, std::int64_t unixSeconds) {
    if (code.size() != kTotpDigits) return false;
    // At second 59 this tries seconds 29, 59 and 89, which are steps 0, 1 and 2.
    for (int drift = -1; drift <= 1; ++drift) {
        if (totpCode(key, unixSeconds + drift * kTotpStepSeconds) == code) return true;
    }
    return false;
}

std::string newTotpSecret() { return base32Encode(randomBytes(20)); }

}  // namespace halvo::devservice
