// The server console against the dev service's live game server: reading
// operations, kicks and bans that change the players online, maintenance
// and the message of the day as every launcher's status then reports them,
// permissions withdrawn after sign-in, and the log tail across appends and
// a rotation.
#include <gtest/gtest.h>

#include <algorithm>

#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

class StaffConsoleTest : public StaffTest {
protected:
    // The staff tools as the shell wires them: the changing operations ask
    // the sign-in for the account afresh.
    void SetUp() override {
        IntegrationTest::SetUp();
        dev().control("POST", "/_dev/staff/reset");
        staff = std::make_unique<StaffTools>(
            launcher->service->client(), launcher->config, launcher->slot, dev().endpoints(),
            [this](const std::vector<std::string>& names) { return launcher->service->signIn().requireFreshPermissions(names); });
        registerStaffMethods(launcher->table, *staff);
    }

    std::vector<std::string> online() {
        std::vector<std::string> names;
        for (const Json& p : ok("GetLivePlayers")) names.push_back(p["username"]);
        return names;
    }
    void withdraw(const std::string& permission, bool granted = false) {
        dev().control("POST", "/_dev/staff/permission",
                      {{"email", "staff@halvo.test"}, {"permission", permission}, {"granted", granted}});
    }
    // Requests that reached a path (the account fetch is not a staff route).
    std::size_t reached(std::uint64_t since, const std::string& path) {
        auto all = received(since);
        return static_cast<std::size_t>(std::ranges::count_if(all, [&](const Json& r) { return r["path"] == path; }));
    }
};

TEST_F(StaffConsoleTest, ReadingOperations) {
    signInStaff();
    Json state = ok("GetServerState");
    EXPECT_EQ(state["game_server_up"], true);
    EXPECT_EQ(state["online_players"], 5);
    EXPECT_GT(state["game_uptime_s"].get<std::int64_t>(), 86400);
    EXPECT_EQ(online(), (std::vector<std::string>{"Pim", "Zezima", "Sam", "Hana", "Tess"}));
    Json stats = ok("GetAdminStats");
    EXPECT_EQ(stats["versions"]["launcher_next"], "2.4.0");
    EXPECT_GT(stats["permissions_count"].get<std::int64_t>(), 5);

    dev().control("POST", "/_dev/staff/server", {{"players", {"Solo"}}});
    EXPECT_EQ(online(), std::vector<std::string>{"Solo"});
    EXPECT_EQ(ok("GetServerState")["online_players"], 1);

    // A helper without console permissions: the service refuses the list.
    launcher->call("Logout");
    signInAs("helper@halvo.test", "helper-password");
    EXPECT_NE(failure("GetLivePlayers").find("game.command.kick"), std::string::npos);
    launcher->call("Logout");
    const auto since = lastSeq();
    EXPECT_EQ(failure("GetServerState"), "not signed in");
    EXPECT_EQ(received(since).size(), 0u);
}

TEST_F(StaffConsoleTest, KickAndBanChangeThePlayersOnline) {
    signInStaff();
    auto since = lastSeq();
    EXPECT_EQ(ok("KickPlayer", {"Zezima"}), "Zezima was kicked from the game.");
    EXPECT_EQ(only(since)["body"], Json({{"username", "Zezima"}}));
    EXPECT_EQ(failure("KickPlayer", {"Zezima"}), "Zezima is not online.");

    since = lastSeq();
    ok("BanPlayer", {"Tess", "botting", 24});
    EXPECT_EQ(only(since)["body"], Json({{"username", "Tess"}, {"reason", "botting"}, {"duration_hours", 24}}));
    since = lastSeq();
    ok("BanPlayer", {"Pim", "Staff action via Server tab", 0});
    EXPECT_EQ(only(since)["body"], Json({{"username", "Pim"}, {"reason", "Staff action via Server tab"}}));
    EXPECT_EQ(online(), (std::vector<std::string>{"Sam", "Hana"}));

    Json server = dev().control("GET", "/_dev/staff/server");
    ASSERT_EQ(server["bans"].size(), 2u);
    EXPECT_EQ(server["bans"][0]["duration_hours"], 24);
    EXPECT_TRUE(server["bans"][1]["duration_hours"].is_null());

    // The game server down: the service's own words.
    dev().control("POST", "/_dev/staff/server", {{"game_server_up", false}});
    EXPECT_EQ(failure("KickPlayer", {"Sam"}), "The game server is not running.");
}

TEST_F(StaffConsoleTest, MaintenanceAndMessageReachTheLauncherStatus) {
    signInStaff();
    ok("SetMaintenance", {true, "Back at 18:00 UTC"});
    Json status = ok("GetLauncherStatus");
    EXPECT_EQ(status["maintenance"], true);
    EXPECT_EQ(status["maintenance_text"], "Back at 18:00 UTC");

    ok("SetMaintenance", {false, ""});
    ok("BroadcastMOTD", {"Double XP this weekend"});
    status = ok("GetLauncherStatus");
    EXPECT_EQ(status["maintenance"], false);
    EXPECT_EQ(status["motd"], "Double XP this weekend");
}

