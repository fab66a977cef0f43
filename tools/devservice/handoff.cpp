// Web hand-off: a signed-in launcher asks for a one-time URL that signs the
// browser in to the public web site and lands on a site path.
#include "api.hpp"
#include "crypto.hpp"

namespace halvo::devservice {

namespace {

std::string urlEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace

void registerHandoff(Routes& server, DevState& state) {
    server.Post("/api/launcher/sso/mint", [&state](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        withSignedIn(state, req, res, [&](ServiceData& data, LauncherToken&, Account& account) {
            std::string target = field(*body, "target");
            // Only paths of the site itself, never another origin ("//host").
            if (!target.starts_with("/") || target.starts_with("//")) {
                return Reply::error(422, "The target must be a path of the web site.");
            }
            std::string ticket = randomHex(32);
            data.ssoTickets[ticket] =
                SsoTicket{.accountId = account.id, .target = target, .expiresAt = data.now() + kSsoTicketLifetime};
            data.record({{"kind", "sso_mint"}, {"email", account.email}, {"target", target}});
            return Reply::ok({{"url", data.webBaseUrl + "/sso?ticket=" + ticket + "&next=" + urlEncode(target)},
                              {"expires_in", kSsoTicketLifetime.count()}});
        });
    });
}

}  // namespace halvo::devservice
