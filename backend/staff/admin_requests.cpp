// The server console's reading operations: the game server's state, the
// players online, the staff dashboard's figures and the tail of the game
// and login servers' logs. Each needs only a signed-in launcher token; the
// changing operations, which re-check permissions first, are in
// server_console.cpp.
#include <chrono>

#include "staff/staff_rows.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

// The fetch time is declared as plain text, so nothing here asks for it to be parsed as a date.
const Shape kServerState = record({{"game_server_up", boolean()},
                                   {"cache_cdn_up", boolean()},
                                   {"online_players", integer()},
                                   {"game_uptime_s", integer()},
                                   {"fetched_at", text()}});

// Must stay above kLivePlayers, whose initialiser reads it: objects at namespace scope in one
// source file are initialised in the order they are defined.
const Shape kLivePlayer = record({{"username", text()},
                                  {"x", integer()},
                                  {"y", integer()},
                                  {"height", integer()},
                                  {"combat_level", integer()},
                                  {"rank", text()},
                                  {"authority_version", text()}});

// The server wraps the list in an object; GetLivePlayers checks against this shape and then hands
// on only the inner array.
const Shape kLivePlayers = record({{"players", listOf(kLivePlayer)}});

// The keys under "versions" are not fixed here, only that their values are text, while the other
// fields are named one by one.
const Shape kAdminStats = record({{"open_appeals", integer()},
                                  {"active_bans", integer()},
                                  {"client_logs_today", integer()},
                                  {"permissions_count", integer()},
                                  {"roles_count", integer()},
                                  {"diagnostic_bundles", integer()},
                                  {"versions", mapOf(text())},
                                  {"fetched_at", text()}});

const Shape kServerLogSnapshot = record({{"source", text()},
                                         {"label", text()},
                                         {"cursor", text()},
                                         {"content", text()},
                                         {"size", integer()},
                                         {"modified_at", text()},
                                         {"from_offset", integer()},
                                         {"to_offset", integer()},
                                         {"full_reset", boolean()}});

// Passes by returning nullopt and refuses by returning the message. The argument becomes part of
// the request path, so it is held to two exact, case-sensitive names: "Game" or an empty text is
// refused.
Check knownLogSource() {
    return custom([](const CallArgs& a) -> std::optional<std::string> {
        const std::string& source = a.text("source");
        if (source == "game" || source == "login") return std::nullopt;
        return "unknown server log source: " + source;
    });
}

}  // namespace

// Each entry describes one operation as data: its name, the checks, the GET request and the
// expected reply. Nothing is sent while the table is built. A new reading operation needs its own
// entry with signedIn() among the checks, as the existing ones have.
std::vector<StaffRequest> adminRequests() {
    // Designated initialisers must follow the member order of StaffRequest, so keep the sequence
    // name, params, checks, request, query, reply. For GetLivePlayers, a reply of {"players":
    // [...]} becomes just [...]; the lambda owns its copy of the reply, so the array can be moved
    // out. In GetServerLogDelta, "source" fills the placeholder in the path and is therefore
    // missing from the query list.
    return {
        {.name = "GetServerState",
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/server-state", 10s, kOneMiB),
         .reply = json(kServerState)},
        {.name = "GetLivePlayers",
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/live-players", 10s, kOneMiB),
         .reply = json(kLivePlayers, [](Json reply) -> Result<Json> { return std::move(reply["players"]); })},
        {.name = "GetAdminStats",
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/admin-stats", 10s, kOneMiB),
         .reply = json(kAdminStats)},
        {.name = "GetServerLogDelta",
         .params = {textArg("source"), textArg("cursor"), integerArg("offset"), integerArg("limit")},
         .checks = {signedIn(), knownLogSource()},
         .request = getJSONWithLimit("/launcher/server-logs/{source}", 10s, kOneMiB),
         .query = {{"cursor", whenNotEmpty}, {"offset", clamped(0, kMaxInteger, 0)}, {"limit", boundedTo(1024, 131072)}},
         .reply = json(kServerLogSnapshot)},
    };
}

}  // namespace halvo::staff
