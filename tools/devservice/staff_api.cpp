/*
 * Turns staff handlers into HTTP handlers that log, authorize, lock and reply in one fixed order,
 * and supplies the parsing, search and paging they lean on. A request enters the service state
 * twice: first to find whose token it carries, for the log, then for the permission checks and the
 * handler itself. In that second pass the world mutex is taken inside the state lock, and the
 * handler reaches both through a StaffCall. Its StaffReply goes out as JSON or raw bytes once both
 * locks are released. The request log has its own mutex, so reading it needs neither of them.
 */
#include "staff_api.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "crypto.hpp"
#include "staff_text.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

bool holds(const Account& account, std::string_view permission) {
    return std::ranges::find(account.permissions, permission) != account.permissions.end();
}

bool mayUseDataTools(const Account& account) {
    return holds(account, "game.cachemanager") || holds(account, "game.devtools");
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

bool StaffCall::mayDeploy() const { return holds(account, "game.cache-deploy"); }

StaffReply StaffReply::bytes(std::string contentType, std::string data) {
    // The JSON reply is only a placeholder, since StaffReply has no default constructor; wrap
    // ignores it once raw is set.
    StaffReply reply(Reply::ok(Json::object()));
    reply.raw = std::pair{std::move(contentType), std::move(data)};
    return reply;
}

void StaffRequestLog::record(const Request& req, bool hasBearer, Json account) {
    const std::string_view query = queryOf(req.target);
    Json pairs = Json::array();
    for (auto& [key, value] : queryPairs(query)) pairs.push_back(Json::array({key, value}));
    // The logged body is null when empty, parsed JSON when it parses, the plain text when it does
    // not, and a size and digest above kBodyLimit.
    Json body = nullptr;
    if (req.body.size() > kBodyLimit) {
        body = Json{{"_truncated", true}, {"bytes", req.body.size()}, {"sha256", sha256Hex(req.body)}};
    } else if (!req.body.empty()) {
        body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded()) body = req.body;
    }
    // Parsing and hashing happen before this lock. Numbering and appending share it, so entries_
    // stays in seq order.
    std::lock_guard lock(mu_);
    entries_.push_back(Json{{"seq", ++lastSeq_},
                            {"method", req.method},
                            {"path", req.path},
                            {"raw_path", req.target.substr(0, req.target.find('?'))},
                            {"query_string", std::string(query)},
                            {"query", std::move(pairs)},
                            {"body", std::move(body)},
                            {"has_bearer", hasBearer},
                            {"account", std::move(account)}});
    while (entries_.size() > kKept) entries_.pop_front();
}

Json StaffRequestLog::list(std::uint64_t since, std::size_t limit, const std::string& pathPrefix) const {
    std::lock_guard lock(mu_);
    Json out = Json::array();
    for (const auto& entry : entries_) {
        if (entry["seq"].get<std::uint64_t>() <= since) continue;
        if (!pathPrefix.empty() && !entry["path"].get_ref<const std::string&>().starts_with(pathPrefix)) continue;
        out.push_back(entry);
    }
    // Matches run oldest first, so the surplus is cut from the front: with limit 2, matches 5, 7
    // and 9 become 7 and 9.
    if (out.size() > limit) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() - limit));
    // last_seq is the newest number given out, even when the filters dropped that entry.
    return Json{{"requests", std::move(out)}, {"last_seq", lastSeq_}};
}

void StaffRequestLog::clear() {
    std::lock_guard lock(mu_);
    // lastSeq_ is kept, so a `since` value read before the clear still selects only later
    // requests.
    entries_.clear();
}

