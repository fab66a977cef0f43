// The running game server as the staff console sees it: its state, the
// players online (a kick or a ban takes a player off the list), bans, the
// maintenance switch and the message of the day (both part of what GET
// /api/launcher announces to every launcher), dashboard figures, and two
// growing logs (game, login) read in stretches by cursor and offset.
//
// A log's cursor names the log file ("game-3" is the third game log); a
// rotation starts a new file, and a reader still holding the old cursor is
// told to start over (full_reset) and gets the new file from its start.
//
// Test control under /_dev/staff/: POST server (state and players online),
// POST server-logs (append lines, rotate, make a log unavailable), POST
// permission (withdraw or restore one permission of an account, as an
// administrator would between sign-in and an action), GET server, and POST
// underlay (serve one region's terrain tile as text instead of a PNG).
#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "staff_api.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

const std::string kApi = "/api/launcher";

// Compares ASCII names without regard to case; texts of different length are unequal. The
// parameters are unsigned char because std::tolower is undefined for negative values other than
// EOF.
bool lowerEquals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// An exact, case-sensitive match; there are no wildcards and no permission that implies another.
bool holds(const Account& a, std::string_view permission) {
    return std::ranges::find(a.permissions, permission) != a.permissions.end();
}

// The one place that fixes the shape of a player entry. The seed data and the control route both
// build on it, so a field added here appears in both.
Json player(std::string name, std::int64_t x, std::int64_t y, std::int64_t height, std::int64_t combat, std::string rank) {
    return {{"username", std::move(name)}, {"x", x}, {"y", y}, {"height", height}, {"combat_level", combat},
            {"rank", std::move(rank)}, {"authority_version", "1"}};
}

// Ends the line with a single newline. The generated part of a log counts on lines of equal width,
// so a change to this format has to keep the width constant.
std::string logLine(TimePoint when, std::string_view text) { return rfc3339(when) + " " + std::string(text) + "\n"; }

// Fills in the starting world once, on first use, and does nothing afterwards. It changes shared
// state without locking, so the caller must already hold the world; registerControl does so
// through withServer.
void seed(GameServer& s, TimePoint now) {
    if (s.seeded) return;
    s.seeded = true;
    // 49 hours and 12 minutes before the first use, so game_uptime_s begins at 49 * 3600 + 12 * 60
    // = 177120 seconds.
    s.startedAt = now - std::chrono::hours(49) - std::chrono::minutes(12);
    s.players = Json::array({player("Pim", 3222, 3218, 0, 3, "player"), player("Zezima", 3093, 3493, 0, 126, "player"),
                             player("Sam", 3208, 3220, 1, 99, "server-admin"), player("Hana", 2964, 3378, 0, 45, "helper"),
                             player("Tess", 3164, 3487, 0, 88, "player")});
    s.activeBans = 4;
    // The map keys are the names used in the URL and in cursors. The labels are more than display
    // text: generatedLine compares against "Login server" to choose the wording, so renaming one
    // here changes the generated lines.
    s.logs["game"] = {"Game server", 1, "", now, true, 0, {}};
    s.logs["login"] = {"Login server", 1, "", now, true, 0, {}};
    for (auto& [source, log] : s.logs) {
        log.generatedLines = s.generatedLogLines;
        // The generated lines end 41 minutes ago and the written ones below start 40 minutes ago,
        // so the times keep rising across the seam between the two parts.
        log.generatedUntil = now - std::chrono::minutes(41);
    }
    // Forty lines for each log, one per minute, from 40 minutes ago (i = 0) to 1 minute ago (i =
    // 39).
    for (int i = 0; i < 40; ++i) {
        s.logs["game"].content += logLine(now - std::chrono::minutes(40 - i), fmt::format("[world-1] tick {} ok, {} players", 1000 + i, 5));
        s.logs["login"].content += logLine(now - std::chrono::minutes(40 - i), fmt::format("[login] session {} accepted", 7000 + i));
    }
}

