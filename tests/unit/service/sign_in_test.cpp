/*
 * Runs sign-in against scripted HTTP replies and checks what it leaves in the config, the token
 * store, the log and the list of sent requests. The first two tests call free functions; the
 * others run on ServiceFixture, where route() sets the reply for a path and signIn writes its
 * outcome to the shared config, which in turn fills the token store. Replies and state carry over
 * from step to step inside a test, so loops reset what they are about to check and the order of
 * some cases matters. A call that must send nothing is recognised by an unchanged request count.
 */
#include "service/sign_in.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "service/random_codes.hpp"
#include "service_fixture.hpp"

namespace halvo {
namespace {

using test::tokenOf;

// Matching is exact: "Banned" and " banned" come back untouched, as do "HTTP 500" and the empty
// string, so text that is not a known code passes through as the service sent it.
TEST(TranslateSignInErrorTest, ReplacesTheSevenCodesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"banned", "This IP or account is locked out. Appeal at web.test:8443/appeal."},
        {"cooldown",
         "Too many failed sign-ins. Wait a few minutes and try again, or appeal at web.test:8443/appeal."},
        {"invalid_code", "That authenticator or recovery code doesn't match — check it and try again."},
        {"account_locked", "This account is locked. Reset your password at web.test:8443/forgot-password."},
        {"account_disabled", "This account is disabled. Open a ticket on Discord (#support)."},
        {"challenge_expired", "The two-factor prompt timed out — please sign in again."},
        {"invalid_credentials", "Email or password is incorrect — double-check and try again."},
        {"Banned", "Banned"},
        {" banned", " banned"},
        {"HTTP 500", "HTTP 500"},
        {"", ""},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(translateSignInError(code, "web.test:8443"), text) << code;
    // webHost() drops the scheme and keeps the port, which is the form translateSignInError takes
    // as its second argument.
    ServiceEndpoints endpoints{"https://s", "https://web.test:8443", "", {}};
    EXPECT_EQ(endpoints.webHost(), "web.test:8443");
}

TEST(RandomCodesTest, UserCodesPickFromTheTypingAlphabet) {
    // Each byte is taken modulo the 31 characters A-H, J, K, M, N, P-Z, 2-9. 30 picks the last
    // one, 9; 31, 62 and 93 wrap round to A; 255 is 8 * 31 + 7 and picks H; 1 picks B and 29 picks
    // 8.
    const std::uint8_t bytes[] = {0, 30, 31, 255, 62, 1, 29, 93};
    EXPECT_EQ(userCodeFromBytes(bytes, 2, 4), "A9AH-AB8A");
    // The group count only decides where dashes go: the same eight bytes in a single group give
    // the same characters without one.
    EXPECT_EQ(userCodeFromBytes(bytes, 1, 8), "A9AHAB8A");
    // A source that is one byte short gives no code at all, not a shorter one.
    EXPECT_EQ(userCodeFromBytes(std::span(bytes).first(7), 2, 4), "") << "too few bytes";

    std::regex shape("[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}");
    std::set<char> seen;
    // 500 codes of eight characters make 4000 draws from 31 characters, so one missing by chance
    // is practically impossible and the count after the loop is stable.
    for (int i = 0; i < 500; ++i) {
        std::string code = randUserCode(2, 4);
        ASSERT_TRUE(std::regex_match(code, shape)) << code;
        seen.insert(code.begin(), code.end());
    }
    EXPECT_EQ(seen.size(), 32u) << "all 31 characters and the dash turn up";
    // The argument counts bytes, and a byte prints as two hex digits: 32 give 64.
    EXPECT_TRUE(std::regex_match(randHex(32), std::regex("[0-9a-f]{64}")));
    // The fixed 4 is the version digit of a random UUID; [89ab] follows from the variant bits 10
    // at the head of the fourth group.
    EXPECT_TRUE(std::regex_match(newUUID(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

class SignInTest : public test::ServiceFixture {};

TEST_F(SignInTest, LoginOutcomes) {
    const std::string user = R"({"id":3,"name":"Ann","email":"ann@x.test","active":true})";
    struct Case {
        const char* name;
        int status;
        std::string reply;
        bool success;
        std::string error;
    };
    const Case cases[] = {
        {"token", 200, R"({"token":")" + tokenOf('a') + R"(","user":)" + user + "}", true, ""},
        {"second factor", 200,
         R"({"needs_2fa":true,"challenge":"ch","two_factor_methods":{"authenticator":true,"recovery":true}})", false,
         ""},
        {"no token, message", 200, R"({"message":"Check your inbox."})", false, "Check your inbox."},
        {"no token at all", 200, "{}", false, "Sign-in failed — no token returned."},
        {"code translated", 401, R"({"error":"invalid_credentials"})", false,
         "Email or password is incorrect — double-check and try again."},
    };
    for (const auto& c : cases) {
        // The cases share one config. "before" and false differ from what a successful Login
        // writes, so a failed one that touched either field would show. The reset also clears the
        // token left by the first case, which the later ones expect to be empty.
        config.update([](LauncherConfig& cfg) {
            cfg = LauncherConfig{};
            cfg.Username = "before";
            cfg.RememberMe = false;
        });
        route("/api/launcher/login", c.status, c.reply);
        LoginResult r = signIn.Login("ann@x.test", "pw", "vs", true);
        EXPECT_EQ(r.Success, c.success) << c.name;
        EXPECT_EQ(r.ErrorMessage, c.error) << c.name;
        LauncherConfig after = config.snapshot();
        if (c.success) {
            EXPECT_EQ(after.Token, tokenOf('a'));
            // Login stores the e-mail as Username although the reply names the user Ann;
            // exchangePlayToken stores the name instead.
            EXPECT_EQ(after.Username, "ann@x.test");
            EXPECT_TRUE(after.RememberMe);
            EXPECT_EQ(after.VerifySession, "vs");
            EXPECT_EQ(tokens.token, tokenOf('a')) << "remembered in the token store";
            EXPECT_EQ(signIn.currentUser().Name, "Ann");
        } else {
            // The second-factor reply lands here too: Success is false and ErrorMessage is empty,
            // so a caller has to look at the two-factor fields before it treats the result as a
            // failure.
            EXPECT_EQ(after.Token, "") << c.name;
            EXPECT_EQ(after.Username, "before") << c.name;
            EXPECT_FALSE(after.RememberMe) << c.name;
        }
    }
    EXPECT_TRUE(notices.empty()) << "sign-in sends no token, so a 401 raises no notice";

    route("/api/launcher/login", 200,
          R"({"needs_2fa":true,"challenge":"ch","two_factor_methods":{"authenticator":true,"recovery":true}})");
    // The result is compared in its JSON form. device_key, absent from the reply, is spelled out
    // as false, while the empty error text gets no key.
    Json twoFactor = signIn.Login("ann@x.test", "pw", "", false);
    EXPECT_EQ(twoFactor, Json::parse(R"({"success":false,"needs_2fa":true,"challenge":"ch",
        "two_factor_methods":{"device_key":false,"authenticator":true,"recovery":true}})"));
    EXPECT_EQ(wire.last().body, R"({"email":"ann@x.test","password":"pw"})") << "no empty verify_session";
}

TEST_F(SignInTest, ASecondLoginWhileOneRunsIsTurnedAway) {
    // These two fix the interleaving: entered tells that the first Login is inside the transport,
    // release holds it there. Without them the second call could run before or after the first and
    // prove nothing.
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    // A promise can be set once, so a second request through this handler would throw
    // std::future_error; the refused Login must not get as far as the transport.
    wire.answer([&](const HttpRequest&) -> Result<HttpResponse> {
        entered.set_value();
        releaseFuture.wait();
        return test::reply(200, "{}");
    });
    auto first = std::async(std::launch::async, [&] { return signIn.Login("a@x.test", "pw", "", true); });
    entered.get_future().wait();
    // The refusal has to come at once. A Login that queued behind the first would hang here, since
    // release is set on the next line.
    EXPECT_EQ(signIn.Login("a@x.test", "pw", "", true).ErrorMessage, "already signing in…");
    release.set_value();
    EXPECT_EQ(first.get().ErrorMessage, "Sign-in failed — no token returned.");
    // Replaces the handler whose promise is already spent before a third Login sends its request.
    wire.answer(200, "{}");
    EXPECT_EQ(signIn.Login("a@x.test", "pw", "", true).ErrorMessage, "Sign-in failed — no token returned.")
        << "the flag is cleared afterwards";
}

TEST_F(SignInTest, PollBrowserPairByStatus) {
    const std::string approved = R"({"status":"approved","token":")" + tokenOf('p') +
                                 R"(","user":{"id":1,"email":"pat@x.test"}})";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"status":"pending"})", "pending"},
        {R"({"status":"denied"})", "The sign-in was denied in the browser."},
        {R"({"status":"expired"})", "That sign-in attempt expired — please try again."},
        {R"({"status":"approved"})", "Browser approved but no token was returned."},
        {R"({"status":"weird"})", "Unexpected pairing status: weird"},
        {R"({})", "Unexpected pairing status: "},
        {approved, ""},
    };
    for (const auto& [reply, error] : cases) {
        // RememberMe is switched off before each poll, so the true found after the loop can only
        // come from the approved one. That case has to stay last, because the checks below read
        // the config it leaves.
        config.update([](LauncherConfig& c) { c.RememberMe = false; });
        route("/api/launcher/pair/check", 200, reply);
        LoginResult r = signIn.PollBrowserPair("dc");
        // "pending" travels in ErrorMessage with Success false, just like a denial, so a polling
        // caller must tell the two apart by the text.
        EXPECT_EQ(r.ErrorMessage, error) << reply;
        EXPECT_EQ(r.Success, error.empty()) << reply;
    }
    // The approved reply holds no name, and the e-mail becomes the Username.
    EXPECT_EQ(config.snapshot().Username, "pat@x.test");
    EXPECT_TRUE(config.snapshot().RememberMe) << "a browser pairing always remembers";
    // An empty device code is refused locally, before a request is built.
    std::size_t sent = wire.count();
    EXPECT_EQ(signIn.PollBrowserPair("").ErrorMessage, "missing device code");
    EXPECT_EQ(wire.count(), sent);
}

