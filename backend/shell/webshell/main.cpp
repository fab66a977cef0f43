// halvo-webshell: the launcher's page, `App` and handlers served on
// 127.0.0.1 for browser tests. Being a test harness it takes options the
// product does not:
//
//   --port N               listen port (0, the default, lets the system choose)
//   --fake-dialogs FILE    JSON answers for dialogs (see FakeShell)
//   --service URL          the service base URL (default: the build's host)
//   --web URL              the public web site's base URL
//   --ca-file FILE         an extra CA the service client trusts
//   --frontend-dir DIR     serve page files from DIR first (page work without
//                          a rebuild); files missing there come from the build
//   --download-stall-seconds N  release downloads count as stalled after N
//                          seconds below 1 KiB/s (default 30)
//   --spotify-sign-in-seconds N  a Spotify sign-in waits N seconds for the
//                          browser (default 300)
//
// First line on standard output: "webshell: http://127.0.0.1:PORT/?key=KEY".
// Test-only endpoints (same key): GET /_halvo/test/record,
// POST /_halvo/test/answers, POST /_halvo/test/emit.
#include <httplib.h>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "bridge/protocol.hpp"
#include "shell/launcher_core.hpp"
#include "shell/page_folder.hpp"
#include "shell/webshell/fake_shell.hpp"
#include "state/paths.hpp"

namespace {

using namespace halvo;

struct Options {
    int port = 0;
    std::string fakeDialogs;
    std::string frontendDir;
    ServiceEndpoints endpoints = ServiceEndpoints::fromBuildSettings();
    std::chrono::milliseconds spotifySignInWindow = std::chrono::seconds(300);
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "halvo-webshell: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") options.port = std::atoi(value().c_str());
        else if (arg == "--fake-dialogs") options.fakeDialogs = value();
        else if (arg == "--service") options.endpoints.serviceBase = value();
        else if (arg == "--web") options.endpoints.webBase = value();
        else if (arg == "--ca-file") options.endpoints.caFile = value();
        else if (arg == "--frontend-dir") options.frontendDir = value();
        else if (arg == "--download-stall-seconds")
            options.endpoints.downloadStall.window = std::chrono::seconds(std::max(1, std::atoi(value().c_str())));
        else if (arg == "--spotify-sign-in-seconds")
            options.spotifySignInWindow = std::chrono::seconds(std::max(1, std::atoi(value().c_str())));
        else {
            std::fprintf(stderr, "halvo-webshell: unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return options;
}

ShellRequest toShellRequest(const httplib::Request& req) {
    ShellRequest out;
    out.method = req.method;
    out.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) out.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) out.headers[toLower(name)] = value;
    out.body = req.body;
    return out;
}

void writeResponse(const ShellResponse& from, httplib::Response& res) {
    res.status = from.status;
    std::string contentType = "application/octet-stream";
    for (const auto& [name, value] : from.headers) {
        if (iequals(name, "Content-Type")) contentType = value;
        else if (!iequals(name, "Content-Length")) res.set_header(name, value);
    }
    res.set_content(from.body, contentType);
}

// A launcher update in the test shell replaces a stand-in file in the home
// folder, never this program, and runs no swap script: the page sees the
// whole flow up to the point where the launcher would restart.
SelfUpdateHooks webshellSelfUpdate() {
    SelfUpdateHooks hooks;
    hooks.executablePath = []() -> Result<std::filesystem::path> {
        const char* home = std::getenv("HOME");
        std::filesystem::path dir = std::filesystem::path(home && *home ? home : "/tmp") / ".halvo-webshell";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::filesystem::path stand = dir / "halvo-launcher";
        if (!std::filesystem::exists(stand, ec)) std::ofstream(stand) << "#!/bin/sh\n";
        return stand;
    };
    hooks.startScript = [](const std::filesystem::path& script) -> Result<void> {
        logLine("webshell: launcher update staged; swap script " + script.string() + " not run");
        std::error_code ec;
        std::filesystem::remove(script, ec);
        return {};
    };
    hooks.endProcess = [] {};
    return hooks;
}

}  // namespace

