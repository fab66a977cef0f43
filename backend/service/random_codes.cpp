/*
 * Turns secure random bytes into the text codes of the sign-in flows, with a failed random source
 * passed on as an empty text by the hex and user-code functions.
 */
#include "service/random_codes.hpp"

#include "base/random.hpp"

namespace halvo {

std::string randHex(std::size_t count) { return randomHex(count).value_or(std::string{}); }

std::string userCodeFromBytes(std::span<const std::uint8_t> bytes, std::size_t groups, std::size_t length) {
    if (bytes.size() < groups * length) return {};
    std::string out;
    out.reserve(groups * (length + 1));
    for (std::size_t g = 0; g < groups; ++g) {
        if (g > 0) out += '-';
        // With groups of 4, the second group starts at byte 4; a byte of 33 gives 33 mod 31 = 2, a
        // "C".
        for (std::size_t i = 0; i < length; ++i)
            out += kUserCodeAlphabet[bytes[g * length + i] % kUserCodeAlphabet.size()];
    }
    return out;
}

std::string randUserCode(std::size_t groups, std::size_t length) {
    auto bytes = secureRandomBytes(groups * length);
    if (!bytes) return {};
    return userCodeFromBytes(*bytes, groups, length);
}

std::string newUUID() { return newUUIDv4(); }

}  // namespace halvo
