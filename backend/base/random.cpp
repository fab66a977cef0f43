/*
 * Draws bytes from OpenSSL and shapes them into hex text or a UUID, both through
 * secureRandomBytes.
 */
#include "base/random.hpp"

#include <openssl/rand.h>

#include <climits>

#include "base/strings.hpp"

namespace halvo {

Result<std::vector<std::uint8_t>> secureRandomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    // RAND_bytes takes an int, so the size test must come before the cast.
    if (count > INT_MAX || RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        return fail("secure random source unavailable");
    return out;
}

Result<std::string> randomHex(std::size_t count) {
    auto bytes = HALVO_TRY(secureRandomBytes(count));
    return hexEncode(bytes);
}

std::string newUUIDv4() {
    auto bytes = secureRandomBytes(16);
    if (!bytes) return "00000000-0000-0000-0000-000000000000";
    auto& b = *bytes;
    // The high bits of bytes 6 and 8 carry the UUID version and variant: 0xAB becomes 0x4B here,
    // and 0xFF becomes 0xBF below.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string hex = hexEncode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

}  // namespace halvo
