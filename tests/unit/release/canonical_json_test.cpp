/*
 * Feeds documents to canonicalJSON and compares its output or its error text byte for byte.
 * Well-formed input must come out in a single spelling, with sorted keys, no blanks between
 * tokens, fixed escapes and one final line feed. Text already in that form must come back
 * unchanged and near variants must not, so a plain comparison tells whether a document was
 * canonical. Malformed input must give an error.
 */
#include "release/canonical_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvo {
namespace {

TEST(CanonicalJson, PrintsMinimalSortedJsonWithOneLineFeed) {
    struct Case {
        std::string input;
        // Keys sort by byte value: B is 0x42, the underscore 0x5f, a 0x61, and é starts with 0xc3.
        // A dictionary order would put a before B.
        std::string canonical;
    };
    const Case cases[] = {
        {R"({"b":1,"a":[true,false,null]})", "{\"a\":[true,false,null],\"b\":1}\n"},
        {" {\n \"version\" : \"1.2.0\" ,\"size\":  10 }\r\n", "{\"size\":10,\"version\":\"1.2.0\"}\n"},
        {R"({"n":[1.50,-0,1e+07,2E-3,0.0]})", "{\"n\":[1.50,-0,1e+07,2E-3,0.0]}\n"},  // numbers as written
        {R"({"k":1,"k":2,"a":{"k":3,"k":4}})", "{\"a\":{\"k\":4},\"k\":2}\n"},        // last repeat wins
        {R"({"B":0,"a":0,"_":0,"é":0})", "{\"B\":0,\"_\":0,\"a\":0,\"é\":0}\n"},      // byte order
        {R"(["\u0041\/\"\\\b\f\n\r\t\u0001"])", "[\"A/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\"]\n"},
        {R"(["<a & b>"])", "[\"\\u003ca \\u0026 b\\u003e\"]\n"},
        {"[\"\xe2\x80\xa8\xe2\x80\xa9\"]", "[\"\\u2028\\u2029\"]\n"},
        {R"(["\ud83d\ude00","\ud83d","\ude00x"])", "[\"\xf0\x9f\x98\x80\",\"\xef\xbf\xbd\",\"\xef\xbf\xbdx\"]\n"},
        {"[\"a\xff\xc3\"]", "[\"a\xef\xbf\xbd\xef\xbf\xbd\"]\n"},  // invalid UTF-8 becomes U+FFFD per byte
        {"\"plain\"", "\"plain\"\n"},
        {"{}", "{}\n"},
    };
    for (const auto& c : cases) {
        auto out = canonicalJSON(c.input);
        ASSERT_TRUE(out) << c.input << ": " << out.error().message;
        EXPECT_EQ(*out, c.canonical) << c.input;
    }
}

TEST(CanonicalJson, CanonicalBytesAreAFixedPoint) {
    // Canonical as it stands: keys are in byte order at both levels, there are no blanks, and one
    // line feed ends it.
    const std::string manifest =
        "{\"channel\":\"stable\",\"files\":[{\"name\":\"Halvo.jar\",\"sha256\":\"ab\",\"size\":12}],\"version\":\"1.0.0\"}\n";
    auto once = canonicalJSON(manifest);
    ASSERT_TRUE(once);
    EXPECT_EQ(*once, manifest);
    // Each of these differs from its canonical form, so a signed manifest
    // written this way is refused.
    for (const std::string& variant :
         {std::string("{\"version\": \"1.0.0\"}\n"), std::string("{\"version\":\"1.0.0\"}"),
          std::string("{\"version\":\"1.0.0\"}\n\n"), std::string("{\"b\":1,\"a\":2}\n"),
          std::string("{\"a\":1,\"a\":1}\n"), std::string("{\"a\":\"\\u0041\"}\n"),
          std::string("{\"a\":\"\xff\"}\n")}) {
        // Every variant parses, so only the comparison gives it away. The repeated key, for
        // example, comes back as {"a":1}, and the text without a line feed gains one.
        auto canon = canonicalJSON(variant);
        ASSERT_TRUE(canon) << variant;
        EXPECT_NE(*canon, variant) << variant;
    }
}

TEST(CanonicalJson, RefusesMalformedDocuments) {
    struct Case {
        std::string input;
        std::string error;
    };
    // In [01] the zero is already a complete number, so the 1 is reported as a stray character
    // after the element. The 600 nested arrays are balanced, which leaves the nesting depth as the
    // only reason to refuse them.
    const Case cases[] = {
        {"{} x", "JSON contains trailing data"},
        {"[1] [2]", "JSON contains trailing data"},
        {"", "unexpected end of JSON input"},
        {"{\"a\":", "unexpected end of JSON input"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"{\"a\" 1}", "invalid character '1' after object key"},
        {"[01]", "invalid character '1' after array element"},
        {"[1.]", "invalid character ']' after decimal point in numeric literal"},
        {"[+1]", "invalid character '+' looking for beginning of value"},
        {"[\"a\nb\"]", "invalid character '\\x0a' in string literal"},
        {"[\"\\x\"]", "invalid character 'x' in string escape code"},
        {"[\"\\u12g4\"]", "invalid character 'g' in \\u hexadecimal character escape"},
        {"[tru]", "invalid character ']' in literal true (expecting 'e')"},
        {std::string(600, '[') + std::string(600, ']'), "exceeded max depth"},
    };
    for (const auto& c : cases) {
        auto out = canonicalJSON(c.input);
        ASSERT_FALSE(out) << c.input;
        EXPECT_EQ(out.error().message, c.error) << c.input;
    }
}

}  // namespace
}  // namespace halvo
