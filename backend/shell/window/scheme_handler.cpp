#include "shell/window/scheme_handler.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <expected>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "bridge/protocol.hpp"
#include "shell/page_folder.hpp"

namespace halvo {
namespace {

// Requests that could not even be read are answered with one of these.
struct RequestFailure {
    int status;
    std::string text;
};

// The answer to a request that failed before or outside the router. Bridge
// calls get the protocol's {"error": TEXT}, so the page's promise rejects with
// a readable text; everything else gets plain text.
ShellResponse failureResponse(bool bridge, int status, std::string_view text) {
    ShellResponse response;
    response.status = status;
    if (bridge) {
        response.setHeader("Content-Type", "application/json");
        response.body = Json{{"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        response.setHeader("Content-Type", "text/plain; charset=utf-8");
        response.body = std::string(text);
    }
    response.setHeader("Cache-Control", "no-store");
    applyIsolationHeaders(response);
    return response;
}

// Reads at most `limit` + 1 bytes, so an oversized body is recognised
// without reading all of it. The stream holds data WebKit already has in
// memory, so this never waits on I/O.
std::expected<std::string, RequestFailure> readBody(GInputStream* stream, std::size_t limit) {
    std::string body;
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        std::size_t old = body.size();
        body.resize(old + kChunk);
        gsize got = 0;
        GError* rawError = nullptr;
        gboolean ok = g_input_stream_read_all(stream, body.data() + old, kChunk, &got, nullptr, &rawError);
        gtk::GErrorPtr error(rawError);
        body.resize(old + got);
        if (!ok)
            return std::unexpected(RequestFailure{400, fmt::format("request body unreadable: {}", error->message)});
        if (body.size() > limit) return std::unexpected(RequestFailure{413, "bridge request too large"});
        if (got < kChunk) return body;
    }
}

std::expected<ShellRequest, RequestFailure> toShellRequest(WebKitURISchemeRequest* raw, std::size_t bodyLimit) {
    ShellRequest request;
    const char* method = webkit_uri_scheme_request_get_http_method(raw);
    request.method = method && *method ? method : "GET";

    GError* rawError = nullptr;
    // The path is decoded (it names a file or route), the query stays raw.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(raw), G_URI_FLAGS_ENCODED_QUERY, &rawError);
    gtk::GErrorPtr error(rawError);
    if (!uri) return std::unexpected(RequestFailure{400, fmt::format("malformed request address: {}", error->message)});
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    request.path = g_uri_get_path(uri);
    request.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
    g_uri_unref(uri);
    if (host != kAppHost) return std::unexpected(RequestFailure{404, "404 page not found"});
    if (request.path.empty()) request.path = "/";

    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                auto& out = *static_cast<std::map<std::string, std::string>*>(data);
                auto [it, inserted] = out.try_emplace(toLower(name), value);
                if (!inserted) it->second.append(", ").append(value);
            },
            &request.headers);
    }

    if (gtk::GObjectPtr<GInputStream> body{webkit_uri_scheme_request_get_http_body(raw)}) {
        auto text = readBody(body.get(), bodyLimit);
        if (!text) return std::unexpected(text.error());
        request.body = std::move(*text);
    }
    return request;
}

// Only our own page may send calls; WebKit names the origin of cross-origin
// (and some same-origin) requests, and any origin but ours is refused.
bool foreignOrigin(const ShellRequest& request) {
    std::string origin = request.header("origin");
    return !origin.empty() && origin != kAppOrigin;
}

void finishWithResponse(WebKitURISchemeRequest* request, ShellResponse response) {
    // The body moves into the GBytes without a copy; the stream frees it.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    gtk::GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes)};
    g_bytes_unref(bytes);

    gtk::GObjectPtr<WebKitURISchemeResponse> answer{
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size()))};
    std::string reason(httpStatusText(response.status));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          reason == "Unknown" ? nullptr : reason.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (iequals(name, "Content-Type")) webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace

std::shared_ptr<SchemeHandler> SchemeHandler::install(WebKitWebContext* context, const ShellRouter& router) {
    auto handler = std::make_shared<SchemeHandler>(router);
    std::string scheme(kAppScheme);
    // The context holds its own reference, released when it is finalised, so
    // a request can never reach a handler that is gone.
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), &SchemeHandler::onRequest, new std::shared_ptr<SchemeHandler>(handler),
        [](gpointer data) { delete static_cast<std::shared_ptr<SchemeHandler>*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return handler;
}

