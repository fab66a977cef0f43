// The test control endpoints under "/_dev/" on the service port.
#include <charconv>

#include "api.hpp"
#include "control.hpp"
#include "crypto.hpp"
#include "totp.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

// Applies the members present in `patch` to `account`; false with `error`
// set when one has the wrong type or value.
bool patchAccount(Account& account, const Json& patch, std::string& error) {
    // The list is built aside and moved into `out` only when all items are strings, so a bad item
    // leaves the account's list as it was. An empty array is valid and clears the list.
    auto stringList = [](const Json& value, std::vector<std::string>& out) {
        if (!value.is_array()) return false;
        std::vector<std::string> items;
        for (const auto& item : value) {
            if (!item.is_string()) return false;
            items.push_back(item.get<std::string>());
        }
        out = std::move(items);
        return true;
    };
    bool rightsChanged = false;
    for (const auto& [key, value] : patch.items()) {
        bool ok = true;
        if (key == "email") {
            // "email" picks the account in the request body and is not itself a change, so it is
            // passed over rather than refused as unknown.
            continue;
        } else if (key == "active") {
            ok = value.is_boolean();
            if (ok) account.active = value.get<bool>();
        } else if (key == "permissions") {
            ok = stringList(value, account.permissions);
            rightsChanged = true;
        } else if (key == "roles") {
            ok = stringList(value, account.roles);
            rightsChanged = true;
        } else if (key == "effective_role" || key == "password" || key == "name" || key == "game_username" ||
                   key == "standing") {
            ok = value.is_string();
            if (!ok) break;
            std::string text = value.get<std::string>();
            if (key == "effective_role") account.effectiveRole = text;
            if (key == "password") account.password = text;
            if (key == "name") account.name = text;
            if (key == "game_username") account.gameUsername = text;
            if (key == "standing") {
                // Only a name that standingName() gives for one of these four values is accepted;
                // any other text leaves `ok` false and ends in the error below.
                ok = false;
                for (Standing s : {Standing::good, Standing::banned, Standing::locked, Standing::disabled}) {
                    if (standingName(s) == text) {
                        account.standing = s;
                        ok = true;
                    }
                }
            }
        } else {
            error = "unknown account member \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "wrong value for \"" + key + "\"";
            return false;
        }
    }
    // The service's rights version moves whenever the rights do.
    if (rightsChanged) {
        long long version = 0;
        const std::string& old = account.authorityVersion;
        // The version is a decimal number kept as text: "41" becomes "42". Text that does not
        // begin with a number leaves `version` at 0, so the result is "1". Permissions and roles
        // changed in one patch move it by one step, not two.
        std::from_chars(old.data(), old.data() + old.size(), version);
        account.authorityVersion = std::to_string(version + 1);
    }
    return true;
}

}  // namespace

