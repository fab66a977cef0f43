/*
 * Gathers the request rows of the staff areas into one table and runs them against a shared
 * service environment, next to a few operations that need code of their own. Rows go through the
 * common runner; the avatar lookup and the cache counts build their own URLs, send them through
 * the same client and fit the replies to the shapes declared at the top. The environment and the
 * rows are set up once by the constructor, while the token and the host are looked up again by the
 * operations that use them.
 */
#include "staff/staff_tools.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "staff/staff_rows.hpp"
#include "staff/texture_export.hpp"
#include "state/config.hpp"

namespace halvo {

using namespace staff;

namespace {

// The record of a count reply: only its total is read.
const Shape kCountReply = record({{"total", integer()}});

const Shape kAvatarPart = record({
    {"modelId", integer()},
    {"slot", integer()},
    {"source", text()},
    {"sourceId", integer()},
    {"recolorOriginal", listOf(integer())},
    {"recolorTarget", listOf(integer())},
    {"retextureOriginal", listOf(integer()), omitEmpty},
    {"retextureTarget", listOf(integer()), omitEmpty},
    {"translateX", integer()},
    {"translateY", integer()},
    {"translateZ", integer()},
});

const Shape kAvatarModels = record({
    {"modelIds", listOf(integer())},
    {"parts", listOf(kAvatarPart), omitEmpty},
    {"recolorOriginal", listOf(integer())},
    {"recolorTarget", listOf(integer())},
    {"retextureOriginal", listOf(integer()), omitEmpty},
    {"retextureTarget", listOf(integer()), omitEmpty},
    {"appearanceRecolorOriginal", listOf(integer()), omitEmpty},
    {"appearanceRecolorTarget", listOf(integer()), omitEmpty},
});

const Shape kPlayerAvatar = record({{"username", text()},
                                    {"gender", text()},
                                    {"full", kAvatarModels.orNull(), omitEmpty},
                                    {"head", kAvatarModels.orNull(), omitEmpty}});

// The order of the calls is the order in which the rows are bound, sprite rows last.
// registerStaffMethods keeps references to the elements, so the finished vector must not grow or
// be reordered afterwards.
std::vector<StaffRequest> allRows() {
    std::vector<StaffRequest> rows;
    for (auto&& area : {cacheEditorRequests(), npcRequests(), textureRequests(), definitionRequests(),
                        deployRequests(), storeRequests(), dropRequests(), placementRequests(), adminRequests(),
                        spriteRequests()})
        rows.insert(rows.end(), area.begin(), area.end());
    return rows;
}

}  // namespace

// Members are initialised in the order the class declares them: console_ is given env_, so env_
// has to stay declared before it.
StaffTools::StaffTools(ServiceClient& client, const ConfigStore& config, const HostSlot& host,
                       ServiceEndpoints endpoints, FreshPermissions fresh, MapEditors::CurrentUser currentUser)
    : env_{client, config, std::move(endpoints)},
      host_(host),
      rows_(allRows()),
      console_(env_, std::move(fresh)),
      mapEditors_(config, host, std::move(currentUser)) {}

Result<Json> StaffTools::run(const StaffRequest& row, const Json& args) const {
    return runStaffRequest(env_, row, args);
}

Result<JsonText> StaffTools::runText(const StaffRequest& row, const Json& args) const {
    return runStaffRequestText(env_, row, args);
}

std::string StaffTools::CacheItemIconURL(std::int64_t id) { return "/_halvo/item-icons/" + std::to_string(id) + ".png"; }

Json StaffTools::CacheGetActiveSource() {
    return Json{{"id", "kort-live"},
                {"name", "KORT/Halvo live cache"},
                {"url", env_.endpoints.service("/data/cache")},
                {"is_default", true}};
}

Json StaffTools::CacheGetStats() {
    // Pairs a path segment with its key in the answer. Neither can be derived from the other:
    // "sprite-groups" fills "sprite_count".
    static constexpr std::array<std::pair<const char*, const char*>, 6> kCounts = {{
        {"items", "item_count"},
        {"npcs", "npc_count"},
        {"locs", "loc_count"},
        {"seqs", "seq_count"},
        {"sprite-groups", "sprite_count"},
        {"interfaces", "interface_count"},
    }};
    Json stats = {{"source", CacheGetActiveSource()}};
    // Set before the token check, so that the signed-out answer still carries every count key.
    for (const auto& [kind, key] : kCounts) stats[key] = 0;

    // Read once, so all six requests carry the same token.
    const std::string token = env_.config.token();
    if (token.empty()) {
        stats["error"] = "not signed in";
        return stats;
    }
    using namespace std::chrono_literals;
    for (const auto& [kind, key] : kCounts) {
        // One entry per page is enough, as only the total is used: "npcs" asks for
        // "/launcher/admin/cache/npcs?per=1".
        const std::string url = env_.apiURL(std::string("/launcher/admin/cache/") + kind + "?per=1");
        auto body = env_.client.exchange({"GET", url, nullptr, "application/json", token, 10s, kOneMiB, {}});
        // A failed request and a body that does not decode end in the same error state. That count
        // alone becomes -1, which keeps it apart from a real total of 0, and the loop goes on with
        // the next kind.
        Result<Json> reply = body ? decodeShapedReply(*body, kCountReply) : std::unexpected(body.error());
        stats[key] = reply ? (*reply)["total"].get<std::int64_t>() : -1;
    }
    return stats;
}

Result<Json> StaffTools::GetPlayerAvatar(std::string username, std::string type) {
    if (type.empty()) type = "both";
    const std::string url = env_.apiURL("/player/" + pathSegmentEscape(username) + "/avatar") + "?" +
                            encodeQuery({{"type", type}});
    auto body = env_.client.getRaw(url, env_.config.token());
    if (!body) return std::unexpected(body.error());
    auto value = parseReply(*body);
    // Request errors above pass through as they are; only parse and shape failures get this
    // prefix.
    if (!value) return failWrapped("avatar parse error", value.error());
    if (auto shaped = kPlayerAvatar.apply(*value); !shaped) return failWrapped("avatar parse error", shaped.error());
    // Returns the same object the shape was applied to; without the move the whole document would
    // be copied.
    return std::move(*value);
}

Result<std::string> StaffTools::CacheExportTexture(std::int64_t slot, std::string format, std::string data) {
    return exportTexture(host_.get(), slot, format, data);
}

}  // namespace halvo
