/*
 * Sends the console's changing operations as POST rows of the request table. Every public method
 * calls act(), which has the permissions confirmed before runStaffRequest may send the row.
 * Arguments travel as a positional JSON array, so their order, count and types must match the
 * parameters the row declares. KickPlayer takes its shaped reply apart; the others pass the result
 * through done(), which keeps only success or the error.
 */
#include "staff/server_console.hpp"

#include <chrono>
#include <utility>

namespace halvo {

using namespace staff;
using namespace std::chrono_literals;

namespace {

const Shape kKickReply = record({{"ok", boolean()}, {"message", text()}, {"error", text()}});

// The body of a changing request is all that matters; its reply is read
// only by the kick.
Reply replyNotRead() {
    // Text takes the body as it comes, so an answer that is not JSON still counts as success; the
    // conversion then swaps it for null.
    return {Reply::Kind::Text, {}, [](Json) -> Result<Json> { return Json(nullptr); }, {}};
}

// Each name in `body` becomes a key holding the argument of that name, so it must also be in
// `params`. The rows carry no checks, because act() does the gating before a row runs.
StaffRequest action(std::string name, std::string path, std::vector<Param> params, std::vector<BodyKey> body,
                    Reply reply = replyNotRead()) {
    return {.name = std::move(name),
            .params = std::move(params),
            .request = postJSONWithLimit(std::move(path), 15s, kOneMiB),
            .body = std::move(body),
            .reply = std::move(reply)};
}

const StaffRequest& kickRow() {
    static const StaffRequest row =
        action("KickPlayer", "/launcher/kick", {textArg("username")}, {"username"}, json(kKickReply));
    return row;
}

// The permanent row leaves the "duration_hours" key out altogether instead of sending 0, which is
// why one operation needs two rows.
const StaffRequest& banRow(bool timed) {
    static const StaffRequest timedBan =
        action("BanPlayer", "/launcher/ban", {textArg("username"), textArg("reason"), integerArg("duration_hours")},
               {"username", "reason", "duration_hours"});
    static const StaffRequest permanentBan =
        action("BanPlayer", "/launcher/ban", {textArg("username"), textArg("reason")}, {"username", "reason"});
    return timed ? timedBan : permanentBan;
}

const StaffRequest& maintenanceRow() {
    static const StaffRequest row =
        action("SetMaintenance", "/launcher/maintenance", {boolArg("enabled"), textArg("message")}, {"enabled", "message"});
    return row;
}

const StaffRequest& motdRow() {
    static const StaffRequest row = action("BroadcastMOTD", "/launcher/motd", {textArg("message")}, {"message"});
    return row;
}

Result<void> done(const Result<Json>& sent) {
    if (!sent) return std::unexpected(sent.error());
    return {};
}

}  // namespace

ServerConsole::ServerConsole(const StaffEnv& env, FreshPermissions fresh) : env_(env), fresh_(std::move(fresh)) {}

Result<Json> ServerConsole::act(const std::vector<std::string>& permissions, const StaffRequest& row, const Json& args) {
    // Calling an empty std::function would throw, so this test has to come first.
    if (!fresh_) return fail("sign-in is not available");
    if (auto user = fresh_(permissions); !user) return std::unexpected(std::move(user.error()));
    return runStaffRequest(env_, row, args);
}

Result<std::string> ServerConsole::KickPlayer(std::string username) {
    auto reply = act({"game.command.kick"}, kickRow(), Json::array({std::move(username)}));
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Reading through a const Json needs the key to exist; this relies on the shape filling in
    // members the reply lacks, so a missing "ok" reads as false and counts as a refusal.
    const Json& r = *reply;
    if (r["ok"].get<bool>()) return r["message"].get<std::string>();
    for (const char* key : {"error", "message"})
        if (const auto& text = r[key].get_ref<const std::string&>(); !text.empty()) return fail(text);
    return fail("kick failed");
}

Result<void> ServerConsole::BanPlayer(std::string username, std::string reason, std::int64_t durationHours) {
    // Decided once so that permissions, row and argument count agree: 24 picks the timed row with
    // three arguments, 0 or -5 the permanent row with two.
    const bool timed = durationHours >= 1;
    if (timed)
        return done(act({"game.moderation.punish"}, banRow(true),
                        Json::array({std::move(username), std::move(reason), durationHours})));
    return done(act({"game.moderation.punish", "game.moderation.permanent-ban"}, banRow(false),
                    Json::array({std::move(username), std::move(reason)})));
}

Result<void> ServerConsole::SetMaintenance(bool enabled, std::string message) {
    return done(act({"game.live-sync"}, maintenanceRow(), Json::array({enabled, std::move(message)})));
}

Result<void> ServerConsole::BroadcastMOTD(std::string message) {
    return done(act({"game.live-sync"}, motdRow(), Json::array({std::move(message)})));
}

}  // namespace halvo