// Generated line `i` of a log: the same width for every i below 10^8, so
// its offset is i times the width.
std::string generatedLine(const ServerLog& log, std::int64_t i) {
    const TimePoint when = log.generatedUntil - std::chrono::seconds(log.generatedLines - 1 - i);
    if (log.label == "Login server") return logLine(when, fmt::format("[login] session {:08} accepted", i));
    // The player figure runs from 5 to 304 and is padded to three places, and the tick to eight,
    // so that the width does not vary with i.
    return logLine(when, fmt::format("[world-1] tick {:08} ok, {:3} players", i, 5 + i % 300));
}

// The way for staff routes to reach the game server: it makes sure the world is seeded, with the
// time of the request, before anything is read from it.
GameServer& server(StaffCall& c) {
    seed(c.world.live.server, c.now);
    return c.world.live.server;
}

// Takes the first player whose name matches regardless of case, so "zezima" removes "Zezima". It
// returns right after the erase, because the iterator may no longer be used then. False means that
// nobody by that name was online.
bool removePlayer(GameServer& s, const std::string& name) {
    for (auto it = s.players.begin(); it != s.players.end(); ++it)
        if (lowerEquals((*it)["username"].get<std::string>(), name)) {
            s.players.erase(it);
            return true;
        }
    return false;
}

// Cuts one stretch out of a log and says where it lies. A reader passes cursor and to_offset back
// on the next call to continue. With cursor "game-2", size 500, offset 300 and limit 1024 it gets
// bytes 300 to 500; sending offset 500 next gives empty content until the log grows.
Json logSnapshot(const std::string& source, const ServerLog& log, const std::string& cursor, std::int64_t offset,
                 std::int64_t limit) {
    const std::string current = fmt::format("{}-{}", source, log.generation);
    const std::int64_t size = log.size();
    Json out = {{"source", source}, {"label", log.label}, {"cursor", ""}, {"content", ""}, {"size", 0},
                {"modified_at", ""}, {"from_offset", 0}, {"to_offset", 0}, {"full_reset", false}};
    // An unavailable log has the same fields, but an empty cursor and zero sizes. Asking again
    // without a cursor later does not count as a rotation.
    if (!log.available) return out;
    bool reset = false;
    if (!cursor.empty() && cursor != current) reset = true;  // the log was rotated
    // An offset beyond the end is treated as a reset even without a cursor. An offset equal to the
    // size is fine: it is what a reader has once it has caught up.
    if (offset > size) reset = true;                          // or cut short
    // After a reset the asked-for offset belongs to another file, so reading starts at 0. A
    // matching cursor leaves the offset as it is.
    if (reset || cursor.empty()) offset = reset ? 0 : std::clamp<std::int64_t>(offset, 0, size);
    const std::int64_t end = std::min(size, offset + limit);
    out["cursor"] = current;
    out["content"] = log.slice(offset, end);
    out["size"] = size;
    out["modified_at"] = rfc3339(log.modifiedAt);
    out["from_offset"] = offset;
    out["to_offset"] = end;
    out["full_reset"] = reset;
    return out;
}

// Holding any one of these is enough to see the players. The array behind an initializer_list at
// namespace scope lives as long as the list itself, so passing it to liveCaller at request time is
// valid.
const std::initializer_list<std::string_view> kServerView = {"view-admin", "game.admin-panel", "game.command.kick",
                                                             "game.moderation.punish", "game.live-sync"};

