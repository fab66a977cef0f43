// What the exchange does when the service misbehaves, many callers arrive at
// once, or the certificate is wrong.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "launcher_fixture.hpp"
#include "service/curl_transport.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

// Puts the launcher's service layer under load and failure and checks what comes out: error texts,
// the number of sign-in notices, connection counts, deadlines and body limits. Most tests plant a
// fault for a path in the dev service, make the call through the launcher, and read the result or
// the service's counters. Two go below that level, to the client or the bare transport, where a
// deadline or a byte limit can be set directly. The last part swaps in a service whose certificate
// the launcher cannot verify. Counters and notices accumulate, so tests reset or take them at
// defined points.
class ReliabilityTest : public IntegrationTest {
protected:
    // `count` calls of a bound method at once; their results in order.
    std::vector<Result<Json>> parallel(int count, const std::string& method) {
        // The async policy gives each call its own thread; with the default policy a call could
        // wait until get() and the calls would run one after another. Collecting in start order
        // keeps the results in order, whichever finishes first.
        std::vector<std::future<Result<Json>>> running;
        for (int i = 0; i < count; ++i)
            running.push_back(std::async(std::launch::async, [this, method] { return launcher->call(method); }));
        std::vector<Result<Json>> out;
        for (auto& f : running) out.push_back(f.get());
        return out;
    }
};

TEST_F(ReliabilityTest, ManyRefusalsOfOneTokenRaiseOneNotice) {
    for (int round = 1; round <= 2; ++round) {
        signIn(kPlayer, kPlayerPassword);
        // The token is revoked at the service while the launcher still holds it, so all ten calls
        // are sent and refused at about the same time.
        dev().control("POST", "/_dev/revoke", Json{{"token", launcher->config.token()}});
        for (const auto& r : parallel(10, "GetAccount")) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, kAuthorizationExpiredText);
        }
        // Taking the count also resets it, as the zero after the logout shows. The second round
        // would fail if the notice were suppressed for good instead of once per token.
        EXPECT_EQ(launcher->takeAuthRequired(), 1) << "round " << round << ": a new token may raise it again";
        launcher->call("Logout").value();  // refused with the same token: no second notice
        EXPECT_EQ(launcher->takeAuthRequired(), 0);
    }
}

TEST_F(ReliabilityTest, NeverMoreThanEightConnectionsToTheService) {
    signIn(kPlayer, kPlayerPassword);
    dev().control("POST", "/_dev/reset", Json::object());  // counters only; the token stays valid
    // The delay makes the calls pile up. With 8 connections, 32 calls need at least 4 turns of 150
    // ms, so a ninth connection would have ample time to appear in the count.
    dev().fault({{"path", "/api/launcher/me"}, {"count", 32}, {"delay_ms", 150}});
    std::this_thread::sleep_for(100ms);  // the control connections are closed by now

    for (const auto& r : parallel(32, "RevalidateStoredToken")) EXPECT_EQ(r.value()["success"], true) << *r;

    // Close the pool before asking, so that the question's own connection
    // is the only other one the service has seen since the reset.
    remember(launcher->config.token());
    launcher.reset();
    std::this_thread::sleep_for(200ms);
    Json counters = dev().counters();
    EXPECT_EQ(counters["requests"]["/api/launcher/me"], 32);
    EXPECT_LE(counters["max_concurrent_connections"].get<int>(), 8) << counters.dump();
    EXPECT_GE(counters["max_concurrent_connections"].get<int>(), 4) << "the calls did overlap";
}

TEST_F(ReliabilityTest, ServiceFaultsBecomeTheTextsThePlayerSees) {
    signIn("staff@halvo.test", "staff-password");
    const std::string account = "/api/launcher/account";
    // A fault as the service takes it, without its path, and the text that GetAccount must return.
    // The text "ok" stands for success.
    struct Case {
        Json fault;
        std::string want;  // exact, or a prefix when it ends with "…"
    };
    // The envelope's error text wins over its message, the message serves when the error is empty,
    // and the bare status is used when the error is not a string. A body of exactly 1048576 bytes
    // is accepted and one byte more is refused. When reading fails, an error status is kept as a
    // prefix, while a 200 gives the read error alone.
    const Case cases[] = {
        {{{"status", 503}, {"envelope", {{"error", "maintenance"}, {"message", "Down."}}}}, "maintenance"},
        {{{"status", 500}, {"envelope", {{"error", ""}, {"message", "Back soon."}}}}, "Back soon."},
        {{{"status", 500}, {"envelope", {{"error", 7}}}}, "HTTP 500"},
        {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, "HTTP 502"},
        {{{"status", 401}, {"envelope", {{"error", "unauthenticated"}}}}, std::string(kAuthorizationExpiredText)},
        {{{"status", 200}, {"body", "<html>"}}, "invalid JSON reply at byte 1"},
        {{{"status", 200}, {"body", ""}}, "unexpected end of JSON input"},
        {{{"status", 200}, {"envelope", {{"name", 5}}}}, R"(decode reply: "name" is a number, want a string)"},
        {{{"status", 200}, {"envelope", Json::array({1})}}, "decode reply: the reply is an array, want an object"},
        {{{"status", 200}, {"envelope", {{"name", "Big"}}}, {"oversize_bytes", 1048576}}, "ok"},
        {{{"status", 200}, {"envelope", {{"name", "Big"}}}, {"oversize_bytes", 1048577}},
         "response body exceeds 1048576 bytes"},
        {{{"status", 500}, {"envelope", {{"error", "x"}}}, {"oversize_bytes", 1048577}},
         "HTTP 500: response body exceeds 1048576 bytes"},
        {{{"status", 200}, {"envelope", {{"name", "x"}}}, {"truncate", true}}, "read response body: …"},
        {{{"status", 503}, {"envelope", {{"error", "x"}}}, {"truncate", true}}, "HTTP 503: read response body: …"},
        {{{"redirect", account}}, "ok"},
        {{{"status", 307}, {"redirect", dev().serviceBase() + account}}, "ok"},
        {{{"redirect", "file:///etc/passwd"}}, "Get \"" + dev().serviceBase() + account + "\": refusing redirect…"},
        // A dead reused connection is retried once on a fresh one, so both go.
        {{{"drop", true}, {"count", 2}}, "Get \"" + dev().serviceBase() + account + "\": …"},
    };
    for (const auto& c : cases) {
        Json fault = c.fault;
        fault["path"] = account;
        dev().fault(fault);
        auto r = launcher->call("GetAccount");
        std::string got = r ? "ok" : r.error().message;
        if (c.want.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its length comes from the literal and
            // is not assumed to be 1.
            std::string prefix = c.want.substr(0, c.want.size() - std::string("…").size());
            EXPECT_EQ(got.rfind(prefix, 0), 0u) << fault.dump() << "\n got: " << got;
        } else {
            EXPECT_EQ(got, c.want) << fault.dump();
        }
    }
    // Of all the cases just the 401 asks the player to sign in again; server errors and broken
    // replies must not.
    EXPECT_EQ(launcher->takeAuthRequired(), 1);
}

