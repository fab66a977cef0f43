// Small text helpers shared by every subsystem.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvo {

// White space as the launcher trims it: ASCII blanks, tabs, CR, LF, VT, FF.
[[nodiscard]] bool isSpace(char c);
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string toLower(std::string_view text);
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);
[[nodiscard]] bool istartsWith(std::string_view text, std::string_view prefix);

// Lower-case hexadecimal of the bytes.
[[nodiscard]] std::string hexEncode(std::span<const std::uint8_t> bytes);

// The text with every CR and LF replaced by a blank.
[[nodiscard]] std::string flattenLines(std::string_view text);

// At most `limit` bytes of `text`, never splitting a UTF-8 sequence.
[[nodiscard]] std::string_view cutUtf8(std::string_view text, std::size_t limit);

// Text in double quotes with Go-style escapes (the "%q" verb of log formats).
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace halvo
