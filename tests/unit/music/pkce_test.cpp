/*
 * Pins the unpadded URL-safe Base64 encoder and the PKCE challenge to fixed vectors, then checks
 * freshly made secrets for length, alphabet, a matching challenge and repeats.
 */
#include "music/pkce.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace halvo {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64UrlNoPad, EncodesRfc4648VectorsWithoutFill) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},  // the two characters that differ from standard Base64
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64UrlNoPad(bytes(in)), out) << in;
}

TEST(Pkce, ChallengeIsTheRfc7636Example) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshSecretsHaveTheirSizesAndDiffer) {
    const std::regex url("[A-Za-z0-9_-]+");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto s = newPkceSecrets();
        ASSERT_TRUE(s);
        // Base64 turns 3 bytes into 4 characters, so 48 bytes give 64 and 24 give 32, with no
        // remainder that would need padding.
        EXPECT_EQ(s->verifier.size(), 64u);  // 48 bytes
        EXPECT_EQ(s->state.size(), 32u);     // 24 bytes
        EXPECT_EQ(s->challenge, pkceChallenge(s->verifier));
        EXPECT_TRUE(std::regex_match(s->verifier, url) && std::regex_match(s->state, url));
        // Verifiers and states share one set, so a state equal to an earlier verifier fails too,
        // not just a repeat within its own kind.
        EXPECT_TRUE(seen.insert(s->verifier).second && seen.insert(s->state).second);
    }
}

}  // namespace
}  // namespace halvo
