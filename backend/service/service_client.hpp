// The request helpers every exchange with the service goes through: they
// build the request (headers in a fixed order, the identity of this
// installation), send it through the identity transport, bound the body,
// turn a failing status into the text the player sees, and decode a
// successful body.
//
// Thread safety: every member may be called from any thread at once; the
// helpers keep no state between calls. The identity values (device hash and
// install UUID) are read as one snapshot of the configuration per request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/json_text.hpp"
#include "service/http_transport.hpp"
#include "service/json_decode.hpp"

namespace halvo {

class ConfigStore;

// Where the service and the public web site live, and which extra CA the
// transport trusts. Tests point these at the dev service's ephemeral ports.
struct ServiceEndpoints {
    std::string serviceBase;  // "https://" + service host, no trailing slash
    std::string webBase;      // "https://" + web site host
    std::string caFile;       // extra CA (PEM) besides the system store; empty: none
    // When a release download counts as stalled (the test shell shortens it).
    StallLimit downloadStall;

    // The hosts and CA file compiled into this build.
    [[nodiscard]] static ServiceEndpoints fromBuildSettings();

    [[nodiscard]] std::string service(std::string_view path) const { return serviceBase + std::string(path); }
    [[nodiscard]] std::string web(std::string_view path) const { return webBase + std::string(path); }
    // The web site's host name as the player reads it in messages
    // ("halvo.example" or "127.0.0.1:47802").
    [[nodiscard]] std::string webHost() const;
};

// Told about every 401 on a request that carried a token (with that token),
// so the page can be asked to sign in again. Called on the requesting
// thread; must be safe from any thread.
using UnauthorizedNotice = std::function<void(std::string_view token)>;

inline constexpr std::int64_t kOneMiB = 1048576;
inline constexpr std::chrono::milliseconds kServiceReadTimeout{10'000};
inline constexpr std::chrono::milliseconds kServiceWriteTimeout{15'000};

inline constexpr std::string_view kAuthorizationExpiredText =
    "Your eight-hour launcher authorization expired. Sign in again to continue; protected accounts will be asked "
    "for two-factor authentication.";

// The failure for an answer with status 400 or higher, first match wins:
//  1. 401 with a token: `notice(token)` and the eight-hour text above;
//  2. a body that could not be read: "HTTP %d: " and the read failure;
//  3. the envelope's non-empty "error" string, else its non-empty "message"
//     string, else "HTTP %d". A body that is not a JSON object counts as an
//     empty envelope; members that are not strings count as absent.
[[nodiscard]] Error launcherAPIResponseError(int status, std::string_view body, const std::optional<Error>& readFailure,
                                             std::string_view token, const UnauthorizedNotice& notice);

class ServiceClient {
public:
    // `transport` (the identity transport) and `config` must outlive the
    // client. `onUnauthorized` may be empty.
    ServiceClient(HttpTransport& transport, const ConfigStore& config, UnauthorizedNotice onUnauthorized);

    // The helpers. URLs are absolute, with any query already encoded. An
    // empty token sends no "Authorization". With T = void the body of a
    // successful answer is read (and bounded) but not decoded.
    template <class T = void>
    [[nodiscard]] Result<T> postJSONWithLimit(const std::string& url, const OrderedJson& value, std::string_view token,
                                              std::chrono::milliseconds timeout, std::int64_t limit) {
        return decoded<T>(exchange({"POST", url, &value, "application/json", token, timeout, limit, {}}));
    }
    // The same with a body already written as JSON text (a large batch
    // built without a tree).
    template <class T = void>
    [[nodiscard]] Result<T> postJSONWithLimit(const std::string& url, const JsonText& body, std::string_view token,
                                              std::chrono::milliseconds timeout, std::int64_t limit) {
        return decoded<T>(exchange({"POST", url, nullptr, "application/json", token, timeout, limit, {}, &body}));
    }
    template <class T = void>
    [[nodiscard]] Result<T> putJSON(const std::string& url, const OrderedJson& value, std::string_view token) {
        return decoded<T>(
            exchange({"PUT", url, &value, "application/json", token, kServiceWriteTimeout, kOneMiB, {}}));
    }
    template <class T = void>
    [[nodiscard]] Result<T> deleteJSON(const std::string& url, const OrderedJson& value, std::string_view token) {
        return decoded<T>(
            exchange({"DELETE", url, &value, "application/json", token, kServiceWriteTimeout, kOneMiB, {}}));
    }
    template <class T>
    [[nodiscard]] Result<T> getJSONWithLimit(const std::string& url, std::string_view token,
                                             std::chrono::milliseconds timeout, std::int64_t limit) {
        return decoded<T>(exchange({"GET", url, nullptr, "application/json", token, timeout, limit, {}}));
    }
    // The body bytes: up to 16 MiB on success, 64 KiB read on failure.
    [[nodiscard]] Result<std::string> getRaw(const std::string& url, std::string_view token);

    // launcherAPIResponseError with this client's notice.
    [[nodiscard]] Error responseError(int status, std::string_view body, const std::optional<Error>& readFailure,
                                      std::string_view token) const;

    // The transport the helpers send through, for requests built by hand.
    [[nodiscard]] HttpTransport& transport() const { return transport_; }

    // One helper call, as the table of helpers describes it.
    struct Call {
        std::string_view method;
        const std::string& url;
        const OrderedJson* body;  // nullptr: no body and no "Content-Type"
        std::string_view accept;
        std::string_view token;
        std::chrono::milliseconds timeout;
        std::int64_t limit;
        std::optional<std::int64_t> errorLimit;  // the limit for failing answers, when different
        const JsonText* bodyText = nullptr;      // a body sent as it is (with body left nullptr)
    };
    // Sends the call and returns the body of a successful answer.
    [[nodiscard]] Result<std::string> exchange(const Call& call);

private:
    template <class T>
    static Result<T> decoded(Result<std::string> bytes) {
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return decodeReply<T>(*bytes);
    }

    HttpTransport& transport_;
    const ConfigStore& config_;
    UnauthorizedNotice onUnauthorized_;
};

}  // namespace halvo
