// The pure parts of the image proxy: local path ids, the cover URL rule and
// the rewriting of a news list. Fetching and serving are tested against the
// dev service (tests/integration/asset_proxy_test.cpp).
#include "shell/asset_proxy.hpp"

#include <gtest/gtest.h>

namespace halvo {
namespace {

// An id counts only in its one canonical spelling: plain decimal digits with no sign, leading
// zero, space, hex or exponent. A path has to match from prefix to suffix, so leftover text at
// either end yields nullopt rather than a partly parsed number.
TEST(NumericProxyID, OnlyCanonicalIdsInOneSegment) {
    struct Case {
        const char* rest;  // after "/_halvo/item-icons/", before ".png"
        std::optional<std::uint32_t> want;
    };
    // The ids are unsigned 32-bit, yet the accepted range ends at 2147483647, the largest signed
    // 32-bit value. 2147483648 would fit the type and is still refused, and 99999999999 must not
    // wrap round to a smaller valid id.
    const Case cases[] = {
        {"0", 0u},       {"7", 7u},       {"2147483647", 2147483647u},
        {"01", {}},      {"+1", {}},      {"-1", {}},
        {"2147483648", {}}, {"99999999999", {}}, {"1/2", {}},
        {"", {}},        {" 1", {}},      {"1 ", {}},
        {"0x1", {}},     {"1e3", {}},
    };
    for (const auto& c : cases) {
        // Each entry is placed between the real prefix and suffix, so "1/2" is tried as
        // "/_halvo/item-icons/1/2.png" and the empty entry as "/_halvo/item-icons/.png".
        std::string path = std::string(kItemIconPrefix) + c.rest + ".png";
        EXPECT_EQ(numericProxyID(path, kItemIconPrefix, kItemIconSuffix), c.want) << path;
    }
    // A further path segment, a missing or doubled suffix, another prefix.
    EXPECT_EQ(numericProxyID("/_halvo/item-icons/1.png/x", kItemIconPrefix, kItemIconSuffix), std::nullopt);
    EXPECT_EQ(numericProxyID("/_halvo/item-icons/1", kItemIconPrefix, kItemIconSuffix), std::nullopt);
    // Taking one ".png" off leaves "1.png", which is not a number, so the suffix may be removed
    // once and no more.
    EXPECT_EQ(numericProxyID("/_halvo/item-icons/1.png.png", kItemIconPrefix, kItemIconSuffix), std::nullopt);
    EXPECT_EQ(numericProxyID("/_halvo/item-icons/.png", kItemIconPrefix, kItemIconSuffix), std::nullopt);
    EXPECT_EQ(numericProxyID("/_halvo/news-covers/5", kItemIconPrefix, kItemIconSuffix), std::nullopt);
    // Without a suffix (news covers).
    EXPECT_EQ(numericProxyID("/_halvo/news-covers/5", kNewsCoverPrefix), 5u);
    // With no suffix argument the whole remainder is the id, and ".png" then makes it invalid.
    EXPECT_EQ(numericProxyID("/_halvo/news-covers/5.png", kNewsCoverPrefix), std::nullopt);
    EXPECT_EQ(numericProxyID("/_halvo/news-covers/", kNewsCoverPrefix), std::nullopt);
}

const NewsCoverOrigins kReal = NewsCoverOrigins::of({"https://api.halvo.example", "https://halvo.example", "", {}});
const NewsCoverOrigins kDev = NewsCoverOrigins::of({"https://127.0.0.1:47801", "https://127.0.0.1:47802", "", {}});

TEST(ValidateNewsCoverURL, HttpsOnTheTwoHostsOnly) {
    struct Case {
        const NewsCoverOrigins& origins;
        const char* url;
        const char* want;  // nullptr: refused
    };
    const Case cases[] = {
        {kReal, "https://halvo.example/news/a.png", "https://halvo.example/news/a.png"},
        {kReal, "https://api.halvo.example/media/b.jpg?v=2", "https://api.halvo.example/media/b.jpg?v=2"},
        {kReal, "  https://HALVO.example/c.png#top \n", "https://HALVO.example/c.png"},
        {kReal, "http://halvo.example/a.png", nullptr},
        {kReal, "https://halvo.example:443/a.png", nullptr},
        {kReal, "https://halvo.example:8443/a.png", nullptr},
        {kReal, "https://user@halvo.example/a.png", nullptr},
        {kReal, "https://user:pw@halvo.example/a.png", nullptr},
        {kReal, "https://cdn.example.org/a.png", nullptr},
        {kReal, "https://evil.halvo.example/a.png", nullptr},
        {kReal, "https://halvo.example.evil.org/a.png", nullptr},
        {kReal, "https:halvo.example/a.png", nullptr},  // opaque
        {kReal, "//halvo.example/a.png", nullptr},
        {kReal, "/a.png", nullptr},
        {kReal, "javascript:alert(1)", nullptr},
        {kReal, "https://halvo.example/%zz", nullptr},
        // Dev and test runs: the configured port is part of the host.
        {kDev, "https://127.0.0.1:47802/assets/news/a.png", "https://127.0.0.1:47802/assets/news/a.png"},
        {kDev, "https://127.0.0.1:47801/media/news/b.jpg", "https://127.0.0.1:47801/media/news/b.jpg"},
        {kDev, "https://127.0.0.1:47803/a.png", nullptr},
        {kDev, "https://127.0.0.1/a.png", nullptr},
        {kDev, "http://127.0.0.1:47802/a.png", nullptr},
    };
    for (const auto& c : cases) {
        auto got = validateNewsCoverURL(c.url, c.origins);
        // Refusals need their own branch because a std::string must not be built from a null
        // pointer.
        if (c.want)
            EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.url;
        else
            EXPECT_EQ(got, std::nullopt) << c.url;
    }
}

TEST(RewriteNewsCoverURLs, CheckedCoversBecomeLocalPathsAndTheRestIsEmptied) {
    auto article = [](std::int64_t id, std::string cover) {
        NewsArticle a;
        a.ID = id;
        a.CoverImageURL = std::move(cover);
        return a;
    };
    // Ids have to be positive to get a local path, so the articles with 0 and -3 lose covers whose
    // URLs would otherwise pass. Article 13 fails on its host and 16 is no URL.
    std::vector<NewsArticle> articles = {
        article(12, "https://halvo.example/a.png#x"),
        article(0, "https://halvo.example/zero.png"),
        article(-3, "https://halvo.example/negative.png"),
        article(13, "https://cdn.example.org/b.png"),
        article(14, "   "),
        article(15, ""),
        article(16, "not a url at all"),
    };
    // The list is changed in place while the returned map keeps the real URL by article id, which
    // links the local path shown to the page with the address behind it.
    NewsCoverMap covers = rewriteNewsCoverURLs(articles, kReal);

    // Only article 12 is entered, and with the checked URL: the "#x" is gone. Refused covers leave
    // no entry, so their ids lead nowhere.
    EXPECT_EQ(covers, (NewsCoverMap{{12, "https://halvo.example/a.png"}}));
    EXPECT_EQ(articles[0].CoverImageURL, "/_halvo/news-covers/12");
    EXPECT_EQ(articles[1].CoverImageURL, "") << "id 0 loses its cover";
    EXPECT_EQ(articles[2].CoverImageURL, "");
    EXPECT_EQ(articles[3].CoverImageURL, "");
    EXPECT_EQ(articles[4].CoverImageURL, "   ") << "a blank cover is left as it is";
    EXPECT_EQ(articles[5].CoverImageURL, "");
    EXPECT_EQ(articles[6].CoverImageURL, "");
}

TEST(NewsArticle, EmptyCoverAndTagsAreLeftOutOfTheJson) {
    NewsArticle bare;
    bare.ID = 1;
    bare.Title = "<b>T</b>";
    Json j = bare;
    // Only the cover and the tags are dropped when empty; the other strings stay as "". The markup
    // in the title is passed on unescaped.
    EXPECT_EQ(j, Json::parse(R"({"id":1,"title":"<b>T</b>","slug":"","excerpt":"","published_at":"","url":""})"));
    NewsArticle full;
    full.ID = 2;
    full.CoverImageURL = "/_halvo/news-covers/2";
    full.Tags = {"patch"};
    j = full;
    EXPECT_EQ(j["cover_image_url"], "/_halvo/news-covers/2");
    EXPECT_EQ(j["tags"], Json::array({"patch"}));
}

}  // namespace
}  // namespace halvo
