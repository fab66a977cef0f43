// Small PNG files made in the test: a valid header (signature and IHDR with
// its CRC) followed by an empty IDAT and IEND, enough for header readers.
#pragma once

#include <cstdint>
#include <string>

namespace halvo::test {

inline std::uint32_t pngCrc(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

inline std::string bigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
            static_cast<char>(v & 0xFF)};
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(pngCrc(type + data));
}

// An RGBA PNG header of the given size (colour type and depth adjustable).
inline std::string pngOfSize(std::uint32_t width, std::uint32_t height, char depth = 8, char colorType = 6) {
    std::string ihdr = bigEndian(width) + bigEndian(height) + std::string{depth, colorType, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", "") + pngChunk("IEND", "");
}

}  // namespace halvo::test