// Registered with StaffNeed::none because the handlers check the caller themselves through
// liveCaller, which lets routes differ in the permissions they accept. A new route here has to
// make that call too, before it touches the server.
void registerRoutes(StaffRoutes& routes) {
    routes.get(kApi + "/server-state", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        // The empty list asks for no permission: any account with a valid token may read the
        // state.
        if (!liveCaller(c, {}, refusal)) return refusal;
        GameServer& s = server(c);
        const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(c.now - s.startedAt).count();
        return Reply::ok({{"game_server_up", s.up},
                          {"cache_cdn_up", s.cdnUp},
                          {"online_players", s.up ? s.players.size() : 0},
                          {"game_uptime_s", s.up ? uptime : 0},
                          {"fetched_at", rfc3339(c.now)}});
    });
    routes.get(kApi + "/live-players", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, kServerView, refusal)) return refusal;
        GameServer& s = server(c);
        // One copy serves both the list and the count, so the two agree.
        const Json players = s.up ? s.players : Json::array();
        return Reply::ok({{"players", players}, {"count", players.size()}});
    });
    routes.get(kApi + "/admin-stats", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {"view-admin"}, refusal)) return refusal;
        GameServer& s = server(c);
        // Sets count distinct names over all accounts: a permission held by two accounts counts
        // once. The appeals, client logs, bundles and versions below are fixed figures.
        std::set<std::string> permissions, roles;
        for (const Account& a : c.service.accounts) {
            permissions.insert(a.permissions.begin(), a.permissions.end());
            roles.insert(a.roles.begin(), a.roles.end());
        }
        return Reply::ok({{"open_appeals", 2},
                          {"active_bans", s.activeBans},
                          {"client_logs_today", 17},
                          {"permissions_count", permissions.size()},
                          {"roles_count", roles.size()},
                          {"diagnostic_bundles", 3},
                          {"versions", {{"client", "317.4.2"}, {"android", "1.9.0"}, {"launcher_next", "2.4.0"}}},
                          {"fetched_at", rfc3339(c.now)}});
    });
    // The pattern admits just the two names that seed() creates, and that is why the lookup with
    // at() below finds its log.
    routes.get(kApi + "/server-logs/(game|login)", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {"view server logs"}, refusal)) return refusal;
        auto offset = intParam(c.req, "offset", 0, refusal);
        auto limit = intParam(c.req, "limit", 65536, refusal);
        // intParam is handed the refusal to fill in; an empty result means that the parameter
        // could not be used and the refusal is ready to return.
        if (!offset || !limit) return refusal;
        if (*offset < 0 || *limit < 1024 || *limit > 131072)
            return Reply::error(422, "offset must be 0 or more and limit 1024 to 131072.");
        const std::string source = c.req.matches[1];
        // Must come before s.logs is read, since this call is what creates the logs on first use.
        GameServer& s = server(c);
        return Reply::ok(logSnapshot(source, s.logs.at(source), c.req.get_param_value("cursor"), *offset, *limit));
    });
    routes.post(kApi + "/kick", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {"game.command.kick"}, refusal)) return refusal;
        const std::string name = field(c.body, "username");
        if (name.empty()) return Reply::error(422, "username is required.");
        GameServer& s = server(c);
        // A stopped server or a player who is not online is an ordinary answer with ok set to
        // false, not an HTTP error. Missing permission and a missing name do use error statuses.
        if (!s.up) return Reply::ok({{"ok", false}, {"error", ""}, {"message", "The game server is not running."}});
        if (!removePlayer(s, name)) return Reply::ok({{"ok", false}, {"error", name + " is not online."}});
        // The kick is also written to the game log, so someone following the log sees it. The name
        // appears as the caller typed it, not as it stood in the player list.
        s.logs["game"].content += logLine(c.now, "[world-1] " + name + " was kicked by staff");
        s.logs["game"].modifiedAt = c.now;
        return Reply::ok({{"ok", true}, {"message", name + " was kicked from the game."}});
    });
    routes.post(kApi + "/ban", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        // What counts is whether the key is present. A duration that is present but unusable is
        // refused with 422 further down instead of quietly becoming a permanent ban.
        const bool timed = c.body.contains("duration_hours");
        const Account* who = liveCaller(c, {"game.moderation.punish"}, refusal);
        if (!who) return refusal;
        // A permanent ban takes a second permission on top of the one that liveCaller checked.
        // Timed bans skip this test.
        if (!timed && !holds(*who, "game.moderation.permanent-ban"))
            return Reply::error(403, "A permanent ban needs game.moderation.permanent-ban.");
        const std::string name = field(c.body, "username");
        if (name.empty()) return Reply::error(422, "username is required.");
        auto hours = intField(c.body, "duration_hours");
        // The upper limit of 8760 hours is 365 * 24, one year. The test for an empty value comes
        // first, so the comparisons never read a missing number.
        if (timed && (!hours || *hours < 1 || *hours > 8760))
            return Reply::error(422, "duration_hours must be a whole number from 1 to 8760.");
        GameServer& s = server(c);
        // The result is ignored on purpose of the flow: a player who is offline is banned just the
        // same, and one who is online leaves the list.
        removePlayer(s, name);
        // Counts on from the 4 bans that seed() sets. Those have no entries in s.bans, so the
        // number and the length of that list need not agree.
        ++s.activeBans;
        s.bans.push_back({{"username", name},
                          {"reason", field(c.body, "reason")},
                          {"duration_hours", timed ? Json(*hours) : Json(nullptr)},
                          {"by", who->name},
                          {"at", rfc3339(c.now)}});
        return Reply::ok({{"ok", true}, {"message", name + (timed ? " was banned." : " was banned permanently.")}});
    });
    routes.post(kApi + "/maintenance", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {"game.live-sync"}, refusal)) return refusal;
        if (!c.body.contains("enabled") || !c.body["enabled"].is_boolean())
            return Reply::error(422, "enabled must be true or false.");
        c.service.announcement.maintenance = c.body["enabled"].get<bool>();
        // The message is replaced on each accepted call, also when maintenance is switched off, so
        // an earlier text does not linger.
        c.service.announcement.maintenanceMessage = field(c.body, "message");
        return Reply::ok({{"ok", true}, {"maintenance", c.service.announcement.maintenance}});
    });
    routes.post(kApi + "/motd", StaffNeed::none, [](StaffCall& c) -> StaffReply {
        Reply refusal;
        if (!liveCaller(c, {"game.live-sync"}, refusal)) return refusal;
        // The type is tested before get, which would throw for another type. An empty string is
        // accepted and leaves the message of the day blank.
        if (!c.body.contains("message") || !c.body["message"].is_string())
            return Reply::error(422, "message must be a string.");
        c.service.announcement.motd = c.body["message"].get<std::string>();
        return Reply::ok({{"ok", true}});
    });
}

