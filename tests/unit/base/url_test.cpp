/*
 * Exercises parseUrl on whole URLs, good and malformed, and then the helpers that split, look up
 * and escape query text. Malformed URLs give an error, while a malformed query pair is dropped and
 * the rest are kept.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(Url, ParsesTheParts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
        const char* opaque;
        bool userInfo;
    };
    const Case cases[] = {
        {"https://Halvo.example/news?x=1#top", "https", "Halvo.example", "", "/news", "x=1", "", false},
        {"HTTPS://u:p@host:8443/a%20b", "https", "host", "8443", "/a b", "", "", true},
        {"https://[::1]:9/", "https", "::1", "9", "/", "", "", false},
        {"halvo:play?t=1", "halvo", "", "", "", "t=1", "play", false},
        {"halvo://play?t=1", "halvo", "play", "", "", "t=1", "", false},
        {"mailto:a@b.c", "mailto", "", "", "", "", "a@b.c", false},
        {"/relative/path", "", "", "", "/relative/path", "", "", false},
    };
    for (const auto& c : cases) {
        auto url = parseUrl(c.text);
        // Ends the test on a failed parse, because the checks below dereference the result.
        ASSERT_TRUE(url) << c.text << ": " << url.error().message;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
        EXPECT_EQ(url->rawQuery, c.query) << c.text;
        EXPECT_EQ(url->opaque, c.opaque) << c.text;
        EXPECT_EQ(url->hasUserInfo, c.userInfo) << c.text;
    }
    EXPECT_EQ(parseUrl("https://h.example/p?q=1#frag")->withoutFragment(), "https://h.example/p?q=1");
}

TEST(Url, RefusesMalformedText) {
    // In turn: a control character in the host, an empty scheme, a bad percent escape, a port with
    // a letter, and an unclosed IPv6 bracket.
    for (const char* text : {"https://h\x01st/", ":nope", "https://h/%zz", "https://h:80x/", "https://[::1/"}) {
        EXPECT_FALSE(parseUrl(text)) << text;
    }
}

TEST(Url, QueryPairsDecodeAndSkipBrokenOnes) {
    // Dropped are the bad escape, the pair holding a semicolon and the empty piece between the two
    // ampersands. A bare "c" becomes a pair with an empty value, and repeated keys stay in order.
    auto pairs = parseQuery("a=1&b=x+y%21&bad=%zz&semi;colon=1&&c&a=2");
    QueryPairs expected{{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"a", "2"}};
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(firstQueryValue(pairs, "a"), "1");
    EXPECT_EQ(firstQueryValue(pairs, "missing"), std::nullopt);
    // The two UTF-8 bytes of ü are escaped one by one.
    EXPECT_EQ(queryEscape("a b&c/ü"), "a+b%26c%2F%C3%BC");
}

}  // namespace
}  // namespace halvo
