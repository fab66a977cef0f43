/*
 * Tests the service client from both sides: what it sends, and what it makes of the answers. The
 * fixture puts ServiceClient on top of IdentityTransport on top of FakeTransport, so the recorded
 * requests already include the stamped headers. A test sets the device values through the config
 * and the answer through wire, calls a helper, and then looks at the result, the recorded request
 * or the collected notices. The function that turns a failed answer into an error is also tested
 * by itself, before the fixture.
 */
#include "service/service_client.hpp"

#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "service/login_types.hpp"
#include "state/config.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<HttpHeaders::Field>;

TEST(LauncherAPIResponseErrorTest, FirstMatchWins) {
    const std::string expired(kAuthorizationExpiredText);
    struct Case {
        int status;
        const char* token;
        std::string body;
        std::optional<Error> readFailure;
        std::string want;
        int notices;
    };
    // The rows follow the order of precedence. A 401 to a request with a token gives the expired
    // text and one notice, whatever the body says or however its reading failed. Next comes a read
    // failure, which hides even a usable "error" field, then a non-empty "error" string, then a
    // non-empty "message" string, and last the bare status. Values of another type count as
    // absent, so {"error":null,"message":["no"]} with 422 ends as "HTTP 422".
    const Case cases[] = {
        {401, "tok", R"({"error":"banned"})", {}, expired, 1},
        {401, "tok", "", Error{"read response body: reset"}, expired, 1},
        {401, "", R"({"error":"invalid_credentials"})", {}, "invalid_credentials", 0},
        {500, "tok", R"({"error":"x"})", Error{"response body exceeds 1048576 bytes"},
         "HTTP 500: response body exceeds 1048576 bytes", 0},
        {403, "", R"({"error":"banned","message":"Go away."})", {}, "banned", 0},
        {400, "", R"({"error":"","message":"Name taken."})", {}, "Name taken.", 0},
        {400, "", R"({"error":5})", {}, "HTTP 400", 0},
        {422, "", R"({"error":null,"message":["no"]})", {}, "HTTP 422", 0},
        {502, "", "<html>Bad gateway</html>", {}, "HTTP 502", 0},
        {404, "", R"(["error"])", {}, "HTTP 404", 0},
        {429, "", "", {}, "HTTP 429", 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> notices;
        // The token arrives as a view, so it is copied into a string that can be checked after the
        // call.
        UnauthorizedNotice notice = [&](std::string_view token) { notices.emplace_back(token); };
        Error e = launcherAPIResponseError(c.status, c.body, c.readFailure, c.token, notice);
        EXPECT_EQ(e.message, c.want) << c.status << " " << c.body;
        EXPECT_EQ(static_cast<int>(notices.size()), c.notices) << c.status << " " << c.body;
        if (!notices.empty()) {
            // The notice has to name the token that was refused, so the receiver can tell which
            // sign-in it concerns.
            EXPECT_EQ(notices[0], c.token);
        }
    }
}

class ServiceClientTest : public ::testing::Test {
protected:
    // Sets both values together; an empty string means that the header for it is not sent.
    void identity(std::string deviceHash, std::string installUUID) {
        config.update([&](LauncherConfig& c) {
            c.DeviceHash = std::move(deviceHash);
            c.InstallUUID = std::move(installUUID);
        });
    }

    // Members are built in the order written here, and later ones are built from earlier ones:
    // config from the two stores, stamped from wire, client from stamped and config. Moving one
    // above what it needs would hand over an object that does not exist yet.
    test::TempHome home;
    test::MemoryTokenStore tokens;
    test::MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    test::FakeTransport wire;
    IdentityTransport stamped{wire};
    std::vector<std::string> notices;
    ServiceClient client{stamped, config, [this](std::string_view t) { notices.emplace_back(t); }};
    const std::string url = "https://service.test/api/launcher/thing?x=1";
};

// What each helper puts on the wire, through the identity transport.
TEST_F(ServiceClientTest, HelpersSendTheirRequestsExactly) {
    const std::string ua = "Halvo-Veverovo-Diro/3.10";
    // The keys are out of alphabetical order so that the body shows they are kept as inserted:
    // {"b":1,"a":"two"}. A sorting JSON type would put "a" first.
    const OrderedJson value{{"b", 1}, {"a", "two"}};
    struct Case {
        const char* name;
        std::function<void(ServiceClient&)> call;
        const char* method;
        std::string body;
        Fields headers;
        std::chrono::milliseconds timeout;
        std::int64_t limit;
        std::optional<std::int64_t> errorLimit;
    };
    // The list is compared in order. The release header stands last because the identity transport
    // appends it after the client has set its own headers.
    const Fields jsonHeaders{{"Content-Type", "application/json"},
                             {"Accept", "application/json"},
                             {"User-Agent", ua},
                             {"X-Device-Hash", "dh"},
                             {"X-Install-UUID", "iu"},
                             {"Authorization", "Bearer tok"},
                             {"X-Halvo-Client-Release", "1"}};
    // A GET has no body, so its list is the same without the leading Content-Type. That leaves
    // Accept at index 0, which the raw list below overwrites.
    const Fields getHeaders(jsonHeaders.begin() + 1, jsonHeaders.end());
    Fields rawHeaders = getHeaders;
    rawHeaders[0].second = "application/octet-stream, image/png, */*";
    // The results are thrown away because only the request matters; the wire's default answer is
    // an empty 200, which the JSON getter cannot decode. The put, delete and raw rows pass no
    // timeout or limit, so they pin the defaults: 15 seconds, and 1 MiB or, for raw, 16 MiB with
    // 64 KiB for failures.
    const Case cases[] = {
        {"post", [&](ServiceClient& c) { (void)c.postJSONWithLimit(url, value, "tok", 30s, 16 * kOneMiB); }, "POST",
         R"({"b":1,"a":"two"})", jsonHeaders, 30s, 16 * kOneMiB, {}},
        {"put", [&](ServiceClient& c) { (void)c.putJSON(url, value, "tok"); }, "PUT", R"({"b":1,"a":"two"})",
         jsonHeaders, 15s, kOneMiB, {}},
        {"delete", [&](ServiceClient& c) { (void)c.deleteJSON(url, value, "tok"); }, "DELETE", R"({"b":1,"a":"two"})",
         jsonHeaders, 15s, kOneMiB, {}},
        {"get", [&](ServiceClient& c) { (void)c.getJSONWithLimit<Json>(url, "tok", 10s, kOneMiB); }, "GET", "",
         getHeaders, 10s, kOneMiB, {}},
        {"raw", [&](ServiceClient& c) { (void)c.getRaw(url, "tok"); }, "GET", "", rawHeaders, 15s, 16 * kOneMiB,
         64 * 1024},
    };
    identity("dh", "iu");
    for (const auto& c : cases) {
        c.call(client);
        HttpRequest sent = wire.last();
        EXPECT_EQ(sent.method, c.method) << c.name;
        EXPECT_EQ(sent.url, url) << c.name;
        EXPECT_EQ(sent.body, c.body) << c.name;
        EXPECT_EQ(sent.headers.fields(), c.headers) << c.name;
        EXPECT_EQ(sent.timeout, c.timeout) << c.name;
        EXPECT_EQ(sent.bodyLimit, c.limit) << c.name;
        EXPECT_EQ(sent.errorBodyLimit, c.errorLimit) << c.name;
        EXPECT_EQ(sent.redirects, RedirectPolicy::Follow) << c.name;
        EXPECT_EQ(sent.redirectTargets, RedirectTargets::HttpsOnly) << c.name;
    }
}

TEST_F(ServiceClientTest, IdentityHeadersAppearOnlyWhenSet) {
    identity("", "");
    (void)client.getJSONWithLimit<Json>(url, "", 10s, kOneMiB);
    // The token is empty too, so there is no Authorization header either.
    EXPECT_EQ(wire.last().headers.fields(), (Fields{{"Accept", "application/json"},
                                                    {"User-Agent", "Halvo-Veverovo-Diro/3.10"},
                                                    {"X-Halvo-Client-Release", "1"}}));
    // The same client picks up the changed config on its next call, and each of the two headers
    // depends on its own value alone.
    identity("dh", "");
    (void)client.getJSONWithLimit<Json>(url, "", 10s, kOneMiB);
    EXPECT_EQ(wire.last().headers.get("X-Device-Hash"), "dh");
    EXPECT_FALSE(wire.last().headers.has("X-Install-UUID"));
}

TEST_F(ServiceClientTest, DecodesSuccessfulBodiesByTheRecordRules) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: decodes
    };
    // Unknown fields are skipped, and null leaves a field at its empty value. A wrong type fails
    // with the path to it, down to the index in a list: in ["a",3] the 3 is "user.roles[1]". 7.5
    // is refused and not rounded. The reply with 100000 nested arrays must end in an error at 512
    // levels, not exhaust the stack. The last row is all blanks, so its error shows that the size
    // is checked before the parsing.
    const Case cases[] = {
        {200, R"({"token":"t","extra":{"deep":[1]},"user":{"id":7,"roles":["a",null]}})", ""},
        {304, R"({"token":"t","user":{"id":7,"roles":["a",""]}})", ""},
        {200, R"({"token":"t","user":{"id":7,"name":null,"roles":["a"]}})", ""},
        {200, R"({"user":{"id":"7"}})", R"(decode reply: "user.id" is a string, want an integer)"},
        {200, R"({"user":{"id":7.5}})", R"(decode reply: "user.id" is a number, want an integer)"},
        {200, R"({"user":{"roles":["a",3]}})", R"(decode reply: "user.roles[1]" is a number, want a string)"},
        {200, R"({"needs_2fa":"yes"})", R"(decode reply: "needs_2fa" is a string, want a boolean)"},
        {200, R"([1,2])", "decode reply: the reply is an array, want an object"},
        {200, "", "unexpected end of JSON input"},
        {200, "<html>", "invalid JSON reply at byte 1"},
        {200, R"({"user":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "invalid JSON reply: nested deeper than 512 levels"},
        {200, std::string(kOneMiB + 1, ' '), "response body exceeds 1048576 bytes"},
    };
    for (const auto& c : cases) {
        wire.answer(c.status, c.body);
        auto reply = client.postJSONWithLimit<LoginResponse>(url, OrderedJson::object(), "", 15s, kOneMiB);
        if (c.error.empty()) {
            ASSERT_TRUE(reply) << c.body << ": " << reply.error().message;
            EXPECT_EQ(reply->Token, "t");
            EXPECT_EQ(reply->UserRecord.ID, 7);
            // The name is missing in the first two rows and null in the third; all three must give
            // an empty string.
            EXPECT_EQ(reply->UserRecord.Name, "");
            EXPECT_EQ(reply->UserRecord.Roles.at(0), "a");
        } else {
            ASSERT_FALSE(reply) << c.body;
            // Only the start of the body is printed, since some rows carry hundreds of thousands
            // of characters.
            EXPECT_EQ(reply.error().message, c.error) << c.body.substr(0, 40);
        }
    }
}

