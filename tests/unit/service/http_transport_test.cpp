/*
 * Tests the HTTP layer from the header list up to real transfers through curl. The header,
 * identity and body limit tests stay in memory, using a scripted transport or a reader that makes
 * up its bytes. The redirect tests start an httplib server on a loopback port and send requests to
 * it through CurlTransport. There the server's handler stores the headers it saw in a map guarded
 * by a mutex, and the test thread reads that map through helpers that take the same lock. The map
 * is cleared before a request is sent, so whatever it holds afterwards came from the latest
 * exchange.
 */
#include "service/http_transport.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "fake_transport.hpp"
#include "service/curl_transport.hpp"

namespace halvo {
namespace {

TEST(HttpHeadersTest, NamesMatchInAnyCaseAndSetKeepsThePlace) {
    HttpHeaders h;
    h.add("Accept", "a");
    h.add("user-agent", "one");
    h.add("X-Other", "x");
    h.add("User-Agent", "two");
    EXPECT_EQ(h.get("USER-AGENT"), "one");

    // With two entries for one name, set overwrites the first where it stands, spelling included,
    // and drops the later one. "user-agent" therefore stays second with the value "three", and the
    // "User-Agent" entry holding "two" is gone.
    h.set("User-Agent", "three");
    EXPECT_EQ(h.fields(), (std::vector<HttpHeaders::Field>{{"Accept", "a"}, {"user-agent", "three"}, {"X-Other", "x"}}));
    // A name not yet in the list goes to the end.
    h.set("X-New", "n");
    EXPECT_EQ(h.fields().back(), (HttpHeaders::Field{"X-New", "n"}));
    h.remove("x-other");
    EXPECT_FALSE(h.has("X-Other"));
}

TEST(IdentityTransportTest, StampsTheLauncherIdentityOnACopy) {
    struct Case {
        const char* name;
        std::vector<HttpHeaders::Field> given;
        std::vector<HttpHeaders::Field> sent;
    };
    const std::string ua = "Halvo-Veverovo-Diro/3.10";
    // An agent that contains "halvo" in any case stays as it is, and another one is overwritten in
    // its slot. The release header must end up as "1": in the curl/8 case it is missing, so it is
    // appended third, after Accept and the replaced agent. The expected lists are compared in
    // order, so a header sent from the wrong place fails too.
    const Case cases[] = {
        {"no headers", {}, {{"User-Agent", ua}, {"X-Halvo-Client-Release", "1"}}},
        {"foreign agent replaced in place",
         {{"Accept", "*/*"}, {"User-Agent", "curl/8"}},
         {{"Accept", "*/*"}, {"User-Agent", ua}, {"X-Halvo-Client-Release", "1"}}},
        {"product named in another case is kept",
         {{"User-Agent", "my HALVO tool"}},
         {{"User-Agent", "my HALVO tool"}, {"X-Halvo-Client-Release", "1"}}},
        {"wrong release value is corrected",
         {{"User-Agent", "halvo"}, {"X-Halvo-Client-Release", "2"}},
         {{"User-Agent", "halvo"}, {"X-Halvo-Client-Release", "1"}}},
        {"already complete goes through unchanged",
         {{"x-halvo-client-release", "1"}, {"user-agent", "Halvo-Veverovo-Diro/3.10"}},
         {{"x-halvo-client-release", "1"}, {"user-agent", "Halvo-Veverovo-Diro/3.10"}}},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so last() can only return the request of this case.
        test::FakeTransport base;
        IdentityTransport identity(base);
        HttpRequest request;
        request.url = "https://service.test/api";
        for (const auto& [k, v] : c.given) request.headers.add(k, v);
        // Kept for comparison after the call, since the stamping must happen on a copy and not on
        // the caller's object.
        const HttpRequest before = request;

        // This has to stop the case on failure: last() reads the back of the recorded list, which
        // needs at least one request in it.
        ASSERT_TRUE(identity.roundTrip(request)) << c.name;
        EXPECT_EQ(base.last().headers.fields(), c.sent) << c.name;
        EXPECT_EQ(request.headers, before.headers) << c.name << ": the caller's request must stay as it was";
    }
}

TEST(IdentityTransportTest, ReturnsTheBaseAnswerUnchanged) {
    test::FakeTransport base;
    // The failure text has to come through as the base gave it, with no prefix added by the
    // identity layer.
    base.answer([](const HttpRequest&) -> Result<HttpResponse> { return fail("Get \"x\": refused"); });
    IdentityTransport identity(base);
    auto answer = identity.roundTrip(HttpRequest{});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Get \"x\": refused");
}

// Hands out `total` bytes in chunks and counts what was asked for.
class CountingReader final : public BodyReader {
public:
    // With failAtEnd set, the reader hands out its bytes first and then fails, where it would
    // otherwise report the end of the body.
    CountingReader(std::size_t total, std::optional<Error> failAtEnd = {}) : total_(total), fail_(std::move(failAtEnd)) {}
    Result<std::size_t> read(std::span<char> out) override {
        // served_ never grows past total_, so the subtraction cannot wrap. A result of 0 for a
        // non-empty buffer means the end of the body.
        std::size_t n = std::min(out.size(), total_ - served_);
        if (n == 0 && fail_) return std::unexpected(*fail_);
        std::fill_n(out.data(), n, 'x');
        served_ += n;
        return n;
    }
    std::size_t served() const { return served_; }

private:
    std::size_t total_;
    std::size_t served_ = 0;
    std::optional<Error> fail_;
};

TEST(ReadBoundedBodyTest, AcceptsUpToTheLimitAndReadsAtMostOneByteMore) {
    struct Case {
        std::int64_t limit;
        std::size_t bodySize;
        const char* error;  // nullptr: success
    };
    // The rows sit on both sides of the limit. A body of 1048576 bytes passes a limit of the same
    // size and one byte more fails, which can only be told apart by asking for that extra byte.
    // The 5 MiB body against a limit of 10 shows that reading stops early: at most 11 bytes may be
    // taken from it.
    const Case cases[] = {
        {-1, 0, "invalid response body limit -1"},
        {0, 0, nullptr},
        {0, 1, "response body exceeds 0 bytes"},
        {1048576, 1048576, nullptr},
        {1048576, 1048577, "response body exceeds 1048576 bytes"},
        {10, 5 * 1024 * 1024, "response body exceeds 10 bytes"},
    };
    for (const auto& c : cases) {
        CountingReader reader(c.bodySize);
        auto body = readBoundedBody(reader, c.limit);
        if (c.error) {
            ASSERT_FALSE(body) << c.limit << "/" << c.bodySize;
            EXPECT_EQ(body.error().message, c.error);
        } else {
            ASSERT_TRUE(body) << c.limit << "/" << c.bodySize << ": " << body.error().message;
            EXPECT_EQ(body->size(), c.bodySize);
        }
        // A negative limit has no byte bound to compare with; cast to size_t, -1 plus one would
        // wrap around to 0.
        if (c.limit >= 0) {
            EXPECT_LE(reader.served(), static_cast<std::size_t>(c.limit) + 1) << "never reads past limit + 1";
        }
    }
}

TEST(ReadBoundedBodyTest, ReturnsTheReadFailure) {
    // The limit of 100 is far above the 3 bytes served, so the reader's own error is what ends
    // this read. The bytes already received are not returned as a short success.
    CountingReader reader(3, Error{"read response body: connection reset"});
    auto body = readBoundedBody(reader, 100);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, "read response body: connection reset");

