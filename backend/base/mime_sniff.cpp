#include "base/mime_sniff.hpp"

#include <algorithm>
#include <cstddef>

namespace halvo {
namespace {

// One row of the table: the bytes under a 0xFF mask byte must equal the
// pattern; a 0x00 mask byte matches anything.
struct ImagePattern {
    std::string_view pattern;
    std::string_view mask;
    std::string_view type;
};

using namespace std::string_view_literals;

constexpr ImagePattern kImagePatterns[] = {
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},  // Windows icon
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},  // Windows cursor
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    // "RIFF", four bytes of length, "WEBPVP".
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
};

bool matches(std::string_view header, const ImagePattern& row) {
    if (header.size() < row.pattern.size()) return false;
    for (std::size_t i = 0; i < row.pattern.size(); ++i)
        if ((static_cast<unsigned char>(header[i]) & static_cast<unsigned char>(row.mask[i])) !=
            static_cast<unsigned char>(row.pattern[i]))
            return false;
    return true;
}

}  // namespace

std::string_view sniffImageType(std::string_view bytes) {
    const std::string_view header = bytes.substr(0, std::min<std::size_t>(bytes.size(), 512));
    for (const auto& row : kImagePatterns)
        if (matches(header, row)) return row.type;
    return {};
}

}  // namespace halvo
