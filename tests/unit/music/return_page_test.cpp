/*
 * Renders the page shown after a Spotify sign-in for both outcomes and searches the HTML for the
 * text, escaping and embedded font it must hold, and for what must be absent.
 */
#include "music/return_page.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace halvo {
namespace {

TEST(ReturnPage, FailureTextIsEscapedAndThePageLoadsNothing) {
    // Six bytes are a multiple of three, so they encode without padding to the d09GMgAB expected
    // in the font URL below.
    const unsigned char font[] = {'w', 'O', 'F', '2', 0, 1};
    std::string page = spotifyReturnPage(SpotifyOutcome::Failed, "Spotify returned: <script>alert('x')</script>", font);
    EXPECT_NE(page.find("<title>Halvo · Spotify · error</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Couldn&#39;t finish Spotify sign-in</h1>"), std::string::npos);
    EXPECT_NE(page.find("Spotify returned: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find(R"(<meta name="referrer" content="no-referrer">)"), std::string::npos);
    for (const char* colour : {"#0B0716", "#EFE7D8", "#D4A34A", "#A89D89"}) EXPECT_NE(page.find(colour), std::string::npos);
    // The serif face travels inside the page; nothing is fetched from elsewhere.
    EXPECT_NE(page.find("url(data:font/woff2;base64,d09GMgAB)"), std::string::npos);
    // The lookahead lets url(data:...) pass, while another url( or a src or href attribute fails,
    // since those can make a browser fetch something.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"((src|href)\s*=|url\((?!data:))")));
}

TEST(ReturnPage, SuccessSaysWhereToGo) {
    std::string page = spotifyReturnPage(SpotifyOutcome::Connected, "ignored", {});
    EXPECT_NE(page.find("<title>Halvo · Spotify · connected</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Spotify connected</h1><p>You can close this tab and head back to your launcher.</p>"),
              std::string::npos);
    // The detail text is passed in on purpose: on success it must not reach the page.
    EXPECT_EQ(page.find("ignored"), std::string::npos);
}

}  // namespace
}  // namespace halvo
