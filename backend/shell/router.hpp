// One request path for both transports of the page (the window's custom URI
// scheme and the browser test shell's HTTP server):
//
//   POST /_halvo/ipc   -> the bridge (key checked there)
//   GET  <embedded>    -> the frontend files; "/" is "index.html"
//   anything else      -> the asset handler hook (404 until one is set)
//
// Every response, embedded files included, passes the isolation middleware.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "bridge/method_table.hpp"

namespace halvo {

struct ShellRequest {
    std::string method;                          // "GET", "POST", ...
    std::string path;                            // "/index.html", without query
    std::string query;                           // raw, without "?"
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    [[nodiscard]] std::string header(const std::string& lowerName) const;
};

struct ShellResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::string body;
    void setHeader(const std::string& name, const std::string& value);
    [[nodiscard]] std::string header(const std::string& name) const;
};

// The program's handler for requests the embedded files do not answer.
using AssetHandler = std::function<ShellResponse(const ShellRequest&)>;

// 404 "404 page not found", the answer while no asset handler is set.
[[nodiscard]] ShellResponse notFoundResponse();
// `status` with `body` as plain UTF-8 text.
[[nodiscard]] ShellResponse plainTextResponse(int status, std::string body);
// A status with its standard text as the plain-text body.
[[nodiscard]] ShellResponse statusTextResponse(int status);
[[nodiscard]] std::string_view httpStatusText(int status);

class ShellRouter {
public:
    ShellRouter(const MethodTable& methods, std::string bridgeKey, AssetHandler assets);

    [[nodiscard]] const std::string& bridgeKey() const { return key_; }
    // The most request body bytes a transport reads before it refuses the
    // request: the largest call any bound method accepts.
    [[nodiscard]] std::size_t maxRequestBody() const { return methods_.largestBodyLimit(); }

    // True when the request is a bridge call or goes to the asset handler,
    // i.e. work that may block and belongs on a worker thread.
    [[nodiscard]] bool needsWorker(const ShellRequest& request) const;

    // Answers one request. Thread-safe; may block in bridge methods or the
    // asset handler.
    [[nodiscard]] ShellResponse handle(const ShellRequest& request) const;

private:
    [[nodiscard]] ShellResponse route(const ShellRequest& request) const;

    const MethodTable& methods_;
    std::string key_;
    AssetHandler assets_;
};

// The isolation middleware: the three headers that let the public web site's
// world map run cross-origin isolated inside the page.
void applyIsolationHeaders(ShellResponse& response);
// The public web site's origin named by those headers ("https://host[:port]");
// the build's web host until the launcher sets the one it runs against.
void setIsolationWebOrigin(std::string origin);

}  // namespace halvo
