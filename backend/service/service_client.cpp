/*
 * Turns one described call into an HTTP exchange, and its answer into either the body bytes or an
 * error the player can read. The helpers fill a Call and hand it to exchange, which builds the
 * request, sends it, reads the body within a limit and chooses the outcome by status. Failing
 * statuses pass through responseError to launcherAPIResponseError, which also raises the notice
 * for a 401 on a token.
 */
#include "service/service_client.hpp"

#include <fmt/format.h>

#include "base/json_parse.hpp"
#include "base/url.hpp"
#include "halvo/build_settings.hpp"
#include "state/config.hpp"

namespace halvo {

ServiceEndpoints ServiceEndpoints::fromBuildSettings() {
    return ServiceEndpoints{
        .serviceBase = "https://" + std::string(build::kServiceHost),
        .webBase = "https://" + std::string(build::kWebHost),
        .caFile = std::string(build::kExtraCAFile),
        .downloadStall = {},
    };
}

std::string ServiceEndpoints::webHost() const {
    auto url = parseUrl(webBase);
    // A base that does not parse is shown as written.
    return url ? url->authority() : webBase;
}

Error launcherAPIResponseError(int status, std::string_view body, const std::optional<Error>& readFailure,
                               std::string_view token, const UnauthorizedNotice& notice) {
    // Tested before readFailure, so a 401 whose body could not be read still raises the notice.
    // Without a token, a 401 is worded like other failures.
    if (status == 401 && !token.empty()) {
        if (notice) notice(token);
        return Error{std::string(kAuthorizationExpiredText)};
    }
    if (readFailure) return wrap(fmt::format("HTTP {}", status), *readFailure);

    Json envelope = parseBoundedJson(body);
    auto text = [&envelope](const char* key) -> std::string {
        if (!envelope.is_object()) return {};
        auto it = envelope.find(key);
        return it != envelope.end() && it->is_string() ? it->get<std::string>() : std::string{};
    };
    // An empty string counts as absent: {"error": "", "message": "Locked"} gives "Locked".
    if (std::string error = text("error"); !error.empty()) return Error{std::move(error)};
    if (std::string message = text("message"); !message.empty()) return Error{std::move(message)};
    return Error{fmt::format("HTTP {}", status)};
}

ServiceClient::ServiceClient(HttpTransport& transport, const ConfigStore& config, UnauthorizedNotice onUnauthorized)
    : transport_(transport), config_(config), onUnauthorized_(std::move(onUnauthorized)) {}

Error ServiceClient::responseError(int status, std::string_view body, const std::optional<Error>& readFailure,
                                   std::string_view token) const {
    return launcherAPIResponseError(status, body, readFailure, token, onUnauthorized_);
}

Result<std::string> ServiceClient::getRaw(const std::string& url, std::string_view token) {
    return exchange({"GET", url, nullptr, "application/octet-stream, image/png, */*", token, kServiceWriteTimeout,
                     16 * kOneMiB, 64 * 1024});
}

Result<std::string> ServiceClient::exchange(const Call& call) {
    // A URL that does not parse fails before anything is sent.
    if (auto parsed = parseUrl(call.url); !parsed) return std::unexpected(parsed.error());

    HttpRequest request;
    request.method = std::string(call.method);
    request.url = call.url;
    request.timeout = call.timeout;
    request.bodyLimit = call.limit;
    request.errorBodyLimit = call.errorLimit;
    request.redirects = RedirectPolicy::Follow;
    // Credentialed calls stay on TLS by the transport's own rule; anonymous
    // ones ask for it too, since sign-in and registration bodies carry a
    // password.
    request.redirectTargets = RedirectTargets::HttpsOnly;
    if (call.body || call.bodyText) {
        // The JSON tree wins when both are set; bodyText is sent as it stands, without passing
        // through encodeRequestBody.
        request.body = call.body ? encodeRequestBody(*call.body) : call.bodyText->text;
        request.headers.add("Content-Type", "application/json");
    }
    request.headers.add("Accept", std::string(call.accept));

    // Both values are copied out in a single read, so a configuration change between two reads
    // cannot pair an old device hash with a new install UUID.
    auto [deviceHash, installUUID] =
        config_.read([](const LauncherConfig& c) { return std::pair{c.DeviceHash, c.InstallUUID}; });
    request.headers.add("User-Agent", launcherUserAgent());
    if (!deviceHash.empty()) request.headers.add("X-Device-Hash", deviceHash);
    if (!installUUID.empty()) request.headers.add("X-Install-UUID", installUUID);
    if (!call.token.empty()) request.headers.add("Authorization", "Bearer " + std::string(call.token));

    auto response = transport_.roundTrip(request);
    // No answer means no status, so the transport's own error is returned and the 401 notice is
    // not raised.
    if (!response) return std::unexpected(std::move(response.error()));

    const int status = response->status;
    // Read before the status is judged, because a failing answer carries its error text in the
    // body. The limit follows the status: getRaw allows 16 MiB for a 200 but 64 KiB for a 404.
    auto bytes = readBoundedBody(*response, request.limitFor(status));
    if (status >= 400) {
        std::optional<Error> readFailure;
        if (!bytes) readFailure = bytes.error();
        return std::unexpected(responseError(status, bytes ? *bytes : std::string{}, readFailure, call.token));
    }
    // Below 400, a body that could not be read is returned as the failure of the call.
    return bytes;
}

}  // namespace halvo