    // Over a received response: its bytes first, then its failure.
    HttpResponse cut = test::reply(200, "abc");
    cut.readError = Error{"read response body: timed out"};
    // All three bytes fit into 10, so reading goes on until it meets the stored failure.
    EXPECT_EQ(readBoundedBody(cut, 10).error().message, "read response body: timed out");
    // Here the third byte already breaks the limit of 2, so the limit error comes before the
    // stored failure is reached.
    EXPECT_EQ(readBoundedBody(cut, 2).error().message, "response body exceeds 2 bytes");
    HttpResponse whole = test::reply(200, "abc");
    EXPECT_EQ(readBoundedBody(whole, 3).value(), "abc");
}

// A real transport against an in-process server that redirects /hop to the
// URL in its `to` parameter and tells what headers reached /landing.
class RedirectTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/hop", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("to"), 302);
        });
        server.Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on a server thread while the test reads from its own, hence the
            // lock.
            std::lock_guard lock(mu);
            landed = req.headers;
            res.set_content("landed", "text/plain");
        });
        // Binding is done before the thread starts, so the port is known here. The wait below
        // keeps a test from sending its request, or TearDown from calling stop, before the server
        // is running.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // stop makes listen_after_bind return, which lets the join finish. The thread must be
        // joined before the fixture is destroyed, because destroying a joinable std::thread ends
        // the program.
        server.stop();
        thread.join();
    }

    Result<HttpResponse> get(const std::string& to, bool credentials,
                             RedirectTargets targets = RedirectTargets::Any) {
        {
            std::lock_guard lock(mu);
            landed.clear();
        }
        HttpRequest request;
        request.url = fmt::format("http://127.0.0.1:{}/hop?to={}", port, to);
        request.redirects = RedirectPolicy::Follow;
        request.redirectTargets = targets;
        if (credentials) {
            request.headers.add("Authorization", "Bearer secret-token");
            request.headers.add("X-Device-Hash", "device-hash");
            request.headers.add("X-Install-UUID", "install-uuid");
        }
        request.headers.add("Accept", "application/json");
        return http->roundTrip(request);
    }
    // An empty map can stand for "never arrived" because get() puts an Accept header on every
    // request.
    bool landedAtAll() {
        std::lock_guard lock(mu);
        return !landed.empty();
    }
    std::string landedHeader(const std::string& name) {
        std::lock_guard lock(mu);
        auto it = landed.find(name);
        return it == landed.end() ? "" : it->second;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mu;
    httplib::Headers landed;
    std::unique_ptr<CurlTransport> http = CurlTransport::create().value();
};

