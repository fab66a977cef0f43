/*
 * Turns one request into one response, trying the bridge first, then the embedded page files, then
 * the asset handler, with a 404 at the end. The public entry wraps that choice so the isolation
 * headers go on whichever answer came out. The worker check repeats the embedded-file lookup,
 * which lets a transport decide on a thread before it asks for the answer. The web origin named in
 * the headers is process-wide state behind a mutex and may be replaced while requests are running.
 */
#include "shell/router.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "base/strings.hpp"
#include "bridge/protocol.hpp"
#include "halvo/build_settings.hpp"
#include "shell/embedded_files.hpp"

namespace halvo {

// The map lookup is exact, so the name has to be given in lower case like the stored keys. A
// missing header and an empty one both read as an empty string.
std::string ShellRequest::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string{} : it->second;
}

void ShellResponse::setHeader(const std::string& name, const std::string& value) {
    // Names compare without regard to case, so setting "content-type" after "Content-Type" leaves
    // one entry, with the first spelling and the new value.
    for (auto& [n, v] : headers)
        if (iequals(n, name)) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

std::string ShellResponse::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return {};
}

// The standard reason phrases (IANA HTTP status code registry).
std::string_view httpStatusText(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // An unlisted code such as 299 still gets a text, so statusTextResponse has a body for it.
        default: return "Unknown";
    }
}

ShellResponse plainTextResponse(int status, std::string body) {
    ShellResponse r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

ShellResponse statusTextResponse(int status) { return plainTextResponse(status, std::string(httpStatusText(status))); }

ShellResponse notFoundResponse() { return plainTextResponse(404, "404 page not found"); }

namespace {
std::mutex isolationMu;
// The string is built on first use, so it does not depend on the order in which source files
// initialise. The reference leads to the shared string itself, so callers hold isolationMu while
// they use it.
std::string& isolationWebOrigin() {
    static std::string origin = "https://" + std::string(build::kWebHost);
    return origin;
}
}  // namespace

void setIsolationWebOrigin(std::string origin) {
    std::lock_guard lock(isolationMu);
    isolationWebOrigin() = std::move(origin);
}

void applyIsolationHeaders(ShellResponse& response) {
    std::string origin;
    {
        // Only the copy is made under the lock; the headers are built from it afterwards, so a
        // concurrent setIsolationWebOrigin cannot change the text halfway.
        std::lock_guard lock(isolationMu);
        origin = isolationWebOrigin();
    }
    response.setHeader("Cross-Origin-Opener-Policy", "same-origin");
    response.setHeader("Cross-Origin-Embedder-Policy", "require-corp");
    // The two headers above are what a browser asks for before it isolates a page; this one
    // extends the permission to frames of the web origin. Since setHeader replaces, applying the
    // three again leaves no duplicates.
    response.setHeader("Permissions-Policy", "cross-origin-isolated=(self \"" + origin + "\")");
}

// The extension is what follows the last dot, lower-cased: "fonts/A.WOFF2" gives "woff2". A path
// without a dot, or with an extension not listed, gets the generic binary type.
std::string_view embeddedContentType(std::string_view path) {
    auto dot = path.rfind('.');
    std::string ext = dot == std::string_view::npos ? std::string{} : toLower(path.substr(dot + 1));
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "ttf") return "font/ttf";
    return "application/octet-stream";
}

// The method table is kept by reference and must outlive the router; the key and the handler are
// the router's own.
ShellRouter::ShellRouter(const MethodTable& methods, std::string bridgeKey, AssetHandler assets)
    : methods_(methods), key_(std::move(bridgeKey)), assets_(std::move(assets)) {}

namespace {

// Embedded names carry no leading slash, so "/index.html" is looked up as "index.html", and an
// empty path counts as "/". Methods other than GET and HEAD find nothing here, even if the path
// names a file.
std::optional<EmbeddedFile> embeddedFor(const ShellRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
    std::string_view path = request.path;
    if (path == "/" || path.empty()) return findEmbeddedFile("index.html");
    if (!path.starts_with('/')) return std::nullopt;
    path.remove_prefix(1);
    return findEmbeddedFile(path);
}

}  // namespace

// Uses the same lookup as route, so both agree on which requests are answered from embedded files.
// A POST never has an embedded file, which is what sends bridge calls to a worker.
bool ShellRouter::needsWorker(const ShellRequest& request) const { return !embeddedFor(request).has_value(); }

ShellResponse ShellRouter::route(const ShellRequest& request) const {
    // Tested before the embedded files, so no page file can take over the bridge path. HTTP wants
    // an Allow header with a 405, hence the extra line for other methods.
    if (request.path == kBridgeCallPath) {
        if (request.method != "POST") {
            ShellResponse r = statusTextResponse(405);
            r.setHeader("Allow", "POST");
            return r;
        }
        // The presented key and the expected one are both handed on, and the status of the reply
        // becomes the status of the response, refusals included.
        BridgeReply reply =
            handleBridgeRequest(methods_, request.header("x-halvo-key"), key_, request.body);
        ShellResponse r;
        r.status = reply.status;
        r.setHeader("Content-Type", "application/json");
        // A reply belongs to one call, so no cache may store it and hand it out again.
        r.setHeader("Cache-Control", "no-store");
        r.body = std::move(reply.body);
        return r;
    }
    if (auto file = embeddedFor(request)) {
        ShellResponse r;
        r.setHeader("Content-Type", std::string(embeddedContentType(file->path)));
        r.setHeader("Cache-Control", "no-cache");
        // HEAD gets the same status and type as GET, but the body stays empty.
        if (request.method == "GET")
            r.body.assign(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
        return r;
    }
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    if (assets_) return assets_(request);
    return notFoundResponse();
}

ShellResponse ShellRouter::handle(const ShellRequest& request) const {
    ShellResponse response = route(request);
    // Applied last, so these values replace whatever an asset handler set under the same names;
    // the 404 and 405 answers get them too.
    applyIsolationHeaders(response);
    return response;
}

}  // namespace halvo
