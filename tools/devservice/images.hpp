// Small images the dev service makes for itself: news covers and item icons
// as real PNG files (zlib-compressed), and oversized PNGs for the tests of
// the launcher's size limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo::devservice {

struct Rgb {
    std::uint8_t r, g, b;
};

// A width x height picture: a diagonal gradient from `from` to `to` with a
// soft light in the middle, as a PNG file.
[[nodiscard]] std::string gradientPng(int width, int height, Rgb from, Rgb to);

// A 32x32 item icon: a round gem in a colour of its own for each id, on a
// transparent background.
[[nodiscard]] std::string itemIconPng(std::uint32_t id);

// An RGBA picture (4 bytes per pixel, row by row) as a PNG file, compressed
// for speed (the game-data world makes many at start-up).
[[nodiscard]] std::string rgbaPng(int width, int height, const std::vector<std::uint8_t>& rgba);

// A valid PNG of noise, stored without compression, at least `minBytes`
// long.
[[nodiscard]] std::string oversizedPng(std::size_t minBytes);

}  // namespace halvo::devservice
