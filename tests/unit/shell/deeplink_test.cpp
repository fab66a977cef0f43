/*
 * Follows a halvo: link from the command line to the stored play token. The first matching
 * argument is picked, its query is searched for a token, and the token waits in a PendingPlayToken
 * until it is taken once. The log is checked along the way, since it may state a token's length
 * but not its text.
 */
#include "shell/deeplink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace halvo {
namespace {

std::string logText(const test::TempHome& home) { return test::readFile(home.root() / "launcher.log"); }

TEST(DeepLink, FirstHalvoArgNeedsTheSchemeAfterTheProgramPath) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The first entry is the program path and is skipped even when it looks like a link. The
    // scheme is matched without regard to case, must stand at the start and needs its colon; the
    // argument is returned as it was written.
    const Case cases[] = {
        {{"halvo:program-path-is-skipped"}, ""},
        {{"exe", "--flag", "HALVO://play?t=x", "halvo:second"}, "HALVO://play?t=x"},
        {{"exe", "halvo:"}, "halvo:"},
        {{"exe", "halvo"}, ""},
        {{"exe", "xhalvo:play"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(firstHalvoArg(c.args), c.expected) << c.args.back();
}

TEST(DeepLink, TokenParameterTable) {
    struct Case {
        const char* uri;
        const char* token;  // nullptr: nothing stored
    };
    // "t" wins over "token", but an empty or badly escaped "t" falls through to "token". Of two
    // equal names the first counts. Values are query-decoded, so "a%20b+c" becomes "a b c".
    const Case cases[] = {
        {"halvo://play?t=abc", "abc"},
        {"halvo://play?token=def", "def"},
        {"halvo://play?t=one&token=two", "one"},
        {"halvo://play?t=&token=two", "two"},
        {"HALVO://Play/Path?x=1&t=caps", "caps"},
        {"halvo:play?t=opaque", "opaque"},
        {"halvo://play?t=a%20b+c", "a b c"},
        {"halvo://play?t=first&t=second", "first"},
        {"halvo://play?other=1", nullptr},
        {"halvo://play", nullptr},
        {"halvo://play?t=%zz&token=fallback", "fallback"},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        PendingPlayToken pending;
        parseDeepLink(c.uri, pending);
        EXPECT_EQ(pending.take(), c.token ? c.token : "") << c.uri;
        std::string log = logText(home);
        if (c.token) {
            // The length is that of the decoded token: "a%20b+c" is logged as len=5.
            EXPECT_NE(log.find("uri: got play-token arg (len=" + std::to_string(std::string(c.token).size()) + ")"),
                      std::string::npos)
                << c.uri;
            EXPECT_EQ(log.find(std::string("=") + c.token + ")"), std::string::npos) << "token must not be logged";
        } else {
            EXPECT_NE(log.find("uri: halvo:// arg had no token param"), std::string::npos) << c.uri;
        }
    }
}

TEST(DeepLink, MalformedLinkIsLoggedAndLeavesThePendingToken) {
    test::TempHome home;
    PendingPlayToken pending;
    pending.set("earlier");
    // The control character makes the whole link malformed, so "new" must not replace the stored
    // token. The next link is well formed without a token, and that does not clear it either.
    parseDeepLink("halvo://play?t=new\x01", pending);
    parseDeepLink("halvo://play?other=1", pending);
    EXPECT_EQ(pending.take(), "earlier");
    EXPECT_NE(logText(home).find("uri: malformed argv: "), std::string::npos);
}

TEST(DeepLink, NewerTokenReplacesAndTakeEmpties) {
    test::TempHome home;
    PendingPlayToken pending;
    std::vector<std::string> args{"exe", "halvo://a?t=first", "halvo://b?t=ignored"};
    // Only the first link among the arguments is used. Its token is then replaced by the later
    // link, so one take yields "second" and the next finds nothing.
    parsePlayTokenFromArgs(args, pending);
    parseDeepLink("halvo://c?t=second", pending);
    EXPECT_TRUE(pending.pending());
    EXPECT_EQ(pending.take(), "second");
    EXPECT_EQ(pending.take(), "");
}

}  // namespace
}  // namespace halvo
