// Sign-in flows against the dev service, as the page drives them.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher_fixture.hpp"

namespace halvo::test {
namespace {

namespace fs = std::filesystem;

// Drives the launcher's sign-in calls against the dev service and checks four places that must
// agree afterwards: the reply, the launcher's config, the token file on disk and the service's own
// event records. Password sign-in either stores an account at once or returns a challenge, which a
// code or a browser approval then turns into a session. Pairing, verification and deep links go
// through pages or tokens that the dev service hands out. The stored account and token outlive a
// call, so the loops over accounts log out at the start of each round.
class SignInFlowTest : public IntegrationTest {};

// The reply is compared as a whole once "user" is taken out, so an extra or a missing field fails
// the row as surely as a wrong text does.
TEST_F(SignInFlowTest, SeedAccountsByPassword) {
    const std::string host = dev().webHost();
    struct Case {
        std::string email, password;
        Json expected;  // the LoginResult, without "user"
        // 0 means the id is not compared: the staff row leaves it open, and the refused rows have
        // no id to check.
        std::int64_t userId;
    };
    // The three flags are expected in full even on a refusal, so a reply that leaves the object
    // out does not match.
    const Json noMethods = {{"device_key", false}, {"authenticator", false}, {"recovery", false}};
    const Case cases[] = {
        {kPlayer, kPlayerPassword, {{"success", true}, {"two_factor_methods", noMethods}}, 1001},
        {"staff@halvo.test", "staff-password", {{"success", true}, {"two_factor_methods", noMethods}}, 0},
        {kPlayer, "wrong-password",
         {{"success", false}, {"two_factor_methods", noMethods},
          {"error", "Email or password is incorrect — double-check and try again."}}, 0},
        {"banned@halvo.test", "banned-password",
         {{"success", false}, {"two_factor_methods", noMethods},
          {"error", "This IP or account is locked out. Appeal at " + host + "/appeal."}}, 0},
        {"locked@halvo.test", "locked-password",
         {{"success", false}, {"two_factor_methods", noMethods},
          {"error", "This account is locked. Reset your password at " + host + "/forgot-password."}}, 0},
        {"disabled@halvo.test", "disabled-password",
         {{"success", false}, {"two_factor_methods", noMethods},
          {"error", "This account is disabled. Open a ticket on Discord (#support)."}}, 0},
    };
    for (const auto& c : cases) {
        // Without this the token from the staff row would still be stored when the wrong-password
        // row expects an empty one.
        launcher->call("Logout").value();
        Json r = signIn(c.email, c.password);
        Json user = r.contains("user") ? r["user"] : Json();
        r.erase("user");
        EXPECT_EQ(r, c.expected) << c.email;
        if (c.expected["success"] == true) {
            EXPECT_EQ(user["email"], c.email);
            if (c.userId) {
                EXPECT_EQ(user["id"], c.userId);
            }
            // A password sign-in stores the email as Username, whereas registration and deep
            // links, tested below, store the account's name.
            EXPECT_EQ(launcher->config.snapshot().Username, c.email);
            EXPECT_EQ(launcher->service->signIn().currentUser().Email, c.email);
            EXPECT_TRUE(fs::exists(launcherTokenPath())) << "remembered";
        } else {
            EXPECT_EQ(launcher->config.token(), "") << c.email;
        }
    }
    // Read after the whole table, so the refused passwords are covered too: a rejected sign-in
    // must not be reported as an expired session.
    EXPECT_EQ(launcher->takeAuthRequired(), 0) << "sign-in requests carry no token";

    const std::pair<std::string, Json> secondFactor[] = {
        {"totp", {{"device_key", false}, {"authenticator", true}, {"recovery", true}}},
        {"devicekey", {{"device_key", true}, {"authenticator", false}, {"recovery", true}}},
    };
    for (const auto& [name, methods] : secondFactor) {
        launcher->call("Logout").value();
        launcher->config.update([](LauncherConfig& c) { c.Username = "kept"; });
        Json r = signIn(name + "@halvo.test", name + "-password");
        EXPECT_EQ(r["needs_2fa"], true) << name;
        EXPECT_EQ(r["two_factor_methods"], methods) << name;
        EXPECT_FALSE(r["challenge"].get<std::string>().empty());
        EXPECT_EQ(launcher->config.snapshot().Username, "kept") << "nothing stored before the second factor";
        EXPECT_EQ(launcher->config.token(), "");
    }
}

TEST_F(SignInFlowTest, AuthenticatorCodeThenRestartRevalidatesThenLogoutSignsOut) {
    Json first = signIn("totp@halvo.test", "totp-password");
    ASSERT_EQ(first["needs_2fa"], true) << first;
    // The code is sent with a space on both sides and must still be accepted, as a pasted code
    // would be. The last argument asks to be remembered, which is why the token file is expected
    // below.
    Json r = launcher->login("VerifyTwoFA", Json::array({first["challenge"], " " + totpCode(kTotpSecret) + " ", true}));
    ASSERT_EQ(r["success"], true) << r;
    // Copied before the restart, so that the value read back from disk can be compared with the
    // one first issued.
    const std::string token = launcher->config.token();
    remember(token);
    ASSERT_EQ(token.size(), 64u);
    ASSERT_TRUE(fs::exists(launcherTokenPath()));
    EXPECT_EQ(dev().events("2fa").at(0)["method"], "authenticator");

    restart();
    EXPECT_EQ(launcher->config.token(), token) << "the token came back from the token file";
    // A matching token shows just that the file was read. This call shows that the service still
    // accepts it and names the same account.
    Json again = launcher->login("RevalidateStoredToken", Json::array());
    EXPECT_EQ(again["success"], true) << again;
    EXPECT_EQ(again["user"]["email"], "totp@halvo.test");

    launcher->call("Logout").value();
    EXPECT_FALSE(fs::exists(launcherTokenPath()));
    EXPECT_EQ(launcher->config.token(), "");
    // The size is asserted before the first event is indexed, and exactly one event means a single
    // Logout is reported once.
    ASSERT_EQ(dev().events("logout").size(), 1u);
    // The service saw a token of the full 64 characters, so the launcher must send it before
    // clearing its own copy.
    EXPECT_EQ(dev().events("logout")[0]["token_len"], 64);
    EXPECT_EQ(launcher->login("RevalidateStoredToken", Json::array())["error"], "no stored token");
}

// Both steps answer the same challenge. The wrong code goes first at the normal time, then the
// right code goes in after the clock has moved, so the second refusal comes from the age of the
// prompt and not from the code.
TEST_F(SignInFlowTest, SecondFactorRefusals) {
    Json first = signIn("totp@halvo.test", "totp-password");
    std::string challenge = first["challenge"];
    std::string good = totpCode(kTotpSecret);
    // Picks a code that differs from the current one: 000000 normally, or 111111 in the rare case
    // that 000000 is the right answer.
    std::string wrong = good == "000000" ? "111111" : "000000";
    struct Step {
        std::string code;
        int clockAdvance;
        std::string error;  // empty: signed in
    };
    const Step steps[] = {
        {wrong, 0, "That authenticator or recovery code doesn't match — check it and try again."},
        {good, 301, "The two-factor prompt timed out — please sign in again."},
    };
    for (const auto& s : steps) {
        if (s.clockAdvance) dev().control("POST", "/_dev/clock", Json{{"advance_s", s.clockAdvance}});
        Json r = launcher->login("VerifyTwoFA", Json::array({challenge, s.code, true}));
        EXPECT_EQ(r["error"], s.error) << s.code;
    }
    // Undoes the sum of the advances in the table, 0 + 301, so the recovery-code part starts from
    // the normal time. Change this number together with the steps.
    dev().control("POST", "/_dev/clock", Json{{"advance_s", -301}});

    // A recovery code, in any letter case, once.
    challenge = signIn("totp@halvo.test", "totp-password")["challenge"];
    // Passing false signs in for this run without remembering: the reply succeeds, but RememberMe
    // is off and no token file is written.
    EXPECT_EQ(launcher->login("VerifyTwoFA", Json::array({challenge, "K7Q2M-X9P4D", false}))["success"], true);
    EXPECT_FALSE(launcher->config.snapshot().RememberMe);
    EXPECT_FALSE(fs::exists(launcherTokenPath())) << "not remembered";
    launcher->call("Logout").value();
    // A new challenge is needed, so that the refusal that follows is about the spent recovery code
    // and not about a challenge already answered.
    challenge = signIn("totp@halvo.test", "totp-password")["challenge"];
    EXPECT_EQ(launcher->login("VerifyTwoFA", Json::array({challenge, "k7q2m-x9p4d", true}))["error"],
              "That authenticator or recovery code doesn't match — check it and try again.");
}

// Each row starts a pairing, polls once while nobody has answered, submits the approve page as a
// browser would, and polls again. The second poll is the one that signs the launcher in or reports
// the denial.
TEST_F(SignInFlowTest, BrowserPairingThroughTheApprovePage) {
    struct Case {
        const char* name;
        std::string challengeOf;  // an account whose password sign-in gives the challenge
        std::string button;
        // Inputs for the approve page. The "code" value is a placeholder that is replaced just
        // before submitting, because a time-based code written into the table could go stale.
        std::map<std::string, std::string> fields;
        std::string signedInAs;  // empty: the error below
        std::string error;
    };
    // The device-key row submits no credentials. Its account comes from the challenge passed to
    // StartBrowserPair, so the page needs just the approval.
    const Case cases[] = {
        {"plain", "", "approve", {{"email", kPlayer}, {"password", kPlayerPassword}}, kPlayer, ""},
        {"authenticator account", "", "approve",
         {{"email", "totp@halvo.test"}, {"password", "totp-password"}, {"code", "__totp__"}}, "totp@halvo.test", ""},
        {"device key", "devicekey@halvo.test", "approve", {}, "devicekey@halvo.test", ""},
        {"denied", "", "deny", {}, "", "The sign-in was denied in the browser."},
    };
    for (const auto& c : cases) {
        launcher->call("Logout").value();
        std::string challenge;
        // The password is fixed here, so a row that names another account in challengeOf would
        // need its own password as well.
        if (!c.challengeOf.empty())
            challenge = signIn(c.challengeOf, "devicekey-password")["challenge"].get<std::string>();
        auto start = launcher->call("StartBrowserPair", Json::array({challenge}));
        // The reply is dereferenced on the next lines, so a failed start has to end the test here.
        ASSERT_TRUE(start) << c.name << ": " << start.error().message;
        std::string approveURL = (*start)["approve_url"];
        std::string deviceCode = (*start)["device_code"];
        EXPECT_EQ(approveURL, dev().webBase() + "/launcher/pair?c=" + deviceCode);
        EXPECT_EQ(launcher->openedURLs().back(), approveURL) << "opened in the browser";
        // "pending" arrives in the error field although nothing has gone wrong, so a caller has to
        // tell it apart from a real refusal and keep polling.
        EXPECT_EQ(launcher->login("PollBrowserPair", Json::array({deviceCode}))["error"], "pending");

        // The table is const, so the code is filled into a copy.
        auto fields = c.fields;
        if (fields.contains("code")) fields["code"] = totpCode(kTotpSecret);
        for (const auto& [k, v] : fields)
            if (k == "password") remember(v);
        // The denied row gets status 200 as well: the page worked, and the refusal shows up in the
        // next poll.
        auto page = dev().submitForm(approveURL, c.button, fields);
        EXPECT_EQ(page.status, 200) << c.name << ": " << page.body.substr(0, 300);

        Json r = launcher->login("PollBrowserPair", Json::array({deviceCode}));
        remember(launcher->config.token());
        if (c.signedInAs.empty()) {
            EXPECT_EQ(r["error"], c.error) << c.name;
        } else {
            EXPECT_EQ(r["success"], true) << c.name << ": " << r;
            EXPECT_EQ(r["user"]["email"], c.signedInAs);
            EXPECT_EQ(launcher->config.snapshot().Username, c.signedInAs);
            // Pairing takes no remember argument, and a finished pairing is stored as remembered.
            EXPECT_TRUE(launcher->config.snapshot().RememberMe);
        }
    }
}

TEST_F(SignInFlowTest, VerificationLiftsTheCooldownAndAllowsRegistration) {
    // Five failures use up the allowance, so the sixth attempt is refused even though its password
    // is right.
    for (int i = 0; i < 5; ++i) signIn(kPlayer, "wrong-password");
    EXPECT_EQ(signIn(kPlayer, kPlayerPassword)["error"],
              "Too many failed sign-ins. Wait a few minutes and try again, or appeal at " + dev().webHost() +
                  "/appeal.");

    // Runs one browser verification from start to finish and returns its session. It reads
    // "pending" before the page is approved and "verified" after, which shows that the approval
    // made the difference. Login and both registrations below get a session of their own from it.
    auto verify = [&]() -> std::string {
        auto started = launcher->call("VerifyStart");
        EXPECT_TRUE(started) << started.error().message;
        std::string session = (*started)["session"], url = (*started)["verify_url"];
        EXPECT_EQ((*started)["ttl"], 180);
        EXPECT_EQ(launcher->openedURLs().back(), url);
        EXPECT_EQ(launcher->call("VerifyPoll", Json::array({session})).value(), "pending");
        EXPECT_EQ(dev().submitForm(url, "approve", {}).status, 200);
        EXPECT_EQ(launcher->call("VerifyPoll", Json::array({session})).value(), "verified");
        return session;
    };
    std::string session = verify();
    // Calls Login directly because the session has to go in as the third argument. The same
    // account and password were refused a moment ago, so success here is due to the verification.
    Json r = launcher->login("Login", Json::array({kPlayer, kPlayerPassword, session, true}));
    EXPECT_EQ(r["success"], true) << r;
    EXPECT_EQ(launcher->config.snapshot().VerifySession, session);
    remember(launcher->config.token());
    launcher->call("Logout").value();

    const std::string password = "a-long-enough-password";
    remember(password);
    Json registered = launcher->login("Register", Json::array({"New Player", "new@halvo.test", "newbie", password, verify()}));
    EXPECT_EQ(registered["success"], true) << registered;
    EXPECT_EQ(launcher->config.snapshot().Username, "New Player");
    remember(launcher->config.token());
    launcher->call("Logout").value();

    // Just the third value changes to "newbie2"; the name and the email are already taken. The
    // verification is new as well, so a used session cannot be the cause of the refusal.
    Json again = launcher->login("Register", Json::array({"New Player", "new@halvo.test", "newbie2", password, verify()}));
    EXPECT_EQ(again["success"], false);
    EXPECT_FALSE(again["error"].get<std::string>().empty());
    // The launcher must pass on the text from the reply instead of building one from the status
    // code.
    EXPECT_NE(again["error"], "HTTP 409") << "the service's own words are shown";
}

// A play token passes through two gates: the launcher's pending slot, which one consume empties,
// and the service, which accepts the token once. The two failures at the end test them in that
// order.
TEST_F(SignInFlowTest, PlayTokenFromADeepLink) {
    std::string playToken = dev().playToken(kPlayer);
    remember(playToken);
    launcher->playToken.set(playToken);
    Json r = launcher->login("ConsumeDeepLink", Json::array());
    ASSERT_EQ(r["success"], true) << r;
    remember(launcher->config.token());
    EXPECT_EQ(launcher->config.snapshot().Username, r["user"]["name"]) << "the account's name";
    EXPECT_TRUE(launcher->config.snapshot().RememberMe);
    // Nothing was set since the first consume, so this error comes from the empty slot.
    EXPECT_EQ(launcher->login("ConsumeDeepLink", Json::array())["error"], "no pending deep link");

    // The same token is put back, so the slot is full again and the refusal now comes from the
    // service.
    launcher->playToken.set(playToken);
    EXPECT_EQ(launcher->login("ConsumeDeepLink", Json::array())["error"], "consume failed: invalid_play_token");
}

// Any web page can open a "halvo:" link, and any local program can pass one
// on: a link for another account asks before it replaces the signed-in one.
TEST_F(SignInFlowTest, ADeepLinkForAnotherAccountAsksBeforeReplacingTheSignedInOne) {
    const std::string staff = "staff@halvo.test";
    // Collects the dialog texts from the shell's record. The record is not cleared during the
    // test, so the counts add up: none, then 1 after declining, and 3 at the end.
    auto questions = [&] {
        std::vector<std::string> out;
        for (const auto& op : launcher->shell.record())
            if (op["op"] == "messageDialog") out.push_back(op["message"].get<std::string>());
        return out;
    };
    // Asks for a new play token on every call, because a token is accepted once and a reused one
    // would fail before any question was asked.
    auto consume = [&](const std::string& email) {
        std::string playToken = dev().playToken(email);
        remember(playToken);
        launcher->playToken.set(playToken);
        Json r = launcher->login("ConsumeDeepLink", Json::array());
        remember(launcher->config.token());
        return r;
    };

    // Signed out: the link signs in without a question.
    ASSERT_EQ(consume(kPlayer)["success"], true);
    EXPECT_TRUE(questions().empty());
    // The same account again: no question either.
    ASSERT_EQ(consume(kPlayer)["success"], true);
    EXPECT_TRUE(questions().empty());

    // The token and both files are captured here, so that declining can be compared with the exact
    // earlier contents and not just with "still signed in".
    const std::string token = launcher->config.token();
    const std::string tokenFile = readFile(launcherTokenPath());
    const std::string configFile = readFile(installRoot() / "config.json");
    ASSERT_FALSE(tokenFile.empty());
    // Taken as a baseline because the sign-ins above may have left events of their own.
    const std::size_t logoutsBefore = dev().events("logout").size();

    // Declined: the player stays signed in, untouched, and the session the
    // link bought is revoked.
    launcher->shell.setAnswers({{"message", {"Keep current account"}}});
    Json declined = consume(staff);
    EXPECT_EQ(declined["success"], false);
    ASSERT_TRUE(declined.contains("error")) << declined;
    const std::string error = declined["error"];
    EXPECT_TRUE(error.starts_with("Account switch declined — still signed in as ")) << error;
    EXPECT_NE(error.find(kPlayer), std::string::npos) << error;
    ASSERT_EQ(questions().size(), 1u);
    const std::string question = questions()[0];
    EXPECT_TRUE(question.starts_with("Sign in as ")) << question;
    // The order of the names matters, since swapping them would ask the opposite question. A
    // missing staff address gives npos, which is not below the position of " instead of ", and
    // fails here.
    EXPECT_LT(question.find(staff), question.find(" instead of ")) << question;
    EXPECT_GT(question.find(kPlayer), question.find(" instead of ")) << question;
    EXPECT_EQ(launcher->config.token(), token);
    EXPECT_EQ(readFile(launcherTokenPath()), tokenFile);
    EXPECT_EQ(readFile(installRoot() / "config.json"), configFile);
    EXPECT_EQ(launcher->service->signIn().currentUser().Email, kPlayer);
    // The play token is exchanged for a session before the player answers, so declining leaves a
    // live session that must be revoked.
    EXPECT_EQ(dev().events("logout").size(), logoutsBefore + 1) << "the unused session is revoked";
    // Shows that the right session was revoked: the player's own token still works on the service.
    EXPECT_EQ(launcher->login("RevalidateStoredToken", Json::array())["user"]["email"], kPlayer);
    EXPECT_EQ(launcher->takeAuthRequired(), 0);

    // A dialog closed without an answer keeps the account too.
    launcher->shell.setAnswers(Json::object());
    EXPECT_EQ(consume(staff)["success"], false);
    EXPECT_EQ(launcher->config.token(), token);

    // Accepted: the link's account replaces it.
    launcher->shell.setAnswers({{"message", {"Switch account"}}});
    Json switched = consume(staff);
    ASSERT_EQ(switched["success"], true) << switched;
    EXPECT_EQ(switched["user"]["email"], staff);
    EXPECT_NE(launcher->config.token(), token);
    EXPECT_EQ(launcher->service->signIn().currentUser().Email, staff);
    // One question each for the declined, the closed and the accepted dialog; the two sign-ins as
    // the player added none.
    EXPECT_EQ(questions().size(), 3u);
}

// The page is opened in all three situations. Signed out, it opens plainly without asking for a
// ticket; signed in, it opens through a ticket; and when minting fails, it falls back to the plain
// address.
TEST_F(SignInFlowTest, OpenWithHandoffMintsAOneTimeLinkWhenSignedIn) {
    ASSERT_TRUE(launcher->call("OpenWithHandoff", Json::array({"/user/profile#discord"})));
    EXPECT_EQ(launcher->openedURLs().back(), dev().webBase() + "/user/profile#discord");
    EXPECT_EQ(dev().requests("/api/launcher/sso/mint"), 0);

    signIn(kPlayer, kPlayerPassword);
    ASSERT_TRUE(launcher->call("OpenWithHandoff", Json::array({"/user/profile#discord"})));
    std::string minted = launcher->openedURLs().back();
    // Searching backwards from position 0 can match just at the start, so a result of 0 means the
    // address begins with this prefix.
    ASSERT_EQ(minted.rfind(dev().webBase() + "/sso?ticket=", 0), 0u) << minted;
    EXPECT_EQ(dev().webGet(minted.substr(dev().webBase().size())).status, 302) << "the browser lands signed in";

    dev().fault({{"path", "/api/launcher/sso/mint"}, {"status", 500}, {"envelope", {{"error", "mint down"}}}});
    // A different fragment from the first call, so the address checked next cannot be the one
    // opened earlier.
    ASSERT_TRUE(launcher->call("OpenWithHandoff", Json::array({"/user/profile#username"})));
    EXPECT_EQ(launcher->openedURLs().back(), dev().webBase() + "/user/profile#username");
    EXPECT_NE(readFile(home.root() / "launcher.log").find("sso-mint failed, opening fallback: mint down"),
              std::string::npos);
}

// The account is changed on the service while the launcher stays signed in. Each check has to see
// the change, so permissions remembered from the sign-in are not enough.
TEST_F(SignInFlowTest, FreshPermissionsAreAskedOfTheService) {
    signIn("staff@halvo.test", "staff-password");
    auto& signInObject = launcher->service->signIn();
    EXPECT_TRUE(signInObject.requireFreshPermissions({"game.moderation.punish", "game.moderation.permanent-ban"}));

    dev().control("POST", "/_dev/account",
                  Json{{"email", "staff@halvo.test"}, {"permissions", Json::array({"game.moderation.punish"})}});
    EXPECT_EQ(signInObject.requireFreshPermissions({"game.moderation.punish", "game.moderation.permanent-ban"})
                  .error()
                  .message,
              "this action requires the game.moderation.permanent-ban permission");
    // The refused check still updated the current user, so the launcher's record matches the
    // service even when the action is denied.
    EXPECT_EQ(signInObject.currentUser().Permissions, std::vector<std::string>{"game.moderation.punish"})
        << "the current user is the fresh record";

    dev().control("POST", "/_dev/account", Json{{"email", "staff@halvo.test"}, {"active", false}});
    // An empty list asks for no permission, which leaves the inactive account as the reason for
    // the refusal.
    EXPECT_EQ(signInObject.requireFreshPermissions({}).error().message, "this account is not active");

    dev().control("POST", "/_dev/revoke", Json{{"email", "staff@halvo.test"}});
    EXPECT_EQ(signInObject.requireFreshPermissions({}).error().message,
              "verify action access: " + std::string(kAuthorizationExpiredText));
    // The count is 1 after three refusals: a missing permission and an inactive account do not ask
    // for a new sign-in, but a revoked session does.
    EXPECT_EQ(launcher->takeAuthRequired(), 1);
}

}  // namespace
}  // namespace halvo::test
