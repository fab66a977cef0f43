/*
 * Tests the first 33 bytes of an image step by step and yields the size only if each test passes.
 * The length is checked before anything is read, which the byte helpers rely on, as they check no
 * bounds themselves. The CRC is compared before the fields are interpreted.
 */
#include "staff/png_header.hpp"

#include <array>

namespace halvo::staff {

namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

// Built at compile time. Entry n is the CRC of the single byte n, worked out low bit first, which
// is why the polynomial appears in its reversed form.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Needs at + 4 <= bytes.size(). The cast through unsigned char stops a byte such as 0x89 from
// being sign-extended to 0xFFFFFF89 and spoiling the higher bytes.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

bool validDepth(unsigned colorType, unsigned depth) {
    switch (colorType) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;  // grey
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;                 // palette
        case 2:                                                                              // RGB
        case 4:                                                                              // grey + alpha
        case 6: return depth == 8 || depth == 16;                                            // RGBA
        default: return false;
    }
}

}  // namespace

std::optional<PngSize> readPngHeader(std::string_view bytes) {
    // Signature, chunk length and type, 13 bytes of IHDR data, CRC.
    constexpr std::size_t kHeaderSize = 8 + 8 + 13 + 4;
    if (bytes.size() < kHeaderSize || bytes.substr(0, 8) != kSignature) return std::nullopt;
    if (bigEndian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    // The CRC covers the chunk type and its data, bytes 12 to 28, but not the length field; the
    // stored value follows at 29.
    if (crc32(bytes.substr(12, 4 + 13)) != bigEndian32(bytes, 29)) return std::nullopt;

    const std::uint32_t width = bigEndian32(bytes, 16);
    const std::uint32_t height = bigEndian32(bytes, 20);
    const auto field = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])); };
    const unsigned depth = field(24), colorType = field(25), compression = field(26), filter = field(27),
                   interlace = field(28);
    // PNG limits both sides to 2^31 - 1, although the fields could hold more.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return std::nullopt;
    if (!validDepth(colorType, depth) || compression != 0 || filter != 0 || interlace > 1) return std::nullopt;
    return PngSize{width, height};
}

}  // namespace halvo::staff
