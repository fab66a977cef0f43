/*
 * Serves item icons and news covers to the page by fetching them from their upstream hosts, and
 * loads the news list that decides which covers exist. A page request is matched by method and
 * prefix, its id is parsed to a number, and the upstream URL is built from that number or looked
 * up by it. Both kinds of image then go through fetchImage, which bounds the body, sniffs its type
 * and builds a fresh response. GetNews rewrites the cover URLs and swaps in a new map, the one
 * piece of state that changes after construction, guarded by newsMu_.
 */
#include "shell/asset_proxy.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/mime_sniff.hpp"
#include "base/strings.hpp"
#include "base/url.hpp"
#include "bridge/method_table.hpp"

namespace halvo {
namespace {

constexpr std::chrono::milliseconds kImageTimeout{10'000};
constexpr std::int64_t kItemIconLimit = kOneMiB;
constexpr std::int64_t kNewsCoverLimit = 8 * kOneMiB;
// The most of a non-200 answer's body that is read (and thrown away) before
// its status is passed on.
constexpr std::int64_t kDiscardLimit = 64 * 1024;
constexpr std::uint32_t kLargestProxyID = 2147483647;

constexpr std::string_view kImageAccept = "image/avif,image/webp,image/apng,image/*,*/*;q=0.8";
constexpr std::string_view kNewsPath = "/api/launcher/updates";

// The upstream headers that let the web view cache what the proxy serves.
constexpr std::string_view kCopiedCacheHeaders[] = {"Cache-Control", "ETag", "Expires", "Last-Modified"};

ShellResponse imageUnavailable() { return plainTextResponse(502, "image unavailable"); }

// Takes the sniffed type, so a JPEG passes for a news cover but not for an item icon.
bool acceptedBy(ImageRule rule, std::string_view sniffed) {
    return rule == ImageRule::PngOnly ? sniffed == "image/png" : sniffed.starts_with("image/");
}

struct NewsReply {
    std::vector<NewsArticle> Updates;
};

void decodeMembers(JsonDecoder& d, NewsReply& r) { d("updates", r.Updates); }

}  // namespace

// For "/_halvo/item-icons/42.png" the rest is "42.png", the suffix leaves "42" and the result is
// 42. "042.png" is refused for its leading zero, and ".png" because nothing is left before the
// suffix.
std::optional<std::uint32_t> numericProxyID(std::string_view path, std::string_view prefix, std::string_view suffix) {
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    if (!suffix.empty()) {
        if (!rest.ends_with(suffix)) return std::nullopt;
        rest.remove_suffix(suffix.size());
    }
    // Canonical text only: what parses must print back the same, so no
    // sign, no blank and no leading zero.
    if (rest.empty() || rest.size() > 10 || (rest.size() > 1 && rest.front() == '0')) return std::nullopt;
    // Ten digits reach at most 9999999999, which fits in 64 bits but not in 32. The sum therefore
    // cannot overflow, and the range check below sees the true value, refusing 2147483648.
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > kLargestProxyID) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

NewsCoverOrigins NewsCoverOrigins::of(const ServiceEndpoints& endpoints) {
    NewsCoverOrigins origins;
    for (const std::string& base : {endpoints.webBase, endpoints.serviceBase}) {
        auto url = parseUrl(base);
        // A base that does not parse or has no host adds nothing. If neither base gives an
        // authority, the list is empty and validateNewsCoverURL refuses every cover.
        if (!url || url->host.empty()) continue;
        origins.authorities.push_back(toLower(url->authority()));
    }
    return origins;
}

std::optional<std::string> validateNewsCoverURL(std::string_view text, const NewsCoverOrigins& origins) {
    auto url = parseUrl(trim(text));
    if (!url || url->scheme != "https" || url->hasUserInfo || !url->opaque.empty() || url->host.empty())
        return std::nullopt;
    // The authority as a whole: host and port (see NewsCoverOrigins).
    const std::string authority = toLower(url->authority());
    // The port is part of the compared text, so an allowed "host:8443" matches neither "host" nor
    // "host:9443".
    for (const auto& allowed : origins.authorities)
        if (authority == allowed) return url->withoutFragment();
    return std::nullopt;
}

NewsCoverMap rewriteNewsCoverURLs(std::vector<NewsArticle>& articles, const NewsCoverOrigins& origins) {
    NewsCoverMap covers;
    for (auto& article : articles) {
        if (trim(article.CoverImageURL).empty()) continue;
        auto checked = validateNewsCoverURL(article.CoverImageURL, origins);
        // The id must be positive before the cast, as a negative one would wrap to a huge key. If
        // two articles share an id, both get the same local path and the later article's cover is
        // the one served.
        if (checked && article.ID > 0) {
            covers[static_cast<std::uint64_t>(article.ID)] = std::move(*checked);
            article.CoverImageURL = std::string(kNewsCoverPrefix) + std::to_string(article.ID);
        } else {
            article.CoverImageURL.clear();
        }
    }
    return covers;
}

// Members are initialised in the order the class declares them, so endpoints_ must stay declared
// before coverOrigins_, which is computed from it. The map starts empty, so news covers answer 404
// until one is swapped in.
LauncherAssetProxyHandler::LauncherAssetProxyHandler(HttpTransport& client, std::string itemBase,
                                                     ServiceClient& service, ServiceEndpoints endpoints)
    : client_(client),
      itemBase_(std::move(itemBase)),
      service_(service),
      endpoints_(std::move(endpoints)),
      coverOrigins_(NewsCoverOrigins::of(endpoints_)),
      newsCoverURL_(std::make_shared<const NewsCoverMap>()) {}

ShellResponse LauncherAssetProxyHandler::ServeHTTP(const ShellRequest& request) const {
    // The method is tested before the path, so a POST to an unknown path gets 405 rather than 404.
    if (request.method != "GET") {
        ShellResponse refused = statusTextResponse(405);
        refused.setHeader("Allow", "GET");
        return refused;
    }
    if (request.path.starts_with(kItemIconPrefix)) return serveItemIcon(request.path);
    if (request.path.starts_with(kNewsCoverPrefix)) return serveNewsCover(request.path);
    return notFoundResponse();
}

ShellResponse LauncherAssetProxyHandler::serveItemIcon(std::string_view path) const {
    auto id = numericProxyID(path, kItemIconPrefix, kItemIconSuffix);
    if (!id) return notFoundResponse();
    // The URL is built from the parsed number, not from the request's text, so nothing else the
    // page wrote in the path reaches the upstream.
    return fetchImage(itemBase_ + std::to_string(*id) + std::string(kItemIconSuffix), kItemIconLimit,
                      ImageRule::PngOnly);
}

ShellResponse LauncherAssetProxyHandler::serveNewsCover(std::string_view path) const {
    auto id = numericProxyID(path, kNewsCoverPrefix);
    if (!id) return notFoundResponse();
    std::string url;
    {
        // The URL is copied out and the lock released before the fetch. Holding it longer would
        // make replaceNewsCovers wait for a slow upstream.
        std::shared_lock lock(newsMu_);
        auto it = newsCoverURL_->find(*id);
        if (it == newsCoverURL_->end()) return notFoundResponse();
        url = it->second;
    }
    return fetchImage(url, kNewsCoverLimit, ImageRule::AnyImage);
}

ShellResponse LauncherAssetProxyHandler::fetchImage(const std::string& url, std::int64_t limit,
                                                    ImageRule rule) const {
    // The body is kept here rather than by the transport, so that every
    // answer but a 200 is cut at the discard limit whatever its status
    // (the transport's own error limit covers only 400 and above).
    struct Received {
        std::int64_t limit = 0;
        std::string body;
    } received;

    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.add("Accept", std::string(kImageAccept));
    request.timeout = kImageTimeout;
    request.redirects = RedirectPolicy::Refuse;
    request.bodyLimit = limit;
    request.errorBodyLimit = kDiscardLimit;
    // Sets the limit the sink works with, so it has to run before the first chunk; until then the
    // limit is 0.
    request.onHeaders = [&received, limit](const HttpResponse& head) -> Result<void> {
        received.limit = head.status == 200 ? limit : kDiscardLimit;
        return {};
    };
    request.sink = [&received](std::string_view chunk) -> Result<void> {
        // One byte past the limit is enough to tell "too long".
        const auto keep = static_cast<std::size_t>(received.limit) + 1;
        // With a limit of 65536 and 65000 bytes held, there is room for 537 more. A chunk of 1000
        // is cut to 537 and fails the transfer, so the buffer never grows beyond the limit plus
        // one byte.
        const std::size_t room = keep > received.body.size() ? keep - received.body.size() : 0;
        received.body.append(chunk.substr(0, room));
        if (chunk.size() > room) return fail(fmt::format("response body exceeds {} bytes", received.limit));
        return {};
    };

    auto sent = client_.roundTrip(request);
    if (!sent) return imageUnavailable();
    HttpResponse& upstream = *sent;
    // The sink collected the body, so it is put back into the response for the readBoundedBody
    // calls below.
    upstream.body = std::move(received.body);

    if (upstream.status != 200) {
        if (!readBoundedBody(upstream, kDiscardLimit)) return imageUnavailable();
        // A redirect is an answer too: the proxy never follows one.
        return statusTextResponse(upstream.status >= 400 && upstream.status <= 599 ? upstream.status : 502);
    }

    auto bytes = readBoundedBody(upstream, limit);
    if (!bytes) return imageUnavailable();
    // The type comes from the bytes alone; the upstream's Content-Type is neither consulted nor
    // copied.
    const std::string_view sniffed = sniffImageType(*bytes);
    if (!acceptedBy(rule, sniffed)) return imageUnavailable();

    // The response starts fresh, so besides the cache headers no upstream header, such as a
    // cookie, reaches the page.
    ShellResponse out;
    for (std::string_view name : kCopiedCacheHeaders)
        if (auto value = upstream.headers.get(name)) out.setHeader(std::string(name), *value);
    out.setHeader("Content-Type", std::string(sniffed));
    out.setHeader("Content-Length", std::to_string(bytes->size()));
    out.setHeader("X-Content-Type-Options", "nosniff");
    // Moved last, because the length above is read from these bytes.
    out.body = std::move(*bytes);
    return out;
}

Result<std::vector<NewsArticle>> LauncherAssetProxyHandler::GetNews() {
    auto reply = service_.getJSONWithLimit<NewsReply>(endpoints_.service(kNewsPath), "", kServiceReadTimeout, kOneMiB);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The rewrite changes the articles in place, and the new map is in service before the list is
    // returned, so the page's first request for a cover finds its entry. When two calls overlap,
    // the later swap decides which covers are served.
    replaceNewsCovers(rewriteNewsCoverURLs(reply->Updates, coverOrigins_));
    return std::move(reply->Updates);
}

void LauncherAssetProxyHandler::replaceNewsCovers(NewsCoverMap covers) {
    // The map is built before the lock is taken, which keeps the locked part to a pointer swap.
    // `fresh` must stay declared before `lock`, since locals are destroyed in reverse order.
    auto fresh = std::make_shared<const NewsCoverMap>(std::move(covers));
    std::unique_lock lock(newsMu_);
    newsCoverURL_.swap(fresh);
    // The old map is released after the lock, by `fresh` going out of scope.
}

std::unique_ptr<LauncherAssetProxyHandler> newLauncherAssetProxyHandlerWithItemBase(HttpTransport& client,
                                                                                    std::string_view itemBase,
                                                                                    ServiceClient& service,
                                                                                    ServiceEndpoints endpoints) {
    while (itemBase.ends_with('/')) itemBase.remove_suffix(1);
    // All trailing slashes were stripped above, so a base ending in "//" and one ending in none
    // are both stored with a single slash, and serveItemIcon can append the id directly.
    return std::make_unique<LauncherAssetProxyHandler>(client, std::string(itemBase) + "/", service,
                                                       std::move(endpoints));
}

void registerAssetMethods(MethodTable& table, LauncherAssetProxyHandler& assets) {
    // Only GetNews goes into the table here, so this registration gives the page no way to call
    // replaceNewsCovers with URLs that were not validated.
    table.bind("GetNews", assets, &LauncherAssetProxyHandler::GetNews);
}

}  // namespace halvo
