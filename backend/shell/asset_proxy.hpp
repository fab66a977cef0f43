// The launcher's image proxy and its news.
//
// The page may load content only from the launcher's own origin, so item
// icons (kept on the public web site) and news covers (on the web site or
// the service host) are fetched here and served under two local paths:
//
//   GET /_halvo/item-icons/<id>.png   the item icon with that id
//   GET /_halvo/news-covers/<id>      the cover registered for that article
//
// An id is a canonical decimal from 0 to 2147483647; the query is ignored.
// `GetNews` is where cover URLs are checked and replaced by local paths, and
// it decides which covers the proxy serves: only those of the latest list.
//
// The page never sees an upstream error body: 404 for unknown paths and ids,
// 405 for methods other than GET, 502 "image unavailable" for unreachable,
// oversized or non-image content and for redirects, and the upstream's 4xx
// or 5xx status with its standard text otherwise. Images are never cached
// here; the copied cache headers leave that to the web view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "service/http_transport.hpp"
#include "service/json_decode.hpp"
#include "service/service_client.hpp"
#include "shell/router.hpp"

namespace halvo {

class MethodTable;

inline constexpr std::string_view kItemIconPrefix = "/_halvo/item-icons/";
inline constexpr std::string_view kItemIconSuffix = ".png";
inline constexpr std::string_view kNewsCoverPrefix = "/_halvo/news-covers/";

// One news article as the service sends it and the page receives it.
struct NewsArticle {
    std::int64_t ID = 0;
    std::string Title;
    std::string Slug;
    std::string Excerpt;
    std::string PublishedAt;
    std::string URL;
    std::string CoverImageURL;  // left out of the JSON when empty
    std::vector<std::string> Tags;  // left out of the JSON when empty
};

inline void decodeMembers(JsonDecoder& d, NewsArticle& a) {
    d("id", a.ID);
    d("title", a.Title);
    d("slug", a.Slug);
    d("excerpt", a.Excerpt);
    d("published_at", a.PublishedAt);
    d("url", a.URL);
    d("cover_image_url", a.CoverImageURL);
    d("tags", a.Tags);
}

inline void to_json(Json& j, const NewsArticle& a) {
    j = Json{{"id", a.ID},   {"title", a.Title}, {"slug", a.Slug}, {"excerpt", a.Excerpt},
             {"published_at", a.PublishedAt}, {"url", a.URL}};
    if (!a.CoverImageURL.empty()) j["cover_image_url"] = a.CoverImageURL;
    if (!a.Tags.empty()) j["tags"] = a.Tags;
}

// The id in a local path: `path` must start with `prefix`, the rest must be
// non-empty and hold no "/", end with `suffix` (when given, then removed),
// and be a decimal from 0 to 2147483647 written canonically (no sign, no
// leading zero but "0" itself). Otherwise nullopt.
[[nodiscard]] std::optional<std::uint32_t> numericProxyID(std::string_view path, std::string_view prefix,
                                                          std::string_view suffix = {});

// Where news covers may be fetched from: the authorities (host, and port
// when the base names one) of the public web site and the service base URLs
// in use.
//
// A cover URL must name one of these authorities exactly. With the real
// hosts the bases carry no port, so this is the rule "the web site's or the
// service's host, with no explicit port" (":443" spelt out is refused too).
// A dev or test setup runs both on 127.0.0.1 with explicit ports; there the
// URL must carry exactly the configured port, and any other port of the
// same host is refused.
struct NewsCoverOrigins {
    std::vector<std::string> authorities;  // lower-case

    [[nodiscard]] static NewsCoverOrigins of(const ServiceEndpoints& endpoints);
};

// The checked cover URL without its fragment, or nullopt: the text (white
// space trimmed) must parse, use https, carry no user information and no
// opaque part, and name one of `origins`' authorities (host compared
// without regard to letter case).
[[nodiscard]] std::optional<std::string> validateNewsCoverURL(std::string_view text, const NewsCoverOrigins& origins);

// Article id -> the checked URL of its cover.
using NewsCoverMap = std::unordered_map<std::uint64_t, std::string>;

// Points each article's cover at the local path "/_halvo/news-covers/<id>"
// and returns the map the proxy serves them from. A cover that fails
// validateNewsCoverURL, or one of an article whose id is not above 0, is
// emptied so the page shows no image; articles with a blank cover are left
// as they are.
[[nodiscard]] NewsCoverMap rewriteNewsCoverURLs(std::vector<NewsArticle>& articles, const NewsCoverOrigins& origins);

enum class ImageRule {
    PngOnly,   // the sniffed type must be exactly "image/png"
    AnyImage,  // any sniffed "image/" type
};

// The one handler of the process. Thread safety: ServeHTTP and GetNews may
// run on any number of threads at once; each fetch has its own request and
// time-out, cover look-ups take the read lock and GetNews takes the write
// lock only to swap the map.
class LauncherAssetProxyHandler {
public:
    // `client` is the identity transport (the proxy's requests never follow
    // redirects: a redirect is the final answer); `service` sends GetNews.
    // Both must outlive the handler. `itemBase` must end with exactly one
    // "/" (the factory below sees to that).
    LauncherAssetProxyHandler(HttpTransport& client, std::string itemBase, ServiceClient& service,
                              ServiceEndpoints endpoints);

    // Answers one page request (method, path; the query is ignored). Blocks
    // for at most the 10-second fetch time-out.
    [[nodiscard]] ShellResponse ServeHTTP(const ShellRequest& request) const;

    // Bound method: the service's news with their covers checked and pointed
    // at local paths. A success replaces the served covers whole; a failure
    // keeps the previous ones.
    [[nodiscard]] Result<std::vector<NewsArticle>> GetNews();

    // Swaps in `covers`; the covers of earlier lists are no longer served.
    void replaceNewsCovers(NewsCoverMap covers);

    [[nodiscard]] const std::string& itemBase() const { return itemBase_; }

private:
    [[nodiscard]] ShellResponse serveItemIcon(std::string_view path) const;
    [[nodiscard]] ShellResponse serveNewsCover(std::string_view path) const;
    [[nodiscard]] ShellResponse fetchImage(const std::string& url, std::int64_t limit, ImageRule rule) const;

    HttpTransport& client_;
    std::string itemBase_;
    ServiceClient& service_;
    ServiceEndpoints endpoints_;
    NewsCoverOrigins coverOrigins_;

    mutable std::shared_mutex newsMu_;
    std::shared_ptr<const NewsCoverMap> newsCoverURL_;  // guarded by newsMu_, never null
};

// The handler with `itemBase` stored with exactly one trailing "/".
[[nodiscard]] std::unique_ptr<LauncherAssetProxyHandler> newLauncherAssetProxyHandlerWithItemBase(
    HttpTransport& client, std::string_view itemBase, ServiceClient& service, ServiceEndpoints endpoints);

// `GetNews`.
void registerAssetMethods(MethodTable& table, LauncherAssetProxyHandler& assets);

}  // namespace halvo
