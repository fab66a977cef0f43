// The image proxy and the news, wired as main wires them and asked through
// the page's request router, against the dev service's icons, covers and
// news list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dev_service.hpp"
#include "shell/launcher_core.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {
namespace {

// The eight bytes that open every PNG. None of them is zero, so building the string from a literal
// keeps them all.
const std::string kPngSignature = "\x89PNG\r\n\x1A\n";

// Builds a real LauncherCore for each test and hands requests straight to its router, so routes
// and upstream fetches run without a window. The dev service is one process shared by the tests,
// while the home folder and the core are new each time.
class AssetProxyTest : public ::testing::Test {
protected:
    // The reset comes first so that the request counts, faults and news of an earlier test do not
    // reach this one.
    void SetUp() override {
        dev().reset();
        core = std::make_unique<LauncherCore>(AppHooks{}, dev().endpoints());
    }
    static DevService& dev() { return devService(); }

    ShellResponse request(const std::string& method, const std::string& path, const std::string& query = {}) const {
        ShellRequest r;
        r.method = method;
        r.path = path;
        r.query = query;
        return core->router().handle(r);
    }
    ShellResponse get(const std::string& path, const std::string& query = {}) const {
        return request("GET", path, query);
    }
    // Calls the bound method by its name with an empty argument list. The lookup result is used
    // unchecked, so the name must be registered.
    Result<Json> getNews() const { return (*core->methods().find("GetNews"))(Json::array()); }
    // A path that was never requested has no entry in the counters, and that counts as zero.
    int webRequests(const std::string& path) const {
        Json counts = dev().counters()["web"]["requests"];
        return counts.contains(path) ? counts[path].get<int>() : 0;
    }
    // The article with this id in a GetNews result.
    static Json article(const Json& news, int id) {
        for (const auto& a : news)
            if (a["id"] == id) return a;
        // A null Json stands for "no such article"; comparing one of its members with an expected
        // text then fails the test.
        return nullptr;
    }