int main(int argc, char** argv) {
    halvo::setLogFileLocator([] { return halvo::logPath().string(); });
    Options options = parseOptions(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT are taken by one thread with sigwait, so stopping
    // the server happens outside a signal handler. Blocked before any other
    // thread exists, so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FakeShell shell;
    if (!options.fakeDialogs.empty()) {
        std::ifstream in(options.fakeDialogs);
        std::stringstream text;
        text << in.rdbuf();
        Json answers = Json::parse(text.str(), nullptr, false);
        if (answers.is_discarded()) {
            std::fprintf(stderr, "halvo-webshell: %s is not JSON\n", options.fakeDialogs.c_str());
            return 2;
        }
        shell.setAnswers(answers);
    }

    LauncherCore core({}, options.endpoints, webshellSelfUpdate(), options.spotifySignInWindow);
    const ShellRouter& router = core.router();
    const std::string key = router.bridgeKey();

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_payload_max_length(router.maxRequestBody());
    // Idle keep-alive connections otherwise hold the pool for seconds at stop.
    server.set_keep_alive_timeout(1);

    int port = options.port > 0 ? (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1)
                                : server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "halvo-webshell: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);
    const std::string hostHeader = fmt::format("127.0.0.1:{}", port);

    // Only our own origin may talk to us: a page elsewhere (or a DNS-rebound
    // name) is refused before anything runs.
    auto trusted = [&](const httplib::Request& req) {
        std::string host = req.get_header_value("Host");
        if (host != hostHeader && host != fmt::format("localhost:{}", port)) return false;
        std::string from = req.get_header_value("Origin");
        return from.empty() || from == origin || from == fmt::format("http://localhost:{}", port);
    };
    auto keyOf = [](const httplib::Request& req) {
        std::string presented = req.get_header_value(std::string(kBridgeKeyHeader));
        return presented.empty() ? req.get_param_value("key") : presented;
    };
    auto forbid = [](httplib::Response& res) {
        res.status = 403;
        res.set_content(R"({"error":"forbidden"})", "application/json");
    };

    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (!trusted(req)) {
            forbid(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Answers go out uncompressed: on loopback compressing only costs
        // time, and httplib's brotli at its highest quality takes seconds
        // for the page's largest scripts.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get(std::string(kBridgeEventsPath), [&](const httplib::Request& req, httplib::Response& res) {
        if (!bridgeKeyMatches(keyOf(req), key)) return forbid(res);
        ShellResponse headers;
        applyIsolationHeaders(headers);
        for (const auto& [name, value] : headers.headers) res.set_header(name, value);
        res.set_header("Cache-Control", "no-store");
        auto sub = shell.subscribe();
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub](std::size_t, httplib::DataSink& sink) {
                if (!sink.is_writable()) return false;
                auto event = sub->next(std::chrono::seconds(15));
                if (sub->closed()) return false;
                std::string chunk = event ? "data: " + *event + "\n\n" : std::string(": keep-alive\n\n");
                return sink.write(chunk.data(), chunk.size());
            },
            [sub](bool) { sub->close(); });
    });

    server.Get("/_halvo/test/record", [&](const httplib::Request& req, httplib::Response& res) {
        if (!bridgeKeyMatches(keyOf(req), key)) return forbid(res);
        res.set_content(shell.record().dump(), "application/json");
    });
    server.Post("/_halvo/test/answers", [&](const httplib::Request& req, httplib::Response& res) {
        if (!bridgeKeyMatches(keyOf(req), key)) return forbid(res);
        Json answers = Json::parse(req.body, nullptr, false);
        if (answers.is_discarded()) {
            res.status = 400;
            return;
        }
        shell.setAnswers(answers);
        shell.clearRecord();
        res.set_content("{}", "application/json");
    });
    server.Post("/_halvo/test/emit", [&](const httplib::Request& req, httplib::Response& res) {
        if (!bridgeKeyMatches(keyOf(req), key)) return forbid(res);
        Json event = Json::parse(req.body, nullptr, false);
        if (event.is_discarded() || !event.is_object() || !event.contains("name") || !event["name"].is_string()) {
            res.status = 400;
            return;
        }
        shell.emit(event["name"].get<std::string>(), event.value("payload", Json()));
        res.set_content("{}", "application/json");
    });

    auto routed = [&](const httplib::Request& req, httplib::Response& res) {
        ShellRequest request = toShellRequest(req);
        if (auto local = pageFileFromFolder(options.frontendDir, request)) return writeResponse(*local, res);
        writeResponse(router.handle(request), res);
    };
    for (const char* pattern : {".*"}) {
        server.Get(pattern, routed);
        server.Post(pattern, routed);
        server.Put(pattern, routed);
        server.Patch(pattern, routed);
        server.Delete(pattern, routed);
        server.Options(pattern, routed);
    }

    ShellHooks hooks = core.shellHooks();
    hooks.startup(shell);

    std::cout << fmt::format("webshell: {}/?key={}", origin, key) << std::endl;
    std::thread([&server, &shell, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        // Event streams hold worker threads; end them first so the server's
        // pool can stop at once.
        shell.closeSubscribers();
        server.stop();
    }).detach();

    if (hooks.pageReady) hooks.pageReady();
    server.listen_after_bind();
    shell.closeSubscribers();
    hooks.shutdown();
    // As in the product: calls still running must not see `core` destroyed.
    std::fflush(nullptr);
    std::_Exit(0);
}
