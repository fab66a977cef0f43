// The launcher's HTTP exchange: one request in, one answer out.
//
// HttpTransport is the narrow interface every caller sends through. The
// process has one pooled implementation on libcurl (curl_transport.hpp);
// IdentityTransport wraps it and stamps the launcher's identity on every
// request. Tests put a recording fake or the real pool behind the same
// interface.
//
// An exchange fails in one of two ways, kept apart on purpose:
//  - a transport failure (no connection, DNS, TLS, time-out before the
//    answer's headers arrived) is the error side of roundTrip's Result;
//  - a read failure (the connection broke or the deadline passed while the
//    body was arriving, or a body sink refused its bytes) comes with the
//    status and headers in HttpResponse::readError, so callers can still say
//    "HTTP 502: ..." about it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace halvo {

// Header fields in the order they are sent (or were received). Names match
// without regard to letter case.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    // Appends a field, keeping any earlier one of the same name.
    void add(std::string name, std::string value);
    // Replaces every field of this name by one with `value`, at the place of
    // the first of them (appended when there was none).
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);
    // The first value of the name; nullopt when absent.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] bool has(std::string_view name) const;

    [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
    [[nodiscard]] bool empty() const { return fields_.empty(); }
    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<Field> fields_;
};

enum class RedirectPolicy {
    Refuse,  // a 3xx answer is returned as it is
    Follow,  // up to 10 redirects, with the usual method and header rules
};

// Where a followed redirect may lead. Whatever a request asks for here, one
// that carries credentials (see carriesCredentials) is held at least to
// HttpsOnly by the transport itself: no caller can send a token, an install
// id or a device hash off TLS by forgetting to ask.
enum class RedirectTargets {
    Any,        // http: and https: URLs
    HttpsOnly,  // https: URLs only (a sign-in body carries a password)
    // https: URLs only, and a redirected hop may only connect to a public
    // address: never loopback, private (RFC 1918, RFC 4193), link-local,
    // shared (RFC 6598), unspecified or multicast, in IPv4 or IPv6 (v4-mapped
    // included). The check is made on the address actually connected to, so
    // a host name that resolves to a private address is caught as well; the
    // request's own first URL is not checked. Through a proxy the connected
    // address is the proxy's.
    PublicHttpsOnly,
};

// The header fields that identify the player or the installation: the
// bearer token ("Authorization"), "X-Install-UUID" and "X-Device-Hash".
// A request that carries any of them never follows a redirect to anything
// but https:, and loses all of them on a redirect that changes the scheme,
// the host or the effective port (443 for https:, 80 for http: when none is
// written).
inline constexpr std::string_view kCredentialHeaders[] = {"Authorization", "X-Install-UUID", "X-Device-Hash"};

// Receives the body in order, on the transport's own thread, instead of
// having it buffered. It must return quickly; an error stops the transfer
// and becomes the response's read failure.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

struct HttpResponse;

// Sees the final answer's status, header fields and URL (after any redirects
// that were followed) once, on the transport's own thread, before the first
// byte of its body reaches the sink or the buffer; `head` has no body yet.
// Lets a streaming caller decide what to do with the body (a download keeps
// only the body of a 200 answer) before it arrives. An error stops the
// transfer and becomes the response's read failure, as a sink's would.
using HeadersHook = std::function<Result<void>(const HttpResponse& head)>;

inline constexpr std::int64_t kNoBodyLimit = std::numeric_limits<std::int64_t>::max();

// When a transfer counts as stalled: it moved fewer than `minBytesPerSecond`
// for `window` in a row (nothing at all, or a drip). A stalled transfer ends
// with "stalled: less than N bytes/s for W s", marked retryable, as a
// transport failure before the answer's headers and as a read failure after.
struct StallLimit {
    std::chrono::seconds window{30};
    std::int64_t minBytesPerSecond = 1024;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;  // sent when not empty
    // The deadline of the whole exchange: connecting, redirects and the
    // body. Zero means none.
    std::chrono::milliseconds timeout{0};
    // The most body bytes the caller accepts. The transport keeps at most
    // one byte more (so the caller can tell "too long" from "exactly the
    // limit") and stops the transfer there; it never holds more. A negative
    // limit keeps nothing. `errorBodyLimit`, when given, replaces the limit
    // for answers with status 400 or higher.
    std::int64_t bodyLimit = kNoBodyLimit;
    std::optional<std::int64_t> errorBodyLimit;
    RedirectPolicy redirects = RedirectPolicy::Refuse;
    // With RedirectPolicy::Follow: which targets may be followed; a refused
    // one fails the exchange with "refusing redirect to %q". Credentialed
    // requests are held to HttpsOnly at least (above).
    RedirectTargets redirectTargets = RedirectTargets::Any;
    BodySink sink;  // empty: the body is buffered in the response
    HeadersHook onHeaders;  // may be empty
    std::optional<StallLimit> stall;  // none: only `timeout` ends a slow exchange
    // The most body bytes per second to receive; 0 (or less) means no
    // limit. A transport holds the transfer to this average rate, and the
    // stall rule is then read through effectiveStall so that a limit below
    // it never counts as a stall.
    std::int64_t maxBytesPerSecond = 0;

