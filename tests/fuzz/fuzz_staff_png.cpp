// The texture export's data: the PNG header reader, the Base64 decoder and
// the checks that decide what may be written to disk. What passes must be a
// PNG whose header says 64x64 or 128x128, or JSON that parses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "staff/base64.hpp"
#include "staff/png_header.hpp"
#include "staff/texture_export.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::silenceLauncherLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvo::staff;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)readPngHeader(bytes);

    const std::string encoded = encodeBase64(bytes);
    auto decoded = decodeBase64(encoded);
    if (!decoded || *decoded != bytes) __builtin_trap();
    (void)decodeBase64(bytes);

    if (auto png = textureExportBytes("png", "data:image/png;base64," + encoded)) {
        auto header = readPngHeader(*png);
        if (!header || !(header->width == header->height && (header->width == 64 || header->width == 128)))
            __builtin_trap();
    }
    if (auto json = textureExportBytes("json", bytes)) {
        if (*json != bytes || !halvo::Json::accept(*json)) __builtin_trap();
    }
    return 0;
}
