// Random values of the sign-in flows, all from the system's secure random
// source. Each gives an empty text (or the all-zero UUID) when the source
// fails, never a predictable value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvo {

// `count` random bytes as 2 * count lower-case hexadecimal characters.
[[nodiscard]] std::string randHex(std::size_t count);

// The alphabet of codes a person types: no I, L, O, 0 or 1.
inline constexpr std::string_view kUserCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// `groups` groups of `length` characters joined by "-" ("ABCD-EFGH" for
// 2 and 4): each random byte picks the character at byte mod 31.
[[nodiscard]] std::string randUserCode(std::size_t groups, std::size_t length);

// The same from given bytes (groups * length of them; fewer give "").
[[nodiscard]] std::string userCodeFromBytes(std::span<const std::uint8_t> bytes, std::size_t groups, std::size_t length);

// A random version-4 UUID in lower-case 8-4-4-4-12 form;
// "00000000-0000-0000-0000-000000000000" when the source fails.
[[nodiscard]] std::string newUUID();

}  // namespace halvo
