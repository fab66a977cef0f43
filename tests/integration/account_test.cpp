// The account view's methods and device observation against the dev
// service.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "launcher_fixture.hpp"

namespace halvo::test {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class AccountFlowTest : public IntegrationTest {};

// Two accounts are compared because the optional "discord" member must appear for the one with a
// link and be absent, not null, for the other.
TEST_F(AccountFlowTest, AccountRecordsAndSessions) {
    signIn("staff@halvo.test", "staff-password");
    Json account = launcher->call("GetAccount").value();
    EXPECT_EQ(account["email"], "staff@halvo.test");
    EXPECT_TRUE(account.contains("discord")) << "the staff account has Discord linked";
    for (const char* key : {"created_at", "last_login_at", "last_ip"}) EXPECT_TRUE(account.contains(key)) << key;

    signIn(kPlayer, kPlayerPassword);
    account = launcher->call("GetAccount").value();
    EXPECT_FALSE(account.contains("discord"));
    Json sessions = launcher->call("GetAccountSessions").value();
    ASSERT_EQ(sessions["launcher_sessions"].size(), 1u);
    EXPECT_EQ(sessions["launcher_sessions"][0]["current"], true);
    ASSERT_EQ(sessions["browser_sessions"].size(), 1u);

    // Copied before the loop, because the last case revokes this session and the list fetched
    // afterwards no longer holds it.
    const std::string browserHandle = sessions["browser_sessions"][0]["handle"];
    struct Case {
        std::string kind, handle, error;  // empty error: revoked
    };
    // Each failing row breaks one thing. "Browser" has the wrong case with a good handle, the
    // second handle is cut to 31 characters, and 64 times "f" is well formed but belongs to no
    // session. The row that succeeds must stay last, since it uses up the real handle.
    const Case cases[] = {
        {"Browser", browserHandle, "invalid session kind"},
        {"browser", browserHandle.substr(0, 31), "invalid session handle"},
        {"launcher", std::string(64, 'f'), "session not found"},
        {"browser", browserHandle, ""},
    };
    for (const auto& c : cases) {
        auto r = launcher->call("RevokeAccountSession", Json::array({c.kind, c.handle}));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().message;
        } else if (c.error == "session not found") {
            // The wording of this refusal belongs to the service, so only the failure itself is
            // checked here.
            EXPECT_FALSE(r) << "the service refuses an unknown handle";
        } else {
            EXPECT_EQ(r.error().message, c.error);
        }
    }
    // Of the four cases only the unknown handle and the real one reach the service. The wrong kind
    // and the short handle are refused in the launcher, which makes two requests.
    EXPECT_EQ(dev().requests("/api/launcher/account/sessions/revoke"), 2) << "local checks send nothing";
    EXPECT_TRUE(launcher->call("GetAccountSessions").value()["browser_sessions"].empty());
}

// Runs three refused changes and then a good one, and proves the result by signing in again with
// both passwords.
TEST_F(AccountFlowTest, ChangePassword) {
    signIn(kPlayer, kPlayerPassword);
    const std::string next = "a-brand-new-password";
    remember(next);
    struct Case {
        std::string current, fresh, confirmation;
        std::string error;  // empty: changed
    };
    // The successful row has to be last: it replaces kPlayerPassword, which the rows before it
    // give as the current password.
    const Case cases[] = {
        {"not-my-password", next, next, "Email or password is incorrect — double-check and try again."},
        {kPlayerPassword, "short", "short", "*"},
        {kPlayerPassword, next, next + "x", "*"},
        {kPlayerPassword, next, next, ""},
    };
    for (const auto& c : cases) {
        auto r = launcher->call("ChangePassword", Json::array({c.current, c.fresh, c.confirmation}));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().message;
        } else if (c.error == "*") {  // the service's own sentence
            // ASSERT rather than EXPECT, so the test ends here on an unexpected success instead of
            // going on to read an error that does not exist.
            ASSERT_FALSE(r);
            EXPECT_FALSE(r.error().message.empty());
            EXPECT_EQ(r.error().message.find("HTTP "), std::string::npos) << r.error().message;
        } else {
            EXPECT_EQ(r.error().message, c.error);
        }
    }
    launcher->call("Logout").value();
    // The old password must now fail with the same sentence as a wrong one, and only then is the
    // new one tried.
    EXPECT_EQ(signIn(kPlayer, kPlayerPassword)["error"], "Email or password is incorrect — double-check and try again.");
    EXPECT_EQ(signIn(kPlayer, next)["success"], true);
}

