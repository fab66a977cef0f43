// The server console's changing operations: kick, ban, maintenance and the
// message of the day. Each first asks the service for the account again
// and requires the operation's permissions (`FreshPermissions`, the
// sign-in's own check, which also replaces the current user), so that a
// permission withdrawn since sign-in takes effect at once; a refusal sends
// nothing. No operation retries.
//
// Thread safety: the operations keep no state; any thread may call them at
// the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "service/login_types.hpp"
#include "staff/request_table.hpp"

namespace halvo {

// Fetches the account afresh and requires every named permission, in the
// order given; fails with its own text.
using FreshPermissions = std::function<Result<User>(const std::vector<std::string>& names)>;

class ServerConsole {
public:
    // `env` must outlive this object. Without `fresh` every changing
    // operation fails with "sign-in is not available".
    ServerConsole(const staff::StaffEnv& env, FreshPermissions fresh);

    // The service's message on success; a refusal fails with the reply's
    // "error", else its "message", else "kick failed".
    Result<std::string> KickPlayer(std::string username);
    // A duration of 1 hour or more is a timed ban; 0 or less is permanent
    // and needs "game.moderation.permanent-ban" as well.
    Result<void> BanPlayer(std::string username, std::string reason, std::int64_t durationHours);
    Result<void> SetMaintenance(bool enabled, std::string message);
    Result<void> BroadcastMOTD(std::string message);

private:
    Result<Json> act(const std::vector<std::string>& permissions, const staff::StaffRequest& row, const Json& args);

    const staff::StaffEnv& env_;
    FreshPermissions fresh_;
};

}  // namespace halvo
