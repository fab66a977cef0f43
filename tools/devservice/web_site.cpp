// The public web site, as far as the launcher opens it: the home page,
// privacy, appeal, password reset, the profile, the browser pairing page,
// the human verification page and the landing of the web hand-off.
//
// Every action is a plain HTML form that POSTs back, so a person, a browser
// test or a test with a plain HTTP client can complete each flow.
#include <algorithm>

#include "api.hpp"
#include "crypto.hpp"
#include "totp.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

// Set by /sso and read back by the profile page.
constexpr std::string_view kCookie = "halvo_site";

// Escapes the title but inserts `body` as it stands, so a caller must run markupEscape over any
// value it puts into the body.
void sendPage(Response& res, int status, std::string_view title, std::string_view body) {
    std::string html = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" + markupEscape(title) + R"( · Halvo</title>
<style>
body{font:16px/1.5 system-ui,sans-serif;margin:0;background:#14161b;color:#e8e6e3}
header{background:#1f232b;padding:12px 24px;display:flex;gap:18px;align-items:center}
header a{color:#c9b37e;text-decoration:none}header strong{color:#fff;margin-right:auto}
main{max-width:560px;margin:32px auto;padding:0 24px}
.code{font:700 32px/1.2 ui-monospace,monospace;letter-spacing:4px;background:#1f232b;padding:12px 18px;display:inline-block;border-radius:6px}
form{margin:16px 0}label{display:block;margin:8px 0}input{font:inherit;padding:6px 8px;width:100%;box-sizing:border-box}
button{font:inherit;padding:8px 18px;margin-right:8px;border:0;border-radius:4px;cursor:pointer}
.approve{background:#3d8b4f;color:#fff}.deny{background:#8b3d3d;color:#fff}
.error{color:#ff8a80}.done{color:#9ccc65}
</style></head><body>
<header><strong>Halvo</strong><a href="/">Home</a><a href="/user/profile">Profile</a><a href="/appeal">Appeal</a><a href="/privacy">Privacy</a></header>
<main>
<h1>)" + markupEscape(title) + "</h1>\n" +
                       std::string(body) + "\n</main></body></html>\n";
    res.status = status;
    // Pages show codes and the state of a request at one moment, so the browser is told not to
    // keep a copy that it could show again later.
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

// Walks the "a=1; b=2" pairs of the Cookie header and returns the first value whose name matches,
// or "" when there is none. The "=" is part of the prefix, so a cookie named halvo_site2 is not
// taken for halvo_site.
std::string cookieValue(const Request& req, std::string_view name) {
    std::string cookies = req.get_header_value("Cookie");
    std::string prefix = std::string(name) + "=";
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos) end = cookies.size();
        // A view into `cookies`, which spares a copy per pair; the value that is found is copied
        // out before `cookies` goes away.
        std::string_view part(cookies.data() + at, end - at);
        while (part.starts_with(' ')) part.remove_prefix(1);
        if (part.starts_with(prefix)) return std::string(part.substr(prefix.size()));
        at = end + 1;
    }
    return {};
}

// The form of a pairing that waits for a person: a sign-in form, or for a
// device-key second factor, a confirmation of the account already known.
std::string pairingForm(const Pairing& pairing, const Account* challenged, std::string_view error) {
    std::string html = "<p>Check that the launcher shows this code:</p>\n<p class=\"code\" id=\"verification-code\">" +
                       markupEscape(pairing.verificationCode) + "</p>\n";
    if (!error.empty()) html += "<p class=\"error\" id=\"error\">" + markupEscape(error) + "</p>\n";
    // Goes into both forms as the hidden field `c`, through which the POST finds this pairing
    // again. It is escaped because it lands inside an attribute.
    std::string code = markupEscape(pairing.deviceCode);
    html += "<form method=\"post\" action=\"/launcher/pair/approve\">\n<input type=\"hidden\" name=\"c\" value=\"" +
            code + "\">\n";
    // With a known account the person only confirms its name; the password fields are left out,
    // and the approve route does not ask for them either.
    if (challenged) {
        html += "<p>Confirm the sign-in of <b>" + markupEscape(challenged->name) + "</b> with this device.</p>\n";
    } else {
        html += "<label>E-mail <input name=\"email\" type=\"email\" autocomplete=\"username\" required></label>\n"
                "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
                "required></label>\n"
                "<label>Authenticator or recovery code (accounts with two-factor sign-in) "
                "<input name=\"code\" autocomplete=\"one-time-code\"></label>\n";
    }
    html += "<button class=\"approve\" id=\"approve\" type=\"submit\">Approve</button>\n</form>\n"
            "<form method=\"post\" action=\"/launcher/pair/deny\"><input type=\"hidden\" name=\"c\" value=\"" +
            code + "\"><button class=\"deny\" id=\"deny\" type=\"submit\">Deny</button></form>\n";
    return html;
}

// Checks the password form of a pairing; the text says what is wrong.
std::optional<std::string> checkSignInForm(ServiceData& data, const Request& req, Account*& account) {
    // `account` is an output and is overwritten even when the check fails. The caller may use it
    // only when no problem text comes back, and it is not null then.
    account = data.accountByEmail(req.get_param_value("email"));
    // An unknown address and a wrong password give the same text, so the answer does not tell
    // which addresses have accounts. The null test must come first, as the password is read
    // through the pointer.
    if (!account || account->password != req.get_param_value("password")) return "E-mail or password is incorrect.";
    // Comes after the password check, so the standing is told only to someone who knows the
    // password.
    if (account->standing != Standing::good) return "This account cannot sign in (" + std::string(standingName(account->standing)) + ").";
    if (!account->hasAuthenticator()) return std::nullopt;
    std::string code = req.get_param_value("code");
    // Apps often show the code in groups: "123 456" becomes "123456", the six characters
    // totpMatches insists on. The parameter is unsigned char because std::isspace is undefined for
    // negative values.
    std::erase_if(code, [](unsigned char c) { return std::isspace(c); });
    // Null when the stored secret is not valid base32. No authenticator code can match then, but a
    // recovery code still can.
    auto key = base32Decode(account->totpSecret);
    // Uses the service clock, so an offset added by a test moves the expected code too.
    auto unixNow = std::chrono::duration_cast<std::chrono::seconds>(data.now().time_since_epoch()).count();
    if (key && totpMatches(*key, code, unixNow)) return std::nullopt;
    auto used = std::ranges::find(account->recoveryCodes, code);
    if (!code.empty() && used != account->recoveryCodes.end()) {
        // A recovery code works once. It is removed under the same lock that found it, so two
        // requests cannot both spend it.
        account->recoveryCodes.erase(used);
        return std::nullopt;
    }
    return code.empty() ? "This account needs its authenticator code." : "That code doesn't match.";
}

// These pages touch no state, which is why no DevState is passed in. The two POST handlers ignore
// what was sent and give a fixed answer.
void registerStaticPages(Routes& server) {
    server.Get("/", [](const Request&, Response& res) {
        sendPage(res, 200, "Welcome to Halvo",
                 "<p>This is the development copy of the Halvo web site, served on loopback for the launcher.</p>\n"
                 "<ul><li><a href=\"/user/profile\">Your profile</a></li><li><a href=\"/forgot-password\">Forgot "
                 "password?</a></li><li><a href=\"/appeal\">Appeal a ban</a></li><li><a href=\"/privacy\">Privacy"
                 "</a></li></ul>");
    });
    server.Get("/privacy", [](const Request&, Response& res) {
        sendPage(res, 200, "Privacy",
                 "<p>The launcher sends the service your sign-in, an install identifier, a device hash made from "
                 "basic system facts, and the logs and crash reports of the game client.</p>\n"
                 "<p>Nothing is shared with third parties. Ask support to delete your data at any time.</p>");
    });
    server.Get("/appeal", [](const Request&, Response& res) {
        sendPage(res, 200, "Appeal",
                 "<p>Locked out? Tell us what happened.</p>\n<form method=\"post\" action=\"/appeal\">"
                 "<label>E-mail <input name=\"email\" type=\"email\" required></label>"
                 "<label>What happened <input name=\"message\" required></label>"
                 "<button class=\"approve\" type=\"submit\">Send appeal</button></form>");
    });
    server.Post("/appeal", [](const Request&, Response& res) {
        sendPage(res, 200, "Appeal", "<p class=\"done\">Your appeal was received. We answer by e-mail.</p>");
    });
    server.Get("/forgot-password", [](const Request&, Response& res) {
        sendPage(res, 200, "Forgot password",
                 "<form method=\"post\" action=\"/forgot-password\"><label>E-mail <input name=\"email\" "
                 "type=\"email\" required></label><button class=\"approve\" type=\"submit\">Send reset link"
                 "</button></form>");
    });
    server.Post("/forgot-password", [](const Request&, Response& res) {
        sendPage(res, 200, "Forgot password",
                 "<p class=\"done\">If an account uses that address, a reset link is on its way.</p>");
    });
}

void registerProfile(Routes& server, DevState& state) {
    // The web hand-off lands here: a valid ticket becomes a site session
    // cookie and the browser goes on to the target path.
    server.Get("/sso", [&state](const Request& req, Response& res) {
        std::string ticket = req.get_param_value("ticket");
        auto landed = state.with([&](ServiceData& data) -> std::optional<std::string> {
            auto it = data.ssoTickets.find(ticket);
            if (it == data.ssoTickets.end()) return std::nullopt;
            // Copied because the erase on the next line destroys the ticket, while its expiry,
            // account and target are still needed.
            SsoTicket found = it->second;
            data.ssoTickets.erase(it);  // single use
            // Tested after the erase, so an expired ticket is removed as well. A ticket is already
            // dead at the exact moment of expiresAt.
            if (data.now() >= found.expiresAt) return std::nullopt;
            std::string session = randomHex(32);
            data.siteSessions[session] = found.accountId;
            // HttpOnly keeps page scripts from reading the cookie, Secure limits it to HTTPS, and
            // SameSite=Lax still sends it when a person follows a link to the site.
            res.set_header("Set-Cookie",
                           std::string(kCookie) + "=" + session + "; Path=/; HttpOnly; Secure; SameSite=Lax");
            data.record({{"kind", "sso_landed"}, {"target", found.target}});
            return found.target;
        });
        // Unknown, used and expired tickets end up here alike, and the page does not say which it
        // was.
        if (!landed) {
            sendPage(res, 410, "Link expired",
                     "<p class=\"error\">This sign-in link has expired or was already used.</p>"
                     "<p><a href=\"/\">Go to the home page</a></p>");
            return;
        }
        res.status = 302;
        // The target comes from the stored ticket and not from the request, so editing the link
        // cannot change where the browser goes.
        res.set_header("Location", *landed);
    });

    server.Get("/user/profile", [&state](const Request& req, Response& res) {
        std::string session = cookieValue(req, kCookie);
        // The page text is built in full under the lock, because the Account pointer must not be
        // used after it is released. What leaves the lambda is a plain string.
        auto html = state.with([&](ServiceData& data) -> std::optional<std::string> {
            auto it = data.siteSessions.find(session);
            // Stays null both when the session is unknown and when its account no longer exists;
            // either way the visitor counts as signed out. A missing cookie gives "", which is
            // never stored as a session.
            Account* account = it == data.siteSessions.end() ? nullptr : data.accountById(it->second);
            if (!account) return std::nullopt;
            // `discord` is null when nothing is linked, so its kind is checked before a field is
            // read from it.
            std::string discord = account->discord.is_object() ? field(account->discord, "username") : "";
            return "<p id=\"signed-in\">Signed in as <b>" + markupEscape(account->name) + "</b> (" + markupEscape(account->email) +
                   ")</p>\n<h2 id=\"username\">Game name</h2><p>" + markupEscape(account->gameUsername) +
                   "</p>\n<h2 id=\"discord\">Discord</h2><p>" +
                   (discord.empty() ? std::string("No Discord account is linked.") : markupEscape(discord)) + "</p>";
        });
        if (!html) {
            // Being signed out is not an error here: the status is 200 in both cases, and the ids
            // signed-in and signed-out tell the pages apart.
            sendPage(res, 200, "Profile", "<p id=\"signed-out\">You are not signed in.</p>");
            return;
        }
        sendPage(res, 200, "Profile", *html);
    });
}

void registerPairing(Routes& server, DevState& state) {
    // Renders the page of pairing `c` after `action` ran on it under the lock.
    auto handle = [&state](const Request& req, Response& res, auto action) {
        std::string deviceCode = req.get_param_value("c");
        // The look-up, the checks and `action` share one hold of the lock, so of two approvals
        // sent at once the second finds the pairing no longer pending. The mutex is not recursive:
        // an action must use the `data` it is given and never call state.with.
        state.with([&](ServiceData& data) {
            auto it = data.pairings.find(deviceCode);
            if (it == data.pairings.end()) {
                return sendPage(res, 404, "Launcher sign-in", "<p class=\"error\">This sign-in link is not valid.</p>");
            }
            Pairing& pairing = it->second;
            if (data.now() >= pairing.expiresAt || pairing.status != PairingStatus::pending) {
                // Expiry is tested first, so a pairing that was approved and has since run out
                // reads "expired" rather than "was approved".
                const char* what = data.now() >= pairing.expiresAt       ? "expired"
                                   : pairing.status == PairingStatus::denied ? "was denied"
                                                                              : "was approved";
                return sendPage(res, 409, "Launcher sign-in",
                                std::string("<p id=\"status\">This sign-in request ") + what + ".</p>");
            }
            action(data, pairing);
        });
    };

    server.Get("/launcher/pair", [handle](const Request& req, Response& res) {
        // The account behind the challenge decides the form: if the look-up finds one, the page
        // asks for a confirmation, otherwise for e-mail and password.
        handle(req, res, [&](ServiceData& data, Pairing& pairing) {
            sendPage(res, 200, "Launcher sign-in", pairingForm(pairing, data.accountById(pairing.challengeAccountId), ""));
        });
    });
    server.Post("/launcher/pair/approve", [handle](const Request& req, Response& res) {
        handle(req, res, [&](ServiceData& data, Pairing& pairing) {
            Account* account = data.accountById(pairing.challengeAccountId);
            std::string via = "device_key";
            // No challenge means the person has to sign in here, and checkSignInForm replaces
            // whatever `account` held. With a challenge, the password was already given in the
            // launcher and this approval is the second factor.
            if (pairing.challenge.empty()) {
                via = "password";
                if (auto problem = checkSignInForm(data, req, account)) {
                    // The pairing stays pending, so the person can correct the form and send it
                    // again until it expires.
                    return sendPage(res, 401, "Launcher sign-in", pairingForm(pairing, nullptr, *problem));
                }
            } else {
                // The approval uses up the challenge, so the same one cannot be answered again by
                // another route.
                data.challenges.erase(pairing.challenge);
            }
            // Reached with null only on the challenge path, when the account is no longer there; a
            // password sign-in that passed has set it.
            if (!account) return sendPage(res, 409, "Launcher sign-in", "<p class=\"error\">Sign in again.</p>");
            // Approval only marks the pairing and names the account. No token is made here; that
            // waits for the launcher's next check.
            pairing.status = PairingStatus::approved;
            pairing.accountId = account->id;
            data.record({{"kind", "pair_approved"}, {"email", account->email}, {"via", via}});
            sendPage(res, 200, "Launcher sign-in",
                     "<p class=\"done\" id=\"status\">Approved. You can return to the launcher.</p>");
        });
    });
    server.Post("/launcher/pair/deny", [handle](const Request& req, Response& res) {
        handle(req, res, [&](ServiceData& data, Pairing& pairing) {
            // The record is kept rather than erased, so opening the link again says that the
            // request was denied instead of calling the link invalid.
            pairing.status = PairingStatus::denied;
            data.record({{"kind", "pair_denied"}});
            sendPage(res, 200, "Launcher sign-in", "<p id=\"status\">Denied. The launcher will not be signed in.</p>");
        });
    });
}

void registerVerification(Routes& server, DevState& state) {
    // Works like the pairing helper: it finds the record, turns away finished ones and runs
    // `action` under the lock. It also hands over the session id, which the form needs for its
    // hidden field.
    auto handle = [&state](const Request& req, Response& res, auto action) {
        std::string session = req.get_param_value("s");
        state.with([&](ServiceData& data) {
            auto it = data.verifications.find(session);
            if (it == data.verifications.end()) {
                return sendPage(res, 404, "Verification", "<p class=\"error\">This verification link is not valid.</p>");
            }
            Verification& v = it->second;
            // Expired, consumed and already answered verifications get one common text. An
            // approved one therefore shows as finished when its link is opened again.
            if (data.now() >= v.expiresAt || v.used || v.status != VerificationStatus::pending) {
                return sendPage(res, 409, "Verification", "<p id=\"status\">This verification is already finished.</p>");
            }
            action(data, session, v);
        });
    };
    server.Get("/launcher/verify", [handle](const Request& req, Response& res) {
        handle(req, res, [&](ServiceData&, const std::string& session, Verification&) {
            // The id came in with the request and goes back out inside two attributes, so it is
            // escaped even though it matched a stored key.
            std::string s = markupEscape(session);
            sendPage(res, 200, "Verification",
                     "<p>Confirm that you are a person to continue in the launcher.</p>\n"
                     "<form method=\"post\" action=\"/launcher/verify/approve\"><input type=\"hidden\" name=\"s\" "
                     "value=\"" + s + "\"><button class=\"approve\" id=\"approve\" type=\"submit\">I am human</button>"
                     "</form>\n<form method=\"post\" action=\"/launcher/verify/deny\"><input type=\"hidden\" "
                     "name=\"s\" value=\"" + s + "\"><button class=\"deny\" id=\"deny\" type=\"submit\">Cancel"
                     "</button></form>");
        });
    });
    server.Post("/launcher/verify/approve", [handle](const Request& req, Response& res) {
        handle(req, res, [&](ServiceData& data, const std::string&, Verification& v) {
            // Verified is not the same as used: `used` stays false here and is set when a
            // registration consumes the verification.
            v.status = VerificationStatus::verified;
            data.record({{"kind", "verify_approved"}});
            sendPage(res, 200, "Verification", "<p class=\"done\" id=\"status\">Verified. Return to the launcher.</p>");
        });
    });
    server.Post("/launcher/verify/deny", [handle](const Request& req, Response& res) {
        handle(req, res, [&](ServiceData& data, const std::string&, Verification& v) {
            v.status = VerificationStatus::denied;
            data.record({{"kind", "verify_denied"}});
            sendPage(res, 200, "Verification", "<p id=\"status\">Cancelled.</p>");
        });
    });
}

}  // namespace

// Handlers are tried in the order they were added, so the catch-all for GET has to come last. A
// GET route added to this server after this call would never be reached. Other methods are not
// covered by it.
void registerWebSite(Routes& server, DevState& state) {
    registerStaticPages(server);
    registerProfile(server, state);
    registerPairing(server, state);
    registerVerification(server, state);
    server.Get(".*", [](const Request&, Response& res) {
        sendPage(res, 404, "Not found", "<p>There is no page here. <a href=\"/\">Go home</a>.</p>");
    });
}

}  // namespace halvo::devservice