// Follows one authenticator through its whole life: enable, refuse a wrong code, confirm, sign in
// with a recovery code, remove, and sign in without a second step.
TEST_F(AccountFlowTest, AuthenticatorEnrolmentAndRemoval) {
    signIn(kPlayer, kPlayerPassword);
    Json enabled = launcher->call("TwoFactorEnable").value();
    EXPECT_TRUE(enabled.is_object());
    EXPECT_NE(launcher->call("TwoFactorQRCode").value()["svg"].get<std::string>().find("<svg"), std::string::npos);
    std::string secret = launcher->call("TwoFactorSecret").value();
    ASSERT_FALSE(secret.empty());

    // Computed once from the secret and the current time, then used twice: to choose a wrong code
    // that differs from it and to confirm the enrolment.
    std::string code = totpCode(secret);
    // Sends "000000", or "111111" when the real code happens to be "000000", so the code sent
    // never equals the one computed above.
    auto refused = launcher->call("TwoFactorConfirm", Json::array({code == "000000" ? "111111" : "000000"}));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message, "invalid code") << "the service's message comes first";
    Json codes = launcher->call("TwoFactorConfirm", Json::array({code})).value();
    EXPECT_EQ(codes.size(), 8u);
    EXPECT_EQ(launcher->call("TwoFactorRecoveryCodes").value(), codes);

    launcher->call("Logout").value();
    Json second = signIn(kPlayer, kPlayerPassword);
    ASSERT_EQ(second["needs_2fa"], true);
    // A recovery code stands in for the authenticator code. The challenge ties this second step to
    // the password sign-in just made.
    ASSERT_EQ(launcher->login("VerifyTwoFA", Json::array({second["challenge"], codes[0], true}))["success"], true);
    remember(launcher->config.token());

    EXPECT_EQ(launcher->call("TwoFactorDisable", Json::array({"wrong-password"})).error().message,
              "invalid_credentials")
        << "passed through untranslated";
    EXPECT_TRUE(launcher->call("TwoFactorDisable", Json::array({kPlayerPassword})));
    launcher->call("Logout").value();
    // Success straight away, where the sign-in before the removal answered needs_2fa, shows that
    // the second factor is gone.
    EXPECT_EQ(signIn(kPlayer, kPlayerPassword)["success"], true);
}

// Goes through three states: no token, a service that fails, and a service that accepts. The local
// token may be dropped only in the last one, or the other sessions would stay open while this
// launcher looks signed out.
TEST_F(AccountFlowTest, LogoutAllSignsOutHereAfterTheService) {
    EXPECT_TRUE(launcher->call("LogoutAll"));
    EXPECT_EQ(dev().requests("/api/launcher/account/logout-all"), 0) << "nothing to do without a token";

    signIn(kPlayer, kPlayerPassword);
    dev().fault({{"path", "/api/launcher/account/logout-all"}, {"status", 503}, {"envelope", {{"message", "Later."}}}});
    EXPECT_EQ(launcher->call("LogoutAll").error().message, "Later.");
    EXPECT_NE(launcher->config.token(), "") << "still signed in";
    // The dev service answers a fault without reading the request's body, so
    // the connection that carried it cannot be used again.
    restart();

    EXPECT_TRUE(launcher->call("LogoutAll"));
    EXPECT_EQ(launcher->config.token(), "");
    EXPECT_FALSE(fs::exists(launcherTokenPath()));
    // One event after three calls: the call without a token and the call that met the fault left
    // none.
    EXPECT_EQ(dev().events("logout_all").size(), 1u);
    EXPECT_EQ(launcher->call("GetAccount").error().message, "not signed in");
}

// Covers both halves of the device hash: it is fetched once, and it goes along with later requests
// even after a restart.
TEST_F(AccountFlowTest, ObserveDeviceOnceThenSendTheHashEverywhere) {
    Json hash = launcher->call("ObserveDevice").value();
    EXPECT_TRUE(std::regex_match(hash.get<std::string>(), std::regex("[0-9a-f]{64}"))) << hash;
    // The second call returns the same hash while the request count stays at one, so it is
    // answered without asking the service again.
    EXPECT_EQ(launcher->call("ObserveDevice").value(), hash);
    EXPECT_EQ(dev().requests("/api/launcher/observe"), 1);

    Json observed = dev().events("observe").at(0);
    EXPECT_EQ(observed.value("launcher_version", ""), "3.10");
    // rfind with position 0 matches only at the start, so this is a prefix test and more text may
    // follow the platform.
    EXPECT_EQ(observed.value("os", "").rfind("linux/amd64", 0), 0u) << observed;

    // After the restart nothing calls ObserveDevice, so the hash in the headers below must come
    // from what the launcher kept.
    restart();
    signIn(kPlayer, kPlayerPassword);
    (void)launcher->call("GetAccount");
    Json sent = dev().counters()["last_headers"]["/api/launcher/account"];
    EXPECT_EQ(sent["X-Device-Hash"], hash);
    EXPECT_EQ(sent["X-Install-UUID"], launcher->config.snapshot().InstallUUID);
    EXPECT_EQ(sent["User-Agent"], "Halvo-Veverovo-Diro/3.10");
    EXPECT_EQ(sent["X-Halvo-Client-Release"], "1");
    // The dev service reports the token masked, with its length. The check can therefore prove
    // that a token of 64 characters was sent without showing it.
    EXPECT_EQ(sent["Authorization"].get<std::string>().rfind("Bearer <redacted len=64", 0), 0u) << sent;
}

}  // namespace
}  // namespace halvo::test
