/*
 * Draws pictures into raw pixel buffers and turns them into PNG files held in strings. Each
 * drawing function passes its buffer to encodePng, which packs the rows with zlib and frames the
 * result with putChunk. The caller picks the compression level, trading file size against speed,
 * or storing the data as it is. The output depends on the arguments alone, and a zlib failure
 * leaves as std::runtime_error.
 */
#include "images.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace halvo::devservice {
namespace {

void putU32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void putChunk(std::string& out, const char (&type)[5], const std::string& data) {
    // The length counts only the data, while the CRC covers type and data; start is therefore
    // taken after the length is written.
    putU32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    auto crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    putU32(out, static_cast<std::uint32_t>(crc));
}

// `pixels` holds `channels` (3: RGB, 4: RGBA) bytes per pixel, row by row.
std::string encodePng(int width, int height, int channels, const std::vector<std::uint8_t>& pixels, int level) {
    // The buffer must hold stride * height bytes, since the rows are copied by that arithmetic and
    // not by the vector's size.
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    std::string raw;
    raw.reserve((stride + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter type None
        raw.append(reinterpret_cast<const char*>(pixels.data()) + static_cast<std::size_t>(y) * stride, stride);
    }
    // Goes in as the capacity of the buffer and comes back as the length used, hence the resize
    // below.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), level) != Z_OK)
        throw std::runtime_error("zlib could not compress an image");
    packed.resize(packedSize);

    std::string header;
    putU32(header, static_cast<std::uint32_t>(width));
    putU32(header, static_cast<std::uint32_t>(height));
    // The braces make this a list of five characters, not a repeat count and a fill character.
    header += std::string{8, static_cast<char>(channels == 4 ? 6 : 2), 0, 0, 0};  // depth, colour type, methods

    std::string png = "\x89PNG\r\n\x1A\n";
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", {});
    return png;
}

// Moves from a to b by t, dropping the fraction: mix(200, 100, 0.25) is 175. The clamp keeps the
// cast in range.
std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) {
    return static_cast<std::uint8_t>(std::clamp(a + (b - a) * t, 0.0, 255.0));
}

}  // namespace

std::string gradientPng(int width, int height, Rgb from, Rgb to) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const double cx = width / 2.0, cy = height / 2.0, reach = std::hypot(cx, cy);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = (static_cast<double>(x) / width + static_cast<double>(y) / height) / 2;
            // Strongest at the centre (0.35) and gone at 80% of the way to a corner: about 57
            // pixels out in a 100x100 picture.
            const double light = 0.35 * std::max(0.0, 1.0 - std::hypot(x - cx, y - cy) / (reach * 0.8));
            for (auto [a, b] : {std::pair{from.r, to.r}, std::pair{from.g, to.g}, std::pair{from.b, to.b}})
                pixels.push_back(mix(mix(a, b, t), 255, light));
        }
    }
    return encodePng(width, height, 3, pixels, Z_BEST_COMPRESSION);
}

std::string itemIconPng(std::uint32_t id) {
    constexpr int kSize = 32;
    // The product wraps at 32 bits. Each channel lands in 80 to 255, so no icon is very dark; id 0
    // gives 80 for all three, id 1 a red of 80 + 158 = 238.
    const std::uint32_t hash = id * 2654435761u;
    const Rgb colour{static_cast<std::uint8_t>(80 + (hash >> 24) % 176), static_cast<std::uint8_t>(80 + (hash >> 16) % 176),
                     static_cast<std::uint8_t>(80 + (hash >> 8) % 176)};
    std::vector<std::uint8_t> pixels;
    pixels.reserve(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // 15.5 is the middle of pixels 0 to 31, and d reaches 1 at a radius of 13 pixels.
            // Beyond 0.92, about 12 pixels, the rim is half transparent to soften the edge.
            const double d = std::hypot(x - 15.5, y - 15.5) / 13.0;
            const double shine = std::max(0.0, 1.0 - std::hypot(x - 11.0, y - 10.0) / 8.0) * 0.6;
            const bool inside = d <= 1.0;
            pixels.push_back(mix(colour.r, 255, shine));
            pixels.push_back(mix(colour.g, 255, shine));
            pixels.push_back(mix(colour.b, 255, shine));
            pixels.push_back(inside ? static_cast<std::uint8_t>(d > 0.92 ? 160 : 255) : 0);
        }
    }
    return encodePng(kSize, kSize, 4, pixels, Z_BEST_COMPRESSION);
}

std::string rgbaPng(int width, int height, const std::vector<std::uint8_t>& rgba) {
    return encodePng(width, height, 4, rgba, Z_BEST_SPEED);
}

std::string oversizedPng(std::size_t minBytes) {
    constexpr int kWidth = 1024;
    // One row more than the whole rows that fit, so the pixels alone exceed minBytes: 1000000 /
    // 3072 + 1 = 326 rows, or 1001472 bytes.
    const int height = static_cast<int>(minBytes / (kWidth * 3) + 1);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(height) * 3);
    std::uint32_t state = 0x2545F491u;
    for (auto& p : pixels) {
        // The fixed seed repeats the same noise on each call. The top byte is used because the low
        // bits of such a generator cycle quickly.
        state = state * 1664525u + 1013904223u;
        p = static_cast<std::uint8_t>(state >> 24);
    }
    return encodePng(kWidth, height, 3, pixels, Z_NO_COMPRESSION);
}

}  // namespace halvo::devservice
