// Small cryptographic helpers of the dev service, on OpenSSL.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::devservice {

// `bytes` random bytes from the system's CSPRNG as 2*bytes lower-case hex
// characters. Aborts the process if the source fails: a dev service that
// hands out predictable tokens would hide real bugs.
[[nodiscard]] std::string randomHex(std::size_t bytes);

// `count` random bytes; aborts on failure like randomHex.
[[nodiscard]] std::vector<unsigned char> randomBytes(std::size_t count);

// Lower-case hex SHA-256 of `data`.
[[nodiscard]] std::string sha256Hex(std::string_view data);

// HMAC-SHA-1 of `message` under `key` (20 bytes).
[[nodiscard]] std::vector<unsigned char> hmacSha1(std::span<const unsigned char> key,
                                                  std::span<const unsigned char> message);

// A short, non-reversible name of a secret for logs and test records:
// "sha256:" and the first 16 hex characters of its digest.
[[nodiscard]] std::string secretFingerprint(std::string_view secret);

}  // namespace halvo::devservice