TEST_F(ServiceClientTest, WithoutARecordTheBodyIsOnlyBounded) {
    // With no record type given, nothing is parsed, so an empty body or plain text is a success.
    // The size limit still holds: "12345" has five bytes and fails against 4.
    wire.answer(200, "");
    EXPECT_TRUE(client.postJSONWithLimit(url, OrderedJson::object(), "", 15s, kOneMiB));
    wire.answer(200, "not json at all");
    EXPECT_TRUE(client.postJSONWithLimit(url, OrderedJson::object(), "", 15s, kOneMiB));
    wire.answer(200, "12345");
    EXPECT_EQ(client.postJSONWithLimit(url, OrderedJson::object(), "", 15s, 4).error().message,
              "response body exceeds 4 bytes");
}

TEST_F(ServiceClientTest, FailingAnswersBecomeTheSentenceThePlayerSees) {
    const std::string envelope = R"({"message":"Try later."})";
    // Blanks after a JSON value are allowed, so this body is exactly 1 MiB long and still
    // readable, and its message is used. With one more blank it goes over the limit, and the error
    // names the status and the limit because the message can no longer be trusted to be whole.
    std::string exact = envelope + std::string(kOneMiB - envelope.size(), ' ');
    wire.answer(503, exact);
    EXPECT_EQ(client.putJSON(url, OrderedJson::object(), "").error().message, "Try later.");
    wire.answer(503, exact + " ");
    EXPECT_EQ(client.putJSON(url, OrderedJson::object(), "").error().message,
              "HTTP 503: response body exceeds 1048576 bytes");

    wire.answer(401, R"({"error":"nope"})");
    // The same 401 is answered twice. With a token it means the sign-in has expired and gives a
    // notice; without one it is an ordinary refusal, shown in the server's own words. That is why
    // only "tok-1" is in the list at the end.
    EXPECT_EQ(client.getJSONWithLimit<Json>(url, "tok-1", 10s, kOneMiB).error().message, kAuthorizationExpiredText);
    EXPECT_EQ(client.getJSONWithLimit<Json>(url, "", 10s, kOneMiB).error().message, "nope");
    EXPECT_EQ(notices, std::vector<std::string>{"tok-1"});
}

