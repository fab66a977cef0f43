// The player's download speed limit where every launcher request leaves:
// the identity transport puts it on each streamed download, and the libcurl
// transport holds the transfer to it without calling it stalled.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "fake_transport.hpp"
#include "service/curl_transport.hpp"
#include "service/http_transport.hpp"

namespace halvo {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kPlayerLimit = 2 * 1024 * 1024;

TEST(DownloadRateTest, EveryStreamedDownloadCarriesThePlayersLimitAndNothingElseDoes) {
    const BodySink toFile = [](std::string_view) -> Result<void> { return {}; };
    struct Case {
        const char* name;
        bool streamed;
        std::int64_t callerLimit;
        std::chrono::milliseconds timeout;
        std::int64_t bodyLimit;
        std::int64_t sentLimit;
        std::chrono::milliseconds sentTimeout;
    };
    const Case cases[] = {
        {"a streamed download without its own limit", true, 0, 0ms, kNoBodyLimit, kPlayerLimit, 0ms},
        {"a caller's looser limit gives way", true, 8 * 1024 * 1024, 0ms, kNoBodyLimit, kPlayerLimit, 0ms},
        {"a caller's tighter limit stays", true, 1024, 0ms, kNoBodyLimit, 1024, 0ms},
        // 20 MiB at 2 MiB/s: ten seconds (and one for rounding) more.
        {"a deadline grows by the body's time at the limit", true, 0, 1800s, 20 * 1024 * 1024, kPlayerLimit, 1811s},
        {"an unbounded body keeps its deadline", true, 0, 60s, kNoBodyLimit, kPlayerLimit, 60s},
        {"a buffered answer (a JSON reply) is not held back", false, 0, 10s, 1024 * 1024, 0, 10s},
    };
    for (const auto& c : cases) {
        test::FakeTransport base;
        IdentityTransport identity(base, [] { return kPlayerLimit; });
        HttpRequest request;
        request.url = "https://service.test/file";
        if (c.streamed) request.sink = toFile;
        request.maxBytesPerSecond = c.callerLimit;
        request.timeout = c.timeout;
        request.bodyLimit = c.bodyLimit;
        ASSERT_TRUE(identity.roundTrip(request)) << c.name;
        EXPECT_EQ(base.last().maxBytesPerSecond, c.sentLimit) << c.name;
        EXPECT_EQ(base.last().timeout, c.sentTimeout) << c.name;
        EXPECT_EQ(request.maxBytesPerSecond, c.callerLimit) << c.name << ": the caller's request stays as it was";
    }
}

TEST(DownloadRateTest, TheLimitIsAskedForAsEachDownloadStarts) {
    test::FakeTransport base;
    std::int64_t setting = 0;
    IdentityTransport identity(base, [&setting] { return setting; });
    HttpRequest request;
    request.sink = [](std::string_view) -> Result<void> { return {}; };
    for (std::int64_t value : {std::int64_t{0}, std::int64_t{512 * 1024}, std::int64_t{-1}, std::int64_t{0}}) {
        setting = value;
        ASSERT_TRUE(identity.roundTrip(request));
        EXPECT_EQ(base.last().maxBytesPerSecond, std::max<std::int64_t>(value, 0)) << value;
    }
}

TEST(DownloadRateTest, TheStallRuleNeverAsksForMoreThanHalfTheLimit) {
    struct Case {
        std::int64_t limit;
        std::int64_t stallMinimum;
        std::int64_t applied;
    };
    const Case cases[] = {
        {0, 1024, 1024},                   // no limit: the rule as it is
        {2 * 1024 * 1024, 1024, 1024},     // a limit far above the rule changes nothing
        {16 * 1024, 64 * 1024, 8 * 1024},  // a limit below the rule lowers it to half the limit
        {1, 1024, 1},                      // never to zero, which would switch it off
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.maxBytesPerSecond = c.limit;
        EXPECT_FALSE(effectiveStall(request)) << "no rule, none made up";
        request.stall = StallLimit{7s, c.stallMinimum};
        auto rule = effectiveStall(request);
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->minBytesPerSecond, c.applied) << c.limit;
        EXPECT_EQ(rule->window, 7s) << c.limit;
    }
}

// A real transfer: 4 MiB at 1 MiB/s under a stall rule that asks for
// 2 MiB/s over one second, which the limit alone would break if the rule
// were not lowered. Without a limit it takes a tenth of a second on
// loopback; held to the limit, about four. Left to its usual buffer,
// libcurl would read megabytes at full speed before holding back, and the
// body would be through in a blink.
TEST(DownloadRateTest, TheLibcurlTransportHoldsTheTransferToTheLimitWithoutCallingItStalled) {
    constexpr std::size_t kBody = 4 * 1024 * 1024;
    constexpr std::int64_t kLimit = 1024 * 1024;
    const std::string body(kBody, 'x');
    httplib::Server server;
    server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    auto http = CurlTransport::create().value();
    HttpRequest request;
    request.url = fmt::format("http://127.0.0.1:{}/file", port);
    request.maxBytesPerSecond = kLimit;
    request.stall = StallLimit{1s, 2 * kLimit};
    std::size_t received = 0;
    request.sink = [&](std::string_view chunk) -> Result<void> {
        received += chunk.size();
        return {};
    };
    const auto start = std::chrono::steady_clock::now();
    auto response = http->roundTrip(request);
    const auto took = std::chrono::steady_clock::now() - start;
    server.stop();
    thread.join();

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_FALSE(response->readError) << response->readError->message;
    EXPECT_EQ(received, kBody);
    // Only a lower bound, at a quarter of the time the limit asks for:
    // libcurl now and then lets the first second run fast before it holds
    // back, and a slow machine makes the transfer longer, never shorter.
    EXPECT_GT(took, 1000ms) << "the transfer was not held to the limit";
    std::printf("[ figure ] %zu bytes at a limit of %lld B/s took %.2f s\n", kBody, static_cast<long long>(kLimit),
                std::chrono::duration<double>(took).count());
}

}  // namespace
}  // namespace halvo