TEST_F(SignInTest, StartBrowserPairOpensTheApprovePage) {
    route("/api/launcher/pair/initiate", 200, R"({"expires_in":300})");
    // The fixture's opener records the address before it fails, so opened is still filled. The
    // failure is only logged: the call succeeds and the caller still gets ApproveURL.
    openError = "no browser here";
    auto start = signIn.StartBrowserPair("ch");
    ASSERT_TRUE(start) << start.error().message;
    EXPECT_EQ(start->ExpiresIn, 300);
    // The service's reply holds no codes, so both come from the launcher. The same device code has
    // to appear in the page address and in the request body for the two to belong to one pairing.
    EXPECT_EQ(start->ApproveURL, "https://web.test/launcher/pair?c=" + start->DeviceCode);
    EXPECT_EQ(opened, std::vector<std::string>{start->ApproveURL});
    EXPECT_EQ(Json::parse(wire.last().body),
              (Json{{"device_code", start->DeviceCode}, {"verification_code", start->VerificationCode},
                    {"challenge", "ch"}}));
    EXPECT_NE(log().find("pair: openBrowser failed: no browser here"), std::string::npos);

    route("/api/launcher/pair/initiate", 429, R"({"error":"cooldown"})");
    // The service's code stays raw behind the prefix, unlike the sentence Login makes of
    // invalid_credentials.
    EXPECT_EQ(signIn.StartBrowserPair("").error().message, "pair initiate: cooldown");
}