    // Declared before the core on purpose: members are destroyed in reverse order, so the home
    // folder outlives the launcher that uses it.
    TempHome home;
    std::unique_ptr<LauncherCore> core;
};

// Checks both directions of one fetch: which headers the page receives, and which headers the
// launcher sent upstream to get the icon.
TEST_F(AssetProxyTest, ItemIconIsServedWithItsSniffedTypeAndCacheHeaders) {
    ShellResponse icon = get("/_halvo/item-icons/7.png", "v=3");
    ASSERT_EQ(icon.status, 200) << icon.body;
    EXPECT_TRUE(icon.body.starts_with(kPngSignature));
    EXPECT_EQ(icon.header("Content-Type"), "image/png");
    EXPECT_EQ(icon.header("Content-Length"), std::to_string(icon.body.size()));
    EXPECT_EQ(icon.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(icon.header("Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(icon.header("ETag"), "\"icon-7\"");
    EXPECT_EQ(icon.header("Last-Modified"), "Wed, 15 Jan 2025 12:00:00 GMT");
    EXPECT_EQ(icon.header("Expires"), "") << "not sent upstream, so not made up";
    EXPECT_EQ(icon.header("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(icon.header("Cross-Origin-Embedder-Policy"), "require-corp");

    // The page asks for /_halvo/item-icons/7.png, while the web host sees the request under its
    // own icon path.
    Json sent = dev().counters()["web"]["last_headers"]["/assets/icons/items-cache/7.png"];
    EXPECT_EQ(sent["Accept"], "image/avif,image/webp,image/apng,image/*,*/*;q=0.8");
    EXPECT_EQ(sent["X-Halvo-Client-Release"], "1");
    EXPECT_EQ(sent["User-Agent"], launcherUserAgent());
}

TEST_F(AssetProxyTest, IconsThatAreNotPlainPngsOrNotThereAreRefused) {
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    // The first five rows reach the upstream and are judged by its answer. The others fail on the
    // path alone: a leading zero, a plus sign, a number one above the 32-bit maximum of
    // 2147483647, something after the extension, or no extension.
    const Case cases[] = {
        {"/_halvo/item-icons/4242.png", 502, "image unavailable"},  // a JPEG
        {"/_halvo/item-icons/4343.png", 502, "image unavailable"},  // text that claims to be a PNG
        {"/_halvo/item-icons/4444.png", 502, "image unavailable"},  // over 1 MiB
        {"/_halvo/item-icons/4545.png", 502, "Bad Gateway"},        // a redirect is not followed
        {"/_halvo/item-icons/4646.png", 404, "Not Found"},          // the upstream's status
        {"/_halvo/item-icons/08.png", 404, "404 page not found"},
        {"/_halvo/item-icons/+8.png", 404, "404 page not found"},
        {"/_halvo/item-icons/2147483648.png", 404, "404 page not found"},
        {"/_halvo/item-icons/8.png/x", 404, "404 page not found"},
        {"/_halvo/item-icons/8", 404, "404 page not found"},
        {"/_halvo/news-covers/8", 404, "404 page not found"},  // no news asked for yet
        {"/_halvo/elsewhere", 404, "404 page not found"},
    };
    for (const auto& c : cases) {
        ShellResponse r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        // Refusals do not carry nosniff as served images do, but they keep the embedder policy,
        // which belongs to every answer checked here.
        EXPECT_EQ(r.header("X-Content-Type-Options"), "") << c.path;
        EXPECT_EQ(r.header("Cross-Origin-Embedder-Policy"), "require-corp") << c.path;
    }
    // Icon 8 is what "08", "+8", "8.png/x" and "8" would become if the path were read loosely. No
    // request for it means that none of them was turned into that id.
    EXPECT_EQ(webRequests("/assets/icons/items-cache/8.png"), 0) << "refused ids are never fetched";
    EXPECT_EQ(webRequests("/assets/icons/items-cache/1.png"), 0) << "the redirect was not followed";
    EXPECT_EQ(webRequests("/assets/icons/items-cache/4545.png"), 1);
}

// Faults set on one path are used up in the order they were added, one per request, so the gets
// below must keep the order of this list.
TEST_F(AssetProxyTest, UpstreamFailuresPassTheirStatusButNeverTheirBody) {
    const std::string path = "/assets/icons/items-cache/9.png";
    dev().fault({{"server", "web"}, {"path", path}, {"status", 503}, {"body", "<h1>secret upstream page</h1>"}});
    // Sizes on both sides of the limit: 65537 bytes is one more than 64 KiB and turns the answer
    // into a 502, while the next fault has exactly 65536 and keeps its own status, 410.
    dev().fault({{"server", "web"}, {"path", path}, {"status", 500}, {"body", "x"}, {"oversize_bytes", 65537}});
    dev().fault({{"server", "web"}, {"path", path}, {"status", 410}, {"body", "x"}, {"oversize_bytes", 65536}});
    dev().fault({{"server", "web"}, {"path", path}, {"status", 204}, {"body", ""}});
    // Set for two requests, so that a second attempt on a dropped connection would be dropped as
    // well.
    dev().fault({{"server", "web"}, {"path", path}, {"drop", true}, {"count", 2}});

    // The body is the standard phrase for the status, written by the launcher; the upstream's HTML
    // must not show up in it.
    EXPECT_EQ(get("/_halvo/item-icons/9.png").body, "Service Unavailable");
    ShellResponse tooLong = get("/_halvo/item-icons/9.png");
    EXPECT_EQ(tooLong.status, 502);
    EXPECT_EQ(tooLong.body, "image unavailable") << "more than 64 KiB of an error body is not read";
    ShellResponse gone = get("/_halvo/item-icons/9.png");
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.body, "Gone");
    ShellResponse empty = get("/_halvo/item-icons/9.png");
    EXPECT_EQ(empty.status, 502) << "a success other than 200 is no image";
    ShellResponse dropped = get("/_halvo/item-icons/9.png");
    EXPECT_EQ(dropped.status, 502);
    EXPECT_EQ(dropped.body, "image unavailable");
}

// The method is checked before the path: an unknown path also answers 405 here, where a GET would
// get 404.
TEST_F(AssetProxyTest, OnlyGetIsAnswered) {
    for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "OPTIONS"}) {
        for (const char* path : {"/_halvo/item-icons/1.png", "/_halvo/news-covers/1", "/js/build-settings.js",
                                 "/no/such/path"}) {
            ShellResponse r = request(method, path);
            EXPECT_EQ(r.status, 405) << method << " " << path;
            EXPECT_EQ(r.header("Allow"), "GET") << method << " " << path;
            EXPECT_EQ(r.body, "Method Not Allowed") << method << " " << path;
        }
    }
    // A refused method must not cause an upstream fetch, even when the path names a real icon.
    EXPECT_EQ(webRequests("/assets/icons/items-cache/1.png"), 0);
    // The bridge keeps its own method.
    ShellResponse bridge = request("POST", "/_halvo/ipc");
    // Only "not 405" is checked, because the bridge's answer to an empty request is not the
    // subject of this test.
    EXPECT_NE(bridge.status, 405);
    EXPECT_EQ(get("/js/build-settings.js").status, 200);
}

// Covers are reachable only through a news list. GetNews checks each cover's URL, replaces it with
// a local path made from the article's id, and the proxy then serves that id.
TEST_F(AssetProxyTest, NewsCoversAreCheckedRewrittenAndServed) {
    Json news = getNews().value();
    ASSERT_EQ(news.size(), 4u) << news.dump();

    Json patch = article(news, 101);
    EXPECT_EQ(patch["title"], "<img src=x onerror=alert(1)> Patch notes 3.10") << "text reaches the page unchanged";
    EXPECT_EQ(patch["cover_image_url"], "/_halvo/news-covers/101");
    EXPECT_EQ(patch["tags"], Json::array({"patch"}));
    EXPECT_EQ(article(news, 102)["cover_image_url"], "/_halvo/news-covers/102");
    EXPECT_FALSE(article(news, 103).contains("cover_image_url")) << "a cover on another host is dropped";
    EXPECT_FALSE(article(news, 104).contains("cover_image_url")) << "a cover over plain HTTP is dropped";
    EXPECT_FALSE(article(news, 104).contains("tags"));

    ShellResponse png = get("/_halvo/news-covers/101", "v=1");
    ASSERT_EQ(png.status, 200) << png.body;
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    EXPECT_EQ(png.header("ETag"), "\"cover-patch-notes\"");
    ShellResponse jpeg = get("/_halvo/news-covers/102");
    ASSERT_EQ(jpeg.status, 200) << jpeg.body;
    EXPECT_EQ(jpeg.header("Content-Type"), "image/jpeg") << "a JPEG is fine as a cover, on the service host too";
    EXPECT_EQ(jpeg.header("X-Content-Type-Options"), "nosniff");

    // 103 and 104 are in the list but lost their covers, and 999 is in no list; the proxy does not
    // tell them apart.
    for (const char* never : {"/_halvo/news-covers/103", "/_halvo/news-covers/104", "/_halvo/news-covers/999"})
        EXPECT_EQ(get(never).status, 404) << never;
}

// The set of covers follows the last list that arrived. A good list replaces it whole, an empty
// one clears it, and a failed request leaves it alone.
TEST_F(AssetProxyTest, ANewListReplacesTheCoversAndAFailedOneKeepsThem) {
    ASSERT_TRUE(getNews());
    ASSERT_EQ(get("/_halvo/news-covers/101").status, 200);

    const std::string web = dev().webBase() + "/assets/news/";
    auto cover = [](int id, const std::string& url) { return Json{{"id", id}, {"title", "t"}, {"cover_image_url", url}}; };
    // Each id stands for one outcome: 5 is served, 6 is too large, 7 is not an image, 8 redirects,
    // 0 is not accepted as an id, and 9 lies on the service host with a fragment in its URL.
    dev().control("POST", "/_dev/news",
                  {{"updates", Json::array({cover(5, web + "event.png"), cover(6, web + "huge.png"),
                                            cover(7, web + "not-an-image.png"), cover(8, web + "moved.png"),
                                            cover(0, web + "event.png"),
                                            cover(9, dev().serviceBase() + "/media/news/winter.jpg#frag")})}});
    Json news = getNews().value();
    // Indexing a Json that may be changed yields null for a missing member, so this holds whether
    // the cover was removed or set to null.
    EXPECT_EQ(article(news, 0)["cover_image_url"], nullptr) << "id 0 loses its cover";

    EXPECT_EQ(get("/_halvo/news-covers/101").status, 404) << "covers of an earlier list are no longer served";
    EXPECT_EQ(get("/_halvo/news-covers/5").status, 200);
    EXPECT_EQ(get("/_halvo/news-covers/9").header("Content-Type"), "image/jpeg");
    EXPECT_EQ(get("/_halvo/news-covers/6").body, "image unavailable") << "over 8 MiB";
    EXPECT_EQ(get("/_halvo/news-covers/7").body, "image unavailable");
    EXPECT_EQ(get("/_halvo/news-covers/8").body, "Bad Gateway");
    EXPECT_EQ(get("/_halvo/news-covers/0").status, 404);

    // No "server" key here, unlike the faults on the web host: this one hits the service's own
    // news endpoint.
    dev().fault({{"path", "/api/launcher/updates"}, {"status", 503}, {"envelope", {{"error", "maintenance"}}}});
    auto failed = getNews();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "maintenance");
    EXPECT_EQ(get("/_halvo/news-covers/5").status, 200) << "a failed GetNews keeps the covers";

    // An empty list is still a successful answer, so it clears the covers, unlike the failure just
    // before.
    dev().control("POST", "/_dev/news", {{"updates", Json::array()}});
    EXPECT_EQ(getNews().value(), Json::array());
    EXPECT_EQ(get("/_halvo/news-covers/5").status, 404);
}

}  // namespace
}  // namespace halvo::test
