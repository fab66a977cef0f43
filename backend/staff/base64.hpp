// Standard Base64 (RFC 4648, with "=" fill) for the raw fetches that hand
// bytes to the page and for the texture export's data URLs.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvo::staff {

[[nodiscard]] std::string encodeBase64(std::string_view bytes);

// Strict decoding: the fill must be complete and only at the end, and no
// other character is allowed. Error: "illegal base64 data at input byte %d"
// (the offset of the first byte that does not fit).
[[nodiscard]] Result<std::string> decodeBase64(std::string_view text);

}  // namespace halvo::staff
