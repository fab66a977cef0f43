// The launcher's own URI scheme: every request of the page ("halvo-app://app/…")
// arrives here and is answered through the ShellRouter, exactly like the
// browser test shell answers it over HTTP.
//
//   - Embedded files are answered at once on the GTK main thread.
//   - Bridge calls and asset requests may block: their body is read on the
//     main thread, the router runs on a WorkerPool thread, and the response is
//     finished back on the main thread.
//   - A few paths belong to the window itself (moving the frameless window,
//     the test report); they need the bridge key like a bridge call.
//
// Every request is finished exactly once, also on failure: the page never
// waits on a promise that cannot settle. Requests from a web view other than
// ours, or for another host, are refused.
//
// Threading: everything but the worker closures runs on the GTK main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/router.hpp"
#include "shell/window/gtk_util.hpp"
#include "shell/window/worker_pool.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace halvo {

inline constexpr std::string_view kAppScheme = "halvo-app";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "halvo-app://app";

// A path the window answers itself. Runs on the main thread, after the key
// and the method (POST) were checked.
using WindowRoute = std::function<ShellResponse(const ShellRequest&)>;

class SchemeHandler : public std::enable_shared_from_this<SchemeHandler> {
public:
    // Registers the scheme on `context` (secure and CORS-enabled, so the page
    // is a secure context and fetch() may POST to it). The context keeps a
    // reference to the handler; so does the caller. `router` must outlive
    // both.
    static std::shared_ptr<SchemeHandler> install(WebKitWebContext* context, const ShellRouter& router);

    explicit SchemeHandler(const ShellRouter& router);
    ~SchemeHandler();
    SchemeHandler(const SchemeHandler&) = delete;
    SchemeHandler& operator=(const SchemeHandler&) = delete;

    // The one web view whose requests are answered.
    void setWebView(WebKitWebView* view) { view_ = view; }

    void addWindowRoute(std::string path, WindowRoute route);

    // Page files found in `folder` are answered from there instead of the
    // built-in ones (test builds: the start-up benchmark's reduced pages).
    void setPageFolder(std::filesystem::path folder) { pageFolder_ = std::move(folder); }

    // Called on the main thread after each bridge reply was handed to the
    // page (the start-up benchmark's clock).
    void setBridgeReplyObserver(std::function<void()> observer) { bridgeReplyObserver_ = std::move(observer); }

    // Stops answering: later requests and those still with a worker are
    // finished with an error (or dropped, once the view is gone). Waits up to
    // `grace` for running workers; returns how many were still busy.
    std::size_t close(std::chrono::milliseconds grace);

private:
    struct Pending {
        gtk::GObjectPtr<WebKitURISchemeRequest> request;
        bool bridge = false;
    };

    static void onRequest(WebKitURISchemeRequest* request, gpointer self);
    void handle(WebKitURISchemeRequest* request);
    // The router's answer; whatever it throws becomes a 500. Any thread.
    ShellResponse answer(const ShellRequest& request) const;
    void complete(std::uint64_t id, ShellResponse response);
    void finish(WebKitURISchemeRequest* request, ShellResponse response, bool bridge);

    const ShellRouter& router_;
    WebKitWebView* view_ = nullptr;
    WorkerPool pool_;
    std::map<std::string, WindowRoute, std::less<>> windowRoutes_;
    std::function<void()> bridgeReplyObserver_;
    std::filesystem::path pageFolder_;
    std::unordered_map<std::uint64_t, Pending> pending_;
    std::uint64_t nextId_ = 1;
    bool closed_ = false;
};

}  // namespace halvo
