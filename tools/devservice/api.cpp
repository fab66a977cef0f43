/*
 * Turns requests into values the routes can use and their results into HTTP replies. Routes read
 * the body through jsonBody and field, and pass back a Reply, which send writes out as JSON. Bad
 * input becomes an error reply or an empty string and not an exception.
 */
#include "api.hpp"

#include "base/html.hpp"

namespace halvo::devservice {

Reply Reply::error(int status, std::string_view error, std::string_view message) {
    Json body{{"error", error}};
    if (!message.empty()) body["message"] = message;
    return Reply{status, std::move(body)};
}

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    // Replies can carry tokens, secrets and recovery codes, so no cache may keep them.
    res.set_header("Cache-Control", "no-store");
    res.set_content(reply.body.dump(), "application/json; charset=utf-8");
}

std::optional<Json> jsonBody(const httplib::Request& req, httplib::Response& res) {
    // An empty body counts as an object without fields, so routes that need no input accept a bare
    // POST.
    if (req.body.empty()) return Json::object();
    // With exceptions turned off, a syntax error yields a discarded value, tested next. Valid JSON
    // such as [1] parses but is refused as well.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        send(res, Reply::error(400, "The request body is not a JSON object."));
        return std::nullopt;
    }
    return body;
}

// A missing key and a value of another type both read as empty: {"code": 123456} gives "", while
// {"code": "123456"} gives the digits.
std::string field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Caller callerOf(const httplib::Request& req) {
    return Caller{.userAgent = req.get_header_value("User-Agent"), .ipAddress = req.remote_addr};
}

std::string bearerToken(const httplib::Request& req) {
    constexpr std::string_view kPrefix = "Bearer ";
    std::string value = req.get_header_value("Authorization");
    return value.starts_with(kPrefix) ? value.substr(kPrefix.size()) : std::string();
}

Json signedInJson(const LauncherToken& token, const Account& account) {
    return Json{{"token", token.token}, {"expires_at", rfc3339(token.expiresAt)}, {"user", userJson(account)}};
}

std::optional<Reply> standingRefusal(const Account& account) {
    switch (account.standing) {
        case Standing::good: return std::nullopt;
        case Standing::banned: return Reply::error(403, "banned", "This account is banned.");
        case Standing::locked: return Reply::error(403, "account_locked", "This account is locked.");
        case Standing::disabled: return Reply::error(403, "account_disabled", "This account is disabled.");
    }
    // The switch has no default, so compilers can warn when a new standing lacks a case. This line
    // covers values outside the enumerators.
    return std::nullopt;
}

std::string markupEscape(std::string_view text) { return htmlEscape(text); }

}  // namespace halvo::devservice