SchemeHandler::SchemeHandler(const ShellRouter& router) : router_(router) {}

SchemeHandler::~SchemeHandler() = default;

void SchemeHandler::addWindowRoute(std::string path, WindowRoute route) {
    windowRoutes_.insert_or_assign(std::move(path), std::move(route));
}

void SchemeHandler::onRequest(WebKitURISchemeRequest* request, gpointer self) {
    (*static_cast<std::shared_ptr<SchemeHandler>*>(self))->handle(request);
}

void SchemeHandler::handle(WebKitURISchemeRequest* raw) {
    if (closed_ || webkit_uri_scheme_request_get_web_view(raw) != view_) {
        // Not our page (or no page any more): no answer it could use.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "request refused");
        webkit_uri_scheme_request_finish_error(raw, error);
        g_error_free(error);
        return;
    }

    auto parsed = toShellRequest(raw, router_.maxRequestBody());
    if (!parsed) {
        std::string_view path = webkit_uri_scheme_request_get_path(raw) ? webkit_uri_scheme_request_get_path(raw) : "";
        finish(raw, failureResponse(path == kBridgeCallPath, parsed.error().status, parsed.error().text), false);
        return;
    }
    ShellRequest request = std::move(*parsed);
    const bool bridge = request.path == kBridgeCallPath;

    if (auto route = windowRoutes_.find(request.path); route != windowRoutes_.end()) {
        if (request.method != "POST") {
            ShellResponse response = statusTextResponse(405);
            response.setHeader("Allow", "POST");
            applyIsolationHeaders(response);
            finish(raw, std::move(response), false);
        } else if (foreignOrigin(request) || !bridgeKeyMatches(request.header("x-halvo-key"), router_.bridgeKey())) {
            finish(raw, failureResponse(true, 403, "forbidden"), false);
        } else {
            ShellResponse response = route->second(request);
            applyIsolationHeaders(response);
            finish(raw, std::move(response), false);
        }
        return;
    }

    if (request.method == "POST" && foreignOrigin(request)) {
        finish(raw, failureResponse(bridge, 403, "forbidden"), false);
        return;
    }

    if (auto local = pageFileFromFolder(pageFolder_, request)) {
        finish(raw, std::move(*local), false);
        return;
    }

    if (!router_.needsWorker(request)) {
        // An embedded file: a lookup and a copy, cheap enough for this thread.
        finish(raw, answer(request), bridge);
        return;
    }

    const std::uint64_t id = nextId_++;
    pending_.emplace(
        id, Pending{gtk::GObjectPtr<WebKitURISchemeRequest>(static_cast<WebKitURISchemeRequest*>(g_object_ref(raw))),
                    bridge});
    bool posted = pool_.post([self = shared_from_this(), id, request = std::move(request)] {
        ShellResponse response = self->answer(request);
        gtk::invokeOnMain(
            [self, id, response = std::move(response)]() mutable { self->complete(id, std::move(response)); });
    });
    if (!posted) complete(id, failureResponse(bridge, 503, "the launcher could not start a worker for this call"));
}

ShellResponse SchemeHandler::answer(const ShellRequest& request) const {
    const bool bridge = request.path == kBridgeCallPath;
    try {
        return router_.handle(request);
    } catch (const std::exception& e) {
        logLine(fmt::format("window: request {} failed unexpectedly: {}", request.path, e.what()));
    } catch (...) {
        logLine(fmt::format("window: request {} failed unexpectedly", request.path));
    }
    return failureResponse(bridge, 500, "internal error");
}

void SchemeHandler::complete(std::uint64_t id, ShellResponse response) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // closed meanwhile; already answered
    Pending pending = std::move(it->second);
    pending_.erase(it);
    finish(pending.request.get(), std::move(response), pending.bridge);
}

void SchemeHandler::finish(WebKitURISchemeRequest* request, ShellResponse response, bool bridge) {
    finishWithResponse(request, std::move(response));
    if (bridge && bridgeReplyObserver_) bridgeReplyObserver_();
}

std::size_t SchemeHandler::close(std::chrono::milliseconds grace) {
    closed_ = true;
    // Answer what is still waiting while the view can take it; a worker
    // that finishes later finds nothing to complete.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, entry] : pending)
        finishWithResponse(entry.request.get(), failureResponse(entry.bridge, 503, "the launcher is closing"));
    return pool_.close(grace);
}

}  // namespace halvo