void registerControl(httplib::Server& control, std::shared_ptr<StaffService> service) {
    // Lock order as everywhere: the state, then the world.
    auto withServer = [service](auto&& fn) {
        // Runs fn with both locks held and returns its Reply. The handlers call send on the result
        // afterwards, so the response is written once the locks are released. Taking the two locks
        // the other way round could deadlock with a thread that follows the stated order.
        return service->state.with([&](ServiceData& data) {
            std::lock_guard lock(service->mu);
            // Seeds here as well, so a control call that comes before the first staff request
            // works on the full starting world and is not overwritten by seeding later.
            seed(service->world.live.server, data.now());
            return fn(data, service->world.live.server);
        });
    };
    control.Get("/_dev/staff/server", [withServer](const Request&, Response& res) {
        send(res, withServer([](ServiceData& data, GameServer& s) {
                 return Reply::ok({{"game_server_up", s.up},
                                   {"players", s.players},
                                   {"bans", s.bans},
                                   {"active_bans", s.activeBans},
                                   {"maintenance", data.announcement.maintenance},
                                   {"maintenance_message", data.announcement.maintenanceMessage},
                                   {"motd", data.announcement.motd}});
             }));
    });
    control.Post("/_dev/staff/server", [withServer](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        send(res, withServer([&](ServiceData&, GameServer& s) -> Reply {
                 if (body->contains("game_server_up")) {
                     if (!(*body)["game_server_up"].is_boolean()) return Reply::error(400, "game_server_up must be true or false");
                     s.up = (*body)["game_server_up"].get<bool>();
                 }
                 if (body->contains("players")) {
                     const Json& list = (*body)["players"];
                     if (!list.is_array()) return Reply::error(400, "players must be a list");
                     // The new list is built aside and takes the place of the old one after its
                     // last entry has been accepted, so a bad entry leaves the current players as
                     // they were.
                     Json players = Json::array();
                     for (const Json& p : list) {
                         if (p.is_string()) players.push_back(player(p.get<std::string>(), 3222, 3218, 0, 3, "player"));
                         else if (p.is_object() && p.contains("username")) {
                             // Starts from a default player and lays the given fields over it.
                             // {"username": "Bo", "x": 1} becomes Bo at x 1, with y 3218, combat
                             // level 3 and rank "player".
                             Json full = player("", 3222, 3218, 0, 3, "player");
                             full.update(p);
                             players.push_back(std::move(full));
                         } else return Reply::error(400, "each player is a name or an object with a username");
                     }
                     s.players = std::move(players);
                 }
                 return Reply::ok({{"players", s.players}, {"game_server_up", s.up}});
             }));
    });
    control.Post("/_dev/staff/server-logs", [withServer](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        send(res, withServer([&](ServiceData& data, GameServer& s) -> Reply {
                 const std::string source = field(*body, "source");
                 auto it = s.logs.find(source);
                 if (it == s.logs.end()) return Reply::error(400, "source must be game or login");
                 ServerLog& log = it->second;
                 // Rotation comes before the appending below, so one call can rotate the log and
                 // put the first lines into the new file.
                 if (body->value("rotate", false)) {
                     // The generation is part of the cursor, so raising it is what makes
                     // logSnapshot answer the next read with a reset.
                     ++log.generation;
                     log.content.clear();
                     // Without this the new file would still begin with the generated lines of the
                     // old one, as they are not part of content.
                     log.generatedLines = 0;
                     log.modifiedAt = data.now();
                 }
                 if (body->contains("available")) log.available = body->value("available", true);
                 if (body->contains("append")) {
                     if (!(*body)["append"].is_array()) return Reply::error(400, "append must be a list of lines");
                     // Entries that are not strings are skipped. The others get the current time
                     // in front and a newline behind, as logLine does for the seeded lines.
                     for (const Json& line : (*body)["append"])
                         if (line.is_string()) log.content += logLine(data.now(), line.get<std::string>());
                     log.modifiedAt = data.now();
                 }
                 return Reply::ok({{"cursor", fmt::format("{}-{}", source, log.generation)},
                                   {"size", log.size()},
                                   {"available", log.available}});
             }));
    });
    // {"corrupt_region": N or null}: that region's tile is served as text.
    control.Post("/_dev/staff/underlay", [service](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        std::lock_guard lock(service->mu);
        PlacementWorld& w = service->world.live.placements;
        // A missing key and an explicit null both clear the setting, so posting an empty object
        // ends the fault.
        const Json region = body->value("corrupt_region", Json());
        if (!region.is_null() && !region.is_number_integer())
            return send(res, Reply::error(400, "corrupt_region must be a region number or null"));
        w.corruptRegion = region.is_null() ? std::nullopt : std::optional<std::int64_t>(region.get<std::int64_t>());
        send(res, Reply::ok({{"corrupt_region", region}}));
    });
    control.Post("/_dev/staff/permission", [service](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        const std::string email = field(*body, "email"), permission = field(*body, "permission");
        if (permission.empty() || !body->contains("granted") || !(*body)["granted"].is_boolean())
            return send(res, Reply::error(400, "email, permission and granted (true or false) are required"));
        // Touches accounts alone, so the state is enough and the world lock is not taken.
        // liveCaller reads the permissions anew on each request, so the change counts from the
        // next one.
        send(res, service->state.with([&](ServiceData& data) -> Reply {
                 Account* a = data.accountByEmail(email);
                 if (!a) return Reply::error(404, "no account " + email);
                 // Removing first serves both cases: withdrawing is then done, and granting a
                 // permission that is already held leaves one copy instead of two.
                 std::erase(a->permissions, permission);
                 if ((*body)["granted"].get<bool>()) a->permissions.push_back(permission);
                 return Reply::ok({{"email", a->email}, {"permissions", a->permissions}});
             }));
    });
}

}  // namespace

