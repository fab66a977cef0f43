#include "service/http_transport.hpp"

#include <gtest/gtest.h>

#include "fake_transport.hpp"

namespace halvo {
namespace {

TEST(HttpHeadersTest, NamesMatchInAnyCaseAndSetKeepsThePlace) {
    HttpHeaders h;
    h.add("Accept", "a");
    h.add("user-agent", "one");
    h.add("X-Other", "x");
    h.add("User-Agent", "two");
    EXPECT_EQ(h.get("USER-AGENT"), "one");

    h.set("User-Agent", "three");
    EXPECT_EQ(h.fields(), (std::vector<HttpHeaders::Field>{{"Accept", "a"}, {"user-agent", "three"}, {"X-Other", "x"}}));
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
        test::FakeTransport base;
        IdentityTransport identity(base);
        HttpRequest request;
        request.url = "https://service.test/api";
        for (const auto& [k, v] : c.given) request.headers.add(k, v);
        const HttpRequest before = request;

        ASSERT_TRUE(identity.roundTrip(request)) << c.name;
        EXPECT_EQ(base.last().headers.fields(), c.sent) << c.name;
        EXPECT_EQ(request.headers, before.headers) << c.name << ": the caller's request must stay as it was";
    }
}

TEST(IdentityTransportTest, ReturnsTheBaseAnswerUnchanged) {
    test::FakeTransport base;
    base.answer([](const HttpRequest&) -> Result<HttpResponse> { return fail("Get \"x\": refused"); });
    IdentityTransport identity(base);
    auto answer = identity.roundTrip(HttpRequest{});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Get \"x\": refused");
}

// Hands out `total` bytes in chunks and counts what was asked for.
class CountingReader final : public BodyReader {
public:
    CountingReader(std::size_t total, std::optional<Error> failAtEnd = {}) : total_(total), fail_(std::move(failAtEnd)) {}
    Result<std::size_t> read(std::span<char> out) override {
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
        if (c.limit >= 0) {
            EXPECT_LE(reader.served(), static_cast<std::size_t>(c.limit) + 1) << "never reads past limit + 1";
        }
    }
}

TEST(ReadBoundedBodyTest, ReturnsTheReadFailure) {
    CountingReader reader(3, Error{"read response body: connection reset"});
    auto body = readBoundedBody(reader, 100);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, "read response body: connection reset");

    // Over a received response: its bytes first, then its failure.
    HttpResponse cut = test::reply(200, "abc");
    cut.readError = Error{"read response body: timed out"};
    EXPECT_EQ(readBoundedBody(cut, 10).error().message, "read response body: timed out");
    EXPECT_EQ(readBoundedBody(cut, 2).error().message, "response body exceeds 2 bytes");
    HttpResponse whole = test::reply(200, "abc");
    EXPECT_EQ(readBoundedBody(whole, 3).value(), "abc");
}

}  // namespace
}  // namespace halvo
