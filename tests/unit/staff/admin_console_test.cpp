// The server console: the reading operations' requests and the log tail's
// bounds; the changing operations' permission check (asked afresh each
// time, in order, nothing sent on a refusal), the ban's timed and permanent
// forms, and the kick's reading of its reply.
#include "wire_cases.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

const std::string kApi = "/api/launcher";

class AdminConsoleTest : public WireCaseTest {
protected:
    AdminConsoleTest() { registerStaffMethods(consoleTable, console); }

    // Looks the method up in consoleTable, the table bound to the console with the scripted check.
    // An unknown name comes back as a failed result, so a misspelt row fails its test instead of
    // dereferencing null.
    Result<Json> act(const std::string& method, const Json& args) {
        const BoundMethod* bound = consoleTable.find(method);
        if (!bound) return fail("unknown method " + method);
        return (*bound)(args);
    }

    // What the permission check was asked, call by call.
    std::vector<std::vector<std::string>> asked;
    // The permission the fresh account lacks ("" when it holds them all).
    std::string missing;
    // The check captures this and uses asked and missing, which are declared above so that they
    // are constructed before the console.
    StaffTools console{client, config, host, kStaffEndpoints,
                       [this](const std::vector<std::string>& names) -> Result<User> {
                           // Recorded before the decision, so refused checks show up in asked as
                           // well. The loop then stops at the first name equal to missing; an
                           // empty missing matches none of the names used here and lets the call
                           // through.
                           asked.push_back(names);
                           for (const auto& name : names)
                               if (name == missing) return fail("this action requires the " + name + " permission");
                           User user;
                           user.Permissions = names;
                           user.Active = true;
                           return user;
                       }};
    MethodTable consoleTable;
};

TEST_F(AdminConsoleTest, ReadingOperations) {
    run({
        {"GetServerState", Json::array(), "", "GET", kApi + "/server-state", nullptr, 10s, kMiB},
        withoutToken({"GetServerState", Json::array(), "not signed in"}),
        {"GetLivePlayers", Json::array(), "", "GET", kApi + "/live-players", nullptr, 10s, kMiB},
        withoutToken({"GetLivePlayers", Json::array(), "not signed in"}),
        {"GetAdminStats", Json::array(), "", "GET", kApi + "/admin-stats", nullptr, 10s, kMiB},
        withoutToken({"GetAdminStats", Json::array(), "not signed in"}),
    });
}

// The limit is clamped to 1024..131072: 10 and -5 become 1024, 1000000 becomes 131072, and 5000
// stays. A negative offset becomes 0, and an empty cursor is left out of the query. Source names
// must match exactly, so "Game" is refused; the row without a token uses that same bad name to
// show that the sign-in check comes first.
TEST_F(AdminConsoleTest, LogTailBounds) {
    const std::string logs = kApi + "/server-logs/";
    // The offset 9007199254740993 is 2^53 + 1, which a double cannot hold. It would arrive as
    // 9007199254740992 if the value passed through floating point on its way to the query.
    run({
        {"GetServerLogDelta", {"game", "", 0, 131072}, "", "GET", logs + "game?limit=131072&offset=0", nullptr, 10s,
         kMiB},
        {"GetServerLogDelta", {"game", "", 0, 10}, "", "GET", logs + "game?limit=1024&offset=0"},
        {"GetServerLogDelta", {"login", "", 0, 1000000}, "", "GET", logs + "login?limit=131072&offset=0"},
        {"GetServerLogDelta", {"login", "", -1, 1024}, "", "GET", logs + "login?limit=1024&offset=0"},
        {"GetServerLogDelta", {"game", "c 1&x", 77, 5000}, "", "GET", logs + "game?cursor=c+1%26x&limit=5000&offset=77"},
        {"GetServerLogDelta", {"game", "", 9007199254740993, -5}, "", "GET",
         logs + "game?limit=1024&offset=9007199254740993"},
        {"GetServerLogDelta", {"Game", "", 0, 1024}, "unknown server log source: Game"},
        {"GetServerLogDelta", {"../game", "", 0, 1024}, "unknown server log source: ../game"},
        {"GetServerLogDelta", {"", "", 0, 1024}, "unknown server log source: "},
        withoutToken({"GetServerLogDelta", {"Game", "", 0, 1024}, "not signed in"}),
    });
}

// The reply wraps the list in an object with a count, while the caller gets the bare array.
TEST_F(AdminConsoleTest, LivePlayersAreTheRepliesList) {
    answer(200, R"({"players":[{"username":"Pim","x":3200,"y":3201,"height":1,"combat_level":3,"rank":"player"}],
                   "count":1})");
    auto players = call("GetLivePlayers");
    ASSERT_TRUE(players) << players.error().message;
    ASSERT_TRUE(players->is_array());
    ASSERT_EQ(players->size(), 1u);
    EXPECT_EQ((*players)[0]["username"], "Pim");
    // The reply has no such key, so the empty string shows that absent text fields are filled in
    // instead of being left out.
    EXPECT_EQ((*players)[0]["authority_version"], "");
}

// One changing operation with the check and the POST it must lead to; path is relative to kApi.
struct Action {
    std::string method;
    Json args;
    std::vector<std::string> permissions;  // asked, in this order
    std::string path;
    Json body;
};

