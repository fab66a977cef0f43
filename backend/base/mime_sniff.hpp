// Content sniffing of images, as browsers do it: the image rows of the
// WHATWG MIME Sniffing standard's "image type pattern" table (ICO/CUR, BMP,
// GIF87a/GIF89a, WebP, PNG, JPEG). What a server claims in "Content-Type"
// plays no part; only the first bytes count.
#pragma once

#include <string_view>

namespace halvo {

// The image type the bytes begin with ("image/png", "image/jpeg",
// "image/gif", "image/webp", "image/bmp", "image/x-icon"), or "" when they
// match no image pattern. At most the first 512 bytes are looked at, as the
// standard's resource header.
[[nodiscard]] std::string_view sniffImageType(std::string_view bytes);

}  // namespace halvo
