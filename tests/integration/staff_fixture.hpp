// The staff tools wired into a launcher as the shell wires them, against the
// dev service's game-data world (rebuilt from its seed for every test), and
// the service's record of the staff requests it received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_fixture.hpp"
#include "staff/staff_methods.hpp"
#include "staff/staff_tools.hpp"

namespace halvo::test {

class StaffTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        dev().control("POST", "/_dev/staff/reset");
        staff = std::make_unique<StaffTools>(launcher->service->client(), launcher->config, launcher->slot,
                                             dev().endpoints());
        registerStaffMethods(launcher->table, *staff);
    }
    void TearDown() override {
        IntegrationTest::TearDown();  // the method table goes with the launcher
        staff.reset();
    }

    void signInAs(const std::string& email, const std::string& password) {
        Json r = signIn(email, password);
        ASSERT_EQ(r["success"], true) << r.dump();
    }
    void signInStaff() { signInAs("staff@halvo.test", "staff-password"); }

    Result<Json> call(const std::string& method, const Json& args = Json::array()) {
        return launcher->call(method, args);
    }
    Json ok(const std::string& method, const Json& args = Json::array()) {
        auto r = call(method, args);
        EXPECT_TRUE(r) << method << " " << args.dump() << ": " << (r ? "" : r.error().message);
        return r ? *r : Json();
    }
    std::string failure(const std::string& method, const Json& args = Json::array()) {
        auto r = call(method, args);
        EXPECT_FALSE(r) << method << " " << args.dump() << " succeeded: " << (r ? r->dump().substr(0, 200) : "");
        return r ? std::string() : r.error().message;
    }

    // The staff requests the service received after `since` (a last_seq).
    std::vector<Json> received(std::uint64_t since) {
        Json log = dev().control("GET", "/_dev/staff/requests?limit=500&since=" + std::to_string(since));
        return {log["requests"].begin(), log["requests"].end()};
    }
    std::uint64_t lastSeq() { return dev().control("GET", "/_dev/staff/requests?limit=1")["last_seq"]; }
    // The one request a call made.
    Json only(std::uint64_t since) {
        auto all = received(since);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Json() : all.back();
    }

    // The query pairs of a received request, in the order they arrived.
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    static Pairs queryOf(const Json& request) {
        Pairs out;
        for (const auto& pair : request["query"]) out.emplace_back(pair[0], pair[1]);
        return out;
    }

    std::unique_ptr<StaffTools> staff;
};

}  // namespace halvo::test