TEST_F(ServiceClientTest, GetRawBoundsSuccessAndFailureDifferently) {
    // The bytes are not JSON and must come back as they are. The limit itself still passes: 16 *
    // 1048576 = 16777216.
    wire.answer(200, std::string(16 * kOneMiB, 'p'));
    EXPECT_EQ(client.getRaw(url, "").value().size(), 16 * kOneMiB);
    wire.answer(200, std::string(16 * kOneMiB + 1, 'p'));
    EXPECT_EQ(client.getRaw(url, "").error().message, "response body exceeds 16777216 bytes");
    // A failed answer has its own, smaller limit of 64 * 1024 = 65536 bytes, so one byte more is
    // too much here although a success could be far larger.
    wire.answer(500, std::string(64 * 1024 + 1, ' '));
    EXPECT_EQ(client.getRaw(url, "").error().message, "HTTP 500: response body exceeds 65536 bytes");
}

TEST_F(ServiceClientTest, TransportAndURLFailuresArriveUnchanged) {
    // A transport failure has no status, so its text must arrive without an "HTTP" prefix.
    wire.answer([](const HttpRequest&) -> Result<HttpResponse> {
        return fail("Get \"https://service.test\": Could not resolve host");
    });
    EXPECT_EQ(client.getJSONWithLimit<Json>(url, "", 10s, kOneMiB).error().message,
              "Get \"https://service.test\": Could not resolve host");

    // The failed call above is already counted, because the fake records a request before it runs
    // the handler. Comparing with this number, and not with 0, shows that the bad URL added
    // nothing.
    std::size_t before = wire.count();
    auto bad = client.getJSONWithLimit<Json>("https://service.test/\x01", "", 10s, kOneMiB);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "net/url: invalid control character in URL");
    EXPECT_EQ(wire.count(), before) << "nothing is sent for a URL that does not parse";
}

}  // namespace
}  // namespace halvo
