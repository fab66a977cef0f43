// A table of staff calls and what each must put on the wire (or the text
// it must fail with, sending nothing), run against the scripted transport.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "staff_fixture.hpp"

namespace halvo::test {

struct WireCase {
    std::string method;
    Json args;
    std::string error;          // non-empty: fails with this text and sends nothing
    std::string verb = {};      // HTTP method
    std::string target = {};    // path and query below the service base
    Json body = nullptr;        // null: no body expected
    std::chrono::seconds timeout = std::chrono::seconds(0);  // 0: not looked at
    std::int64_t limit = 0;                                  // 0: not looked at
    bool signedOut = false;     // called with no launcher token; then no Authorization header
};

inline constexpr std::int64_t kMiB = 1048576;

inline WireCase withoutToken(WireCase c) {
    c.signedOut = true;
    return c;
}

class WireCaseTest : public StaffFixture {
protected:
    // Each call answered with `reply` (status 200).
    void run(const std::vector<WireCase>& cases, const std::string& reply = "{}") {
        for (const WireCase& c : cases) {
            SCOPED_TRACE(c.method + " " + c.args.dump());
            if (c.signedOut) signOut(); else signIn();
            answer(200, reply);
            const std::size_t before = wire.count();
            auto result = call(c.method, c.args);
            if (!c.error.empty()) {
                ASSERT_FALSE(result) << result->dump();
                EXPECT_EQ(result.error().message, c.error);
                EXPECT_EQ(wire.count(), before) << "nothing may be sent";
                continue;
            }
            ASSERT_TRUE(result) << result.error().message;
            ASSERT_EQ(wire.count(), before + 1);
            const HttpRequest r = wire.last();
            EXPECT_EQ(r.method, c.verb);
            EXPECT_EQ(target(r), c.target);
            if (c.body.is_null()) {
                EXPECT_TRUE(r.body.empty()) << r.body;
            } else {
                EXPECT_EQ(Json::parse(r.body), c.body);
            }
            if (c.timeout != std::chrono::seconds(0)) {
                EXPECT_EQ(r.timeout, c.timeout);
            }
            if (c.limit != 0) {
                EXPECT_EQ(r.bodyLimit, c.limit);
            }
            EXPECT_EQ(r.headers.has("Authorization"), !c.signedOut);
        }
    }
};

}  // namespace halvo::test