// The handlers keep references to `state` and `control`, so both must outlive the server. Those
// that answer from service data build the reply inside state.with(), under the state lock, and
// send it after with() has returned. When jsonBody() gives nullopt it has already answered, so the
// handler just returns.
void registerControl(httplib::Server& server, DevState& state, Control& control) {
    server.Post("/_dev/faults", [&control](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        std::string error;
        auto fault = parseFault(*body, error);
        if (!fault) return send(res, Reply::error(400, error));
        // The fault goes to the end of its path's queue, behind those already waiting there.
        control.addFault(fault->server, fault->path, fault->fault);
        send(res, Reply::ok({{"ok", true}}));
    });

    server.Get("/_dev/counters", [&control](const Request&, Response& res) { send(res, Reply::ok(control.counters())); });

    server.Post("/_dev/reset", [&state, &control](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        control.reset();
        if (body->value("state", false)) {
            state.restoreSeed();
        } else {
            // Without "state": true just these five members are put back; accounts, launcher
            // tokens and play tokens stay as earlier requests left them. The zero offset undoes
            // what /_dev/clock added.
            state.with([](ServiceData& data) {
                data.announcement = Announcement{};
                data.news.reset();
                data.events.clear();
                data.clockOffset = std::chrono::seconds(0);
                data.failedSignIns.clear();
            });
        }
        send(res, Reply::ok({{"ok", true}}));
    });

    server.Get("/_dev/mixed", [&control](const Request&, Response& res) { send(res, Reply::ok(control.mixedState())); });
    server.Post("/_dev/mixed", [&control](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        if (control.mixedPort() == 0) return send(res, Reply::error(409, "No mixed port: start with --mixed-port."));
        std::string error;
        // The current mode is read back from its JSON form and handed to the parser as the
        // starting point, so a body with only "status" 302 leaves the redirect switched on or off
        // as it was. The braces below follow the member order of MixedRedirect: on, status,
        // except.
        Json state = control.mixedState();
        MixedRedirect current{state["redirect"].get<bool>(), state["status"].get<int>(),
                              state["except"].get<std::set<std::string>>()};
        auto mode = parseMixedRedirect(*body, std::move(current), error);
        if (!mode) return send(res, Reply::error(400, error));
        control.setMixedRedirect(std::move(*mode));
        send(res, Reply::ok(control.mixedState()));
    });

    server.Get("/_dev/events", [&state](const Request&, Response& res) {
        send(res, state.with([](ServiceData& data) { return Reply::ok({{"events", data.events}}); }));
    });

    server.Post("/_dev/play-token", [&state](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        send(res, state.with([&](ServiceData& data) {
            Account* account = data.accountByEmail(field(*body, "email"));
            if (!account) return Reply::error(404, "No account has that e-mail address.");
            std::string token = randomHex(32);
            // The expiry is counted from data.now(), the same clock /_dev/clock reports back,
            // while "expires_in" gives the lifetime as a plain number of seconds.
            data.playTokens[token] = PlayToken{.accountId = account->id, .expiresAt = data.now() + kPlayTokenLifetime};
            return Reply::ok({{"token", token}, {"expires_in", std::chrono::seconds(kPlayTokenLifetime).count()}});
        }));
    });

    server.Post("/_dev/revoke", [&state](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        send(res, state.with([&](ServiceData& data) {
            int revoked = 0;
            // A token takes precedence over an e-mail address given with it. One that is not on
            // record erases nothing and still answers 200 with "revoked" 0, whereas an e-mail
            // address without an account ends in the 400 below.
            if (std::string token = field(*body, "token"); !token.empty()) {
                revoked = static_cast<int>(data.tokens.erase(token));
            } else if (Account* account = data.accountByEmail(field(*body, "email"))) {
                revoked = data.revokeTokensOf(account->id);
            } else {
                return Reply::error(400, "Give a \"token\" or the \"email\" of an account.");
            }
            // Reached even when the count is 0; the refusal above returns first and records
            // nothing.
            data.record({{"kind", "dev_revoke"}, {"revoked", revoked}});
            return Reply::ok({{"revoked", revoked}});
        }));
    });

    server.Post("/_dev/clock", [&state](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        auto advance = body->find("advance_s");
        if (advance == body->end() || !advance->is_number_integer()) {
            return send(res, Reply::error(400, "\"advance_s\" must be an integer number of seconds."));
        }
        send(res, state.with([&](ServiceData& data) {
            // Steps add up: advancing by 60 and then by 30 gives an offset of 90, and a negative
            // number moves the clock back. "offset_s" reports the total, not the last step.
            data.clockOffset += std::chrono::seconds(advance->get<long long>());
            return Reply::ok({{"offset_s", data.clockOffset.count()}, {"now", rfc3339(data.now())}});
        }));
    });

    server.Post("/_dev/account", [&state](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        send(res, state.with([&](ServiceData& data) {
            Account* account = data.accountByEmail(field(*body, "email"));
            if (!account) return Reply::error(404, "No account has that e-mail address.");
            std::string error;
            if (!patchAccount(*account, *body, error)) return Reply::error(400, error);
            return Reply::ok({{"user", userJson(*account)}, {"standing", standingName(account->standing)}});
        }));
    });

    server.Get("/_dev/totp", [&state](const Request& req, Response& res) {
        std::string email = req.get_param_value("email");
        send(res, state.with([&](ServiceData& data) {
            Account* account = data.accountByEmail(email);
            if (!account) return Reply::error(404, "No account has that e-mail address.");
            // During enrolment the code comes from the secret being confirmed.
            const std::string& secret = account->hasAuthenticator() ? account->totpSecret : account->pendingTotpSecret;
            auto key = base32Decode(secret);
            // A missing secret and one that cannot be decoded both end in 409. The empty text is
            // tested by itself, so the outcome does not depend on how base32Decode() treats it.
            if (secret.empty() || !key) return Reply::error(409, "This account has no authenticator secret.");
            // The code is made for data.now() in whole seconds since 1970, so it belongs to the
            // service's clock rather than the caller's.
            auto unixNow = std::chrono::duration_cast<std::chrono::seconds>(data.now().time_since_epoch()).count();
            return Reply::ok({{"code", totpCode(*key, unixNow)}});
        }));
    });
}

}  // namespace halvo::devservice