    [[nodiscard]] std::int64_t limitFor(int status) const {
        return status >= 400 && errorBodyLimit ? *errorBodyLimit : bodyLimit;
    }
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;  // at most the limit + 1 bytes; empty when a sink took it
    std::optional<Error> readError;
    // The URL of the request this answer came from: the caller's URL, or the
    // last redirect's target when redirects were followed.
    std::string url;
};

// The stall rule a transport applies to `request`: its own rule, with the
// minimum rate lowered to half the request's speed limit when that is
// below it. A transfer held to a limit moves at about the limit, so a rule
// that asks for more would call every limited download stalled; half the
// limit still catches a link that dies or drips. Nullopt without a rule.
[[nodiscard]] std::optional<StallLimit> effectiveStall(const HttpRequest& request);

// True when `headers` carry one of kCredentialHeaders (by name, in any
// letter case, whatever the value).
[[nodiscard]] bool carriesCredentials(const HttpHeaders& headers);

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Sends one request and blocks the calling thread until the answer's body
    // has been received (or stopped at its limit). Any thread may call at
    // the same time. The request is never modified.
    [[nodiscard]] virtual Result<HttpResponse> roundTrip(const HttpRequest& request) = 0;
};

// The player's download speed limit in bytes per second, asked once per
// request as it starts (so a changed setting applies from the next download
// or retry on). 0 or less: no limit. Called on the requesting thread; must
// be safe from any thread.
using DownloadRate = std::function<std::int64_t()>;

// The launcher's identity on every request that leaves through it: a
// "User-Agent" naming the product (kept when the caller's already does, in
// any letter case) and "X-Halvo-Client-Release: 1". Requests that already
// carry both go through unchanged; otherwise a copy is sent. `base` must
// outlive the wrapper.
//
// Every request that streams its body to a sink (the launcher's file
// downloads: client, Java runtime, launcher update, cache builds; and the
// page's item images the asset proxy streams, which are small) is also held
// to the player's download speed limit when `rate` gives one; a tighter
// limit the caller set stays. Answers buffered whole (the service's JSON
// replies) are never held back. Because the limit is applied here, no
// download path can go around it. A limited request's deadline, when it
// has one and a bounded body, is lengthened by the time that body needs at
// the limit, so the limit never turns into a time-out.
class IdentityTransport final : public HttpTransport {
public:
    explicit IdentityTransport(HttpTransport& base, DownloadRate rate = {}) : base_(base), rate_(std::move(rate)) {}
    [[nodiscard]] Result<HttpResponse> roundTrip(const HttpRequest& request) override;

private:
    HttpTransport& base_;
    DownloadRate rate_;
};

// "Halvo-Veverovo-Diro/" and the launcher version.
[[nodiscard]] std::string launcherUserAgent();

// A source of body bytes, read in order.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // Up to out.size() bytes into `out`; 0 at the end of the body.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<char> out) = 0;
};

// Reads a response body as the request helpers do: at most `limit` + 1
// bytes are ever read. Errors: "invalid response body limit %d" for a
// negative limit, the reader's failure unchanged, and "response body exceeds
// %d bytes" when more than `limit` bytes arrived (exactly `limit` is fine).
[[nodiscard]] Result<std::string> readBoundedBody(BodyReader& reader, std::int64_t limit);

// The same over a received response: its buffered bytes, then its read
// failure if it has one.
[[nodiscard]] Result<std::string> readBoundedBody(const HttpResponse& response, std::int64_t limit);

}  // namespace halvo
