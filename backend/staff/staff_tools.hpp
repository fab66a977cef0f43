// The staff tools' subsystem: the backend of the game-data editors. Most
// operations are rows of the request tables (staff_rows.hpp) run through
// the common shape of request_table.hpp; the few with logic of their own
// are members here.
//
// Thread safety: every operation may run on any worker thread at the same
// time as any other; they share nothing but the launcher token, which they
// only read. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "host/host.hpp"
#include "service/service_client.hpp"
#include "staff/request_table.hpp"
#include "staff/map_editors.hpp"
#include "staff/server_console.hpp"

namespace halvo {

class ConfigStore;

class StaffTools {
public:
    // `client`, `config` and `host` must outlive this object. `host` is
    // empty until the window shell has started. `fresh` is the permission
    // check of the server console's changing operations.
    StaffTools(ServiceClient& client, const ConfigStore& config, const HostSlot& host, ServiceEndpoints endpoints,
               FreshPermissions fresh = {}, MapEditors::CurrentUser currentUser = {});

    // Every request row of the staff tools, in the order they are bound.
    [[nodiscard]] const std::vector<staff::StaffRequest>& requests() const { return rows_; }
    // Runs one row with the page's arguments.
    [[nodiscard]] Result<Json> run(const staff::StaffRequest& row, const Json& args) const;
    // The same answer as JSON text (runStaffRequestText), as the bridge sends it.
    [[nodiscard]] Result<JsonText> runText(const staff::StaffRequest& row, const Json& args) const;
    // What hand-written operations of other files need.
    [[nodiscard]] const staff::StaffEnv& env() const { return env_; }
    [[nodiscard]] Host* host() const { return host_.get(); }

    // Bound methods with logic of their own.

    // "/_halvo/item-icons/ID.png", served by the asset handler. No sign-in.
    std::string CacheItemIconURL(std::int64_t id);
    // The one cache the editors work on. No sign-in; never fails.
    Json CacheGetActiveSource();
    // The source and six counts, asked one after the other; a count that
    // could not be had is -1. Signed out: all counts 0 and "error": "not
    // signed in", nothing sent. Never fails.
    Json CacheGetStats();
    // A player's avatar models (not a staff path; the token goes along when
    // there is one). An empty type asks for "both". A reply that does not
    // decode fails with "avatar parse error: " and the decoder's text.
    Result<Json> GetPlayerAvatar(std::string username, std::string type);
    // See staff::exportTexture.
    Result<std::string> CacheExportTexture(std::int64_t slot, std::string format, std::string data);

    // Kick, ban, maintenance and the message of the day.
    [[nodiscard]] ServerConsole& console() { return console_; }
    // The external map editors; `currentUser` of the constructor gates them.
    [[nodiscard]] MapEditors& mapEditors() { return mapEditors_; }

private:
    staff::StaffEnv env_;
    const HostSlot& host_;
    std::vector<staff::StaffRequest> rows_;
    ServerConsole console_;
    MapEditors mapEditors_;
};

}  // namespace halvo
