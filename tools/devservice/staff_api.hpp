// What the staff tools' handlers share: the world and its lock, the record
// of received staff requests that tests read back, the permission gate, and
// small helpers for paging, search and query parameters.
//
// Every staff route is added through `StaffRoutes`, which records the
// request first (before any check, so a test also sees requests that were
// refused), resolves the bearer token like the rest of the launcher API
// (401 "unauthenticated"), refuses accounts without the permission the
// route needs (403 with a sentence), and runs the handler with the world
// locked. Lock order: the service state, then the world.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api.hpp"
#include "staff_world.hpp"

namespace halvo::devservice {

// The staff requests the service received, newest last, for tests to read
// back (GET /_dev/staff/requests). Never holds credentials: the bearer
// token is reduced to whether one was sent and whose it was.
class StaffRequestLog {
public:
    static constexpr std::size_t kKept = 500;
    // Request bodies above this size are kept as their length and digest.
    static constexpr std::size_t kBodyLimit = 256 * 1024;

    void record(const httplib::Request& req, bool hasBearer, Json account);
    [[nodiscard]] Json list(std::uint64_t since, std::size_t limit, const std::string& pathPrefix) const;
    void clear();

private:
    mutable std::mutex mu_;
    std::deque<Json> entries_;
    std::uint64_t lastSeq_ = 0;
};

struct StaffService {
    StaffService(DevState& state, std::filesystem::path seedDir, StaffWorld world, WorldSize size = WorldSize::small)
        : state(state), seedDir(std::move(seedDir)), size(size), world(std::move(world)) {}

    DevState& state;
    std::filesystem::path seedDir;
    WorldSize size;  // the world a reset rebuilds
    std::mutex mu;  // guards `world`; taken inside the state lock
    StaffWorld world;
    StaffRequestLog requests;
};

// What a handler gets: the world (locked), the caller, the service time and
// the request with its JSON body ({} when there is none).
struct StaffCall {
    StaffWorld& world;
    ServiceData& service;
    const Account& account;
    TimePoint now;
    const httplib::Request& req;
    const Json& body;

    [[nodiscard]] bool mayDeploy() const;
};

// A JSON reply, or raw bytes with their content type.
struct StaffReply {
    StaffReply(Reply reply) : json(std::move(reply)) {}  // NOLINT: handlers return Reply::ok/error directly
    [[nodiscard]] static StaffReply bytes(std::string contentType, std::string data);

    Reply json;
    std::optional<std::pair<std::string, std::string>> raw;
};

enum class StaffNeed {
    none,       // no token needed (player avatars)
    dataTools,  // "game.cachemanager" or "game.devtools"
    deploy,     // a data tool permission and "game.cache-deploy"
};

using StaffHandler = std::function<StaffReply(StaffCall&)>;

class StaffRoutes {
public:
    StaffRoutes(Routes& routes, std::shared_ptr<StaffService> service) : routes_(routes), service_(std::move(service)) {}

    void get(const std::string& pattern, StaffNeed need, StaffHandler handler);
    void post(const std::string& pattern, StaffNeed need, StaffHandler handler);
    void put(const std::string& pattern, StaffNeed need, StaffHandler handler);
    void del(const std::string& pattern, StaffNeed need, StaffHandler handler);

private:
    [[nodiscard]] Routes::Handler wrap(StaffNeed need, StaffHandler handler);

    Routes& routes_;
    std::shared_ptr<StaffService> service_;
};

// --- helpers ---

inline constexpr const char* kAdminCache = "/api/launcher/admin/cache";

// The n-th regex group of the route as a number (routes only match digits).
[[nodiscard]] std::int64_t pathNumber(const httplib::Request& req, std::size_t group = 1);

// An integer query parameter; `fallback` when absent or empty, nullopt (with
// the reply set) when it is not a whole number.
[[nodiscard]] std::optional<std::int64_t> intParam(const httplib::Request& req, const char* key, std::int64_t fallback,
                                                   Reply& error);

struct Paging {
    std::int64_t page = 1;
    std::int64_t per = 200;
};
// page below 1 reads as 1; per outside 1..maxPer reads as defaultPer.
[[nodiscard]] std::optional<Paging> paging(const httplib::Request& req, Reply& error, std::int64_t defaultPer = 200,
                                           std::int64_t maxPer = 500);
// {total, page, per, items} of the page's slice of `all`.
[[nodiscard]] Json pageJson(const std::vector<Json>& all, const Paging& paging);

// Whether a record matches a list search: empty matches all; digits match
// the id; otherwise the name, ignoring case.
[[nodiscard]] bool searchMatches(const std::string& search, std::int64_t id, const std::string& name);

// An integer member of a JSON body; nullopt when absent, null or not an integer.
[[nodiscard]] std::optional<std::int64_t> intField(const Json& body, const char* key);

[[nodiscard]] Json idList(const std::vector<std::int64_t>& ids);

// Why a record's fields (items, locs, seqs) or an interface definition
// cannot be stored, or "" (staff_cache.cpp).
[[nodiscard]] std::string recordProblem(const StaffWorld& world, const std::string& noun, const Json& fields);
[[nodiscard]] std::string interfaceProblem(const StaffWorld& world, std::int64_t id, const Json& def);
// The staged interface definition, else the live one, else null.
[[nodiscard]] const Json* workingInterface(const StaffWorld& world, std::int64_t id);

// Registration of the areas (one file each).
void registerStaffCache(StaffRoutes& routes);
void registerStaffNpcs(StaffRoutes& routes);
void registerStaffTextures(StaffRoutes& routes);
void registerStaffDefinitions(StaffRoutes& routes);
void registerStaffDeploy(StaffRoutes& routes);
// Sprite groups (before the cache area, whose sprite-group count they serve).
void registerStaffSprites(StaffRoutes& routes);
// The full cache repack; its download streams outside the world lock.
void registerStaffRepack(StaffRoutes& routes, Routes& service, std::shared_ptr<StaffService> staff);
void registerStaffRepackControl(httplib::Server& controlServer, std::shared_ptr<StaffService> service);
void registerStaffControl(httplib::Server& controlServer, std::shared_ptr<StaffService> service);
// The live-game areas, each gated by its own permissions.
void registerStaffStores(StaffRoutes& routes);
void registerStaffDrops(StaffRoutes& routes);
void registerStaffServer(StaffRoutes& routes, httplib::Server& controlServer, std::shared_ptr<StaffService> service);
// The caller of a live-game route when signed in and holding any of
// `anyOf` (any signed-in account when empty); else nullptr with the 401 or
// 403 reply in `refusal`.
[[nodiscard]] const Account* liveCaller(StaffCall& call, std::initializer_list<std::string_view> anyOf, Reply& refusal);

// Builds the world from `dataDir`/staff and adds every staff route and its
// /_dev/staff/ control. The service lives as long as the servers. The error
// names the seed file that could not be used.
[[nodiscard]] std::expected<std::shared_ptr<StaffService>, std::string> registerStaff(
    Routes& service, httplib::Server& controlServer, DevState& state, const std::filesystem::path& dataDir,
    WorldSize size = WorldSize::small);

}  // namespace halvo::devservice