TEST_F(StaffConsoleTest, PermissionsWithdrawnAfterSignInRefuseAtOnce) {
    signInStaff();
    struct Case {
        std::string permission;
        std::string method;
        Json args;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"game.command.kick", "KickPlayer", {"Pim"}, "/api/launcher/kick"},
        {"game.moderation.punish", "BanPlayer", {"Pim", "x", 24}, "/api/launcher/ban"},
        {"game.moderation.permanent-ban", "BanPlayer", {"Pim", "x", 0}, "/api/launcher/ban"},
        {"game.live-sync", "SetMaintenance", {true, "m"}, "/api/launcher/maintenance"},
        {"game.live-sync", "BroadcastMOTD", {"hello"}, "/api/launcher/motd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " without " + c.permission);
        withdraw(c.permission);
        const auto since = lastSeq();
        EXPECT_EQ(failure(c.method, c.args), "this action requires the " + c.permission + " permission");
        EXPECT_EQ(reached(since, c.path), 0u);
        // The fetched account became the current user.
        const auto& held = launcher->service->signIn().currentUser().Permissions;
        EXPECT_EQ(std::ranges::find(held, c.permission), held.end());
        withdraw(c.permission, true);
    }
    // A timed ban needs only the punishment permission.
    withdraw("game.moderation.permanent-ban");
    ok("BanPlayer", {"Pim", "x", 24});
    EXPECT_EQ(online().size(), 4u);

    // Signed out: the check's own text, nothing sent.
    launcher->call("Logout");
    const auto since = lastSeq();
    EXPECT_EQ(failure("KickPlayer", {"Sam"}), "this action requires an authenticated account");
    EXPECT_EQ(received(since).size(), 0u);
}

TEST_F(StaffConsoleTest, LogTailAcrossAppendsAndRotation) {
    signInStaff();
    Json first = ok("GetServerLogDelta", {"game", "", -1, 10});
    EXPECT_EQ(first["source"], "game");
    EXPECT_EQ(first["label"], "Game server");
    EXPECT_EQ(first["from_offset"], 0);
    EXPECT_EQ(first["to_offset"], 1024);  // the limit was raised to 1024
    EXPECT_EQ(first["full_reset"], false);
    const std::string cursor = first["cursor"];

    Json rest = ok("GetServerLogDelta", {"game", cursor, 1024, 131072});
    EXPECT_EQ(rest["from_offset"], 1024);
    const std::int64_t end = rest["to_offset"];
    EXPECT_EQ(end, rest["size"]);

    dev().control("POST", "/_dev/staff/server-logs", {{"source", "game"}, {"append", {"[world-1] Pim logged in"}}});
    Json more = ok("GetServerLogDelta", {"game", cursor, end, 131072});
    EXPECT_EQ(more["from_offset"], end);
    EXPECT_NE(more["content"].get<std::string>().find("Pim logged in\n"), std::string::npos);
    EXPECT_EQ(std::ranges::count(more["content"].get<std::string>(), '\n'), 1);

    // The login log is its own file.
    EXPECT_EQ(ok("GetServerLogDelta", {"login", cursor, 0, 1024})["full_reset"], true);

    // Rotated: the old cursor starts over at the new file.
    dev().control("POST", "/_dev/staff/server-logs",
                  {{"source", "game"}, {"rotate", true}, {"append", {"[world-1] new log"}}});
    Json rotated = ok("GetServerLogDelta", {"game", cursor, more["to_offset"], 131072});
    EXPECT_EQ(rotated["full_reset"], true);
    EXPECT_EQ(rotated["from_offset"], 0);
    EXPECT_NE(rotated["cursor"], cursor);
    EXPECT_NE(rotated["content"].get<std::string>().find("new log"), std::string::npos);

    // Unavailable: an empty cursor.
    dev().control("POST", "/_dev/staff/server-logs", {{"source", "login"}, {"available", false}});
    EXPECT_EQ(ok("GetServerLogDelta", {"login", "", 0, 1024})["cursor"], "");

    // What went out, and a source refused before sending.
    auto since = lastSeq();
    ok("GetServerLogDelta", {"game", "", -5, 1000000});
    EXPECT_EQ(queryOf(only(since)), (Pairs{{"limit", "131072"}, {"offset", "0"}}));
    since = lastSeq();
    EXPECT_EQ(failure("GetServerLogDelta", {"Game", "", 0, 1024}), "unknown server log source: Game");
    EXPECT_EQ(received(since).size(), 0u);
}

}  // namespace
}  // namespace halvo::test
