// The proof key of a Spotify sign-in (RFC 7636, method S256) and the state
// value that ties the loopback callback to the attempt that opened it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvo {

// base64url (RFC 4648 section 5) without "=" padding.
[[nodiscard]] std::string base64UrlNoPad(std::span<const std::uint8_t> bytes);

// base64url of the SHA-256 digest of the verifier's text: the S256 code
// challenge.
[[nodiscard]] std::string pkceChallenge(std::string_view verifier);

struct PkceSecrets {
    std::string verifier;   // 48 random bytes, base64url: 64 characters
    std::string challenge;  // pkceChallenge(verifier): 43 characters
    std::string state;      // 24 random bytes, base64url: 32 characters
};

// Fresh secrets from the secure random source; its failure is returned.
[[nodiscard]] Result<PkceSecrets> newPkceSecrets();

}  // namespace halvo