std::int64_t ServerLog::size() const {
    const std::int64_t width = generatedLines > 0 ? static_cast<std::int64_t>(generatedLine(*this, 0).size()) : 0;
    return generatedLines * width + static_cast<std::int64_t>(content.size());
}

// Returns bytes from (included) to to (excluded), treating the generated lines and content as one
// text. Callers keep 0 <= from and to <= size(). Just the lines that the range touches are made,
// so a read far into a huge log stays cheap.
std::string ServerLog::slice(std::int64_t from, std::int64_t to) const {
    std::string out;
    if (generatedLines > 0) {
        const auto width = static_cast<std::int64_t>(generatedLine(*this, 0).size());
        const std::int64_t generatedEnd = generatedLines * width;
        for (std::int64_t line = from / width; line < generatedLines && line * width < to; ++line) {
            const std::string text = generatedLine(*this, line);
            const std::int64_t start = line * width;
            const std::int64_t a = std::max(from, start) - start, b = std::min(to, start + width) - start;
            out.append(text, static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
        }
        // Shifts the range so that it counts from the start of content. With 600 generated bytes,
        // 590 to 620 becomes 0 to 20: the loop gave 10 bytes and content adds 20. A range that
        // ended among the generated lines leaves to at or below 0, and nothing more is appended.
        from = std::max<std::int64_t>(from - generatedEnd, 0);
        to -= generatedEnd;
    }
    if (to > from) out.append(content, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    return out;
}

// Finds the account behind the request's token and checks that it holds at least one of the given
// permissions. It returns the account, or null with refusal filled in, so the caller must test the
// result and return the refusal. The pointer refers to the service's own account and is meant for
// use within this request.
const Account* liveCaller(StaffCall& c, std::initializer_list<std::string_view> anyOf, Reply& refusal) {
    const std::string token = bearerToken(c.req);
    LauncherToken* record = token.empty() ? nullptr : c.service.findToken(token);
    Account* account = record ? c.service.accountById(record->accountId) : nullptr;
    // A missing token, an unknown one and one whose account no longer exists all end here, with
    // the same answer.
    if (!account) {
        refusal = Reply::error(401, "unauthenticated", "Your launcher authorization is no longer valid.");
        return nullptr;
    }
    // Noted before the permissions are checked, so a request refused with 403 also counts as use
    // of the token.
    record->lastUsedAt = c.now;
    if (anyOf.size() == 0 || std::ranges::any_of(anyOf, [&](std::string_view p) { return holds(*account, p); }))
        return account;
    // Joins the accepted permissions into the message, for example "view-admin or game.live-sync",
    // so the refusal names what would have been enough.
    std::string names;
    for (std::string_view p : anyOf) names += (names.empty() ? "" : " or ") + std::string(p);
    refusal = Reply::error(403, "This account may not do that (it needs " + names + ").");
    return nullptr;
}

// The staff routes get their service and world with each StaffCall; the control handlers have no
// such call object, so they capture the shared pointer and keep the service alive.
void registerStaffServer(StaffRoutes& routes, httplib::Server& controlServer, std::shared_ptr<StaffService> service) {
    registerRoutes(routes);
    registerControl(controlServer, std::move(service));
}

}  // namespace halvo::devservice
