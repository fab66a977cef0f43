// Log ingest. The launcher sends the game client's log records in batches,
// {"entries": [{"level", "logger"?, "msg", "ts", "throwable"?}...],
// "session_uuid"}, with the player's bearer token. The service keeps them
// per session UUID, in arrival order, the newest kKeptPerSession of each,
// so a test can read back what a launcher delivered.
#include "log_ingest.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

constexpr std::size_t kKeptPerSession = 100'000;

struct SessionLog {
    std::deque<Json> entries;
    std::uint64_t received = 0;  // every entry accepted, kept or not
    std::uint64_t batches = 0;
    std::int64_t accountId = 0;  // the account of the last batch
};

struct IngestStore {
    std::mutex mu;
    std::map<std::string, SessionLog> sessions;
};

// Why the body is refused, or "" when it is a valid batch. Level, message
// and time stamp are required strings; logger and throwable optional ones.
std::string invalidBatch(const Json& body) {
    const auto session = body.find("session_uuid");
    if (session == body.end() || !session->is_string() || session->get_ref<const std::string&>().empty()) {
        return "session_uuid is required";
    }
    const auto entries = body.find("entries");
    if (entries == body.end() || !entries->is_array()) return "entries must be a list";
    for (const auto& entry : *entries) {
        if (!entry.is_object()) return "every entry must be an object";
        for (const char* key : {"level", "msg", "ts"}) {
            auto it = entry.find(key);
            if (it == entry.end() || !it->is_string()) return std::string("every entry needs a string ") + key;
        }
        for (const char* key : {"logger", "throwable"}) {
            auto it = entry.find(key);
            if (it != entry.end() && !it->is_string()) return std::string(key) + " must be a string";
        }
    }
    return {};
}

Json sessionJson(const std::string& uuid, const SessionLog& log, bool withEntries) {
    Json out{
        {"session_uuid", uuid}, {"received", log.received}, {"batches", log.batches}, {"account_id", log.accountId}};
    if (withEntries) {
        Json entries = Json::array();
        for (const auto& entry : log.entries) entries.push_back(entry);
        out["entries"] = std::move(entries);
    }
    return out;
}

}  // namespace

void registerLogIngest(Routes& service, httplib::Server& controlServer, DevState& state) {
    auto store = std::make_shared<IngestStore>();

    service.Post("/api/launcher/log-ingest", [&state, store](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        withSignedIn(state, req, res, [&](ServiceData&, LauncherToken&, Account& account) -> Reply {
            if (std::string why = invalidBatch(*body); !why.empty()) return Reply::error(422, why);
            auto& entries = (*body)["entries"];
            std::lock_guard lock(store->mu);
            SessionLog& log = store->sessions[(*body)["session_uuid"].get<std::string>()];
            for (auto& entry : entries) log.entries.push_back(std::move(entry));
            while (log.entries.size() > kKeptPerSession) log.entries.pop_front();
            log.received += entries.size();
            ++log.batches;
            log.accountId = account.id;
            return Reply::ok({{"ok", true}, {"accepted", entries.size()}});
        });
    });

    // ?session=UUID: that session with its entries (none received: zero
    // counts and an empty list). Without it: every session, counts only.
    controlServer.Get("/_dev/log-ingest", [store](const Request& req, Response& res) {
        std::lock_guard lock(store->mu);
        if (req.has_param("session")) {
            const std::string uuid = req.get_param_value("session");
            auto it = store->sessions.find(uuid);
            send(res, Reply::ok(sessionJson(uuid, it == store->sessions.end() ? SessionLog{} : it->second, true)));
            return;
        }
        Json sessions = Json::array();
        for (const auto& [uuid, log] : store->sessions) sessions.push_back(sessionJson(uuid, log, false));
        send(res, Reply::ok({{"sessions", sessions}}));
    });
    controlServer.Delete("/_dev/log-ingest", [store](const Request&, Response& res) {
        std::lock_guard lock(store->mu);
        store->sessions.clear();
        send(res, Reply::ok({{"ok", true}}));
    });
}

}  // namespace halvo::devservice