Routes::Handler StaffRoutes::wrap(StaffNeed need, StaffHandler handler) {
    // The lambda holds its own shared_ptr, so the service outlives the StaffRoutes object that
    // registered the route.
    return [service = service_, need, handler = std::move(handler)](const Request& req, Response& res) {
        const std::string token = bearerToken(req);
        Json who = service->state.with([&](ServiceData& data) -> Json {
            LauncherToken* record = token.empty() ? nullptr : data.findToken(token);
            Account* account = record ? data.accountById(record->accountId) : nullptr;
            return account ? Json(account->email) : Json(nullptr);
        });
        service->requests.record(req, !token.empty(), std::move(who));

        Json body = Json::object();
        if (!req.body.empty()) {
            body = Json::parse(req.body, nullptr, false);
            // This check comes before authorization, so a malformed body answers 400 even without
            // a valid token.
            if (body.is_discarded() || !body.is_object()) {
                send(res, Reply::error(400, "The request body is not a JSON object."));
                return;
            }
        }
        StaffReply out = service->state.with([&](ServiceData& data) -> StaffReply {
            // Routes with StaffNeed::none get this blank account as caller, even when a valid
            // token was sent.
            static const Account anonymous{};
            const Account* caller = &anonymous;
            if (need != StaffNeed::none) {
                LauncherToken* record = token.empty() ? nullptr : data.findToken(token);
                Account* account = record ? data.accountById(record->accountId) : nullptr;
                if (!account) {
                    return Reply::error(401, "unauthenticated", "Your launcher authorization is no longer valid.");
                }
                // Set before the permission checks, so a request refused with 403 still counts as
                // a use of the token.
                record->lastUsedAt = data.now();
                if (!mayUseDataTools(*account)) {
                    return Reply::error(
                        403, "This account may not use the game-data tools (it needs game.cachemanager or game.devtools).");
                }
                if (need == StaffNeed::deploy && !holds(*account, "game.cache-deploy")) {
                    return Reply::error(403, "This account may not publish to the live game (it needs game.cache-deploy).");
                }
                caller = account;
            }
            // Held until the handler returns. Taking it anywhere before the state lock would
            // reverse the lock order and could deadlock.
            std::lock_guard lock(service->mu);
            StaffCall call{service->world, data, *caller, data.now(), req, body};
            return handler(call);
        });
        if (out.raw) {
            res.status = 200;
            res.set_header("Cache-Control", "no-store");
            res.set_content(out.raw->second, out.raw->first);
            return;
        }
        send(res, out.json);
    };
}

void StaffRoutes::get(const std::string& pattern, StaffNeed need, StaffHandler handler) {
    routes_.Get(pattern, wrap(need, std::move(handler)));
}
void StaffRoutes::post(const std::string& pattern, StaffNeed need, StaffHandler handler) {
    routes_.Post(pattern, wrap(need, std::move(handler)));
}
void StaffRoutes::put(const std::string& pattern, StaffNeed need, StaffHandler handler) {
    routes_.Put(pattern, wrap(need, std::move(handler)));
}
void StaffRoutes::del(const std::string& pattern, StaffNeed need, StaffHandler handler) {
    routes_.Delete(pattern, wrap(need, std::move(handler)));
}

std::int64_t pathNumber(const Request& req, std::size_t group) {
    const std::string text = req.matches[static_cast<int>(group)];
    std::int64_t value = 0;
    // On overflow from_chars leaves value untouched, so a number beyond 64 bits reads as 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::optional<std::int64_t> intParam(const Request& req, const char* key, std::int64_t fallback, Reply& error) {
    if (!req.has_param(key)) return fallback;
    const std::string text = req.get_param_value(key);
    if (text.empty()) return fallback;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" yields 12 with end short of
    // the text; comparing end refuses it.
    if (ec != std::errc() || end != text.data() + text.size()) {
        error = Reply::error(422, std::string("The query parameter ") + key + " must be a whole number.");
        return std::nullopt;
    }
    return value;
}

std::optional<Paging> paging(const Request& req, Reply& error, std::int64_t defaultPer, std::int64_t maxPer) {
    auto page = intParam(req, "page", 1, error);
    auto per = intParam(req, "per", defaultPer, error);
    if (!page || !per) return std::nullopt;
    // An oversized per is not clamped to the maximum: with the defaults, per=900 reads as 200, not
    // 500.
    return Paging{std::max<std::int64_t>(*page, 1), *per >= 1 && *per <= maxPer ? *per : defaultPer};
}

Json pageJson(const std::vector<Json>& all, const Paging& p) {
    Json items = Json::array();
    const auto total = static_cast<std::int64_t>(all.size());
    // Pages count from 1: page 2 with per 200 starts at index 200. A start past the end gives
    // empty items but still the true total.
    const std::int64_t start = (p.page - 1) * p.per;
    for (std::int64_t i = start; i < total && i < start + p.per; ++i) items.push_back(all[static_cast<std::size_t>(i)]);
    return Json{{"total", total}, {"page", p.page}, {"per", p.per}, {"items", std::move(items)}};
}

bool searchMatches(const std::string& search, std::int64_t id, const std::string& name) {
    if (search.empty()) return true;
    // Digits are compared with the id as text, so "7" matches id 7 but "007" does not. A miss
    // falls through to the name, so "42" also finds names containing 42.
    if (std::ranges::all_of(search, [](unsigned char c) { return std::isdigit(c); }) && search.size() < 18) {
        if (std::to_string(id) == search) return true;
    }
    return lower(name).find(lower(search)) != std::string::npos;
}

std::optional<std::int64_t> intField(const Json& body, const char* key) {
    auto it = body.find(key);
    // A fraction such as 2.0 or a quoted number is refused as well, because only JSON integers
    // pass.
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

Json idList(const std::vector<std::int64_t>& ids) { return Json(ids); }

}  // namespace halvo::devservice
