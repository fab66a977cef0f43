// What the API handlers share: replies in the service's JSON shapes, request
// body and bearer token reading, and the registration function of each
// subsystem file.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "control.hpp"
#include "state.hpp"

namespace halvo::devservice {

// One answer of the API. Error replies carry the envelope
// {"error": code-or-sentence, "message": sentence}.
struct Reply {
    int status = 200;
    Json body = Json::object();

    [[nodiscard]] static Reply ok(Json body) { return Reply{200, std::move(body)}; }
    [[nodiscard]] static Reply error(int status, std::string_view error, std::string_view message = {});
};

void send(httplib::Response& res, const Reply& reply);

// The request body as a JSON object; an empty body counts as {}. Anything
// else is answered with 400 and gives nullopt.
[[nodiscard]] std::optional<Json> jsonBody(const httplib::Request& req, httplib::Response& res);

// A string member of `object`, or "" when absent or not a string.
[[nodiscard]] std::string field(const Json& object, const char* key);

// Text made safe for HTML and SVG markup (element content and quoted
// attribute values).
[[nodiscard]] std::string markupEscape(std::string_view text);

[[nodiscard]] Caller callerOf(const httplib::Request& req);

// The token of an "Authorization: Bearer TOKEN" header, or "".
[[nodiscard]] std::string bearerToken(const httplib::Request& req);

// Resolves the caller's bearer token under the state lock and runs
// `fn(ServiceData&, LauncherToken&, Account&) -> Reply`; a missing, unknown,
// revoked or expired token is answered with 401 instead.
template <class Fn>
void withSignedIn(DevState& state, const httplib::Request& req, httplib::Response& res, Fn&& fn) {
    std::string token = bearerToken(req);
    Reply reply = state.with([&](ServiceData& data) -> Reply {
        LauncherToken* record = token.empty() ? nullptr : data.findToken(token);
        Account* account = record ? data.accountById(record->accountId) : nullptr;
        if (!account) {
            return Reply::error(401, "unauthenticated", "Your launcher authorization is no longer valid.");
        }
        record->lastUsedAt = data.now();
        return fn(data, *record, *account);
    });
    send(res, reply);
}

// The reply of a sign-in that produced a token: {"token", "expires_at", "user"}.
[[nodiscard]] Json signedInJson(const LauncherToken& token, const Account& account);

// Why `account` may not sign in, as the error reply; nullopt when it may.
[[nodiscard]] std::optional<Reply> standingRefusal(const Account& account);

// One registration function per subsystem file. Handlers added through
// `Routes` get the faults queued for their path.
void registerSignIn(Routes& server, DevState& state);
void registerAccount(Routes& server, DevState& state);
void registerDevice(Routes& server, DevState& state);
void registerHandoff(Routes& server, DevState& state);
void registerWebSite(Routes& server, DevState& state);
// The test control endpoints take the server itself: they are never faulted.
void registerControl(httplib::Server& server, DevState& state, Control& control);

}  // namespace halvo::devservice
