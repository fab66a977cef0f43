/*
 * Feeds byte strings to sniffImageType and compares the image type it names; an empty answer means
 * the bytes match no known signature. One table covers signatures and near misses, and a second
 * test varies what surrounds a signature.
 */
#include "base/mime_sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvo {
namespace {

using namespace std::string_literals;

// The s suffix matters: it keeps the zero bytes inside the literals, where a plain C string would
// end at the first one and the icon rows would be empty.
TEST(MimeSniff, ImageSignaturesAndNearMisses) {
    struct Case {
        std::string bytes;
        const char* want;
    };
    const Case cases[] = {
        {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        {"GIF87a\x01\0"s, "image/gif"},
        {"GIF89a\x01\0"s, "image/gif"},
        {"RIFF\x24\x10\0\0WEBPVP8 "s, "image/webp"},
        {"BM\x36\0\0\0"s, "image/bmp"},
        {"\0\0\x01\0\x01\0"s, "image/x-icon"},
        {"\0\0\x02\0\x01\0"s, "image/x-icon"},  // cursor
        // Near misses: one byte off, cut short, or another kind of file.
        {"\x89PNG\r\n\x1A"s, ""},
        {"\x89PNG\r\n\x1A\r"s, ""},
        {"\xFF\xD8"s, ""},
        {"GIF88a"s, ""},
        {"RIFF\0\0\0\0WAVEfmt "s, ""},
        {"RIFF\0\0\0\0WEBPXX"s, ""},
        {"\0\0\x03\0"s, ""},
        {"  \x89PNG\r\n\x1A\n"s, ""},  // a signature must come first
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, ""},
        {"<!DOCTYPE html><img>"s, ""},
        {"%PDF-1.7"s, ""},
        {"PK\x03\x04"s, ""},
        {""s, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sniffImageType(c.bytes), c.want) << testing::PrintToString(c.bytes);
}

TEST(MimeSniff, OnlyTheHeaderCounts) {
    // A long run of junk after the eight signature bytes does not change the answer.
    std::string png = "\x89PNG\r\n\x1A\n"s + std::string(100000, 'x');
    EXPECT_EQ(sniffImageType(png), "image/png");
    // A genuine signature 600 bytes in is not searched for.
    EXPECT_EQ(sniffImageType(std::string(600, 'x') + "GIF89a"), "");
}

}  // namespace
}  // namespace halvo
