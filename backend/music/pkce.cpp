/*
 * Makes the random texts of one sign-in: random bytes become the verifier and the state as
 * base64url, and the verifier's text is hashed and encoded again as the challenge. Nothing is kept
 * between calls.
 */
#include "music/pkce.hpp"

#include <openssl/sha.h>

#include <array>

#include "base/random.hpp"

namespace halvo {

std::string base64UrlNoPad(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Four characters per three bytes, rounded up: 32 bytes give (128 + 2) / 3 = 43, the exact
    // unpadded length.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte gives two characters, two give three, with the unused low bits zero.
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        if (rest == 2) out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

std::string pkceChallenge(std::string_view verifier) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64UrlNoPad(digest);
}

Result<PkceSecrets> newPkceSecrets() {
    auto verifierBytes = HALVO_TRY(secureRandomBytes(48));
    auto stateBytes = HALVO_TRY(secureRandomBytes(24));
    PkceSecrets out;
    out.verifier = base64UrlNoPad(verifierBytes);
    // Hashes the encoded text, not the raw bytes, because that text is what the token request
    // later sends.
    out.challenge = pkceChallenge(out.verifier);
    out.state = base64UrlNoPad(stateBytes);
    return out;
}

}  // namespace halvo
