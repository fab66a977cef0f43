/*
 * Prepares requests on their way out and bounds the bodies that come back. IdentityTransport adds
 * the launcher's identity and the download limit, then hands the request to the transport it
 * wraps; effectiveStall adapts the stall rule to that limit. A received answer can then go through
 * readBoundedBody, which runs the same loop over a live reader or an already buffered response.
 */
#include "service/http_transport.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "base/version.hpp"

namespace halvo {

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string_view name, std::string value) {
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::string(name), std::move(value));
        return;
    }
    first->second = std::move(value);
    // The first match was overwritten in place, so the search for duplicates starts one past it:
    // setting "X" on the fields A, X, B, x leaves A, X, B.
    auto from = std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
    fields_.erase(from, fields_.end());
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    for (const auto& [key, value] : fields_)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

bool HttpHeaders::has(std::string_view name) const { return get(name).has_value(); }

bool carriesCredentials(const HttpHeaders& headers) {
    for (std::string_view name : kCredentialHeaders)
        if (headers.has(name)) return true;
    return false;
}

std::string launcherUserAgent() { return fmt::format("Halvo-Veverovo-Diro/{}", launcherVersion()); }

std::optional<StallLimit> effectiveStall(const HttpRequest& request) {
    if (!request.stall) return std::nullopt;
    StallLimit rule = *request.stall;
    // A limit of 1000 lowers a minimum of 1024 to 500, while a limit of 100000 leaves it at 1024.
    // The floor of 1 matters for a limit of 1, whose half is 0: no transfer is slower than 0, so a
    // dead link would never count as stalled.
    if (request.maxBytesPerSecond > 0)
        rule.minBytesPerSecond = std::min(rule.minBytesPerSecond, std::max<std::int64_t>(request.maxBytesPerSecond / 2, 1));
    return rule;
}

namespace {

// The time `bytes` take at `bytesPerSecond`, rounded up to whole seconds.
std::chrono::milliseconds timeAtRate(std::int64_t bytes, std::int64_t bytesPerSecond) {
    // The division drops the remainder and the added second covers it: 10000 bytes at 3000 per
    // second give 4 s. The rate must not be 0; the caller asks only with a positive one.
    return std::chrono::seconds(bytes / bytesPerSecond + 1);
}

}  // namespace

Result<HttpResponse> IdentityTransport::roundTrip(const HttpRequest& request) {
    bool named = toLower(request.headers.get("User-Agent").value_or("")).find("halvo") != std::string::npos;
    const std::int64_t rate = request.sink && rate_ ? rate_() : 0;
    // The player's rate applies only when it is tighter than the caller's own limit, where 0 or
    // less means the caller set none.
    const bool limit = rate > 0 && (request.maxBytesPerSecond <= 0 || rate < request.maxBytesPerSecond);
    if (named && request.headers.get("X-Halvo-Client-Release") == "1" && !limit) return base_.roundTrip(request);

    // The caller's request stays as it was; the copy carries the identity.
    HttpRequest stamped = request;
    if (!named) stamped.headers.set("User-Agent", launcherUserAgent());
    stamped.headers.set("X-Halvo-Client-Release", "1");
    if (limit) {
        stamped.maxBytesPerSecond = rate;
        // A body limit of 100000000 at 1000000 bytes per second adds 101 s. Without a finite body
        // limit there is no time to compute, so the deadline stays.
        if (stamped.timeout.count() > 0 && stamped.bodyLimit >= 0 && stamped.bodyLimit < kNoBodyLimit)
            stamped.timeout += timeAtRate(stamped.bodyLimit, rate);
    }
    return base_.roundTrip(stamped);
}

Result<std::string> readBoundedBody(BodyReader& reader, std::int64_t limit) {
    if (limit < 0) return fail(fmt::format("invalid response body limit {}", limit));
    // limit + 1 without overflow: an unlimited read stops at the end.
    const std::uint64_t wanted = static_cast<std::uint64_t>(limit) + 1;
    std::string out;
    std::array<char, 64 * 1024> chunk{};
    while (out.size() < wanted) {
        // The last read is cut to what is still wanted, so with a limit of 10 at most 11 bytes are
        // taken from the reader.
        std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), wanted - out.size()));
        auto n = reader.read(std::span<char>(chunk.data(), room));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        out.append(chunk.data(), *n);
    }
    // The one extra byte is what tells a body that is too long from one that ends exactly at the
    // limit.
    if (out.size() > static_cast<std::uint64_t>(limit))
        return fail(fmt::format("response body exceeds {} bytes", limit));
    return out;
}

namespace {

class ReceivedBody final : public BodyReader {
public:
    explicit ReceivedBody(const HttpResponse& response) : response_(response) {}

    Result<std::size_t> read(std::span<char> out) override {
        std::size_t left = response_.body.size() - offset_;
        if (left == 0) {
            // The read failure surfaces only once the buffered bytes are used up. A body already
            // over the limit is therefore reported as too long, even if its transfer also broke.
            if (response_.readError) return std::unexpected(*response_.readError);
            return 0;
        }
        std::size_t n = std::min(left, out.size());
        std::copy_n(response_.body.data() + offset_, n, out.data());
        offset_ += n;
        return n;
    }

private:
    // Only a reference is held, so the response must outlive this reader.
    const HttpResponse& response_;
    std::size_t offset_ = 0;
};

}  // namespace

Result<std::string> readBoundedBody(const HttpResponse& response, std::int64_t limit) {
    ReceivedBody reader(response);
    return readBoundedBody(reader, limit);
}

}  // namespace halvo
