// Removing credentials and personal paths from text that leaves the machine
// (support reports, their log tails, ticket replies).
//
// Seven rules run in a fixed order, each replacing its matches by
// "[REDACTED]":
//   1. the current launcher token, literally, when it is longer than 8
//      characters (shorter texts would match too much ordinary text);
//   2. "Bearer" or "Bot" with the credential after it;
//   3. signed web tokens (three dot-separated base64url segments);
//   4. the service's personal access tokens ("123|" and 30+ letters or digits);
//   5. a secret-looking key ("password", "token", "cookie", ...) together
//      with its value;
//   6. the query parameters code, state, ticket, key, token and session,
//      with their leading "?" or "&";
//   7. a user's profile folder: "C:\Users\name", "/Users/name",
//      "/home/name", and on this platform also root's home "/root", so the
//      account name never leaves the machine.
// The order matters: an earlier rule removes what a later one would only
// cut in part (a bearer token that also looks like a signed web token).
//
// Thread safety: pure; the patterns are compiled once and shared.
#pragma once

#include <string>
#include <string_view>

namespace halvo {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// `currentToken` is the launcher token in use (empty when signed out).
[[nodiscard]] std::string redactSupport(std::string_view text, std::string_view currentToken);

}  // namespace halvo
