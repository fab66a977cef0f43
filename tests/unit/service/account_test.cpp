/*
 * Runs the account calls against a scripted wire: a test sets the reply for a path with route(),
 * makes the call, then compares the decoded result, the recorded request or the stored state.
 * Tests that expect a request sign in first, because without a token the calls that need one fail
 * before they reach the wire. Wire, config and token store are shared by the steps of one test, so
 * their order matters: a later route() for the same path replaces the earlier reply.
 */
#include "service/account.hpp"

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace halvo {
namespace {

using test::tokenOf;

class AccountTest : public test::ServiceFixture {};

// Drops the value and passes the error on, so calls with different result types fit one table of
// std::function<Result<void>()>.
template <class T>
Result<void> withoutValue(Result<T> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

TEST_F(AccountTest, EverythingButLogoutAllNeedsATokenAndSendsNothingWithout) {
    // Lambdas keep the calls from running until the loop reaches them. RevokeAccountSession gets a
    // kind and a handle that are both invalid, yet "not signed in" is expected: the token check
    // has to come before the argument checks.
    const std::pair<const char*, std::function<Result<void>()>> calls[] = {
        {"GetAccount", [&] { return withoutValue(account.GetAccount()); }},
        {"GetAccountSessions", [&] { return withoutValue(account.GetAccountSessions()); }},
        {"RevokeAccountSession", [&] { return account.RevokeAccountSession("nope", ""); }},
        {"ChangePassword", [&] { return withoutValue(account.ChangePassword("a", "b", "b")); }},
        {"TwoFactorEnable", [&] { return withoutValue(account.TwoFactorEnable()); }},
        {"TwoFactorQRCode", [&] { return withoutValue(account.TwoFactorQRCode()); }},
        {"TwoFactorSecret", [&] { return withoutValue(account.TwoFactorSecret()); }},
        {"TwoFactorConfirm", [&] { return withoutValue(account.TwoFactorConfirm("1")); }},
        {"TwoFactorRecoveryCodes",
         [&] { return withoutValue(account.TwoFactorRecoveryCodes()); }},
        {"TwoFactorDisable", [&] { return account.TwoFactorDisable("pw"); }},
    };
    for (const auto& [name, call] : calls) {
        auto r = call();
        // ASSERT rather than EXPECT, since reading error() from a result that holds a value is
        // undefined.
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message, "not signed in") << name;
    }
    // Signing out with no token counts as success. The request count is read after this call so
    // that it covers LogoutAll as well as the table.
    EXPECT_TRUE(account.LogoutAll());
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(AccountTest, RevokeAccountSessionChecksKindAndHandleLocally) {
    signedInAs(tokenOf('t'));
    route("/api/launcher/account/sessions/revoke", 200, "{}");
    struct Case {
        const char* kind;
        std::size_t handleLength;
        const char* error;  // nullptr: sent
    };
    // Lengths 32 and 128 are the accepted ends of the range, 31 and 129 the first refused values
    // on either side. The two bad kinds come with a valid length of 40, so the kind alone can
    // cause the refusal; "Browser" shows that case matters.
    const Case cases[] = {
        {"browser", 32, nullptr},   {"launcher", 128, nullptr},
        {"Browser", 40, "invalid session kind"}, {"", 40, "invalid session kind"},
        {"launcher", 31, "invalid session handle"}, {"browser", 129, "invalid session handle"},
    };
    for (const auto& c : cases) {
        // The wire keeps counting across cases, so a refused case is measured against the count
        // just before its own call.
        std::size_t before = wire.count();
        auto r = account.RevokeAccountSession(c.kind, std::string(c.handleLength, 'h'));
        if (c.error) {
            EXPECT_EQ(r.error().message, c.error) << c.kind << c.handleLength;
            EXPECT_EQ(wire.count(), before);
        } else {
            EXPECT_TRUE(r) << c.kind << c.handleLength;
            // Comparing parsed JSON keeps spacing in the body from mattering.
            EXPECT_EQ(Json::parse(wire.last().body),
                      (Json{{"kind", c.kind}, {"handle", std::string(c.handleLength, 'h')}}));
        }
    }
}

TEST_F(AccountTest, ChangePasswordAndConfirmReadTheirReplies) {
    signedInAs(tokenOf('t'));
    struct Case {
        const char* path;
        int status;
        const char* reply;
        std::string result;  // "ok:<value>" or the error
    };
    // With status 200 the "ok" field decides. A failed change reports "error", then a fixed text;
    // a failed confirmation tries "message" first, skips it when empty, then takes "error", then
    // "invalid code". With 422, change-password turns the code into a sentence while confirm
    // returns it unchanged.
    const Case cases[] = {
        {"change-password", 200, R"({"ok":true,"message":"Changed."})", "ok:Changed."},
        {"change-password", 200, R"({"ok":true})", "ok:"},
        {"change-password", 200, R"({"ok":false,"error":"Too short."})", "Too short."},
        {"change-password", 200, R"({"ok":false})", "Password change failed."},
        {"change-password", 401 /* a refused token wins over the envelope */, R"({"error":"invalid_credentials"})",
         "Your eight-hour launcher authorization expired. Sign in again to continue; protected accounts will be "
         "asked for two-factor authentication."},
        {"change-password", 422, R"({"error":"invalid_credentials"})",
         "Email or password is incorrect — double-check and try again."},
        {"confirm", 200, R"({"ok":true,"recovery_codes":["a","b"]})", "ok:a,b"},
        {"confirm", 200, R"({"ok":false,"message":"","error":"bad"})", "bad"},
        {"confirm", 200, R"({"ok":false,"message":"Expired.","error":"bad"})", "Expired."},
        {"confirm", 200, R"({"ok":false})", "invalid code"},
        {"confirm", 422, R"({"error":"invalid_code"})", "invalid_code"},
    };
    for (const auto& c : cases) {
        // A path other than "confirm" is treated as change-password, so a third kind of row needs
        // its own branch here and at the call below.
        std::string path = std::string(c.path) == "confirm" ? "/api/launcher/2fa/confirm"
                                                            : "/api/launcher/account/change-password";
        route(path, c.status, c.reply);
        std::string got;
        if (std::string(c.path) == "confirm") {
            auto r = account.TwoFactorConfirm(" 123456 ");
            if (r) {
                got = "ok:";
                // Joins the codes with commas: for a and b, index 0 adds "a" and index 1 adds
                // ",b", giving "ok:a,b".
                for (std::size_t i = 0; i < r->size(); ++i) got += (i ? "," : "") + (*r)[i];
            } else {
                got = r.error().message;
            }
            // Checked for failing replies too, as the body is the same whatever the service
            // answers.
            EXPECT_EQ(wire.last().body, R"({"code":" 123456 "})") << "the code goes as typed";
        } else {
            auto r = account.ChangePassword("old", "new-password", "new-password");
            got = r ? "ok:" + *r : r.error().message;
        }
        EXPECT_EQ(got, c.result) << c.path << " " << c.reply;
    }
}

TEST_F(AccountTest, LogoutAllSignsOutOnlyAfterTheServiceAgreed) {
    signedInAs(tokenOf('t'));
    // The refusal runs first, while there is still a token that a premature sign-out would lose.
    route("/api/launcher/account/logout-all", 503, R"({"message":"later"})");
    EXPECT_EQ(account.LogoutAll().error().message, "later");
    EXPECT_EQ(config.token(), tokenOf('t'));

    // Set between the two calls, so the successful one has a session value to clear along with the
    // token.
    config.update([](LauncherConfig& c) { c.VerifySession = "vs"; });
    route("/api/launcher/account/logout-all", 200, "{}");
    EXPECT_TRUE(account.LogoutAll());
    EXPECT_EQ(config.token(), "");
    EXPECT_EQ(config.snapshot().VerifySession, "");
    // The token has to be gone from the token store as well as from the config.
    EXPECT_EQ(tokens.token, "");
}

TEST_F(AccountTest, RecordsReachThePageWithNullsForMissingTexts) {
    signedInAs(tokenOf('t'));
    route("/api/launcher/account", 200,
          R"({"name":"Ann","email":"a@x","game_username":"ann","two_factor_enabled":true,
              "created_at":"2024-01-02T03:04:05Z","last_ip":null,"active_tokens":2,"unknown":1})");
    // A field absent from the reply (last_login_at) and one sent as null (last_ip) both come out
    // as null, while the field named "unknown" is dropped.
    EXPECT_EQ(Json(account.GetAccount().value()), Json::parse(R"({"name":"Ann","email":"a@x","game_username":"ann",
        "two_factor_enabled":true,"created_at":"2024-01-02T03:04:05Z","last_login_at":null,"last_ip":null,
        "active_tokens":2})"));

    route("/api/launcher/account/sessions", 200,
          R"({"browser_sessions":[{"handle":"h1","browser":"Firefox","last_active_at":"t"}],
              "launcher_sessions":[{"handle":"h2","name":"PC","current":true,"expires_at":"e"}]})");
    EXPECT_EQ(Json(account.GetAccountSessions().value()), Json::parse(R"({
        "browser_sessions":[{"handle":"h1","browser":"Firefox","platform":null,"ip_address":null,"last_active_at":"t"}],
        "launcher_sessions":[{"handle":"h2","name":"PC","current":true,"ip_address":null,"last_used_at":null,
                              "created_at":null,"expires_at":"e"}]})"));

    route("/api/launcher/2fa/qr-code", 200, R"({"svg":"<svg/>"})");
    EXPECT_EQ(account.TwoFactorQRCode().value().at("svg"), "<svg/>");
    // A wrong type is an error that names the field and both types, not a value converted to text.
    route("/api/launcher/2fa/qr-code", 200, R"({"svg":1})");
    EXPECT_EQ(account.TwoFactorQRCode().error().message, R"(decode reply: "svg" is a number, want a string)");
    route("/api/launcher/2fa/enable", 200, R"({"secret":"S","uri":"otpauth://x","n":[1]})");
    // The enable reply is handed on whole, including the array in "n", but a reply that is valid
    // JSON and merely a string is refused.
    EXPECT_EQ(account.TwoFactorEnable().value(), Json::parse(R"({"secret":"S","uri":"otpauth://x","n":[1]})"));
    route("/api/launcher/2fa/enable", 200, R"("ok")");
    EXPECT_FALSE(account.TwoFactorEnable());
}

}  // namespace
}  // namespace halvo
