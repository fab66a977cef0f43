// The system's secure random source (OpenSSL's CSPRNG).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace halvo {

[[nodiscard]] Result<std::vector<std::uint8_t>> secureRandomBytes(std::size_t count);

// `count` random bytes as lower-case hexadecimal (2 * count characters).
[[nodiscard]] Result<std::string> randomHex(std::size_t count);

// A random version-4 UUID; "00000000-0000-0000-0000-000000000000" when the
// random source fails.
[[nodiscard]] std::string newUUIDv4();

}  // namespace halvo
