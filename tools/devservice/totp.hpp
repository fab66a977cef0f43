// Authenticator-app codes: HOTP (RFC 4226) and TOTP (RFC 6238) with SHA-1,
// 30-second steps and 6 digits, and the base32 text form of their secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::devservice {

inline constexpr int kTotpStepSeconds = 30;
inline constexpr int kTotpDigits = 6;

// RFC 4648 base32 without padding; decoding ignores case, blanks and '='
// and fails on any other character outside the alphabet.
[[nodiscard]] std::string base32Encode(std::span<const unsigned char> bytes);
[[nodiscard]] std::optional<std::vector<unsigned char>> base32Decode(std::string_view text);

// The HOTP value of `counter` with `digits` digits, zero-padded.
[[nodiscard]] std::string hotpCode(std::span<const unsigned char> key, std::uint64_t counter, int digits);

// The TOTP code for the step that contains `unixSeconds`.
[[nodiscard]] std::string totpCode(std::span<const unsigned char> key, std::int64_t unixSeconds,
                                   int digits = kTotpDigits);

// True when `code` is the code of the current step or of one step either side
// (clock drift between phone and server).
[[nodiscard]] bool totpMatches(std::span<const unsigned char> key, std::string_view code, std::int64_t unixSeconds);

// A new secret of 20 random bytes in base32 (32 characters).
[[nodiscard]] std::string newTotpSecret();

}  // namespace halvo::devservice
