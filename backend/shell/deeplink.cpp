/*
 * Finds a halvo link among the arguments, extracts its play token and parks it in a
 * PendingPlayToken, whose mutex guards setting, taking and testing. A link without a usable token
 * leaves an earlier pending one in place.
 */
#include "shell/deeplink.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/url.hpp"

namespace halvo {

void PendingPlayToken::set(std::string token) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
}

std::string PendingPlayToken::take() {
    std::lock_guard lock(mu_);
    // Reading and clearing under one lock means two callers cannot both get the same token.
    return std::exchange(token_, std::string{});
}

bool PendingPlayToken::pending() const {
    std::lock_guard lock(mu_);
    return !token_.empty();
}

bool isHalvoLink(std::string_view text) { return istartsWith(text, "halvo:"); }

std::string firstHalvoArg(std::span<const std::string> args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (isHalvoLink(args[i])) return args[i];
    return {};
}

void parseDeepLink(std::string_view uri, PendingPlayToken& pending) {
    auto url = parseUrl(uri);
    if (!url) {
        logLine("uri: malformed argv: " + url.error().message);
        return;
    }
    QueryPairs query = parseQuery(url->rawQuery);
    std::string token = firstQueryValue(query, "t").value_or("");
    if (token.empty()) token = firstQueryValue(query, "token").value_or("");
    if (token.empty()) {
        logLine("uri: halvo:// arg had no token param");
        return;
    }
    // Measured first, because the move below gives the string away.
    std::size_t length = token.size();
    pending.set(std::move(token));
    logLine(fmt::format("uri: got play-token arg (len={})", length));
}

void parsePlayTokenFromArgs(std::span<const std::string> args, PendingPlayToken& pending) {
    std::string link = firstHalvoArg(args);
    if (!link.empty()) parseDeepLink(link, pending);
}

}  // namespace halvo