// The rule of redirect_rule.hpp, on the wire: a credentialed request is
// never followed to plain http, not even to its own host and port; one
// without credentials is, unless it asks for https only.
TEST_F(RedirectTest, PlainHttpTargetsAreFollowedOnlyWithoutCredentials) {
    struct Case {
        const char* name;
        const char* host;
        bool credentials;
        RedirectTargets targets;
        bool followed;
    };
    const Case cases[] = {
        {"credentials, same host and port", "127.0.0.1", true, RedirectTargets::Any, false},
        {"credentials, another host", "localhost", true, RedirectTargets::Any, false},
        {"no credentials", "127.0.0.1", false, RedirectTargets::Any, true},
        {"no credentials, another host", "localhost", false, RedirectTargets::Any, true},
        {"no credentials, https only asked", "127.0.0.1", false, RedirectTargets::HttpsOnly, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = fmt::format("http://{}:{}/landing", c.host, port);
        auto got = get(target, c.credentials, c.targets);
        if (!c.followed) {
            ASSERT_FALSE(got);
            // Checking the text as well as the failure makes sure the hop was refused by the rule
            // and did not fail for some other reason, such as a lost connection.
            EXPECT_NE(got.error().message.find(fmt::format("refusing redirect to \"{}\"", target)), std::string::npos)
                << got.error().message;
            EXPECT_FALSE(landedAtAll()) << "nothing reached the target";
            continue;
        }
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->body, "landed");
        EXPECT_EQ(landedHeader("Accept"), "application/json");
    }
}

}  // namespace
}  // namespace halvo