TEST_F(SignInTest, RevalidationFailureDropsTheRememberedToken) {
    EXPECT_EQ(signIn.RevalidateStoredToken().ErrorMessage, "no stored token");
    signedInAs(tokenOf('r'));
    // Setting Token in the config also fills the token store. This is asserted first, as the check
    // for an empty store at the end would otherwise pass on one that was never filled.
    ASSERT_EQ(tokens.token, tokenOf('r'));
    // The service gives no verdict here, yet a failed connection drops the token just the same.
    wire.answer([](const HttpRequest&) -> Result<HttpResponse> { return fail("Get \"x\": connection refused"); });
    EXPECT_EQ(signIn.RevalidateStoredToken().ErrorMessage, "Get \"x\": connection refused");
    EXPECT_EQ(config.token(), "");
    EXPECT_EQ(tokens.token, "") << "the token file goes too";
}

TEST_F(SignInTest, LogoutClearsEverythingEvenWhenTheServiceRefuses) {
    route("/api/launcher/login", 200, R"({"token":")" + tokenOf('l') + R"(","user":{"id":9,"name":"Lo"}})");
    ASSERT_TRUE(signIn.Login("lo@x.test", "secret-password", "vs", true).Success);
    route("/api/launcher/logout", 401, "{}");
    signIn.Logout();
    EXPECT_EQ(config.token(), "");
    EXPECT_EQ(config.snapshot().VerifySession, "");
    EXPECT_EQ(tokens.token, "");
    EXPECT_EQ(signIn.currentUser().ID, 0);
    // The revoke request carries the session's own token, so Logout has to take it before the
    // config is cleared.
    EXPECT_EQ(wire.last().headers.get("Authorization"), "Bearer " + tokenOf('l'));
    EXPECT_NE(log().find("logout: " + std::string(kAuthorizationExpiredText)), std::string::npos);
    // The refusal is logged, but neither the token nor the password typed at Login may show up
    // beside it.
    EXPECT_EQ(log().find(tokenOf('l')), std::string::npos);
    EXPECT_EQ(log().find("secret-password"), std::string::npos);

    std::size_t sent = wire.count();
    signIn.Logout();
    EXPECT_EQ(wire.count(), sent) << "nothing to sign out of";
}

