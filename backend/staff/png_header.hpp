// Reads the size of a PNG image from its header, without decoding pixels:
// the eight-byte signature, then the first chunk, which must be a complete
// IHDR (13 bytes of data, matching CRC) with a non-zero width and height
// below 2^31, a valid bit depth for its colour type, compression and filter
// method 0 and interlace method 0 or 1. Anything else is not a PNG header.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvo::staff {

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PngSize&) const = default;
};

[[nodiscard]] std::optional<PngSize> readPngHeader(std::string_view bytes);

}  // namespace halvo::staff