TEST_F(ReliabilityTest, AHangingServiceEndsAtTheCallersDeadline) {
    signIn(kPlayer, kPlayerPassword);
    dev().fault({{"path", "/api/launcher/account"}, {"delay_ms", 5000}});
    auto& client = launcher->service->client();
    auto started = std::chrono::steady_clock::now();
    // Called on the client directly because the deadline is an argument here. The 300 ms are far
    // below the service's delay of 5 s, so a wait under 4 s can only come from the deadline.
    auto r = client.getJSONWithLimit<AccountInfo>(dev().serviceBase() + "/api/launcher/account",
                                                  launcher->config.token(), 300ms, kOneMiB);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
    EXPECT_LT(waited, 4s) << "it did not wait for the service";
}

TEST_F(ReliabilityTest, BodiesAreCutOneBytePastTheLimitWhileArriving) {
    auto transport = CurlTransport::create({.extraCAFile = DevService::caFile()}).value();
    HttpRequest request;
    request.url = dev().serviceBase() + "/api/launcher/updates";
    request.bodyLimit = 1000;
    // 64 MiB is far beyond the limit of 1000 bytes, and the fault covers both requests below: the
    // buffered one and the one with a sink.
    dev().fault({{"path", "/api/launcher/updates"}, {"count", 2}, {"oversize_bytes", 64 * 1048576}});
    auto buffered = transport->roundTrip(request).value();
    EXPECT_EQ(buffered.status, 200);
    // The transport keeps one byte more than allowed. That byte lets readBoundedBody tell a body
    // that is too long from one of exactly 1000 bytes, which is valid.
    EXPECT_EQ(buffered.body.size(), 1001u);
    EXPECT_EQ(readBoundedBody(buffered, 1000).error().message, "response body exceeds 1000 bytes");

    std::size_t streamed = 0;
    request.sink = [&](std::string_view chunk) -> Result<void> {
        streamed += chunk.size();
        return {};
    };
    auto sunk = transport->roundTrip(request).value();
    EXPECT_EQ(streamed, 1001u);
    // With a sink the bytes go there and are not collected a second time; the limit holds for both
    // ways.
    EXPECT_TRUE(sunk.body.empty());

    // Without a policy to follow, a redirect is the answer.
    dev().fault({{"path", "/api/launcher/updates"}, {"redirect", "/elsewhere"}});
    // Back to the buffered form, since the sink would otherwise stay set on the reused request.
    request.sink = nullptr;
    auto redirect = transport->roundTrip(request).value();
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.headers.get("location"), "/elsewhere");
}

// Overriding dev() points the whole fixture, launcher included, at a second service with its own
// certificate. The service is a function-local static, so it starts on first use and is then
// shared. The last argument names the CA that belongs to this certificate.
class UntrustedCertificateTest : public IntegrationTest {
protected:
    DevService& dev() override {
        static DevService untrusted({"--cert", DevService::certDir() + "/untrusted-server.pem", "--key",
                                     DevService::certDir() + "/untrusted-server.key"},
                                    DevService::certDir() + "/untrusted-ca.pem");
        return untrusted;
    }
};

TEST_F(UntrustedCertificateTest, AServiceTheLauncherCannotVerifyIsRefused) {
    Json r = signIn(kPlayer, kPlayerPassword);
    // The failed connection comes back as an ordinary login reply with an error text, so the
    // player sees it like a refused password.
    EXPECT_EQ(r["success"], false);
    std::string error = r["error"];
    EXPECT_EQ(error.rfind("Post \"" + dev().serviceBase() + "/api/launcher/login\": ", 0), 0u) << error;
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    // The count comes from the service itself, so it shows that the handshake failed before the
    // password was sent.
    EXPECT_EQ(dev().requests("/api/launcher/login"), 0) << "nothing reached the handler";

    // The trusted service, with the dev CA left out: the system store alone
    // does not know it either.
    ServiceEndpoints systemOnly = devService().endpoints();
    systemOnly.caFile.clear();
    LauncherUnderTest strict(systemOnly);
    EXPECT_NE(strict.login("Login", Json::array({kPlayer, kPlayerPassword, "", true}))["error"].get<std::string>().find(
                  "certificate"),
              std::string::npos);
}

}  // namespace
}  // namespace halvo::test
