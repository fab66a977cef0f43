/*
 * Checks that the service methods can be reached by name and that values and failures pass through
 * the table in the right form. Each test registers them in a new MethodTable over the fixture's
 * sign-in, account and device objects. Server answers are prepared with route() before the call
 * that needs them, and pages the code opens are collected in opened.
 */
#include "service/service_methods.hpp"

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace halvo {
namespace {

class ServiceMethodsTest : public test::ServiceFixture {
protected:
    // The fingerprint function returns a default value, so the tests do not depend on the machine
    // they run on.
    Device device{client, config, test::kTestEndpoints, [] { return SystemFingerprint{}; }};
};

TEST_F(ServiceMethodsTest, RegistersEveryMethodByItsExactName) {
    MethodTable table;
    registerServiceMethods(table, signIn, account, device);
    // The whole list is compared in order, so a method that is added, renamed or missing fails
    // here.
    EXPECT_EQ(table.names(), (std::vector<std::string>{
                                 "ChangePassword", "GetAccount", "GetAccountSessions", "Login", "Logout", "LogoutAll",
                                 "ObserveDevice", "OpenWithHandoff", "PollBrowserPair", "Register",
                                 "RevalidateStoredToken", "RevokeAccountSession", "StartBrowserPair",
                                 "TwoFactorConfirm", "TwoFactorDisable", "TwoFactorEnable", "TwoFactorQRCode",
                                 "TwoFactorRecoveryCodes", "TwoFactorSecret", "VerifyPoll", "VerifyStart",
                                 "VerifyTwoFA"}));
}

// Through the table as the page calls: JSON arguments in, JSON out.
TEST_F(ServiceMethodsTest, ResultsAndFailuresCrossTheBridgeAsJson) {
    MethodTable table;
    registerServiceMethods(table, signIn, account, device);
    auto call = [&](const std::string& name, const Json& args) { return (*table.find(name))(args); };

    // A request for the second factor counts as a result even though the reply also has an error
    // text. The "error" field is not passed on, and the methods the reply leaves out come back as
    // false.
    route("/api/launcher/login", 200, R"({"error":"x","needs_2fa":true,"challenge":"c"})");
    EXPECT_EQ(call("Login", Json::array({"a@x", "pw", "", true})).value(),
              Json::parse(R"({"success":false,"needs_2fa":true,"challenge":"c",
                  "two_factor_methods":{"device_key":false,"authenticator":false,"recovery":false}})"));
    // Arguments are counted from one in the message, and the string "yes" is not converted to a
    // boolean.
    EXPECT_EQ(call("Login", Json::array({"a@x", "pw", "", "yes"})).error().message,
              "Login: argument 4 must be a boolean");
    EXPECT_EQ(call("GetAccount", Json::array()).error().message, "not signed in");
    // Logging out without being signed in succeeds, and a method with nothing to return gives JSON
    // null.
    EXPECT_EQ(call("Logout", Json::array()).value(), Json(nullptr));
    route("/api/launcher/verify/start", 200, R"({"session":"s","verify_url":"https://web.test/v","ttl":180})");
    EXPECT_EQ(call("VerifyStart", Json::array()).value(),
              Json::parse(R"({"session":"s","verify_url":"https://web.test/v","ttl":180})"));
    EXPECT_EQ(opened.back(), "https://web.test/v");
    route("/api/launcher/verify/poll?s=a b", 200, R"({"status":"verified"})");
    // The reply's status comes back as a bare string, not as an object.
    EXPECT_EQ(call("VerifyPoll", Json::array({"a b"})).value(), "verified") << "the session goes as given";
}

}  // namespace
}  // namespace halvo