TEST_F(SignInTest, PlayTokenExchange) {
    // Signed out: nobody is replaced, so nobody is asked.
    auto neverAsked = [](const User&, const User&) {
        // ADD_FAILURE records the failure without leaving the function, so the lambda can still
        // return an answer and the exchange can finish.
        ADD_FAILURE() << "asked while signed out";
        return false;
    };
    // Two failures are kept apart: an HTTP error reads "consume failed", while a 200 without a
    // token reads "consume returned no token" with the reply's error in brackets.
    route("/api/launcher/play-token/consume", 410, R"({"error":"expired"})");
    EXPECT_EQ(signIn.exchangePlayToken("pt", neverAsked).ErrorMessage, "consume failed: expired");
    route("/api/launcher/play-token/consume", 200, R"({"error":"used"})");
    EXPECT_EQ(signIn.exchangePlayToken("pt", neverAsked).ErrorMessage, "consume returned no token (used)");
    route("/api/launcher/play-token/consume", 200,
          R"({"token":")" + tokenOf('d') + R"(","user":{"id":4,"name":"Dee","email":"dee@x.test"}})");
    LoginResult r = signIn.exchangePlayToken("pt", neverAsked);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(config.snapshot().Username, "Dee") << "the name, not the e-mail";
    EXPECT_EQ(wire.last().body, R"({"token":"pt"})");
}

