// News and images. The default news list names covers of every kind the
// launcher must tell apart: a PNG on the web site, a JPEG on the service
// host, one on a foreign host and one over plain HTTP (both of which the
// launcher drops), and a title with markup that the page must show as text.
//
// Images carry "Cache-Control" and "ETag" so the launcher's copying of cache
// headers shows; a few fixed names and item ids answer with what the
// launcher must refuse (a JPEG icon, text, oversized bodies, a redirect, a
// 404).
#include "news.hpp"

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "api.hpp"
#include "images.hpp"

namespace halvo::devservice {
namespace {

using httplib::Request;
using httplib::Response;

constexpr std::size_t kOneMiB = 1048576;
constexpr std::string_view kImageCacheControl = "public, max-age=86400";
constexpr std::string_view kLastModified = "Wed, 15 Jan 2025 12:00:00 GMT";

// What both servers serve under their news image folders, made once.
struct ImageSet {
    std::string patchNotesPng;
    std::string eventPng;
    std::string winterJpeg;  // empty when the seed file could not be read
    std::once_flag bigCoverOnce;
    std::string bigCover;  // > 8 MiB, made on first request
    std::once_flag bigIconOnce;
    std::string bigIcon;  // > 1 MiB, made on first request
};

Json defaultNews(const std::string& serviceBase, const std::string& webBase) {
    auto article = [&](int id, std::string title, std::string slug, std::string excerpt, std::string publishedAt,
                       std::string cover, std::vector<std::string> tags) {
        Json a{{"id", id},
               {"title", std::move(title)},
               {"slug", slug},
               {"excerpt", std::move(excerpt)},
               {"published_at", std::move(publishedAt)},
               {"url", webBase + "/news/" + slug},
               {"cover_image_url", std::move(cover)},
               {"tags", std::move(tags)}};
        return a;
    };
    std::string webHostPort = webBase.substr(webBase.find("://") + 3);
    return Json::array({
        article(101, "<img src=x onerror=alert(1)> Patch notes 3.10", "patch-notes-3-10",
                "Smoother camera, faster loading & a <b>lot</b> of fixes.", "2025-01-15T12:00:00Z",
                webBase + "/assets/news/patch-notes.png", {"patch"}),
        article(102, "Winter festival", "winter-festival", "Snow has reached Halvo: the festival runs for two weeks.",
                "2025-01-10T09:30:00Z", serviceBase + "/media/news/winter.jpg", {"event"}),
        article(103, "Community spotlight", "community-spotlight", "Screenshots of the month, hosted elsewhere.",
                "2025-01-05T18:00:00Z", "https://images.example.org/spotlight.png", {"community"}),
        article(104, "Server maintenance", "server-maintenance", "A short maintenance window on Thursday.",
                "2025-01-02T07:00:00Z", "http://" + webHostPort + "/assets/news/event.png", {}),
    });
}

void sendImage(Response& res, const std::string& bytes, const std::string& contentType, const std::string& tag) {
    res.status = 200;
    res.set_header("Cache-Control", std::string(kImageCacheControl));
    res.set_header("ETag", "\"" + tag + "\"");
    res.set_header("Last-Modified", std::string(kLastModified));
    res.set_content(bytes, contentType);
}

void sendNotFound(Response& res) {
    res.status = 404;
    res.set_content("Not found.\n", "text/plain; charset=utf-8");
}

// A news image by file name; `folder` is the path it was asked under, for
// the redirect.
void serveNewsImage(ImageSet& images, const std::string& folder, const std::string& name, Response& res) {
    if (name == "patch-notes.png") return sendImage(res, images.patchNotesPng, "image/png", "cover-patch-notes");
    if (name == "event.png") return sendImage(res, images.eventPng, "image/png", "cover-event");
    if (name == "winter.jpg" && !images.winterJpeg.empty())
        return sendImage(res, images.winterJpeg, "image/jpeg", "cover-winter");
    if (name == "not-an-image.png")  // claims to be a PNG; its bytes say otherwise
        return sendImage(res, "This is not an image.\n", "image/png", "cover-text");
    if (name == "huge.png") {
        std::call_once(images.bigCoverOnce, [&] { images.bigCover = oversizedPng(8 * kOneMiB + 4096); });
        return sendImage(res, images.bigCover, "image/png", "cover-huge");
    }
    if (name == "moved.png") {
        res.status = 301;
        res.set_header("Location", folder + "patch-notes.png");
        res.set_content("Moved.\n", "text/plain; charset=utf-8");
        return;
    }
    sendNotFound(res);
}

void serveItemIcon(ImageSet& images, const std::string& idText, Response& res) {
    if (idText.empty() || idText.size() > 10 || idText.find_first_not_of("0123456789") != std::string::npos)
        return sendNotFound(res);
    const unsigned long long id = std::stoull(idText);
    const std::string tag = "icon-" + idText;
    switch (id) {
        case 4242:
            if (images.winterJpeg.empty()) return sendNotFound(res);
            return sendImage(res, images.winterJpeg, "image/png", tag);  // a JPEG under a PNG name
        case 4343: return sendImage(res, "Not an icon.\n", "image/png", tag);
        case 4444:
            std::call_once(images.bigIconOnce, [&] { images.bigIcon = oversizedPng(kOneMiB + 4096); });
            return sendImage(res, images.bigIcon, "image/png", tag);
        case 4545:
            res.status = 301;
            res.set_header("Location", "/assets/icons/items-cache/1.png");
            res.set_content("Moved.\n", "text/plain; charset=utf-8");
            return;
        case 4646: return sendNotFound(res);
        default: return sendImage(res, itemIconPng(static_cast<std::uint32_t>(id)), "image/png", tag);
    }
}

// The article page the news links to: its title and excerpt as text.
void serveArticlePage(const Json& updates, const std::string& slug, Response& res) {
    for (const auto& a : updates) {
        if (!a.is_object() || field(a, "slug") != slug) continue;
        res.set_header("Cache-Control", "no-store");
        res.set_content("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                            markupEscape(field(a, "title")) + " · Halvo</title></head><body><h1>" +
                            markupEscape(field(a, "title")) + "</h1><p>" + markupEscape(field(a, "excerpt")) +
                            "</p></body></html>\n",
                        "text/html; charset=utf-8");
        return;
    }
    sendNotFound(res);
}

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

void registerNews(Routes& service, Routes& web, httplib::Server& controlServer, DevState& state,
                  const std::string& serviceBase, const std::filesystem::path& dataDir,
                  std::vector<std::string>& warnings) {
    auto images = std::make_shared<ImageSet>();
    images->patchNotesPng = gradientPng(320, 180, {0x3b, 0x1f, 0x5c}, {0xe0, 0x8e, 0x45});
    images->eventPng = gradientPng(320, 180, {0x12, 0x4e, 0x3a}, {0x8f, 0xd1, 0x9e});
    images->winterJpeg = readWhole(dataDir / "news-winter.jpg");
    if (images->winterJpeg.empty())
        warnings.push_back("no " + (dataDir / "news-winter.jpg").string() + ": the JPEG images answer 404");

    // The current list: what POST /_dev/news set, else the default one.
    auto currentNews = [&state, serviceBase] {
        return state.with([&](ServiceData& data) {
            return data.news ? *data.news : defaultNews(serviceBase, data.webBaseUrl);
        });
    };

    service.Get("/api/launcher/updates", [currentNews](const Request&, Response& res) {
        send(res, Reply::ok({{"updates", currentNews()}}));
    });

    service.Get(R"(/media/news/([^/]+))", [images](const Request& req, Response& res) {
        serveNewsImage(*images, "/media/news/", req.matches[1], res);
    });
    web.Get(R"(/assets/news/([^/]+))", [images](const Request& req, Response& res) {
        serveNewsImage(*images, "/assets/news/", req.matches[1], res);
    });
    web.Get(R"(/assets/icons/items-cache/([^/]+)\.png)", [images](const Request& req, Response& res) {
        serveItemIcon(*images, req.matches[1], res);
    });
    web.Get(R"(/news/([^/]+))", [currentNews](const Request& req, Response& res) {
        serveArticlePage(currentNews(), req.matches[1], res);
    });

    controlServer.Get("/_dev/news", [currentNews](const Request&, Response& res) {
        send(res, Reply::ok({{"updates", currentNews()}}));
    });
    controlServer.Post("/_dev/news", [&state](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        auto updates = body->find("updates");
        if (updates == body->end() || !updates->is_array()) {
            send(res, Reply::error(400, "updates must be a list"));
            return;
        }
        state.with([&](ServiceData& data) { data.news = *updates; });
        send(res, Reply::ok({{"updates", *updates}}));
    });
    controlServer.Delete("/_dev/news", [&state, currentNews](const Request&, Response& res) {
        state.with([](ServiceData& data) { data.news.reset(); });
        send(res, Reply::ok({{"updates", currentNews()}}));
    });
}

}  // namespace halvo::devservice