// The ban rows fix the rule for its two forms. Hours of 24 or 1 need one permission and send
// duration_hours; 0 and -3 mean a permanent ban, which needs a second permission and sends no
// duration_hours key at all.
TEST_F(AdminConsoleTest, ChangesAskForFreshPermissionsFirst) {
    const std::vector<Action> actions = {
        {"KickPlayer", {"Pim"}, {"game.command.kick"}, "/kick", {{"username", "Pim"}}},
        {"BanPlayer", {"Pim", "botting", 24}, {"game.moderation.punish"}, "/ban",
         {{"username", "Pim"}, {"reason", "botting"}, {"duration_hours", 24}}},
        {"BanPlayer", {"Pim", "botting", 1}, {"game.moderation.punish"}, "/ban",
         {{"username", "Pim"}, {"reason", "botting"}, {"duration_hours", 1}}},
        {"BanPlayer", {"Pim", "", 0}, {"game.moderation.punish", "game.moderation.permanent-ban"}, "/ban",
         {{"username", "Pim"}, {"reason", ""}}},
        {"BanPlayer", {"Pim", "x", -3}, {"game.moderation.punish", "game.moderation.permanent-ban"}, "/ban",
         {{"username", "Pim"}, {"reason", "x"}}},
        {"SetMaintenance", {true, "Back soon"}, {"game.live-sync"}, "/maintenance",
         {{"enabled", true}, {"message", "Back soon"}}},
        {"SetMaintenance", {false, ""}, {"game.live-sync"}, "/maintenance", {{"enabled", false}, {"message", ""}}},
        {"BroadcastMOTD", {"Double XP"}, {"game.live-sync"}, "/motd", {{"message", "Double XP"}}},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.method + " " + a.args.dump());
        answer(200, R"({"ok":true,"message":"done"})");

        // Allowed: one request, after the check.
        missing.clear();
        // Both records grow across the actions, so asked is emptied and the request count is noted
        // before the call.
        asked.clear();
        std::size_t before = wire.count();
        auto done = act(a.method, a.args);
        ASSERT_TRUE(done) << done.error().message;
        // One inner list means the check ran once with the full set, in order. A permanent ban
        // must therefore ask for both names together, not in two separate checks.
        EXPECT_EQ(asked, std::vector<std::vector<std::string>>{a.permissions});
        ASSERT_EQ(wire.count(), before + 1);
        const HttpRequest r = wire.last();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(target(r), kApi + a.path);
        EXPECT_EQ(Json::parse(r.body), a.body);
        EXPECT_EQ(r.timeout, 15s);
        EXPECT_EQ(r.bodyLimit, kMiB);

        // Each required permission withdrawn in turn: refused with the
        // check's text, nothing sent.
        for (const std::string& permission : a.permissions) {
            // The same call has just succeeded, so a console that remembered the earlier grant
            // would send the request here. A permanent ban takes two rounds, losing first the
            // punish permission and then the permanent-ban one.
            missing = permission;
            before = wire.count();
            auto refused = act(a.method, a.args);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().message, "this action requires the " + permission + " permission");
            EXPECT_EQ(wire.count(), before);
        }
    }
}

// Built without the fifth argument, the console has no check to ask and must refuse the change
// rather than treat it as allowed.
TEST_F(AdminConsoleTest, WithoutAPermissionCheckNothingIsSent) {
    StaffTools unwired{client, config, host, kStaffEndpoints};
    EXPECT_EQ(unwired.console().BroadcastMOTD("x").error().message, "sign-in is not available");
    EXPECT_EQ(wire.count(), 0u);
}

// A kick succeeds only when ok is true, and a missing message then gives an empty text. Otherwise
// the failure takes the first non-empty text of error and message, and falls back to "kick
// failed"; an empty error string counts as absent.
TEST_F(AdminConsoleTest, KickReadsItsReply) {
    struct KickCase {
        int status;
        std::string reply;
        std::string result;  // the message returned
        std::string error;   // or the failure
    };
    const std::vector<KickCase> cases = {
        {200, R"({"ok":true,"message":"Pim was kicked"})", "Pim was kicked", ""},
        {200, R"({"ok":true})", "", ""},
        {200, R"({"ok":false,"error":"not online","message":"ignored"})", "", "not online"},
        {200, R"({"ok":false,"error":"","message":"player is in combat"})", "", "player is in combat"},
        {200, R"({"ok":false})", "", "kick failed"},
        {200, R"({})", "", "kick failed"},
        {200, "not json", "", "invalid JSON reply at byte 2"},
    };
    for (const KickCase& c : cases) {
        SCOPED_TRACE(c.reply);
        answer(c.status, c.reply);
        auto kicked = act("KickPlayer", {"Pim"});
        // An empty error marks a row as a success, which is how the {"ok":true} row, with both
        // texts empty, is told from a failure.
        if (c.error.empty()) {
            ASSERT_TRUE(kicked) << kicked.error().message;
            EXPECT_EQ(*kicked, c.result);
        } else {
            ASSERT_FALSE(kicked);
            EXPECT_EQ(kicked.error().message, c.error);
        }
    }
}

// Kicking is not among the calls because it does read its reply. An empty body or HTML would make
// it fail, whereas these three operations go by the status alone.
TEST_F(AdminConsoleTest, ChangesSucceedOnAnyStatusBelow400WithoutReadingTheReply) {
    for (const auto& [status, body, ok] : std::vector<std::tuple<int, std::string, bool>>{
             {200, "", true}, {204, "", true}, {202, "<html>queued</html>", true}, {400, R"({"error":"no"})", false}}) {
        SCOPED_TRACE(status);
        answer(status, body);
        // Here missing is still empty, so the permission check passes and the status alone decides
        // the outcome.
        EXPECT_EQ(static_cast<bool>(act("BroadcastMOTD", {"hi"})), ok);
        EXPECT_EQ(static_cast<bool>(act("SetMaintenance", {true, "m"})), ok);
        EXPECT_EQ(static_cast<bool>(act("BanPlayer", {"Pim", "r", 0})), ok);
    }
}

}  // namespace
}  // namespace halvo::test