// A play token can come from any program or web page; the session it buys
// replaces the signed-in account only when the player says so.
TEST_F(SignInTest, APlayTokenForAnotherAccountAsksBeforeReplacingTheSignedInOne) {
    route("/api/launcher/login", 200,
          R"({"token":")" + tokenOf('a') + R"(","user":{"id":1,"name":"Ann","email":"ann@x.test"}})");
    ASSERT_TRUE(signIn.Login("ann@x.test", "pw", "", true).Success);
    // A refused revoke must not read as the signed-in account expiring.
    route("/api/launcher/logout", 401, R"({"error":"unauthorized"})");

    enum class Answer { None, No, Yes };  // None: no question can be asked
    struct Case {
        const char* what;
        int id;
        char token;
        Answer answer;
        bool asked;
        std::string error;  // empty: the link's account is signed in afterwards
    };
    // The rows run in order on state that carries over. Two declines leave Ann on token a, the
    // same account then swaps in token d, and the last row replaces that with Bob's e. Run
    // earlier, "accepted" would make Bob the current user and id 2 the same account. The
    // same-account row answers No, so a question asked by mistake would also fail the exchange.
    const Case cases[] = {
        {"declined", 2, 'b', Answer::No, true, "Account switch declined — still signed in as Ann (ann@x.test)."},
        {"nobody to ask", 2, 'c', Answer::None, false,
         "Account switch declined — still signed in as Ann (ann@x.test)."},
        {"the same account", 1, 'd', Answer::No, false, ""},
        {"accepted", 2, 'e', Answer::Yes, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = config.token();
        const User userBefore = signIn.currentUser();
        const std::string incomingName = c.id == 1 ? "Ann" : "Bob";
        route("/api/launcher/play-token/consume", 200,
              fmt::format(R"({{"token":"{}","user":{{"id":{},"name":"{}","email":"{}@x.test"}}}})", tokenOf(c.token),
                          c.id, incomingName, c.id == 1 ? "ann" : "bob"));
        std::vector<std::pair<std::string, std::string>> questions;
        // Left empty for Answer::None; an exchange that has nobody to ask counts as declined.
        AccountSwitchQuestion ask;
        if (c.answer != Answer::None)
            ask = [&](const User& incoming, const User& current) {
                questions.emplace_back(accountLabel(incoming), accountLabel(current));
                return c.answer == Answer::Yes;
            };
        const std::size_t sent = wire.requests().size();

        LoginResult r = signIn.exchangePlayToken("pt", ask);

        EXPECT_EQ(questions.empty(), !c.asked);
        if (c.asked) {
            // The incoming account comes first and the current one second; a prompt that mixed
            // them up would ask the player the reverse question.
            EXPECT_EQ(questions, (decltype(questions){{"Bob (bob@x.test)", "Ann (ann@x.test)"}}));
        }
        const auto requests = wire.requests();
        if (!c.error.empty()) {
            EXPECT_FALSE(r.Success);
            EXPECT_EQ(r.ErrorMessage, c.error);
            EXPECT_EQ(config.token(), before) << "the signed-in account's token stays";
            EXPECT_EQ(tokens.Load().value(), before) << "and so does the stored one";
            EXPECT_EQ(signIn.currentUser().ID, userBefore.ID);
            // The first request consumes the play token, which already opens a session; the second
            // signs that session out with its own token, not with the one in the config.
            ASSERT_EQ(requests.size(), sent + 2) << "the unused session is revoked";
            EXPECT_EQ(requests.back().url, test::kTestEndpoints.serviceBase + "/api/launcher/logout");
            EXPECT_EQ(requests.back().headers.get("Authorization"), "Bearer " + tokenOf(c.token));
            EXPECT_TRUE(notices.empty()) << "no auth:required for a session the launcher never used";
        } else {
            EXPECT_TRUE(r.Success) << r.ErrorMessage;
            EXPECT_EQ(config.token(), tokenOf(c.token));
            EXPECT_EQ(tokens.Load().value(), tokenOf(c.token));
            EXPECT_EQ(signIn.currentUser().ID, c.id);
            EXPECT_EQ(requests.size(), sent + 1) << "nothing revoked";
        }
    }
}

TEST_F(SignInTest, RequireFreshPermissions) {
    EXPECT_EQ(signIn.requireFreshPermissions({"game.command.kick"}).error().message,
              "this action requires an authenticated account");
    signedInAs(tokenOf('k'));
    struct Case {
        std::string me;
        std::vector<std::string> names;
        std::string error;
    };
    // Names compare case-sensitively, and the error gives the missing one: with punish held, it is
    // permanent-ban. An inactive account is refused even if it holds the permission, and an empty
    // list asks only for an active account.
    const Case cases[] = {
        {R"({"user":{"active":true,"permissions":["game.command.kick"]}})", {"game.command.kick"}, ""},
        {R"({"user":{"active":true,"permissions":["game.moderation.punish"]}})",
         {"game.moderation.punish", "game.moderation.permanent-ban"},
         "this action requires the game.moderation.permanent-ban permission"},
        {R"({"user":{"active":true,"permissions":["Game.Command.Kick"]}})", {"game.command.kick"},
         "this action requires the game.command.kick permission"},
        {R"({"user":{"active":false,"permissions":["game.command.kick"]}})", {"game.command.kick"},
         "this account is not active"},
        {R"({"user":{"active":true}})", {}, ""},
    };
    for (const auto& c : cases) {
        // The token stays the same while the reply changes, so results that follow the reply show
        // that each call asks the service anew.
        route("/api/launcher/me", 200, c.me);
        auto r = signIn.requireFreshPermissions(c.names);
        EXPECT_EQ(r ? std::string{} : r.error().message, c.error) << c.me;
    }
    route("/api/launcher/me", 503, R"({"message":"down"})");
    // A lookup that fails refuses the action even when no permission is asked for.
    EXPECT_EQ(signIn.requireFreshPermissions({}).error().message, "verify action access: down");
}

TEST_F(SignInTest, OpenWithHandoff) {
    ASSERT_TRUE(signIn.OpenWithHandoff(""));
    // The target, fragment included, is appended to the web base unchanged.
    ASSERT_TRUE(signIn.OpenWithHandoff("/user/profile#discord"));
    EXPECT_EQ(opened.back(), "https://web.test/user/profile#discord");
    EXPECT_EQ(wire.count(), 0u) << "without a token the service is not asked";

    signedInAs(tokenOf('h'));
    struct Case {
        int status;
        std::string reply;
        std::string opens;
    };
    // An empty url and a failed mint both fall back to the plain page, so the page opens either
    // way.
    const Case cases[] = {
        {200, R"({"url":"https://web.test/sso?once=1","expires_in":60})", "https://web.test/sso?once=1"},
        {200, R"({"url":""})", "https://web.test/user/profile#discord"},
        {500, R"({"error":"mint broke"})", "https://web.test/user/profile#discord"},
    };
    for (const auto& c : cases) {
        route("/api/launcher/sso/mint", c.status, c.reply);
        ASSERT_TRUE(signIn.OpenWithHandoff("/user/profile#discord"));
        EXPECT_EQ(opened.back(), c.opens);
        EXPECT_EQ(wire.last().body, R"({"target":"/user/profile#discord"})");
    }
    EXPECT_NE(log().find("sso-mint failed, opening fallback: mint broke"), std::string::npos);
    openError = "refusing non-web URL";
    // Here the opener's failure is the call's own error, where StartBrowserPair merely logs it.
    EXPECT_EQ(signIn.OpenWithHandoff("/x").error().message, "refusing non-web URL");
}

}  // namespace
}  // namespace halvo
